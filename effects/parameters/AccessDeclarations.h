#pragma once

#include <string>

namespace Corvane::Effects {

class Expression;
class Module;
class Type;

// Adds "qualifier type name = clone of initializer;" to the module's variable declarations, the
// qualifier by storage mode (0 none, 1 uniform, 2 mutable uniform).
void AddAccessDeclaration(Module* module, Type* type, const std::string& name, int storageMode,
                          const Expression* initializer);

}
