// Programs as native code against the AVX-512 interpreter: every instruction over lane values that
// sit on the edges of their rules (NaN, signed zeros, infinities, subnormals, the int range,
// indices outside their arrays), with partial live masks and with the destination also a source;
// jumps, loops and the stop flag; the host calls with their masks; and the code's memory, never
// writable and executable at once. Skipped where the processor has no AVX-512.

#include "vm/Jit.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace beamkit::vm::kernels {
bool RunAvx512(Frame& frame, int entry, IHost& host);
}

namespace beamkit::testing {
namespace {

using vm::Instr;
using vm::Opcode;

bool HaveNativeCode()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && vm::NativeCodeEnabled();
}

std::uint32_t Bits(float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return u; }
bool IsNaN(std::uint32_t u) { return (u & 0x7FFFFFFFu) > 0x7F800000u; }

// Which NaN comes out of an operation on two NaNs follows the operand order the compiler picked
// for the interpreter's handler, which shifts with unrelated edits to it and between optimised and
// sanitizer builds (which also floor through the C library, leaving signalling NaNs alone). So a
// NaN lane of a float result must be a NaN on both paths; every other lane must match bit for bit.
bool NaNsMayDiffer(Opcode op)
{
    const auto at = [](Opcode o) { return static_cast<int>(o); };
    const bool arithmetic = (at(op) >= at(Opcode::FAdd) && at(op) <= at(Opcode::FLog2)) ||
                            (at(op) >= at(Opcode::Dot2) && at(op) <= at(Opcode::Cross3));
    return arithmetic && op != Opcode::FNeg && op != Opcode::FAbs;
}

// Records every call with its mask and the registers it was given; Texture writes a pattern
// into its four destination registers so that the effect is seen.
class RecordingHost final : public vm::IHost
{
public:
    std::vector<std::string> calls;
    void Texture(vm::Frame& frame, const Instr& in) override
    {
        calls.push_back("tex " + std::to_string(static_cast<int>(in.op)) + " " + std::to_string(in.d));
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < vm::kLanes; ++k)
                frame[in.d + c].u[k] = frame[in.b].u[k] ^ static_cast<std::uint32_t>(c * 977 + k);
    }
    void Accumulate(vm::Frame&, const Instr& in, std::uint32_t mask) override { Record("accum", in, mask); }
    void Emit(vm::Frame&, const Instr& in, std::uint32_t mask) override { Record("emit", in, mask); }
    void Invoke(vm::Frame& frame, const Instr& in, std::uint32_t mask) override
    {
        Record("invoke", in, mask);
        frame[in.a].u[0] ^= 0x5A5A5A5Au; // the host may change registers
    }

private:
    void Record(const char* what, const Instr& in, std::uint32_t mask)
    {
        calls.push_back(std::string(what) + " " + std::to_string(in.a) + " " + std::to_string(mask));
    }
};

// Lane values for every operand: floats on the edges, and ints on theirs (the same pool serves
// both, since each instruction reads the bits as its own kind).
const std::vector<std::uint32_t>& Pool()
{
    static const std::vector<std::uint32_t> pool = [] {
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<std::uint32_t> v;
        for (float f : {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -2.5f, 2.5f, 0.3f, 7.75f, -7.75f, 3.0f, 1e-40f, -1e-40f,
                        std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                        inf, -inf, 2147483648.0f, -2147483648.0f, 2147483520.0f, -2147483904.0f, 3e9f, -3e9f, 1e20f, 8193.7f,
                        -9000.25f, 88.5f, -104.5f, 1e-7f})
            v.push_back(Bits(f));
        v.push_back(0x7FC00000u); // quiet NaN
        v.push_back(0xFFC00001u); // negative NaN with payload
        v.push_back(0x7F800001u); // signalling NaN
        for (std::int32_t i : {0, 1, -1, 2, -2, 3, 7, -7, 31, 32, 33, -33, 100, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min() + 1, 65536, -65537})
            v.push_back(static_cast<std::uint32_t>(i));
        return v;
    }();
    return pool;
}

constexpr int kA = 4, kB = 8, kC = 12, kD = 16, kRegisters = 40;

struct Outcome
{
    std::vector<std::uint32_t> regs;
    std::vector<std::string> calls;
    bool returned = false;
};

// Runs `code` from instruction 0 on a frame whose registers hold pool values picked by `round`,
// with `live` as the execution mask, through the interpreter or the native code.
Outcome RunOnce(const vm::Program& p, int round, std::uint32_t live, bool native, const std::uint32_t* uniforms,
                const vm::BlockView* blocks, const std::atomic<bool>* stop = nullptr)
{
    const std::vector<std::uint32_t>& pool = Pool();
    vm::Frame frame(p);
    for (int r = 1; r < p.registers; ++r)
        for (int k = 0; k < vm::kLanes; ++k)
            frame[r].u[k] = pool[static_cast<std::size_t>(k * 7 + r * 13 + round * 5 + (k * round) % 11) % pool.size()];
    frame.SetLiveLanes(live);
    frame.uniforms = uniforms;
    frame.blocks = blocks;
    frame.stop = stop;
    RecordingHost host;
    Outcome out;
    if (native) {
        EXPECT_TRUE(p.native && p.native->Serves(frame));
        out.returned = p.native->Run(frame, 0, host);
    } else {
        out.returned = vm::kernels::RunAvx512(frame, 0, host);
    }
    for (int r = 0; r < p.registers; ++r)
        for (int k = 0; k < vm::kLanes; ++k)
            out.regs.push_back(frame[r].u[k]);
    out.calls = host.calls;
    return out;
}

vm::Program Finish(std::vector<Instr> code, int registers = kRegisters)
{
    vm::Program p;
    p.registers = registers;
    p.code = std::move(code);
    p.native = vm::NativeCode::Translate(p);
    return p;
}

// Both paths from the same start, over many rounds of inputs and several masks: every register
// and every host call the same.
// Registers from `observed` on are left out (a program's temporaries, which nothing outside the
// code reads).
void ExpectSame(const vm::Program& p, const std::string& what, int rounds = 24, int observed = 1 << 30)
{
    bool looseNaNs = false; // see NaNsMayDiffer
    for (const Instr& in : p.code)
        looseNaNs = looseNaNs || NaNsMayDiffer(in.op);
    ASSERT_TRUE(p.native) << what << ": not translated";
    static const std::uint32_t uniforms[64] = {0x3F800000u, 0xBF800000u, 0x7FC00000u, 0x80000000u, 5, 6, 7, 8, 9, 10};
    static const std::uint32_t blockData[7] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u,
                                               0x55555555u, 0x66666666u, 0x77777777u};
    // 24 bytes, none, then 28, 12 and 8 bytes (sizes that leave part of an element).
    const auto* data = reinterpret_cast<const std::byte*>(blockData);
    const vm::BlockView blocks[5] = {{data, 24}, {nullptr, 0}, {data, 28}, {data, 12}, {data, 8}};
    for (int round = 0; round < rounds; ++round)
        for (std::uint32_t live : {0xFFFFu, 0x0000u, 0x8001u, 0x5A5Au, 0x0010u}) {
            const Outcome want = RunOnce(p, round, live, false, uniforms, blocks);
            const Outcome got = RunOnce(p, round, live, true, uniforms, blocks);
            ASSERT_EQ(got.returned, want.returned) << what;
            ASSERT_EQ(got.calls, want.calls) << what << " round " << round << " mask " << live;
            for (std::size_t i = 0; i < want.regs.size() && i / vm::kLanes < static_cast<std::size_t>(observed); ++i) {
                if (looseNaNs && IsNaN(got.regs[i]) && IsNaN(want.regs[i]))
                    continue;
                ASSERT_EQ(got.regs[i], want.regs[i])
                    << what << " got " << std::hex << got.regs[i] << " want " << want.regs[i] << std::dec << ": register " << i / vm::kLanes << " lane " << i % vm::kLanes << " round " << round << " mask " << live;
            }
        }
}

