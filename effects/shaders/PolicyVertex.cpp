/*
 * Keeps a surface effect's vertex stage in step with the attributes of the graph it follows. Init
 * creates the stage and ties it to the program, and InitGraph then takes over the graph's present
 * attributes and listens for later ones. Each change goes to the stage first and to the
 * ChangeAttribute listeners after it. Init has to come before InitGraph, because attributes cannot
 * be acquired without a stage.
 */
#include "effects/shaders/PolicyVertex.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/Profiler.h"
#include "effects/shaders/ShaderVertex.h"

namespace Corvane::Effects {

PolicyVertexSurface::~PolicyVertexSurface()
{
    Shutdown();
}

bool PolicyVertexSurface::Init(IEffect* effect, IBKProgram* program)
{
    _pEffect = effect;
    CORVANE_ASSERT(_pVertex == nullptr, "PolicyVertexSurface");
    delete _pVertex;
    _pVertex = new ShaderVertex();
    if (!_pVertex->Init(effect ? effect->GetMgrEffects() : nullptr, program))
        return false;
    if (program)
    {
        IBKProgram::Listener onLink(this, &PolicyVertexSurface::_OnProgramChange);
        program->AddListenerLink(onLink);
        _program = program;
    }
    // A null program ends here as a failure too, with the vertex stage already created.
    if (!program || !program->AddShader(_pVertex->GetBKShader()))
    {
        GetMgrConsole()->Debug("PolicyVertexSurface::Init Add Shader\n");
        return false;
    }
    return true;
}

bool PolicyVertexSurface::InitGraph(IGraph* graph)
{
    if (_pGraph)
        _StopListeningGraph();
    // A null graph just ends the following of the old one.
    return graph ? _StartListeningGraph(graph) : true;
}

bool PolicyVertexSurface::_StartListeningGraph(IGraph* graph)
{
    CORVANE_ASSERT(_pGraph == nullptr, "PolicyVertexSurface");
    _pGraph = graph;
    // Told of the graph's end first: even a graph whose attributes are not all taken over must
    // not be followed after it is gone.
    IGraph::ListenerGraph onDelete(this, &PolicyVertexSurface::_OnDeleteGraph);
    graph->AddListenerDelete(onDelete);
    IGraph::ListenerAttribute onAdd(this, &PolicyVertexSurface::_OnAddAttribute);
    // The add handler doubles as visitor, so attributes the graph already has are acquired just
    // like those added later. If one is refused, the add and remove listeners are not registered,
    // but the graph stays recorded until it is deleted or replaced.
    if (!graph->VisitAttributes(onAdd))
        return false;
    IGraph::ListenerAttribute onRemove(this, &PolicyVertexSurface::_OnRemoveAttribute);
    graph->AddListenerAddAttribute(onAdd);
    graph->AddListenerRemoveAttribute(onRemove);
    return true;
}

bool PolicyVertexSurface::_StopListeningGraph()
{
    CORVANE_ASSERT(_pGraph != nullptr, "PolicyVertexSurface");
    if (!_pGraph)
        return true;
    IGraph::ListenerGraph onDelete(this, &PolicyVertexSurface::_OnDeleteGraph);
    IGraph::ListenerAttribute onAdd(this, &PolicyVertexSurface::_OnAddAttribute);
    IGraph::ListenerAttribute onRemove(this, &PolicyVertexSurface::_OnRemoveAttribute);
    _pGraph->RemoveListenerDelete(onDelete);
    _pGraph->RemoveListenerAddAttribute(onAdd);
    _pGraph->RemoveListenerRemoveAttribute(onRemove);
    // The remove handler is run over the attributes still in the graph, giving back to the vertex
    // stage what following the graph had acquired.
    const bool released = _pGraph->VisitAttributes(onRemove);
    // No listener is left on the graph: holding it further could only leave it dangling.
    _pGraph = nullptr;
    return released;
}

bool PolicyVertexSurface::_OnAddAttribute(IGraph::Attribute attribute)
{
    // A refused attribute is not announced to the listeners.
    if (!_pVertex || !_pVertex->AcquireAttribute(attribute.type, attribute.name, attribute.transformation))
        return false;
    return _listenersChangeAttribute.Fire(_pEffect);
}

bool PolicyVertexSurface::_OnRemoveAttribute(IGraph::Attribute attribute)
{
    CORVANE_ASSERT(_pVertex != nullptr, "PolicyVertexSurface");
    if (!_pVertex)
        return false;
    const bool released = _pVertex->ReleaseAttribute(attribute.name);
    // Fire stands first so that the listeners are told even when the release failed.
    return _listenersChangeAttribute.Fire(_pEffect) && released;
}

bool PolicyVertexSurface::_OnDeleteGraph(IGraph* graph)
{
    // Word of any other graph is ignored and counts as success.
    if (!_pGraph || graph != _pGraph)
        return true;
    IGraph::ListenerAttribute onRemove(this, &PolicyVertexSurface::_OnRemoveAttribute);
    // The attributes are released while the graph can still be visited; the pointer is dropped
    // afterwards whatever the answer.
    const bool released = _pGraph->VisitAttributes(onRemove);
    _pGraph = nullptr;
    return released;
}

bool PolicyVertexSurface::_OnProgramChange(IBKProgram* program)
{
    return _pVertex && _pVertex->OnProgramChange(program);
}

bool PolicyVertexSurface::CompileShaderVertex()
{
    CORVANE_ASSERT(_pEffect != nullptr, "PolicyVertexSurface");
    if (!_pVertex)
        return false;
    IMgrEffects* manager = _pEffect ? _pEffect->GetMgrEffects() : nullptr;
    // Lives until the return, so the measured time covers the whole compile.
    ProfilerScope timer(manager ? manager->GetProfiler() : nullptr, "Effect::_CompileShaderVertex");
    return _pVertex->Compile();
}

bool PolicyVertexSurface::SetName(const std::string& name)
{
    return _pVertex && _pVertex->SetName(name);
}

bool PolicyVertexSurface::VisitAttributes(IEffect::VisitorAttribute& visitor)
{
    return _pVertex ? _pVertex->VisitAttributes(visitor) : true;
}

bool PolicyVertexSurface::Shutdown()
{
    // The graph goes first, since releasing its attributes needs the vertex stage and passes
    // _pEffect to the listeners. The link listener goes before the stage it forwards to is
    // deleted. Clearing each pointer lets the destructor run this again after an explicit call.
    if (_pGraph)
        _StopListeningGraph();
    if (_program)
    {
        IBKProgram::Listener onLink(this, &PolicyVertexSurface::_OnProgramChange);
        _program->RemoveListenerLink(onLink);
        _program = nullptr;
    }
    delete _pVertex;
    _pVertex = nullptr;
    _pEffect = nullptr;
    return true;
}

}
