#pragma once

// Transcendental functions over all lanes of a register at once, for the interpreter's kernels
// (MachineKernels.inl defines VF, VI and OrLanes before including this). Each is a range reduction and a
// short polynomial in plain float arithmetic with no fused multiply-adds, so every kernel level
// computes the same bits; the error against the C library is bounded by the machine's tests
// (a couple of units in the last place).

namespace beamkit::vm::kernels {

// e^x. Overflow gives +inf, underflow rounds to the subnormals and then 0, NaN stays NaN.
[[gnu::always_inline]] inline void WideExp(const VF& xIn, VF& out)
{
    VF x = xIn;
    x = x > 89.0f ? VF{} + 89.0f : x;
    x = x < -104.0f ? VF{} - 104.0f : x;
    // n = round(x / ln 2) by the 1.5 * 2^23 trick (round to nearest even, |x / ln 2| < 2^22).
    const float kShift = 12582912.0f;
    VF n = (x * 1.44269504088896341f + kShift) - kShift;
    n = n == n ? n : VF{};
    // x - n ln 2 in two steps: the high part of ln 2 has few bits, so n times it is exact.
    const VF r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
    VF p = VF{} + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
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
    VF p = VF{} + 4.2163199048e-2f;
    p = p * z + 2.4181311049e-2f;
    p = p * z + 4.5470025998e-2f;
    p = p * z + 7.4953002686e-2f;
    p = p * z + 1.6666752422e-1f;
    const VF asinS = s * z * p + s;
    const VF nearResult = 1.57079632679489662f - asinS;
    const VF farPos = asinS + asinS;
    const VF farResult = neg ? 3.14159265358979324f - farPos : farPos;
    out = far ? farResult : nearResult;
}

// cos(x): reduced to an octant by x mod pi/4 in three steps (the first two constants have few
// bits, so their products are exact), then the sine or cosine polynomial of the octant. Past
// kCosReach the reduction loses bits; lanes there go to the C library one by one.
constexpr float kCosReach = 8192.0f;

[[gnu::always_inline]] inline void WideCos(const VF& xIn, VF& out)
{
    const VI absBits = (VI)xIn & 0x7FFFFFFF;
    VF x;
    __builtin_memcpy(&x, &absBits, sizeof x);
    const VI far = !(x <= kCosReach);
    x = far ? VF{} : x;
    VI j = __builtin_convertvector(x * 1.27323954473516268f, VI);
    j = j + (j & 1);
    const VF y = __builtin_convertvector(j, VF);
    j = j & 7;
    // Octants 2 to 5 are negative.
    const VI negative = (j > 1) & (j < 6);
    const VI sineOctant = (j & 2) != 0;
    const VF z = ((x - y * 0.78515625f) - y * 2.4187564849853515625e-4f) - y * 3.77489497744594108e-8f;
    const VF zz = z * z;
    VF sine = VF{} - 1.9515295891e-4f;
    sine = sine * zz + 8.3321608736e-3f;
    sine = sine * zz - 1.6666654611e-1f;
    sine = sine * zz * z + z;
    VF cosine = VF{} + 2.443315711809948e-5f;
    cosine = cosine * zz - 1.388731625493765e-3f;
    cosine = cosine * zz + 4.166664568298827e-2f;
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
