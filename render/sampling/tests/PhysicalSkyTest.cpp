/*
 * Checks a daylight sky model against reference numbers, then the texture and the importance
 * sampler derived from it. Tests build a sky through a small factory that sets its parameters in
 * one call and hands back an owning pointer, so a sky is ready to evaluate as soon as they hold
 * it. Direct evaluation of the sky colour comes first, because the baking and sampling tests use
 * it as their own reference. Directions are z-up until a zenith axis argument asks for something
 * else. The sampler has to be updated before its samples are drawn.
 */
#include "render/sampling/ImportanceSamplerSphere.h"
#include "render/sampling/MTRand.h"
#include "render/sampling/PhysicalSky.h"
#include "render/sampling/tests/SamplingTestSupport.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Corvane;
using namespace Corvane::Render;
using Corvane::Testing::ChiSquare;
using Corvane::Testing::UniformPoints;
using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;

namespace {

// The sky is released through its own DeleteThis, so a plain unique_ptr, which would call delete,
// is not an option here.
struct SkyDeleter
{
    void operator()(PhysicalSky* sky) const { sky->DeleteThis(); }
};
using SkyPtr = std::unique_ptr<PhysicalSky, SkyDeleter>;

// The defaults leave out everything beyond sun and haze: horizon at height 0, no ground blend,
// unchanged saturation and no warmth. A test that passes one extra argument therefore sees the
// effect of that argument alone.
SkyPtr NewSky(const Vector3f& sun, float turbidity, float horizon = 0.0f, float blend = 0.0f,
              Color3f ground = Color3f(), float saturation = 1.0f, float warmth = 0.0f)
{
    SkyPtr sky(CreateNewPhysicalSky());
    sky->InitParams(sun, turbidity, horizon, blend, ground, saturation, warmth);
    return sky;
}

// The angle is in radians from straight up (+z) towards +x, so the result has unit length. 0 is
// the zenith, and an angle past pi/2 puts the sun below the horizon.
Vector3f SunAt(float theta) { return {std::sin(theta), 0.0f, std::cos(theta)}; }

// The tolerance is a fraction of the expected value: 7928.67 with 2e-4 may be off by about 1.59.
// An expected value of 0 would leave no room at all.
void ExpectRelative(float actual, double expected, double tolerance, const char* what)
{
    EXPECT_NEAR(actual, expected, std::fabs(expected) * tolerance) << what;
}

// A texture that keeps what it is given.
class RecordingTexture : public IBKTexImage2D
{
public:
    // The pixels are read as w * h tightly packed Color3f values whatever format is passed, so the
    // format has to be checked by the test. They are copied, which lets the test read them after
    // the caller's buffer has gone. The factors are widened before they are multiplied, so the
    // count is not formed in int.
    bool SetImage(int w, int h, TextureFormat f, int wrap, int minF, int magF, void* pixels, bool client) override
    {
        width = w;
        height = h;
        format = f;
        wrapMode = wrap;
        minFilter = minF;
        magFilter = magF;
        clientStorage = client;
        const auto* p = static_cast<const Color3f*>(pixels);
        texels.assign(p, p + static_cast<size_t>(w) * static_cast<size_t>(h));
        return answer;
    }
    void SetWrapMode(int, int) override {}
    void SetMinFilter(int) override {}
    void SetMagFilter(int) override {}
    int GetWidth() override { return width; }
    int GetHeight() override { return height; }
    TextureFormat GetTextureFormat() override { return format; }
    BKtexture GetBKTexture() override { return 0; }
    void Shutdown() override {}
    bool GenerateMipMaps(const std::function<bool()>&) override { return true; }

    // Returned by SetImage. A test sets it to false to play a failed upload and see whether the
    // failure reaches the baker's caller.
    bool answer = true;
    int width = 0;
    int height = 0;
    TextureFormat format = kTF_None;
    int wrapMode = 0;
    int minFilter = 0;
    int magFilter = 0;
    // Starts as true, the opposite of what the baking test expects, so that test cannot pass on an
    // untouched default.
    bool clientStorage = true;
    std::vector<Color3f> texels;
};

}

