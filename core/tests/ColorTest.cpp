/*
 * Checks colour arithmetic, HSV conversion, aligned allocation and the conversions between linear
 * RGB, CIE XYZ and spectra against values worked out by hand or taken from the sRGB and CIE
 * standards. Most converter tests start from SrgbConverter, because the matrices have to be solved
 * for a set of primaries before XYZ and RGB can be converted. Many Color3f operations change the
 * object in place, so the tests build a fresh colour for each operation or check the changed one
 * step by step. Tolerances widen where rounded coefficients or sampled tables limit the accuracy.
 */
#include "core/Color.h"
#include "core/ColorConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Corvane;

namespace {

// Compares channel by channel with an absolute tolerance. The default suits values with a closed
// form; callers widen it where rounded coefficients or spectral tables add error, such as 1e-4 for
// the XYZ round trip.
void ExpectColor(const Color3f& c, float r, float g, float b, float tol = 1e-5f)
{
    EXPECT_NEAR(c.r, r, tol);
    EXPECT_NEAR(c.g, g, tol);
    EXPECT_NEAR(c.b, b, tol);
}

bool Aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// EXPECT_TRUE is needed here because ASSERT_TRUE returns void and does not compile in a function
// with a return value. A failed solve is therefore recorded and the calling test carries on.
ColorConverter SrgbConverter()
{
    ColorConverter c;
    EXPECT_TRUE(c.ComputeXYZ_to_RGB_Matrix(Get_sRGB_Phosphors()));
    return c;
}

}

TEST(Color3f, AveragesAndLuminance)
{
    // White maps to 1 only if the three luminance weights sum to 1.
    EXPECT_NEAR(Color3f(1, 1, 1).Luminance(), 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(Color3f(3, 0, 0).Average(), 1.0f);
    EXPECT_FLOAT_EQ(Color3f(0, 6, 0).Intensity(), 2.0f);

    Color3f s(1, 0, 0);
    // Saturation 0 collapses the colour to its plain average, (1 + 0 + 0) / 3, not to its
    // luminance.
    s.Saturation(0);
    ExpectColor(s, 1.0f / 3, 1.0f / 3, 1.0f / 3);
    Color3f l(1, 0, 0);
    // This variant blends towards the luminance. Red has luminance 0.299, so halfway gives 0.299 +
    // 0.5 * (1 - 0.299) = 0.6495 for red and 0.299 * 0.5 = 0.1495 for the other two.
    l.SaturationLum(0.5f);
    ExpectColor(l, 0.6495f, 0.1495f, 0.1495f);
}

TEST(Color3f, HsvRoundTrips)
{
    struct Case {
        Color3f rgb, hsv;
    };
    // Hue is a fraction of a full turn, one sixth per sector. For (0.5, 0.25, 0) the maximum is
    // 0.5 and the minimum 0, so hue is (0.25 - 0) / 0.5 / 6 = 1/12. Black has no defined hue or
    // saturation, and both are expected as 0.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 1}},
        {{0, 0, 1}, {4.0f / 6, 1, 1}},
        {{0, 1, 0}, {2.0f / 6, 1, 1}},
        {{0, 0, 0}, {0, 0, 0}},
        {{1, 0, 1}, {5.0f / 6, 1, 1}},
        {{0.5f, 0.25f, 0}, {1.0f / 12, 1, 0.5f}},
        {{0, 1, 1}, {0.5f, 1, 1}},
    };
    for (const Case& c : cases) {
        Color3f x = c.rgb;
        x.RGBToHSV();
        ExpectColor(x, c.hsv.r, c.hsv.g, c.hsv.b);
        // The way back starts from the tabulated HSV, not from x, so errors in the two directions
        // cannot cancel out.
        Color3f y = c.hsv;
        y.HSVToRGB();
        ExpectColor(y, c.rgb.r, c.rgb.g, c.rgb.b);
    }
    // With saturation 0 the hue has no effect and the value fills all three channels.
    Color3f grey(0.3f, 0, 0.7f);
    ExpectColor(grey.HSVToRGB(), 0.7f, 0.7f, 0.7f);
    // A hue of 1 or below 0 lies outside the six sectors and leaves the colour unconverted.
    // Wrapping would have turned hue 1 into red, (1, 0, 0).
    Color3f outside(1.0f, 1, 1);
    ExpectColor(outside.HSVToRGB(), 1.0f, 1, 1);
    Color3f negative(-0.2f, 1, 1);
    ExpectColor(negative.HSVToRGB(), -0.2f, 1, 1);
}

