/*
 * Keeps image filter factories under their names by forwarding registration, listing and creation
 * to one FactoryRegistry, which is the only state here, so the three calls work on the same
 * entries.
 */
#pragma once

#include "render/sampling/FactoryRegistry.h"
#include "render/sampling/IMgrImageFilters.h"

namespace Corvane::Render {

class MgrImageFilters : public IMgrImageFilters
{
public:
    uint64_t Register(const std::string& name, ImageFilterFactory factory) override
    {
        return _registry.Register(name, factory);
    }
    bool VisitNames(const ImageFilterNameVisitor& visitor) override { return _registry.VisitNames(visitor); }
    IImageFilter* Create(const std::string& name) override { return _registry.Create(name); }

private:
    FactoryRegistry<IImageFilter> _registry;
};

}
