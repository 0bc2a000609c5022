#pragma once

#include "render/sampling/IMgrImageFilters.h"

#include <map>

namespace Corvane::Render {

class MgrImageFilters : public IMgrImageFilters
{
public:
    uint64_t Register(const std::string& name, ImageFilterFactory factory) override;
    bool VisitNames(const ImageFilterNameVisitor& visitor) override;
    IImageFilter* Create(const std::string& name) override;

private:
    std::map<std::string, ImageFilterFactory> _factories;
};

}
