/*
 * Hands out one reference per graph for an interface of a library and answers questions about its
 * methods from the parsed definition. References are made on first request, kept in a map and
 * deleted together at shutdown, so a pointer from GetReference must not be used after that.
 */
#include "effects/shaders/PrototypeInterface.h"

#include "effects/language/Declaration.h"
#include "effects/language/String.h"
#include "effects/shaders/Library.h"
#include "effects/shaders/ReferencePrototypeShader.h"
#include "effects/shaders/ShadersInternal.h"

namespace Corvane::Effects {

PrototypeInterface::~PrototypeInterface()
{
    Shutdown();
}

bool PrototypeInterface::Init(Library* library, InterfaceDefinition* definition)
{
    _library = library;
    _definition = definition;
    return true;
}

ReferencePrototypeInterface* PrototypeInterface::GetReference(IGraph* graph)
{
    auto found = _references.find(graph);
    if (found != _references.end())
        return found->second;
    auto* reference = ShadersInternal::MakeInitialised<ReferencePrototypeInterface>(this, graph);
    if (!reference)
        return nullptr;
    // Stored only once it exists: a failed initialisation leaves no null entry behind, so the next
    // request tries again.
    _references[graph] = reference;
    return reference;
}

void PrototypeInterface::Shutdown()
{
    for (auto& [graph, reference] : _references)
        delete reference;
    // Emptied after the deletes, so the call from the destructor finds nothing left to free.
    _references.clear();
    _library = nullptr;
    _definition = nullptr;
}

// Interface "ILight" and method "Shade" give "__ILight_Shade"; with no definition or no name the
// result is "___Shade".
std::string PrototypeInterface::GetMethodNameMangled(const std::string& method)
{
    const String* name = _definition ? _definition->GetName() : nullptr;
    return "__" + (name ? name->GetString() : std::string()) + "_" + method;
}

bool PrototypeInterface::HasMethod(const std::string& method) const
{
    if (!_definition)
        return false;
    for (const FunctionPrototype* prototype : _definition->GetMemberFunctions())
    {
        const String* name = prototype->GetName();
        if (name && name->GetString() == method)
            return true;
    }
    return false;
}

IMgrEffects* PrototypeInterface::GetMgrEffects() const
{
    return _library ? _library->GetMgrEffects() : nullptr;
}

}