TEST(BkNativeCode, EveryInstructionGivesTheInterpreterBits)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    struct Case { Opcode op; std::int32_t imm, imm2; };
    // Immediates where an instruction reads them: Gather/Scatter count and stride, ULoad word,
    // Emit kind, Accum components (ULoadIdx and BLoad follow with operands of their own).
    std::vector<Case> cases;
    for (int op = 0; op <= static_cast<int>(Opcode::End); ++op) {
        const Opcode o = static_cast<Opcode>(op);
        if (o == Opcode::Jmp || o == Opcode::JmpNone || o == Opcode::Loop || o == Opcode::End || o == Opcode::ULoadIdx ||
            o == Opcode::BLoad)
            continue;
        cases.push_back({o, 3, 1});
    }
    cases.push_back({Opcode::Gather, 4, 2});
    cases.push_back({Opcode::Scatter, 3, 3});
    cases.push_back({Opcode::ULoad, 2, 0});
    cases.push_back({Opcode::ULoad, 63, 0});
    cases.push_back({Opcode::Emit, 3, 0});
    for (const Case& c : cases) {
        const std::string name = std::string(vm::OpcodeName(c.op)) + " #" + std::to_string(c.imm) + " #" + std::to_string(c.imm2);
        // Results in their own registers, and over their own first source.
        ExpectSame(Finish({Instr{c.op, kD, kA, kB, kC, c.imm, c.imm2}, Instr{Opcode::End}}), name);
        ExpectSame(Finish({Instr{c.op, kA, kA, kB, kC, c.imm, c.imm2}, Instr{Opcode::End}}), name + " over a");
        ExpectSame(Finish({Instr{c.op, kB, kA, kB, kC, c.imm, c.imm2}, Instr{Opcode::End}}), name + " over b");
    }
    // BLoad names its block by a: the first has data (24 bytes, so offset 20 is the last with
    // four bytes after it), the second none. Strides the processor scales and others, offsets
    // past the block (negative indices reach back into it) and at the ends of the int range.
    const std::int32_t kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
    for (const std::uint16_t block : {0, 1})
        for (const auto& [offset, stride] :
             {std::pair{0, 4}, std::pair{2, 1}, std::pair{-4, 4}, std::pair{20, 1}, std::pair{21, -1}, std::pair{4, 8},
              std::pair{-12, 12}, std::pair{8, 12}, std::pair{1, 3}, std::pair{6, 2}, std::pair{40, 4}, std::pair{44, 12},
              std::pair{kMin, 8}, std::pair{kMax, 1}, std::pair{kMin + 1, 3}, std::pair{-kMax, 3}, std::pair{0, 0},
              std::pair{0, 1 << 30}})
            ExpectSame(Finish({Instr{Opcode::BLoad, kD, block, kB, 0, offset, stride}, Instr{Opcode::End}}),
                       "BLoad block " + std::to_string(block) + " #" + std::to_string(offset) + " #" + std::to_string(stride));
    // Two BLoads of one element's neighbouring words are read together where both lie inside
    // the block: over every block size, with one word of an element past the block's end, with
    // negative indices reaching back into it, and where either result lands on the index (only
    // the second may, or the pair is read apart) or both land on one register.
    for (const std::uint16_t block : {0, 1, 2, 3, 4})
        for (const auto& [offset, stride] :
             {std::pair{0, 8}, std::pair{4, 8}, std::pair{8, 8}, std::pair{0, 12}, std::pair{4, 12}, std::pair{0, 4},
              std::pair{2, 1}, std::pair{0, 16}, std::pair{16, 8}, std::pair{12, 12}, std::pair{0, 3}, std::pair{1, 2},
              std::pair{0x7FFFFFF0, 8}, std::pair{0, 1 << 30}})
            for (const auto& [first, second] : {std::pair{kD, kD + 1}, std::pair{kD, kB}, std::pair{kB, kD}, std::pair{kD, kD}}) {
                const auto d0 = static_cast<std::uint16_t>(first), d1 = static_cast<std::uint16_t>(second);
                ExpectSame(Finish({Instr{Opcode::BLoad, d0, block, kB, 0, offset, stride},
                                   Instr{Opcode::BLoad, d1, block, kB, 0, offset + 4, stride},
                                   Instr{Opcode::FAdd, kC, d0, d1, 0, 0, 0}, Instr{Opcode::End}}),
                           "BLoad pair block " + std::to_string(block) + " #" + std::to_string(offset) + " #" +
                               std::to_string(stride) + " to " + std::to_string(first) + ", " + std::to_string(second),
                           6);
            }
    // ULoadIdx reads word imm + clamp(b, 0, imm2 - 1) * c, c an immediate stride: the largest
    // index stays inside the uniform image.
    for (const std::uint16_t d : {kD, kB})
        ExpectSame(Finish({Instr{Opcode::ULoadIdx, d, 0, kB, 7, 3, 5}, Instr{Opcode::End}}), "ULoadIdx to " + std::to_string(d));
}

TEST(BkNativeCode, CodeOfOneInstructionOverAndOverStillTranslates)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // The room reserved per instruction must hold its longest translation even when a program is
    // nothing else: registers far into the file (the longest addresses), strides of both of
    // BLoad's ways. Too little room would silently leave the program to the interpreter.
    for (int op = 0; op < static_cast<int>(Opcode::End); ++op)
        for (const std::int32_t stride : {4, 12, -1}) {
            vm::Program p;
            p.registers = 700;
            for (int i = 0; i < 400; ++i)
                p.code.push_back(Instr{static_cast<Opcode>(op), 600, 610, 620, 630, 8, stride});
            p.code.push_back(Instr{Opcode::End});
            EXPECT_TRUE(vm::NativeCode::Translate(p)) << vm::OpcodeName(static_cast<Opcode>(op)) << " stride " << stride;
        }
    // BLoads read in pairs, of both of their ways.
    for (const std::int32_t stride : {8, 12}) {
        vm::Program p;
        p.registers = 700;
        for (int i = 0; i < 400; ++i)
            p.code.push_back(Instr{Opcode::BLoad, static_cast<std::uint16_t>(600 + i % 2), 610, 620, 630, 8 + 4 * (i % 2), stride});
        p.code.push_back(Instr{Opcode::End});
        EXPECT_TRUE(vm::NativeCode::Translate(p)) << "BLoad pairs, stride " << stride;
    }
}

// IDiv and IMod of sixteen (x, y) lanes on both paths: quotients [path][lane], remainders likewise.
struct Divided
{
    std::uint32_t quotient[2][vm::kLanes], remainder[2][vm::kLanes];
};

Divided DivideBothWays(const std::int32_t (&pairs)[vm::kLanes][2])
{
    static const vm::Program p = Finish({Instr{Opcode::IDiv, 20, kA, kB, 0, 0, 0}, Instr{Opcode::IMod, 21, kA, kB, 0, 0, 0},
                                         Instr{Opcode::End}});
    Divided out{};
    EXPECT_TRUE(p.native);
    if (!p.native)
        return out;
    for (const bool native : {false, true}) {
        vm::Frame frame(p);
        frame.SetLiveLanes(0xFFFFu);
        for (int k = 0; k < vm::kLanes; ++k) {
            frame[kA].i[k] = pairs[k][0];
            frame[kB].i[k] = pairs[k][1];
        }
        RecordingHost host;
        EXPECT_TRUE(native ? p.native->Run(frame, 0, host) : vm::kernels::RunAvx512(frame, 0, host));
        for (int k = 0; k < vm::kLanes; ++k) {
            out.quotient[native][k] = frame[20].u[k];
            out.remainder[native][k] = frame[21].u[k];
        }
    }
    return out;
}

