/*
 * Passes acquiring and releasing of a shader parameter's local value on to the reference effect;
 * without an effect acquiring yields null, and releasing null does nothing.
 */
#include "material/ReferenceLocals.h"

#include "effects/shaders/IReferenceEffect.h"

namespace Corvane::Material {

Effects::ILocalParameter* AcquireLocal(Effects::IReferenceEffect* effect, Effects::IShader* shader, const std::string& name)
{
    return effect ? effect->AcquireParameterLocal(shader, name) : nullptr;
}

void ReleaseLocal(Effects::IReferenceEffect* effect, Effects::ILocalParameter* local)
{
    if (effect && local)
        effect->ReleaseParameterLocal(local);
}

}
