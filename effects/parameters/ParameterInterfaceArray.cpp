/*
 * Implements an array input whose elements are shader objects, and turns method calls on those
 * elements into plain function calls in generated code. Elements enter through the declaration's
 * initializer, Set or SetLength; _pValue holds the pointers, while _defaults runs parallel to it
 * and marks the shaders this object must destroy. For a program, CollectShader emits one dispatch
 * function per method plus a count uniform, and VisitTransformations rewrites loops, calls and
 * length reads to match. The loop classes at the end decide whether a loop can be unrolled and
 * bake one copy of its body per element.
 */
#include "effects/parameters/ParameterInterfaceArray.h"
#include "effects/parameters/NewReference.h"

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "effects/language/Declaration.h"
#include "effects/language/Expression.h"
#include "effects/language/FunctionParameter.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/String.h"
#include "effects/language/Type.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/ReferenceParameterInterfaceArray.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IShaderWrapper.h"
#include "effects/shaders/MgrEffectsImpl.h"

#include <algorithm>
#include <sstream>

namespace Corvane::Effects {

namespace {

// Null expressions, other node classes and variables without an identifier all give false, which
// lets callers pass sub-expressions unchecked.
bool IsVariableNamed(const Expression* expression, const std::string& name)
{
    if (!expression || expression->GetClass() != kClass_Variable)
        return false;
    const String* identifier = static_cast<const Variable*>(expression)->GetIdentifier();
    return identifier && identifier->GetString() == name;
}

// array[index] with array a variable of that name; the index, else null.
const Expression* SubscriptIndexOf(const Expression* expression, const std::string& arrayName)
{
    if (!expression || expression->GetClass() != kClass_Subscript)
        return nullptr;
    const auto* subscript = static_cast<const Subscript*>(expression);
    return IsVariableNamed(subscript->GetArray(), arrayName) ? subscript->GetIndex() : nullptr;
}

// The value a function of that return type gives when no element answers; null for types
// without one (samplers, primitive, user types).
Expression* CreateDefaultValue(Module* module, TypeSpecifier type, bool& hasValue)
{
    // Needed because a null result is ambiguous: void also returns null, yet has a valid bare
    // return.
    hasValue = true;
    auto constructor = [module, type](Expression* argument) {
        FunctionCall* call = module->CreateFunctionCall(module->CreateType(type));
        call->AddParameter(argument);
        return call;
    };
    switch (type)
    {
    case kType_Void:
        return nullptr;
    case kType_Float:
        return module->CreateFloatConstant(0.0);
    case kType_Int:
        return module->CreateIntConstant(0);
    case kType_Bool:
        return module->CreateBoolConstant(false);
    case kType_Vec2:
    case kType_Vec3:
    case kType_Vec4:
    case kType_Mat2:
    case kType_Mat3:
    case kType_Mat4:
        // One scalar is enough: vec3(0.0) fills each component, and mat3(0.0) fills the diagonal
        // and leaves zeros elsewhere, so both come out as all zeros.
        return constructor(module->CreateFloatConstant(module->CreateString("0.0"), 0.0));
    case kType_BVec2:
    case kType_BVec3:
    case kType_BVec4:
        return constructor(module->CreateBoolConstant(false));
    case kType_IVec2:
    case kType_IVec3:
    case kType_IVec4:
        return constructor(module->CreateIntConstant(0));
    default:
        hasValue = false;
        return nullptr;
    }
}

// An ordering test, so it depends on where the enumerators stand relative to kType_Mat4. It is
// asked about an empty array before any node is made, and has to agree with the types
// CreateDefaultValue can build.
bool HasDefaultReturn(TypeSpecifier type)
{
    return type <= kType_Mat4;
}

// A prototype without a return type counts as void, the same reading ClonePrototype gives it.
TypeSpecifier ReturnTypeOf(const FunctionPrototype* method)
{
    return method->GetReturnType() ? method->GetReturnType()->GetTypeSpecifier() : kType_Void;
}

// A clone of the prototype under another name, optionally with an int iThis in front.
FunctionPrototype* ClonePrototype(Module* module, const FunctionPrototype* method, const std::string& name,
                                  bool withThis)
{
    // Return type and parameters are cloned rather than reused, since the same source prototype is
    // read again for each element and for the dispatch function.
    Type* returnType = method->GetReturnType() ? method->GetReturnType()->Clone(module) : module->CreateType(kType_Void);
    FunctionPrototype* prototype =
        module->CreateFunctionPrototype(method->GetQualifier(), returnType, module->CreateString(name.c_str()));
    if (withThis)
    {
        FunctionParameter* self = module->CreateFunctionParameter(module->CreateType(kType_Int));
        self->SetName(module->CreateString("iThis"));
        // Added before the copied parameters to match _OnFunctionSelection, which inserts the
        // index as the first argument of the call.
        prototype->AddParameter(self);
    }
    for (const FunctionParameter* parameter : method->GetParameters())
        prototype->AddParameter(parameter->Clone(module));
    return prototype;
}

}

ParameterInterfaceArray::~ParameterInterfaceArray()
{
    Shutdown();
}

bool ParameterInterfaceArray::Init(IMgrEffects* mgr, const VariableDeclaration* declaration,
                                   const InterfaceDefinition* interfaceType, const std::string& name,
                                   const std::string&, int length, Result* result)
{
    // At most one of _interface and _class is set, and _Init refuses when both are null. GetType
    // and _Methods pick their source by which one it is.
    _interface = interfaceType;
    _class = nullptr;
    return _Init(mgr, declaration, name, length, result);
}

bool ParameterInterfaceArray::Init(IMgrEffects* mgr, const VariableDeclaration* declaration,
                                   const ClassDefinition* classType, const std::string& name, const std::string&,
                                   int length, Result* result)
{
    _interface = nullptr;
    _class = classType;
    return _Init(mgr, declaration, name, length, result);
}

bool ParameterInterfaceArray::_Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& name,
                                    int length, Result* result)
{
    // Shutdown on refusal also clears the type pointer Init stored just before, so a failed object
    // reports no type name.
    if (!mgr || !declaration || length < 0 || (!_interface && !_class))
    {
        Shutdown();
        return false;
    }
    _mgr = mgr;
    _pDecl = declaration;
    _key = mgr->CreateKey();
    _name = name;
    // The key text tells the generated names of two inputs apart; arrays with a method of the same
    // name would otherwise define one function twice. With a key printing as K, the method shade
    // is dispatched by ParameterInterfaceArrayK_shade and the count is
    // ParameterInterfaceArrayK_Count.
    _interfaceName = "ParameterInterfaceArray" + _key.ToString();
    _indexName = _interfaceName + "_Index";
    _countName = _interfaceName + "_Count";
    // A length of 0 asks for a store of one null element, so such an array starts with a slot to
    // fill instead of none.
    _pValue = length > 0 ? new Value<IShader*>(length, false, nullptr) : new Value<IShader*>(1, true, nullptr);
    // Sized from the store and not from length, because the two differ when length is 0: the flags
    // then need one entry.
    _defaults.assign(static_cast<size_t>(_pValue->GetLength()), false);
    if (declaration->GetInitializer() && !_InitInitializer(result))
    {
        Shutdown();
        return false;
    }
    return true;
}

