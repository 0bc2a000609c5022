#pragma once

// Small helpers the shader classes share; not part of the library's interface.

#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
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

// The value stored under the key, or null.
template <typename Map>
typename Map::mapped_type FindOrNull(const Map& map, const typename Map::key_type& key)
{
    auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}

// Calls the visitor for every entry in the map's order whatever it answers; the AND of its answers.
template <typename Map, typename Visitor>
bool VisitEvery(Map& map, Visitor& visitor)
{
    bool all = true;
    for (auto& [key, value] : map)
        all = visitor(key, value) && all;
    return all;
}

// Applies every reference of the map in its order on the primitive, stopping at the first that
// fails.
template <typename Map, typename Primitive, typename Program>
bool ApplyEach(Map& map, Primitive* primitive, Program* program)
{
    for (auto& [key, reference] : map)
    {
        if (!reference->Apply(primitive, program))
            return false;
    }
    return true;
}

// Adds a global declaration of the type and name, without initializer, with the storage qualifier.
inline bool DeclareVariable(Module* module, TypeSpecifier type, const std::string& name, StorageQualifier storage)
{
    VariableDeclaration* declaration =
        module->CreateVariableDeclaration(module->CreateType(type), module->CreateString(name.c_str()), nullptr);
    declaration->SetStorageQualifier(storage);
    module->AddVariableDeclaration(module->CreateDeclarationStatement(declaration));
    return true;
}

// Adds the definition of a function without parameters that answers nothing.
inline void DefineFunction(Module* module, const std::string& name, CompoundStatement* body)
{
    FunctionPrototype* prototype =
        module->CreateFunctionPrototype(kFunction_None, module->CreateType(kType_Void), module->CreateString(name.c_str()));
    module->AddFunctionDefinition(module->CreateFunctionDefinition(prototype, body));
}

// The statement that calls the function without arguments.
inline Statement* CallStatement(Module* module, const std::string& name)
{
    return module->CreateExpressionStatement(module->CreateFunctionCall(module->CreateString(name.c_str())));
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
