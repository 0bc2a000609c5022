/*
 * Builds the prototype of one shader class from its parsed definition and makes the class's
 * instances. Init sorts the member variables into class-wide and per-instance inputs and members,
 * then builds two modules: the static code, and the class template that instances are made from.
 * On the way, calls to static methods are rewritten to mangled global names, which ties this
 * prototype to the classes it calls. When a class-wide input changes structure, both modules are
 * dropped and built anew. Shutdown frees what was made, and also runs from the destructor.
 */
#include "effects/shaders/PrototypeShader.h"

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/Declaration.h"
#include "effects/language/Expression.h"
#include "effects/language/LocationRange.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/IMember.h"
#include "effects/parameters/IParameter.h"
#include "effects/parameters/MemberValueArraySeparate.h"
#include "effects/parameters/MemberValueSingleSeparate.h"
#include "effects/parameters/ParameterInterfaceArray.h"
#include "effects/parameters/ParameterInterfaceSingle.h"
#include "effects/parameters/ParameterValueArraySeparate.h"
#include "effects/parameters/ParameterValueSingleStorageSeparate.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeInterface.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/Library.h"
#include "effects/shaders/PrototypeMember.h"
#include "effects/shaders/PrototypeParameter.h"
#include "effects/shaders/ReferencePrototypeShader.h"
#include "effects/shaders/Shader.h"
#include "effects/shaders/ShadersInternal.h"

#include <algorithm>

