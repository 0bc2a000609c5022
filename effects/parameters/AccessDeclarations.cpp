/*
 * Shared step of the access classes that declare a plain variable or array: one declaration, built
 * from nodes of the given module.
 */
#include "effects/parameters/AccessDeclarations.h"

#include "effects/language/Module.h"

namespace Corvane::Effects {

void AddAccessDeclaration(Module* module, Type* type, const std::string& name, int storageMode,
                          const Expression* initializer)
{
    // Cloned so that the caller's initializer stays out of this tree and can serve again.
    Expression* clone = initializer ? initializer->Clone(module) : nullptr;
    VariableDeclaration* declaration = module->CreateVariableDeclaration(type, module->CreateString(name.c_str()), clone);
    declaration->SetStorageQualifier(storageMode == 1   ? kStorage_Uniform
                                     : storageMode == 2 ? kStorage_MutableUniform
                                                        : kStorage_None);
    module->AddVariableDeclaration(module->CreateDeclarationStatement(declaration));
}

}