// The order matters. Listeners are dropped first so that emptying the elements reports nothing,
// and _mgr is cleared only after _Release has used it to destroy the default shaders and the key
// has been given back. A second call finds null pointers and changes nothing.
void ParameterInterfaceArray::Shutdown()
{
    _listenersChangeStructure.Clear();
    if (_pValue)
    {
        for (int i = 0; i < _pValue->GetLength(); ++i)
            _Release(i);
    }
    delete _pValue;
    _pValue = nullptr;
    _defaults.clear();
    if (_mgr)
        _mgr->DestroyKey(_key);
    _key = Key::Null();
    _mgr = nullptr;
    _pDecl = nullptr;
    _interface = nullptr;
    _class = nullptr;
}

MgrEffectsImpl* ParameterInterfaceArray::_Impl() const
{
    return _mgr ? _mgr->GetImplementation() : nullptr;
}

// Returns the class named by an initializer of the form Class(), which applies to all elements,
// and the empty text for a list form, a missing initializer or anything else. SetLength uses it to
// decide what new elements should hold.
std::string ParameterInterfaceArray::_SingleFormClass() const
{
    const Expression* init = _pDecl ? _pDecl->GetInitializer() : nullptr;
    if (!init || init->GetClass() != kClass_FunctionCall)
        return std::string();
    const Type* type = static_cast<const FunctionCall*>(init)->GetType();
    if (!type || type->GetClass() != kClass_UserType || type->IsArray())
        return std::string();
    const String* name = static_cast<const UserType*>(type)->GetName();
    return name ? name->GetString() : std::string();
}

// Makes one shader of the named class for an element and marks it as owned, so that _Release
// destroys it later. If the shader cannot be made, the element is left as it was.
bool ParameterInterfaceArray::_CreateDefault(int iParam, const std::string& className, Result* result)
{
    IShader* shader = _mgr->CreateShader(className, result);
    if (!shader)
    {
        GetMgrConsole()->Debug("ParameterInterfaceArray::_InitInitializer Default Shader Construction\n");
        return false;
    }
    CORVANE_ASSERT(_pValue->Get( iParam ) == NULL, "");
    // Runs before the new pointer is stored, since _Release nulls the slot and clears its flag.
    _Release(iParam);
    _pValue->Set(shader, iParam);
    _Listen(shader);
    _defaults[static_cast<size_t>(iParam)] = true;
    return true;
}

