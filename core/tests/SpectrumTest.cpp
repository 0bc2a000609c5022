/*
 * Exercises the evenly spaced and the freely spaced spectrum classes, then the functions that fill
 * a uniform spectrum with black body radiation, daylight or a built-in illuminant. The early tests
 * fix how bounds plus a count or a step become a sample grid, and what a failed setup leaves
 * behind. The later ones read that grid back, relying on samples that start at 380 and lie 5
 * apart.
 */
#include "core/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Corvane;

TEST(SpectrumUniform, InitByCountAndByStep)
{
    SpectrumUniform s;
    EXPECT_EQ(s.GetNumData(), 0);
    EXPECT_EQ(s.GetDataPtr(), nullptr);
    EXPECT_EQ(s.GetMinWaveLen(), 370.0f);
    EXPECT_EQ(s.GetMaxWaveLen(), 870.0f);
    EXPECT_EQ(s.GetWaveLenStep(), 5.0f);

    // The type of the third argument picks the overload. An int count puts the last sample on the
    // maximum: 400 / (81 - 1) = 5. A float step leaves the maximum out: 400 / 5 = 80 samples, the
    // last at 380 + 79 * 5 = 775.
    ASSERT_TRUE(s.InitSpectra(380.0f, 780.0f, 81));
    EXPECT_EQ(s.GetNumData(), 81);
    EXPECT_FLOAT_EQ(s.GetWaveLenStep(), 5.0f);

    ASSERT_TRUE(s.InitSpectra(380.0f, 780.0f, 5.0f));
    EXPECT_EQ(s.GetNumData(), 80);
    EXPECT_FLOAT_EQ(s.GetMinWaveLen() + (s.GetNumData() - 1) * s.GetWaveLenStep(), 775.0f);
}

TEST(SpectrumUniform, FailedInitLeavesNoSamplesAndKeepsTheRange)
{
    SpectrumUniform s;
    ASSERT_TRUE(s.InitSpectra(400.0f, 500.0f, 11));
    // The spectrum already holds 11 samples, so this failure has to drop them while the minimum
    // stays at 400. A count of 1 has no interval to derive a step from.
    EXPECT_FALSE(s.InitSpectra(380.0f, 780.0f, 1));
    EXPECT_EQ(s.GetNumData(), 0);
    EXPECT_EQ(s.GetDataPtr(), nullptr);
    EXPECT_EQ(s.GetMinWaveLen(), 400.0f);
    EXPECT_FALSE(s.InitSpectra(500.0f, 500.0f, 3));
    EXPECT_FALSE(s.InitSpectra(380.0f, 780.0f, 0.0f));
    EXPECT_FALSE(s.InitSpectra(380.0f, 780.0f, -5.0f));
    EXPECT_FALSE(s.InitSpectra(780.0f, 380.0f, 5.0f));
    EXPECT_EQ(s.GetNumData(), 0);
    // 450 lies inside the kept range of 400 to 500, so the zero comes from having no samples.
    EXPECT_EQ(s.GetInterpolated(450.0f), 0.0f);
}

TEST(SpectrumUniform, InterpolatesInsideAndAnswersZeroOutside)
{
    const float values[] = {0.0f, 10.0f, 20.0f};
    const SpectrumUniform s(400.0f, 420.0f, 3, values);
    struct Case {
        float wavelength, amplitude;
    };
    // 405 is halfway between 0 at 400 and 10 at 410, hence 5. 420 is the last sample, with no
    // right neighbour to blend with. 421 tells zero outside from clamping, which would give 20.
    const Case cases[] = {{405, 5}, {420, 20}, {415, 15}, {400, 0}, {410, 10}, {399, 0}, {421, 0}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(s.GetInterpolated(c.wavelength), c.amplitude) << c.wavelength;
    }
    // The step constructor copies as many values as the spectrum has samples.
    const float more[] = {1.0f, 2.0f, 3.0f, 99.0f};
    const SpectrumUniform t(400.0f, 430.0f, 10.0f, more);
    EXPECT_EQ(t.GetNumData(), 3);
    EXPECT_FLOAT_EQ(t.GetInterpolated(425.0f), 3.0f); // past the last sample: the last value
}

