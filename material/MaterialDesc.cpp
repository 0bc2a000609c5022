/*
 * Feeds the values stored in material files, and those a caller supplies, into the inputs of live
 * shaders for one surface or a front and back pair. Init keeps borrowed pointers and finds each
 * side's shader through the root, so it has to run before the other calls. SetMaterial and
 * UpdateParameters go through _Bind, which hands a Binding to each side's template; the template
 * asks it by name for values. The side held in the Binding decides which file is searched, so it
 * is switched before a template is called.
 */
#include "material/MaterialDesc.h"

#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "entities/MaterialEffect.h"
#include "material/FileNode.h"
#include "material/IMaterialTemplate.h"

namespace Corvane::Material {

namespace {

// Null comes back for a null root, an input the root does not have, or a parameter whose read
// fails.
Effects::IShader* ConnectedShader(Effects::IShader* root, const char* input)
{
    Effects::IShader* shader = nullptr;
    Effects::IParameter* parameter = root ? root->GetParameter(input) : nullptr;
    if (parameter && !parameter->Get(shader))
        shader = nullptr;
    return shader;
}

// The file's value when the parameter is of the kind the output takes.
bool CopyFileParam(const FileNode* param, Vector3f& out)
{
    // The type test is what makes the static_cast below valid; on a mismatch `out` is not written,
    // so the input keeps its value.
    if (!param || param->GetType() != FileNode::TypeVec3ParamFile)
        return false;
    const auto& v = static_cast<const Vec3ParamFile&>(*param);
    out = Vector3f(v.x, v.y, v.z);
    return true;
}

bool CopyFileParam(const FileNode* param, std::string& out)
{
    if (!param || param->GetType() != FileNode::TypeStringParamFile)
        return false;
    out = static_cast<const StringParamFile&>(*param).text;
    return true;
}

bool CopyFileParam(const FileNode* param, float& out)
{
    if (!param || param->GetType() != FileNode::TypeFloatParamFile)
        return false;
    out = static_cast<const FloatParamFile&>(*param).value;
    return true;
}

}

bool MaterialDesc::Init(Effects::IMgrEffects* mgr, IMaterialLib* library, const MaterialFile* front, const MaterialFile* back,
                        IMaterialTemplate* frontTemplate, IMaterialTemplate* backTemplate, Effects::IShader* root)
{
    // The single-material form fills the shared and front members and leaves the back ones alone,
    // so those are set here.
    Init(mgr, library, front, frontTemplate, root);
    _back = back;
    _backTemplate = backTemplate;
    _backShader = ConnectedShader(root, "m_rBackSurface");
    return true;
}

bool MaterialDesc::Init(Effects::IMgrEffects* mgr, IMaterialLib* library, const MaterialFile* material,
                        IMaterialTemplate* materialTemplate, Effects::IShader* root)
{
    _mgr = mgr;
    _library = library;
    _front = material;
    _frontTemplate = materialTemplate;
    _root = root;
    _frontShader = ConnectedShader(root, "m_rFrontSurface");
    return true;
}

bool MaterialDesc::_Bind(Binding& binding, IMaterialBinding* caller)
{
    // Both bindings need the side: ours to pick the file, the caller's to answer for the right
    // surface.
    auto side = [&](IMaterialBinding::Side s) {
        binding.SetSide(s);
        if (caller)
            caller->SetSide(s);
    };
    bool bound = true;
    side(IMaterialBinding::kSide_Front);
    // Each call stands left of `&& bound`, so it runs even after an earlier failure: if the front
    // coordinates fail, the later steps still run and the result is false.
    bound = _frontTemplate->BindCoords(&binding, _frontShader) && bound;
    if (_backTemplate)
    {
        side(IMaterialBinding::kSide_Back);
        bound = _backTemplate->BindCoords(&binding, _backShader) && bound;
        // Without this switch back, the front template's values would be looked up in the back
        // file.
        side(IMaterialBinding::kSide_Front);
    }
    bound = _frontTemplate->BindValues(&binding, _frontShader) && bound;
    if (_backTemplate)
    {
        side(IMaterialBinding::kSide_Back);
        bound = _backTemplate->BindValues(&binding, _backShader) && bound;
    }
    return bound;
}

bool MaterialDesc::SetMaterial(Entities::MaterialEffect* effect, const std::string& name)
{
    if (!_root || !effect)
        return false;
    std::string effectName = name;
    for (char& c : effectName)
    {
        if (c == '|')
            c = '_';
    }
    if (!effect->Init(_mgr, _root, effectName))
        return false;
    _effect = effect;
    // Without a template there are no named inputs to fill, and the root alone counts as success.
    if (!_frontTemplate)
        return true;
    // The shaders are this description's own, so the file's values written here are no other
    // material's.
    Binding own(this, nullptr, nullptr);
    return _Bind(own, nullptr);
}

bool MaterialDesc::UpdateParameters(Effects::IReferenceEffect* effect, IMaterialBinding* binding)
{
    if (!_frontTemplate)
        return false;
    Binding own(this, effect, binding);
    // A side that cannot be bound keeps what it had; the other side is still bound.
    _Bind(own, binding);
    return true;
}

template <class T>
bool MaterialDesc::_SetParameter(Effects::IReferenceEffect* effect, const std::string& name, const T& value, bool front)
{
    // Template and shader are chosen by one flag because the shader names an instance of that very
    // template. With `front` false and no back template, both fall to the front.
    const bool useFront = front || !_backTemplate;
    IMaterialTemplate* chosen = useFront ? _frontTemplate : _backTemplate;
    if (!chosen)
        return false;
    return chosen->SetParameter(effect, useFront ? _frontShader : _backShader, name, value);
}

bool MaterialDesc::SetParameter(Effects::IReferenceEffect* effect, const std::string& name, const Vector3f& value, bool front)
{
    return _SetParameter(effect, name, value, front);
}

bool MaterialDesc::SetParameter(Effects::IReferenceEffect* effect, const std::string& name, int value, bool front)
{
    return _SetParameter(effect, name, value, front);
}

bool MaterialDesc::SetParameter(Effects::IReferenceEffect* effect, const std::string& name, float value, bool front)
{
    return _SetParameter(effect, name, value, front);
}

bool MaterialDesc::SetParameter(Effects::IReferenceEffect* effect, const std::string& name, BKtexture value, bool front)
{
    return _SetParameter(effect, name, value, front);
}

bool MaterialDesc::SetParameter(Effects::IReferenceEffect* effect, const std::string& name, bool value, bool front)
{
    return _SetParameter(effect, name, value, front);
}

const FileNode* MaterialDesc::FindParam(const std::string& name, bool back) const
{
    // A back request uses the front file only when there is no back file; a name missing from an
    // existing back file gives null, with no second search in the front.
    const MaterialFile* material = (back && _back) ? _back : _front;
    return material ? material->GetParam(name) : nullptr;
}

bool MaterialDesc::ApplyLightManager(Effects::IShader* lightManager)
{
    Result ignored;
    // A side without a template or shader is skipped and counts as success; a failure on the front
    // returns before the back is tried.
    if (_frontTemplate && _frontShader && !_frontShader->SetParameter(&ignored, "m_rLightManager", lightManager))
        return false;
    if (_backTemplate && _backShader)
        return _backShader->SetParameter(&ignored, "m_rLightManager", lightManager);
    return true;
}

const FileNode* MaterialDesc::Binding::_FileParam(const std::string& name) const
{
    return _desc ? _desc->FindParam(name, GetSide() == kSide_Back) : nullptr;
}

IMaterialBinding::ValueType MaterialDesc::Binding::GetValueType(const std::string& name)
{
    if (const FileNode* param = _FileParam(name))
    {
        // A file parameter of another kind, such as a vec3, ends the search with kValueType_None;
        // the caller is not asked.
        switch (param->GetType())
        {
        case FileNode::TypeFloatParamFile:
            return kValueType_Float;
        case FileNode::TypeStringParamFile:
            return kValueType_String;
        default:
            return kValueType_None;
        }
    }
    return _caller ? _caller->GetValueType(name) : kValueType_None;
}

bool MaterialDesc::Binding::GetValue(const std::string& name, IBKTexImage2D*& out)
{
    return _caller && _caller->GetValue(name, out);
}

bool MaterialDesc::Binding::GetValue(const std::string& name, Vector3f& out)
{
    return (_caller && _caller->GetValue(name, out)) || CopyFileParam(_FileParam(name), out);
}

bool MaterialDesc::Binding::GetValue(const std::string& name, std::string& out)
{
    return (_caller && _caller->GetValue(name, out)) || CopyFileParam(_FileParam(name), out);
}

bool MaterialDesc::Binding::GetValue(const std::string& name, float& out)
{
    // The file is read only when the caller refuses: caller 0.5 and file 0.2 gives 0.5, a refusing
    // caller gives 0.2, and a refusing caller with a string in the file gives false.
    return (_caller && _caller->GetValue(name, out)) || CopyFileParam(_FileParam(name), out);
}

bool MaterialDesc::Binding::GetCoord(const std::string& name, std::string& out)
{
    return (_caller && _caller->GetCoord(name, out)) || CopyFileParam(_FileParam(name), out);
}

}
