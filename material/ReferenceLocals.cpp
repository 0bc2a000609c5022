#include "material/ReferenceLocals.h"

#if __has_include("effects/shaders/IReferenceEffect.h")
#include "effects/shaders/IReferenceEffect.h"
#define CORVANE_MATERIAL_HAS_REFERENCE_EFFECT 1
#endif

namespace Corvane::Material {

Effects::ILocalParameter* AcquireLocal(Effects::IReferenceEffect* effect, Effects::IShader* shader, const std::string& name)
{
#ifdef CORVANE_MATERIAL_HAS_REFERENCE_EFFECT
    return effect ? effect->AcquireParameterLocal(shader, name) : nullptr;
#else
    // Without reference effects in the build no caller can hold one.
    (void)effect;
    (void)shader;
    (void)name;
    return nullptr;
#endif
}

void ReleaseLocal(Effects::IReferenceEffect* effect, Effects::ILocalParameter* local)
{
#ifdef CORVANE_MATERIAL_HAS_REFERENCE_EFFECT
    if (effect && local)
        effect->ReleaseParameterLocal(local);
#else
    (void)effect;
    (void)local;
#endif
}

}