// Accepts two forms: Class(), which gives each present element a shader of its own, and an array
// constructor such as Type[](A(), B()), whose argument count decides the length. A failure
// part-way leaves earlier defaults in place, and _Init then removes them through Shutdown.
bool ParameterInterfaceArray::_InitInitializer(Result* result)
{
    const Expression* pExpressionInit = _pDecl->GetInitializer();
    CORVANE_ASSERT(pExpressionInit->GetClass() == kClass_FunctionCall, "");
    // Repeats the assertion as a real test, so the cast below is guarded even where the assertion
    // does not stop execution.
    if (pExpressionInit->GetClass() != kClass_FunctionCall)
        return false;
    const auto* call = static_cast<const FunctionCall*>(pExpressionInit);
    const Type* pTypeInit = call->GetType();
    if (!pTypeInit)
    {
        // A plain function call constructs nothing.
        CORVANE_ASSERT_FAIL("the initializer of an input must be a constructor call");
        return false;
    }
    CORVANE_ASSERT(pTypeInit->GetClass() == kClass_UserType, "");
    if (pTypeInit->GetClass() != kClass_UserType)
        return false;
    const auto* pUserTypeInit = static_cast<const UserType*>(pTypeInit);
    CORVANE_ASSERT(pUserTypeInit->GetName() != NULL, "");
    if (!pUserTypeInit->GetName())
        return false;

    if (!pTypeInit->IsArray())
    {
        const std::string className = pUserTypeInit->GetName()->GetString();
        for (int i = 0; i < _pValue->GetLength(); ++i)
        {
            if (!_CreateDefault(i, className, result))
                return false;
        }
        return true;
    }

    const int count = call->GetCountParameters();
    // A store of one element with three constructors is asked to grow to 3. If the store refuses,
    // initialization fails instead of dropping constructors.
    if (_pValue->GetLength() != count)
    {
        if (!_pValue->SetLength(count))
        {
            GetMgrConsole()->Debug("ParameterInterfaceArray::_InitInitializer Length Mismatch\n");
            return false;
        }
        // No default has been created yet, so the flags can be rebuilt rather than carried over.
        _defaults.assign(static_cast<size_t>(count), false);
    }
    for (int i = 0; i < count; ++i)
    {
        const Expression* argument = call->GetParameters()[static_cast<size_t>(i)];
        std::string className;
        if (argument && argument->GetClass() == kClass_FunctionCall)
        {
            const auto* element = static_cast<const FunctionCall*>(argument);
            // An element such as A() can be held as a call with a name or as a call with a user
            // type, so both are tried. If neither gives a name, the initializer is refused below.
            if (element->GetName())
                className = element->GetName()->GetString();
            else if (element->GetType() && element->GetType()->GetClass() == kClass_UserType &&
                     static_cast<const UserType*>(element->GetType())->GetName())
                className = static_cast<const UserType*>(element->GetType())->GetName()->GetString();
        }
        if (className.empty())
        {
            GetMgrConsole()->Debug("ParameterInterfaceArray::_InitInitializer Expression Not A Constructor\n");
            return false;
        }
        if (!_CreateDefault(i, className, result))
            return false;
    }
    return true;
}

// Both subscriptions point back at this object, so they have to end before it does; _Release sees
// to that through _Unlisten.
void ParameterInterfaceArray::_Listen(IShader* shader)
{
    IShader::ListenerShader onDelete(this, &ParameterInterfaceArray::_OnDeleteShader);
    IShader::ListenerShader onChange(this, &ParameterInterfaceArray::_OnChangeStructureShader);
    shader->AddListenerDelete(onDelete);
    shader->AddListenerChangeStructure(onChange);
}

void ParameterInterfaceArray::_Unlisten(IShader* shader)
{
    // Fresh delegates with the same object and methods stand in for the ones given to _Listen, so
    // removal relies on matching by content and not by address. A change to the pair in one method
    // has to be made in the other.
    IShader::ListenerShader onDelete(this, &ParameterInterfaceArray::_OnDeleteShader);
    IShader::ListenerShader onChange(this, &ParameterInterfaceArray::_OnChangeStructureShader);
    shader->RemoveListenerDelete(onDelete);
    shader->RemoveListenerChangeStructure(onChange);
}

void ParameterInterfaceArray::_Release(int index)
{
    if (!_pValue || index < 0 || index >= _pValue->GetLength())
        return;
    IShader* shader = _pValue->Get(index);
    // Read before the slot is cleared. The slot in turn is cleared before the shader is destroyed,
    // so a delete notification raised by the destruction does not find the pointer in this element
    // again.
    const bool owned = static_cast<size_t>(index) < _defaults.size() && _defaults[static_cast<size_t>(index)];
    _pValue->Set(nullptr, index);
    if (static_cast<size_t>(index) < _defaults.size())
        _defaults[static_cast<size_t>(index)] = false;
    if (!shader)
        return;
    // The same shader may sit in another element too: keep listening while it does.
    bool elsewhere = false;
    // The released slot is already null, so a match means another element. With [A, B, A],
    // releasing index 0 still finds A at 2 and stays subscribed; releasing index 2 afterwards
    // unsubscribes.
    for (int i = 0; i < _pValue->GetLength(); ++i)
        elsewhere = elsewhere || _pValue->Get(i) == shader;
    if (!elsewhere)
        _Unlisten(shader);
    if (owned && _mgr)
        _mgr->DestroyShader(shader);
}

// Null passes because it empties an element. Otherwise the input's type name may equal the
// shader's interface or its class, so one test serves arrays declared either way. The names are
// compared as text, and a mismatch is reported with both of the shader's names.
bool ParameterInterfaceArray::_IsAcceptable(IShader* shader)
{
    if (!shader)
        return true;
    const std::string typeName = GetType();
    const std::string interfaceName = shader->GetInterfaceName();
    const std::string className = shader->GetClassName();
    if (interfaceName == typeName || className == typeName)
        return true;
    if (MgrEffectsImpl* impl = _Impl())
        impl->AddResultMessage("Interface mismatch. Expected \"%s\" but got \"%s::%s\"", typeName.c_str(),
                               interfaceName.c_str(), className.c_str());
    return false;
}

