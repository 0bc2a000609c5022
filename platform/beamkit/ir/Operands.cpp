/*
 * Sorts machine instructions into classes and works out, for one instruction, which registers it
 * reads and writes and whether the execution mask matters to it. AccessOf asks IsUnary and
 * IsBinary first and sends only the other shapes through its own switch. The result depends on the
 * instruction alone. Registers that a host call or the end of an entry reads by name are not in
 * it, so a caller adds them, using IsHost to find the host calls.
 */
#include "ir/Operands.h"

namespace beamkit::ir {

using vm::Instr;
using vm::Opcode;

bool IsJump(Opcode op) { return op == Opcode::Jmp || op == Opcode::JmpNone || op == Opcode::Loop; }
bool IsTexture(Opcode op) { return op == Opcode::Tex || op == Opcode::TexLod || op == Opcode::TexFetch || op == Opcode::TexSize; }
// Texture opcodes count through IsTexture, so one added there becomes a host call without a change
// here.
bool IsHost(Opcode op)
{
    return op == Opcode::Accum || op == Opcode::Emit || op == Opcode::Invoke || op == Opcode::Deliver || IsTexture(op);
}

// An opcode listed here must read one register at a and write one at d: AccessOf returns on that
// basis before reaching its switch.
bool IsUnary(Opcode op)
{
    switch (op) {
    case Opcode::Mov: case Opcode::FNeg: case Opcode::FAbs: case Opcode::FFloor: case Opcode::FCeil: case Opcode::FFract:
    case Opcode::FSqrt: case Opcode::FRsqrt: case Opcode::FSign: case Opcode::FSin: case Opcode::FCos: case Opcode::FTan:
    case Opcode::FAsin: case Opcode::FAcos: case Opcode::FAtan: case Opcode::FExp: case Opcode::FLog: case Opcode::FExp2:
    case Opcode::FLog2: case Opcode::INeg: case Opcode::INot: case Opcode::IAbs: case Opcode::ISign: case Opcode::I2F:
    case Opcode::F2I: case Opcode::B2F: case Opcode::B2I: case Opcode::F2B: case Opcode::I2B:
        return true;
    default:
        return false;
    }
}

bool IsBinary(Opcode op)
{
    switch (op) {
    case Opcode::FAdd: case Opcode::FSub: case Opcode::FMul: case Opcode::FDiv: case Opcode::FMin: case Opcode::FMax:
    case Opcode::FMod: case Opcode::FAtan2: case Opcode::FPow: case Opcode::FLt: case Opcode::FLe: case Opcode::FGt:
    case Opcode::FGe: case Opcode::FEq: case Opcode::FNe: case Opcode::IAdd: case Opcode::ISub: case Opcode::IMul:
    case Opcode::IDiv: case Opcode::IMod: case Opcode::IShl: case Opcode::IShr: case Opcode::IAnd: case Opcode::IOr:
    case Opcode::IXor: case Opcode::IAndN: case Opcode::IMin: case Opcode::IMax: case Opcode::ILt: case Opcode::ILe:
    case Opcode::IGt: case Opcode::IGe: case Opcode::IEq: case Opcode::INe:
        return true;
    default:
        return false;
    }
}

Access AccessOf(const Instr& in)
{
    Access x;
    const auto write = [&](int n) { x.writes = Span{in.d, n, 1}; };
    if (IsUnary(in.op)) {
        x.Read(in, &Instr::a, 1);
        write(1);
        return x;
    }
    if (IsBinary(in.op)) {
        x.Read(in, &Instr::a, 1);
        x.Read(in, &Instr::b, 1);
        write(1);
        return x;
    }
    switch (in.op) {
    case Opcode::MovMasked:
        x.Read(in, &Instr::a, 1);
        // Lanes outside the mask keep the old d, so it counts as a read; otherwise an earlier
        // write to d would look dead.
        x.Read(in, &Instr::d, 1);
        x.readsExec = true;
        x.partial = true;
        write(1);
        break;
    case Opcode::Sel: case Opcode::FMad:
        x.Read(in, &Instr::a, 1);
        x.Read(in, &Instr::b, 1);
        x.Read(in, &Instr::c, 1);
        write(1);
        break;
    case Opcode::Dot2: case Opcode::Dot3: case Opcode::Dot4: {
        const int n = in.op == Opcode::Dot2 ? 2 : in.op == Opcode::Dot3 ? 3 : 4;
        x.Read(in, &Instr::a, n);
        x.Read(in, &Instr::b, n);
        write(1);
        break;
    }
    case Opcode::Norm3:
        x.Read(in, &Instr::a, 3);
        write(3);
        break;
    case Opcode::Cross3:
        x.Read(in, &Instr::a, 3);
        x.Read(in, &Instr::b, 3);
        write(3);
        break;
    case Opcode::JmpNone:
        x.Read(in, &Instr::a, 1);
        break;
    case Opcode::Gather:
        x.Read(in, &Instr::b, 1);
        // The register picked depends on the index in b at run time, so the whole run counts as
        // read: a = 10, imm = 4, imm2 = 3 gives 10, 13, 16 and 19.
        x.Read(in, &Instr::a, std::max(in.imm, 1), in.imm2);
        write(1);
        break;
    case Opcode::Scatter:
        x.Read(in, &Instr::b, 1);
        x.Read(in, &Instr::c, 1);
        x.Read(in, &Instr::a, std::max(in.imm, 1), in.imm2);
        x.readsExec = true;
        x.partial = true;
        // Built without Read, which clamps the stride itself, so the clamp is repeated to keep
        // both spans of the array equal.
        x.writes = Span{in.a, std::max(in.imm, 1), std::max(in.imm2, 1)};
        break;
    case Opcode::ULoad:
        write(1);
        break;
    case Opcode::ULoadIdx: case Opcode::BLoad:
        x.Read(in, &Instr::b, 1);
        write(1);
        break;
    case Opcode::Tex: case Opcode::TexLod: case Opcode::TexFetch: case Opcode::TexSize:
        // Whatever the variant, no more than these.
        x.Read(in, &Instr::a, 1);
        x.Read(in, &Instr::b, 3);
        x.Read(in, &Instr::c, 1);
        // Since d is not among the reads, partial is the only sign that earlier values in these
        // four registers can survive.
        x.writes = Span{in.d, 4, 1};
        x.partial = true; // a variant may leave some of the four alone
        break;
    case Opcode::Accum:
        x.Read(in, &Instr::a, 1);
        x.Read(in, &Instr::b, std::max(in.imm, 1));
        x.readsExec = true;
        break;
    case Opcode::Emit:
        x.Read(in, &Instr::a, 3);
        x.Read(in, &Instr::b, 3);
        x.Read(in, &Instr::c, 2);
        // Here d is a source, not a destination. This fourth run fills reads and fields; a fifth
        // would overrun them.
        x.Read(in, &Instr::d, 2); // up to two primitives
        x.readsExec = true;
        break;
    case Opcode::Invoke: case Opcode::Deliver:
        x.Read(in, &Instr::a, 1);
        x.readsExec = true;
        break;
    // An opcode added without a case also lands here and appears to touch no register.
    default: // Jmp, Loop, End
        break;
    }
    return x;
}

}
