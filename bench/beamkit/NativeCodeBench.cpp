// What translating a program into native code costs at link time: a program of every kind of
// instruction, in the proportions of a lowered shading program's own mix of arithmetic, compares,
// masked moves, jumps and calls out, translated whole; reported per instruction.

#include "vm/Jit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using beamkit::vm::Instr;
using beamkit::vm::Opcode;

beamkit::vm::Program MixedProgram(int instructions)
{
    const Opcode mix[] = {Opcode::FMul, Opcode::FAdd, Opcode::Mov, Opcode::IAnd, Opcode::Norm3, Opcode::MovMasked,
                          Opcode::FDiv, Opcode::FMad, Opcode::ULoad, Opcode::FMax, Opcode::Dot3, Opcode::IMul,
                          Opcode::FLe, Opcode::IDiv, Opcode::BLoad, Opcode::FExp, Opcode::FPow, Opcode::Cross3,
                          Opcode::F2I, Opcode::Accum};
    beamkit::vm::Program p;
    p.registers = 64;
    for (int i = 0; i < instructions; ++i) {
        if (i % 16 == 15) {
            p.code.push_back(Instr{Opcode::JmpNone, 0, 0, 0, 0, i + 1, 0});
            continue;
        }
        const Opcode op = mix[static_cast<std::size_t>(i) % std::size(mix)];
        const auto r = static_cast<std::uint16_t>(1 + i % 40);
        p.code.push_back(Instr{op, r, static_cast<std::uint16_t>(op == Opcode::BLoad ? 0 : r + 4), static_cast<std::uint16_t>(r + 8),
                               static_cast<std::uint16_t>(r + 12), 3, 4});
    }
    p.code.push_back(Instr{Opcode::End});
    return p;
}

void BM_TranslateToNativeCode(benchmark::State& state)
{
    const beamkit::vm::Program p = MixedProgram(static_cast<int>(state.range(0)));
    if (!beamkit::vm::NativeCode::Translate(p)) {
        state.SkipWithError("no native code on this machine");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto code = beamkit::vm::NativeCode::Translate(p);
        bytes = code->Bytes();
        benchmark::DoNotOptimize(code.get());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.code.size()));
    state.counters["bytes_per_instruction"] = static_cast<double>(bytes) / static_cast<double>(p.code.size());
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(p.code.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TranslateToNativeCode)->Arg(500)->Arg(20000)->Unit(benchmark::kMicrosecond);

}
