/*
 * Chooses how a program runs and sets up the registers it runs on. Prepare may attach native code
 * to a program, a Frame picks that pointer up in its constructor, and Run then takes either the
 * native code or the interpreter kernel chosen for this processor. Prepare must therefore come
 * before the program's frames are built, or they stay interpreted.
 */
#include "vm/Machine.h"

#include "vm/Jit.h"

#include <cstring>
#include <sstream>

namespace beamkit::vm {

namespace kernels {
bool RunGeneric(Frame& frame, int entry, IHost& host);
bool RunAvx2(Frame& frame, int entry, IHost& host);
bool RunAvx512(Frame& frame, int entry, IHost& host);
}

namespace {

using RunFn = bool (*)(Frame&, int, IHost&);

struct Dispatch
{
    RunFn run = &kernels::RunGeneric;
    const char* name = "generic";
    Dispatch()
    {
        __builtin_cpu_init();
        // Widest first: a processor with AVX-512 would normally pass the AVX2 test too.
        if (__builtin_cpu_supports("avx512f")) {
            run = &kernels::RunAvx512;
            name = "avx512";
        } else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
            run = &kernels::RunAvx2;
            name = "avx2";
        }
    }
};

const Dispatch& Kernels()
{
    static const Dispatch d;
    return d;
}

}

const char* OpcodeName(Opcode op)
{
    static const char* const kNames[] = {
#define BEAMKIT_OP_NAME(name) #name,
        BEAMKIT_OPCODES(BEAMKIT_OP_NAME)
#undef BEAMKIT_OP_NAME
    };
    return kNames[static_cast<int>(op)];
}

std::string Program::Disassemble() const
{
    std::ostringstream out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const Instr& in = code[i];
        out << i << ": " << OpcodeName(in.op) << " d" << in.d << " a" << in.a << " b" << in.b << " c" << in.c << " #"
            << in.imm << " #" << in.imm2 << "\n";
    }
    return out.str();
}

// Keeps plain pointers to the program and its native code, so the program must outlive the frame.
Frame::Frame(const Program& program) : _program(&program), _regs(static_cast<std::size_t>(program.registers > 0 ? program.registers : 1))
{
    if (program.native && program.native->Serves(*this))
        _native = program.native.get();
    Reset();
}

void Frame::Reset()
{
    for (const auto& [r, bits] : _program->constants)
        for (int k = 0; k < kLanes; ++k)
            _regs[static_cast<std::size_t>(r)].u[k] = bits;
}

std::uint32_t Frame::LiveLanes() const
{
    std::uint32_t m = 0;
    // Any nonzero value counts as live: lanes 0 and 2 nonzero give 1 | 4 = 5.
    for (int k = 0; k < kLanes; ++k)
        m |= (_regs[kExec].i[k] != 0 ? 1u : 0u) << k;
    return m;
}

bool Run(Frame& frame, int entry, IHost& host)
{
    // A negative entry runs nothing and counts as finished, not as stopped.
    if (entry < 0)
        return true;
    const NativeCode* native = frame.Native();
    if (native && native->Enters(entry) && NativeCode::On())
        return native->Run(frame, entry, host);
    return Kernels().run(frame, entry, host);
}

void Prepare(const Program& program)
{
    // A failed translation leaves native null, so another Prepare would try again.
    if (!program.native && std::strcmp(Kernels().name, "avx512") == 0)
        program.native = NativeCode::Translate(program);
}

const char* KernelName() { return Kernels().name; }

}
