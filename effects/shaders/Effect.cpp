/*
 * Ties a shader network, its vertex stage and an API program into one effect and owns the
 * references that put it on primitives. Init creates the program, SetRoot builds the graph, and
 * Update compiles when needed: the graph's compile calls back into _Compile, which rebuilds the
 * root shader and links. A structure change only clears _compiled, so the work waits for the next
 * Update. Apply selects the program for a primitive, then sets the graph's values and the output
 * indices. Value changes reach listeners as an ActionUpdate and need no compile.
 */
#include "effects/shaders/Effect.h"

#include "beamkit/bk.h"
#include "beamkit_wrapper/AutoBindBKPrimitive.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBKShader.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/Graph.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/Profiler.h"
#include "effects/shaders/ReferenceEffect.h"
#include "effects/shaders/ShadersInternal.h"

#include <algorithm>
#include <set>

namespace Corvane::Effects {

namespace {

// Walks the inputs of a network from its root and writes, at Debug level, every interface input
// that cannot take part in a compile, with the path that leads to it: "E.S(C).L[2]".
class ProblemWalk
{
public:
    explicit ProblemWalk(const std::string& effectName) : _path(effectName) {}

    bool Shader(IShader* shader)
    {
        IShader::VisitorParameter visitor(this, &ProblemWalk::_Parameter);
        return shader->VisitParameters(visitor);
    }

private:
    bool _Parameter(const std::string& name, IParameter* parameter)
    {
        // The old length is kept so that the path can be cut back on the way out: "E" grows to
        // "E.S" and returns to "E", and the next input starts from the same prefix.
        const size_t length = _path.size();
        _path += "." + name;
        bool fine = true;
        if (!parameter)
        {
            GetMgrConsole()->Debug("IParameter is NULL for %s\n", _path.c_str());
            fine = false;
        }
        else if (parameter->GetClass() == IParameter::kClass_Interface)
        {
            if (parameter->IsArray())
            {
                // An array of length 0 passes without a message, as there is no element to
                // examine.
                for (int element = 0; element < parameter->GetLength(); ++element)
                {
                    const size_t before = _path.size();
                    _path += "[" + std::to_string(element) + "]";
                    // Starts as null, so a Get that delivers nothing is reported as a missing
                    // shader.
                    IShader* shader = nullptr;
                    parameter->Get(shader, element);
                    // The call stands before the && so that the remaining elements are still
                    // examined and logged after a bad one.
                    fine = _Examine(shader) && fine;
                    _path.resize(before);
                }
            }
            else
            {
                IShader* shader = nullptr;
                parameter->Get(shader);
                fine = _Examine(shader);
            }
        }
        _path.resize(length);
        return fine;
    }

    // False when the shader or its prototype is missing, or when the walk through the shader's own
    // inputs reports a problem.
    bool _Examine(IShader* shader)
    {
        if (!shader)
        {
            GetMgrConsole()->Debug("Interface input doesn't have a shader attached for %s\n", _path.c_str());
            return false;
        }
        IPrototypeShader* prototype = shader->GetPrototype();
        if (!prototype)
        {
            GetMgrConsole()->Debug("shader doesn't have a prototype for %s\n", _path.c_str());
            return false;
        }
        // A network that leads back to a shader on the path would be walked forever.
        if (!_walking.insert(shader).second)
            return true;
        const size_t length = _path.size();
        _path += "(" + prototype->GetClassName() + ")";
        const bool fine = Shader(shader);
        _path.resize(length);
        // Removed on the way out, so the set holds only shaders on the current path. A shader
        // attached to two inputs is walked under both, and its problems appear with both paths.
        _walking.erase(shader);
        return fine;
    }

