#include "effects/shaders/PrototypeInterface.h"

#include "effects/language/Declaration.h"
#include "effects/language/String.h"
#include "effects/shaders/Library.h"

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

void PrototypeInterface::Shutdown()
{
    _library = nullptr;
    _definition = nullptr;
}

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
