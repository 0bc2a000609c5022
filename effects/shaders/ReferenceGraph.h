/*
 * Declares a per-graph relay that holds its own listener sets, so that clients can follow a
 * graph's events without subscribing to the graph itself. Listeners added here stay in these sets
 * across Shutdown, but hear nothing until Init links a graph again.
 */
#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IReferenceGraph.h"

namespace Corvane::Effects {

class ReferenceGraph : public IReferenceGraph
{
public:
    ReferenceGraph() = default;
    ~ReferenceGraph() override;
    /* The graph's listeners hold this object's address, so a copy would not be subscribed, yet its
       Shutdown would act on the same graph. */
    ReferenceGraph(const ReferenceGraph&) = delete;
    ReferenceGraph& operator=(const ReferenceGraph&) = delete;

    /* Call Shutdown before linking another graph, since Init does not unsubscribe from the
       previous one. */
    bool Init(IGraph* graph);
    void Shutdown();

    bool AddListenerCompile(ListenerReference& listener) override { return _listenersCompile.Add(listener); }
    bool RemoveListenerCompile(ListenerReference& listener) override { return _listenersCompile.Remove(listener); }
    bool Apply(IBKPrimitive* primitive, IBKProgram* program, Result* result) override;
    bool AddListenerChangeValue(ListenerChangeValue& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(ListenerChangeValue& listener) override { return _listenersChangeValue.Remove(listener); }
    bool AddListenerChangeStructure(ListenerReference& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerReference& listener) override
    {
        return _listenersChangeStructure.Remove(listener);
    }
    IGraph* GetGraph() override { return _graph; }

private:
    bool _OnChangeValue(IGraph* graph, IGraph::DelegateApply& update);
    bool _OnChangeStructure(IGraph* graph);
    bool _OnCompile(IGraph* graph);

    /* Not owned; null outside the span from Init to Shutdown, which makes Apply return false. */
    IGraph* _graph = nullptr;
    ListenerSet<ListenerReference> _listenersCompile;
    ListenerSet<ListenerChangeValue> _listenersChangeValue;
    ListenerSet<ListenerReference> _listenersChangeStructure;
};

}