TEST(BkNativeCode, IntegerDivisionEdgesGiveTheInterpreterBits)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    const std::int32_t kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
    const std::int32_t pairs[vm::kLanes][2] = {{kMin, -1}, {kMin, 1}, {kMax, -1}, {5, 0}, {0, 0}, {kMin, 0}, {kMin, kMax},
                                               {kMax, kMin}, {-7, 2}, {7, -2}, {-1, kMin}, {kMax - 1, kMax}, {123456789, 10},
                                               {-123456789, 7}, {kMin, 2}, {kMin, -2}};
    const Divided r = DivideBothWays(pairs);
    for (int k = 0; k < vm::kLanes; ++k) {
        EXPECT_EQ(r.quotient[1][k], r.quotient[0][k]) << pairs[k][0] << " / " << pairs[k][1];
        EXPECT_EQ(r.remainder[1][k], r.remainder[0][k]) << pairs[k][0] << " % " << pairs[k][1];
    }
    EXPECT_EQ(static_cast<std::int32_t>(r.quotient[1][0]), kMin);
    EXPECT_EQ(r.quotient[1][3], 0u);
}

TEST(BkNativeCode, IntegerDivisionOfNumeratorsBelowTwoToThe24GivesTheExactQuotient)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Native code divides in floats while every lane's numerator is below 2^24 in size, in
    // doubles otherwise. Quotients that sit just below an integer (the nearest a float could
    // round up), divisors past 2^24 (whose floats are inexact), the special divisors, and
    // registers where a single lane sends all to the doubles.
    const std::int32_t kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kTop = (1 << 24) - 1;
    std::vector<std::array<std::int32_t, 2>> cases = {
        {kTop, 1},      {-kTop, 1},     {kTop, -1},     {kTop, 0},         {kTop, 2},          {-kTop, -2},
        {kTop, 3},      {kTop - 1, 3},  {kTop, kTop},   {kTop - 1, kTop},  {-kTop, kTop},      {kTop, 1 << 24},
        {kTop, (1 << 24) + 1}, {-kTop, -(1 << 24) - 3}, {kTop, kMax},       {kTop, kMin},       {0, kMin},
        {16777213, 16777214}, {16777211, 5592404}, {16777215, 4194304}, {-16777215, 4194303}, {12582911, 4194304},
        {8388607, 8388608}, {-8388609, 8388608}, {16777214, 8388607}, {7, -7}, {-1, 1}, {0, -5}};
    std::uint32_t seed = 2024;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int i = 0; i < 20000; ++i) {
        const auto x = static_cast<std::int32_t>(next() % (2u * kTop + 1u)) - kTop;
        // Small divisors most often, where quotients are large; then any size.
        const std::uint32_t pick = next();
        const std::int32_t y = pick % 3 == 0   ? static_cast<std::int32_t>(next() % 64u) - 32
                               : pick % 3 == 1 ? static_cast<std::int32_t>(next() % (1u << 25)) - (1 << 24)
                                               : static_cast<std::int32_t>(next());
        cases.push_back({x, y});
        // A numerator one below a multiple of y: the quotient just under an integer.
        if (y > 1 && x > y) {
            cases.push_back({x / y * y - 1, y});
            cases.push_back({1 - x / y * y, y});
        }
    }
    for (std::size_t at = 0; at < cases.size(); at += vm::kLanes)
        for (const bool oneWide : {false, true}) {
            std::int32_t pairs[vm::kLanes][2];
            for (int k = 0; k < vm::kLanes; ++k) {
                pairs[k][0] = cases[(at + static_cast<std::size_t>(k)) % cases.size()][0];
                pairs[k][1] = cases[(at + static_cast<std::size_t>(k)) % cases.size()][1];
            }
            if (oneWide)
                pairs[at / vm::kLanes % vm::kLanes][0] = at % 2 ? 1 << 24 : -(1 << 24);
            const Divided r = DivideBothWays(pairs);
            for (int k = 0; k < vm::kLanes; ++k) {
                ASSERT_EQ(r.quotient[1][k], r.quotient[0][k]) << pairs[k][0] << " / " << pairs[k][1];
                ASSERT_EQ(r.remainder[1][k], r.remainder[0][k]) << pairs[k][0] << " % " << pairs[k][1];
                if (pairs[k][1] != 0 && pairs[k][1] != -1 && pairs[k][0] != kMin) {
                    ASSERT_EQ(static_cast<std::int32_t>(r.quotient[1][k]), pairs[k][0] / pairs[k][1]) << pairs[k][0] << " / " << pairs[k][1];
                }
            }
        }
}

TEST(BkNativeCode, InlineExpAcosCosAndSinGiveTheInterpreterBitsOverTheirRange)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Native code computes these itself rather than calling the interpreter's code: a dense
    // sweep over each one's range (the clamps of exp, the switch of acos at +-1/2, the ends of
    // [-1, 1], the reach of cos and sin past which a register goes to the interpreter's code), every
    // edge of the pool, and random bit patterns over all floats.
    struct Sweep { Opcode op; float from, to; };
    for (const Sweep& sweep :
         {Sweep{Opcode::FExp, -110.0f, 95.0f}, Sweep{Opcode::FAcos, -1.25f, 1.25f}, Sweep{Opcode::FCos, -8500.0f, 8500.0f},
          Sweep{Opcode::FSin, -8500.0f, 8500.0f}, Sweep{Opcode::FSin, -4.0f, 4.0f}}) {
        std::vector<std::uint32_t> inputs = Pool();
        constexpr int kSteps = 40000;
        for (int i = 0; i <= kSteps; ++i)
            inputs.push_back(Bits(sweep.from + (sweep.to - sweep.from) * static_cast<float>(i) / kSteps));
        for (const float f : {89.0f, -104.0f, 8192.0f, -8192.0f, std::nextafter(8192.0f, 9000.0f), 0.5f, -0.5f, 1.0f, -1.0f, std::nextafter(0.5f, 1.0f), std::nextafter(-0.5f, -1.0f),
                              std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), std::nextafter(1.0f, 2.0f)})
            inputs.push_back(Bits(f));
        std::uint32_t seed = 99;
        for (int i = 0; i < 20000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            inputs.push_back(seed);
        }
        const vm::Program p = Finish({Instr{sweep.op, kD, kA, 0, 0, 0, 0}, Instr{Opcode::End}});
        ASSERT_TRUE(p.native);
        for (std::size_t at = 0; at < inputs.size(); at += vm::kLanes) {
            std::uint32_t got[2][vm::kLanes];
            for (const bool native : {false, true}) {
                vm::Frame frame(p);
                frame.SetLiveLanes(0xFFFFu);
                for (int k = 0; k < vm::kLanes; ++k)
                    frame[kA].u[k] = inputs[(at + static_cast<std::size_t>(k)) % inputs.size()];
                RecordingHost host;
                ASSERT_TRUE(native ? p.native->Run(frame, 0, host) : vm::kernels::RunAvx512(frame, 0, host));
                for (int k = 0; k < vm::kLanes; ++k)
                    got[native][k] = frame[kD].u[k];
            }
            for (int k = 0; k < vm::kLanes; ++k) {
                if (IsNaN(got[0][k]) && IsNaN(got[1][k]))
                    continue;
                ASSERT_EQ(got[1][k], got[0][k]) << vm::OpcodeName(sweep.op) << " of bits " << std::hex
                                                << inputs[(at + static_cast<std::size_t>(k)) % inputs.size()];
            }
        }
    }
}

