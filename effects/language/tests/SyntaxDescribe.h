#pragma once

// Test helper: a compact text of an expression or statement tree, so a test states the shape it
// expects in one line.

#include "effects/language/Module.h"
#include "effects/language/String.h"

#include <string>

namespace Corvane::Effects::Testing {

std::string Describe(const Expression* node);
std::string Describe(const Statement* node);
std::string Describe(const Type* node);

}
