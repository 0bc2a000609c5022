/*
 * Holds one shader parameter value on the host and ties it to a uniform with a generated name.
 * Init creates the key, builds the mangled name from it, allocates storage for the declared type
 * and folds the initialiser into element 0. CollectShader declares the uniform under the mangled
 * name, and _ReplaceReference renames matching variables to it, so both depend on an Init that has
 * run. Change notices from the storage are passed on to the parameter's own listeners. Shutdown
 * releases the storage and the key.
 */
#include "effects/parameters/ParameterValueSingleStorageSeparate.h"
#include "effects/parameters/NewReference.h"

#include "core/Result.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/parameters/IValue.h"
#include "effects/parameters/ParameterStorage.h"
#include "effects/parameters/ParameterValueExpression.h"
#include "effects/parameters/ReferenceParameterValueSingleSeparate.h"
#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Effects {

namespace {

// The caller owns the returned storage. Null means that its Init failed and the object is already
// deleted.
template <typename T>
IStorage* MakeStorage(IMgrEffects* mgr)
{
    auto* storage = new ParameterStorage<T>();
    if (!storage->Init(mgr, 1, false))
    {
        delete storage;
        return nullptr;
    }
    return storage;
}

}

ParameterValueSingleStorageSeparate::~ParameterValueSingleStorageSeparate()
{
    Shutdown();
    _listenersChangeValue.Clear();
}

// After a failed storage setup everything is released again. After a failed initialiser the
// storage, key and name stay in place until Shutdown, although the result is false as well.
bool ParameterValueSingleStorageSeparate::Init(IMgrEffects* mgr, const VariableDeclaration* declaration,
                                               const std::string& prefix, Result* result)
{
    // Must be set before the storage is made, because MakeStorage hands _mgr to the storage's
    // Init.
    _mgr = mgr;
    _pDecl = declaration;
    _key = mgr ? mgr->CreateKey() : Key::Null();
    _nameMangled = prefix + _key.ToString();
    if (!_pDecl || !_pDecl->GetType() || !_InitStorageLocalApplyValue(_pDecl->GetType()->GetTypeSpecifier()))
    {
        Shutdown();
        return false;
    }
    const Expression* initializer = _pDecl->GetInitializer();
    if (!initializer)
        return true;
    if (!_InitializeValue(result, _pStorage, 0, _pDecl->GetType()->GetTypeSpecifier(), initializer))
    {
        if (result)
        {
            // Added after the folding messages, so the list runs from the innermost cause out to
            // the parameter's name.
            result->Add(std::string("Initializer"));
            result->Add(GetName());
        }
        return false;
    }
    return true;
}

// May run repeatedly: later runs delete a null pointer and skip the null key. The key has to go
// back before _mgr is cleared, as the manager is what destroys it.
void ParameterValueSingleStorageSeparate::Shutdown()
{
    delete _pStorage;
    _pStorage = nullptr;
    _nameMangled = "Shutdown";
    if (_mgr && _key != Key::Null())
        _mgr->DestroyKey(_key);
    _key = Key::Null();
    _mgr = nullptr;
    _pDecl = nullptr;
}

bool ParameterValueSingleStorageSeparate::_InitStorageLocalApplyValue(TypeSpecifier type)
{
    IStorage* storage = nullptr;
    switch (type)
    {
    case kType_Float: storage = MakeStorage<float>(_mgr); break;
    case kType_Int: storage = MakeStorage<int>(_mgr); break;
    case kType_Bool: storage = MakeStorage<bool>(_mgr); break;
    case kType_Vec2: storage = MakeStorage<Vector2f>(_mgr); break;
    case kType_Vec3: storage = MakeStorage<Vector3f>(_mgr); break;
    case kType_Vec4: storage = MakeStorage<Vector4f>(_mgr); break;
    case kType_IVec2: storage = MakeStorage<Vector2i>(_mgr); break;
    case kType_IVec3: storage = MakeStorage<Vector3i>(_mgr); break;
    case kType_IVec4: storage = MakeStorage<Vector4i>(_mgr); break;
    case kType_Mat3: storage = MakeStorage<Matrix33f>(_mgr); break;
    case kType_Mat4: storage = MakeStorage<Matrix44f>(_mgr); break;
    // The three sampler types share one storage type, since each holds a texture handle.
    case kType_Sampler2D:
    case kType_Sampler3D:
    case kType_SamplerCube: storage = MakeStorage<BKtexture>(_mgr); break;
    case kType_Primitive: storage = MakeStorage<BKprimitive>(_mgr); break;
    default: return false;
    }
    if (!storage)
        return false;
    // Connected before the storage is published in _pStorage, so it is never reachable there
    // without its listener.
    IStorage::ListenerChangeValue listener(this, &ParameterValueSingleStorageSeparate::_OnChangeValue);
    storage->AddListenerChangeValue(listener);
    // The old storage goes only once its replacement is ready; a failure above leaves it in place.
    delete _pStorage;
    _pStorage = storage;
    return true;
}

