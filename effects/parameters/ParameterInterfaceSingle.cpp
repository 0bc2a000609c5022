/*
 * Binds one declared input of an effect to a single shader instance and turns method calls on that
 * input into direct calls to the instance's functions. Init builds a one-element value from the
 * declaration and may create a default shader from the initializer. Set swaps the instance after a
 * type check, and the delete and structure callbacks keep the stored pointer and the listeners up
 * to date. When code is generated, CollectConstructor and VisitTransformations read the shader
 * held at that moment, so a change of shader is announced to the structure listeners. The flag
 * _default records whether the input must destroy the shader itself.
 */
#include "effects/parameters/ParameterInterfaceSingle.h"
#include "effects/parameters/NewReference.h"

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "effects/language/Declaration.h"
#include "effects/language/Expression.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/String.h"
#include "effects/language/Type.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/ReferenceParameterInterfaceSingle.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShaderWrapper.h"
#include "effects/shaders/MgrEffectsImpl.h"

namespace Corvane::Effects {

ParameterInterfaceSingle::~ParameterInterfaceSingle()
{
    Shutdown();
}

bool ParameterInterfaceSingle::Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string&,
                                    Result* result)
{
    if (!mgr || !declaration)
        return false;
    // These fields are filled before the initializer runs, because _InitInitializer creates
    // through _mgr and then calls Set, which needs _pValue and the declared type.
    _mgr = mgr;
    _pDecl = declaration;
    _key = mgr->CreateKey();
    // The key's text is part of both names: a key that prints as 7 gives ParameterInterfaceSingle7
    // and ParameterInterfaceSingle7_Index.
    _interfaceName = "ParameterInterfaceSingle" + _key.ToString();
    _indexName = _interfaceName + "_Index";
    _pValue = new Value<IShader*>(1, false, nullptr);
    if (declaration->GetInitializer() && !_InitInitializer(result))
    {
        Shutdown();
        return false;
    }
    return true;
}

// Runs from the destructor and from a failed Init. A second call finds the pointers null, so it
// neither destroys the shader nor returns the key again. The shader and the key go first because
// both need _mgr.
void ParameterInterfaceSingle::Shutdown()
{
    IShader* shader = _pValue ? _pValue->Get(0) : nullptr;
    if (shader)
    {
        // Disconnected before it is destroyed, so a delete notice from this shader cannot call
        // back into an input that is being torn down.
        _Disconnect(shader);
        if (_default && _mgr)
            _mgr->DestroyShader(shader);
    }
    delete _pValue;
    _pValue = nullptr;
    _default = false;
    _listenersChangeStructure.Clear();
    if (_mgr)
        _mgr->DestroyKey(_key);
    _key = Key::Null();
    _mgr = nullptr;
    _pDecl = nullptr;
}

bool ParameterInterfaceSingle::_InitInitializer(Result* result)
{
    CORVANE_ASSERT(_pDecl->GetInitializer()->GetClass() == kClass_FunctionCall, "");
    // Repeats the assert as a real test, so the cast below stays valid in builds where asserts do
    // nothing.
    if (_pDecl->GetInitializer()->GetClass() != kClass_FunctionCall)
        return false;
    const auto* pInit = static_cast<const FunctionCall*>(_pDecl->GetInitializer());
    if (!pInit->GetType())
    {
        // A plain function call constructs nothing.
        CORVANE_ASSERT_FAIL("the initializer of an input must be a constructor call");
        return false;
    }
    CORVANE_ASSERT(pInit->GetType()->GetClass() == kClass_UserType, "");
    if (pInit->GetType()->GetClass() != kClass_UserType)
        return false;
    const auto* pType = static_cast<const UserType*>(pInit->GetType());
    CORVANE_ASSERT(pType->GetName() != NULL, "");
    if (!pType->GetName())
        return false;
    IShader* shader = _mgr->CreateShader(pType->GetName()->GetString(), result);
    if (!shader)
    {
        GetMgrConsole()->Debug("ParameterInterfaceSingle::_InitInitializer Create Shader\n");
        return false;
    }
    const bool connected = Set(shader);
    // Reads the value back instead of trusting the result of Set, which is also false when the
    // shader was stored but a listener refused. A shader that was not stored has no owner yet and
    // is destroyed below.
    if (_pValue && _pValue->Get(0) == shader)
    {
        // Stored, even when a listener refused: the input owns it from here and Shutdown frees it.
        _default = true;
        return connected;
    }
    _mgr->DestroyShader(shader);
    return false;
}