TEST(BkNativeCode, ShiftsByConstantsGiveTheInterpreterBits)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Shifts by a constant register use the shift count itself: every count the instruction
    // takes modulo 32, and a "constant" some instruction overwrites, which is then read as a
    // register (r31 here: the first shift reads the program's bits, the second the new ones).
    const std::uint32_t counts[] = {0u, 1u, 7u, 31u, 32u, 33u, 0xFFFFFFFFu, 0x80000001u};
    constexpr int kFirstConstant = 24;
    vm::Program p;
    p.registers = 64;
    for (std::size_t k = 0; k < std::size(counts); ++k)
        p.constants.emplace_back(kFirstConstant + static_cast<int>(k), counts[k]);
    for (std::size_t k = 0; k < std::size(counts); ++k) {
        const auto by = static_cast<std::uint16_t>(kFirstConstant + k);
        p.code.push_back(Instr{Opcode::IShl, static_cast<std::uint16_t>(40 + 2 * k), kA, by, 0, 0, 0});
        p.code.push_back(Instr{Opcode::IShr, static_cast<std::uint16_t>(41 + 2 * k), kA, by, 0, 0, 0});
    }
    p.code.push_back(Instr{Opcode::IShr, 56, kB, 31, 0, 0, 0});
    p.code.push_back(Instr{Opcode::Mov, 31, kC, 0, 0, 0, 0});
    p.code.push_back(Instr{Opcode::IShl, 57, kB, 31, 0, 0, 0});
    p.code.push_back(Instr{Opcode::End});
    p.native = vm::NativeCode::Translate(p);
    ASSERT_TRUE(p.native);
    const std::vector<std::uint32_t>& pool = Pool();
    for (std::size_t at = 0; at < pool.size(); at += vm::kLanes) {
        std::uint32_t got[2][58][vm::kLanes];
        for (const bool native : {false, true}) {
            vm::Frame frame(p); // the constants, and nothing else
            frame.SetLiveLanes(0xFFFFu);
            for (int k = 0; k < vm::kLanes; ++k) {
                frame[kA].u[k] = pool[(at + static_cast<std::size_t>(k)) % pool.size()];
                frame[kB].u[k] = 0x80000000u >> k;
                frame[kC].u[k] = static_cast<std::uint32_t>(k * 3);
            }
            RecordingHost host;
            ASSERT_TRUE(native ? p.native->Run(frame, 0, host) : vm::kernels::RunAvx512(frame, 0, host));
            for (int r = 40; r < 58; ++r)
                for (int k = 0; k < vm::kLanes; ++k)
                    got[native][r][k] = frame[r].u[k];
        }
        for (int r = 40; r < 58; ++r)
            for (int k = 0; k < vm::kLanes; ++k)
                ASSERT_EQ(got[1][r][k], got[0][r][k]) << "register " << r << " lane " << k;
    }
}

TEST(BkNativeCode, SequencesReuseWhatEarlierInstructionsWrote)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Chains where one result feeds the next, including masked moves under a changed exec.
    const std::vector<Instr> code = {
        Instr{Opcode::FMul, 20, kA, kB, 0, 0, 0},       Instr{Opcode::FAdd, 20, 20, kC, 0, 0, 0},
        Instr{Opcode::FLt, 21, 20, kA, 0, 0, 0},        Instr{Opcode::IAnd, vm::kExec, vm::kExec, 21, 0, 0, 0},
        Instr{Opcode::MovMasked, kD, 20, 0, 0, 0, 0},   Instr{Opcode::FSqrt, 22, 20, 0, 0, 0, 0},
        Instr{Opcode::Norm3, 23, 20, 0, 0, 0, 0},       Instr{Opcode::Cross3, 26, 23, kA, 0, 0, 0},
        Instr{Opcode::Dot3, 29, 26, 23, 0, 0, 0},       Instr{Opcode::FExp, 30, 29, 0, 0, 0, 0},
        Instr{Opcode::F2I, 31, 30, 0, 0, 0, 0},         Instr{Opcode::IMod, 32, kA, 31, 0, 0, 0},
        Instr{Opcode::Sel, 33, 30, 32, 21, 0, 0},       Instr{Opcode::Accum, 0, 1, 33, 0, 4, 0},
        Instr{Opcode::End},
    };
    ExpectSame(Finish(code), "chain");
}

// Runs `run(frame, native)` in the interpreter and then as native code, each on a new frame of
// `p` whose register r holds the bits lane(r, k) in lane k.
template <class Lane, class Fn>
void OnBothWays(const vm::Program& p, Lane lane, Fn run)
{
    for (const bool native : {false, true}) {
        vm::UseNativeCode(native);
        vm::Frame frame(p);
        for (int r = 1; r < p.registers; ++r)
            for (int k = 0; k < vm::kLanes; ++k)
                frame[r].u[k] = lane(r, k);
        run(frame, native);
    }
    vm::UseNativeCode(true);
}

// Random runs of code for the tests below. Registers 1-10 hold floats; bit-level uses take
// registers the float results never reach, since a NaN's payload may differ between the paths:
// select masks and exec from 11 and 12, which only comparisons write, and the host's change in
// 13, which only Invoke writes and others read.
class RandomRuns
{
public:
    explicit RandomRuns(std::uint32_t seed) : _seed(seed) {}
    std::uint32_t Next(std::uint32_t n)
    {
        _seed = _seed * 1664525u + 1013904223u;
        return (_seed >> 8) % n;
    }
    // Two masks, then instructions up to `length` of the kinds in `ops`, each writing `dest(op)`
    // and reading `source()`; jumps lead forward within the run.
    template <std::size_t N, class Dest, class Source>
    std::vector<Instr> Code(int length, const Opcode (&ops)[N], Dest dest, Source source)
    {
        std::vector<Instr> code = {Instr{Opcode::FLt, 11, 1, 2, 0, 0, 0}, Instr{Opcode::FLt, 12, 3, 4, 0, 0, 0}};
        for (int i = 2; i < length; ++i) {
            const Opcode op = ops[Next(N)];
            const auto mask = [&] { return static_cast<std::uint16_t>(11 + Next(2)); };
            Instr in{op, dest(op), source(), source(), source(), 3, 1};
            if (op == Opcode::FLt)
                in.d = mask();
            if (op == Opcode::Sel)
                in.c = mask();
            if (op == Opcode::IAnd)
                in = Instr{op, vm::kExec, vm::kExec, mask(), 0, 0, 0};
            if (op == Opcode::Invoke)
                in.a = 13;
            if (op == Opcode::JmpNone || op == Opcode::Jmp)
                in.imm = static_cast<std::int32_t>(i + 1 + Next(static_cast<std::uint32_t>(length - i)));
            code.push_back(in);
        }
        return code;
    }

private:
    std::uint32_t _seed;
};

