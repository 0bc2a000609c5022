// The machine's kernels one instruction at a time, on hand-built programs: every kernel level this
// processor can run must give the same bits, integer division keeps the machine's rules for the
// cases C leaves undefined, and the vector transcendentals stay within a bound in units in the last
// place of the C library's results over a table of inputs.

#include "vm/Machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace beamkit::vm::kernels {
bool RunGeneric(Frame& frame, int entry, IHost& host);
bool RunAvx2(Frame& frame, int entry, IHost& host);
bool RunAvx512(Frame& frame, int entry, IHost& host);
}

namespace beamkit::testing {
namespace {

using vm::Instr;
using vm::Opcode;

class MaskHost final : public vm::IHost
{
public:
    std::vector<std::uint32_t> masks;
    void Texture(vm::Frame&, const Instr&) override {}
    void Accumulate(vm::Frame&, const Instr&, std::uint32_t mask) override { masks.push_back(mask); }
    void Emit(vm::Frame&, const Instr&, std::uint32_t) override {}
    void Invoke(vm::Frame&, const Instr&, std::uint32_t) override {}
};

struct Kernel
{
    const char* name;
    bool (*run)(vm::Frame&, int, vm::IHost&);
};

std::vector<Kernel> Kernels()
{
    std::vector<Kernel> out = {{"generic", &vm::kernels::RunGeneric}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        out.push_back({"avx2", &vm::kernels::RunAvx2});
    if (__builtin_cpu_supports("avx512f"))
        out.push_back({"avx512", &vm::kernels::RunAvx512});
    return out;
}

// r1 and r2 are inputs, r3 the result of `op`.
vm::Program OneInstruction(Opcode op)
{
    vm::Program p;
    p.registers = 4;
    p.code = {Instr{op, 3, 1, 2, 0, 0, 0}, Instr{Opcode::End}};
    return p;
}

// Runs `op` over the inputs sixteen lanes at a time with each kernel; the results of every
// kernel, which must agree bit for bit.
std::vector<std::uint32_t> RunAll(Opcode op, const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    const vm::Program p = OneInstruction(op);
    std::vector<std::uint32_t> first;
    for (const Kernel& kernel : Kernels()) {
        std::vector<std::uint32_t> got;
        for (std::size_t at = 0; at < a.size(); at += vm::kLanes) {
            vm::Frame frame(p);
            frame.SetLiveLanes(0xFFFFu);
            for (int k = 0; k < vm::kLanes; ++k) {
                const std::size_t i = std::min(at + static_cast<std::size_t>(k), a.size() - 1);
                frame[1].u[k] = a[i];
                frame[2].u[k] = b[std::min(i, b.size() - 1)];
            }
            MaskHost host;
            EXPECT_TRUE(kernel.run(frame, 0, host));
            for (int k = 0; k < vm::kLanes && at + static_cast<std::size_t>(k) < a.size(); ++k)
                got.push_back(frame[3].u[k]);
        }
        if (first.empty())
            first = got;
        else
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], first[i]) << kernel.name << " differs from generic at input " << i << " of " << vm::OpcodeName(op);
    }
    return first;
}

std::uint32_t Bits(float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return u; }
float Float(std::uint32_t u) { float f; std::memcpy(&f, &u, 4); return f; }

// Distance in representable floats (both finite, or both the same infinity).
double Ulps(float got, float want)
{
    if (std::isnan(want))
        return std::isnan(got) ? 0.0 : std::numeric_limits<double>::infinity();
    if (std::isinf(want) || std::isinf(got))
        return got == want ? 0.0 : std::numeric_limits<double>::infinity();
    const auto ordered = [](float f) {
        const std::int64_t i = static_cast<std::int32_t>(Bits(f));
        return i < 0 ? -(i & 0x7FFFFFFF) : i;
    };
    return static_cast<double>(std::llabs(ordered(got) - ordered(want)));
}

TEST(BkKernels, IntegerDivisionKeepsTheMachineRulesOnEveryKernel)
{
    const std::int32_t kMin = std::numeric_limits<std::int32_t>::min(), kMax = std::numeric_limits<std::int32_t>::max();
    struct Case { std::int32_t x, y, quotient, remainder; };
    const Case cases[] = {
        {7, 2, 3, 1},       {-7, 2, -3, -1},    {7, -2, -3, 1},  {-7, -2, 3, -1}, {5, 0, 0, 0},
        {0, 0, 0, 0},       {kMin, -1, kMin, 0}, {kMin, 1, kMin, 0}, {kMax, -1, -kMax, 0}, {kMax, kMax, 1, 0},
        {kMin, kMax, -1, -1}, {kMax, kMin, 0, kMax}, {kMin, 2, kMin / 2, 0}, {kMax - 1, kMax, 0, kMax - 1},
        {-1, kMin, 0, -1},  {123456789, 10, 12345678, 9}, {-123456789, 7, -17636684, -1}, {1, 3, 0, 1},
    };
    std::vector<std::uint32_t> x, y;
    for (const Case& c : cases) {
        x.push_back(static_cast<std::uint32_t>(c.x));
        y.push_back(static_cast<std::uint32_t>(c.y));
    }
    const std::vector<std::uint32_t> q = RunAll(Opcode::IDiv, x, y);
    const std::vector<std::uint32_t> r = RunAll(Opcode::IMod, x, y);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(static_cast<std::int32_t>(q[i]), cases[i].quotient) << cases[i].x << " / " << cases[i].y;
        EXPECT_EQ(static_cast<std::int32_t>(r[i]), cases[i].remainder) << cases[i].x << " % " << cases[i].y;
    }
}

