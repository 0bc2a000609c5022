/*
 * Replays one stored apply delegate on a primitive, handing it the effect's program.
 */
#include "effects/shaders/ActionUpdate.h"

#include "effects/shaders/IEffect.h"

namespace Corvane::Effects {

bool ActionUpdate::Run(IBKPrimitive* primitive)
{
    if (update.empty())
        return true;
    return update(primitive, effect ? effect->GetBKProgram() : nullptr);
}

}
