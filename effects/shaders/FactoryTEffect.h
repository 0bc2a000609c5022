#pragma once

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "effects/shaders/IFactoryEffect.h"

#include <algorithm>
#include <vector>

namespace Corvane::Effects {

class IMgrEffects;

// The factory of one effect class E (an IEffect with Init (IMgrEffects*) -> bool). Owns what it
// made: an effect lives until DestroyEffect or the factory's end.
template <typename E>
class FactoryTEffect : public IFactoryEffect
{
public:
    FactoryTEffect() = default;
    FactoryTEffect(const FactoryTEffect&) = delete;
    FactoryTEffect& operator=(const FactoryTEffect&) = delete;
    ~FactoryTEffect() override
    {
        // Moved out first: an effect's teardown may look at the factory's list.
        std::vector<IEffect*> effects;
        effects.swap(_effects);
        for (IEffect* effect : effects)
            delete effect;
    }

    bool Init(IMgrEffects* manager)
    {
        _manager = manager;
        return true;
    }

    IEffect* CreateEffect() override
    {
        E* effect = new E();
        if (!effect->Init(_manager))
        {
            delete effect;
            return nullptr;
        }
        _effects.push_back(effect);
        return effect;
    }

    bool DestroyEffect(IEffect* effect) override
    {
        CORVANE_ASSERT(effect != nullptr, "FactoryEffectT");
        auto found = std::find(_effects.begin(), _effects.end(), effect);
        if (effect == nullptr || found == _effects.end())
        {
            GetMgrConsole()->Debug("FactoryTEffect::DestroyEffect Effect Not Found\n");
            return false;
        }
        _effects.erase(found);
        delete effect;
        return true;
    }

    bool VisitEffects(VisitorEffect& visitor) override
    {
        // A copy: an update may create or destroy effects.
        const std::vector<IEffect*> effects = _effects;
        bool all = true;
        for (IEffect* effect : effects)
            all = visitor(effect) && all;
        return all;
    }

private:
    IMgrEffects* _manager = nullptr;
    std::vector<IEffect*> _effects;
};

}