// Reference values worked out in double precision from the model's own formulas and constants:
// zenith luminance and chromaticity, the luminance and chromaticity and RGB of the view
// direction (0, 0.6, 0.8), and the solar radiance in RGB.
TEST(PhysicalSky, MatchesHandComputation)
{
    // One row of reference data. The angle is the sun's distance from the zenith in radians, and
    // the lower-case x and y are chromaticities beside the luminance Y.
    struct Case
    {
        float theta, turbidity;
        double zenithY, zenithx, zenithy;
        double viewY, viewx, viewy, viewR, viewG, viewB;
        double sunR, sunG, sunB;
    };
    // The suns run from the zenith (0) to 1.4 radians, about 80 degrees down, and the turbidities
    // from 2 to 6. The low sun in thick haze is the row where blue falls furthest below red.
    const Case cases[] = {
        {0.3f, 2.0f, 7928.67179, 0.26099043, 0.26815846, 6000.24961, 0.249532178, 0.255805698, 3959.08367, 6065.44313, 11369.3122, 1.94411789e+09, 1.65713916e+09, 1.36757138e+09},
        {1.0f, 3.0f, 5492.21883, 0.24417, 0.25151, 5668.70077, 0.245410735, 0.254623333, 3441.95213, 5801.36114, 10916.0798, 1.45069122e+09, 1.12801735e+09, 785834157},
        {1.4f, 6.0f, 3742.62943, 0.27903984, 0.30084768, 3776.52411, 0.287438388, 0.310879074, 3077.27241, 3903.08711, 4582.9855, 125758721, 50432337.7, 8660658.07},
        {0.0f, 2.5f, 22895.0913, 0.2687, 0.279755, 9921.6085, 0.246815247, 0.252265222, 6383.43603, 10022.7407, 19346.0498, 1.88161174e+09, 1.59113115e+09, 1.30150503e+09},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "theta " << c.theta << " T " << c.turbidity);
        SkyPtr sky = NewSky(SunAt(c.theta), c.turbidity);
        const Color3f zenith = sky->GetZenithColor_xyY();
        // The colour type is reused for xyY: r holds x, g holds y and b holds the luminance Y.
        // Reading b as blue here would be a mistake.
        ExpectRelative(zenith.b, c.zenithY, 2e-4, "zenith Y");
        ExpectRelative(zenith.r, c.zenithx, 1e-4, "zenith x");
        ExpectRelative(zenith.g, c.zenithy, 1e-4, "zenith y");
        Color3f view;
        // The sun is asked for, yet the result is false, because this direction lies well away
        // from the sun's disc in each of the four cases.
        EXPECT_FALSE(sky->ComputeSkyColor(Vector3f(0.0f, 0.6f, 0.8f), view, true));
        ExpectRelative(view.r, c.viewR, 1e-3, "view R");
        ExpectRelative(view.g, c.viewG, 1e-3, "view G");
        ExpectRelative(view.b, c.viewB, 1e-3, "view B");
        // The view's xyY, recovered from its RGB through the inverse of the fixed matrix.
        const double X = 0.412453 * view.r + 0.357580 * view.g + 0.180423 * view.b;
        const double Y = 0.212671 * view.r + 0.715160 * view.g + 0.072169 * view.b;
        const double Z = 0.019334 * view.r + 0.119193 * view.g + 0.950227 * view.b;
        EXPECT_NEAR(Y, c.viewY, c.viewY * 2e-3);
        // Dividing by X + Y + Z removes the brightness and leaves the chromaticity, which lies
        // between 0 and 1 here, so an absolute tolerance is suitable. The luminance above needs a
        // relative one.
        EXPECT_NEAR(X / (X + Y + Z), c.viewx, 1e-3);
        EXPECT_NEAR(Y / (X + Y + Z), c.viewy, 1e-3);
        const Color3f sun = sky->GetSolarRadiance_rgb();
        ExpectRelative(sun.r, c.sunR, 1e-3, "sun R");
        ExpectRelative(sun.g, c.sunG, 1e-3, "sun G");
        ExpectRelative(sun.b, c.sunB, 1e-3, "sun B");
    }
}

