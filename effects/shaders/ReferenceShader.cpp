/*
 * Binds a shader into a graph in one of two ways and keeps that binding in step with later
 * changes. ReferenceShader::Init picks the form: ReferenceShaderNode creates per-graph references
 * for the shader's inputs, while ReferenceShaderGraph relies on a graph that the shader already
 * owns. Both forms register a collect delegate with the referencing graph, which brings the
 * shader's code or declarations into a module. Changes arrive through delegates bound to the form
 * and are fired on to its own listeners. Each Shutdown must undo those registrations while the
 * graph and shader pointers are still set.
 */
#include "effects/shaders/ReferenceShader.h"

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/parameters/IMember.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IReferenceMember.h"
#include "effects/shaders/IReferenceParameter.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/ReferencePrototypeShader.h"
#include "effects/shaders/ShadersInternal.h"

namespace Corvane::Effects {

// ---- node form

ReferenceShaderNode::~ReferenceShaderNode()
{
    Shutdown();
}

// Acquires the class reference first, then registers with the graph and the shader, then creates
// the input references. A failed step calls Shutdown, so a false return leaves no input
// references, shader or graph behind.
bool ReferenceShaderNode::Init(IShader* shader, IGraph* graph)
{
    _shader = shader;
    _graph = graph;
    IPrototypeShader* prototype = shader->GetPrototype();
    // A shader without a prototype and a failed acquisition both end up as null here, so the one
    // test below covers both.
    _referencePrototype = prototype ? prototype->AcquireReference(graph) : nullptr;
    if (!_referencePrototype)
    {
        Shutdown();
        return false;
    }
    IGraph::DelegateModule collect(this, &ReferenceShaderNode::CollectShader);
    graph->AddDelegateCollectShader(collect);
    IShader::ListenerShader onStructure(this, &ReferenceShaderNode::_OnChangeStructureShader);
    shader->AddListenerChangeStructure(onStructure);
    _SubscribeAcquireGraph(true);

    // The visitor methods clear _made when a creation fails, and it is tested beside the return
    // value of each visit. Members are visited even after a failed parameter, but coordinates are
    // not. With one bad parameter and good members, made becomes false at the first line, stays
    // false through the second, and the third short-circuits.
    _made = true;
    IShader::VisitorParameter makeParameter(this, &ReferenceShaderNode::_MakeParameter);
    IShader::VisitorMember makeMember(this, &ReferenceShaderNode::_MakeMember);
    IShader::VisitorParameter makeCoord(this, &ReferenceShaderNode::_MakeCoord);
    bool made = shader->VisitParameters(makeParameter) && _made;
    made = shader->VisitMembers(makeMember) && _made && made;
    made = made && shader->VisitCoords(makeCoord) && _made;
    if (!made)
    {
        Shutdown();
        return false;
    }
    // Adds the second count on the class reference, after the one from AcquireReference. It comes
    // last, so the class reference learns of this node once its inputs exist.
    _referencePrototype->AddReferenceShader(this);
    return true;
}

// Creates the graph's reference to one input and listens for its structure changes, which are
// passed on as changes of the whole shader reference.
bool ReferenceShaderNode::_MakeParameter(const std::string& name, IParameter* parameter)
{
    IReferenceParameter* reference = parameter->CreateReference(_graph);
    if (!reference)
        return _made = false;
    IReferenceParameter::Listener onStructure(this, &ReferenceShaderNode::_OnChangeStructureInput);
    if (!reference->AddListenerChangeStructure(onStructure))
    {
        // The reference is not in _parameters yet, so Shutdown would not find it and it has to be
        // given back here.
        parameter->DestroyReference(reference);
        return _made = false;
    }
    _parameters[name] = reference;
    return true;
}

// Members get no listener here. Their length changes reach this node through the shader, which
// reports them as a structure change.
bool ReferenceShaderNode::_MakeMember(const std::string& name, IMember* member)
{
    IReferenceMember* reference = member->CreateReference(_graph);
    if (!reference)
        return _made = false;
    _members[name] = reference;
    return true;
}

bool ReferenceShaderNode::_MakeCoord(const std::string& name, IParameter* coord)
{
    IReferenceParameter* reference = coord->CreateReference(_graph);
    if (!reference)
        return _made = false;
    // For a coordinate, a new value counts as a structure change, so the value event is bound to
    // the structure handler. Shutdown has to remove it from the value listeners, not from the
    // structure listeners.
    IReferenceParameter::Listener onValue(this, &ReferenceShaderNode::_OnChangeStructureInput);
    reference->AddListenerChangeValue(onValue);
    _coords[name] = reference;
    return true;
}

// Watches for the shader gaining its own graph of the same kind as _graph. Adding and removing
// share one switch, so both address the same listener set. Both _graph and _shader must be set
// when this is called.
bool ReferenceShaderNode::_SubscribeAcquireGraph(bool subscribe)
{
    IShader::ListenerAcquireGraph listener(this, &ReferenceShaderNode::_OnAcquireGraph);
    switch (_graph->GetType())
    {
    case IBKShader::kType_Ray:
        return subscribe ? _shader->AddListenerAcquireGraphRay(listener) : _shader->RemoveListenerAcquireGraphRay(listener);
    case IBKShader::kType_Frame:
        return subscribe ? _shader->AddListenerAcquireGraphFrame(listener)
                         : _shader->RemoveListenerAcquireGraphFrame(listener);
    default:
        CORVANE_ASSERT(_graph->GetType() == IBKShader::kType_PrefixRay, "ReferenceShaderNode");
        return subscribe ? _shader->AddListenerAcquireGraphPrefixRay(listener)
                         : _shader->RemoveListenerAcquireGraphPrefixRay(listener);
    }
}

// Undoes Init and tolerates a second call, such as a failed Init followed by the destructor: the
// maps are then empty and the pointers null. Delete listeners are told first, while the inputs and
// the shader can still be reached through this object.
void ReferenceShaderNode::Shutdown()
{
    _listenersDelete.Fire(static_cast<IReferenceShader*>(this));
    IReferenceParameter::Listener onInput(this, &ReferenceShaderNode::_OnChangeStructureInput);
    for (auto& [name, reference] : _coords)
    {
        reference->RemoveListenerChangeValue(onInput);
        // Coordinate references are returned through the shader by name, unlike parameters and
        // members, which are reached from the reference itself. This loop therefore has to run
        // before _shader is cleared.
        if (IParameter* coord = _shader ? _shader->GetCoord(name) : nullptr)
            coord->DestroyReference(reference);
    }
    _coords.clear();
    for (auto& [name, reference] : _members)
    {
        if (IMember* member = reference->GetMember())
            member->DestroyReference(reference);
    }
    _members.clear();
    for (auto& [name, reference] : _parameters)
    {
        reference->RemoveListenerChangeStructure(onInput);
        if (IParameter* parameter = reference->GetParameter())
            parameter->DestroyReference(reference);
    }
    _parameters.clear();
    if (_referencePrototype)
    {
        ReferencePrototypeShader* reference = _referencePrototype;
        // Cleared before the counts are given back, so a call that returns to this object
        // meanwhile finds no class reference.
        _referencePrototype = nullptr;
        // The count of AddReferenceShader (when it was made), then the one of the acquisition.
        reference->RemoveReferenceShader(this);
        reference->Release();
    }
    // Both pointers are needed: the graph holds the collect delegate and selects the listener set,
    // and the shader holds the listeners.
    if (_shader && _graph)
    {
        // Delegates compare equal when object and method match, so a freshly built one is enough
        // to find the entry added by Init.
        IGraph::DelegateModule collect(this, &ReferenceShaderNode::CollectShader);
        _graph->RemoveDelegateCollectShader(collect);
        IShader::ListenerShader onStructure(this, &ReferenceShaderNode::_OnChangeStructureShader);
        _shader->RemoveListenerChangeStructure(onStructure);
        _SubscribeAcquireGraph(false);
    }
    _shader = nullptr;
    _graph = nullptr;
}

// Adds the class code of the shader to the graph's module, but only if the shader and its
// references are complete. Otherwise the failure goes to the console and to the module's log,
// followed by the collected reasons, and the result is false.
bool ReferenceShaderNode::CollectShader(Module* module)
{
    Result reasons;
    if (IsComplete(&reasons))
        return _shader->CollectShader(module);
    GetMgrConsole()->Error("ReferenceShaderNode::CollectShader Shader Incomplete\n");
    const std::string text = "Shader '" + _shader->GetClassName() + "' is incomplete.";
    module->LogError(text.c_str());
    reasons.Print(GetMgrConsole());
    return false;
}

bool ReferenceShaderNode::CollectDeclarationMethod(Module* module, const std::string& method)
{
    return _shader && _shader->CollectDeclarationMethod(module, method);
}

bool ReferenceShaderNode::HasMethod(const std::string& method) const
{
    return _shader && _shader->HasMethod(method);
}

std::string ReferenceShaderNode::GetMethodMangled(const std::string& method)
{
    return _shader ? _shader->GetMethodMangled(method) : "MethodNotFound";
}

// Tests the shader first, then the parameters, then the coordinates, and stops after the first
// group that fails. Within a group the remaining references are still asked, so result can gather
// several reasons at once.
bool ReferenceShaderNode::IsComplete(Result* result) const
{
    if (!_shader || !_shader->IsComplete(result))
        return false;
    bool complete = true;
    for (const auto& [name, reference] : _parameters)
        complete = reference->IsComplete(result) && complete;
    if (!complete)
        return false;
    for (const auto& [name, reference] : _coords)
        complete = reference->IsComplete(result) && complete;
    return complete;
}

bool ReferenceShaderNode::HasConstructor() const
{
    return _shader && _shader->HasConstructor();
}

std::string ReferenceShaderNode::GetConstructor()
{
    return _shader ? _shader->GetConstructor() : std::string();
}

// Applies parameters before members and skips the members if the parameters fail. Coordinates take
// no part in this step.
bool ReferenceShaderNode::Apply(IBKPrimitive* primitive, IBKProgram* program)
{
    if (!ShadersInternal::ApplyEach(_parameters, primitive, program) ||
        !ShadersInternal::ApplyEach(_members, primitive, program))
        return false;
    return true;
}

IReferenceParameter* ReferenceShaderNode::GetParameter(const std::string& name)
{
    return ShadersInternal::FindOrNull(_parameters, name);
}

IReferenceMember* ReferenceShaderNode::GetMember(const std::string& name)
{
    return ShadersInternal::FindOrNull(_members, name);
}

IReferenceParameter* ReferenceShaderNode::GetCoord(const std::string& name)
{
    return ShadersInternal::FindOrNull(_coords, name);
}

// Continues after a visitor returns false and reports the combined outcome. The call stands to the
// left of the && so that an earlier failure cannot short-circuit it; with results true, false,
// true, three calls are made and false is returned.
bool ReferenceShaderNode::VisitParameters(VisitorParameter& visitor, Result* result) const
{
    bool all = true;
    for (const auto& [name, reference] : _parameters)
        all = visitor(name, reference, result) && all;
    return all;
}

bool ReferenceShaderNode::VisitMembers(VisitorMember& visitor) const
{
    bool all = true;
    for (const auto& [name, reference] : _members)
        all = visitor(name, reference) && all;
    return all;
}

bool ReferenceShaderNode::VisitCoords(VisitorParameter& visitor, Result* result) const
{
    bool all = true;
    for (const auto& [name, reference] : _coords)
        all = visitor(name, reference, result) && all;
    return all;
}

// The handlers replace the sender with this node, so listeners receive the shader reference and
// not the shader or input that changed.
bool ReferenceShaderNode::_OnChangeStructureShader(IShader*)
{
    return _listenersChangeStructure.Fire(static_cast<IReferenceShader*>(this));
}

bool ReferenceShaderNode::_OnChangeStructureInput(IReferenceParameter*)
{
    return _listenersChangeStructure.Fire(static_cast<IReferenceShader*>(this));
}

// The shader now has its own graph of this graph's kind, which is the condition under which
// ReferenceShader::Init would choose the graph form for a shader that is not the root.
bool ReferenceShaderNode::_OnAcquireGraph(IShader*, IGraph*)
{
    return _listenersChangeImpl.Fire();
}

// ---- graph form

ReferenceShaderGraph::~ReferenceShaderGraph()
{
    Shutdown();
}

// Listens to the own graph for deletion, value and structure changes, and registers collection
// with the referencing graph. The two graphs have different roles and must not be swapped in the
// call.
bool ReferenceShaderGraph::Init(IGraph* ownGraph, IGraph* graph)
{
    _ownGraph = ownGraph;
    _graph = graph;
    IGraph::ListenerGraph onDelete(this, &ReferenceShaderGraph::_OnDeleteOwnGraph);
    ownGraph->AddListenerDelete(onDelete);
    IGraph::DelegateModule collect(this, &ReferenceShaderGraph::CollectShader);
    graph->AddDelegateCollectShader(collect);
    IGraph::ListenerChangeValue onValue(this, &ReferenceShaderGraph::_OnChangeValueOwnGraph);
    IGraph::ListenerGraph onStructure(this, &ReferenceShaderGraph::_OnChangeStructureOwnGraph);
    ownGraph->AddListenerChangeValue(onValue);
    ownGraph->AddListenerChangeStructure(onStructure);
    return true;
}

// Shared by Shutdown and the delete handler. It needs _ownGraph to be set still, so callers clear
// that pointer afterwards; a null pointer means there is nothing to remove.
void ReferenceShaderGraph::_Unsubscribe()
{
    if (!_ownGraph)
        return;
    IGraph::ListenerGraph onDelete(this, &ReferenceShaderGraph::_OnDeleteOwnGraph);
    IGraph::ListenerChangeValue onValue(this, &ReferenceShaderGraph::_OnChangeValueOwnGraph);
    IGraph::ListenerGraph onStructure(this, &ReferenceShaderGraph::_OnChangeStructureOwnGraph);
    _ownGraph->RemoveListenerDelete(onDelete);
    _ownGraph->RemoveListenerChangeValue(onValue);
    _ownGraph->RemoveListenerChangeStructure(onStructure);
}

void ReferenceShaderGraph::Shutdown()
{
    _listenersDelete.Fire(static_cast<IReferenceShader*>(this));
    _Unsubscribe();
    if (_graph)
    {
        IGraph::DelegateModule collect(this, &ReferenceShaderGraph::CollectShader);
        _graph->RemoveDelegateCollectShader(collect);
    }
    _ownGraph = nullptr;
    _graph = nullptr;
}

// The shader is always looked up through the own graph, so it becomes null as soon as that graph
// is gone.
IShader* ReferenceShaderGraph::GetShader()
{
    return _ownGraph ? _ownGraph->GetShader() : nullptr;
}

// Called for each method visited by CollectShader, which has set _collecting to the target module.
// The prototype is cloned into that module, so the own graph's class module keeps its declaration.
bool ReferenceShaderGraph::_DeclareMethod(FunctionPrototype* method)
{
    auto* clone = static_cast<FunctionPrototype*>(method->Clone(_collecting));
    if (!clone)
    {
        GetMgrConsole()->Debug("CollectDeclarationsMethod Clone Failed\n");
        return false;
    }
    _collecting->AddFunctionDeclaration(clone);
    return true;
}

// A form whose own graph was deleted answers without touching it.
bool ReferenceShaderGraph::CollectShader(Module* module)
{
    IShader* shader = GetShader();
    if (!shader)
        return false;
    // The previous target is kept and restored, so a nested collection on the same object does not
    // lose the outer module.
    Module* outer = _collecting;
    _collecting = module;
    IShader::VisitorMethod declare(this, &ReferenceShaderGraph::_DeclareMethod);
    const bool declared = shader->VisitDeclarationMethods(declare);
    _collecting = outer;
    return declared;
}

bool ReferenceShaderGraph::CollectDeclarationMethod(Module* module, const std::string& method)
{
    IShader* shader = GetShader();
    return shader && shader->CollectDeclarationMethod(module, method);
}

bool ReferenceShaderGraph::HasMethod(const std::string& method) const
{
    IShader* shader = _ownGraph ? _ownGraph->GetShader() : nullptr;
    return shader && shader->HasMethod(method);
}

std::string ReferenceShaderGraph::GetMethodMangled(const std::string& method)
{
    IShader* shader = GetShader();
    return shader ? shader->GetMethodMangled(method) : "MethodNotFound";
}

// Applies the own graph as a whole, since this form has no input references of its own to apply.
bool ReferenceShaderGraph::Apply(IBKPrimitive* primitive, IBKProgram* program)
{
    return _ownGraph && _ownGraph->Apply(primitive, program, nullptr);
}

bool ReferenceShaderGraph::_OnDeleteOwnGraph(IGraph*)
{
    CORVANE_ASSERT_FAIL("ReferenceShaderGraph");
    _Unsubscribe();
    // With the pointer null, later queries fall back to their empty answers, and Shutdown returns
    // early from _Unsubscribe instead of reaching into the deleted graph.
    _ownGraph = nullptr;
    return _listenersChangeImpl.Fire();
}

// Tells the value listeners first, then hands the own graph's update delegate to the referencing
// graph to be run later. Without a referencing graph there is nothing to queue, and that counts as
// success.
bool ReferenceShaderGraph::_OnChangeValueOwnGraph(IGraph*, IGraph::DelegateApply& update)
{
    _listenersChangeValue.Fire(static_cast<IReferenceShader*>(this));
    return !_graph || _graph->AddDelegateUpdate(update);
}

bool ReferenceShaderGraph::_OnChangeStructureOwnGraph(IGraph*)
{
    CORVANE_ASSERT_FAIL("ReferenceShaderGraph");
    return _listenersChangeStructure.Fire(static_cast<IReferenceShader*>(this));
}

// ---- the reference

ReferenceShader::~ReferenceShader()
{
    Shutdown();
}

// Chooses the form for this (shader, graph) pair. For a frame graph, a shader whose GetGraphFrame
// returns a graph gets the graph form, and one that returns null gets the node form. A false
// return leaves _form null.
bool ReferenceShader::Init(IShader* shader, IGraph* graph)
{
    _shader = shader;
    _graph = graph;
    IGraph* own = nullptr;
    // The root shader of a graph skips the lookup and keeps own null, so it becomes a node.
    // Otherwise the graph would refer to its root through the graph itself.
    if (graph->GetShader() != shader)
    {
        switch (graph->GetType())
        {
        case IBKShader::kType_Ray: own = shader->GetGraphRay(); break;
        case IBKShader::kType_Frame: own = shader->GetGraphFrame(); break;
        case IBKShader::kType_PrefixRay: own = shader->GetGraphPrefixRay(); break;
        default: CORVANE_ASSERT_FAIL("ReferenceShader"); break;
        }
    }
    CORVANE_ASSERT(_form == nullptr, "ReferenceShader");
    if (own && own != graph)
    {
        auto* form = ShadersInternal::MakeInitialised<ReferenceShaderGraph>(own, graph);
        if (!form)
            return false;
        _form = form;
        _node = false;
        return true;
    }
    auto* form = ShadersInternal::MakeInitialised<ReferenceShaderNode>(shader, graph);
    if (!form)
        return false;
    // The form reports to this object, which fires its own listeners. Users thus subscribe to the
    // shared reference and need not know about the form.
    ListenerReference onValue(this, &ReferenceShader::_OnChangeValueForm);
    ListenerReference onStructure(this, &ReferenceShader::_OnChangeStructureForm);
    form->AddListenerChangeValue(onValue);
    form->AddListenerChangeStructure(onStructure);
    _form = form;
    _node = true;
    return true;
}

// The form is deleted while the shader and graph still exist, because its own Shutdown
// unsubscribes from them and returns references to them.
void ReferenceShader::Shutdown()
{
    _listenersDelete.Fire(static_cast<IReferenceShader*>(this));
    delete _form;
    _form = nullptr;
    _shader = nullptr;
    _graph = nullptr;
}

// Gives one count back to the shader. The last count deletes this object, so the caller must not
// use it after the call.
bool ReferenceShader::Release()
{
    return _shader && _shader->ReleaseReference(this);
}

// The sender is replaced by this object, as listeners know the shared reference and not its form.
bool ReferenceShader::_OnChangeValueForm(IReferenceShader*)
{
    return _listenersChangeValue.Fire(static_cast<IReferenceShader*>(this));
}

bool ReferenceShader::_OnChangeStructureForm(IReferenceShader*)
{
    return _listenersChangeStructure.Fire(static_cast<IReferenceShader*>(this));
}

}
