#pragma once

// Small helpers the shader classes share; not part of the library's interface.

#include "effects/language/Declaration.h"
#include "effects/language/String.h"
#include "effects/language/Type.h"

#include <string>
#include <utility>

namespace Corvane::Effects::ShadersInternal {

inline TypeSpecifier TypeOf(const VariableDeclaration* declaration)
{
    const Type* type = declaration ? declaration->GetType() : nullptr;
    return type ? type->GetTypeSpecifier() : kType_Void;
}

inline std::string IdentifierOf(const VariableDeclaration* declaration)
{
    const String* identifier = declaration ? declaration->GetIdentifier() : nullptr;
    return identifier ? identifier->GetString() : std::string();
}

inline std::string TextOf(const String* string)
{
    return string ? string->GetString() : std::string();
}

// Makes the object and initialises it; deletes it again, answering null, when that fails.
template <typename Object, typename... Args>
Object* MakeInitialised(Args&&... args)
{
    auto* object = new Object();
    if (!object->Init(std::forward<Args>(args)...))
    {
        delete object;
        return nullptr;
    }
    return object;
}

}
