/*
 * Decides which functions of a module can be left out of the printed text, and marks them and
 * their calls. Visit(Module) builds a table of usages by function name, marks functions with an
 * empty body, walks the tree so that Visit(FunctionCall) can record calls, and last marks what no
 * call reached. The empty marks must be set before the walk, because the call visit reads them
 * from the prototype. A call that cannot be dropped makes _KeepEmptyFunction take the marks back,
 * which is why the calls marked so far are kept by name.
 */
#include "effects/language/VisitorFindEmptyAndNeverCalledFunctions.h"

#include "effects/language/Module.h"
#include "effects/language/ParentSyntax.h"
#include "effects/language/String.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IReferenceShader.h"

#include <set>

namespace Corvane::Effects {

namespace {

// Collects the names that stay unmarked even if no call in the module names them. Without a graph
// the set is empty, so no name is exempt.
std::set<std::string> EntryPoints(IGraph* graph)
{
    std::set<std::string> entries;
    if (!graph)
        return entries;
    if (IReferenceShader* root = graph->GetReferenceShader())
    {
        for (const char* method : {"Init", "GetRayCount", "Shade", "Render"})
        {
            // The set is compared with function names of the module, so it holds the mangled name;
            // a method the shader lacks adds nothing.
            if (root->HasMethod(method))
                entries.insert(root->GetMethodMangled(method));
        }
    }
    if (graph->HasConstructor())
        entries.insert(graph->GetConstructor());
    if (graph->HasConstructorStatic())
        entries.insert(graph->GetConstructorStatic());
    return entries;
}

// Joins the type names of the parameters to tell overloads of one name apart. Return type,
// parameter names and qualifiers play no part.
std::string Signature(const FunctionPrototype* prototype)
{
    std::string signature;
    for (const FunctionParameter* parameter : prototype->GetParameters())
    {
        if (parameter && parameter->GetType())
            signature += TypeSpecifierToString(parameter->GetType()->GetTypeSpecifier());
    }
    return signature;
}

// The printer can leave out only a call that is a whole statement: in its place go the
// arguments as statements of their own. Anywhere else (an operand, an argument, a loop's step)
// the call must stay, and with it the function. The statement must also stand where the
// arguments' block, printed as "{ ... };", still reads as it did: not inside "for(", not as the
// branch before an "else" and not as a do-while's body, where the ";" would end the statement.
bool StandsAsStatement(const IParentSyntax* parent)
{
    const Syntax* owner = parent ? parent->GetParent() : nullptr;
    if (!owner || owner->GetClass() != kClass_ExpressionStatement)
        return false;
    // The statement's own slot leads one level up, to whatever encloses it.
    const IParentSyntax* ownerSlot = parent->GetParentSyntax();
    const Syntax* enclosing = ownerSlot ? ownerSlot->GetParent() : nullptr;
    if (!enclosing)
        return true;
    switch (enclosing->GetClass())
    {
    case kClass_ForStatement:
        return static_cast<const ForStatement*>(enclosing)->GetInitialization() != owner;
    case kClass_SelectionStatement:
    {
        const auto* selection = static_cast<const SelectionStatement*>(enclosing);
        // The branch before an else fails; it passes when there is no else, and so does the else
        // branch itself.
        return !(selection->GetThen() == owner && selection->GetElse());
    }
    case kClass_DoWhileStatement:
        return false;
    default:
        return true;
    }
}

}

bool VisitorFindEmptyAndNeverCalledFunctions::Visit(Module* node)
{
    // _KeepEmptyFunction reads the module during the walk, so it is stored first.
    _module = node;
    const std::set<std::string> entries = EntryPoints(_graph);

    for (FunctionPrototype* prototype : node->GetFunctionDeclarations())
    {
        if (!prototype || !prototype->GetName())
            continue;
        const std::string& name = prototype->GetName()->GetString();
        const std::string signature = Signature(prototype);
        auto existing = _functions.find(name);
        // A second signature under one name sets called for good: after f(float) and f(int),
        // another f(float) finds it set and carries it over.
        const bool called = existing != _functions.end() && (existing->second.called || existing->second.signature != signature);
        _functions[name] = FunctionUsage{prototype, nullptr, called, signature};
    }

    // Answers null for a definition whose name has no entry in the table, and such a definition
    // stays unmarked. The pointers stay valid because std::map does not move its entries.
    auto usageOf = [&](FunctionDefinition* definition) -> FunctionUsage* {
        const FunctionPrototype* prototype = definition ? definition->GetFunctionPrototype() : nullptr;
        if (!prototype || !prototype->GetName())
            return nullptr;
        auto found = _functions.find(prototype->GetName()->GetString());
        return found != _functions.end() ? &found->second : nullptr;
    };

    for (FunctionDefinition* definition : node->GetFunctionDefinitions())
    {
        if (FunctionUsage* usage = usageOf(definition))
            usage->definition = definition;
    }

    for (FunctionDefinition* definition : node->GetFunctionDefinitions())
    {
        FunctionUsage* usage = usageOf(definition);
        const CompoundStatement* body = definition ? definition->GetCompoundStatement() : nullptr;
        // The walk that records calls comes later, so called stands here for an overloaded name. A
        // definition without a body does not count as empty.
        if (!usage || !body || body->GetCountStatements() != 0 || usage->called)
            continue;
        if (entries.count(definition->GetFunctionPrototype()->GetName()->GetString()))
            continue;
        usage->definition = definition;
        usage->prototype->SetOptimization(kOptimization_Empty);
        definition->SetOptimization(kOptimization_Empty);
    }

    const bool walked = Visitor::Visit(node);
    if (!walked)
        return false;

    // A mark already set stays, so an empty function whose calls were all dropped remains "empty"
    // and does not become "never called".
    for (auto& [name, usage] : _functions)
    {
        if (usage.called || entries.count(name))
            continue;
        if (usage.definition && usage.definition->GetOptimization() == kOptimization_None)
            usage.definition->SetOptimization(kOptimization_NeverCalled);
        if (usage.prototype->GetOptimization() == kOptimization_None)
            usage.prototype->SetOptimization(kOptimization_NeverCalled);
    }
    return true;
}

bool VisitorFindEmptyAndNeverCalledFunctions::Visit(FunctionCall* node, TIParentSyntax<Expression>* parent)
{
    if (node->GetName())
    {
        auto found = _functions.find(node->GetName()->GetString());
        if (found != _functions.end())
        {
            // Calls of a function whose empty mark was taken back earlier in the walk also end
            // here.
            if (found->second.prototype->GetOptimization() != kOptimization_Empty)
                found->second.called = true;
            else if (StandsAsStatement(parent))
            {
                node->SetOptimization(kOptimization_Empty);
                _emptyCalls[found->first].push_back(node);
            }
            else
                _KeepEmptyFunction(found->first, found->second);
        }
    }
    // The arguments are walked even when the call is dropped, since they are still printed. In
    // f(f(x)); with an empty f, the outer call is marked first, then the inner one, being an
    // argument, restores both.
    return Visitor::Visit(node, parent);
}

void VisitorFindEmptyAndNeverCalledFunctions::_KeepEmptyFunction(const std::string& name, FunctionUsage& usage)
{
    usage.called = true;
    usage.prototype->SetOptimization(kOptimization_None);
    // Several definitions may carry the name while the table holds one, so the whole list is
    // searched.
    for (FunctionDefinition* definition : _module->GetFunctionDefinitions())
    {
        const FunctionPrototype* prototype = definition ? definition->GetFunctionPrototype() : nullptr;
        if (prototype && prototype->GetName() && prototype->GetName()->GetString() == name &&
            definition->GetOptimization() == kOptimization_Empty)
            definition->SetOptimization(kOptimization_None);
    }
    auto calls = _emptyCalls.find(name);
    if (calls != _emptyCalls.end())
    {
        for (FunctionCall* call : calls->second)
            call->SetOptimization(kOptimization_None);
        _emptyCalls.erase(calls);
    }
}

}