    std::string _path;
    std::set<IShader*> _walking;
};

// Starting value for the manager's index lookup. It reaches a uniform only if the lookup succeeds
// and leaves it unchanged.
constexpr int kNoAttachment = 15;

}

// Shutdown may already have run, for instance after a failed Init. A second run finds the graph,
// shader and program pointers null and the delete listeners cleared, so those are not destroyed or
// told again.
template <typename PV, typename PC>
Effect<PV, PC>::~Effect()
{
    Shutdown();
}

template <typename PV, typename PC>
IGraph* Effect<PV, PC>::GetGraph() const
{
    return _pGraph;
}

template <typename PV, typename PC>
bool Effect<PV, PC>::Init(IMgrEffects* manager)
{
    // Stored before anything can fail, because Shutdown reaches the context through it to destroy
    // a program that was already created.
    _manager = manager;
    _name = "Init";
    _compiled = false;
    IBeamkitContext* context = manager ? manager->GetBeamkitContext() : nullptr;
    _program = context ? context->CreateIBKProgram() : nullptr;
    if (!_program)
    {
        Shutdown();
        GetMgrConsole()->Debug("Effect::Init CreateProgram\n");
        return false;
    }
    _program->SetName(_name);
    if (!_vertex.Init(this, _program))
    {
        Shutdown();
        return false;
    }
    _vertex.SetName(_name);
    IMgrEffects::ListenerChangeOutputIndices onIndices(this, &Effect::_OnChangeOutputIndices);
    manager->AddListenerChangeOutputIndices(onIndices);
    return true;
}

// The order matters. Delete listeners are told first, while the graph, program and references
// still exist. The references go before the graph whose shaders they look up, and _manager is
// cleared last because both the listener removal and the context depend on it.
template <typename PV, typename PC>
void Effect<PV, PC>::Shutdown()
{
    _listenersDelete.Fire(static_cast<IEffect*>(this));
    _listenersDelete.Clear();
    _ShutdownReferenceEffects();
    _listenersApply.Clear();
    _listenersUpdate.Clear();
    _vertex.Shutdown();
    if (_manager)
    {
        // A delegate built from the same object and method equals the one added in Init, so it
        // needs no stored copy to be removed.
        IMgrEffects::ListenerChangeOutputIndices onIndices(this, &Effect::_OnChangeOutputIndices);
        _manager->RemoveListenerChangeOutputIndices(onIndices);
    }
    if (_pGraph)
        _ShutdownGraph();
    IBeamkitContext* context = _manager ? _manager->GetBeamkitContext() : nullptr;
    if (context)
    {
        if (_rootShader)
            context->DestroyIBKShader(_rootShader);
        if (_program)
            context->DestroyIBKProgram(_program);
    }
    _rootShader = nullptr;
    _program = nullptr;
    _compiled = false;
    _name = "Shutdown";
    _manager = nullptr;
}

template <typename PV, typename PC>
bool Effect<PV, PC>::SetName(const std::string& name)
{
    // Kept as well as passed on, so that a graph or root shader created later starts with this
    // name.
    _name = name;
    if (_pGraph)
        _pGraph->SetName(name);
    if (_rootShader)
        _rootShader->SetName(name);
    if (_program)
        _program->SetName(name);
    _vertex.SetName(name);
    return true;
}

// The old graph is gone before the new one is tried, so a failure does not bring the old network
// back. _InitGraph then shuts the whole effect down, and it needs a new Init before further use.
template <typename PV, typename PC>
bool Effect<PV, PC>::SetRoot(IShader* root)
{
    if (_pGraph)
        _ShutdownGraph();
    if (!_InitGraph(root))
        return false;
    _compiled = false;
    _listenersChangeStructure.Fire(static_cast<IEffect*>(this));
    return true;
}

// Returns true even without a graph; the caller has to test root for null.
template <typename PV, typename PC>
bool Effect<PV, PC>::GetRoot(IShader*& root) const
{
    root = _pGraph ? _pGraph->GetShader() : nullptr;
    return true;
}

// Expects that no graph is present; SetRoot removes the old one first.
template <typename PV, typename PC>
bool Effect<PV, PC>::_InitGraph(IShader* root)
{
    CORVANE_ASSERT(_pGraph == nullptr, "Effect");
    auto* graph = ShadersInternal::MakeInitialised<Graph>(_manager, PC::kType, root, _name);
    if (!graph)
    {
        Shutdown();
        return false;
    }
    _pGraph = graph;
    _referenceGraph = graph->CreateReference(this);
    if (_referenceGraph)
    {
        IReferenceGraph::ListenerChangeValue onValue(this, &Effect::_OnChangeValueGraph);
        IReferenceGraph::ListenerReference onStructure(this, &Effect::_OnChangeStructureGraph);
        // This listener is what makes _pGraph->Compile in Update run the effect's own _Compile.
        // Without it the graph would compile and the program would never be linked.
        IReferenceGraph::ListenerReference onCompile(this, &Effect::_OnCompileGraph);
        _referenceGraph->AddListenerChangeValue(onValue);
        _referenceGraph->AddListenerChangeStructure(onStructure);
        _referenceGraph->AddListenerCompile(onCompile);
    }
    _vertex.InitGraph(graph);
    return true;
}

template <typename PV, typename PC>
bool Effect<PV, PC>::_ShutdownGraph()
{
    CORVANE_ASSERT(_pGraph != nullptr, "Effect");
    // The graph takes the reference graph with it and tells the vertex policy.
    Graph* graph = _pGraph;
    // Both members are cleared before the delete, so anything the destructor calls back finds no
    // graph: _OnChangeOutputIndices returns early and _GetReferenceShader gives null.
    _pGraph = nullptr;
    _referenceGraph = nullptr;
    delete graph;
    return true;
}

template <typename PV, typename PC>
void Effect<PV, PC>::_ShutdownReferenceEffects()
{
    std::vector<IReferenceEffect*> references;
    // The member list is emptied before the first delete, so a destructor that calls back into
    // DestroyReference cannot change the vector being walked.
    references.swap(_references);
    for (IReferenceEffect* reference : references)
        delete reference;
}

// Handed to each reference as a delegate. It reads _pGraph at the time of the call, so a lookup
// after SetRoot uses the new graph.
template <typename PV, typename PC>
IReferenceShader* Effect<PV, PC>::_GetReferenceShader(IShader* shader)
{
    return shader && _pGraph ? shader->GetReference(_pGraph) : nullptr;
}

// The effect owns the returned reference until DestroyReference or Shutdown deletes it. On failure
// the result is null and the list stays as it was.
template <typename PV, typename PC>
IReferenceEffect* Effect<PV, PC>::CreateReference(IBKPrimitive* primitive)
{
    auto* reference = ShadersInternal::MakeInitialised<ReferenceEffect>(
        primitive, this, ReferenceEffect::LookupReferenceShader(this, &Effect::_GetReferenceShader));
    if (!reference)
        return nullptr;
    _references.push_back(reference);
    return reference;
}

template <typename PV, typename PC>
void Effect<PV, PC>::DestroyReference(IReferenceEffect* reference)
{
    auto found = std::find(_references.begin(), _references.end(), reference);
    // A reference this effect does not list is not ours to delete: it may be another effect's,
    // or one already gone.
    if (found == _references.end())
    {
        GetMgrConsole()->Debug("Effect::DestroyReference Reference Not Found\n");
        return;
    }
    // Taken off the list before the delete, so the list never holds a dangling pointer while the
    // destructor runs.
    _references.erase(found);
    delete reference;
}

// Called by the reference graph once the graph has compiled, which the assertions check.
template <typename PV, typename PC>
bool Effect<PV, PC>::_OnCompileGraph(IReferenceGraph* reference)
{
    Result result;
    IGraph* graph = reference ? reference->GetGraph() : nullptr;
    CORVANE_ASSERT(graph && graph->IsComplete(&result), "Effect");
    CORVANE_ASSERT(graph && graph->IsCompiled(), "Effect");
    if (!_Compile(&result))
    {
        // The listener's signature carries no Result, so the messages are printed here. Update
        // learns of the failure from _compiled still being false.
        result.Print(_manager ? _manager->GetConsole() : nullptr);
        return false;
    }
    return true;
}

// Rebuilds the root shader, compiles the vertex stage and links the program. Each failure returns
// before _compiled is set, so a later Update tries again.
template <typename PV, typename PC>
bool Effect<PV, PC>::_Compile(Result* result)
{
    Profiler* profiler = _manager ? _manager->GetProfiler() : nullptr;
    ProfilerScope timer(profiler, "Effect< PolicyVertex, PolicyCompiler >::_Compile");
    if (!_pGraph || !_manager)
        return false;
    if (!_pGraph->IsComplete(result))
    {
        if (result)
            result->Add("Graph::IsComplete() failed for Graph: %s", _pGraph->GetName().c_str());
        return false;
    }
    // When the call comes from _OnCompileGraph the graph is already compiled, so its compile is
    // not started again from inside itself.
    if (!_pGraph->IsCompiled() && !_pGraph->Compile(result))
    {
        if (result)
            result->Add("Graph::Compile() failed for Graph: %s", _pGraph->GetName().c_str());
        return false;
    }
    IBeamkitContext* context = _manager->GetBeamkitContext();
    // The old shader leaves the program before it is destroyed, so the program does not keep a
    // pointer to it. It may also be left over from an attempt that failed further down.
    if (_rootShader)
    {
        _program->RemoveShader(_rootShader);
        if (context)
            context->DestroyIBKShader(_rootShader);
        _rootShader = nullptr;
    }
    _rootShader = context ? context->CreateIBKShader(PC::kType) : nullptr;
    if (!_rootShader)
    {
        GetMgrConsole()->Debug("Effect::Init CreateShader\n");
        return false;
    }
    _rootShader->SetName(_name);
    if (!_program->AddShader(_rootShader))
    {
        GetMgrConsole()->Debug("Effect::Init AddShader\n");
        return false;
    }
    if (!_program->AddShader(_pGraph->GetBKShader()))
    {
        GetMgrConsole()->Debug("Effect::InitGraph AddShader\n");
        return false;
    }
    if (!PC::Compile(_manager, _vertex.GetShaderVertex(), _referenceGraph, _rootShader, result))
        return false;
    if (!_vertex.CompileShaderVertex())
        return false;
    bool linked = false;
    {
        ProfilerScope link(profiler, "Effect Init CreateProgram");
        // Linking comes last because it needs the code of the root, graph and vertex shaders.
        linked = _program->Link();
    }
    if (!linked)
    {
        GetMgrConsole()->Debug("Effect::_Compile Link\n");
        return false;
    }
    // Set before the listeners are told, so one that applies the effect at once finds it compiled.
    _compiled = true;
    _listenersCompile.Fire(static_cast<IEffect*>(this));
    return true;
}

// Compiles only while _compiled is false; otherwise it goes straight to the update listeners,
// whose outcome is the return value.
template <typename PV, typename PC>
bool Effect<PV, PC>::Update(Result* result)
{
    if (!_compiled)
    {
        if (!_pGraph || !_pGraph->Compile(result))
        {
            // Only looks for the cause and logs it; its answer does not change the failure
            // returned here.
            _CheckCompileProblems(result);
            return false;
        }
        // The graph compiled, and the effect's own compile ran inside that; a root program or a
        // link that failed there leaves nothing the references could apply.
        if (!_compiled)
        {
            if (result)
                result->Add("Effect::_Compile() failed for Effect: %s", _name.c_str());
            return false;
        }
    }
    return _listenersUpdate.Fire(static_cast<IEffect*>(this));
}

// An effect that is not compiled counts as success, here and in the overload for one primitive,
// but nothing is applied.
template <typename PV, typename PC>
bool Effect<PV, PC>::Apply(Result*)
{
    if (!_compiled)
        return true;
    return _listenersApply.Fire(static_cast<IEffect*>(this));
}

template <typename PV, typename PC>
bool Effect<PV, PC>::Apply(IBKPrimitive* primitive, Result* result)
{
    if (!_compiled)
        return true;
    ProfilerScope timer(_manager ? _manager->GetProfiler() : nullptr, "Effect< PolicyVertex >::Apply");
    // Keeps the primitive bound until the function returns, which covers both the graph's values
    // and the output indices set below.
    AutoBindBKPrimitive bind(primitive);
    bkUseProgram(_program->GetBKProgram());
    if (!_pGraph->Apply(primitive, _program, result))
        return false;
    // While this is set, index updates go to this primitive alone, which is already bound with the
    // program in use. Once it is null again, a change announced by the manager goes to the
    // primitives of all references.
    _currentPrimitive = primitive;
    _OnChangeOutputIndices();
    _currentPrimitive = nullptr;
    return true;
}

// Runs as the manager's listener and as the last step of Apply. An output without an index does
// not stop the others, and the result stays true.
template <typename PV, typename PC>
bool Effect<PV, PC>::_OnChangeOutputIndices()
{
    if (!_compiled || !_pGraph)
        return true;
    // A copy: setting uniforms tells nobody, but the set belongs to the graph.
    const std::set<std::string> outputs = _pGraph->GetOutputsUsed();
    for (const std::string& output : outputs)
        _UpdateOutputAttachmentIndexForOutput(output);
    return true;
}

template <typename PV, typename PC>
bool Effect<PV, PC>::_UpdateOutputAttachmentIndexForOutput(const std::string& output)
{
    int index = kNoAttachment;
    if (!_manager || !_manager->GetOutputAttachmentIndex(index, output))
        return false;
    // The output "depth" is looked up as the uniform "__outputAttachmentIndex_depth".
    const std::string name = "__outputAttachmentIndex_" + output;
    const int location = _program->GetLocationUniform(name.c_str());
    // A negative location is taken as nothing to set and counts as success.
    if (location < 0)
        return true;
    if (_currentPrimitive)
    {
        _currentPrimitive->SetUniform(name, location, index);
        return true;
    }
    for (IReferenceEffect* reference : _references)
    {
        IBKPrimitive* primitive = reference->GetBKPrimitive();
        if (!primitive)
            continue;
        // The uniform belongs to this program on the primitive, which may not have been applied
        // yet.
        AutoBindBKPrimitive bind(primitive);
        bkUseProgram(_program->GetBKProgram());
        primitive->SetUniform(name, location, index);
    }
    return true;
}

template <typename PV, typename PC>
bool Effect<PV, PC>::_OnChangeValueGraph(IReferenceGraph*, IGraph::DelegateApply& update)
{
    // Lives on the stack for the length of the Fire call, so a listener that wants to replay it
    // later has to keep a copy. _compiled stays as it is, because a new value leaves the program's
    // code unchanged.
    ActionUpdate action{this, update};
    return _listenersChangeValue.Fire<IEffect*, ActionUpdate&>(this, action);
}

template <typename PV, typename PC>
bool Effect<PV, PC>::_OnChangeStructureGraph(IReferenceGraph*)
{
    // The old program is not taken apart yet. Until the next successful compile, Apply returns
    // true without using it.
    _compiled = false;
    _listenersChangeStructure.Fire(static_cast<IEffect*>(this));
    return true;
}

// Checks from the outside inwards: manager, graph, root, then the inputs of the network. A missing
// manager is logged without ending the search. True means only that no cause was found, not that
// the effect can be used.
template <typename PV, typename PC>
bool Effect<PV, PC>::_CheckCompileProblems(Result*)
{
    GetMgrConsole()->Debug("Effect::Apply Not Compiled for %s\n", _name.c_str());
    if (_compiled)
        return true;
    if (!_manager)
        GetMgrConsole()->Debug("MgrEffects pointer is NULL\n");
    if (!_pGraph)
    {
        GetMgrConsole()->Debug("There is no graph in Effect %s\n", _name.c_str());
        return false;
    }
    IShader* root = nullptr;
    if (!GetRoot(root) || !root)
    {
        GetMgrConsole()->Debug("Effect %s doesn't have a root shader\n", _name.c_str());
        return false;
    }
    ProblemWalk walk(_name);
    if (!walk.Shader(root))
        return false;
    GetMgrConsole()->Debug("Could not find any problems for the Effect %s\n", _name.c_str());
    return true;
}

// The template bodies are in this source file, so other files can link only against the
// combinations instantiated here; a new pair of policies needs its own line.
template class Effect<PolicyVertexSurface, PolicyCompilerRay>;
template class Effect<PolicyVertexNull, PolicyCompilerFrame>;
template class Effect<PolicyVertexNull, PolicyCompilerPrefixRay>;

}