TEST(PhysicalSky, SolarRatiosAndConstants)
{
    SkyPtr sky = NewSky(SunAt(0.3f), 2.0f);
    const Color3f ratios = sky->GetSolarRadiance_xyY();
    ExpectRelative(ratios.r, 14219.806244609983, 1e-3, "X/Y");
    ExpectRelative(ratios.g, 13296.630569857169, 1e-3, "Z/Y");
    // Again the third channel is the luminance. It agrees with the RGB reference for the same sun
    // and turbidity in the test above: 0.212671 * 1.94412e9 + 0.715160 * 1.65714e9 + 0.072169 *
    // 1.36757e9 is about 1.69727e9.
    ExpectRelative(ratios.b, 1697272011.3555467, 1e-3, "Y");
    ExpectRelative(PhysicalSky::GetSunSolidAngle(), 6.799941163271732e-05, 1e-5, "solid angle");
    // The reference is the angular diameter, hence the halving: 0.00465 radians, or about 0.267
    // degrees. The disc test below picks its directions on either side of this radius.
    ExpectRelative(sky->GetSunAngularRadius(), 0.009304745701227076 / 2, 1e-5, "radius");

    // Five coefficients, with the channels again standing for x, y and Y. The checked ones are
    // linear in turbidity: for A of Y at turbidity 2, 0.17872 * 2 - 1.46303 = -1.10559.
    Color3f perez[5];
    ASSERT_TRUE(sky->GetPerezConstants_xyY(perez));
    // Grouped by letter: the A values of x, y and Y first.
    EXPECT_FLOAT_EQ(perez[0].r, -0.01925f * 2 - 0.25922f);
    EXPECT_FLOAT_EQ(perez[0].g, -0.01669f * 2 - 0.26078f);
    EXPECT_FLOAT_EQ(perez[0].b, 0.17872f * 2 - 1.46303f);
    EXPECT_FLOAT_EQ(perez[4].b, 0.37027f - 0.06696f * 2);
    EXPECT_FLOAT_EQ(perez[3].r, -0.06409f * 2 - 0.89887f);
}

TEST(PhysicalSky, ServerDefaultsAndTheSunBelowTheHorizon)
{
    SkyPtr sky = NewSky(SunAt(0.8f), 2.0f);
    // The last direction is just 0.01 below the horizon. With a blend of 0 there is no transition
    // band, so it must already show the bare ground.
    for (const Vector3f& below : {Vector3f(0, 0, -1), Vector3f(0.6f, 0, -0.8f), Vector3f(0, 0.9999f, -0.01f)}) {
        // A start value that cannot be mistaken for the expected result, so a call that leaves the
        // colour alone fails the test.
        Color3f colour(5, 5, 5);
        sky->ComputeSkyColor(below, colour, true);
        EXPECT_EQ(colour, Color3f());
    }
    // The first angle is pi/2 rounded to float, which lands slightly above it, so the sun's height
    // comes out a hair below 0. A sun there must already give no radiance, just as one far below
    // does.
    for (float theta : {1.5707964f, 2.0f}) {
        SkyPtr set = NewSky(SunAt(theta), 2.0f);
        EXPECT_EQ(set->GetSolarRadiance_rgb(), Color3f());
        EXPECT_EQ(set->GetSolarRadiance_xyY(), Color3f());
    }
}

// The return value says whether the sun's disc was hit, and it needs both a direction inside the
// disc and the flag that asks for the sun. On a hit the colour is the solar radiance itself, with
// no sky added.
TEST(PhysicalSky, SunDiscOnlyWithSun)
{
    const Vector3f sun = SunAt(0.5f);
    SkyPtr sky = NewSky(sun, 3.0f);
    Color3f colour;
    EXPECT_TRUE(sky->ComputeSkyColor(sun, colour, true));
    EXPECT_EQ(colour, sky->GetSolarRadiance_rgb());
    EXPECT_FALSE(sky->ComputeSkyColor(sun, colour, false));
    // The colour still held the sun from the call before, so this also shows that the sky's far
    // smaller value was written over it.
    EXPECT_LT(colour.g, sky->GetSolarRadiance_rgb().g * 1e-3f);
    // 0.25 degrees off the sun's centre is inside its disc, 0.3 degrees outside.
    const float inside = 0.5f + 0.25f * 0.017453292f;
    const float outside = 0.5f + 0.3f * 0.017453292f;
    EXPECT_TRUE(sky->ComputeSkyColor(SunAt(inside), colour, true));
    EXPECT_FALSE(sky->ComputeSkyColor(SunAt(outside), colour, true));
    // The overload with its own turbidity has to follow the same rule for the disc and the flag.
    EXPECT_FALSE(sky->ComputeSkyColor(SunAt(inside), 5.0f, colour, false));
    EXPECT_TRUE(sky->ComputeSkyColor(SunAt(inside), 5.0f, colour, true));
}

