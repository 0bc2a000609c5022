#pragma once

// Moves the work of the per-invocation entries (main and the vertex stage) that depends only on
// constants and the primitive's uniforms into the init entry, which runs once when the renderer
// makes a primitive's setup image. The results stay in registers of their own that no entry
// writes, listed as globals so that the image carries them to every batch; the renderer restores
// per batch only what a batch may change, so a moved value costs nothing per batch.

#include "vm/Bytecode.h"

namespace beamkit::ir {

// Register ranges as for CoalesceCopies. New registers go after all the program's registers,
// never past `maxRegisters`.
void HoistInvariants(vm::Program& program, int firstTemp, int firstConstant, int maxRegisters);

}