namespace Corvane::Effects {

using ShadersInternal::IdentifierOf;
using ShadersInternal::MakeInitialised;
using ShadersInternal::TextOf;

namespace {

// Lives for the whole program because GetStaticMethodNameMangled returns a reference to it; a
// local string would leave the caller with a dangling one.
const std::string kUndefined = "Undefined";

bool IsUserType(const VariableDeclaration* declaration)
{
    const Type* type = declaration->GetType();
    return type && type->GetClass() == kClass_UserType;
}

bool IsArrayType(const VariableDeclaration* declaration)
{
    const Type* type = declaration->GetType();
    return type && type->IsArray();
}

std::string UserTypeName(const VariableDeclaration* declaration)
{
    // The cast is valid only after IsUserType said yes, so callers test that first.
    return TextOf(static_cast<const UserType*>(declaration->GetType())->GetName());
}

// The declared length of an array type: its integer constant, 0 without one.
int DeclaredLength(const VariableDeclaration* declaration)
{
    // A constant length of 4 gives 4. A missing length, or one written as any other expression,
    // gives 0, which makes a per-instance shader array resizable.
    const Expression* length = declaration->GetType() ? declaration->GetType()->GetLength() : nullptr;
    if (length && length->GetClass() == kClass_IntConstant)
        return static_cast<const IntConstant*>(length)->GetValue();
    return 0;
}

using FunctionSelectionWalker = TVisitorSyntaxDelegate<FunctionSelection, TIParentSyntax<Expression>>;
using FunctionCallWalker = TVisitorSyntaxDelegate<FunctionCall, TIParentSyntax<Expression>>;

}

PrototypeShader::~PrototypeShader()
{
    Shutdown();
}

std::string PrototypeShader::GetClassName()
{
    // Gives an empty text once Shutdown has cleared the definition, so code that needs the real
    // name must run before that.
    return _definition ? TextOf(_definition->GetName()) : std::string();
}

IMgrEffects* PrototypeShader::GetMgrEffects() const
{
    return _library ? _library->GetMgrEffects() : nullptr;
}

std::string PrototypeShader::GetInterfaceName()
{
    return _definition ? TextOf(_definition->GetInterface()) : std::string();
}

// The order matters: the interface is checked first, the table of static names must exist before a
// module is built, and the modules read the parameters and members the steps make. True does not
// mean the modules exist, since an incomplete class also returns true; GetTemplate tells the
// difference.
bool PrototypeShader::Init(Library* library, ClassDefinition* definition, Result* result)
{
    _library = library;
    _definition = definition;
    if (!definition)
        return false;
    const std::string className = GetClassName();
    if (definition->GetInterface())
    {
        // The short circuit matters: _ImplementsInterface reads _interface, which is set only when
        // the first call succeeds.
        if (!_InitPrototypeInterface(className, GetInterfaceName()) || !_ImplementsInterface(result))
        {
            Shutdown();
            return false;
        }
    }
    _InitMethodNameTable();
    // Pairs a build step with its message, so that the four steps share one way of failing.
    struct Step
    {
        bool (PrototypeShader::*run)(Result*);
        const char* failure;
    };
    static const Step steps[] = {
        {&PrototypeShader::_InitParameters, "Prototype shader \"%s\" parameter init failed"},
        {&PrototypeShader::_InitMembers, "Prototype shader \"%s\" member init failed"},
        {&PrototypeShader::_InitPrototypeParameters, "Prototype shader \"%s\" prototype parameter init failed"},
        {&PrototypeShader::_InitPrototypeMembers, "Prototype shader \"%s\" prototype member init failed"},
    };
    for (const Step& step : steps)
    {
        if (!(this->*step.run)(result))
        {
            // Added after the more exact reasons the step itself reported, so the result reads
            // from the cause to the class it stopped.
            if (result)
                result->Add(step.failure, className.c_str());
            Shutdown();
            return false;
        }
    }
    // An incomplete class waits for its class-wide inputs: the modules come with the structure
    // change that completes it.
    if (!IsComplete(result))
        return true;
    return _InitStatic(result) && _InitTemplate(result);
}

bool PrototypeShader::_InitPrototypeInterface(const std::string& className, const std::string& interfaceName)
{
    CORVANE_ASSERT(_interface == nullptr, "PrototypeShader");
    // Looks in the own library first and then through the manager, so an interface of another
    // library can be implemented as well.
    _interface = _FindPrototypeInterface(interfaceName);
    if (!_interface)
    {
        if (IMgrEffects* manager = GetMgrEffects(); manager && manager->GetConsole())
            manager->GetConsole()->Debug("Failed to find interface %s while initializing PrototypeShader %s.\n",
                                         interfaceName.c_str(), className.c_str());
        return false;
    }
    return true;
}

// Checks that the class has an equivalent function for every method of its interface. It goes on
// after the first gap so that one build lists all missing methods. An interface without methods is
// met by any class, one without a definition by none.
bool PrototypeShader::_ImplementsInterface(Result* result)
{
    const InterfaceDefinition* definition = _interface->GetDefinition();
    if (!definition)
        return false;
    bool all = true;
    for (const FunctionPrototype* method : definition->GetMemberFunctions())
    {
        const auto& functions = _definition->GetMemberFunctions();
        const bool found = std::any_of(functions.begin(), functions.end(), [&](const FunctionDefinition* function) {
            return function->GetFunctionPrototype() && function->GetFunctionPrototype()->Equivalent(method);
        });
        if (!found)
        {
            all = false;
            if (result)
                result->Add("Class \"%s\" is missing implementation of method \"%s\" from interface \"%s\"\n",
                            GetClassName().c_str(), TextOf(method->GetName()).c_str(),
                            TextOf(definition->GetName()).c_str());
        }
    }
    return all;
}

// Static method "Weight" of class "Blur" is entered as "Blur_Weight". Overloads share one name and
// therefore one entry. Definitions and calls are both renamed from this table, which keeps them in
// step.
void PrototypeShader::_InitMethodNameTable()
{
    const std::string className = GetClassName();
    for (const FunctionDefinition* function : _definition->GetMemberFunctions())
    {
        const FunctionPrototype* prototype = function->GetFunctionPrototype();
        if (prototype && prototype->GetQualifier() == kFunction_Static)
        {
            const std::string name = TextOf(prototype->GetName());
            _methodsStatic[name] = className + "_" + name;
        }
    }
}

// Makes the class-wide inputs, those declared static with input storage. They belong to the
// prototype and are shared by its instances, so they are real parameters and not prototypes of
// parameters. The first one that cannot be made ends the step; the ones already stored are freed
// by the Shutdown that Init then runs.
bool PrototypeShader::_InitParameters(Result* result)
{
    IMgrEffects* manager = GetMgrEffects();
    const std::string className = GetClassName();
    // One listener serves every class-wide input, since a structure change in any of them leads to
    // the same rebuild.
    IParameter::Listener listener(this, &PrototypeShader::_OnChangeStructureParameter);
    for (const VariableDeclaration* declaration : _definition->GetMemberVariables())
    {
        if (!declaration->IsStatic() || declaration->GetStorageQualifier() != kStorage_Input)
            continue;
        const std::string identifier = IdentifierOf(declaration);
        IParameter* parameter = nullptr;
        if (!IsUserType(declaration))
        {
            // No key is needed to keep this name apart: input "radius" of class "Blur" simply
            // becomes "Blur_radius".
            const std::string name = className + "_" + identifier;
            if (IsArrayType(declaration))
                parameter = MakeInitialised<ParameterValueArraySeparate>(manager, declaration, name, result);
            else
                parameter = MakeInitialised<ParameterValueSingleSeparate>(manager, declaration, name, result);
        }
        else
        {
            const std::string typeName = UserTypeName(declaration);
            IPrototypeInterface* interface = _FindPrototypeInterface(typeName);
            // An interface wins over a class of the same name; the class is looked up only when no
            // interface was found.
            IPrototypeShader* shaderClass = interface ? nullptr : _FindPrototypeShader(typeName, result);
            if (interface && !interface->GetDefinition())
            {
                GetMgrConsole()->Debug("PrototypeShader::_InitParameters Interface Definition\n");
                return false;
            }
            if (!interface && !shaderClass)
            {
                GetMgrConsole()->Debug("PrototypeShader::_InitParameters Prototype Not Found\n");
                if (result)
                    result->Add("Class \"%s\": the type \"%s\" of input \"%s\" is neither an interface nor a class\n",
                                className.c_str(), typeName.c_str(), identifier.c_str());
                return false;
            }
            if (IsArrayType(declaration))
            {
                // A single class-wide input may name a class, but an array may not; per-instance
                // arrays accept both.
                if (!interface)
                {
                    if (result)
                        result->Add("Class \"%s\": the class-wide input array \"%s\" must name an interface, not the "
                                    "class \"%s\"\n",
                                    className.c_str(), identifier.c_str(), typeName.c_str());
                    return false;
                }
                // Class-wide interface arrays are always resizable, whatever length they declare.
                parameter = MakeInitialised<ParameterInterfaceArray>(manager, declaration, interface->GetDefinition(),
                                                                     identifier, className, 0, result);
            }
            else
                parameter = MakeInitialised<ParameterInterfaceSingle>(manager, declaration, className, result);
        }
        if (!parameter)
            return false;
        parameter->AddListenerChangeStructure(listener);
        // For a new identifier the map yields null and the delete does nothing. For a repeated one
        // it frees the earlier parameter, so the last declaration wins and nothing leaks.
        delete _parameters[identifier];
        _parameters[identifier] = parameter;
    }
    return true;
}

// Makes the class-wide variables, those declared static without a storage qualifier, named like
// the class-wide inputs: "Blur_count" for "count" in "Blur".
bool PrototypeShader::_InitMembers(Result* result)
{
    IMgrEffects* manager = GetMgrEffects();
    const std::string className = GetClassName();
    // Attached to arrays only: a new length goes through the same rebuild as a changed input,
    // while a single value has no length to change.
    IMember::ListenerChangeLength listener(this, &PrototypeShader::_OnChangeLengthMember);
    for (const VariableDeclaration* declaration : _definition->GetMemberVariables())
    {
        if (!declaration->IsStatic() || declaration->GetStorageQualifier() != kStorage_None)
            continue;
        const std::string identifier = IdentifierOf(declaration);
        if (IsUserType(declaration))
        {
            GetMgrConsole()->Debug("PrototypeShader::_InitMembers Interface types not supported\n");
            if (result)
                result->Add("Class \"%s\": the static member \"%s\" cannot have an interface or class type\n",
                            className.c_str(), identifier.c_str());
            return false;
        }
        const std::string name = className + "_" + identifier;
        IMember* member = nullptr;
        if (IsArrayType(declaration))
        {
            member = MakeInitialised<MemberValueArraySeparate>(manager, declaration, name, result);
            if (member)
                member->AddListenerChangeLength(listener);
        }
        else
            member = MakeInitialised<MemberValueSingleSeparate>(manager, declaration, name, result);
        if (!member)
            return false;
        // As with the inputs, a repeated identifier replaces and frees the earlier member.
        delete _members[identifier];
        _members[identifier] = member;
    }
    return true;
}

// Handles the inputs that are not static. They become prototypes from which every instance gets
// its own parameter, so nothing is connected or listened to here.
bool PrototypeShader::_InitPrototypeParameters(Result* result)
{
    for (const VariableDeclaration* declaration : _definition->GetMemberVariables())
    {
        if (declaration->IsStatic() || declaration->GetStorageQualifier() != kStorage_Input)
            continue;
        if (!_InitPrototypeParameter(declaration, result))
        {
            // The outer line names the input and the class; what went wrong in detail was added by
            // the call before it, where a reason was known.
            if (result)
                result->Add("Initialization of prototype param \"%s\" in class \"%s\" failed.",
                            IdentifierOf(declaration).c_str(), GetClassName().c_str());
            return false;
        }
    }
    return true;
}

// Chooses one of four prototype kinds by two questions: is the type a user type, and is it an
// array. A user type must resolve to an interface or a class, with the interface tried first. An
// unresolved name leaves the pointer null and so fails at the common test below.
bool PrototypeShader::_InitPrototypeParameter(const VariableDeclaration* declaration, Result* result)
{
    const std::string identifier = IdentifierOf(declaration);
    const bool array = IsArrayType(declaration);
    IPrototypeParameter* parameter = nullptr;
    if (!IsUserType(declaration))
    {
        // The array form needs only the manager, while the single form keeps this prototype as its
        // owner and reaches the manager through it.
        if (array)
            parameter = MakeInitialised<PrototypeParameterValueArray>(GetMgrEffects(), declaration);
        else
            parameter = MakeInitialised<PrototypeParameterValueSingle>(this, declaration);
    }
    else
    {
        const std::string typeName = UserTypeName(declaration);
        IPrototypeInterface* interface = _FindPrototypeInterface(typeName);
        IPrototypeShader* shaderClass = interface ? nullptr : _FindPrototypeShader(typeName, result);
        if (interface)
        {
            if (!interface->GetDefinition())
            {
                GetMgrConsole()->Debug(array ? "PrototypeShader::_InitPrototypeParameterInterfaceArray Interface Definition NULL\n"
                                             : "PrototypeShader::_InitPrototypeParameterInterfaceSingle Interface Definition NULL\n");
                return false;
            }
            // Here the declared length counts, unlike for class-wide arrays: a declared 4 stays 4,
            // and no constant length gives 0.
            if (array)
                parameter = MakeInitialised<PrototypeParameterInterfaceArray>(declaration, interface, identifier,
                                                                              DeclaredLength(declaration));
            else
                parameter = MakeInitialised<PrototypeParameterInterfaceSingle>(declaration, interface, identifier);
        }
        else if (shaderClass)
        {
            if (array)
                parameter = MakeInitialised<PrototypeParameterInterfaceArray>(declaration, shaderClass, identifier,
                                                                              DeclaredLength(declaration));
            else
                parameter = MakeInitialised<PrototypeParameterInterfaceSingle>(declaration, shaderClass, identifier);
        }
        else if (result)
            result->Add("Class \"%s\": the type \"%s\" of input \"%s\" is neither an interface nor a class\n",
                        GetClassName().c_str(), typeName.c_str(), identifier.c_str());
    }
    // Null stands for both an unknown type and a prototype whose Init failed, so neither can be
    // stored.
    if (!parameter)
        return false;
    delete _prototypeParameters[identifier];
    _prototypeParameters[identifier] = parameter;
    return true;
}

// Makes the prototypes of the instance variables that are not inputs. Interface and class types
// are refused, since only the prototypes for built-in types are available here.
bool PrototypeShader::_InitPrototypeMembers(Result* result)
{
    for (const VariableDeclaration* declaration : _definition->GetMemberVariables())
    {
        // The four steps split the variables by two tests, static or not and input or none. A
        // variable with any other storage qualifier is picked up by none of them.
        if (declaration->IsStatic() || declaration->GetStorageQualifier() != kStorage_None)
            continue;
        const std::string identifier = IdentifierOf(declaration);
        if (IsUserType(declaration))
        {
            GetMgrConsole()->Debug("PrototypeShader::_InitPrototypeMemberVariables Unsupported Interface Member Variable\n");
            if (result)
                result->Add("Class \"%s\": the member \"%s\" cannot have an interface or class type\n",
                            GetClassName().c_str(), identifier.c_str());
            return false;
        }
        IPrototypeMember* member = nullptr;
        if (IsArrayType(declaration))
            member = MakeInitialised<PrototypeMemberValueArray>(GetMgrEffects(), declaration);
        else
            member = MakeInitialised<PrototypeMemberValueSingle>(this, declaration);
        if (!member)
            return false;
        delete _prototypeMembers[identifier];
        _prototypeMembers[identifier] = member;
    }
    return true;
}

// Builds the module with the class-wide code: a constructor function, the static methods under
// their mangled names, and what the class-wide parameters and members add. The module stays in a
// local variable until everything has worked, so a failure deletes it and leaves _static null.
bool PrototypeShader::_InitStatic(Result* result)
{
    CORVANE_ASSERT(_static == nullptr, "PrototypeShader");
    Module* module = Module::Create(nullptr);

    // Members put their statements in before the parameters do. The function is defined even when
    // neither adds any, so it exists for every class that gets this far.
    CompoundStatement* body = module->CreateCompoundStatement();
    for (auto& [name, member] : _members)
        member->CollectConstructor(body);
    for (auto& [name, parameter] : _parameters)
        parameter->CollectConstructor(body);
    ShadersInternal::DefineFunction(module, GetConstructorStatic(), body);

    bool built = true;
    for (const FunctionDefinition* function : _definition->GetMemberFunctions())
    {
        const FunctionPrototype* prototype = function->GetFunctionPrototype();
        if (!prototype || prototype->GetQualifier() != kFunction_Static)
            continue;
        // A clone is renamed and rewritten, never the original: the definition is read again at
        // the next rebuild and must still carry the names from the source.
        auto* clone = static_cast<FunctionDefinition*>(function->Clone(module));
        if (!clone)
        {
            GetMgrConsole()->Debug("PrototypeShader::_InitStaticMethods Clone\n");
            built = false;
            break;
        }
        // Uses the same table as the calls do, so a definition "Blur_Weight" is what a rewritten
        // call "Blur_Weight" finds.
        clone->GetFunctionPrototype()->GetName()->SetString(GetStaticMethodNameMangled(TextOf(prototype->GetName())));
        module->AddFunctionDefinition(clone);
    }
    // After a failed clone the short circuit skips the rewriting of a module that is about to be
    // deleted.
    built = built && _RewriteModule(module, result);
    if (built)
    {
        // Collected only after the rewriting, so the visitors walk the constructor and the cloned
        // methods but not what is added here.
        for (auto& [name, parameter] : _parameters)
            parameter->CollectShader(module);
        for (auto& [name, member] : _members)
            member->CollectShader(module);
    }
    if (!built)
    {
        delete module;
        return false;
    }
    _static = module;
    return true;
}

// Builds the class that instances are made from, with its name, interface, non-static methods and
// coords. Member variables are left out on purpose: those are held by the parameters, members and
// prototypes of the earlier steps. As in _InitStatic, the module is kept only if every part
// worked.
bool PrototypeShader::_InitTemplate(Result* result)
{
    CORVANE_ASSERT(_template == nullptr, "PrototypeShader");
    Module* module = Module::Create(nullptr);
    ClassDefinition* templateClass = module->CreateClassDefinition();
    templateClass->SetName(_definition->GetName()->Clone(module));
    if (_definition->GetInterface())
        templateClass->SetInterface(_definition->GetInterface()->Clone(module));
    bool built = true;
    for (const FunctionDefinition* function : _definition->GetMemberFunctions())
    {
        const FunctionPrototype* prototype = function->GetFunctionPrototype();
        // Static methods are already in the other module as global functions, so here only their
        // callers need rewriting.
        if (prototype && prototype->GetQualifier() == kFunction_Static)
            continue;
        auto* clone = static_cast<FunctionDefinition*>(function->Clone(module));
        if (!clone)
        {
            built = false;
            break;
        }
        templateClass->AddMemberFunction(clone);
    }
    for (const auto& [name, coord] : _definition->GetCoords())
    {
        // If a method could not be cloned, this gives null at the first coord and leaves the loop
        // without cloning more.
        auto* clone = built ? static_cast<VariableDeclaration*>(coord->Clone(module)) : nullptr;
        if (!clone)
        {
            built = false;
            break;
        }
        templateClass->AddCoord(clone);
    }
    module->AddClassDefinition(templateClass);
    if (!built || !_RewriteModule(module, result))
    {
        delete module;
        return false;
    }
    _template = module;
    return true;
}

// Runs three passes over a freshly built module: calls through a class name, then plain calls to
// own static methods, then the transformations of the class-wide inputs and members. The first
// failing pass stops the rest. The module may be half changed by then, so callers delete it on
// false.
bool PrototypeShader::_RewriteModule(Module* module, Result* result)
{
    // The visitor callbacks read the current module and result from these fields. The old values
    // are saved and put back on success and failure alike, so a nested run cannot leave an outer
    // one with the wrong module.
    Result* outerResult = _buildResult;
    Module* outerModule = _buildModule;
    _buildResult = result;
    _buildModule = module;
    FunctionSelectionWalker selections(
        FunctionSelectionWalker::Delegate(this, &PrototypeShader::_ReplaceFunctionSelectionStatic));
    FunctionCallWalker calls(FunctionCallWalker::Delegate(this, &PrototypeShader::_ReplaceFunctionCallStatic));
    const bool rewritten = module->AcceptVisitor(&selections) && module->AcceptVisitor(&calls) &&
                           _ApplyTransformations(module);
    _buildResult = outerResult;
    _buildModule = outerModule;
    return rewritten;
}

// Renames a plain call to an own static method in place: inside "Blur", Weight(x) becomes
// Blur_Weight(x). A name that is not in the table is left alone and is not an error, since it may
// be any other function.
bool PrototypeShader::_ReplaceFunctionCallStatic(FunctionCall* call, TIParentSyntax<Expression>* parent)
{
    if (!call->GetName())
        return true;
    // A call that is part of a selection is resolved against the selected object. Without this
    // test, light.Weight() would be renamed just because the own class also has a static Weight.
    if (parent && parent->GetParent() && parent->GetParent()->GetClass() == kClass_FunctionSelection)
        return true;
    auto found = _methodsStatic.find(call->GetName()->GetString());
    if (found != _methodsStatic.end())
        call->GetName()->SetString(found->second);
    return true;
}

// Decides what the left side of a selection such as Noise.Value(x) stands for. The own class and
// another usable class get the call replaced; a class that is still being built or could not be
// built is an error; any other name is taken for an ordinary variable and the selection stays.
bool PrototypeShader::_ReplaceFunctionSelectionStatic(FunctionSelection* selection, TIParentSyntax<Expression>* parent)
{
    const Expression* object = selection->GetExpression();
    // Only a plain name can stand for a class, so the result of a call or another expression is
    // passed over.
    if (!object || object->GetClass() != kClass_Variable)
        return true;
    const std::string name = TextOf(static_cast<const Variable*>(object)->GetIdentifier());
    // The own class is being built and not yet registered: it rewrites its own calls.
    if (name == GetClassName())
        return ReplaceStatic(selection, parent, _buildResult);
    IPrototypeShader* called = _FindPrototypeShader(name, _buildResult);
    if (!called)
    {
        // A class that is still being built when its static method is needed means the two depend
        // on each other. It has no finished prototype to ask, so the rewrite stops with a message.
        if (_library && _library->IsBuilding(name))
        {
            if (_buildResult)
                _buildResult->Add("%s: Classes \"%s\" and \"%s\" call each other's static methods; such a cycle is "
                                  "not supported.",
                                  selection->GetRange().ToString().c_str(), GetClassName().c_str(), name.c_str());
            return false;
        }
        // A class of the library that failed to build: its reasons are in the result already.
        if (_library && _library->GetModule() && _library->GetModule()->GetClassDefinition(name))
        {
            if (_buildResult)
                _buildResult->Add("%s: Class \"%s\" calls static methods of class \"%s\", which could not be built.",
                                  selection->GetRange().ToString().c_str(), GetClassName().c_str(), name.c_str());
            return false;
        }
        return true;
    }
    // The called class does the replacing, because only its own table knows which static methods
    // it has.
    if (!called->ReplaceStatic(selection, parent, _buildResult))
        return false;
    // The set takes a class only once, so ten calls to "Noise" add a single delete listener.
    // IsComplete and VisitPrototypeShadersStatic later use this set to reach the classes the code
    // depends on.
    if (_prototypesStatic.insert(called).second)
    {
        ListenerPrototype listener(this, &PrototypeShader::_OnDeleteReferenceStatic);
        called->AddListenerDelete(listener);
    }
    return true;
}

// Swaps the whole selection for its inner call under the mangled name: Blur.Weight(x) becomes
// Blur_Weight(x) with the arguments unchanged. The calling class may be a different one, so errors
// go to the result passed in. An unknown or non-static method is reported and fails.
bool PrototypeShader::ReplaceStatic(FunctionSelection* selection, TIParentSyntax<Expression>* parent, Result* result)
{
    FunctionCall* call = selection->GetFunction();
    const std::string method = call ? TextOf(call->GetName()) : std::string();
    auto found = _methodsStatic.find(method);
    if (found == _methodsStatic.end())
    {
        if (result)
            result->Add("%s: Class \"%s\" has no static method named \"%s\".", selection->GetRange().ToString().c_str(),
                        GetClassName().c_str(), method.c_str());
        return false;
    }
    // Cloned into the module of the selection, so that the new call belongs to the tree it is
    // placed in.
    auto* clone = static_cast<FunctionCall*>(call->Clone(selection->GetModule()));
    if (!clone || !parent)
        return false;
    clone->GetName()->SetString(found->second);
    return parent->SetReplacement(clone);
}

// Lets the class-wide inputs and members run their own visitors over the module. After the first
// failure the short circuits skip the remaining ones, though the loops run on.
bool PrototypeShader::_ApplyTransformations(Module* module)
{
    Module* outer = _buildModule;
    // The callback receives only a visitor, so the module it should walk has to be passed through
    // this field.
    _buildModule = module;
    IParameter::DelegateTransformation delegate(this, &PrototypeShader::_ApplyTransformation);
    bool applied = true;
    for (auto& [name, parameter] : _parameters)
        applied = applied && parameter->VisitTransformations(delegate);
    for (auto& [name, member] : _members)
        applied = applied && member->VisitTransformations(delegate);
    _buildModule = outer;
    return applied;
}

bool PrototypeShader::_ApplyTransformation(Class, Visitor* visitor)
{
    return _buildModule->AcceptVisitor(visitor);
}

// Searches the own library first and then the manager, so a class of the own library hides one of
// the same name elsewhere.
IPrototypeShader* PrototypeShader::_FindPrototypeShader(const std::string& name, Result* result)
{
    if (_library)
    {
        if (IPrototypeShader* prototype = _library->GetPrototypeShader(name, result))
            return prototype;
        // A class of the own library that is being built is not looked for elsewhere.
        if (_library->IsBuilding(name))
            return nullptr;
    }
    IMgrEffects* manager = GetMgrEffects();
    return manager ? manager->GetPrototypeShader(name, result) : nullptr;
}

IPrototypeInterface* PrototypeShader::_FindPrototypeInterface(const std::string& name)
{
    if (_library)
    {
        if (IPrototypeInterface* prototype = _library->GetPrototypeInterface(name))
            return prototype;
    }
    IMgrEffects* manager = GetMgrEffects();
    return manager ? manager->GetPrototypeInterface(name) : nullptr;
}

// Complete means that the class-wide inputs are, and so are the classes whose static methods are
// called. The flag breaks cycles: if the question comes back here while it is being answered, the
// answer is true and the result rests on the other parts.
bool PrototypeShader::IsComplete(Result* result)
{
    if (_askingComplete)
        return true;
    _askingComplete = true;
    bool complete = true;
    // The call stands left of the && so that it runs for every input even after one said no; in
    // the other order only the first gap would be reported.
    for (auto& [name, parameter] : _parameters)
        complete = parameter->IsComplete(result) && complete;
    if (complete)
    {
        // Loops over a copy, because _OnDeleteReferenceStatic can erase from the set and that
        // would invalidate the iterator of a running loop.
        const std::set<IPrototypeShader*> called = _prototypesStatic;
        for (IPrototypeShader* prototype : called)
            complete = prototype->IsComplete(result) && complete;
    }
    _askingComplete = false;
    return complete;
}

// The pointers must be null afterwards: both build functions assert it before they make a new
// module.
void PrototypeShader::_DropModules()
{
    delete _static;
    _static = nullptr;
    delete _template;
    _template = nullptr;
}

// Rebuilds the modules after a class-wide change. If the class is now incomplete it stays without
// modules, prints the reasons and still tells its listeners, so they can react to the loss. If the
// build fails it prints the reasons and returns false without telling them. Otherwise the
// listeners are told once the new modules are in place.
bool PrototypeShader::_OnChangeStructureCommon()
{
    _DropModules();
    // No caller can pass a result into a listener callback, so messages are gathered locally and
    // printed to the console.
    Result local;
    if (!IsComplete(&local))
    {
        local.Add("PrototypeShader::_OnChangeStructureCommon failed for interface PrototypeShader: %s",
                  GetInterfaceName().c_str());
        local.Print(GetMgrEffects() ? GetMgrEffects()->GetConsole() : nullptr);
        return _FireChangeStructure();
    }
    if (!_InitStatic(&local) || !_InitTemplate(&local))
    {
        // The static module may have been built before the template failed. Dropping both keeps
        // the rule that a class has either the pair or neither.
        _DropModules();
        local.Add("PrototypeShader::_OnChangeStructureCommon failed for interface PrototypeShader: %s",
                  GetInterfaceName().c_str());
        local.Print(GetMgrEffects() ? GetMgrEffects()->GetConsole() : nullptr);
        return false;
    }
    return _FireChangeStructure();
}

bool PrototypeShader::_OnChangeStructureParameter(IParameter*)
{
    return _OnChangeStructureCommon();
}

bool PrototypeShader::_OnChangeLengthMember(IMember*)
{
    return _OnChangeStructureCommon();
}

// Called when a class whose static methods are used here shuts down. The pointer must leave the
// set now, or the next IsComplete would call a deleted object.
bool PrototypeShader::_OnDeleteReferenceStatic(IPrototypeShader* prototype)
{
    _prototypesStatic.erase(prototype);
    return true;
}

bool PrototypeShader::_FireChangeStructure()
{
    return _listenersChangeStructure.Fire(this);
}

bool PrototypeShader::VisitParameters(VisitorParameter& visitor)
{
    return ShadersInternal::VisitEvery(_parameters, visitor);
}

IParameter* PrototypeShader::GetParameter(const std::string& name)
{
    return ShadersInternal::FindOrNull(_parameters, name);
}

bool PrototypeShader::VisitMembers(VisitorMember& visitor)
{
    return ShadersInternal::VisitEvery(_members, visitor);
}

IMember* PrototypeShader::GetMember(const std::string& name)
{
    return ShadersInternal::FindOrNull(_members, name);
}

// Calls the visitor for every coord even after one returned false, and returns false if any did.
// Without a definition there is nothing to visit, which counts as success.
bool PrototypeShader::VisitCoords(VisitorCoord& visitor)
{
    if (!_definition)
        return true;
    bool all = true;
    for (const auto& [name, coord] : _definition->GetCoords())
        all = visitor(ShadersInternal::TypeOf(coord), name, coord->GetTransformation()) && all;
    return all;
}

bool PrototypeShader::VisitOutputs(VisitorOutput& visitor)
{
    if (!_definition)
        return true;
    bool all = true;
    // An output without a type is passed on as void, so visitors need no null test.
    for (const auto& [name, type] : _definition->GetOutputs())
        all = visitor(type ? type->GetTypeSpecifier() : kType_Void, TextOf(name)) && all;
    return all;
}

// Null while the class is incomplete or after a failed build. Otherwise it is the one class that
// _InitTemplate added. The pointer ends with the next structure change, which deletes the module.
const ClassDefinition* PrototypeShader::GetTemplate() const
{
    if (!_template || _template->GetClassDefinitions().empty())
        return nullptr;
    return _template->GetClassDefinitions().front();
}

// A name that is not a static method gives the text "Undefined" and no error, so callers that need
// certainty must compare. The reference points into the table and is valid only as long as its
// entry.
const std::string& PrototypeShader::GetStaticMethodNameMangled(const std::string& name) const
{
    auto found = _methodsStatic.find(name);
    return found != _methodsStatic.end() ? found->second : kUndefined;
}

IPrototypeParameter* PrototypeShader::GetPrototypeParameter(const std::string& name)
{
    return ShadersInternal::FindOrNull(_prototypeParameters, name);
}

IPrototypeMember* PrototypeShader::GetPrototypeMember(const std::string& name)
{
    return ShadersInternal::FindOrNull(_prototypeMembers, name);
}

bool PrototypeShader::VisitPrototypeParameters(VisitorPrototypeParameter& visitor)
{
    return ShadersInternal::VisitEvery(_prototypeParameters, visitor);
}

bool PrototypeShader::VisitPrototypeMembers(VisitorPrototypeMember& visitor)
{
    return ShadersInternal::VisitEvery(_prototypeMembers, visitor);
}

// Visits a copy of the set, so a visitor that causes one of the classes to shut down does not
// disturb the loop.
bool PrototypeShader::VisitPrototypeShadersStatic(VisitorPrototypeShader& visitor)
{
    bool all = true;
    const std::set<IPrototypeShader*> called = _prototypesStatic;
    for (IPrototypeShader* prototype : called)
        all = visitor(prototype) && all;
    return all;
}

// Clones the static code into the target and keeps the original for later calls. False means that
// there is no static code yet, which is so while class-wide inputs are incomplete.
bool PrototypeShader::CollectShader(Module* target)
{
    if (!_static)
        return false;
    _static->Clone(target);
    return true;
}

// Gives one shared, counted reference per graph. Three calls for the same graph return the same
// pointer and leave the count at 3, so it takes three releases to delete it.
ReferencePrototypeShader* PrototypeShader::AcquireReference(IGraph* graph)
{
    auto found = _references.find(graph);
    if (found != _references.end())
    {
        ++found->second.second;
        return found->second.first;
    }
    auto* reference = MakeInitialised<ReferencePrototypeShader>(this, graph);
    if (!reference)
        return nullptr;
    if (_interface)
    {
        // The interface's own reference for the same graph is made on demand and learns of this
        // class, which has to be undone in ReleaseReference. The cast is needed because the
        // interface is held as const and GetReference is not.
        if (ReferencePrototypeInterface* interface = const_cast<IPrototypeInterface*>(_interface)->GetReference(graph))
            interface->AddReferencePrototypeShader(reference);
    }
    // Entered with a count of 1 for the caller that asked first.
    _references[graph] = {reference, 1};
    return reference;
}

bool PrototypeShader::ReleaseReference(ReferencePrototypeShader* reference)
{
    // Found by its address, never through the reference itself: a reference given back once too
    // often is already deleted.
    auto found = std::find_if(_references.begin(), _references.end(),
                              [&](const auto& entry) { return reference && entry.second.first == reference; });
    if (found == _references.end())
    {
        GetMgrConsole()->Debug("PrototypeShader::ReleaseReference Reference Not Found\n");
        return false;
    }
    // From a count of 2 the first release leaves 1 and returns here; the second reaches 0 and goes
    // on to delete.
    if (--found->second.second > 0)
        return true;
    // Copied out first, because erasing the entry also ends the iterator that holds the graph.
    IGraph* graph = found->first;
    _references.erase(found);
    if (_interface)
    {
        // Taken off the interface's reference before the delete, which would otherwise leave a
        // dangling pointer there.
        if (ReferencePrototypeInterface* interface = const_cast<IPrototypeInterface*>(_interface)->GetReference(graph))
            interface->RemoveReferencePrototypeShader(reference);
    }
    delete reference;
    return true;
}

IShader* PrototypeShader::CreateShader(Result* result)
{
    const ClassDefinition* classTemplate = GetTemplate();
    if (!classTemplate)
    {
        // An instance needs the class code; it comes once the class-wide inputs are complete.
        if (result)
            result->Add("Class \"%s\" is not complete: its class-wide inputs need shaders before instances can be made\n",
                        GetClassName().c_str());
        return nullptr;
    }
    auto* shader = MakeInitialised<Shader>(this, classTemplate, result);
    if (!shader)
        return nullptr;
    // The prototype owns the instance from here on; it ends in DestroyShader or, if it is still
    // there, in Shutdown.
    _instances.push_back(shader);
    return shader;
}

// Compares addresses only, so a null, foreign or already destroyed pointer is ignored without
// being followed.
void PrototypeShader::DestroyShader(IShader* shader)
{
    auto found = std::find(_instances.begin(), _instances.end(), shader);
    if (found == _instances.end())
        return;
    _instances.erase(found);
    delete shader;
}

// Works from the outside in. Listeners hear of it while the object is still whole, instances go
// before the prototypes, parameters and modules they were made from, and the library and
// definition are cleared last because GetClassName and GetMgrEffects read them.
void PrototypeShader::Shutdown()
{
    _listenersDelete.Fire(static_cast<IPrototypeShader*>(this));
    _listenersDelete.Clear();
    ListenerPrototype listener(this, &PrototypeShader::_OnDeleteReferenceStatic);
    for (IPrototypeShader* prototype : _prototypesStatic)
        prototype->RemoveListenerDelete(listener);
    if (!_instances.empty())
    {
        CORVANE_ASSERT(_definition != nullptr, "PrototypeShader");
        GetMgrConsole()->Debug("%s shut down with %i remaining shader(s)\n", GetClassName().c_str(),
                               static_cast<int>(_instances.size()));
        // The list is swapped out before the deletes. A shader whose destruction calls back into
        // DestroyShader then finds an empty list, so it is neither deleted twice nor able to
        // disturb this loop.
        std::vector<IShader*> instances;
        instances.swap(_instances);
        for (IShader* shader : instances)
            delete shader;
    }
    // Swapped out for the same reason: a release that arrives during these deletes finds no entry.
    // The counts are ignored, so references still held by a graph end here too.
    std::map<IGraph*, std::pair<ReferencePrototypeShader*, int32_t>> references;
    references.swap(_references);
    for (auto& [graph, entry] : references)
        delete entry.first;
    for (auto& [name, parameter] : _prototypeParameters)
        delete parameter;
    _prototypeParameters.clear();
    for (auto& [name, member] : _prototypeMembers)
        delete member;
    _prototypeMembers.clear();
    for (auto& [name, parameter] : _parameters)
        delete parameter;
    _parameters.clear();
    for (auto& [name, member] : _members)
        delete member;
    _members.clear();
    _DropModules();
    _library = nullptr;
    _definition = nullptr;
}

// Connects shaders to a class-wide input. False covers both an unknown name and a value the
// parameter refused. A change of structure comes back through the listener set in _InitParameters
// and rebuilds the modules.
bool PrototypeShader::SetParameter(const std::string& name, IShader** values, int count)
{
    IParameter* parameter = GetParameter(name);
    return parameter && parameter->Set(values, count);
}

bool PrototypeShader::SetParameter(const std::string& name, IShader* value, int index)
{
    IParameter* parameter = GetParameter(name);
    return parameter && parameter->Set(value, index);
}

bool PrototypeShader::SetParameter(const std::string& name, IShader* value)
{
    IParameter* parameter = GetParameter(name);
    return parameter && parameter->Set(value);
}

// Writes three setters for one value type: a whole array with its count, one element by index, and
// a single value. T is the element type and Arg the way one value is passed. The index and single
// forms log an unknown name, while the array form only returns false. Every line but the last must
// end in a backslash, or the macro is cut short.
#define CORVANE_PROTOTYPE_SET_FORMS(T, Arg)                                                        \
    bool PrototypeShader::SetParameter(const std::string& name, const T* values, int count)       \
    {                                                                                              \
        IParameter* parameter = GetParameter(name);                                               \
        return parameter && parameter->Set(values, count);                                        \
    }                                                                                              \
    bool PrototypeShader::SetParameter(const std::string& name, Arg value, int index)             \
    {                                                                                              \
        IParameter* parameter = GetParameter(name);                                               \
        if (!parameter)                                                                            \
        {                                                                                          \
            GetMgrConsole()->Debug("PrototypeShader::_SetParameter Index Parameter Not Found\n");  \
            return false;                                                                          \
        }                                                                                          \
        return parameter->Set(value, index);                                                       \
    }                                                                                              \
    bool PrototypeShader::SetParameter(const std::string& name, Arg value)                        \
    {                                                                                              \
        IParameter* parameter = GetParameter(name);                                               \
        if (!parameter)                                                                            \
        {                                                                                          \
            GetMgrConsole()->Debug("PrototypeShader::_SetParameter Parameter Not Found (%s)\n",    \
                                   name.c_str());                                                  \
            return false;                                                                          \
        }                                                                                          \
        return parameter->Set(value);                                                              \
    }
// Expands the setters for the types the list macro holds. A type added there also needs matching
// declarations in the class, since these are definitions of its members.
CORVANE_SHADER_VALUE_TYPES(CORVANE_PROTOTYPE_SET_FORMS)
#undef CORVANE_PROTOTYPE_SET_FORMS

}
