// The AVX-512 interpreter's handlers one instruction at a time, called from native code for the
// instructions it does not translate itself (built with the same options as MachineAvx512.cpp).
#include "vm/Jit.h"

#define BEAMKIT_RUN_NAME StepAvx512
#define BEAMKIT_SINGLE_STEP
#include "vm/MachineKernels.inl"

#include <exception>
#include <utility>

namespace beamkit::vm::kernels {

// The handlers' own lane functions without their decoding and dispatch, which native code does
// itself (the same inline code, built with the same options, so the same bits).
#define BEAMKIT_VF(r) (*reinterpret_cast<VF*>(r))
#define BEAMKIT_CVF(r) (*reinterpret_cast<const VF*>(r))
void SinAvx512(const Reg* a, Reg* d) { WideSin(BEAMKIT_CVF(a), BEAMKIT_VF(d)); }
void CosAvx512(const Reg* a, Reg* d) { WideCos(BEAMKIT_CVF(a), BEAMKIT_VF(d)); }
void TanAvx512(const Reg* a, Reg* d) { WideTan(BEAMKIT_CVF(a), BEAMKIT_VF(d)); }
void LogAvx512(const Reg* a, Reg* d) { WideLog(BEAMKIT_CVF(a), BEAMKIT_VF(d)); }
void PowAvx512(const Reg* a, const Reg* b, Reg* d) { WidePow(BEAMKIT_CVF(a), BEAMKIT_CVF(b), BEAMKIT_VF(d)); }
#undef BEAMKIT_VF
#undef BEAMKIT_CVF

namespace {
// One per thread: a run leaves at the first failure and takes it before anything else runs on
// the thread, and a run inside a host call takes its own before throwing it on.
thread_local std::exception_ptr t_failure;

// Runs `call`; an exception it throws is parked for the run to take once native code has left.
template <class Call>
bool Parked(Call&& call) noexcept
{
    try {
        call();
        return true;
    } catch (...) {
        t_failure = std::current_exception();
        return false;
    }
}

}

bool StepCall(Frame* frame, const Instr* ip, IHost* host) noexcept
{
    return Parked([&] { StepAvx512(*frame, ip, *host); });
}

bool AccumulateCall(IHost* host, Frame* frame, const Instr* ip, std::uint32_t mask) noexcept
{
    return Parked([&] { host->Accumulate(*frame, *ip, mask); });
}

bool EmitCall(IHost* host, Frame* frame, const Instr* ip, std::uint32_t mask) noexcept
{
    return Parked([&] { host->Emit(*frame, *ip, mask); });
}

std::exception_ptr TakeHostFailure() noexcept { return std::exchange(t_failure, nullptr); }

}