TEST(Color3f, Scale)
{
    // The log scale is log10(1 + scale * c): 4.5 * 2 + 1 = 10 gives 1, and 49.5 * 2 + 1 = 100
    // gives 2. Adding 1 keeps black at 0.
    Color3f log(0, 4.5f, 49.5f);
    log.Scale(2, Color3f::SCALE_RGB_LOG);
    ExpectColor(log, 0, 1, 2);
    Color3f rgb(1, 2, 3);
    rgb.Scale(2, Color3f::SCALE_RGB);
    ExpectColor(rgb, 2, 4, 6);
    Color3f value(0.5f, 0.25f, 0);
    value.Scale(2, Color3f::SCALE_VALUE);
    ExpectColor(value, 1, 0.5f, 0);
    // Only the HSV value goes through the log: 0.45 * 20 + 1 = 10 gives 1, and the hue stays red.
    Color3f valueLog(0.45f, 0, 0);
    valueLog.Scale(20, Color3f::SCALE_VALUE_LOG);
    ExpectColor(valueLog, 1, 0, 0);
    Color3f none(1, 2, 3);
    // A scale type outside the enumeration leaves the colour as it was.
    none.Scale(2, static_cast<Color3f::ScaleType>(9));
    ExpectColor(none, 1, 2, 3);
}

TEST(Color3f, FixedXyzMatrices)
{
    Color3f white(1, 1, 1);
    white.RGBToXYZ();
    ExpectColor(white, 0.950456f, 1.0f, 1.088754f);
    white.XYZToRGB();
    ExpectColor(white, 1, 1, 1, 1e-4f);
}

TEST(Color4fSSE, EveryAllocationIsAligned)
{
    std::unique_ptr<Color4fSSE> one(new Color4fSSE(1, 2, 3, 4));
    EXPECT_TRUE(Aligned16(one.get()));
    std::unique_ptr<Color4fSSE[]> many(new Color4fSSE[7]);
    EXPECT_TRUE(Aligned16(many.get()));
    // The second element is aligned only if the element size is itself a multiple of 16.
    EXPECT_TRUE(Aligned16(&many[1]));
    Color4fSSE* raw = Color4fSSE::Allocate(5);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(Aligned16(raw));
    raw[4] = Color4fSSE(1, 1, 1, 1);
    Color4fSSE::Deallocate(raw);
    // The byte count for this many elements does not fit size_t. Allocate has to answer null,
    // since a wrapped product could pass for a smaller request.
    EXPECT_EQ(Color4fSSE::Allocate(SIZE_MAX / 4), nullptr);

    Color4f* plain = Color4f::Allocate(3);
    ASSERT_NE(plain, nullptr);
    plain[2] = Color4f(1, 2, 3, 4);
    Color4f::Deallocate(plain);
}

TEST(ColorConverter, PhosphorSets)
{
    const Phosphors& s = Get_sRGB_Phosphors();
    // The third white coordinate is derived as 1 - x - y, because chromaticities sum to 1.
    EXPECT_DOUBLE_EQ(s.white[2], 1.0 - 0.3127 - 0.329);
    EXPECT_NEAR(s.white[2], 0.3583, 1e-12);
    EXPECT_DOUBLE_EQ(s.red[0], 0.64);
    const Phosphors& n = Get_NTSC_Phosphors();
    EXPECT_NEAR(n.white[2], 0.358, 1e-12);
    EXPECT_DOUBLE_EQ(n.green[1], 0.71);
    EXPECT_EQ(&Get_sRGB_Phosphors(), &s);
}

