#pragma once

// The constants of the machine's float exp, acos, cos and sin (see WideMath.h), shared with native
// code, which computes them operation for operation as the interpreter's kernels do.

namespace beamkit::vm::kernels {

struct ExpConstants
{
    // The clamp of the argument: past it the result is infinite, or 0.
    static constexpr float kHigh = 89.0f, kLow = -104.0f;
    static constexpr float kLog2E = 1.44269504088896341f;
    // 1.5 * 2^23: adding and subtracting it rounds to an integer (to nearest even).
    static constexpr float kShift = 12582912.0f;
    // ln 2 in two parts; the first has few bits, so n times it is exact.
    static constexpr float kLn2High = 0.693359375f, kLn2Low = -2.12194440e-4f;
    // e^r - 1 - r = r^2 (p0 r^5 + ... + p5), highest power first.
    static constexpr float kPoly[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                       4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
};

struct AcosConstants
{
    // asin(s) = s + s z (p0 z^4 + ... + p4) with z = s^2, highest power first.
    static constexpr float kPoly[5] = {4.2163199048e-2f, 2.4181311049e-2f, 4.5470025998e-2f, 7.4953002686e-2f,
                                       1.6666752422e-1f};
    static constexpr float kHalfPi = 1.57079632679489662f, kPi = 3.14159265358979324f;
};

struct CosConstants
{
    // Past this the reduction loses bits; lanes there go to the C library one by one.
    static constexpr float kReach = 8192.0f;
    static constexpr float kFourOverPi = 1.27323954473516268f;
    // pi/4 in three parts; the first two have few bits, so their products with the octant are exact.
    static constexpr float kQuarterPi[3] = {0.78515625f, 2.4187564849853515625e-4f, 3.77489497744594108e-8f};
    // sin z = z + z^3 (s0 z^4 + s1 z^2 + s2); cos z = 1 - z^2 / 2 + z^4 (c0 z^4 + c1 z^2 + c2).
    static constexpr float kSine[3] = {-1.9515295891e-4f, 8.3321608736e-3f, -1.6666654611e-1f};
    static constexpr float kCosine[3] = {2.443315711809948e-5f, -1.388731625493765e-3f, 4.166664568298827e-2f};
};

struct TrigConstants
{
    // Past this (in float) the reduction loses bits; lanes there go to the C library one by one.
    static constexpr float kReach = 8192.0f;
    static constexpr double kFourOverPi = 1.2732395447351628;
    // pi/4 in three parts; the first two have 32 bits, so their products with the octant are exact.
    static constexpr double kQuarterPi[3] = {0.7853981633670628, 3.038550253151983e-11, 1.0111331243979753e-21};
    // Taylor series, highest power first: sin z = z + z zz (s0 zz^5 + ... + s5),
    // cos z = 1 - zz (c0 zz^6 + ... + c6), with zz = z^2.
    static constexpr double kSine[6] = {1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0, -1.0 / 5040.0, 1.0 / 120.0, -1.0 / 6.0};
    static constexpr double kCosine[7] = {1.0 / 87178291200.0, -1.0 / 479001600.0, 1.0 / 3628800.0, -1.0 / 40320.0,
                                          1.0 / 720.0, -1.0 / 24.0, 0.5};
};

}