// Which parts of the vector state the processor holds as in use (XGETBV with ECX = 1), or
// nothing where it cannot say.
std::optional<std::uint64_t> StateInUse()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & (1u << 2)))
        return std::nullopt;
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The upper halves of ymm0-ymm15 (state bit 2), which VZEROUPPER clears. (Bit 7, the rest of
// zmm0-zmm15, some processors and hypervisors keep marked in use whatever runs.)
constexpr std::uint64_t kDirtyUpper = 1u << 2;

// Notes, at every call, whether the upper vector state was left in use by the code calling it.
class StateHost final : public vm::IHost
{
public:
    std::vector<std::string> dirty;
    int calls = 0;
    void Texture(vm::Frame&, const Instr&) override { Note("tex"); }
    void Accumulate(vm::Frame&, const Instr&, std::uint32_t) override { Note("accum"); }
    void Emit(vm::Frame&, const Instr&, std::uint32_t) override { Note("emit"); }
    void Invoke(vm::Frame&, const Instr&, std::uint32_t) override { Note("invoke"); }

private:
    void Note(const char* what)
    {
        ++calls;
        if (*StateInUse() & kDirtyUpper)
            dirty.push_back(what);
    }
};

// The host's code is built for any x86-64 and runs legacy SSE instructions; reached with the
// upper vector state in use, each of those waits on the processor's state change, which cost the
// full pass about a sixth of its time. The native code hands every call over clean.
TEST(BkNativeCode, CallsIntoTheHostFindTheUpperVectorStateClean)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    if (!StateInUse())
        GTEST_SKIP() << "the processor does not say which state is in use";
    // Whole-register arithmetic before each of the calls that go straight to the host.
    const std::vector<Instr> code = {
        Instr{Opcode::FMul, 20, kA, kB, 0, 0, 0}, Instr{Opcode::FAdd, 21, 20, kC, 0, 0, 0},
        Instr{Opcode::Accum, 0, 1, 21, 0, 4, 0},  Instr{Opcode::FMul, 22, 21, kA, 0, 0, 0},
        Instr{Opcode::Emit, 0, 1, 2, 3, 1, 0},    Instr{Opcode::End},
    };
    const vm::Program p = Finish(code);
    ASSERT_TRUE(p.native);
    vm::Frame frame(p);
    for (int r = 1; r < p.registers; ++r)
        for (int k = 0; k < vm::kLanes; ++k)
            frame[r].f[k] = static_cast<float>(r + k);
    frame.SetLiveLanes(0xFFFFu);
    StateHost host;
    ASSERT_TRUE(p.native->Run(frame, 0, host));
    EXPECT_EQ(host.calls, 2);
    EXPECT_TRUE(host.dirty.empty()) << "reached with the upper state in use: " << ::testing::PrintToString(host.dirty);
}

TEST(BkNativeCode, LongStraightRunsKeepEveryRegisterRightAcrossCallsAndJumps)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Random runs over a few registers, so that values are read again and rewritten many times
    // in one run; among them calls out (the host's Invoke changes a register behind the native
    // code's back), writes to the exec register and forward jumps that join runs.
    const Opcode ops[] = {Opcode::FAdd, Opcode::FMul, Opcode::FSub, Opcode::FMad, Opcode::Mov, Opcode::MovMasked,
                          Opcode::Sel, Opcode::FMin, Opcode::FLt, Opcode::IAnd, Opcode::FSqrt, Opcode::FFloor,
                          Opcode::Dot3, Opcode::Norm3, Opcode::Cross3, Opcode::F2I, Opcode::FExp,
                          Opcode::FPow, Opcode::Invoke, Opcode::Accum, Opcode::JmpNone, Opcode::FCos, Opcode::FSin};
    RandomRuns runs(12345);
    const auto reg = [&](std::uint32_t count) { return static_cast<std::uint16_t>(1 + runs.Next(count)); };
    for (int program = 0; program < 60; ++program) {
        std::vector<Instr> code = runs.Code(
            48, ops, [&](Opcode op) { return reg(op == Opcode::Norm3 || op == Opcode::Cross3 ? 8 : 10); },
            [&] {
                const std::uint16_t r = reg(11);
                return r == 11 ? std::uint16_t{13} : r;
            });
        code.push_back(Instr{Opcode::End});
        ExpectSame(Finish(code, 16), "random run " + std::to_string(program), 6);
    }
}

// `code` ending in copies of the `temps` temporaries from `firstTemp` on to the named registers
// from `copyTo` on (so that a run's temporaries are compared too), registers from
// `firstConstant` on the program's constants. Not yet translated.
vm::Program EndingInCopies(std::vector<Instr> code, int firstTemp, int temps, int copyTo, int firstConstant, int registers)
{
    for (int t = 0; t < temps; ++t)
        code.push_back(Instr{Opcode::Mov, static_cast<std::uint16_t>(copyTo + t), static_cast<std::uint16_t>(firstTemp + t), 0, 0, 0, 0});
    code.push_back(Instr{Opcode::End});
    vm::Program p;
    p.registers = registers;
    p.code = std::move(code);
    p.firstTemp = firstTemp;
    p.firstConstant = firstConstant;
    return p;
}

TEST(BkNativeCode, TemporariesKeptOnlyInRegistersReachEveryReader)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // As above, with registers 48-79 the program's temporaries: their results may stay in
    // registers only, and must reach memory wherever something may read them there (calls out,
    // jumps and their targets, evictions of the kept copies, cos beyond its reach). Each run
    // ends by copying every temporary to registers 16-47, which are compared with the rest of
    // the named ones.
    constexpr int kFirstTemp = 48, kTemps = 32, kRegs = kFirstTemp + kTemps;
    const Opcode ops[] = {Opcode::FAdd, Opcode::FMul, Opcode::FSub, Opcode::FMad, Opcode::Mov, Opcode::MovMasked,
                          Opcode::Sel, Opcode::FMin, Opcode::FLt, Opcode::IAnd, Opcode::FSqrt, Opcode::FFloor,
                          Opcode::Dot3, Opcode::Norm3, Opcode::Cross3, Opcode::F2I, Opcode::FExp, Opcode::FPow,
                          Opcode::Invoke, Opcode::Accum, Opcode::JmpNone, Opcode::Jmp, Opcode::FCos, Opcode::FSin, Opcode::FMul};
    RandomRuns runs(777);
    std::size_t shortest = 0, longest = 0;
    for (int program = 0; program < 60; ++program) {
        // Few temporaries in some programs (values read again soon, then overwritten), all of
        // them in others (more kept copies than places, so evictions).
        const std::uint32_t used = program % 2 ? 6 : kTemps - 2;
        const auto temp = [&] { return static_cast<std::uint16_t>(kFirstTemp + runs.Next(used)); };
        vm::Program p = EndingInCopies(runs.Code(72, ops, [&](Opcode) { return temp(); }, [&] {
            return runs.Next(3) == 0 ? static_cast<std::uint16_t>(1 + runs.Next(10)) : temp();
        }), kFirstTemp, kTemps, 16, kRegs, kRegs);
        p.native = vm::NativeCode::Translate(p);
        ExpectSame(p, "random run " + std::to_string(program), 6, kFirstTemp);
        // The same code with every register named stores every result: longer code, over all.
        vm::Program named = p;
        named.firstTemp = named.firstConstant = -1;
        named.native = vm::NativeCode::Translate(named);
        ASSERT_TRUE(p.native && named.native);
        shortest += p.native->Bytes();
        longest += named.native->Bytes();
    }
    EXPECT_LT(shortest, longest) << "some result should stay in registers only";
}

TEST(BkNativeCode, ResultsWrittenStraightIntoKeptRegistersReachEveryReader)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Instructions that read their sources where they are kept and write their results into
    // the kept copy of their destination: over few temporaries, so that a result often lands on
    // the register of one of its own sources (d = a, d = b, d = c), masked moves merge into a
    // kept copy in place, and sources in the other order (min, max, a & ~b) stay in order.
    // Float arithmetic and bit-level work in programs of their own (a NaN's payload may differ
    // between the paths, and bit-level instructions would carry that on). Each run copies every
    // temporary to named registers at its end.
    constexpr int kFirstTemp = 32, kTemps = 16, kRegs = kFirstTemp + kTemps;
    const Opcode floats[] = {Opcode::FAdd, Opcode::FSub, Opcode::FMul, Opcode::FDiv, Opcode::FMad, Opcode::FMin,
                             Opcode::FMax, Opcode::FNeg, Opcode::FAbs, Opcode::FSqrt, Opcode::FLt, Opcode::FGe,
                             Opcode::F2B, Opcode::Dot2, Opcode::Dot3, Opcode::Mov, Opcode::MovMasked,
                             Opcode::MovMasked, Opcode::IAnd, Opcode::JmpNone, Opcode::Accum};
    const Opcode bits[] = {Opcode::IAdd, Opcode::ISub, Opcode::IMul, Opcode::IMin, Opcode::IMax, Opcode::IAndN,
                           Opcode::INot, Opcode::IXor, Opcode::IOr, Opcode::IEq, Opcode::ILt, Opcode::I2B,
                           Opcode::I2F, Opcode::Mov, Opcode::MovMasked, Opcode::MovMasked, Opcode::IAnd,
                           Opcode::JmpNone, Opcode::Accum};
    RandomRuns runs(4242);
    for (int program = 0; program < 120; ++program) {
        const std::uint32_t used = program % 3 == 0 ? 3 : program % 3 == 1 ? 6 : kTemps - 3;
        const auto temp = [&] { return static_cast<std::uint16_t>(kFirstTemp + runs.Next(used)); };
        const auto dest = [&](Opcode) { return temp(); };
        const auto source = [&] { return runs.Next(4) == 0 ? static_cast<std::uint16_t>(1 + runs.Next(10)) : temp(); };
        vm::Program p = EndingInCopies(program % 2 ? runs.Code(64, bits, dest, source) : runs.Code(64, floats, dest, source),
                                       kFirstTemp, kTemps, 14, kRegs, kRegs);
        p.native = vm::NativeCode::Translate(p);
        ExpectSame(p, "random run " + std::to_string(program), 6, kFirstTemp);
        // And with every register named: each result also goes to memory at once.
        vm::Program named = p;
        named.firstTemp = named.firstConstant = -1;
        named.native = vm::NativeCode::Translate(named);
        ExpectSame(named, "named random run " + std::to_string(program), 6);
    }
}

