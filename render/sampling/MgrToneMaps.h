#pragma once

#include "render/sampling/IMgrToneMaps.h"

#include <map>

namespace Corvane::Render {

class MgrToneMaps : public IMgrToneMaps
{
public:
    uint64_t Register(const std::string& name, ToneMapFactory factory) override;
    bool VisitNames(const ToneMapNameVisitor& visitor) override;
    IToneMap* Create(const std::string& name) override;

private:
    std::map<std::string, ToneMapFactory> _factories;
};

}
