#pragma once

#include "beamkit/bk.h"
#include "core/Vector.h"

#include <string>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {
class IMgrEffects;
class IParameter;
class IReferenceEffect;
class IShader;
}

namespace Corvane::Material {

class IMaterialBinding;
class IMaterialLib;
class NetworkFile;

// One network of a loaded material library file, turned into live shader instances on request.
// A template may be instantiated several times (under different roots); every operation that
// binds or sets values names the instance by the root shader Instantiate returned, so that the
// instances never see each other's values.
class IMaterialTemplate
{
public:
    virtual ~IMaterialTemplate() = default;

    virtual bool Init(Effects::IMgrEffects* mgr, IMaterialLib* library, NetworkFile* network) = 0;
    virtual NetworkFile* GetNetwork() = 0;
    // The shader is destroyed with the template.
    virtual void AddShader(Effects::IShader* shader) = 0;
    // The root shader of a new instance of the network, or null with the reasons in the result
    // (nothing of a failed instance stays).
    virtual Effects::IShader* Instantiate(Result* result) = 0;
    // Destroys the shaders and forgets the bindings of one instance.
    virtual bool DestroyInstance(Effects::IShader* root) = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual const std::string& GetName() = 0;
    virtual Effects::IMgrEffects* GetMgrEffects() = 0;
    // Walk the network and the instance under `root` together, asking the binding for the values
    // and coordinate channels of every bound input. False at the first step that fails.
    virtual bool BindValues(IMaterialBinding* binding, Effects::IShader* root) = 0;
    virtual bool BindCoords(IMaterialBinding* binding, Effects::IShader* root) = 0;
    virtual void AddBinding(const std::string& bindingName, Effects::IShader* shader, Effects::IParameter* parameter, int index) = 0;
    // Sets every input bound under the name in the instance under `root` (every instance when
    // root is null): through the effect's per-primitive values when an effect is given, on the
    // shaders otherwise. Every entry is tried; false when one failed; true for an unknown name.
    virtual bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, BKtexture value) = 0;
    virtual bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, const Vector3f& value) = 0;
    virtual bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, bool value) = 0;
    virtual bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, float value) = 0;
    virtual bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, int value) = 0;
};

}
