/*
 * Keeps tone map factories under their names: adding, listing and creating all forward to the one
 * FactoryRegistry held here, so they work on the same entries.
 */
#pragma once

#include "render/sampling/FactoryRegistry.h"
#include "render/sampling/IMgrToneMaps.h"

namespace Corvane::Render {

class MgrToneMaps : public IMgrToneMaps
{
public:
    uint64_t Register(const std::string& name, ToneMapFactory factory) override
    {
        return _registry.Register(name, factory);
    }
    bool VisitNames(const ToneMapNameVisitor& visitor) override { return _registry.VisitNames(visitor); }
    IToneMap* Create(const std::string& name) override { return _registry.Create(name); }

private:
    FactoryRegistry<IToneMap> _registry;
};

}