MgrEffectsImpl* ParameterInterfaceSingle::_Impl() const
{
    return _mgr ? _mgr->GetImplementation() : nullptr;
}

void ParameterInterfaceSingle::_Connect(IShader* shader)
{
    IShader::ListenerShader onDelete(this, &ParameterInterfaceSingle::_OnDeleteShader);
    IShader::ListenerShader onChange(this, &ParameterInterfaceSingle::_OnChangeStructureShader);
    shader->AddListenerDelete(onDelete);
    shader->AddListenerChangeStructure(onChange);
}

// Removal is given newly built delegates, so they must name the same object and methods as those
// in _Connect.
void ParameterInterfaceSingle::_Disconnect(IShader* shader)
{
    IShader::ListenerShader onDelete(this, &ParameterInterfaceSingle::_OnDeleteShader);
    IShader::ListenerShader onChange(this, &ParameterInterfaceSingle::_OnChangeStructureShader);
    shader->RemoveListenerDelete(onDelete);
    shader->RemoveListenerChangeStructure(onChange);
}

// Null empties the input and skips the type check. Ownership is not taken here; _InitInitializer
// sets _default afterwards for the shader it created.
bool ParameterInterfaceSingle::Set(IShader* shader)
{
    if (!_pValue)
        return false;
    shader = ShaderToKeep(shader);
    if (shader)
    {
        const std::string typeName = GetType();
        const std::string interfaceName = shader->GetInterfaceName();
        const std::string className = shader->GetClassName();
        // Either name may match: an input declared as Light takes a class named Light, or a class
        // Spot whose interface is Light. It is refused only when both differ, and the current
        // shader then stays in place.
        if (className != typeName && interfaceName != typeName)
        {
            if (MgrEffectsImpl* impl = _Impl())
                impl->AddResultMessage("Input type mismatch. Expected \"%s\" but got \"%s::%s\"\n", typeName.c_str(),
                                       interfaceName.c_str(), className.c_str());
            return false;
        }
    }
    IShader* old = _pValue->Get(0);
    // Must come before the release below, or setting an owned default again would destroy it and
    // then store the dead pointer. _default keeps its value and no listener fires.
    if (shader == old)
        return true;
    // Tested before the old shader is released, so a refusal here changes nothing.
    if (_pValue->GetLength() < 1)
    {
        GetMgrConsole()->Debug("Value::Set Index Out of Bounds\n");
        return false;
    }
    if (old)
    {
        _Disconnect(old);
        // Cleared before the store so a failure below cannot leave a pointer to a destroyed shader.
        _pValue->Set(nullptr, 0);
        if (_default && _mgr)
            _mgr->DestroyShader(old);
    }
    _default = false;
    if (!_pValue->Set(shader, 0))
        return false;
    if (shader)
        _Connect(shader);
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

bool ParameterInterfaceSingle::Set(IShader* shader, int index)
{
    return index == 0 ? Set(shader) : false;
}

bool ParameterInterfaceSingle::Get(IShader*& out)
{
    out = _pValue ? _pValue->Get(0) : nullptr;
    return true;
}

// For an index other than 0, out is left unwritten. The form without an index returns true even
// for an empty input and sets out to null.
bool ParameterInterfaceSingle::Get(IShader*& out, int index)
{
    return index == 0 ? Get(out) : false;
}

// The shader is already being deleted elsewhere, so the pointer is only dropped, with no
// DestroyShader call, and ownership ends with it.
bool ParameterInterfaceSingle::_OnDeleteShader(IShader* pShader)
{
    if (!_pValue)
        return true;
    CORVANE_ASSERT(pShader == _pValue->Get(), "");
    if (pShader != _pValue->Get())
        return true;
    _pValue->Set(nullptr, 0);
    _default = false;
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

bool ParameterInterfaceSingle::_OnChangeStructureShader(IShader*)
{
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

IReferenceParameter* ParameterInterfaceSingle::CreateReference(IGraph* graph)
{
    return NewReference<ReferenceParameterInterfaceSingle>(graph, this);
}

bool ParameterInterfaceSingle::DestroyReference(IReferenceParameter* reference)
{
    delete reference;
    return true;
}

bool ParameterInterfaceSingle::CollectConstructor(CompoundStatement* constructor)
{
    IShader* shader = _pValue ? _pValue->Get(0) : nullptr;
    // An empty input or a shader without a constructor adds no statement and still counts as
    // success.
    if (!shader || !shader->HasConstructor() || !constructor)
        return true;
    Module* module = constructor->GetModule();
    FunctionCall* call = module->CreateFunctionCall(module->CreateString(shader->GetConstructor().c_str()));
    constructor->AddStatement(module->CreateExpressionStatement(call));
    return true;
}

bool ParameterInterfaceSingle::VisitTransformations(DelegateTransformation& delegate)
{
    using Walker = TVisitorSyntaxDelegate<FunctionSelection, TIParentSyntax<Expression>>;
    // The visitor is a local, so the delegate must be done with it by the time it returns.
    Walker visitor(Walker::Delegate(this, &ParameterInterfaceSingle::_OnFunctionSelection));
    return delegate(kClass_FunctionSelection, &visitor);
}

// Returns true for selections that do not concern this input, leaving them unchanged, and false
// when a call on it cannot be resolved. With a Spot held by the input light, light.shade(x)
// becomes a call to the mangled name of Spot's shade, with x carried over by the clone.
bool ParameterInterfaceSingle::_OnFunctionSelection(FunctionSelection* selection, TIParentSyntax<Expression>* parent)
{
    const Expression* object = selection->GetExpression();
    if (!object || object->GetClass() != kClass_Variable)
        return true;
    const String* identifier = static_cast<const Variable*>(object)->GetIdentifier();
    if (!identifier || !_pDecl || identifier->GetString() != _pDecl->GetIdentifier()->GetString())
        return true;

    IShader* shader = _pValue ? _pValue->Get(0) : nullptr;
    const FunctionCall* call = selection->GetFunction();
    if (!shader || !call || !call->GetName() || !parent)
        return false;
    const std::string method = call->GetName()->GetString();
    const std::string typeName = GetType();
    const std::string interfaceName = shader->GetInterfaceName();
    // When the input is declared by interface, the method must belong to that interface, even if
    // the held class has it. An input declared by class skips this and is checked against the
    // class alone.
    if (typeName == interfaceName)
    {
        IPrototypeShader* prototype = shader->GetPrototype();
        const IPrototypeInterface* declared = prototype ? prototype->GetInterface() : nullptr;
        if (!declared || !declared->HasMethod(method))
        {
            if (MgrEffectsImpl* impl = _Impl())
                impl->AddResultMessage("%s: Interface \"%s\" has no method named \"%s\".\n",
                                       selection->GetRange().ToString().c_str(), interfaceName.c_str(), method.c_str());
            return false;
        }
    }
    if (!shader->HasMethod(method))
    {
        if (MgrEffectsImpl* impl = _Impl())
            impl->AddResultMessage("%s: Class \"%s\" has no method named \"%s\".\n",
                                   selection->GetRange().ToString().c_str(), shader->GetClassName().c_str(),
                                   method.c_str());
        return false;
    }
    Module* module = selection->GetModule();
    FunctionCall* clone = call->Clone(module);
    clone->SetName(module->CreateString(shader->GetMethodMangled(method).c_str()));
    if (!parent->SetReplacement(clone))
    {
        // The refused clone has no place in the tree, so it is handed to the module instead of
        // being dropped.
        module->AddExpression(clone);
        return false;
    }
    return true;
}

// An empty input is never complete.
bool ParameterInterfaceSingle::IsComplete(Result* result) const
{
    IShader* shader = _pValue ? _pValue->Get(0) : nullptr;
    return shader && shader->IsComplete(result);
}

TypeSpecifier ParameterInterfaceSingle::GetTypeSpecifier()
{
    return _pValue ? _pValue->GetTypeSpecifier() : kType_Void;
}

// Empty without a declaration, as after Shutdown, or when the declared type is not a user type.
// Set and _OnFunctionSelection compare this name with the shader's class or interface name.
std::string ParameterInterfaceSingle::GetType()
{
    if (!_pDecl || !_pDecl->GetType())
        return std::string();
    const Type* type = _pDecl->GetType();
    CORVANE_ASSERT(_pDecl->GetType()->GetClass() == kClass_UserType, "");
    if (type->GetClass() != kClass_UserType)
        return std::string();
    const String* name = static_cast<const UserType*>(type)->GetName();
    return name ? name->GetString() : std::string();
}

std::string ParameterInterfaceSingle::GetName()
{
    return _pDecl && _pDecl->GetIdentifier() ? _pDecl->GetIdentifier()->GetString() : std::string();
}

bool ParameterInterfaceSingle::GetAsString(std::string& out, int index) const
{
    return _pValue ? _pValue->GetValueAsString(out, index) : false;
}

bool ParameterInterfaceSingle::GetAsString(std::string& out) const
{
    return _pValue ? _pValue->GetValueAsString(out) : false;
}

}