bool ParameterInterfaceArray::Set(IShader* shader, int index)
{
    if (!_pValue)
        return false;
    if (index < 0 || index >= _pValue->GetLength())
    {
        GetMgrConsole()->Debug("ParameterInterfaceArray::Set Index Out of Bounds\n");
        if (MgrEffectsImpl* impl = _Impl())
            impl->AddResultMessage("Index (%d) out of bounds (length=%d)", index, _pValue->GetLength());
        return false;
    }
    // Replaces the argument before anything looks at it, so the type check, the comparison with
    // the present element and the store all see the same pointer.
    shader = ShaderToKeep(shader);
    if (!_IsAcceptable(shader))
        return false;
    // Setting the present shader again fires nothing and leaves the flag alone, so a default stays
    // a default.
    if (_pValue->Get(index) == shader)
        return true;
    _Release(index);
    _pValue->Set(shader, index);
    if (shader)
        _Listen(shader);
    // A shader passed in by the caller is not owned here: releasing the element later unsubscribes
    // from it but does not destroy it.
    _defaults[static_cast<size_t>(index)] = false;
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

bool ParameterInterfaceArray::Set(IShader** given, int count)
{
    if (!_pValue || count < 0 || (count > 0 && !given))
        return false;
    // Works on a copy, so the caller's array is left untouched while ShaderToKeep is applied to
    // each entry.
    std::vector<IShader*> keep(given, given + count);
    std::transform(keep.begin(), keep.end(), keep.begin(), ShaderToKeep);
    IShader** shaders = keep.data();
    for (int i = 0; i < count; ++i)
    {
        if (!_IsAcceptable(shaders[i]))
            return false;
    }
    // Refused before anything is released, so a refusal leaves every element as it was.
    if (count > _pValue->GetLength())
    {
        GetMgrConsole()->Debug("Value::SetArray Array Out of Bounds\n");
        return false;
    }
    // Defaults that come back in the new list must survive the release, or the new elements
    // would hold destroyed shaders; they stay the input's own, owned by the first element holding
    // them.
    std::vector<IShader*> kept;
    // Clearing the flag makes _Release skip the destruction, and kept remembers that the shader is
    // still owned. With a default D in [D, X] and a new list [Y, D], D enters kept here, survives
    // the release and is flagged again at index 1.
    for (int i = 0; i < _pValue->GetLength(); ++i)
    {
        IShader* present = _pValue->Get(i);
        if (_defaults[static_cast<size_t>(i)] && std::find(shaders, shaders + count, present) != shaders + count)
        {
            kept.push_back(present);
            _defaults[static_cast<size_t>(i)] = false;
        }
    }
    // Covers the whole store and not just the first count elements, so a shorter list leaves the
    // rest null: three elements set from two shaders end with null at index 2.
    for (int i = 0; i < _pValue->GetLength(); ++i)
        _Release(i);
    for (int i = 0; i < count; ++i)
    {
        _pValue->Set(shaders[i], i);
        if (!shaders[i])
            continue;
        _Listen(shaders[i]);
        auto owned = std::find(kept.begin(), kept.end(), shaders[i]);
        if (owned != kept.end())
        {
            _defaults[static_cast<size_t>(i)] = true;
            // Erased at the first match, so for a new list [D, D] only index 0 gets the flag and D
            // has a single owner.
            kept.erase(owned);
        }
    }
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

bool ParameterInterfaceArray::Get(IShader*& out, int index)
{
    const IShader* shader = nullptr;
    // Goes through the const overload so that the range check lives in one place; out is null on
    // failure here too. The cast back is valid because the store holds non-const pointers.
    const bool found = static_cast<const ParameterInterfaceArray*>(this)->Get(shader, index);
    out = const_cast<IShader*>(shader);
    return found;
}

bool ParameterInterfaceArray::Get(const IShader*& out, int index) const
{
    out = nullptr;
    if (!_pValue || index < 0 || index >= _pValue->GetLength())
        return false;
    out = _pValue->Get(index);
    return true;
}

bool ParameterInterfaceArray::SetLength(int length)
{
    if (!_pValue || length < 0)
        return false;
    const int old = _pValue->GetLength();
    if (length == old)
        return true;
    if (!_pValue->IsResizable())
    {
        GetMgrConsole()->Debug("Value::SetLength Not Resizable\n");
        return false;
    }
    // Elements about to be cut are released while the store still has them; after the shrink their
    // subscriptions and owned shaders would be out of reach. Going from 4 to 2 releases indices 2
    // and 3.
    for (int i = length; i < old; ++i)
        _Release(i);
    if (!_pValue->SetLength(length))
        return false;
    // Has to come before the loop below, because _CreateDefault writes the flags of the new
    // indices.
    _defaults.resize(static_cast<size_t>(length), false);
    const std::string className = _SingleFormClass();
    // Only the Class() form says what a further element should be. Growing from 2 to 4 then
    // creates defaults at 2 and 3, while after a list initializer, or with none, the new elements
    // are left as the store made them.
    if (length > old && !className.empty())
    {
        for (int i = old; i < length; ++i)
            _CreateDefault(i, className, nullptr);
    }
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

// The shader is already being deleted, so its pointer and flag are merely forgotten; calling
// DestroyShader here would destroy it a second time. The loop goes on after a match because one
// shader may fill several elements.
bool ParameterInterfaceArray::_OnDeleteShader(IShader* shader)
{
    if (!_pValue)
        return true;
    for (int i = 0; i < _pValue->GetLength(); ++i)
    {
        if (_pValue->Get(i) == shader)
        {
            _pValue->Set(nullptr, i);
            _defaults[static_cast<size_t>(i)] = false;
        }
    }
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

// The code generated for this input is built from its elements' methods, so a change inside one
// element is passed on as a change of the parameter itself.
bool ParameterInterfaceArray::_OnChangeStructureShader(IShader*)
{
    return _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
}

IReferenceParameter* ParameterInterfaceArray::CreateReference(IGraph* graph)
{
    return NewReference<ReferenceParameterInterfaceArray>(graph, this);
}

bool ParameterInterfaceArray::DestroyReference(IReferenceParameter* reference)
{
    delete reference;
    return true;
}

bool ParameterInterfaceArray::CollectConstructor(CompoundStatement* constructor)
{
    if (!_pValue || !constructor)
        return true;
    Module* module = constructor->GetModule();
    for (int i = 0; i < _pValue->GetLength(); ++i)
    {
        IShader* shader = _pValue->Get(i);
        // Skipping is not an error: a shader may have no constructor, and a null element is left
        // for IsComplete to refuse.
        if (!shader || !shader->HasConstructor())
            continue;
        FunctionCall* call = module->CreateFunctionCall(module->CreateString(shader->GetConstructor().c_str()));
        constructor->AddStatement(module->CreateExpressionStatement(call));
    }
    return true;
}

// Lists the methods the dispatch functions must cover. Interface prototypes are taken as they are,
// while a class contributes its functions that have a prototype and are not static, since a static
// function has no element to select.
std::vector<const FunctionPrototype*> ParameterInterfaceArray::_Methods() const
{
    std::vector<const FunctionPrototype*> methods;
    if (_interface)
    {
        for (const FunctionPrototype* prototype : _interface->GetMemberFunctions())
            methods.push_back(prototype);
    }
    else if (_class)
    {
        for (const FunctionDefinition* function : _class->GetMemberFunctions())
        {
            const FunctionPrototype* prototype = function->GetFunctionPrototype();
            if (prototype && prototype->GetQualifier() != kFunction_Static)
                methods.push_back(prototype);
        }
    }
    return methods;
}

// Decides in advance whether _BuildSwitch can produce a full body. With elements, each one must be
// set and have the method, because each index gets a branch. With none, the body is a lone return,
// so the return type needs a default value.
bool ParameterInterfaceArray::_CanBuildSwitch(const FunctionPrototype* method) const
{
    if (!method->GetName())
        return false;
    const int length = _pValue->GetLength();
    if (length == 0)
        return HasDefaultReturn(ReturnTypeOf(method));
    const std::string name = method->GetName()->GetString();
    for (int i = 0; i < length; ++i)
    {
        IShader* shader = _pValue->Get(i);
        if (!shader || !shader->HasMethod(name))
            return false;
    }
    return true;
}

// For a method float shade(float x) and two elements the result is float PREFIX_shade(int iThis,
// float x) { if (iThis == 0) return A(x); if (iThis == 1) return B(x); return 0.0; }, where PREFIX
// is _interfaceName and A and B are the elements' mangled names. Names and elements are used
// without checks, so _CanBuildSwitch must have passed first.
void ParameterInterfaceArray::_BuildSwitch(Module* module, const FunctionPrototype* method)
{
    const std::string name = method->GetName()->GetString();
    const TypeSpecifier returnType = ReturnTypeOf(method);
    CompoundStatement* body = module->CreateCompoundStatement();
    for (int i = 0; i < _pValue->GetLength(); ++i)
    {
        IShader* shader = _pValue->Get(i);
        const std::string mangled = shader->GetMethodMangled(name);
        FunctionCall* call = module->CreateFunctionCall(module->CreateString(mangled.c_str()));
        // The arguments are the dispatch function's own parameters, which ClonePrototype copies
        // from this same list, so the values pass straight through.
        for (const FunctionParameter* parameter : method->GetParameters())
            call->AddParameter(module->CreateVariable(module->CreateString(parameter->GetName()->GetString().c_str())));
        // A void call has no value to return, so its branch just runs the call. The following
        // tests are still evaluated but cannot match, because iThis does not change.
        Statement* branch = returnType == kType_Void
                                ? static_cast<Statement*>(module->CreateExpressionStatement(call))
                                : module->CreateJumpStatement(kJump_Return, call);
        SelectionStatement* selection = module->CreateSelectionStatement();
        selection->SetCondition(module->CreateBinaryOperator(
            kOperator_Equal, module->CreateVariable(module->CreateString("iThis")), module->CreateIntConstant(i)));
        selection->SetThen(branch);
        body->AddStatement(selection);
        // Declares the element's function for the call made in this branch. iThis is left out
        // because the element's own method does not take it.
        module->AddFunctionDeclaration(ClonePrototype(module, method, mangled, false));
    }
    if (returnType != kType_Void)
    {
        // Reached when iThis equals no element's index, for example 5 in an array of two.
        bool hasValue = false;
        Expression* value = CreateDefaultValue(module, returnType, hasValue);
        if (hasValue)
            body->AddStatement(module->CreateJumpStatement(kJump_Return, value));
    }
    else if (_pValue->GetLength() == 0)
    {
        // Without elements the body is the bare return alone.
        body->AddStatement(module->CreateJumpStatement(kJump_Return, nullptr));
    }
    // Prefix and method name must be joined exactly as in _OnFunctionSelection, or the rewritten
    // calls would find no definition.
    FunctionPrototype* prototype = ClonePrototype(module, method, _interfaceName + "_" + name, true);
    module->AddFunctionDefinition(module->CreateFunctionDefinition(prototype, body));
}

bool ParameterInterfaceArray::CollectShader(Module* module)
{
    if (!module || !_pValue)
        return false;
    const std::vector<const FunctionPrototype*> methods = _Methods();
    // Checked before anything is added: a switch function without a body must never be printed.
    for (const FunctionPrototype* method : methods)
    {
        if (!_CanBuildSwitch(method))
        {
            GetMgrConsole()->Debug("ParameterInterfaceArray::CollectShader Incomplete Switch Function\n");
            if (MgrEffectsImpl* impl = _Impl())
                impl->AddResultMessage("Input \"%s\": no element answers method \"%s\".\n", _name.c_str(),
                                       method->GetName() ? method->GetName()->GetString().c_str() : "");
            return false;
        }
    }
    // Declared even when the input has no methods, since _OnFieldSelection turns a length read
    // into this uniform's name.
    VariableDeclaration* count =
        module->CreateVariableDeclaration(module->CreateType(kType_Int), module->CreateString(_countName.c_str()), nullptr);
    count->SetStorageQualifier(kStorage_Uniform);
    module->AddVariableDeclaration(module->CreateDeclarationStatement(count));
    for (const FunctionPrototype* method : methods)
        _BuildSwitch(module, method);
    return true;
}

bool ParameterInterfaceArray::VisitTransformations(DelegateTransformation& delegate)
{
    using LoopWalker = TVisitorSyntaxDelegate<ForStatement, TIParentSyntax<Statement>>;
    // Loops come first because the predicate looks for the original forms. After the later passes,
    // a loop's element calls would be dispatch calls and its length bound would be the count
    // uniform, so no loop would match any more.
    LoopWalker loops(LoopWalker::Delegate(this, &ParameterInterfaceArray::_OnForStatement));
    if (!delegate(kClass_FunctionSelection, &loops))
        return false;
    using CallWalker = TVisitorSyntaxDelegate<FunctionSelection, TIParentSyntax<Expression>>;
    CallWalker calls(CallWalker::Delegate(this, &ParameterInterfaceArray::_OnFunctionSelection));
    if (!delegate(kClass_FunctionSelection, &calls))
        return false;
    using FieldWalker = TVisitorSyntaxDelegate<FieldSelection, TIParentSyntax<Expression>>;
    FieldWalker fields(FieldWalker::Delegate(this, &ParameterInterfaceArray::_OnFieldSelection));
    return delegate(kClass_FieldSelection, &fields);
}

bool ParameterInterfaceArray::_OnForStatement(ForStatement* loop, TIParentSyntax<Statement>* parent)
{
    // A loop of another shape is not an error: its element calls and length read are left to the
    // two later passes.
    if (!PredicateUnrollForStatementInterfaceArray(_name, loop))
        return true;
    UnrollForStatementInterfaceArray unroller(this);
    Statement* unrolled = unroller.Unroll(loop);
    if (!unrolled)
        return false;
    if (!parent || !parent->SetReplacement(unrolled))
    {
        // When the replacement fails, the new subtree has no parent, so it is handed to the module
        // instead of being dropped. The other rewrites do the same with their nodes.
        loop->GetModule()->AddStatement(unrolled);
        return false;
    }
    return true;
}

bool ParameterInterfaceArray::_OnFunctionSelection(FunctionSelection* selection, TIParentSyntax<Expression>* parent)
{
    const Expression* object = selection->GetExpression();
    // For an input named lights, lights.f() names no element and is refused with its source range,
    // while lights[k].f() goes on to the rewrite.
    if (IsVariableNamed(object, _name))
    {
        if (MgrEffectsImpl* impl = _Impl())
            impl->AddResultMessage("%s: Calling array input \"%s\" as single value.\n",
                                   selection->GetRange().ToString().c_str(), _name.c_str());
        return false;
    }
    const Expression* index = SubscriptIndexOf(object, _name);
    // A call on some other object is normal, so true leaves it alone. False is kept for calls that
    // do address this array but cannot be rewritten.
    if (!index)
        return true;
    const FunctionCall* call = selection->GetFunction();
    if (!call || !call->GetName() || !parent)
        return false;
    Module* module = selection->GetModule();
    FunctionCall* clone = call->Clone(module);
    clone->SetName(module->CreateString((_interfaceName + "_" + call->GetName()->GetString()).c_str()));
    std::vector<Expression*>& arguments = clone->GetParameters();
    // lights[k].f(a) becomes PREFIX_f(k, a), with the index in front to meet the iThis parameter.
    // It is cloned because the original still belongs to the expression being replaced.
    arguments.insert(arguments.begin(), index->Clone(module));
    if (!parent->SetReplacement(clone))
    {
        module->AddExpression(clone);
        return false;
    }
    return true;
}

bool ParameterInterfaceArray::_OnFieldSelection(FieldSelection* selection, TIParentSyntax<Expression>* parent)
{
    if (!IsVariableNamed(selection->GetExpression(), _name))
        return true;
    const String* field = selection->GetField();
    // Of the fields read on the array itself only length has a meaning; another name stops the
    // rewrite.
    if (!field || field->GetString() != "length" || !parent)
        return false;
    Module* module = selection->GetModule();
    Variable* count = module->CreateVariable(module->CreateString(_countName.c_str()));
    if (!parent->SetReplacement(count))
    {
        module->AddExpression(count);
        return false;
    }
    return true;
}

// An array of length 0 has nothing missing and counts as complete, while a null element makes it
// incomplete without adding a message. The loop stops at the first incomplete element, so later
// ones add nothing to the result.
bool ParameterInterfaceArray::IsComplete(Result* result) const
{
    if (!_pValue)
        return false;
    for (int i = 0; i < _pValue->GetLength(); ++i)
    {
        IShader* shader = _pValue->Get(i);
        if (!shader || !shader->IsComplete(result))
            return false;
    }
    return true;
}

TypeSpecifier ParameterInterfaceArray::GetTypeSpecifier()
{
    return _pValue ? _pValue->GetTypeSpecifier() : kType_Void;
}

std::string ParameterInterfaceArray::GetType()
{
    const String* name = _interface ? _interface->GetName() : _class ? _class->GetName() : nullptr;
    return name ? name->GetString() : std::string();
}

int ParameterInterfaceArray::GetLength() const
{
    return _pValue ? _pValue->GetLength() : 0;
}

// Answers from the declaration, where an array type without a length is the resizable kind. Before
// Init and after Shutdown there is no declaration and the answer is false.
bool ParameterInterfaceArray::IsResizable() const
{
    return _pDecl && _pDecl->GetType() && !_pDecl->GetType()->GetLength();
}

bool ParameterInterfaceArray::IsDefault(int index) const
{
    // Tested against the flags and the store alike, so a bad index gives false and not an
    // out-of-range read.
    return index >= 0 && static_cast<size_t>(index) < _defaults.size() && index < GetLength() &&
           _defaults[static_cast<size_t>(index)];
}

bool ParameterInterfaceArray::GetAsString(std::string& out, int index) const
{
    return _pValue ? _pValue->GetValueAsString(out, index) : false;
}

bool ParameterInterfaceArray::GetAsString(std::string& out) const
{
    return _pValue ? _pValue->GetValueAsString(out) : false;
}

// --- Unrolling ----------------------------------------------------------------------------------

PredicateUnrollForStatementInterfaceArray::PredicateUnrollForStatementInterfaceArray(const std::string& arrayName,
                                                                                     const ForStatement* loop)
    : _arrayName(arrayName)
{
    // The verdict is worked out once, here, and _Check also records the loop variable's name on
    // the way. A null loop is not unrollable.
    _unrollable = loop && _Check(loop);
}

namespace {

// Every method call on an element must address it by the loop variable itself.
class CheckElementCalls
{
public:
    CheckElementCalls(const std::string& arrayName, const std::string& variable) : _array(arrayName), _variable(variable) {}
    bool Visit(const FunctionSelection* selection, TParentSyntaxConst<Expression>*)
    {
        const Expression* index = SubscriptIndexOf(selection->GetExpression(), _array);
        // With loop variable i, lights[i].f() passes but lights[0].f() and lights[i + 1].f() fail,
        // since baking rewrites only calls indexed by the plain variable.
        if (index && !IsVariableNamed(index, _variable))
            ok = false;
        // True just keeps the walk going; the verdict is in ok, which does not return to true once
        // cleared.
        return true;
    }
    bool ok = true;

private:
    std::string _array;
    std::string _variable;
};

// The loop variable may only be a call argument or the index of an element.
class CheckVariableUses
{
public:
    CheckVariableUses(const std::string& arrayName, const std::string& variable) : _array(arrayName), _variable(variable) {}
    bool Visit(const Variable* variable, TParentSyntaxConst<Expression>* parent)
    {
        if (!IsVariableNamed(variable, _variable))
            return true;
        // The use is judged by the node that directly holds the variable. f(i) and lights[i] are
        // allowed, while i * 2 and other[i] clear ok; f(i * 2) fails as well, because the direct
        // holder is the operator and not the call.
        const Syntax* owner = parent ? parent->GetParent() : nullptr;
        if (owner && owner->GetClass() == kClass_FunctionCall)
            return true;
        if (owner && owner->GetClass() == kClass_Subscript)
        {
            const auto* subscript = static_cast<const Subscript*>(owner);
            if (subscript->GetIndex() == variable && IsVariableNamed(subscript->GetArray(), _array))
                return true;
        }
        ok = false;
        return true;
    }
    bool ok = true;

private:
    std::string _array;
    std::string _variable;
};

}

// Accepts the shape for (int i = 0; i < lights.length; ++i), because Unroll makes one copy per
// element and counts from index 0. The variable's name is stored part-way, since the tests after
// it compare against it.
bool PredicateUnrollForStatementInterfaceArray::_Check(const ForStatement* loop)
{
    const Statement* init = loop->GetInitialization();
    if (!init || init->GetClass() != kClass_DeclarationStatement)
        return false;
    const VariableDeclaration* declaration = static_cast<const DeclarationStatement*>(init)->GetDeclaration();
    if (!declaration || !declaration->GetIdentifier() || !declaration->GetType() ||
        declaration->GetType()->GetTypeSpecifier() != kType_Int || declaration->GetType()->IsArray())
        return false;
    const Expression* start = declaration->GetInitializer();
    // Another start value would pair the copies with the wrong elements.
    if (!start || start->GetClass() != kClass_IntConstant || static_cast<const IntConstant*>(start)->GetValue() != 0)
        return false;
    _variableName = declaration->GetIdentifier()->GetString();

    const Condition* condition = loop->GetCondition();
    if (!condition || condition->GetDeclaration() || !condition->GetExpression() ||
        condition->GetExpression()->GetClass() != kClass_BinaryOperator)
        return false;
    const auto* less = static_cast<const BinaryOperator*>(condition->GetExpression());
    // The sides are not interchangeable: i < lights.length matches, lights.length > i does not.
    if (less->GetOperator() != kOperator_Less || !IsVariableNamed(less->GetLeft(), _variableName))
        return false;
    const Expression* bound = less->GetRight();
    if (!bound || bound->GetClass() != kClass_FieldSelection)
        return false;
    const auto* field = static_cast<const FieldSelection*>(bound);
    // The bound has to be this array's own length. With another array's length or a constant, the
    // number of passes could differ from the number of elements.
    if (!field->GetField() || field->GetField()->GetString() != "length" ||
        !IsVariableNamed(field->GetExpression(), _arrayName))
        return false;

    const Expression* iteration = loop->GetIteration();
    if (!iteration || iteration->GetClass() != kClass_UnaryOperator)
        return false;
    const auto* increment = static_cast<const UnaryOperator*>(iteration);
    // A step written as i += 1 counts the same way but is not an increment node, so such a loop is
    // not unrolled.
    if (increment->GetOperator() != kOperator_Increment || !IsVariableNamed(increment->GetExpression(), _variableName))
        return false;

    CheckElementCalls calls(_arrayName, _variableName);
    using CallWalker = TVisitorSyntaxConstDelegate<FunctionSelection, TParentSyntaxConst<Expression>>;
    CallWalker callWalker(CallWalker::Delegate(&calls, &CheckElementCalls::Visit));
    TParentSyntaxConst<Statement> root(nullptr);
    loop->AcceptVisitor(&callWalker, &root);
    if (!calls.ok)
        return false;

    const Statement* body = loop->GetStatement();
    // Without a body there are no uses to judge; Unroll puts an empty statement in its place.
    if (!body)
        return true;
    CheckVariableUses uses(_arrayName, _variableName);
    using UseWalker = TVisitorSyntaxConstDelegate<Variable, TParentSyntaxConst<Expression>>;
    UseWalker useWalker(UseWalker::Delegate(&uses, &CheckVariableUses::Visit));
    // Only the body is walked here, whereas the call check walks the whole loop. The header must
    // use the variable in ways CheckVariableUses refuses, such as i < lights.length.
    TParentSyntaxConst<Statement> bodyRoot(loop);
    body->AcceptVisitor(&useWalker, &bodyRoot);
    return uses.ok;
}

// Three elements give { int i = 0; body0; ++i; body1; ++i; body2; }. The variable stays declared
// and counted because the bodies may still pass it as an argument. An array of length 0 leaves a
// block with the declaration alone.
Statement* UnrollForStatementInterfaceArray::Unroll(const ForStatement* loop)
{
    const Statement* pInit = loop ? loop->GetInitialization() : nullptr;
    CORVANE_ASSERT(pInit, "");
    if (pInit)
        CORVANE_ASSERT(kClass_DeclarationStatement == pInit->GetClass(), "");
    if (!pInit || pInit->GetClass() != kClass_DeclarationStatement || !_pParameter)
        return nullptr;
    const std::string variable = static_cast<const DeclarationStatement*>(pInit)->GetDeclaration()->GetIdentifier()->GetString();
    Module* module = loop->GetModule();
    CompoundStatement* block = module->CreateCompoundStatement();
    block->AddStatement(pInit->Clone(module));
    const int length = _pParameter->GetLength();
    for (int i = 0; i < length; ++i)
    {
        Statement* copy = loop->GetStatement() ? loop->GetStatement()->Clone(module) : module->CreateEmptyStatement();
        BakeForStatementIteration baker(_pParameter, variable);
        const bool baked = baker.Bake(copy, i);
        // Added before the result is checked, so that on failure the copy goes to the module
        // together with the block.
        block->AddStatement(copy);
        if (!baked)
        {
            module->AddStatement(block);
            return nullptr;
        }
        // The last copy needs no increment, as nothing in the block reads the variable after it.
        if (i + 1 < length)
            block->AddStatement(module->CreateExpressionStatement(
                module->CreateUnaryOperator(kOperator_Increment, module->CreateVariable(module->CreateString(variable.c_str())))));
    }
    return block;
}

bool BakeForStatementIteration::Bake(Statement* statement, int iIndex)
{
    CORVANE_ASSERT(_pParameter->GetLength() > iIndex, "");
    const IShader* element = nullptr;
    // A null element fails even when the body makes no call on the array. Unroll then returns null
    // and _OnForStatement returns false, so the rewrite stops.
    if (!statement || !_pParameter->Get(element, iIndex) || !element)
        return false;
    // Kept in a member because the visitor callback has no argument for the index.
    _index = iIndex;
    using CallWalker = TVisitorSyntaxDelegate<FunctionSelection, TIParentSyntax<Expression>>;
    CallWalker walker(CallWalker::Delegate(this, &BakeForStatementIteration::_OnFunctionSelection));
    TParentSyntaxNull<Statement> root;
    return statement->AcceptVisitor(&walker, &root);
}

bool BakeForStatementIteration::_OnFunctionSelection(FunctionSelection* selection, TIParentSyntax<Expression>* parent)
{
    const Expression* index = SubscriptIndexOf(selection->GetExpression(), _pParameter->GetArrayName());
    // Calls on other objects stay as written in the copy.
    if (!index || !IsVariableNamed(index, _variableName))
        return true;
    const IShader* element = nullptr;
    const FunctionCall* call = selection->GetFunction();
    if (!_pParameter->Get(element, _index) || !element || !call || !call->GetName() || !parent)
        return false;
    auto* shader = const_cast<IShader*>(element);
    const std::string method = call->GetName()->GetString();
    if (!shader->HasMethod(method))
        return false;
    Module* module = selection->GetModule();
    FunctionCall* clone = call->Clone(module);
    // If element 1 has the mangled name B_f for f, its copy of lights[i].f(a) becomes B_f(a). No
    // index is passed, unlike in the dispatch form, because the element is already fixed. The
    // declaration of B_f comes from _BuildSwitch.
    clone->SetName(module->CreateString(shader->GetMethodMangled(method).c_str()));
    if (!parent->SetReplacement(clone))
    {
        module->AddExpression(clone);
        return false;
    }
    return true;
}

}