TEST(BkNativeCode, ConstantsReadFromTheCodeGiveTheBitsTheFrameHolds)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Constants no instruction writes are read from the code rather than the frame: as first
    // and second sources, as the value and the mask a masked move or a select reads, through
    // calls out and jumps, in float and in bit-level programs. Registers 1-10 are inputs,
    // 16-27 temporaries (copied to 1-12 at the end), 28-35 constants.
    constexpr int kFirstTemp = 16, kTemps = 12, kFirstConstant = 28, kRegs = 36;
    const std::uint32_t constants[kRegs - kFirstConstant] = {Bits(1.0f), Bits(0.0f), Bits(-0.0f), 0x7FC00000u,
                                                             0xFFFFFFFFu, 3u, 0x80000000u, Bits(0.5f)};
    const Opcode floats[] = {Opcode::FAdd, Opcode::FMul, Opcode::FDiv, Opcode::FMad, Opcode::FMin, Opcode::FMax,
                             Opcode::FNeg, Opcode::FSqrt, Opcode::FFloor, Opcode::FLt, Opcode::Dot3, Opcode::Norm3,
                             Opcode::Mov, Opcode::MovMasked, Opcode::Sel, Opcode::IAnd, Opcode::JmpNone, Opcode::Accum};
    const Opcode bits[] = {Opcode::IAdd, Opcode::IMul, Opcode::IAndN, Opcode::IXor, Opcode::IShl, Opcode::IShr,
                           Opcode::IEq, Opcode::IAbs, Opcode::INeg, Opcode::I2F, Opcode::Mov, Opcode::MovMasked,
                           Opcode::Sel, Opcode::IAnd, Opcode::JmpNone, Opcode::Accum};
    RandomRuns runs(9001);
    for (int program = 0; program < 60; ++program) {
        const auto temp = [&] { return static_cast<std::uint16_t>(kFirstTemp + runs.Next(program % 2 ? 4 : kTemps - 2)); };
        const auto dest = [&](Opcode op) { return op == Opcode::Norm3 ? static_cast<std::uint16_t>(kFirstTemp + runs.Next(4)) : temp(); };
        const auto source = [&] {
            const std::uint32_t pick = runs.Next(3);
            return pick == 0   ? static_cast<std::uint16_t>(kFirstConstant + runs.Next(kRegs - kFirstConstant - 2))
                   : pick == 1 ? static_cast<std::uint16_t>(1 + runs.Next(10))
                               : temp();
        };
        vm::Program p = EndingInCopies(program % 2 ? runs.Code(48, bits, dest, source) : runs.Code(48, floats, dest, source),
                                       kFirstTemp, kTemps, 1, kFirstConstant, kRegs);
        for (int c = kFirstConstant; c < kRegs; ++c)
            p.constants.push_back({c, constants[c - kFirstConstant]});
        vm::Prepare(p);
        ASSERT_TRUE(p.native);
        bool looseNaNs = false;
        for (const Instr& in : p.code)
            looseNaNs = looseNaNs || NaNsMayDiffer(in.op);
        std::vector<std::uint32_t> results[2];
        std::vector<std::string> calls[2];
        OnBothWays(p, [](int r, int k) { return Pool()[static_cast<std::size_t>(r * 13 + k * 7) % Pool().size()]; },
                   [&](vm::Frame& frame, bool native) {
                       // Inputs only: the frame's constants stay as the program set them.
                       for (int r = kFirstTemp; r < kRegs; ++r)
                           for (int k = 0; k < vm::kLanes; ++k)
                               frame[r].u[k] = r >= kFirstConstant ? constants[r - kFirstConstant] : 0u;
                       frame.SetLiveLanes(0x5A5Fu);
                       RecordingHost host;
                       EXPECT_TRUE(vm::Run(frame, 0, host));
                       calls[native] = host.calls;
                       for (int r = 0; r < kFirstTemp; ++r)
                           for (int k = 0; k < vm::kLanes; ++k)
                               results[native].push_back(frame[r].u[k]);
                   });
        ASSERT_EQ(calls[1], calls[0]) << "program " << program;
        for (std::size_t i = 0; i < results[0].size(); ++i) {
            if (looseNaNs && IsNaN(results[0][i]) && IsNaN(results[1][i]))
                continue;
            ASSERT_EQ(results[1][i], results[0][i]) << "program " << program << " register " << i / vm::kLanes << " lane "
                                                    << i % vm::kLanes << "\n" << p.Disassemble();
        }
    }
}

TEST(BkNativeCode, TemporariesAnEntryReadsBeforeWritingSurviveTheRun)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Temporary 21 is read by main before main writes it, so each run starts from what the last
    // one left there: its last value must reach memory even though nothing after it in the run
    // reads it. Temporary 22 stays read within the run only. Setup reads 23 before writing it,
    // which main leaves alone. Run by turns from both entries on one frame.
    vm::Program p;
    p.registers = 24;
    p.firstTemp = 20;
    p.firstConstant = 24;
    p.code = {/*setup*/ Instr{Opcode::FAdd, 23, 23, 1, 0, 0, 0}, Instr{Opcode::Mov, 3, 23, 0, 0, 0, 0}, Instr{Opcode::End},
              /*main*/ Instr{Opcode::FAdd, 22, 21, 1, 0, 0, 0}, Instr{Opcode::FMul, 21, 22, 2, 0, 0, 0},
              Instr{Opcode::Mov, 4, 22, 0, 0, 0, 0}, Instr{Opcode::Mov, 5, 21, 0, 0, 0, 0}, Instr{Opcode::End}};
    p.setupEntry = 0;
    p.mainEntry = 3;
    vm::Prepare(p);
    ASSERT_TRUE(p.native);
    std::vector<std::uint32_t> results[2];
    OnBothWays(p, [](int r, int k) { return Bits(0.25f * static_cast<float>(r + k)); }, [&](vm::Frame& frame, bool native) {
        frame.SetLiveLanes(0xFFFFu);
        RecordingHost host;
        for (const int entry : {3, 0, 3, 3, 0, 3})
            for (int run = 0; run < 2; ++run) {
                EXPECT_TRUE(vm::Run(frame, entry, host));
                for (int r = 1; r < p.firstTemp; ++r)
                    for (int k = 0; k < vm::kLanes; ++k)
                        results[native].push_back(frame[r].u[k]);
            }
    });
    EXPECT_EQ(results[1], results[0]);
}