TEST(PhysicalSky, HorizonHeightsAreDefined)
{
    SkyPtr sky = NewSky(SunAt(1.0f), 2.0f);
    // Normalising barely changes the height, which stays close to 1e-6: above the horizon, but
    // small enough to upset a formula that divides by the height.
    const Vector3f justAbove = Vector3f(0.0f, 1.0f, 1e-6f).Normalized();
    Color3f above;
    sky->ComputeSkyColor(justAbove, above, false);
    EXPECT_GT(above.g, 0.0f);
    EXPECT_TRUE(std::isfinite(above.r) && std::isfinite(above.g) && std::isfinite(above.b));
    // Exactly at the horizon without a blend the sky side answers, instead of leaving the
    // caller's colour in place.
    Color3f atHorizon(-7, -7, -7);
    sky->ComputeSkyColor(Vector3f(0.0f, 1.0f, 0.0f), atHorizon, false);
    // The two heights differ by a millionth, so the colours must meet closely but need not be
    // equal bit for bit. The start value of -7 would fail here.
    EXPECT_NEAR(atHorizon.g, above.g, above.g * 1e-4f);
    EXPECT_NEAR(atHorizon.b, above.b, above.b * 1e-4f);
}

// Parameters outside their range are accepted and act as the nearest limit: a saturation of -3
// acts as 0, a horizon of 3 as 1 and one of -5 as -1.
TEST(PhysicalSky, ParametersAreClamped)
{
    // Saturation below 0 is a grey sky.
    SkyPtr grey = NewSky(SunAt(0.7f), 2.0f, 0.0f, 0.0f, Color3f(), -3.0f);
    Color3f colour;
    grey->ComputeSkyColor(Vector3f(0, 0.6f, 0.8f), colour, false);
    EXPECT_GT(colour.g, 0.0f);
    EXPECT_FLOAT_EQ(colour.r, colour.g);
    EXPECT_FLOAT_EQ(colour.b, colour.g);

    // A horizon above 1 is 1: every height takes the lower branch of the remap.
    SkyPtr high = NewSky(SunAt(0.7f), 2.0f, 3.0f);
    // With the horizon at 1, the height -0.2 maps to 0.8 / 2 - 1 = -0.6, and even straight up
    // reaches no more than 0.
    for (float z : {-1.0f, -0.2f, 0.5f, 1.0f}) {
        EXPECT_FLOAT_EQ(high->RemapHeight(z), (z + 1.0f) / 2.0f - 1.0f) << z;
    }
    SkyPtr raised = NewSky(SunAt(0.7f), 2.0f, 0.5f);
    // Above the horizon h the height becomes 1 - (1 - z) / (1 - h), so 0.75 gives 1 - 0.25 / 0.5 =
    // 0.5. Below it becomes (z + 1) / (h + 1) - 1, so -0.25 gives 0.75 / 1.5 - 1 = -0.5. Both
    // branches meet at 0 on the horizon itself.
    EXPECT_FLOAT_EQ(raised->RemapHeight(0.75f), 0.5f);
    EXPECT_FLOAT_EQ(raised->RemapHeight(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(raised->RemapHeight(-0.25f), -0.5f);
    // The sun's height is remapped too.
    EXPECT_NEAR(raised->GetSunTheta(), std::acos(1.0f - (1.0f - std::cos(0.7f)) / 0.5f), 1e-6f);
    SkyPtr lowest = NewSky(SunAt(0.7f), 2.0f, -5.0f);
    // At a horizon of -1 the lower branch would divide by h + 1 = 0, yet the lowest height must
    // still map to -1. The height 0 takes the upper branch: 1 - 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(lowest->RemapHeight(-1.0f), -1.0f);
    EXPECT_FLOAT_EQ(lowest->RemapHeight(0.0f), 0.5f);
}

TEST(PhysicalSky, WarmthAndGroundBlend)
{
    const Vector3f view(0, 0.6f, 0.8f);
    SkyPtr plain = NewSky(SunAt(0.7f), 2.0f);
    SkyPtr warm = NewSky(SunAt(0.7f), 2.0f, 0.0f, 0.0f, Color3f(), 1.0f, 0.25f);
    Color3f a, b;
    plain->ComputeSkyColor(view, a, false);
    warm->ComputeSkyColor(view, b, false);
    // Warmth w multiplies red by 1 + w and blue by 1 - w and leaves green alone, so 0.25 gives the
    // factors 1.25 and 0.75.
    EXPECT_FLOAT_EQ(b.r, a.r * 1.25f);
    EXPECT_FLOAT_EQ(b.g, a.g);
    EXPECT_FLOAT_EQ(b.b, a.b * 0.75f);

    // Half-way through a blend of 0.5 the smooth step is 0.5: the ground's share is half its
    // radiance (ground colour times zenith luminance).
    const Vector3f down = Vector3f(0.0f, std::sqrt(1.0f - 0.0625f), -0.25f);
    // The two skies differ in ground colour alone. Subtracting one result from the other cancels
    // the sky's share and leaves the ground's.
    SkyPtr black = NewSky(SunAt(0.7f), 2.0f, 0.0f, 0.5f, Color3f(0, 0, 0));
    SkyPtr white = NewSky(SunAt(0.7f), 2.0f, 0.0f, 0.5f, Color3f(1, 0.5f, 0));
    black->ComputeSkyColor(down, a, false);
    white->ComputeSkyColor(down, b, false);
    const float zenithY = white->GetZenithColor_xyY().b;
    // The height -0.25 is half of the blend depth, and the smooth step 3t^2 - 2t^3 at t = 0.5 is
    // 0.75 - 0.25 = 0.5. A ground red of 1 thus adds half the zenith luminance, and a green of 0.5
    // adds a quarter.
    EXPECT_NEAR(b.r - a.r, 0.5f * zenithY, zenithY * 1e-4f);
    EXPECT_NEAR(b.g - a.g, 0.25f * zenithY, zenithY * 1e-4f);
    // With black ground what remains is the sky's half, which must still be visible inside the
    // band.
    EXPECT_GT(a.g, 0.0f);
    // Beyond the blend only the ground is left.
    white->ComputeSkyColor(Vector3f(0, 0.6f, -0.8f), b, false);
    // Exact equality: at height -0.8, past the blend depth of 0.5, no trace of the sky may be
    // mixed in.
    EXPECT_EQ(b, white->GetGroundRadiance());
}

TEST(PhysicalSky, TurbidityOverloadEqualsASkyOfThatTurbidity)
{
    SkyPtr sky = NewSky(SunAt(0.9f), 2.0f, 0.0f, 0.3f, Color3f(0.2f, 0.3f, 0.4f));
    SkyPtr other = NewSky(SunAt(0.9f), 5.0f, 0.0f, 0.3f, Color3f(0.2f, 0.3f, 0.4f));
    // The directions cover the zenith, the open sky, the blend band (height about -0.1 in a blend
    // of 0.3) and the bare ground. The last matters because the ground's radiance depends on the
    // zenith luminance, which must also come from the turbidity passed in and not from the sky's
    // own 2.
    for (const Vector3f& dir : {Vector3f(0, 0, 1), Vector3f(0.6f, 0, 0.8f), Vector3f(0, -0.8f, 0.6f), Vector3f(0, 0.99f, -0.1f), Vector3f(0, 0, -1)}) {
        Color3f a, b;
        sky->ComputeSkyColor(dir.Normalized(), 5.0f, a, false);
        other->ComputeSkyColor(dir.Normalized(), b, false);
        EXPECT_FLOAT_EQ(a.r, b.r);
        EXPECT_FLOAT_EQ(a.g, b.g);
        EXPECT_FLOAT_EQ(a.b, b.b);
    }
}

TEST(PhysicalSky, BakedTexelsMatchDirectEvaluation)
{
    SkyPtr sky = NewSky(Vector3f(0.3f, 0.4f, 0.866f).Normalized(), 3.0f, 0.0f, 0.2f, Color3f(0.1f, 0.1f, 0.1f));
    RecordingTexture texture;
    // The baked image is 32 by 16 texels, scaled by 0.5 and without the sun, so the reference
    // below also leaves the sun out.
    ASSERT_TRUE(sky->BakeToTexture(&texture, 32, 16, 0.5f, false, PhysicalSky::ZenithAxisZ));
    EXPECT_EQ(texture.width, 32);
    EXPECT_EQ(texture.height, 16);
    EXPECT_EQ(texture.format, IBKTexImage::kTF_RGB32F);
    EXPECT_EQ(texture.wrapMode, 0x2901);
    EXPECT_EQ(texture.minFilter, 0x2703);
    EXPECT_EQ(texture.magFilter, 0x2601);
    EXPECT_FALSE(texture.clientStorage);
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 32; ++j) {
            // Directions go through texel centres. Row 0 lies half a row from the zenith, at 0.5 /
            // 16 of pi or about 5.6 degrees, and the last row equally far from straight down.
            const double theta = (i + 0.5) / 16.0 * M_PI;
            // The azimuth falls as the column rises: column 0 is at about 354.4 degrees. Azimuth 0
            // points to -y and grows towards +x. Turning this round would mirror the image.
            const double phi = (1.0 - (j + 0.5) / 32.0) * 2.0 * M_PI;
            const Vector3f dir(static_cast<float>(std::sin(phi) * std::sin(theta)),
                               static_cast<float>(-std::cos(phi) * std::sin(theta)),
                               static_cast<float>(std::cos(theta)));
            Color3f expected;
            sky->ComputeSkyColor(dir, expected, false);
            const Color3f& texel = texture.texels[static_cast<size_t>(i * 32 + j)];
            // The expected value carries the bake's scale of 0.5. The small absolute part of the
            // tolerance keeps the check meaningful where the colour is close to 0.
            ASSERT_NEAR(texel.g, 0.5f * expected.g, 1e-3f * expected.g + 1e-3f) << i << " " << j;
            ASSERT_NEAR(texel.b, 0.5f * expected.b, 1e-3f * expected.b + 1e-3f) << i << " " << j;
        }
    }
    // A failed upload must come back as the result of the bake, and a null texture is refused with
    // false.
    texture.answer = false;
    EXPECT_FALSE(sky->BakeToTexture(&texture, 4, 2, 1.0f, false, PhysicalSky::ZenithAxisZ));
    EXPECT_FALSE(sky->BakeToTexture(nullptr, 4, 2, 1.0f, false, PhysicalSky::ZenithAxisZ));
}

