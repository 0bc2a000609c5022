#pragma once

#include "effects/shaders/IGraph.h"

namespace Corvane::Effects {

// A graph as the effect that owns it sees it: the graph's compile, value-change and
// structure-change events relayed to the effect, and the effect's apply call forwarded.
class IReferenceGraph
{
public:
    using ListenerReference = fastdelegate::FastDelegate1<IReferenceGraph*, bool>;
    using ListenerChangeValue = fastdelegate::FastDelegate2<IReferenceGraph*, IGraph::DelegateApply&, bool>;

    virtual ~IReferenceGraph() = default;

    virtual bool AddListenerCompile(ListenerReference& listener) = 0;
    virtual bool RemoveListenerCompile(ListenerReference& listener) = 0;
    virtual bool Apply(IBKPrimitive* primitive, IBKProgram* program, Result* result) = 0;
    virtual bool AddListenerChangeValue(ListenerChangeValue& listener) = 0;
    virtual bool RemoveListenerChangeValue(ListenerChangeValue& listener) = 0;
    virtual bool AddListenerChangeStructure(ListenerReference& listener) = 0;
    virtual bool RemoveListenerChangeStructure(ListenerReference& listener) = 0;
    virtual IGraph* GetGraph() = 0;
};

}
