#pragma once

#include <string>

namespace Corvane::Effects {
class ILocalParameter;
class IReferenceEffect;
class IShader;
}

namespace Corvane::Material {

// One primitive's own value of a shader input, handed out by the primitive's reference effect;
// null without an effect or for inputs that have no per-primitive value.
Effects::ILocalParameter* AcquireLocal(Effects::IReferenceEffect* effect, Effects::IShader* shader, const std::string& name);
void ReleaseLocal(Effects::IReferenceEffect* effect, Effects::ILocalParameter* local);

}