TEST(PhysicalSkySampler, UseBeforeInitialisationIsReported)
{
    RecordingAssertHandler handler;
    // Declared after the handler and before the sky: the handler outlives its installation, and
    // the sky is destroyed while the handler is still in place.
    ScopedAssertHandler scope(&handler);
    SkyPtr sky(CreateNewPhysicalSky());
    // The report does not stop the call, which goes on and returns true. The caller learns of the
    // misuse from the assert handler, not from the result.
    EXPECT_TRUE(sky->UpdateImportanceSampler(1.0f, false, PhysicalSky::ZenithAxisZ, true));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "_bInitialized");
    EXPECT_EQ(handler.reports[0].message, "Physical sky is being used before initialized");
    sky->InitParams(SunAt(0.5f), 2.0f, 0, 0, Color3f(), 1, 0);
    EXPECT_TRUE(sky->IsInitialized());
    // Shutting down clears the initialised state again, so the sky needs new parameters before
    // further use.
    sky->Shutdown();
    EXPECT_FALSE(sky->IsInitialized());
}

TEST(PhysicalSkySampler, DistributionFollowsTheSkyLuminance)
{
    SkyPtr sky = NewSky(Vector3f(0.5f, 0.3f, 0.81f).Normalized(), 3.0f, 0.0f, 0.0f, Color3f(0.2f, 0.2f, 0.2f));
    ASSERT_TRUE(sky->UpdateImportanceSampler(1.0f / 25000.0f, false, PhysicalSky::ZenithAxisZ, true));
    // 128 / 32 = 4, so a bin covers 4 by 4 cells of the table and the bin edges fall on cell
    // edges. Bins that cut through cells would blur the expected mass.
    const int bins = 32;
    const int resolution = 128;
    // Expected mass per bin: the sky's intensity summed over the table cells of equal solid
    // angle (equal steps of z, equal steps of the azimuth) that the bin covers.
    std::vector<double> expected(bins * bins, 0.0);
    double total = 0.0;
    for (int i = 0; i < resolution; ++i) {
        // Equal steps of z cover equal areas of the sphere, so the intensities can be summed
        // without a sine weight. Row 0 has z = 1 - 0.5 * 2 / 128 = 0.9921875.
        const float z = 1.0f - (i + 0.5f) * 2.0f / resolution;
        const float rho = std::sqrt(1.0f - z * z);
        for (int j = 0; j < resolution; ++j) {
            const float phi = (1.0f - (j + 0.5f) / resolution) * 6.2831855f;
            Color3f colour;
            sky->ComputeSkyColor(Vector3f(std::sin(phi) * rho, -std::cos(phi) * rho, z), colour, false);
            const double w = colour.Intensity();
            expected[static_cast<size_t>((i * bins / resolution) * bins + j * bins / resolution)] += w;
            total += w;
        }
    }
    // 200000 samples over 1024 bins are about 195 a bin on average.
    const int perRow = 1000;
    const int rows = 200;
    const std::vector<Vector2f> in = UniformPoints(perRow * rows, 31);
    std::vector<Vector3f> dirs(in.size());
    std::vector<Color3f> colours(in.size());
    std::vector<float> pdfs(in.size());
    const IImportanceSamplerDirColor* sampler = sky->GetImportanceSampler();
    ASSERT_TRUE(sampler->WarpSamples(perRow, rows, in.data(), false, dirs.data(), colours.data(), pdfs.data()));
    std::vector<double> observed(bins * bins, 0.0);
    for (const Vector3f& d : dirs) {
        // Undoes the mapping above, where x is sin(phi) and -y is cos(phi). atan2 answers in
        // -pi..pi, so the negative half is moved up by a full turn to match the columns.
        float phi = std::atan2(d.x, -d.y);
        if (phi < 0.0f) {
            phi += 6.2831855f;
        }
        // The clamps catch the closed ends of the ranges: z = -1 would give row 32, and an azimuth
        // of 0 would give column 32.
        const int row = std::clamp(static_cast<int>((1.0f - d.z) * 0.5f * bins), 0, bins - 1);
        const int column = std::clamp(static_cast<int>((1.0f - phi / 6.2831855f) * bins), 0, bins - 1);
        observed[static_cast<size_t>(row * bins + column)] += 1.0;
    }
    // Turns summed intensities into expected counts. Both sides must add up to the number of
    // samples before the test compares them.
    for (double& e : expected) {
        e *= static_cast<double>(in.size()) / total;
    }
    const auto result = ChiSquare(observed, expected);
    EXPECT_EQ(result.impossible, 0.0);
    EXPECT_GT(result.pValue, 0.001) << "chi2 " << result.statistic << " dof " << result.degreesOfFreedom;
}