TEST(BkKernels, LiveLaneMaskAndSkipOfEmptyMasks)
{
    // exec &= r1; skip the Accum when no lane is left; the host sees exactly the live lanes.
    vm::Program p;
    p.registers = 2;
    p.code = {Instr{Opcode::IAnd, vm::kExec, vm::kExec, 1, 0, 0, 0}, Instr{Opcode::JmpNone, 0, vm::kExec, 0, 0, 3, 0},
              Instr{Opcode::Accum, 0, 0, 0, 0, 1, 0}, Instr{Opcode::End}};
    for (const std::uint32_t lanes : {0x0u, 0x1u, 0x8000u, 0x8001u, 0x5A5Au, 0xFFFFu}) {
        for (const Kernel& kernel : Kernels()) {
            vm::Frame frame(p);
            frame.SetLiveLanes(0xFFFFu);
            for (int k = 0; k < vm::kLanes; ++k)
                frame[1].i[k] = (lanes >> k & 1u) ? -1 : 0;
            MaskHost host;
            ASSERT_TRUE(kernel.run(frame, 0, host));
            if (lanes == 0)
                EXPECT_TRUE(host.masks.empty()) << kernel.name;
            else
                EXPECT_EQ(host.masks, std::vector<std::uint32_t>{lanes}) << kernel.name;
        }
    }
}

TEST(BkKernels, EveryLiveMaskSetsItsLanesAndReadsBack)
{
    // Each lane all ones or all zeros by its bit, and the mask read back whole, over every mask.
    vm::Program p;
    p.registers = 1;
    vm::Frame frame(p);
    for (std::uint32_t mask = 0; mask <= 0xFFFFu; ++mask) {
        frame.SetLiveLanes(mask);
        for (int k = 0; k < vm::kLanes; ++k)
            ASSERT_EQ(frame[vm::kExec].i[k], (mask >> k & 1u) ? -1 : 0) << "mask " << mask << " lane " << k;
        ASSERT_EQ(frame.LiveLanes(), mask);
    }
}

struct Function
{
    Opcode op;
    float (*exact)(float);
    float from, to;
    std::vector<float> edges;
    // Near a zero of the function that its argument reduction puts there, the bound is on
    // the absolute error instead (0 where the ulps bound holds everywhere).
    double absoluteBelow = 0.0;
};

