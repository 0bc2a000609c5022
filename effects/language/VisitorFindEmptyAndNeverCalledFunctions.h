#pragma once

#include "effects/language/Visitor.h"

#include <map>
#include <string>
#include <vector>

namespace Corvane::Effects {

class IGraph;

// Marks what need not reach the ray-tracing compiler: functions with an empty body (and every
// call of them, as long as each call is a statement of its own), and functions that no call in
// the module names. It only sets optimisation
// marks, which the printer turns into comments; nothing leaves the module. A call counts
// wherever it stands, also inside a function that is itself never called.
class VisitorFindEmptyAndNeverCalledFunctions : public Visitor
{
public:
    struct FunctionUsage
    {
        FunctionPrototype* prototype = nullptr;
        FunctionDefinition* definition = nullptr;
        // Also set for an overloaded name, which is never marked.
        bool called = false;
        std::string signature;
    };

    explicit VisitorFindEmptyAndNeverCalledFunctions(IGraph* graph) : _graph(graph) {}

    using Visitor::Visit;
    bool Visit(Module* node) override;
    bool Visit(FunctionCall* node, TIParentSyntax<Expression>* parent) override;

    const std::map<std::string, FunctionUsage>& GetFunctions() const { return _functions; }

protected:
    // An empty function one of whose calls cannot be left out: it and its calls lose their marks.
    void _KeepEmptyFunction(const std::string& name, FunctionUsage& usage);

    Module* _module = nullptr;
    IGraph* _graph;
    std::map<std::string, FunctionUsage> _functions;
    // The calls marked empty so far, by function name.
    std::map<std::string, std::vector<FunctionCall*>> _emptyCalls;
};

}
