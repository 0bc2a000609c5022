#pragma once

// Runs a compiled program over kLanes invocations at once.

#include "vm/Bytecode.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace beamkit::vm {

struct alignas(64) Reg
{
    union {
        float f[kLanes];
        std::int32_t i[kLanes];
        std::uint32_t u[kLanes];
    };
};

struct BlockView
{
    const std::byte* data = nullptr;
    std::size_t size = 0;
};

class Frame;

// What the machine asks of the renderer. Each call gets the frame and the instruction; `mask`
// has bit k set for every live lane k.
class IHost
{
public:
    virtual ~IHost() = default;
    virtual void Texture(Frame& frame, const Instr& in) = 0; // Tex, TexLod, TexFetch, TexSize
    virtual void Accumulate(Frame& frame, const Instr& in, std::uint32_t mask) = 0;
    virtual void Emit(Frame& frame, const Instr& in, std::uint32_t mask) = 0;
    virtual void Invoke(Frame& frame, const Instr& in, std::uint32_t mask) = 0;
    // Deliver: only setup's is heeded (by the renderer, per primitive).
    virtual void Deliver(Frame& frame, const Instr& in, std::uint32_t mask) { (void)frame, (void)in, (void)mask; }
};

class Frame
{
public:
    explicit Frame(const Program& program);

    // Writes the program's constants (and nothing else).
    void Reset();
    Reg& operator[](int r) { return _regs[static_cast<std::size_t>(r)]; }
    const Reg& operator[](int r) const { return _regs[static_cast<std::size_t>(r)]; }
    Reg* Data() { return _regs.data(); }
    const Program& Code() const { return *_program; }
    // The program's native code when it serves this frame (see NativeCode::Serves), else null.
    const NativeCode* Native() const { return _native; }

    // Lanes live at entry: bit k for lane k. Once per batch of every program run, so inline in
    // the caller: four lanes at a time, copied from a table of the sixteen patterns.
    void SetLiveLanes(std::uint32_t mask)
    {
        Reg& exec = _regs[kExec];
        for (int g = 0; g < kLanes; g += 4)
            std::memcpy(exec.i + g, kLiveQuads[(mask >> g) & 15u], sizeof kLiveQuads[0]);
    }
    std::uint32_t LiveLanes() const;

    const std::uint32_t* uniforms = nullptr; // the primitive's uniform image
    const BlockView* blocks = nullptr;       // its uniform blocks, Program::blockCount of them
    const std::atomic<bool>* stop = nullptr; // checked on backward jumps

private:
    // Lane k of pattern m is all ones when bit k of m is set.
    alignas(16) static constexpr std::int32_t kLiveQuads[16][4] = {
        {0, 0, 0, 0},    {-1, 0, 0, 0},    {0, -1, 0, 0},    {-1, -1, 0, 0},    {0, 0, -1, 0},    {-1, 0, -1, 0},
        {0, -1, -1, 0},  {-1, -1, -1, 0},  {0, 0, 0, -1},    {-1, 0, 0, -1},    {0, -1, 0, -1},   {-1, -1, 0, -1},
        {0, 0, -1, -1},  {-1, 0, -1, -1},  {0, -1, -1, -1},  {-1, -1, -1, -1}};

    const Program* _program;
    const NativeCode* _native = nullptr; // looked up once: every run asks
    std::vector<Reg> _regs;
};

// Runs from `entry` to the next End. Returns false when the stop flag ended it early.
bool Run(Frame& frame, int entry, IHost& host);

// Translates a finished program into native code where this machine runs programs so; once,
// before the program is shared between threads. Programs never prepared are interpreted.
void Prepare(const Program& program);

// Which kernel set Run uses on this machine ("avx512", "avx2" or "generic").
const char* KernelName();

}
