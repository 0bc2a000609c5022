/*
 * Turns a shader class template into an instance with its own inputs and its own renamed copy of
 * the class code. Init creates parameters, members and coordinates from the prototype, maps method
 * names to mangled names, and builds the class module once the inputs are complete. A structure
 * change discards that module, rebuilds it if possible and informs the listeners; graphs then take
 * clones of it through CollectShader. The shader also owns its three graphs and the counted
 * references that graphs hold on it, and these must be torn down in a fixed order.
 */
#include "effects/shaders/Shader.h"

#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/Declaration.h"
#include "effects/language/Expression.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/IMember.h"
#include "effects/parameters/IParameter.h"
#include "effects/parameters/ParameterCoord.h"
#include "effects/shaders/Graph.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeMember.h"
#include "effects/shaders/IPrototypeParameter.h"
#include "effects/shaders/IShaderWrapper.h"
#include "effects/shaders/MgrEffectsImpl.h"
#include "effects/shaders/PrototypeShader.h"
#include "effects/shaders/ReferenceShader.h"
#include "effects/shaders/ShadersInternal.h"

#include <algorithm>

namespace Corvane::Effects {

using ShadersInternal::TextOf;

namespace {

// Makes the caller's Result the manager's current one for one operation, so that input code deep
// below reports into it; cleared again however the operation ends.
class ScopedCurrentResult
{
public:
    // A null manager, as GetMgrEffects returns for a shader without a prototype, makes the whole
    // scope a no-op.
    ScopedCurrentResult(IMgrEffects* manager, Result* result)
        : _impl(manager ? manager->GetImplementation() : nullptr)
    {
        if (_impl)
            _impl->SetResult(result);
    }
    ~ScopedCurrentResult()
    {
        if (_impl)
            _impl->SetResult(nullptr);
    }
    // A copy would clear the current Result a second time, possibly in the middle of a later
    // operation.
    ScopedCurrentResult(const ScopedCurrentResult&) = delete;
    ScopedCurrentResult& operator=(const ScopedCurrentResult&) = delete;

private:
    MgrEffectsImpl* _impl;
};

using FunctionCallWalker = TVisitorSyntaxDelegate<FunctionCall, TIParentSyntax<Expression>>;

}

// Joins prefix, method name and key text. With prefix Glass_, method Shade and a key whose text is
// 7, the result is Glass_Shade7. The key keeps two instances of one class from defining the same
// function name in a shared module. A null method or key adds nothing.
std::string MangleMethodPrefixKey::Mangle(const std::string& prefix, const FunctionPrototype* method)
{
    return prefix + TextOf(method ? method->GetName() : nullptr) + (_key ? _key->ToString() : std::string());
}

Shader::~Shader()
{
    Shutdown();
}

// Returns true for an instance that is not complete yet. Its module is then built later, by
// _OnChangeStructure or on demand by CollectShader. A false return comes after Shutdown, so no
// inputs are left behind.
bool Shader::Init(PrototypeShader* prototype, const ClassDefinition* classTemplate, Result* result)
{
    _name = prototype->GetClassName();
    _prototype = prototype;
    PrototypeShader::ListenerChangeStructure onPrototype(this, &Shader::_OnChangeStructurePrototype);
    prototype->AddListenerChangeStructure(onPrototype);
    IMgrEffects* manager = GetMgrEffects();
    _key = manager->CreateKey();
    // The mangler keeps a pointer to _key, not a copy, so it must not be used after the key is
    // destroyed.
    _mangler = new MangleMethodPrefixKey(&_key);

    // Lent to the creation visitors for the length of the three visits and cleared afterwards,
    // because the caller's Result need not outlive this call.
    _initResult = result;
    PrototypeShader::VisitorPrototypeParameter makeParameter(this, &Shader::_MakeParameter);
    PrototypeShader::VisitorPrototypeMember makeMember(this, &Shader::_MakeMember);
    IPrototypeShader::VisitorCoord makeCoord(this, &Shader::_MakeCoord);
    // Each step stops at its first failure; a failed step skips the later ones.
    const bool made = prototype->VisitPrototypeParameters(makeParameter) && _initMade &&
                      prototype->VisitPrototypeMembers(makeMember) && _initMade &&
                      prototype->VisitCoords(makeCoord) && _initMade;
    _initResult = nullptr;
    if (!made)
    {
        Shutdown();
        return false;
    }

    // Names are mangled before the completeness test, so GetMethodMangled can answer even while
    // the instance still waits for its inputs.
    const std::string prefix = prototype->GetClassName() + "_";
    for (const FunctionDefinition* function : classTemplate->GetMemberFunctions())
    {
        const FunctionPrototype* method = function->GetFunctionPrototype();
        // Functions of the template that share a name also share the mangled text, since prefix
        // and key are the same, so a repeated assignment changes nothing.
        _methods[TextOf(method->GetName())] = _mangler->Mangle(prefix, method);
    }

    // An instance whose interface inputs still wait for shaders, or whose coordinates for their
    // names, has no class code yet.
    if (!IsComplete(result))
        return true;
    // The module build runs code of the inputs, which reports into the manager's current Result.
    ScopedCurrentResult current(manager, result);
    if (!_BuildClassModule(classTemplate))
    {
        Shutdown();
        return false;
    }
    return true;
}

// Once a creation has failed, _initMade makes any further visitor calls return at once, even if
// the visit itself goes on. The new parameter is owned by _parameters and deleted in Shutdown.
bool Shader::_MakeParameter(const std::string& name, IPrototypeParameter* prototypeParameter)
{
    if (!_initMade)
        return false;
    IParameter* parameter = prototypeParameter->CreateParameter(this, _initResult);
    if (!parameter)
        return _initMade = false;
    IParameter::Listener onParameter(this, &Shader::_OnChangeStructureParameter);
    parameter->AddListenerChangeStructure(onParameter);
    _parameters[name] = parameter;
    return true;
}

bool Shader::_MakeMember(const std::string& name, IPrototypeMember* prototypeMember)
{
    if (!_initMade)
        return false;
    IMember* member = prototypeMember->CreateMember(this, _initResult);
    if (!member)
        return _initMade = false;
    // A new length changes the generated class code, so it is handled like any other structure
    // change.
    IMember::ListenerChangeLength onMember(this, &Shader::_OnChangeLengthMember);
    member->AddListenerChangeLength(onMember);
    _members[name] = member;
    return true;
}

bool Shader::_MakeCoord(TypeSpecifier type, const std::string& name, TransformationCoord transformation)
{
    if (!_initMade)
        return false;
    // Coordinates are made here directly and not by a prototype object. The last argument is true
    // for any transformation other than kTransformation_Coord.
    auto* coord = ShadersInternal::MakeInitialised<ParameterCoord>(GetMgrEffects(), type, name,
                                                                   transformation != kTransformation_Coord);
    if (!coord)
        return _initMade = false;
    // Coordinates share the parameter handler, since giving one its name can complete the shader
    // and allow its module to be built.
    IParameter::Listener onCoord(this, &Shader::_OnChangeStructureParameter);
    coord->AddListenerChangeStructure(onCoord);
    _coords[name] = coord;
    return true;
}

// The order matters here: the prototype is silenced, listeners are told, references go before the
// graphs and inputs they point to, and the key is destroyed while the prototype can still supply
// the manager. A second call finds empty maps and null pointers.
void Shader::Shutdown()
{
    if (_prototype)
    {
        PrototypeShader::ListenerChangeStructure onPrototype(this, &Shader::_OnChangeStructurePrototype);
        _prototype->RemoveListenerChangeStructure(onPrototype);
    }
    _listenersDelete.Fire(static_cast<IShader*>(this));
    _listenersDelete.Clear();
    std::map<IGraph*, std::pair<IReferenceShader*, int32_t>> references;
    // Emptying the member map first means that a ReleaseReference arriving during the deletions
    // finds no entry, so it cannot delete the same reference twice or disturb this loop.
    references.swap(_references);
    for (auto& [graph, entry] : references)
        delete entry.first;
    // The graph form of a reference unsubscribes from one of these graphs in its Shutdown, which
    // is why the references above had to be deleted first.
    _ReleaseGraph(_graphRay);
    _ReleaseGraph(_graphFrame);
    _ReleaseGraph(_graphPrefixRay);
    // Node references hand their input references back to these objects, so the inputs may only go
    // once the references are gone.
    for (auto& [name, parameter] : _parameters)
        delete parameter;
    _parameters.clear();
    for (auto& [name, member] : _members)
        delete member;
    _members.clear();
    for (auto& [name, coord] : _coords)
        delete coord;
    _coords.clear();
    // GetMgrEffects reaches the manager through _prototype, so the key has to be destroyed before
    // that pointer is cleared.
    if (_prototype && GetMgrEffects())
    {
        GetMgrEffects()->DestroyKey(_key);
        _key = Key::Null();
    }
    _prototype = nullptr;
    delete _classModule;
    _classModule = nullptr;
    delete _mangler;
    _mangler = nullptr;
    _name.clear();
}

// Creates the graph of one kind on first use and returns the existing one after that, without
// counting. The graph argument is a reference to the member slot, so the new graph is stored by
// assigning to it.
IGraph* Shader::_AcquireGraph(Graph*& graph, IBKShader::Type type, ListenerSet<ListenerAcquireGraph>& listeners)
{
    if (graph)
        return graph;
    auto* made = ShadersInternal::MakeInitialised<Graph>(GetMgrEffects(), type, this, _name);
    if (!made)
        return nullptr;
    // Stored before the listeners run, so a listener that asks the shader for its graph of this
    // kind already gets the new one. A graph that could not be made fires nothing.
    graph = made;
    listeners.Fire(static_cast<IShader*>(this), static_cast<IGraph*>(made));
    return made;
}

// Deletes the graph at once, as acquisitions are not counted. An empty slot is accepted.
bool Shader::_ReleaseGraph(Graph*& graph)
{
    delete graph;
    graph = nullptr;
    return true;
}

IGraph* Shader::GetGraphRay()
{
    return _graphRay;
}

IGraph* Shader::GetGraphFrame()
{
    return _graphFrame;
}

IGraph* Shader::GetGraphPrefixRay()
{
    return _graphPrefixRay;
}

// Hands out one shared reference per graph and counts its users. Two calls for one graph return
// the same pointer with a count of 2; the first release lowers it to 1 and the second deletes the
// reference.
IReferenceShader* Shader::AcquireReference(IGraph* graph)
{
    auto found = _references.find(graph);
    if (found != _references.end())
    {
        ++found->second.second;
        return found->second.first;
    }
    auto* reference = ShadersInternal::MakeInitialised<ReferenceShader>(this, graph);
    if (!reference)
        return nullptr;
    // Entered only after a successful initialisation, so a failed attempt leaves no entry and a
    // later call can try again.
    _references[graph] = {reference, 1};
    return reference;
}

IReferenceShader* Shader::GetReference(IGraph* graph)
{
    auto found = _references.find(graph);
    return found != _references.end() ? found->second.first : nullptr;
}

bool Shader::ReleaseReference(IReferenceShader* reference)
{
    // Found by address: a reference given back once too often is already deleted.
    auto found = std::find_if(_references.begin(), _references.end(),
                              [&](const auto& entry) { return reference && entry.second.first == reference; });
    if (found == _references.end())
    {
        GetMgrConsole()->Debug("Shader::ReleaseReference Reference Not Found\n");
        return false;
    }
    if (--found->second.second > 0)
        return true;
    // The entry is removed before the delete, so the map never holds a deleted reference while its
    // destructor informs listeners.
    _references.erase(found);
    delete reference;
    return true;
}

std::string Shader::GetInterfaceName()
{
    return _prototype ? _prototype->GetInterfaceName() : std::string();
}

std::string Shader::GetClassName()
{
    return _prototype ? _prototype->GetClassName() : std::string();
}

// An unknown method gives the fixed text MethodNotFound and not an empty string, so callers cannot
// detect a failure by testing for emptiness.
std::string Shader::GetMethodMangled(const std::string& method)
{
    auto found = _methods.find(method);
    return found != _methods.end() ? found->second : "MethodNotFound";
}

IPrototypeShader* Shader::GetPrototype()
{
    return _prototype;
}

IMgrEffects* Shader::GetMgrEffects()
{
    return _prototype ? _prototype->GetMgrEffects() : nullptr;
}

// Builds the class code in a new module: renamed clones of the template's functions, a constructor
// function, then whatever the inputs add and change. The present _classModule is replaced only on
// success, so a failed build leaves it as it was.
bool Shader::_BuildClassModule(const ClassDefinition* classTemplate)
{
    if (!classTemplate)
        return false;
    Module* module = Module::Create(nullptr);
    bool built = true;
    for (const FunctionDefinition* function : classTemplate->GetMemberFunctions())
    {
        auto* clone = static_cast<FunctionDefinition*>(function->Clone(module));
        if (!clone)
        {
            built = false;
            break;
        }
        // The clone is renamed and the template is not, since further instances of the same
        // prototype start from the template's original names.
        clone->GetFunctionPrototype()->GetName()->SetString(
            GetMethodMangled(TextOf(function->GetFunctionPrototype()->GetName())));
        module->AddFunctionDefinition(clone);
    }
    if (built)
    {
        // The constructor body is gathered from members first and parameters second. A failure
        // does not stop the gathering, but it still makes the build fail in the end.
        CompoundStatement* body = module->CreateCompoundStatement();
        for (auto& [name, member] : _members)
            built = member->CollectConstructor(body) && built;
        for (auto& [name, parameter] : _parameters)
            built = parameter->CollectConstructor(body) && built;
        ShadersInternal::DefineFunction(module, GetConstructor(), body);

        // Calls between methods still use the template's names and must follow the renaming. The
        // walk covers the cloned functions and the constructor, and it runs before the inputs add
        // their own code, so that code is not visited.
        FunctionCallWalker calls(FunctionCallWalker::Delegate(this, &Shader::_ReplaceMethodCall));
        built = module->AcceptVisitor(&calls) && built;

        for (auto& [name, parameter] : _parameters)
            built = parameter->CollectShader(module) && built;
        for (auto& [name, member] : _members)
            built = member->CollectShader(module) && built;

        // _building tells _ApplyTransformation which module to change. The earlier value is
        // restored, so a nested build does not redirect the outer one.
        Module* outer = _building;
        _building = module;
        IParameter::DelegateTransformation apply(this, &Shader::_ApplyTransformation);
        // Transformations come last, when the module also holds the code added by the inputs.
        // Unlike the steps above, this one stops at the first failure, so later inputs do not
        // transform a failed module.
        for (auto& [name, parameter] : _parameters)
            built = built && parameter->VisitTransformations(apply);
        for (auto& [name, member] : _members)
            built = built && member->VisitTransformations(apply);
        for (auto& [name, coord] : _coords)
            built = built && coord->VisitTransformations(apply);
        _building = outer;
    }
    if (!built)
    {
        delete module;
        return false;
    }
    delete _classModule;
    _classModule = module;
    return true;
}

// Renames a call when its name is one of the class's methods, for example Shade to Glass_Shade7.
// Other names, such as those of built-in functions, are left alone, and the method always returns
// true.
bool Shader::_ReplaceMethodCall(FunctionCall* call, TIParentSyntax<Expression>* parent)
{
    if (!call->GetName())
        return true;
    // A call inside a function selection is addressed to another object, so a matching name there
    // does not mean a method of this class.
    if (parent && parent->GetParent() && parent->GetParent()->GetClass() == kClass_FunctionSelection)
        return true;
    auto found = _methods.find(call->GetName()->GetString());
    if (found != _methods.end())
        call->GetName()->SetString(found->second);
    return true;
}

// Runs a visitor supplied by an input over the module being built. It is valid only during
// _BuildClassModule, which sets _building.
bool Shader::_ApplyTransformation(Class, Visitor* visitor)
{
    return _building->AcceptVisitor(visitor);
}

// Builds the class module if there is none yet and then clones it into target. The original stays
// here, so several graphs can collect the same shader.
bool Shader::CollectShader(Module* target)
{
    if (!_classModule && !(_prototype && _BuildClassModule(_prototype->GetTemplate())))
        return false;
    _classModule->Clone(target);
    return true;
}

// Copies one method's prototype into target, looked up by its unmangled name. This method does not
// build the class module, so without one the method counts as not found.
bool Shader::CollectDeclarationMethod(Module* target, const std::string& method)
{
    auto found = _methods.find(method);
    FunctionDefinition* definition =
        found != _methods.end() && _classModule ? _classModule->GetFunctionDefinition(found->second) : nullptr;
    if (!definition)
    {
        GetMgrConsole()->Debug("Shader::CollectDeclarationMethod Method Not Found\n");
        return false;
    }
    auto* declaration = static_cast<FunctionPrototype*>(definition->GetFunctionPrototype()->Clone(target));
    if (!declaration)
        return false;
    target->AddFunctionDeclaration(declaration);
    return true;
}

IParameter* Shader::GetParameter(const std::string& name)
{
    return ShadersInternal::FindOrNull(_parameters, name);
}

bool Shader::VisitParameters(VisitorParameter& visitor)
{
    return ShadersInternal::VisitEvery(_parameters, visitor);
}

IMember* Shader::GetMember(const std::string& name)
{
    return ShadersInternal::FindOrNull(_members, name);
}

bool Shader::VisitMembers(VisitorMember& visitor)
{
    return ShadersInternal::VisitEvery(_members, visitor);
}

IParameter* Shader::GetCoord(const std::string& name)
{
    return ShadersInternal::FindOrNull(_coords, name);
}

// Stops at the first visitor that returns false, so later coordinates are not visited after a
// failure.
bool Shader::VisitCoords(VisitorParameter& visitor)
{
    for (auto& [name, coord] : _coords)
    {
        if (!visitor(name, coord))
            return false;
    }
    return true;
}

// An unknown coordinate gives false without a message. For a known one, the coordinate can report
// into result while its value is being set.
bool Shader::SetCoord(Result* result, const std::string& name, const std::string& value)
{
    IParameter* coord = GetCoord(name);
    if (!coord)
        return false;
    ScopedCurrentResult current(GetMgrEffects(), result);
    return coord->Set(value);
}

// Without a class module there is nothing to declare, and the visit succeeds. Otherwise each
// function is visited, even after a visitor has returned false.
bool Shader::VisitDeclarationMethods(VisitorMethod& visitor)
{
    if (!_classModule)
        return true;
    bool all = true;
    for (FunctionDefinition* definition : _classModule->GetFunctionDefinitions())
        all = visitor(definition->GetFunctionPrototype()) && all;
    return all;
}

// Checks the prototype, then parameters, then coordinates, and returns at the first that is
// incomplete. The inner object gets the chance to give its reason first, and the line added here
// then names the input it belongs to. Members are not checked, and result may be null.
bool Shader::IsComplete(Result* result) const
{
    if (!_prototype)
        return false;
    if (!_prototype->IsComplete(result))
    {
        if (result)
            result->Add("Shader::IsComplete() failed for _pPrototype: %s", _prototype->GetInterfaceName().c_str());
        return false;
    }
    for (const auto& [name, parameter] : _parameters)
    {
        if (!parameter->IsComplete(result))
        {
            if (result)
                result->Add("Shader::IsComplete() failed for Parameter: %s", name.c_str());
            return false;
        }
    }
    for (const auto& [name, coord] : _coords)
    {
        if (!coord->IsComplete(result))
        {
            if (result)
                result->Add("Shader::IsComplete() failed for Coord: %s", name.c_str());
            return false;
        }
    }
    return true;
}

// The old module no longer matches the inputs, so it is dropped before anything else. A shader
// that is now incomplete stays without a module, but its listeners are still told. A failed
// rebuild returns false without telling them.
bool Shader::_OnChangeStructure()
{
    delete _classModule;
    _classModule = nullptr;
    // Being incomplete is an ordinary state here, so the reasons go to a local Result that is
    // thrown away.
    Result scratch;
    if (IsComplete(&scratch) && !_BuildClassModule(_prototype->GetTemplate()))
        return false;
    return _listenersChangeStructure.Fire(static_cast<IShader*>(this));
}

bool Shader::_OnChangeStructureParameter(IParameter*)
{
    return _OnChangeStructure();
}

bool Shader::_OnChangeLengthMember(IMember*)
{
    return _OnChangeStructure();
}

bool Shader::_OnChangeStructurePrototype(PrototypeShader*)
{
    return _OnChangeStructure();
}

// Writes to the console of the rendering context and not to the caller's Result. Without a
// prototype, manager, context or console the message is dropped.
void Shader::_ParameterError(const char* message, const std::string& name)
{
    IMgrEffects* manager = GetMgrEffects();
    IBeamkitContext* context = manager ? manager->GetBeamkitContext() : nullptr;
    IMgrConsole* console = context ? context->GetConsole() : nullptr;
    if (!_prototype || !console)
        return;
    console->Error("Parameter error \"%s\" parameter:\"%s\" class:\"%s\"\n", message, name.c_str(),
                   _prototype->GetClassName().c_str());
}

// Common path of the plain value setters: find the parameter, let the given setter store the
// value, and report which of the two steps failed. The indexed flag affects only the wording of
// the message.
template <typename Setter>
bool Shader::_SetValue(Result* result, const std::string& name, bool indexed, Setter set)
{
    ScopedCurrentResult current(GetMgrEffects(), result);
    IParameter* parameter = GetParameter(name);
    if (!parameter)
    {
        _ParameterError(indexed ? "Can't find indexed parameter" : "Can't find parameter", name);
        return false;
    }
    if (!set(parameter))
    {
        _ParameterError(indexed ? "Can't set indexed parameter" : "Can't set parameter", name);
        return false;
    }
    return true;
}

// Accepts null and plain shaders. Other shader types are refused, with a reason added when result
// is given.
bool Shader::_IsConnectable(IShader* value, Result* result)
{
    if (!value || value->GetShaderType() == kShaderType_Shader)
        return true;
    if (result)
        result->Add("sub shader %s can not be attached to %s, it's not compatible\n", value->GetName().c_str(),
                    _name.c_str());
    return false;
}

bool Shader::SetParameter(Result* result, const std::string& name, IShader* value)
{
    // A wrapper is replaced by the shader it holds before the parameter sees it. Another type that
    // is not a plain shader is refused with a reason.
    if (value && value->GetShaderType() != kShaderType_Shader)
    {
        if (auto* wrapper = dynamic_cast<IShaderWrapper*>(value))
            value = wrapper->GetShader();
        else if (!_IsConnectable(value, result))
            return false;
    }
    IParameter* parameter = GetParameter(name);
    if (!parameter)
    {
        if (result)
            result->Add("Can't get parameter %s of the shader %s\n", name.c_str(), _name.c_str());
        return false;
    }
    ScopedCurrentResult current(GetMgrEffects(), result);
    return parameter->Set(value);
}

// This form does not unwrap, so a value whose type is not kShaderType_Shader is refused before the
// parameter is looked up.
bool Shader::SetParameter(Result* result, const std::string& name, IShader* value, int index)
{
    if (!_IsConnectable(value, result))
        return false;
    IParameter* parameter = GetParameter(name);
    if (!parameter)
    {
        if (result)
            result->Add("Can't get parameter %s of the shader %s\n", name.c_str(), _name.c_str());
        return false;
    }
    ScopedCurrentResult current(GetMgrEffects(), result);
    return parameter->Set(value, index);
}

bool Shader::SetParameter(Result* result, const std::string& name, IShader** values, int count)
{
    IParameter* parameter = GetParameter(name);
    if (!parameter)
    {
        _ParameterError("Can't find indexed parameter", name);
        return false;
    }
    // The whole array is checked before the parameter is touched, so one incompatible shader
    // leaves the parameter unchanged. A null array skips the check and goes on to the parameter's
    // own Set.
    for (int i = 0; values && i < count; ++i)
    {
        if (!_IsConnectable(values[i], result))
            return false;
    }
    ScopedCurrentResult current(GetMgrEffects(), result);
    if (!parameter->Set(values, count))
    {
        _ParameterError("Can't set indexed parameter", name);
        return false;
    }
    return true;
}

bool Shader::SetParameter(Result* result, const std::string& name, const IBKPrimitive* value, int index)
{
    // A null primitive is passed on as handle 0. The const_cast is there because GetHandle cannot
    // be called on a const primitive.
    const BKprimitive handle = value ? const_cast<IBKPrimitive*>(value)->GetHandle() : 0;
    return _SetValue(result, name, true, [&](IParameter* p) { return p->Set(handle, index); });
}

bool Shader::SetParameter(Result* result, const std::string& name, const IBKPrimitive* value)
{
    const BKprimitive handle = value ? const_cast<IBKPrimitive*>(value)->GetHandle() : 0;
    return _SetValue(result, name, false, [&](IParameter* p) { return p->Set(handle); });
}

// Defines three overloads for a value type: an array with a count, one value at an index, and one
// value alone. T is the element type of the array, and Arg is how a single value is passed. The
// first two count as indexed in error messages.
#define CORVANE_SHADER_SET_FORMS(T, Arg)                                                           \
    bool Shader::SetParameter(Result* result, const std::string& name, const T* values, int count) \
    {                                                                                              \
        return _SetValue(result, name, true, [&](IParameter* p) { return p->Set(values, count); }); \
    }                                                                                              \
    bool Shader::SetParameter(Result* result, const std::string& name, Arg value, int index)       \
    {                                                                                              \
        return _SetValue(result, name, true, [&](IParameter* p) { return p->Set(value, index); }); \
    }                                                                                              \
    bool Shader::SetParameter(Result* result, const std::string& name, Arg value)                  \
    {                                                                                              \
        return _SetValue(result, name, false, [&](IParameter* p) { return p->Set(value); });      \
    }
// Expands the overloads for each type in the shared list. A type added to that list also needs
// matching Set overloads on IParameter, or this line will not compile.
CORVANE_SHADER_VALUE_TYPES(CORVANE_SHADER_SET_FORMS)
#undef CORVANE_SHADER_SET_FORMS

}
