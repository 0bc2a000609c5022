#pragma once

#include "beamkit/bk.h"
#include "core/Vector.h"
#include "material/IMaterialBinding.h"

#include <string>

namespace Corvane::Effects {
class IMgrEffects;
class IReferenceEffect;
class IShader;
}

namespace Corvane::Entities {
class MaterialEffect;
}

namespace Corvane::Material {

class FileNode;
class IMaterialLib;
class IMaterialTemplate;
class MaterialFile;

// One material (or front and back pair) of the library, ready to shade: its root surface shader
// ("SurfaceSingle" or "SurfaceDouble") with the side networks connected, the file materials whose
// parameters supply values, and the templates that know which inputs those values go to.
// Owned by the library's cache; it owns nothing itself.
class MaterialDesc
{
public:
    // The binding a description builds for each application: the caller's values first, the
    // material file's after them (GetValueType asks the file first).
    class Binding : public IMaterialBinding
    {
    public:
        Binding(MaterialDesc* desc, Effects::IReferenceEffect* effect, IMaterialBinding* caller)
            : _desc(desc), _effect(effect), _caller(caller)
        {
        }

        ValueType GetValueType(const std::string& name) override;
        bool GetValue(const std::string& name, IBKTexImage2D*& out) override;
        bool GetValue(const std::string& name, Vector3f& out) override;
        bool GetValue(const std::string& name, std::string& out) override;
        bool GetValue(const std::string& name, float& out) override;
        bool GetCoord(const std::string& name, std::string& out) override;
        Effects::IReferenceEffect* GetEffect() const override { return _effect; }

    private:
        const FileNode* _FileParam(const std::string& name) const;

        MaterialDesc* _desc;
        Effects::IReferenceEffect* _effect;
        IMaterialBinding* _caller;
    };

    bool Init(Effects::IMgrEffects* mgr, IMaterialLib* library, const MaterialFile* front, const MaterialFile* back,
              IMaterialTemplate* frontTemplate, IMaterialTemplate* backTemplate, Effects::IShader* root);
    bool Init(Effects::IMgrEffects* mgr, IMaterialLib* library, const MaterialFile* material, IMaterialTemplate* materialTemplate,
              Effects::IShader* root);

    // Sets the material effect up with the root shader, under the name with every "|" made "_",
    // and writes the material file's values and channels into this description's own shaders.
    // False when the effect cannot be set up, or (the effect set up and remembered) when a side
    // could not be bound.
    bool SetMaterial(Entities::MaterialEffect* effect, const std::string& name);
    // Values per primitive: with an effect they go into its local values, without one into the
    // shaders. Coordinate channels are always set on the shaders.
    bool UpdateParameters(Effects::IReferenceEffect* effect, IMaterialBinding* binding);
    // The front side's template when `front` is set or there is no back side.
    bool SetParameter(Effects::IReferenceEffect* effect, const std::string& name, const Vector3f& value, bool front);
    bool SetParameter(Effects::IReferenceEffect* effect, const std::string& name, int value, bool front);
    bool SetParameter(Effects::IReferenceEffect* effect, const std::string& name, float value, bool front);
    bool SetParameter(Effects::IReferenceEffect* effect, const std::string& name, BKtexture value, bool front);
    bool SetParameter(Effects::IReferenceEffect* effect, const std::string& name, bool value, bool front);
    const FileNode* FindParam(const std::string& name, bool back) const;
    bool ApplyLightManager(Effects::IShader* lightManager);

    Effects::IShader* GetRootShader() const { return _root; }
    Effects::IShader* GetFrontShader() const { return _frontShader; }
    Effects::IShader* GetBackShader() const { return _backShader; }
    Entities::MaterialEffect* GetMaterialEffect() { return _effect; }
    Effects::IMgrEffects* GetMgrEffects() const { return _mgr; }
    const MaterialFile* GetFrontMaterial() const { return _front; }
    const MaterialFile* GetBackMaterial() const { return _back; }

private:
    // Coordinates of both sides first, then values, with the side of both bindings switched to
    // the side being bound; false when a step failed.
    bool _Bind(Binding& binding, IMaterialBinding* caller);
    template <class T>
    bool _SetParameter(Effects::IReferenceEffect* effect, const std::string& name, const T& value, bool front);

    Effects::IMgrEffects* _mgr = nullptr;
    IMaterialLib* _library = nullptr;
    const MaterialFile* _front = nullptr;
    const MaterialFile* _back = nullptr;
    IMaterialTemplate* _frontTemplate = nullptr;
    IMaterialTemplate* _backTemplate = nullptr;
    Effects::IShader* _root = nullptr;
    Effects::IShader* _frontShader = nullptr;
    Effects::IShader* _backShader = nullptr;
    Entities::MaterialEffect* _effect = nullptr;
};

}
