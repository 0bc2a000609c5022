#pragma once

// Transcendental functions over all lanes of a register at once, for the interpreter's kernels
// (MachineKernels.inl defines VF, VI and OrLanes before including this). Each is a range reduction and a
// short polynomial in plain float arithmetic with no fused multiply-adds, so every kernel level
// computes the same bits; the error against the C library is bounded by the machine's tests
// (a couple of units in the last place).

#include "vm/WideMathConstants.h"

namespace beamkit::vm::kernels {

// Eight lanes in double precision: sin, tan, log and pow work in doubles, whose spare bits make
// the rounded float result the correctly rounded one all but never, with short polynomials.
typedef double VD __attribute__((vector_size(64), aligned(64)));
typedef std::int64_t VL __attribute__((vector_size(64), aligned(64)));
typedef float VF8 __attribute__((vector_size(32)));
typedef std::int32_t VI8 __attribute__((vector_size(32)));

// Applies `f(in, out)` (doubles to doubles) to both halves of a register's lanes. (Results of
// this width come back through references: returning them would change the calling convention
// between the kernel levels.)
template <class Fn>
[[gnu::always_inline]] inline void InDoubles(const VF& x, VF& out, Fn f)
{
    for (int h = 0; h < kLanes; h += 8) {
        VF8 half;
        __builtin_memcpy(&half, reinterpret_cast<const char*>(&x) + h * 4, sizeof half);
        const VD in = __builtin_convertvector(half, VD);
        VD result;
        f(in, result);
        const VF8 r = __builtin_convertvector(result, VF8);
        __builtin_memcpy(reinterpret_cast<char*>(&out) + h * 4, &r, sizeof r);
    }
}

// Lanes where `outside` is set get the C library's value instead, one by one.
template <class Fn>
[[gnu::always_inline]] inline void PatchLanes(const VI& outside, VF& out, Fn exact)
{
    if (OrLanes(&outside) == 0)
        return;
    VF fixed = out;
    for (int k = 0; k < kLanes; ++k)
        if (outside[k])
            fixed[k] = exact(k);
    out = fixed;
}

// |x| reduced by multiples of pi/4 in doubles: x - j pi/4 with j even, in [-pi/4, pi/4]. The
// first two parts of pi/4 have 32 bits, so their products with j (below 2^14 for |x| up to
// kTrigReach) are exact, and the reduction keeps its accuracy near the zeros too.
constexpr float kTrigReach = TrigConstants::kReach;

[[gnu::always_inline]] inline void ReduceQuarterPi(const VD& ax, VD& z, VL& octant)
{
    using C = TrigConstants;
    VL j = __builtin_convertvector(ax * C::kFourOverPi, VL);
    j = j + (j & 1);
    const VD y = __builtin_convertvector(j, VD);
    octant = j & 7;
    z = ((ax - y * C::kQuarterPi[0]) - y * C::kQuarterPi[1]) - y * C::kQuarterPi[2];
}

// The polynomial with coefficients c (highest power first) at x, by Horner's rule.
template <std::size_t N>
[[gnu::always_inline]] inline void Horner(const VD& x, const double (&c)[N], VD& out)
{
    VD p = VD{} + c[0];
    for (std::size_t i = 1; i < N; ++i)
        p = p * x + c[i];
    out = p;
}

// Taylor series: the reduced angle is at most pi/4, where the next terms are below 2^-53.
[[gnu::always_inline]] inline void SinPoly(const VD& z, const VD& zz, VD& out)
{
    VD p;
    Horner(zz, TrigConstants::kSine, p);
    out = p * zz * z + z;
}

[[gnu::always_inline]] inline void CosPoly(const VD& zz, VD& out)
{
    VD p;
    Horner(zz, TrigConstants::kCosine, p);
    out = 1.0 - p * zz;
}

// sin or tan (both odd): the sine and cosine of the reduced angle, in doubles, combined by
// `combine(octant, sine, cosine, result)`; past kTrigReach, and for infinities and NaN, the C
// library's `exact` lane by lane.
template <class Combine, class Exact>
[[gnu::always_inline]] inline void WideOddTrig(const VF& xIn, VF& out, Combine combine, Exact exact)
{
    const VI absBits = (VI)xIn & 0x7FFFFFFF;
    VF ax;
    __builtin_memcpy(&ax, &absBits, sizeof ax);
    const VI far = !(ax <= kTrigReach);
    ax = far ? VF{} : ax;
    const VI negativeX = xIn < 0.0f;
    InDoubles(ax, out, [&](const VD& a, VD& result) {
        VL j;
        VD z, sine, cosine;
        ReduceQuarterPi(a, z, j);
        const VD zz = z * z;
        SinPoly(z, zz, sine);
        CosPoly(zz, cosine);
        combine(j, sine, cosine, result);
    });
    out = negativeX ? -out : out;
    PatchLanes(far, out, [&](int k) { return exact(xIn[k]); });
}

[[gnu::always_inline]] inline void WideSin(const VF& x, VF& out)
{
    WideOddTrig(
        x, out,
        [](const VL& j, const VD& sine, const VD& cosine, VD& result) {
            // Octants 0, 2, 4, 6: sin z, cos z, -sin z, -cos z.
            const VD r = (j & 2) == 0 ? sine : cosine;
            result = j >= 4 ? -r : r;
        },
        [](float v) { return __builtin_sinf(v); });
}

// tan(x): sin over cos of the reduced angle, minus cos over sin in the odd quadrants.
[[gnu::always_inline]] inline void WideTan(const VF& x, VF& out)
{
    WideOddTrig(
        x, out,
        [](const VL& j, const VD& sine, const VD& cosine, VD& result) { result = (j & 2) == 0 ? sine / cosine : -cosine / sine; },
        [](float v) { return __builtin_tanf(v); });
}

// ln(m) for m in [sqrt(1/2), sqrt(2)]: 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.1716.
[[gnu::always_inline]] inline void LogMantissa(const VD& m, VD& out)
{
    const VD s = (m - 1.0) / (m + 1.0);
    const VD ss = s * s;
    static constexpr double kC[] = {1.0 / 19.0, 1.0 / 17.0, 1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0};
    VD p;
    Horner(ss, kC, p);
    out = 2.0 * (s + s * ss * p);
}

// ln(x) of positive finite doubles (every float is one, subnormals included).
[[gnu::always_inline]] inline void LogPositive(const VD& x, VD& out)
{
    VL bits;
    __builtin_memcpy(&bits, &x, sizeof bits);
    VL e = ((bits >> 52) & 0x7FF) - 1023;
    VL mbits = (bits & 0x000FFFFFFFFFFFFFLL) | 0x3FF0000000000000LL;
    VD m;
    __builtin_memcpy(&m, &mbits, sizeof m);
    const VL high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    e = e - high; // a true comparison is -1
    const VD ed = __builtin_convertvector(e, VD);
    VD lm;
    LogMantissa(m, lm);
    // ln 2 in two parts; the first has few bits, so its product with the exponent is exact.
    out = ed * 6.93147180369123816490e-01 + (lm + ed * 1.90821492927058770002e-10);
}

// e^t for |t| up to a few hundred: 2^n e^r with |r| <= ln(2) / 2.
[[gnu::always_inline]] inline void ExpDouble(const VD& t, VD& out)
{
    const double kShift = 6755399441055744.0; // 1.5 * 2^52: rounds to an integer
    const VD n = (t * 1.4426950408889634 + kShift) - kShift;
    const VD r = (t - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
    static constexpr double kC[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0,
                                    1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5};
    VD p;
    Horner(r, kC, p);
    p = p * r * r + r + 1.0;
    const VL scale = (__builtin_convertvector(n, VL) + 1023) << 52;
    VD s;
    __builtin_memcpy(&s, &scale, sizeof s);
    out = p * s;
}

// ln(x); zero, negative, infinite and NaN lanes go to the C library.
[[gnu::always_inline]] inline void WideLog(const VF& xIn, VF& out)
{
    const VI outside = !((xIn > 0.0f) & (xIn < __builtin_inff()));
    const VF x = outside ? VF{} + 1.0f : xIn;
    InDoubles(x, out, [](const VD& v, VD& result) { LogPositive(v, result); });
    PatchLanes(outside, out, [&](int k) { return __builtin_logf(xIn[k]); });
}

// x^y = e^(y ln x) for positive finite x and finite y; every other lane goes to the C library,
// which knows the rules for zeros, negative bases, infinities and NaN.
[[gnu::always_inline]] inline void WidePow(const VF& xIn, const VF& yIn, VF& out)
{
    const VI outside = !((xIn > 0.0f) & (xIn < __builtin_inff()) & (yIn > -__builtin_inff()) & (yIn < __builtin_inff()));
    const VF x = outside ? VF{} + 1.0f : xIn;
    const VF y = outside ? VF{} : yIn;
    for (int h = 0; h < kLanes; h += 8) {
        VF8 xh, yh;
        __builtin_memcpy(&xh, reinterpret_cast<const char*>(&x) + h * 4, sizeof xh);
        __builtin_memcpy(&yh, reinterpret_cast<const char*>(&y) + h * 4, sizeof yh);
        const VD xd = __builtin_convertvector(xh, VD);
        VD lx, e;
        LogPositive(xd, lx);
        VD t = __builtin_convertvector(yh, VD) * lx;
        // Past these the float result is infinite or zero whatever the exact exponent.
        t = t > 200.0 ? VD{} + 200.0 : t;
        t = t < -200.0 ? VD{} - 200.0 : t;
        ExpDouble(t, e);
        const VF8 r = __builtin_convertvector(e, VF8);
        __builtin_memcpy(reinterpret_cast<char*>(&out) + h * 4, &r, sizeof r);
    }
    PatchLanes(outside, out, [&](int k) { return __builtin_powf(xIn[k], yIn[k]); });
}

// e^x. Overflow gives +inf, underflow rounds to the subnormals and then 0, NaN stays NaN.
[[gnu::always_inline]] inline void WideExp(const VF& xIn, VF& out)
{
    using C = ExpConstants;
    VF x = xIn;
    x = x > C::kHigh ? VF{} + C::kHigh : x;
    x = x < C::kLow ? VF{} + C::kLow : x;
    // n = round(x / ln 2) by the 1.5 * 2^23 trick (round to nearest even, |x / ln 2| < 2^22).
    VF n = (x * C::kLog2E + C::kShift) - C::kShift;
    n = n == n ? n : VF{};
    // x - n ln 2 in two steps: the high part of ln 2 has few bits, so n times it is exact.
    const VF r = (x - n * C::kLn2High) - n * C::kLn2Low;
    VF p = VF{} + C::kPoly[0];
    for (int i = 1; i < 6; ++i)
        p = p * r + C::kPoly[i];
    p = p * (r * r) + r + 1.0f;
    // 2^n as two normal powers of two (n runs from -150 to 128), so that only the last
    // multiplication rounds, into the subnormals where it must.
    const VI ni = __builtin_convertvector(n, VI);
    const VI half = ni >> 1;
    VF s1, s2;
    const VI b1 = (half + 127) << 23, b2 = (ni - half + 127) << 23;
    __builtin_memcpy(&s1, &b1, sizeof s1);
    __builtin_memcpy(&s2, &b2, sizeof s2);
    out = (p * s1) * s2;
}

// acos(x) in [0, pi]; NaN outside [-1, 1]. asin of a value up to 1/2 is a polynomial; beyond it
// acos(x) = 2 asin(sqrt((1 - x) / 2)) (and pi minus that for negative x).
[[gnu::always_inline]] inline void WideAcos(const VF& x, VF& out)
{
    const VI far = (x > 0.5f) | (x < -0.5f);
    const VI neg = x < 0.0f;
    const VF a = neg ? -x : x;
    // Sterbenz: 1 - a is exact for a in [1/2, 1], and halving is exact.
    const VF zFar = (1.0f - a) * 0.5f;
    VF sFar;
    for (int k = 0; k < kLanes; ++k)
        sFar[k] = __builtin_sqrtf(zFar[k]);
    const VF z = far ? zFar : x * x;
    const VF s = far ? sFar : x;
    using C = AcosConstants;
    VF p = VF{} + C::kPoly[0];
    for (int i = 1; i < 5; ++i)
        p = p * z + C::kPoly[i];
    const VF asinS = s * z * p + s;
    const VF nearResult = C::kHalfPi - asinS;
    const VF farPos = asinS + asinS;
    const VF farResult = neg ? C::kPi - farPos : farPos;
    out = far ? farResult : nearResult;
}

// cos(x): reduced to an octant by x mod pi/4 in three steps (the first two constants have few
// bits, so their products are exact), then the sine or cosine polynomial of the octant. Past
// kCosReach the reduction loses bits; lanes there go to the C library one by one.
constexpr float kCosReach = CosConstants::kReach;

[[gnu::always_inline]] inline void WideCos(const VF& xIn, VF& out)
{
    const VI absBits = (VI)xIn & 0x7FFFFFFF;
    VF x;
    __builtin_memcpy(&x, &absBits, sizeof x);
    const VI far = !(x <= kCosReach);
    x = far ? VF{} : x;
    using C = CosConstants;
    VI j = __builtin_convertvector(x * C::kFourOverPi, VI);
    j = j + (j & 1);
    const VF y = __builtin_convertvector(j, VF);
    j = j & 7;
    // Octants 2 to 5 are negative.
    const VI negative = (j > 1) & (j < 6);
    const VI sineOctant = (j & 2) != 0;
    const VF z = ((x - y * C::kQuarterPi[0]) - y * C::kQuarterPi[1]) - y * C::kQuarterPi[2];
    const VF zz = z * z;
    VF sine = VF{} + C::kSine[0];
    sine = sine * zz + C::kSine[1];
    sine = sine * zz + C::kSine[2];
    sine = sine * zz * z + z;
    VF cosine = VF{} + C::kCosine[0];
    cosine = cosine * zz + C::kCosine[1];
    cosine = cosine * zz + C::kCosine[2];
    cosine = cosine * zz * zz - 0.5f * zz + 1.0f;
    const VF r = sineOctant ? sine : cosine;
    out = negative ? -r : r;
    if (OrLanes(&far) != 0) {
        VF exact = out;
        for (int k = 0; k < kLanes; ++k)
            if (far[k])
                exact[k] = __builtin_cosf(xIn[k]);
        out = exact;
    }
}

}
