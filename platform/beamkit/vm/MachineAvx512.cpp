// The interpreter built for AVX-512: one instruction per sixteen-lane register.
#define BEAMKIT_RUN_NAME RunAvx512
#include "vm/MachineKernels.inl"
