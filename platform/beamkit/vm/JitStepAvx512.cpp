// The AVX-512 interpreter's handlers one instruction at a time, called from native code for the
// instructions it does not translate itself (built with the same options as MachineAvx512.cpp).
#include "vm/Jit.h"

#define BEAMKIT_RUN_NAME StepAvx512
#define BEAMKIT_SINGLE_STEP
#include "vm/MachineKernels.inl"