TEST(BkNativeCode, JumpsLoopsAndTheStopFlag)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // The lanes where r4 is not 0 take part; r20 counts down from 5 by 1 and a lane leaves the
    // loop once r20 is no longer above its exec value (-1 while live), the loop ending when no
    // lane is left. Each pass accumulates with the live lanes; JmpNone skips everything when no
    // lane is live at the start.
    const std::vector<Instr> loop = {
        /*0*/ Instr{Opcode::ULoad, 20, 0, 0, 0, 4, 0},          // 5
        /*1*/ Instr{Opcode::ULoad, 22, 0, 0, 0, 5, 0},          // 6, whose sign is the step
        /*2*/ Instr{Opcode::ISign, 22, 22, 0, 0, 0, 0},
        /*3*/ Instr{Opcode::I2B, 21, kA, 0, 0, 0, 0},
        /*4*/ Instr{Opcode::IAnd, vm::kExec, vm::kExec, 21, 0, 0, 0},
        /*5*/ Instr{Opcode::JmpNone, 0, vm::kExec, 0, 0, 12, 0},
        /*6*/ Instr{Opcode::Accum, 0, 2, kA, 0, 1, 0},
        /*7*/ Instr{Opcode::ISub, 20, 20, 22, 0, 0, 0},
        /*8*/ Instr{Opcode::IGt, 23, 20, 0, 0, 0, 0},           // r20 > exec
        /*9*/ Instr{Opcode::IAnd, vm::kExec, vm::kExec, 23, 0, 0, 0},
        /*10*/ Instr{Opcode::JmpNone, 0, vm::kExec, 0, 0, 12, 0},
        /*11*/ Instr{Opcode::Loop, 0, 0, 0, 0, 6, 0},
        /*12*/ Instr{Opcode::Emit, 0, 1, 2, 3, 1, 0},
        /*13*/ Instr{Opcode::Jmp, 0, 0, 0, 0, 15, 0},
        /*14*/ Instr{Opcode::Accum, 0, 9, kA, 0, 1, 0},          // jumped over
        /*15*/ Instr{Opcode::End},
    };
    const vm::Program p = Finish(loop);
    ExpectSame(p, "loop", 8);
    // The same loop with r20-r23 as temporaries: the counter r20 and the step r22 are carried
    // round the back edge, so they must stay live across it, and each pass's Accum shows them.
    vm::Program temps = p;
    temps.firstTemp = 20;
    temps.firstConstant = 24;
    temps.native = vm::NativeCode::Translate(temps);
    ExpectSame(temps, "loop with temporaries", 8, 20);

    // With the stop flag raised, a Loop ends the run and reports it; without, it runs to End.
    static const std::uint32_t uniforms[8] = {0, 0, 0, 0, 5, 6, 0, 0};
    for (const bool raised : {false, true}) {
        std::atomic<bool> stop{raised};
        for (const bool native : {false, true}) {
            const Outcome o = RunOnce(p, 1, 0xFFFFu, native, uniforms, nullptr, &stop);
            EXPECT_EQ(o.returned, !raised) << (native ? "native" : "interpreter");
        }
    }
    // A jump outside the code is not translated (the program is then interpreted).
    vm::Program bad;
    bad.registers = 2;
    bad.code = {Instr{Opcode::Jmp, 0, 0, 0, 0, 7, 0}, Instr{Opcode::End}};
    EXPECT_FALSE(vm::NativeCode::Translate(bad));
    if (HaveNativeCode())
        EXPECT_EQ(bad.nativeFailure, "a jump leads outside the code") << "the reason the link reports";
    else
        EXPECT_EQ(bad.nativeFailure, "") << "without native code here, the interpreter is no fallback";
}

TEST(BkNativeCode, LoopHeadsKeepNothingFromTheCodeBeforeThem)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Forward joins keep what every way in keeps; a loop's head is also reached from its end,
    // which is translated after it. Here the code before the loop keeps r24, which the head
    // reads, while the body calls the host and then keeps other registers in the same places.
    const std::vector<Instr> loop = {
        /*0*/ Instr{Opcode::ULoad, 20, 0, 0, 0, 4, 0},          // 5
        /*1*/ Instr{Opcode::ULoad, 22, 0, 0, 0, 5, 0},          // 6, whose sign is the step
        /*2*/ Instr{Opcode::ISign, 22, 22, 0, 0, 0, 0},
        /*3*/ Instr{Opcode::I2B, 21, kA, 0, 0, 0, 0},
        /*4*/ Instr{Opcode::IAnd, vm::kExec, vm::kExec, 21, 0, 0, 0},
        /*5*/ Instr{Opcode::FMul, 24, 1, 2, 0, 0, 0},
        /*6*/ Instr{Opcode::JmpNone, 0, vm::kExec, 0, 0, 20, 0},
        /*7*/ Instr{Opcode::FAdd, 25, 25, 24, 0, 0, 0},         // the loop's head
        /*8*/ Instr{Opcode::Accum, 0, 25, 0, 0, 1, 0},
        /*9*/ Instr{Opcode::FMul, 26, 3, 3, 0, 0, 0},
        /*10*/ Instr{Opcode::FAdd, 27, 26, 3, 0, 0, 0},
        /*11*/ Instr{Opcode::FAdd, 28, 27, 26, 0, 0, 0},
        /*12*/ Instr{Opcode::FMul, 29, 28, 27, 0, 0, 0},
        /*13*/ Instr{Opcode::FMad, 30, 29, 28, 27, 0, 0},
        /*14*/ Instr{Opcode::FMad, 31, 30, 29, 28, 0, 0},
        /*15*/ Instr{Opcode::ISub, 20, 20, 22, 0, 0, 0},
        /*16*/ Instr{Opcode::IGt, 23, 20, 0, 0, 0, 0},          // r20 > exec
        /*17*/ Instr{Opcode::IAnd, vm::kExec, vm::kExec, 23, 0, 0, 0},
        /*18*/ Instr{Opcode::JmpNone, 0, vm::kExec, 0, 0, 20, 0},
        /*19*/ Instr{Opcode::Loop, 0, 0, 0, 0, 7, 0},
        /*20*/ Instr{Opcode::Accum, 0, 25, 0, 0, 1, 0},
        /*21*/ Instr{Opcode::End},
    };
    ExpectSame(Finish(loop), "loop", 8);
    // The same with a forward jump into the head: the loop still makes it a target of no join.
    std::vector<Instr> entered = loop;
    entered[6].imm = 7;
    ExpectSame(Finish(entered), "loop entered by a jump", 8);
}

TEST(BkNativeCode, EntryPointsStartWithNothingKeptInRegisters)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Straight-line code runs into the main entry: what the instructions before it left in
    // registers must not be taken for the registers there, whichever way it is entered.
    vm::Program p;
    p.registers = kRegisters;
    p.code = {Instr{Opcode::MovMasked, 20, kA, 0, 0, 0, 0}, Instr{Opcode::FAdd, 21, kA, kB, 0, 0, 0},
              /*main*/ Instr{Opcode::FMul, 22, 21, kC, 0, 0, 0}, Instr{Opcode::MovMasked, 23, 22, 0, 0, 0, 0},
              Instr{Opcode::IAdd, 24, 23, kA, 0, 0, 0}, /*not an entry*/ Instr{Opcode::MovMasked, 25, 24, 0, 0, 0, 0},
              Instr{Opcode::End}};
    p.mainEntry = 2;
    vm::Prepare(p);
    ASSERT_TRUE(p.native);
    EXPECT_TRUE(p.native->Enters(0));
    EXPECT_TRUE(p.native->Enters(2));
    EXPECT_FALSE(p.native->Enters(5));
    for (const int entry : {0, 2, 5})
        for (std::uint32_t live : {0xFFFFu, 0x0F0Fu}) {
            std::vector<std::uint32_t> results[2];
            OnBothWays(p, [](int r, int k) { return Pool()[static_cast<std::size_t>(r * 3 + k) % Pool().size()]; },
                       [&](vm::Frame& frame, bool native) {
                           frame.SetLiveLanes(live);
                           RecordingHost host;
                           EXPECT_TRUE(vm::Run(frame, entry, host));
                           for (int r = 20; r <= 25; ++r)
                               for (int k = 0; k < vm::kLanes; ++k)
                                   results[native].push_back(frame[r].u[k]);
                       });
            EXPECT_EQ(results[1], results[0]) << "entry " << entry << " mask " << live;
        }
}

