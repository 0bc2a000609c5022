#pragma once

// Removes the register copies lowering leaves in finished machine code: a value computed into a
// temporary and then copied into a variable or an argument run is computed there directly, a copy
// back of a register that still holds the same value goes, and so do writes to temporaries that
// nothing reads. Each instruction the interpreter skips is a dispatch saved on every lane group
// of every invocation.

#include "vm/Bytecode.h"

namespace beamkit::ir {

// Registers below `firstTemp` are the program's named registers (the execution mask, built-ins
// and globals): the renderer and host calls read them, so they count as read at every host call
// and at the end of every entry. Registers from `firstConstant` on hold constants and are never
// written. Those between are temporaries and locals of the entries, read only by instructions.
void CoalesceCopies(vm::Program& program, int firstTemp, int firstConstant);

}
