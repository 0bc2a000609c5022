#pragma once

// What each machine instruction reads and writes, for the passes that rewrite finished code.

#include "vm/Bytecode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace beamkit::ir {

// Instructions a walk over the code from one write to the reads of its value looks at before it
// gives up and keeps the code as it is: a walk ends at the register's next write, which with
// stack-allocated temporaries is often only after the body of an inlined call. Long walks are
// allowed until the whole pass has spent a share that keeps it linear in the program's size;
// after that the short budget holds.
constexpr int kWalkBudget = 4096;
constexpr int kShortWalkBudget = 256;
constexpr std::size_t kLongWalksPerInstruction = 256;

// A run of registers first, first + stride, ... (count of them).
struct Span
{
    int first = 0;
    int count = 0;
    int stride = 1;
    bool Holds(int r) const { return count > 0 && r >= first && r < first + count * stride && (r - first) % stride == 0; }
};

bool IsJump(vm::Opcode op);
bool IsTexture(vm::Opcode op);
// Calls out to the renderer, which reads the named registers (ray attributes, built-ins) itself.
bool IsHost(vm::Opcode op);
bool IsUnary(vm::Opcode op);
bool IsBinary(vm::Opcode op);

// What an instruction reads and writes, explicitly. Host calls and the end of an entry also read
// every named register; that is added by the callers.
struct Access
{
    Span reads[4];
    // The operand each read run starts at, so a pass can point it at another register.
    std::uint16_t vm::Instr::* fields[4] = {};
    int readCount = 0;
    Span writes;
    bool partial = false; // the write keeps the lanes the execution mask leaves out
    bool readsExec = false;

    void Read(const vm::Instr& in, std::uint16_t vm::Instr::* field, int count, int stride = 1)
    {
        fields[readCount] = field;
        reads[readCount++] = Span{in.*field, count, std::max(stride, 1)};
    }
};

Access AccessOf(const vm::Instr& in);

}
