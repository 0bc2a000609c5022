#pragma once

namespace Corvane::Effects {

class IGraph;

// Every input hands out its per-graph reference the same way: made, initialised against the graph,
// and thrown away again when the graph cannot bind it.
template <class Reference, class Input>
Reference* NewReference(IGraph* graph, Input* input)
{
    auto* reference = new Reference();
    if (!reference->Init(graph, input)) {
        delete reference;
        return nullptr;
    }
    return reference;
}

}