TEST(ColorConverter, SrgbWhiteAndMatrices)
{
    const ColorConverter c = SrgbConverter();
    const Color_CIE_XYZ white = c.LinearRGB_to_XYZ(Color3f(1, 1, 1));
    EXPECT_NEAR(white.Y, 1.0, 1e-6);
    // Solving scales white to Y = 1, so X and Z become x / y and z / y of the white chromaticity.
    EXPECT_NEAR(white.X / white.Y, 0.3127 / 0.329, 1e-6);
    EXPECT_NEAR(white.Z / white.Y, 0.3583 / 0.329, 1e-6);

    double n[9];
    double m[9];
    c.GetRGB2XYZMat(n);
    c.GetXYZ2RGBMat(m);
    // Row 0 of N is red at full drive; its Y is the well-known 0.2126.
    EXPECT_NEAR(n[0], 0.4124, 1e-4);
    EXPECT_NEAR(n[1], 0.2126, 1e-4);
    EXPECT_NEAR(m[0], 3.2406, 1e-3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) {
                s += n[i * 3 + k] * m[k * 3 + j];
            }
            // The product of the two matrices must be the identity to double precision, so the
            // tight tolerance would expose an inverse rounded to float.
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    }
    // The white point is stored for the unscaled white chromaticity.
    const Color3f w = c.GetWhitePoint();
    // The chromaticity (0.3127, 0.329, 0.3583) is the XYZ of full white multiplied by 0.329, so
    // the linear channels come out as 0.329 instead of 1.
    EXPECT_NEAR(w.r, 0.329f, 1e-6f);
    EXPECT_NEAR(w.g, 0.329f, 1e-6f);
    EXPECT_NEAR(w.b, 0.329f, 1e-6f);
}

TEST(ColorConverter, DegeneratePrimariesAreRefused)
{
    Phosphors p = Get_sRGB_Phosphors();
    // Giving green the red chromaticity makes two primaries linearly dependent, so the matrix has
    // no inverse.
    for (int i = 0; i < 3; ++i) {
        p.green[i] = p.red[i];
    }
    ColorConverter c;
    EXPECT_FALSE(c.ComputeXYZ_to_RGB_Matrix(p));
    double m[9];
    c.GetXYZ2RGBMat(m);
    EXPECT_EQ(m[0], 0.0);
}

TEST(ColorConverter, OutOfGamutIsPulledTowardsWhite)
{
    const ColorConverter c = SrgbConverter();
    const Color_CIE_XYZ saturatedGreen(0.15, 0.6, 0.05); // beyond the sRGB green primary
    // Applies the red row to X and Y alone: 0.486 - 0.922 is about -0.436. The assertion confirms
    // that the input really is out of gamut before the correction is tested.
    const Color3f raw(3.240479f * 0.15f - 1.53715f * 0.6f, 0, 0);
    ASSERT_LT(raw.r, 0.0f);
    const Color3f rgb = c.XYZ_to_LinearRGB(saturatedGreen);
    // The pull stops as soon as the lowest channel reaches 0, which keeps as much saturation as
    // the gamut allows.
    EXPECT_NEAR(std::fmin(rgb.r, std::fmin(rgb.g, rgb.b)), 0.0f, 1e-6f);
    EXPECT_GE(rgb.g, 0.0f);
    EXPECT_GE(rgb.b, 0.0f);
    const Color3f inside = c.XYZ_to_LinearRGB(c.LinearRGB_to_XYZ(Color3f(0.2f, 0.5f, 0.7f)));
    ExpectColor(inside, 0.2f, 0.5f, 0.7f);
}

