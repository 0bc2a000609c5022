#include "render/sampling/MgrToneMaps.h"

namespace Corvane::Render {

uint64_t MgrToneMaps::Register(const std::string& name, ToneMapFactory factory)
{
    const uint64_t before = _factories.size();
    _factories[name] = factory;
    return before;
}

bool MgrToneMaps::VisitNames(const ToneMapNameVisitor& visitor)
{
    bool result = true;
    for (auto it = _factories.begin(); result && it != _factories.end(); ++it)
        result = visitor(it->first);
    return result;
}

IToneMap* MgrToneMaps::Create(const std::string& name)
{
    auto found = _factories.find(name);
    if (found == _factories.end() || !found->second)
        return nullptr;
    return found->second();
}

IMgrToneMaps* GetMgrToneMaps()
{
    static MgrToneMaps registry;
    return &registry;
}

}