// The worst distance of the machine's results from the C library's over the inputs, in ulps, and
// the worst absolute error where the library's result is below `absoluteBelow`.
void ExpectNearLibrary(Opcode op, const std::vector<float>& a, const std::vector<float>& b, float (*exact)(float, float),
                       double absoluteBelow, double maxUlps)
{
    std::vector<std::uint32_t> aBits, bBits;
    for (float v : a)
        aBits.push_back(Bits(v));
    for (float v : b)
        bBits.push_back(Bits(v));
    const std::vector<std::uint32_t> got = RunAll(op, aBits, bBits);
    double worst = 0.0, worstAbsolute = 0.0;
    float worstA = 0.0f, worstB = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float want = exact(a[i], b[std::min(i, b.size() - 1)]);
        if (std::fabs(want) < absoluteBelow) {
            worstAbsolute = std::max(worstAbsolute, std::fabs(static_cast<double>(Float(got[i])) - want));
            continue;
        }
        const double ulps = Ulps(Float(got[i]), want);
        if (ulps > worst) {
            worst = ulps;
            worstA = a[i];
            worstB = b[std::min(i, b.size() - 1)];
        }
    }
    EXPECT_LE(worst, maxUlps) << vm::OpcodeName(op) << " is " << worst << " ulps off at " << worstA << ", " << worstB;
    EXPECT_LE(worstAbsolute, 0x1p-30) << vm::OpcodeName(op) << " near its zeros";
    std::printf("%s: at most %.0f ulps from the C library (at %g, %g), %g absolute near zeros\n", vm::OpcodeName(op), worst,
                static_cast<double>(worstA), static_cast<double>(worstB), worstAbsolute);
}

void ExpectNearLibrary(const Function& fn, double maxUlps)
{
    std::vector<float> inputs = fn.edges;
    constexpr int kSteps = 200000;
    for (int i = 0; i <= kSteps; ++i)
        inputs.push_back(fn.from + (fn.to - fn.from) * static_cast<float>(i) / kSteps);
    static float (*exact)(float) = nullptr;
    exact = fn.exact;
    ExpectNearLibrary(fn.op, inputs, inputs, [](float v, float) { return exact(v); }, fn.absoluteBelow, maxUlps);
}

// Values spread evenly in magnitude from `from` to `to`, both positive.
std::vector<float> Geometric(float from, float to, int steps)
{
    std::vector<float> out;
    for (int i = 0; i <= steps; ++i)
        out.push_back(static_cast<float>(from * std::pow(static_cast<double>(to) / from, static_cast<double>(i) / steps)));
    return out;
}

// exp, acos and cos against the C library (its float functions are correctly rounded or within an
// ulp), over a dense sweep of their ranges and the edges.
TEST(BkKernels, VectorExpAcosAndCosStayWithinTwoUlpsOfTheLibrary)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Function functions[] = {
        {Opcode::FExp, [](float v) { return std::exp(v); }, -104.0f, 89.0f,
         {0.0f, -0.0f, 1.0f, -1.0f, 88.72283f, 88.7229f, 89.0f, 100.0f, -87.3365f, -87.34f, -100.0f, -103.2789f, -103.98f,
          -104.0f, -200.0f, 1e-8f, -1e-8f, inf, -inf, nan}},
        {Opcode::FAcos, [](float v) { return std::acos(v); }, -1.0f, 1.0f,
         {0.0f, -0.0f, 0.5f, -0.5f, 0.50000006f, -0.50000006f, 0.49999997f, 1.0f, -1.0f, 0.99999994f, -0.99999994f,
          1.0000001f, -1.0000001f, 2.0f, inf, -inf, nan, 1e-30f}},
        {Opcode::FCos, [](float v) { return std::cos(v); }, -8192.0f, 8192.0f,
         {0.0f, -0.0f, 1.5707964f, -1.5707964f, 3.1415927f, 4.712389f, 0.7853982f, 2.3561945f, 8191.9f, 8192.0f, 8192.001f,
          -8192.001f, 1e5f, 3e38f, inf, -inf, nan}, 1.0 / 1024.0},
    };
    for (const Function& fn : functions)
        ExpectNearLibrary(fn, 2.0);
}

