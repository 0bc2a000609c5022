// The interpreter built for AVX2 with FMA; compiled with those instructions enabled (see the
// folder's CMakeLists) and chosen at run time only where the processor has them.
#define BEAMKIT_RUN_NAME RunAvx2
#include "vm/MachineKernels.inl"