TEST(SpectrumUniform, NonNumbersNeverReachTheSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {1.0f, 2.0f, 3.0f};
    const SpectrumUniform s(400.0f, 420.0f, 3, values);
    // Ordered comparisons with NaN are false, so a test for being below the minimum or above the
    // maximum does not catch it.
    EXPECT_EQ(s.GetInterpolated(nan), 0.0f);
    EXPECT_EQ(s.GetInterpolated(inf), 0.0f);
    EXPECT_EQ(s.GetInterpolated(-inf), 0.0f);

    struct Case {
        float minimum, maximum;
    };
    const Case bounds[] = {{nan, 780.0f}, {380.0f, nan}, {-inf, 780.0f}, {380.0f, inf}};
    for (const Case& c : bounds) {
        SpectrumUniform t;
        EXPECT_FALSE(t.InitSpectra(c.minimum, c.maximum, 5.0f)) << c.minimum << " " << c.maximum;
        EXPECT_FALSE(t.InitSpectra(c.minimum, c.maximum, 81)) << c.minimum << " " << c.maximum;
        EXPECT_EQ(t.GetNumData(), 0);
        EXPECT_EQ(t.GetInterpolated(500.0f), 0.0f);
    }
    // A step too small for the sample count to fit an int.
    SpectrumUniform fine;
    // 1e9 / 1e-3 is about 1e12 samples, while a 32-bit int ends near 2.1e9.
    EXPECT_FALSE(fine.InitSpectra(0.0f, 1e9f, 1e-3f));
    EXPECT_EQ(fine.GetNumData(), 0);
}

TEST(SpectrumUniform, CopiesOwnTheirSamples)
{
    const float values[] = {1.0f, 2.0f};
    SpectrumUniform a(400.0f, 500.0f, 2, values);
    // With a shared buffer, writing 7 through b would change a as well.
    SpectrumUniform b = a;
    b.GetDataPtr()[0] = 7.0f;
    EXPECT_EQ(a.GetDataPtr()[0], 1.0f);
    a = b;
    EXPECT_EQ(a.GetDataPtr()[0], 7.0f);
    EXPECT_NE(a.GetDataPtr(), b.GetDataPtr());
}

TEST(SpectrumIrregular, ClampsAndInterpolates)
{
    const float wl[] = {400.0f, 500.0f, 700.0f};
    const float amp[] = {1.0f, 2.0f, 4.0f};
    const SpectrumIrregular s(3, wl, amp);
    EXPECT_EQ(s.GetNumData(), 3);
    EXPECT_EQ(s.GetMinWaveLen(), 400.0f);
    EXPECT_EQ(s.GetMaxWaveLen(), 700.0f);
    struct Case {
        float wavelength, amplitude;
    };
    // The gaps are uneven: 450 is halfway from 400 to 500, giving 1.5, and 600 halfway from 500 to
    // 700, giving 3. Unlike the uniform class, 300 and 800 take the nearest end's amplitude.
    const Case cases[] = {{300, 1}, {450, 1.5f}, {600, 3}, {800, 4}, {500, 2}, {400, 1}, {700, 4}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(s.GetInterpolated(c.wavelength), c.amplitude) << c.wavelength;
    }
}

TEST(SpectrumIrregular, RejectsBadInput)
{
    SpectrumIrregular s;
    EXPECT_EQ(s.GetNumData(), 0);
    EXPECT_EQ(s.GetInterpolated(500.0f), 0.0f);
    const float one[] = {500.0f};
    EXPECT_FALSE(s.InitSpectra(1, one));
    const float down[] = {600.0f, 500.0f};
    EXPECT_FALSE(s.InitSpectra(2, down));
    EXPECT_EQ(s.GetWaveLengthDataPtr(), nullptr);
    EXPECT_EQ(s.GetAmplitudeDataPtr(), nullptr);

    // Out-of-order middle wavelengths must not divide by zero.
    const float wl[] = {400.0f, 600.0f, 600.0f, 700.0f};
    const float amp[] = {1.0f, 2.0f, 3.0f, 4.0f};
    // The two 600s form an interval of width zero. 650 falls in the one after it, and looking up
    // 600 itself yields the first of the two amplitudes, 2 rather than 3.
    const SpectrumIrregular d(4, wl, amp);
    EXPECT_TRUE(std::isfinite(d.GetInterpolated(650.0f)));
    EXPECT_FLOAT_EQ(d.GetInterpolated(600.0f), 2.0f);
}