// sin, tan and log in doubles, rounded once: within an ulp of the library everywhere, sin and tan
// near their zeros included.
TEST(BkKernels, VectorSinTanAndLogStayWithinAnUlpOfTheLibrary)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min(), smallest = std::numeric_limits<float>::min();
    std::vector<float> logEdges = {0.0f, -0.0f, -1.0f, -inf, inf, nan, 1.0f, 0.99999994f, 1.0000001f, 2.0f, 0.5f,
                                   1.4142135f, 1.4142137f, 0.70710677f, tiny, smallest, 3e-39f, 3.4028235e38f};
    const std::vector<float> spread = Geometric(1e-30f, 1e30f, 100000);
    logEdges.insert(logEdges.end(), spread.begin(), spread.end());
    const Function functions[] = {
        {Opcode::FSin, [](float v) { return std::sin(v); }, -8192.0f, 8192.0f,
         {0.0f, -0.0f, 1e-30f, -1e-20f, tiny, 1.5707964f, 3.1415927f, -3.1415927f, 6.2831855f, 0.7853982f, 2.3561945f,
          8191.9f, 8192.0f, 8192.001f, -8192.001f, 1e5f, 3e38f, inf, -inf, nan}},
        {Opcode::FTan, [](float v) { return std::tan(v); }, -8192.0f, 8192.0f,
         {0.0f, -0.0f, 1e-30f, tiny, 1.5707963f, 1.5707964f, -1.5707964f, 4.712389f, 3.1415927f, 0.7853982f, 0.78539819f,
          2.3561945f, 8191.9f, 8192.0f, 8192.001f, -8192.001f, 1e5f, 3e38f, inf, -inf, nan}},
        {Opcode::FLog, [](float v) { return std::log(v); }, 0.0f, 1000.0f, logEdges},
    };
    for (const Function& fn : functions)
        ExpectNearLibrary(fn, 1.0);
}

// pow over bases spread in magnitude and a table of exponents (the sRGB curve's among them), then
// the cases the C library defines by rule: zero, negative and infinite bases, infinite and NaN
// exponents.
TEST(BkKernels, VectorPowStaysWithinAnUlpOfTheLibrary)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> xs, ys;
    const std::vector<float> bases = Geometric(1e-6f, 1e6f, 20000);
    for (float y : {-3.5f, -2.4f, -1.0f, -0.5f, 0.0f, 0.3f, 0.41666666f, 0.5f, 1.0f, 2.0f, 2.4f, 3.0f, 10.0f, 37.5f})
        for (float x : bases) {
            xs.push_back(x);
            ys.push_back(y);
        }
    const std::pair<float, float> rules[] = {
        {0.0f, 2.0f}, {0.0f, -1.0f}, {-0.0f, -3.0f}, {-0.0f, 3.0f}, {0.0f, 0.0f}, {-2.0f, 3.0f}, {-2.0f, 0.5f}, {-2.0f, -2.0f},
        {inf, 2.0f}, {inf, -2.0f}, {-inf, 3.0f}, {nan, 0.0f}, {1.0f, nan}, {nan, 1.0f}, {2.0f, inf}, {0.5f, inf}, {0.5f, -inf},
        {1.0f, inf}, {2.0f, 200.0f}, {2.0f, -200.0f}, {2.0f, -149.0f}, {2.0f, -149.5f}, {1.0001f, 1e6f}, {0.9999f, 1e6f},
        {3e38f, 1.0f}, {1e-45f, 1.0f}, {1e-45f, 0.5f}, {7.0f, 1e-30f}};
    for (auto [x, y] : rules) {
        xs.push_back(x);
        ys.push_back(y);
    }
    ExpectNearLibrary(Opcode::FPow, xs, ys, [](float x, float y) { return std::pow(x, y); }, 0.0, 1.0);
}

}
}