// Throws from the one kind of call it is armed for, once armed; otherwise does what
// RecordingHost does.
class ThrowingHost final : public vm::IHost
{
public:
    enum class Kind { Texture, Accumulate, Emit, Invoke };
    Kind kind = Kind::Emit;
    bool armed = true;
    bool badAlloc = true;
    RecordingHost record;

    void Texture(vm::Frame& frame, const Instr& in) override { Maybe(Kind::Texture); record.Texture(frame, in); }
    void Accumulate(vm::Frame& frame, const Instr& in, std::uint32_t mask) override
    {
        Maybe(Kind::Accumulate);
        record.Accumulate(frame, in, mask);
    }
    void Emit(vm::Frame& frame, const Instr& in, std::uint32_t mask) override { Maybe(Kind::Emit); record.Emit(frame, in, mask); }
    void Invoke(vm::Frame& frame, const Instr& in, std::uint32_t mask) override
    {
        Maybe(Kind::Invoke);
        record.Invoke(frame, in, mask);
    }

private:
    void Maybe(Kind k) const
    {
        if (!armed || k != kind)
            return;
        if (badAlloc)
            throw std::bad_alloc();
        throw std::runtime_error("host failed");
    }
};

// The name of the type a run throws, "" when it returns.
template <class F>
std::string Thrown(F&& run)
{
    try {
        run();
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    } catch (...) {
        return "other";
    }
    return "";
}

TEST(BkNativeCode, HostExceptionsLeaveNativeCodeAsTheyLeaveTheInterpreter)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Every kind of call out that reaches the host: Accum and Emit called directly, Tex and
    // Invoke through the interpreter's single step. Results kept in vector registers before the
    // call must be in the frame when it throws, and nothing after it may run.
    using Kind = ThrowingHost::Kind;
    struct Case
    {
        Kind kind;
        Instr call;
    };
    const Case cases[] = {
        {Kind::Accumulate, Instr{Opcode::Accum, 0, 2, kA, 0, 1, 0}},
        {Kind::Emit, Instr{Opcode::Emit, 0, 1, 2, 3, 1, 0}},
        {Kind::Invoke, Instr{Opcode::Invoke, 13, 0, 0, 0, 0, 0}},
        {Kind::Texture, Instr{Opcode::Tex, 0, kB, 0, 28, 0, 0}},
    };
    for (const Case& c : cases) {
        const vm::Program p = Finish({
            /*0*/ Instr{Opcode::FAdd, 20, kA, kB, 0, 0, 0},
            /*1*/ Instr{Opcode::FMul, 21, 20, kC, 0, 0, 0},
            /*2*/ Instr{Opcode::IAdd, 22, 22, kD, 0, 0, 0},
            /*3*/ c.call,
            /*4*/ Instr{Opcode::FAdd, 23, 21, 20, 0, 0, 0},
            /*5*/ Instr{Opcode::ISub, 24, 24, kD, 0, 0, 0},
            /*6*/ Instr{Opcode::Loop, 0, 0, 0, 0, 7, 0},
            /*7*/ Instr{Opcode::FSub, 25, 23, kA, 0, 0, 0},
            /*8*/ Instr{Opcode::End},
        });
        ASSERT_TRUE(p.native);
        for (const bool badAlloc : {true, false}) {
            const std::string what = std::to_string(static_cast<int>(c.kind)) + (badAlloc ? " bad_alloc" : " runtime_error");
            std::vector<std::uint32_t> regs[2];
            std::vector<std::string> calls[2];
            for (const bool native : {false, true}) {
                vm::Frame frame(p);
                for (int r = 1; r < p.registers; ++r)
                    for (int k = 0; k < vm::kLanes; ++k)
                        frame[r].u[k] = Pool()[static_cast<std::size_t>(r * 5 + k * 3) % Pool().size()];
                frame.SetLiveLanes(0x7FFFu);
                ThrowingHost host;
                host.kind = c.kind;
                host.badAlloc = badAlloc;
                const auto run = [&] {
                    return native ? p.native->Run(frame, 0, host) : vm::kernels::RunAvx512(frame, 0, host);
                };
                EXPECT_EQ(Thrown(run), badAlloc ? "bad_alloc" : "runtime_error: host failed")
                    << what << (native ? " native" : " interpreter");
                // Nothing is parked once the exception is out.
                EXPECT_FALSE(vm::kernels::TakeHostFailure()) << what;
                // What ran before the throw, and the frame after it, serve a following run.
                host.armed = false;
                bool ended = false;
                EXPECT_EQ(Thrown([&] { ended = run(); }), "") << what;
                EXPECT_TRUE(ended) << what;
                for (int r = 0; r < p.registers; ++r)
                    for (int k = 0; k < vm::kLanes; ++k)
                        regs[native].push_back(frame[r].u[k]);
                calls[native] = host.record.calls;
            }
            EXPECT_EQ(calls[1], calls[0]) << what;
            ASSERT_EQ(regs[1].size(), regs[0].size());
            for (std::size_t i = 0; i < regs[0].size(); ++i)
                ASSERT_EQ(regs[1][i], regs[0][i]) << what << ": register " << i / vm::kLanes << " lane " << i % vm::kLanes;
        }
    }
}

TEST(BkNativeCode, RunUsesNativeCodeOnlyWhenTurnedOnAndForItsOwnProgram)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    // Prepare translates; Run then takes the native path, which a test can turn off, and a copy
    // of the program (its own instructions) is interpreted.
    vm::Program p;
    p.registers = 4;
    p.code = {Instr{Opcode::FAdd, 3, 1, 2, 0, 0, 0}, Instr{Opcode::End}};
    vm::Prepare(p);
    ASSERT_TRUE(p.native);
    EXPECT_GT(p.native->Bytes(), 0u);
    vm::Program copy = p;
    copy.code[0].op = Opcode::FMul;
    RecordingHost host;
    for (const bool on : {true, false}) {
        vm::UseNativeCode(on);
        for (const vm::Program* q : {&p, &copy}) {
            vm::Frame frame(*q);
            frame.SetLiveLanes(0xFFFFu);
            for (int k = 0; k < vm::kLanes; ++k) {
                frame[1].f[k] = 3.0f;
                frame[2].f[k] = 4.0f;
            }
            EXPECT_TRUE(vm::Run(frame, 0, host));
            EXPECT_EQ(frame[3].f[5], q == &p ? 7.0f : 12.0f);
        }
    }
    vm::UseNativeCode(true);
}

TEST(BkNativeCode, CodeIsNeverWritableAndExecutableAtOnce)
{
    if (!HaveNativeCode())
        GTEST_SKIP() << "no AVX-512 here";
    const vm::Program p = Finish({Instr{Opcode::FAdd, 3, 1, 2, 0, 0, 0}, Instr{Opcode::End}}, 4);
    ASSERT_TRUE(p.native);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int executable = 0;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms;
        in >> range >> perms;
        EXPECT_FALSE(perms.size() >= 3 && perms[1] == 'w' && perms[2] == 'x') << line;
        executable += perms.size() >= 3 && perms[2] == 'x';
    }
    EXPECT_GT(executable, 0);
}

}
}