// Listeners receive the parameter itself, not the storage that reported the change.
bool ParameterValueSingleStorageSeparate::_OnChangeValue()
{
    return _listenersChangeValue.Fire(static_cast<IParameter*>(this));
}

// Matches by the declared identifier and puts a renamed clone in the variable's place: with prefix
// p_ and key text 7, a variable named gain becomes p_7. Returns true whether or not it replaced
// anything.
bool ParameterValueSingleStorageSeparate::_ReplaceReference(Variable* variable, TIParentSyntax<Expression>* parent) const
{
    const String* identifier = variable->GetIdentifier();
    if (!_pDecl || !identifier || identifier->GetString() != _pDecl->GetIdentifier()->GetString() || !parent)
        return true;
    Variable* clone = variable->Clone(variable->GetModule());
    clone->GetIdentifier()->SetString(_nameMangled);
    // A refused clone has no other owner, so it is deleted here.
    if (!parent->SetReplacement(clone))
        delete clone;
    return true;
}

IReferenceParameter* ParameterValueSingleStorageSeparate::CreateReference(IGraph* graph)
{
    return NewReference<ReferenceParameterValueSingleSeparate>(graph, this);
}

// Counterpart of CreateReference; the reference must not be used afterwards.
bool ParameterValueSingleStorageSeparate::DestroyReference(IReferenceParameter* reference)
{
    delete reference;
    return true;
}

// Each call adds another declaration to the module. The name must be the one _ReplaceReference
// writes, or the renamed variables would refer to nothing.
bool ParameterValueSingleStorageSeparate::CollectShader(Module* module)
{
    if (!module || !_pDecl)
        return false;
    Type* type = module->CreateType(_pDecl->GetType()->GetTypeSpecifier());
    VariableDeclaration* declaration =
        module->CreateVariableDeclaration(type, module->CreateString(_nameMangled.c_str()), nullptr);
    declaration->SetStorageQualifier(kStorage_Uniform);
    module->AddVariableDeclaration(module->CreateDeclarationStatement(declaration));
    return true;
}

// Gives kType_Void before Init and after Shutdown, when there is no declaration to ask.
TypeSpecifier ParameterValueSingleStorageSeparate::GetTypeSpecifier()
{
    return _pDecl && _pDecl->GetType() ? _pDecl->GetType()->GetTypeSpecifier() : kType_Void;
}

std::string ParameterValueSingleStorageSeparate::GetType()
{
    return TypeSpecifierToString(GetTypeSpecifier());
}

std::string ParameterValueSingleStorageSeparate::GetName()
{
    return _pDecl && _pDecl->GetIdentifier() ? _pDecl->GetIdentifier()->GetString() : std::string();
}

// Fails when there is no storage or it has no value; index is left for the value to judge.
bool ParameterValueSingleStorageSeparate::GetAsString(std::string& out, int index) const
{
    IValue* value = _pStorage ? _pStorage->GetValue() : nullptr;
    return value ? value->GetValueAsString(out, index) : false;
}

bool ParameterValueSingleStorageSeparate::GetAsString(std::string& out) const
{
    IValue* value = _pStorage ? _pStorage->GetValue() : nullptr;
    return value ? value->GetValueAsString(out) : false;
}

}
