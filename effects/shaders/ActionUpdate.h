#pragma once

#include "core/FastDelegate.h"

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
}

namespace Corvane::Effects {

class IEffect;

// What has to be redone on every primitive of an effect after one value of its graph changed:
// the graph's apply delegate of that input, replayed per primitive by the reference effects.
struct ActionUpdate
{
    using Apply = fastdelegate::FastDelegate2<IBKPrimitive*, IBKProgram*, bool>;

    IEffect* effect = nullptr;
    Apply update;

    // True at once when there is nothing to apply.
    bool Run(IBKPrimitive* primitive);
};

}