TEST(Spectrum, BlackBodyPeaksWhereWienSays)
{
    SpectrumUniform s;
    ASSERT_TRUE(s.Create_BB_Spectrum(5000.0f));
    ASSERT_EQ(s.GetNumData(), 80);
    int peak = 0;
    for (int i = 1; i < s.GetNumData(); ++i) {
        if (s.GetDataPtr()[i] > s.GetDataPtr()[peak]) {
            peak = i;
        }
    }
    // Wien's law gives 2.898e-3 / 5000 = 5.796e-7 metres, and 1e9 turns that into 579.6
    // nanometres. The tolerance of 5 is one sample step; index 40, at 580, is the nearest sample.
    const float peakWavelength = 380.0f + 5.0f * peak;
    EXPECT_NEAR(peakWavelength, 2.898e-3 / 5000.0 * 1e9, 5.0);
    EXPECT_NEAR(s.GetDataPtr()[peak], 10.75f, 0.05f);
}

TEST(Spectrum, DaylightRangeAndD65)
{
    SpectrumUniform s;
    // 4000 and 25000 are themselves accepted; one kelvin beyond either end is refused.
    EXPECT_FALSE(s.Create_DT_Spectrum(3999.0f));
    EXPECT_FALSE(s.Create_DT_Spectrum(25001.0f));
    EXPECT_TRUE(s.Create_DT_Spectrum(4000.0f));
    EXPECT_TRUE(s.Create_DT_Spectrum(25000.0f));
    ASSERT_TRUE(s.Create_DT_Spectrum(6504.0f));
    const SpectrumUniform& d65 = Get_CIE_Light_D65();
    ASSERT_EQ(s.GetNumData(), d65.GetNumData());
    for (int i = 0; i < s.GetNumData(); ++i) {
        EXPECT_NEAR(s.GetDataPtr()[i], d65.GetDataPtr()[i], 1.5f) << 380 + 5 * i;
    }
    EXPECT_FLOAT_EQ(s.GetInterpolated(560.0f), 100.0f);
    // The branch for 7000 K and above.
    ASSERT_TRUE(s.Create_DT_Spectrum(10000.0f));
    EXPECT_GT(s.GetInterpolated(450.0f), s.GetInterpolated(650.0f));
}

TEST(Spectrum, BuiltInIlluminants)
{
    struct Case {
        const SpectrumUniform& spectrum;
        float wavelength, value;
    };
    // The wavelengths lie on the sample grid, so interpolation returns a stored value without
    // blending. 775 is the last of the 80 samples.
    const Case cases[] = {
        {Get_CIE_Light_A(), 380, 0.045345f},
        {Get_CIE_Light_A(), 560, 0.46271f},
        {Get_CIE_Light_A(), 730, 1.0f},
        {Get_CIE_Light_A(), 775, 1.0f},
        {Get_CIE_Light_B(), 380, 0.10365f},
        {Get_CIE_Light_B(), 665, 0.48621f},
        {Get_CIE_Light_B(), 740, 0.41366f},
        {Get_CIE_Light_C(), 380, 0.15269f},
        {Get_CIE_Light_C(), 475, 0.57417f},
        {Get_CIE_Light_C(), 775, 0.29798f},
        {Get_CIE_Light_D65(), 380, 50.0f},
        {Get_CIE_Light_D65(), 385, 52.3f},
        {Get_CIE_Light_D65(), 400, 82.8f},
        {Get_CIE_Light_D65(), 560, 100.0f},
        {Get_CIE_Light_D65(), 760, 46.418f},
        {Get_CIE_Light_D65(), 775, 65.094f},
        {Get_CIE_Light_F(), 395, 0.0f},
        {Get_CIE_Light_F(), 400, 0.24305f},
        {Get_CIE_Light_F(), 580, 0.99661f},
        {Get_CIE_Light_F(), 705, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.spectrum.GetNumData(), 80);
        EXPECT_FLOAT_EQ(c.spectrum.GetInterpolated(c.wavelength), c.value) << c.wavelength;
    }
    // The stated maxima are the maxima.
    const std::pair<const SpectrumUniform*, float> maxima[] = {
        {&Get_CIE_Light_B(), 0.48621f}, {&Get_CIE_Light_C(), 0.57417f}, {&Get_CIE_Light_F(), 0.99661f}};
    for (const auto& [spectrum, maximum] : maxima) {
        for (int i = 0; i < spectrum->GetNumData(); ++i) {
            // This is only an upper bound; the table above shows it being reached, by B at 665, C
            // at 475 and F at 580.
            EXPECT_LE(spectrum->GetDataPtr()[i], maximum);
        }
    }
    EXPECT_EQ(&Get_CIE_Light_A(), &Get_CIE_Light_A());
}