TEST(PhysicalSkySampler, SunSamplesFollowTheSunsShareOfThePower)
{
    const Vector3f sunDir = Vector3f(0.2f, -0.5f, 0.84f).Normalized();
    SkyPtr sky = NewSky(sunDir, 2.5f);
    const float scale = 1.0f / 25000.0f;
    ASSERT_TRUE(sky->UpdateImportanceSampler(scale, true, PhysicalSky::ZenithAxisY, false));
    // The cast reaches the sun probability and the inner sky sampler. The pointer is used again
    // after a second update at the end, so this test relies on the sky keeping the same sampler
    // object.
    const auto* sampler = static_cast<const PhysicalSkyImportanceSampler*>(sky->GetImportanceSampler());
    const float p = sampler->GetSunProbability();
    // Both kinds of sample must occur often enough, or one branch of the loop below would go
    // almost unchecked.
    ASSERT_GT(p, 0.2f);
    ASSERT_LT(p, 0.95f);

    const int width = 64;
    const int height = 64;
    const std::vector<Vector2f> in = UniformPoints(width * height, 8);
    std::vector<Vector3f> dirs(in.size());
    std::vector<Color3f> colours(in.size());
    std::vector<float> pdfs(in.size());
    ASSERT_TRUE(sampler->WarpSamples(width, height, in.data(), true, dirs.data(), colours.data(), pdfs.data()));
    // The plain sky warp of the same points, for the sky samples' rows.
    std::vector<Vector3f> skyDirs(in.size());
    std::vector<Color3f> skyColours(in.size());
    std::vector<float> skyPdfs(in.size());
    ASSERT_TRUE(sampler->GetSphereSampler()->WarpSamples(width, height, in.data(), true, skyDirs.data(), skyColours.data(), skyPdfs.data()));

    // Densities are relative to the hemisphere's 2 pi, not per steradian. The sun's share of it is
    // about 6.8e-5 / 6.2832 = 1.08e-5, so a probability of 0.5 would give a density near 46200.
    const float sunPdf = p / (PhysicalSky::GetSunSolidAngle() / 6.2831855f);
    // The sampler was updated with y as the zenith axis, so the z-up sun is turned to match: (0,
    // 0, 1) becomes (0, 1, 0).
    const Vector3f sunYUp(sunDir.x, sunDir.z, -sunDir.y);
    const float cosRadius = PhysicalSky::GetSunCosAngularRadius();
    int sunSamples = 0;
    std::vector<int> counter(width, 0);
    for (int r = 0; r < height; ++r) {
        for (int i = 0; i < width; ++i) {
            const size_t k = static_cast<size_t>(r * width + i);
            // Sun samples are recognised by their density alone, compared exactly. The expression
            // for sunPdf must therefore round to the same float as the sampler's own.
            if (pdfs[k] == sunPdf) {
                ++sunSamples;
                ++counter[static_cast<size_t>(i)];
                EXPECT_GE(dirs[k].DotProd(sunYUp), cosRadius - 1e-6f) << k;
                // Sun colours keep their sign and are divided by the sun's density.
                EXPECT_FLOAT_EQ(colours[k].g, sky->GetSolarRadiance_rgb().g * scale / sunPdf);
            } else {
                // A sun sample takes an output row in its column but uses up no sky sample, so the
                // sky rows move down by the sun samples met so far. With rows 0 and 2 of a column
                // given to the sun, row 3 holds sky row 3 - 2 = 1.
                const size_t m = static_cast<size_t>(i + (r - counter[static_cast<size_t>(i)]) * width);
                EXPECT_EQ(dirs[k], skyDirs[m]) << k;
                // Without keepSign the sky's first colour channel is negated.
                EXPECT_EQ(colours[k].r, -skyColours[m].r) << k;
                EXPECT_EQ(colours[k].g, skyColours[m].g) << k;
            }
        }
    }
    const double n = static_cast<double>(in.size());
    // The count of sun samples may stray four binomial standard deviations. For 4096 samples and p
    // = 0.5 one deviation is 32, so 128 either way would pass.
    EXPECT_NEAR(sunSamples, n * p, 4.0 * std::sqrt(n * p * (1.0 - p)));

    // Without the sun every sample is a sky sample.
    ASSERT_TRUE(sky->UpdateImportanceSampler(scale, false, PhysicalSky::ZenithAxisY, true));
    ASSERT_TRUE(sampler->WarpSamples(width, height, in.data(), true, dirs.data(), colours.data(), pdfs.data()));
    EXPECT_EQ(sampler->GetSunProbability(), 0.0f);
    // The scale, axis and sky are as before, so the warp saved earlier still applies, and with no
    // sun samples in between it matches row for row.
    for (size_t k = 0; k < in.size(); ++k) {
        ASSERT_EQ(dirs[k], skyDirs[k]);
    }
}
