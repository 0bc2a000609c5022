/*
 * Checks what HLPhysicalSky and HLLighting publish, mostly by setting a state and reading the
 * shader parameters back through Value. The sky tests compare the published vectors with a
 * separately evaluated sky model, with a snapshot taken earlier by SkyValues, or with values known
 * in advance. The lighting tests flip a switch and look for it in the environment shader, the
 * sky's accumulator or a prototype shader of the effects manager. Apart from the test of a missing
 * runtime, Init has to succeed before anything is read, and the fog shader given to a lighting has
 * to outlive it, which Fog sees to.
 */
#include "server/engine/host/HLLighting.h"
#include "server/engine/host/HLPhysicalSky.h"

#include "core/Color.h"
#include "core/Date.h"
#include "core/Matrix.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "render/sampling/PhysicalSky.h"
#include "server/engine/host/tests/HostSdk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace {

using Corvane::Vector3f;

// T has to suit the parameter's own type, hence int for m_iDoMedium and bool for m_bStolids. If
// the read fails, the expectation reports the name and the caller gets a zero value.
template <typename T>
T Value(Corvane::Effects::IShader* shader, const char* name)
{
    T value{};
    Corvane::Effects::IParameter* p = shader->GetParameter(name);
    EXPECT_TRUE(p && p->Get(value)) << name;
    return value;
}

// The tolerance grows with the expected value b: 1e-6 where b is 0, about 1e-3 where b is 1000.
// Swapping the arguments would therefore change the limit slightly.
void ExpectNear(const Vector3f& a, const Vector3f& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-6f * (1.0f + std::fabs(b.x))) << what;
    EXPECT_NEAR(a.y, b.y, 1e-6f * (1.0f + std::fabs(b.y))) << what;
    EXPECT_NEAR(a.z, b.z, 1e-6f * (1.0f + std::fabs(b.z))) << what;
}

const char* const kSkyVectors[] = {"m_vSunDir", "m_vZenithColor", "m_vSunColor", "m_vPerezA",
                                   "m_vPerezB", "m_vPerezC", "m_vPerezD", "m_vPerezE"};

// Copies the values out, so a snapshot stays as it was when the shader changes later. Looking up a
// name outside kSkyVectors with at() throws.
std::map<std::string, Vector3f> SkyValues(HLPhysicalSky& sky)
{
    std::map<std::string, Vector3f> values;
    for (const char* name : kSkyVectors)
        values[name] = Value<Vector3f>(sky.GetSkyShader(), name);
    return values;
}

// Components are carried over by position, so an xyY colour travels in r, g and b just as an RGB
// one does.
Vector3f ToVector(const Corvane::Color3f& c)
{
    return Vector3f(c.r, c.g, c.b);
}

TEST(HLPhysicalSky, InitPublishesTheBuiltInDateAndPlaceWithTheColourScale)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    HLPhysicalSky sky;
    ASSERT_TRUE(sky.Init(runtime, nullptr));
    EXPECT_FLOAT_EQ(Value<float>(sky.GetSkyShader(), "m_fColorScale"), 0.00004f);
    EXPECT_TRUE(Value<bool>(sky.GetSkyShader(), "m_bStolids"));

    // The same model, evaluated here for 13 June 2007, 7:30 in zone 8, in San Francisco.
    Corvane::Date date;
    // This overload takes a Julian day number: 2451545 is 1 January 2000, 2557 days more give 1
    // January 2007, and another 163 give 13 June, 2454265.
    date.Set(static_cast<int32_t>(2454265), 7.5f, 0.0f, 0.0f, 8.0f);
    const Vector3f sun = date.GetSunVector(37.79105f, -122.39797f);
    // A sun below the horizon has a black colour, which would leave little to compare.
    ASSERT_GT(sun.z, 0.0f) << "the built-in time has the sun up";
    Corvane::Render::PhysicalSky* model = Corvane::Render::CreateNewPhysicalSky();
    // These arguments must match what the sky uses after Init, or the expected colours and
    // constants describe another sky.
    model->InitParams(sun, 2.0f, 0.0f, 0.0f, Corvane::Color3f(0, 0, 0), 1.0f, 0.0f);
    Corvane::Color3f perez[5];
    model->GetPerezConstants_xyY(perez);
    const std::map<std::string, Vector3f> published = SkyValues(sky);
    ExpectNear(published.at("m_vSunDir"), model->GetSunDirection(), "sun direction");
    ExpectNear(published.at("m_vZenithColor"), ToVector(model->GetZenithColor_xyY()), "zenith");
    ExpectNear(published.at("m_vSunColor"), ToVector(model->GetSolarRadiance_rgb()), "sun colour");
    // Two black colours would also have matched above, so the sun must really shine.
    EXPECT_GT(published.at("m_vSunColor").x, 0.0f);
    // The order matters: entry i is compared with perez[i].
    const char* letters[5] = {"m_vPerezA", "m_vPerezB", "m_vPerezC", "m_vPerezD", "m_vPerezE"};
    for (int i = 0; i < 5; ++i)
        ExpectNear(published.at(letters[i]), ToVector(perez[i]), letters[i]);
    // Only EXPECT checks stand between the creation of the model and here, so a mismatch does not
    // skip the release.
    model->DeleteThis();

    // Wired: the instance carries the sky, the sky its shadow and integrators.
    EXPECT_NE(sky.GetShadowPrimitive(), nullptr);
    EXPECT_NE(sky.GetAccumulatorShader(), nullptr);
    EXPECT_TRUE(sky.SetMedium(true));
    EXPECT_EQ(Value<int>(sky.GetAccumulatorShader(), "m_iDoMedium"), 1);
}

