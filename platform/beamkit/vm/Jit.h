#pragma once

// Native code for a linked program: its bytecode translated once into x86-64 AVX-512 instructions,
// run in place of the interpreter where the processor has AVX-512. The register file stays in the
// frame; plain arithmetic becomes vector instructions on it, every other instruction calls the
// interpreter's own code for that one instruction, so both give the same bits.

#include "vm/Machine.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace beamkit::vm {

class NativeCode
{
public:
    // Null when the processor lacks AVX-512 or the code cannot be translated; the interpreter
    // then runs the program. A translation that fails says why in the program's nativeFailure.
    static std::unique_ptr<NativeCode> Translate(const Program& program);
    ~NativeCode();
    NativeCode(const NativeCode&) = delete;
    NativeCode& operator=(const NativeCode&) = delete;

    // Whether this code was made for the program the frame runs (a copied program has its own
    // instructions and is interpreted).
    bool Serves(const Frame& frame) const { return frame.Code().code.data() == _instructions; }
    // Whether Run may start at `entry`: instruction 0 and the program's entry points only.
    bool Enters(int entry) const { return Entry(entry) != nullptr; }
    // Runs from `entry` (one it Enters) to the next End, as the interpreter does; what the host
    // throws comes out of here as it would out of the interpreter.
    bool Run(Frame& frame, int entry, IHost& host) const;
    std::size_t Bytes() const { return _bytes; }
    // Whether runs use native code now (see UseNativeCode); code exists only where the processor
    // has AVX-512 and BEAMKIT_JIT=0 is not set, so a frame's code needs only this asked on a run.
    static bool On() { return s_on.load(std::memory_order_relaxed); }

private:
    friend void UseNativeCode(bool on);
    friend bool NativeCodeRan();
    friend void FailTranslations(int count);
    static std::atomic<bool> s_on;
    static std::atomic<bool> s_ran;
    static std::atomic<int> s_failures;

    NativeCode() = default;
    using EntryFn = bool (*)(Frame*, Reg*, IHost*, const void* at, const Instr* code);

    // Where the code of instruction `entry` starts, when Run may enter there.
    const void* Entry(int entry) const
    {
        for (int k = 0; k < kEntries; ++k)
            if (_entryAt[k] == entry)
                return static_cast<const char*>(_memory) + _entryOffset[k];
        return nullptr;
    }

    // Instruction 0 and the four entry points. What every run reads shares one cache line,
    // which the rest of a pass tends to push out between runs.
    static constexpr int kEntries = 5;
    alignas(64) EntryFn _enter = nullptr;
    void* _memory = nullptr;
    const Instr* _instructions = nullptr;
    std::int32_t _entryAt[kEntries] = {-1, -1, -1, -1, -1}; // instruction index, -1 when unused
    std::uint32_t _entryOffset[kEntries] = {};
    std::size_t _mapped = 0;
    std::size_t _bytes = 0;
};

// Whether this process runs programs as native code (AVX-512 present, not turned off by
// BEAMKIT_JIT=0 in the environment or by a test).
bool NativeCodeEnabled();
// Whether programs get native code at all in this process, whatever UseNativeCode says.
bool ProcessorRunsNativeCode();
// For tests: run every program in the interpreter (false) or as native code where it has some.
void UseNativeCode(bool on);
// For tests: whether any program ran as native code since the last call.
bool NativeCodeRan();
// For tests: the next `count` translations fail (with that reason) where they would succeed.
void FailTranslations(int count);

namespace kernels {
// The AVX-512 interpreter's code for the one instruction at `ip` (never a jump or End).
bool StepAvx512(Frame& frame, const Instr* ip, IHost& host);
// Single instructions native code calls directly: the transcendentals on whole registers (which
// cannot throw), and the host calls once the live mask (never 0) is known.
void SinAvx512(const Reg* a, Reg* d);
void CosAvx512(const Reg* a, Reg* d);
void TanAvx512(const Reg* a, Reg* d);
void LogAvx512(const Reg* a, Reg* d);
void PowAvx512(const Reg* a, const Reg* b, Reg* d);
// Every call out of native code that may throw goes through one of these. An exception cannot
// unwind through native frames (they have no unwind information), so it is caught here and kept
// for this thread, the call returns false and native code leaves at once; Run throws it again.
bool StepCall(Frame* frame, const Instr* ip, IHost* host) noexcept;
bool AccumulateCall(IHost* host, Frame* frame, const Instr* ip, std::uint32_t mask) noexcept;
bool EmitCall(IHost* host, Frame* frame, const Instr* ip, std::uint32_t mask) noexcept;
// The exception a call above caught on this thread since the last take, if any.
std::exception_ptr TakeHostFailure() noexcept;
}

}
