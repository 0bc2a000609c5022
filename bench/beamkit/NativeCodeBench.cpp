// What translating a program into native code costs at link time: a program of every kind of
// instruction, in the proportions of a lowered shading program's own mix of arithmetic, compares,
// masked moves, jumps and calls out, translated whole; reported per instruction. And what running
// it costs for the instructions whose native code takes one of two ways by the values it meets:
// integer division (numerators below 2^24 or not) and pairs of block loads (both words of every
// lane inside the block, or one word of a lane past its end), one thread, per instruction. And
// code shaped as lowered shading code (hash chains, vector arithmetic, masked branches) with its
// temporaries known to the translation or not (every result then goes to memory at once).

#include "vm/Jit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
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


class NoHost final : public beamkit::vm::IHost
{
public:
    void Texture(beamkit::vm::Frame&, const Instr&) override {}
    void Accumulate(beamkit::vm::Frame&, const Instr&, std::uint32_t) override {}
    void Emit(beamkit::vm::Frame&, const Instr&, std::uint32_t) override {}
    void Invoke(beamkit::vm::Frame&, const Instr&, std::uint32_t) override {}
};

// Runs `body` (64 copies of it, then End) over a frame whose registers 1-15 hold lane k of
// register r as `lanes(r, k)`; the block is 4 KiB of words (its last `shortBy` bytes cut off).
template <class Lanes>
void RunNative(benchmark::State& state, const std::vector<Instr>& body, Lanes lanes, std::size_t shortBy = 0)
{
    beamkit::vm::Program p;
    p.registers = 64;
    for (int copy = 0; copy < 64; ++copy)
        p.code.insert(p.code.end(), body.begin(), body.end());
    p.code.push_back(Instr{Opcode::End});
    p.native = beamkit::vm::NativeCode::Translate(p);
    if (!p.native) {
        state.SkipWithError("no native code on this machine");
        return;
    }
    static std::uint32_t words[1024];
    for (std::uint32_t k = 0; k < 1024; ++k)
        words[k] = k * 2654435761u;
    const beamkit::vm::BlockView block{reinterpret_cast<const std::byte*>(words), sizeof words - shortBy};
    beamkit::vm::Frame frame(p);
    frame.SetLiveLanes(0xFFFFu);
    for (int r = 1; r < 16; ++r)
        for (int k = 0; k < beamkit::vm::kLanes; ++k)
            frame[r].i[k] = lanes(r, k);
    frame.blocks = &block;
    NoHost host;
    for (auto _ : state) {
        p.native->Run(frame, 0, host);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_instruction"] = benchmark::Counter(static_cast<double>(p.code.size() - 1),
                                                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// x % y and x / y, x from register 1 or 2 (their own results feed nothing, so every division
// stands alone, as in a shading program's index arithmetic).
void BM_RunIntegerDivision(benchmark::State& state)
{
    const bool wide = state.range(0) != 0;
    RunNative(state, {Instr{Opcode::IMod, 20, 1, 3, 0, 0, 0}, Instr{Opcode::IDiv, 21, 2, 3, 0, 0, 0}},
              [wide](int r, int k) {
                  if (r == 3)
                      return 3 + k;
                  return wide && k == 5 ? 1 << 30 : 1000003 * (k + 1) + r;
              });
    state.SetLabel(wide ? "a numerator past 2^24" : "numerators below 2^24");
}
BENCHMARK(BM_RunIntegerDivision)->Arg(0)->Arg(1);

// Two words of one eight-byte element at indices spread over the block, which is whole or cut
// four bytes short, leaving one lane's element half inside.
void BM_RunBlockLoadPair(benchmark::State& state)
{
    const bool cut = state.range(0) != 0;
    RunNative(state, {Instr{Opcode::BLoad, 20, 0, 1, 0, 0, 8}, Instr{Opcode::BLoad, 21, 0, 1, 0, 4, 8}},
              [](int, int k) { return k == 0 ? 511 : (k * 37) % 511; }, cut ? 4 : 0);
    state.SetLabel(cut ? "one lane half inside" : "every lane inside");
}
BENCHMARK(BM_RunBlockLoadPair)->Arg(0)->Arg(1);

// 64 blocks as lowering leaves them: a hash of two ints, its float, a direction normalised and
// dotted, a branch taken by some lanes that changes a local under the narrowed mask, and exp.
// Registers 1-15 are the inputs (named), 16-63 the temporaries and locals.
beamkit::vm::Program ShadingLikeProgram(bool temporariesKnown)
{
    beamkit::vm::Program p;
    p.registers = 64;
    if (temporariesKnown) {
        p.firstTemp = 16;
        p.firstConstant = 64;
    }
    auto& c = p.code;
    for (int block = 0; block < 64; ++block) {
        const auto at = static_cast<std::int32_t>(c.size());
        c.insert(c.end(), {
            Instr{Opcode::IMul, 16, 1, 2, 0, 0, 0},   Instr{Opcode::IAdd, 17, 16, 3, 0, 0, 0},
            Instr{Opcode::IShr, 18, 17, 4, 0, 0, 0},  Instr{Opcode::IXor, 17, 17, 18, 0, 0, 0},
            Instr{Opcode::IMul, 17, 17, 5, 0, 0, 0},  Instr{Opcode::IShr, 18, 17, 4, 0, 0, 0},
            Instr{Opcode::IXor, 17, 17, 18, 0, 0, 0}, Instr{Opcode::IAnd, 17, 17, 6, 0, 0, 0},
            Instr{Opcode::I2F, 19, 17, 0, 0, 0, 0},   Instr{Opcode::FMul, 20, 19, 7, 0, 0, 0},
            Instr{Opcode::FMul, 21, 8, 20, 0, 0, 0},  Instr{Opcode::FSub, 22, 9, 20, 0, 0, 0},
            Instr{Opcode::FAdd, 23, 10, 21, 0, 0, 0}, Instr{Opcode::Norm3, 24, 21, 0, 0, 0, 0},
            Instr{Opcode::Dot3, 27, 24, 8, 0, 0, 0},  Instr{Opcode::FMax, 28, 27, 11, 0, 0, 0},
            Instr{Opcode::FLt, 29, 20, 12, 0, 0, 0},  Instr{Opcode::IAnd, 30, 0, 29, 0, 0, 0},
            Instr{Opcode::JmpNone, 0, 30, 0, 0, at + 25, 0},
            Instr{Opcode::Mov, 31, 0, 0, 0, 0, 0},    Instr{Opcode::Mov, 0, 30, 0, 0, 0, 0},
            Instr{Opcode::FMul, 32, 28, 28, 0, 0, 0}, Instr{Opcode::FMad, 33, 32, 20, 28, 0, 0},
            Instr{Opcode::MovMasked, 40, 33, 0, 0, 0, 0}, Instr{Opcode::Mov, 0, 31, 0, 0, 0, 0},
            /*at + 25*/ Instr{Opcode::FMul, 34, 40, 11, 0, 0, 0}, Instr{Opcode::FExp, 35, 34, 0, 0, 0, 0},
            Instr{Opcode::FAdd, 13, 13, 35, 0, 0, 0},
        });
    }
    c.push_back(Instr{Opcode::End});
    return p;
}

void BM_RunShadingLikeCode(benchmark::State& state)
{
    const bool known = state.range(0) != 0;
    beamkit::vm::Program p = ShadingLikeProgram(known);
    p.native = beamkit::vm::NativeCode::Translate(p);
    if (!p.native) {
        state.SkipWithError("no native code on this machine");
        return;
    }
    // Ints in 1-6 (the hash's inputs, shift and mask), floats in 7-15 (7 scales the hash to
    // [0, 1), 12 is the branch's threshold).
    beamkit::vm::Frame frame(p);
    for (int r = 1; r < 16; ++r)
        for (int k = 0; k < beamkit::vm::kLanes; ++k) {
            if (r <= 6)
                frame[r].i[k] = r == 4 ? 13 : r == 6 ? 0xFFFF : 1000003 * (k + r) + 7 * r;
            else
                frame[r].f[k] = r == 7 ? 1.0f / 65536.0f : r == 12 ? 0.5f : 0.125f * static_cast<float>(r % 7 + 1);
        }
    frame.SetLiveLanes(0xFFFFu);
    NoHost host;
    for (auto _ : state) {
        for (int k = 0; k < beamkit::vm::kLanes; ++k)
            frame[13].f[k] = 0.0f; // the sum starts again
        p.native->Run(frame, 0, host);
        benchmark::ClobberMemory();
    }
    state.SetLabel(known ? "temporaries known" : "every register named");
    state.counters["ns_per_instruction"] = benchmark::Counter(static_cast<double>(p.code.size() - 1),
                                                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunShadingLikeCode)->Arg(0)->Arg(1);

}