TEST(ColorConverter, TransferCurves)
{
    const ColorConverter c = SrgbConverter();
    const Color3f lin = c.nonLinRGB_to_LinRGB(Color3f(0.04f, 0.5f, 1), RGB_SRGB, 0);
    // 0.04 lies on the straight part of the sRGB curve and is divided by 12.92, while 0.5 follows
    // the power part: ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.21404.
    ExpectColor(lin, 0.04f / 12.92f, 0.21404f, 1.0f);
    const Color3f back = c.LinRGB_to_nonLinRGB(lin, RGB_SRGB, 0);
    ExpectColor(back, 0.04f, 0.5f, 1.0f);
    ExpectColor(c.LinRGB_to_nonLinRGB(Color3f(0.001f, 0, 0), RGB_SRGB, 0), 0.01292f, 0, 0);
    ExpectColor(c.LinRGB_to_nonLinRGB(Color3f(0.25f, 1, 0), RGB_GAMMA, 2.0f), 0.5f, 1, 0);
    ExpectColor(c.nonLinRGB_to_LinRGB(Color3f(0.5f, 1, 0), RGB_GAMMA, 2.0f), 0.25f, 1, 0);
    // A method outside the enumeration passes colours through unchanged in both directions,
    // whatever the gamma.
    const auto other = static_cast<RGB_Methods>(7);
    ExpectColor(c.LinRGB_to_nonLinRGB(Color3f(0.3f, 0.2f, 0.1f), other, 2.0f), 0.3f, 0.2f, 0.1f);
    ExpectColor(c.nonLinRGB_to_LinRGB(Color3f(0.3f, 0.2f, 0.1f), other, 2.0f), 0.3f, 0.2f, 0.1f);
}

TEST(ColorConverter, D65SpectrumIsSrgbWhite)
{
    const ColorConverter c = SrgbConverter();
    for (COLOR_MATCH_PROFILE profile : {CIE_1931_2DEG}) {
        Color_CIE_XYZ xyz = c.SpectrumToXYZ(Get_CIE_Light_D65(), profile);
        const double sum = xyz.X + xyz.Y + xyz.Z;
        EXPECT_NEAR(xyz.X / sum, 0.3127, 5e-4);
        EXPECT_NEAR(xyz.Y / sum, 0.3290, 5e-4);
        // Dividing by Y removes the absolute luminance, so the result can be compared with RGB
        // white.
        xyz = Color_CIE_XYZ(xyz.X / xyz.Y, 1.0, xyz.Z / xyz.Y);
        const Color3f rgb = c.XYZ_to_LinearRGB(xyz);
        ExpectColor(rgb, 1, 1, 1, 1e-3f);
    }
    // The 10-degree observer puts D65 at its own white, (0.3138, 0.3310).
    const Color_CIE_XYZ ten = c.SpectrumToXYZ(Get_CIE_Light_D65(), CIE_1964_10DEG);
    const double sum = ten.X + ten.Y + ten.Z;
    EXPECT_NEAR(ten.X / sum, 0.3138, 1e-3);
    EXPECT_NEAR(ten.Y / sum, 0.3310, 1e-3);
}

TEST(ColorConverter, BlackBodyNear6504KelvinIsNearD65)
{
    const ColorConverter c = SrgbConverter();
    SpectrumUniform bb;
    ASSERT_TRUE(bb.Create_BB_Spectrum(6504.0f));
    const Color_CIE_XYZ xyz = c.SpectrumToXYZ(bb, CIE_1931_2DEG);
    const double sum = xyz.X + xyz.Y + xyz.Z;
    // D65 is a daylight spectrum, not a black body, so the two agree only roughly at this
    // temperature.
    EXPECT_NEAR(xyz.X / sum, 0.3127, 0.01);
    EXPECT_NEAR(xyz.Y / sum, 0.3290, 0.01);
}

TEST(ColorConverter, SpectrumToXyzScale)
{
    // A flat spectrum of 1 gives Y = 683.002 * 5 * (sum of the 2-degree y-bar table).
    const ColorConverter c;
    // 80 samples of 5 nm fill the 400 nm from 380 to 780. No matrix is solved in this test, since
    // integrating a spectrum does not need the RGB primaries.
    std::vector<float> ones(80, 1.0f);
    const SpectrumUniform flat(380.0f, 780.0f, 5.0f, ones.data());
    const Color_CIE_XYZ xyz = c.SpectrumToXYZ(flat, CIE_1931_2DEG);
    EXPECT_NEAR(xyz.Y / (683.002 * 5.0), 21.3714, 0.002);
    const Color_CIE_XYZ dark = c.SpectrumToXYZ(SpectrumUniform(), CIE_1931_2DEG);
    EXPECT_EQ(dark.X, 0.0);
}
