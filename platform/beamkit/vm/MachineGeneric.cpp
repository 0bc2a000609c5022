// The interpreter built for the baseline instruction set.
#define BEAMKIT_RUN_NAME RunGeneric
#include "vm/MachineKernels.inl"
