/*
 * Stands between one graph and the listeners of this reference: it subscribes to three events of
 * the graph and passes each on with itself as the sender. Apply goes the other way, straight to
 * the graph. The link lasts from Init to Shutdown.
 */
#include "effects/shaders/ReferenceGraph.h"

namespace Corvane::Effects {

ReferenceGraph::~ReferenceGraph()
{
    Shutdown();
}

bool ReferenceGraph::Init(IGraph* graph)
{
    _graph = graph;
    IGraph::ListenerChangeValue onValue(this, &ReferenceGraph::_OnChangeValue);
    IGraph::ListenerGraph onStructure(this, &ReferenceGraph::_OnChangeStructure);
    IGraph::ListenerGraph onCompile(this, &ReferenceGraph::_OnCompile);
    // The graph is used unchecked, so it must not be null. It must also still exist when Shutdown
    // runs, which calls it to take these listeners out.
    graph->AddListenerChangeValue(onValue);
    graph->AddListenerChangeStructure(onStructure);
    graph->AddListenerCompile(onCompile);
    return true;
}

void ReferenceGraph::Shutdown()
{
    // Makes a second run, such as the destructor's after an explicit Shutdown, do nothing.
    if (!_graph)
        return;
    IGraph::ListenerChangeValue onValue(this, &ReferenceGraph::_OnChangeValue);
    IGraph::ListenerGraph onStructure(this, &ReferenceGraph::_OnChangeStructure);
    IGraph::ListenerGraph onCompile(this, &ReferenceGraph::_OnCompile);
    _graph->RemoveListenerChangeValue(onValue);
    _graph->RemoveListenerChangeStructure(onStructure);
    _graph->RemoveListenerCompile(onCompile);
    _graph = nullptr;
}

bool ReferenceGraph::Apply(IBKPrimitive* primitive, IBKProgram* program, Result* result)
{
    return _graph && _graph->Apply(primitive, program, result);
}

bool ReferenceGraph::_OnChangeValue(IGraph*, IGraph::DelegateApply& update)
{
    // The argument types are spelled out so that the delegate travels by reference and the sender
    // as the interface pointer.
    return _listenersChangeValue.Fire<IReferenceGraph*, IGraph::DelegateApply&>(this, update);
}

bool ReferenceGraph::_OnChangeStructure(IGraph*)
{
    return _listenersChangeStructure.Fire(static_cast<IReferenceGraph*>(this));
}

bool ReferenceGraph::_OnCompile(IGraph*)
{
    return _listenersCompile.Fire(static_cast<IReferenceGraph*>(this));
}

}