// The getter answers for the new date and place at once, while the shader keeps the old values
// until SetSunDirection is called.
TEST(HLPhysicalSky, DateAndPlaceWaitForTheNextSunDirection)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    HLPhysicalSky sky;
    ASSERT_TRUE(sky.Init(runtime, nullptr));
    const std::map<std::string, Vector3f> before = SkyValues(sky);
    const Vector3f sunBefore = sky.GetSunDirection();
    Corvane::Date winter;
    winter.Set(2020, 12, 21, 12.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(sky.SetDate(winter));
    ASSERT_TRUE(sky.SetLocation(-33.9f, 18.4f));
    const Vector3f moved = sky.GetSunDirection();
    // Shows that the sun really moved; otherwise the unchanged shader values below would prove
    // nothing.
    EXPECT_GT(std::fabs(moved.x - sunBefore.x) + std::fabs(moved.z - sunBefore.z), 0.01f);
    const std::map<std::string, Vector3f> after = SkyValues(sky);
    for (const char* name : kSkyVectors)
        ExpectNear(after.at(name), before.at(name), name);

    ASSERT_TRUE(sky.SetSunDirection(moved));
    ExpectNear(Value<Vector3f>(sky.GetSkyShader(), "m_vSunDir"), moved, "the next sun direction publishes");
}

TEST(HLPhysicalSky, RotationMatricesFollowTheAxisAndAnUnknownAxisGivesTheIdentity)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    HLPhysicalSky sky;
    ASSERT_TRUE(sky.Init(runtime, nullptr));
    Corvane::Effects::IShader* instance = sky.GetLightInstance();
    ASSERT_TRUE(sky.SetRotationAngle(0.5f));
    Corvane::Matrix44f toWorld = Value<Corvane::Matrix44f>(instance, "m_mLightToWorld");
    Corvane::Matrix44f toLight = Value<Corvane::Matrix44f>(instance, "m_mWorldToLight");
    // The angle is in radians and no axis has been set yet: cos 0.5 is about 0.878, and the
    // untouched m[2][2] shows that the sky starts out turning about z.
    EXPECT_NEAR(toWorld.m[0][0], std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(toWorld.m[2][2], 1.0f, 1e-6f) << "about z";
    // The inverse of a rotation is its transpose, so the off-diagonal sine changes sign between
    // the two matrices.
    EXPECT_NEAR(toWorld.m[0][1], -toLight.m[0][1], 1e-6f) << "the inverse turns back";

    // The setter accepts these values and returns true. The angle of 0.5 is still set, so the
    // identity comes from the axis alone; the first round has to replace a real rotation.
    for (int axis : {3, 7, -1}) {
        ASSERT_TRUE(sky.SetRotationAxis(axis));
        toWorld = Value<Corvane::Matrix44f>(instance, "m_mLightToWorld");
        toLight = Value<Corvane::Matrix44f>(instance, "m_mWorldToLight");
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                EXPECT_FLOAT_EQ(toWorld.m[r][c], r == c ? 1.0f : 0.0f) << axis;
                EXPECT_FLOAT_EQ(toLight.m[r][c], r == c ? 1.0f : 0.0f) << axis;
            }
    }
}

TEST(HLPhysicalSky, ASunBelowTheHorizonIsBlack)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    HLPhysicalSky sky;
    ASSERT_TRUE(sky.Init(runtime, nullptr));
    // A unit vector, 0.36 + 0.64 = 1, whose negative z puts it below the horizon. Init left the
    // sun up, so the exact zeros below come from this call.
    ASSERT_TRUE(sky.SetSunDirection(Vector3f(0.6f, 0.0f, -0.8f)));
    const Vector3f colour = Value<Vector3f>(sky.GetSkyShader(), "m_vSunColor");
    EXPECT_EQ(colour.x, 0.0f);
    EXPECT_EQ(colour.y, 0.0f);
    EXPECT_EQ(colour.z, 0.0f);
}

