#pragma once

// Turns a linked program's checked tree into code for the wide machine. Every user function is
// inlined at its call sites (the language has no recursion); control flow becomes execution-mask
// updates and jumps that skip code no lane needs.

#include "bksl/Ast.h"
#include "vm/Bytecode.h"

#include <memory>
#include <string>

namespace beamkit::ir {

struct LowerOutput
{
    bool ok = false;
    std::string error; // why the program cannot run, when !ok
    // Where lowering stopped: the unit (index into the linked program's units, -1 when unknown)
    // and its source line (0 when unknown).
    int unit = -1;
    int line = 0;
    std::shared_ptr<const vm::Program> program;
};

LowerOutput Lower(const bksl::LinkedProgram& program);

}
