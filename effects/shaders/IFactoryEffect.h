#pragma once

#include "core/FastDelegate.h"

namespace Corvane::Effects {

class IEffect;

// Makes, keeps and destroys the effects of one kind.
class IFactoryEffect
{
public:
    using VisitorEffect = fastdelegate::FastDelegate1<IEffect*, bool>;

    virtual ~IFactoryEffect() = default;

    // Null when the effect's Init failed; such an effect is never kept.
    virtual IEffect* CreateEffect() = 0;
    // False, with a Debug line, for an effect this factory does not hold.
    virtual bool DestroyEffect(IEffect* effect) = 0;
    // Every effect in creation order, whatever the visitor answers; the AND of its answers.
    virtual bool VisitEffects(VisitorEffect& visitor) = 0;
};

}