TEST(HLPhysicalSky, WithoutARuntimeInitFails)
{
    HLPhysicalSky sky;
    EXPECT_FALSE(sky.Init(nullptr, nullptr));
    HLLighting lighting;
    EXPECT_FALSE(lighting.Init(nullptr, nullptr));
}

// Owns the fog shader for one test. Declared ahead of the lighting, it is destroyed after it.
struct Fog
{
    // Must stay declared before shader: members are initialised in declaration order, and shader
    // is created through effects.
    Corvane::Effects::MgrEffects* effects;
    Corvane::Effects::IShader* shader;
    explicit Fog(MgrCorvane* runtime)
        : effects(runtime->GetMgrEffects()), shader(effects->CreateShader("MediumHomogeneous"))
    {
    }
    ~Fog()
    {
        // The shader is null when its creation failed, and then there is nothing to give back.
        if (shader)
            effects->DestroyShader(shader);
    }
};

TEST(HLLighting, TheFogSwitchReachesTheEnvironmentAndTheSky)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    Fog fog(runtime);
    ASSERT_NE(fog.shader, nullptr);
    {
        HLLighting lighting;
        ASSERT_TRUE(lighting.Init(runtime, fog.shader));
        Corvane::Effects::IParameter* lights = lighting.GetLightManager()->GetParameter("m_aLightInstances");
        ASSERT_NE(lights, nullptr);
        EXPECT_EQ(lights->GetLength(), 1);
        EXPECT_NE(lighting.GetGroundPlanePrimitive(), nullptr);
        // Going back to on after off shows that the switch works more than once.
        for (bool on : {true, false, true}) {
            lighting.SetFogEnabled(on);
            EXPECT_EQ(Value<int>(lighting.GetEnvironmentShader(), "m_iDoMedium"), on ? 1 : 0);
            EXPECT_EQ(Value<int>(lighting.GetSky()->GetAccumulatorShader(), "m_iDoMedium"), on ? 1 : 0);
        }
    }
}

TEST(HLLighting, GroundShadowsOffPushTheDepthPrefixGroundToTheLargestFloat)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    Fog fog(runtime);
    HLLighting lighting;
    ASSERT_TRUE(lighting.Init(runtime, fog.shader));
    Corvane::Result result;
    // Fetched by name from the effects manager and not from the lighting, so the test sees whether
    // the lighting writes to that shared prototype.
    Corvane::Effects::IPrototypeShader* prefix =
        runtime->GetMgrEffects()->GetPrototypeShader("PrefixSurfaceDepth", &result);
    ASSERT_NE(prefix, nullptr);
    auto prefixZ = [&] {
        float z = 0.0f;
        Corvane::Effects::IParameter* p = prefix->GetParameter("m_fGroundPlaneZ");
        EXPECT_TRUE(p && p->Get(z));
        return z;
    };

    ASSERT_TRUE(lighting.ApplyGroundPlaneShadow(true, -1.5f));
    EXPECT_FLOAT_EQ(prefixZ(), -1.5f);
    EXPECT_TRUE(Value<bool>(lighting.GetEnvironmentShader(), "m_bDoGroundPlaneShadow"));
    EXPECT_FLOAT_EQ(Value<float>(lighting.GetEnvironmentShader(), "m_fGroundPlaneZ"), -1.5f);

    // With shadows off the two shaders part ways: the environment still receives the height 2,
    // while the prefix gets the largest finite float in place of it.
    ASSERT_TRUE(lighting.ApplyGroundPlaneShadow(false, 2.0f));
    EXPECT_EQ(prefixZ(), 3.4028235e38f);
    EXPECT_FALSE(Value<bool>(lighting.GetEnvironmentShader(), "m_bDoGroundPlaneShadow"));
    EXPECT_FLOAT_EQ(Value<float>(lighting.GetEnvironmentShader(), "m_fGroundPlaneZ"), 2.0f);
}

}

namespace {

TEST(HLLighting, TheNonOccluderSwitchReachesTheSkysShadowAccumulator)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    Fog fog(runtime);
    HLLighting lighting;
    ASSERT_TRUE(lighting.Init(runtime, fog.shader));
    // Fetched once and kept over the loop, so the switch has to reach this same shader and not a
    // replacement.
    Corvane::Effects::IShader* accumulator = lighting.GetSky()->GetAccumulatorShader();
    ASSERT_NE(accumulator, nullptr);
    // The final false catches a switch that can be set but not cleared.
    for (bool nonOccluders : {false, true, false}) {
        lighting.SetNonOccluders(nonOccluders);
        EXPECT_EQ(Value<bool>(accumulator, "m_bNonOccluders"), nonOccluders);
    }
}

}
