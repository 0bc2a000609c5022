// The SDK scene in every display mode, through the render manager's display-mode service and its
// session: each mode makes a finite picture of its own, ambient occlusion of the ground around the
// sphere and of the sphere's sides matches its closed form, and the sphere's top reads white.

#include "demo/SdkScene.h"
#include "demo/tests/SceneTestSupport.h"
#include "render/pipeline/IMgrDisplayModes.h"
#include "render/pipeline/MgrRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Demo {
namespace {

using Mode = Render::IMgrDisplayModes::DisplayMode;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class DisplayModesTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        SdkSceneOptions options;
        options.width = kWidth;
        options.height = kHeight;
        // A finely tessellated sphere, so that the faceted occluder stays close to the round one.
        options.sphereTriangles = 20000;
        scene = Testing::BuildScene(options, buildErrors);
        built = scene && scene->InitDisplayModes();
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(built) << buildErrors;
        modes = scene->GetMgrRender()->GetMgrDisplayModes();
        ASSERT_NE(modes, nullptr);
    }
    void TearDown() override
    {
        if (modes)
            modes->SetDisplayMode(Mode::DisplayModeRealistic, false);
    }

    static std::vector<float> RenderPicture(int passes)
    {
        std::vector<float> picture;
        EXPECT_TRUE(scene->Render(0, passes, nullptr, 300));
        EXPECT_TRUE(scene->ReadPicture(picture));
        return picture;
    }
    static Color3f Sample(const std::vector<float>& picture, const Vector3f& world)
    {
        return Testing::BlockMean(*scene, picture, world);
    }

    static SdkScene* scene;
    static bool built;
    static std::string buildErrors;
    Render::IMgrDisplayModes* modes = nullptr;
};

SdkScene* DisplayModesTest::scene = nullptr;
bool DisplayModesTest::built = false;
std::string DisplayModesTest::buildErrors;

// The cosine-weighted share of the sky a ground point keeps under a sphere of radius R resting on
// the ground, at distance r from the point where it touches. The sphere lies wholly above the
// point's horizon, so the share it hides is its form factor seen from the point: the solid angle's
// projection, pi (R / D)^2 cos(theta) over pi, with D the distance to the centre and cos(theta) =
// R / D the centre's elevation. Ambient occlusion with no radius limit is what is left:
// 1 - R^3 / (r^2 + R^2)^(3/2).
double GroundOcclusion(double r, double radius)
{
    const double d2 = r * r + radius * radius;
    return 1.0 - radius * radius * radius / (d2 * std::sqrt(d2));
}

// Whether the camera sees a ground point past the sphere (radius R about (0, 0, R)), with a margin
// that keeps the sampled block off the sphere's outline.
bool SeenPastTheSphere(const Vector3f& eye, const Vector3f& point, float radius)
{
    const Vector3f centre(0.0f, 0.0f, radius);
    const Vector3f d(point.x - eye.x, point.y - eye.y, point.z - eye.z);
    const Vector3f toCentre(centre.x - eye.x, centre.y - eye.y, centre.z - eye.z);
    const float t = std::clamp(toCentre.DotProd(d) / d.DotProd(d), 0.0f, 1.0f);
    const Vector3f nearest(eye.x + d.x * t - centre.x, eye.y + d.y * t - centre.y, eye.z + d.z * t - centre.z);
    return std::sqrt(nearest.DotProd(nearest)) > radius * 1.15f;
}

TEST_F(DisplayModesTest, AmbientOcclusionOfTheGroundMatchesItsClosedForm)
{
    ASSERT_TRUE(modes->SetAOLimitRadius(false));
    ASSERT_TRUE(modes->SetAOMaxRays(16));
    ASSERT_TRUE(modes->SetDisplayMode(Mode::DisplayModeAO, true));
    const std::vector<float> picture = RenderPicture(32);
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 4);

    // Rings of ground points round the contact point, each averaged over the points the camera
    // sees: the mean holds the closed form far tighter than any one noisy pixel does.
    const float radius = SdkSceneLayout::kSphereRadius;
    const Vector3f eye = scene->GetEyePosition();
    for (const float r : {1.1f, 1.3f, 1.6f, 2.0f, 2.6f}) {
        double sum = 0.0;
        int count = 0;
        for (int step = 0; step < 32; ++step) {
            const float angle = 2.0f * 3.14159265f * static_cast<float>(step) / 32.0f;
            const Vector3f ground(r * std::cos(angle), r * std::sin(angle), 0.0f);
            float column = 0.0f, row = 0.0f;
            if (!SeenPastTheSphere(eye, ground, radius) || !scene->Project(ground, column, row) || column < 1.0f ||
                row < 1.0f || column >= kWidth - 1 || row >= kHeight - 1)
                continue;
            const Color3f seen = Sample(picture, ground);
            EXPECT_NEAR(seen.r, seen.b, 1.0e-3) << "ambient occlusion is grey";
            sum += Testing::Grey(seen);
            ++count;
        }
        ASSERT_GE(count, 8) << "ground seen at r = " << r;
        EXPECT_NEAR(sum / count, GroundOcclusion(r, radius), 0.03) << "at r = " << r << " over " << count << " points";
    }

    // On the sphere, at angle theta from its top: the sphere lies below the point's tangent plane
    // and the ground hides what of the hemisphere lies below the horizon, so ambient occlusion is
    // (1 + cos theta) / 2 (white at the top, not a noisy grey). Bands of points facing the camera.
    for (const float polar : {0.6f, 0.9f, 1.05f}) {
        double sum = 0.0;
        int count = 0;
        for (int step = 0; step < 64; ++step) {
            const float angle = 2.0f * 3.14159265f * static_cast<float>(step) / 64.0f;
            const Vector3f normal(std::sin(polar) * std::cos(angle), std::sin(polar) * std::sin(angle), std::cos(polar));
            const Vector3f point(radius * normal.x, radius * normal.y, radius + radius * normal.z);
            const Vector3f toEye(eye.x - point.x, eye.y - point.y, eye.z - point.z);
            float column = 0.0f, row = 0.0f;
            if (normal.DotProd(toEye) < 0.4f * std::sqrt(toEye.DotProd(toEye)) || !scene->Project(point, column, row) ||
                column < 1.0f || row < 1.0f || column >= kWidth - 1 || row >= kHeight - 1)
                continue;
            sum += Testing::Grey(Sample(picture, point));
            ++count;
        }
        ASSERT_GE(count, 4) << "sphere seen at " << polar << " from its top";
        EXPECT_NEAR(sum / count, 0.5 * (1.0 + std::cos(polar)), 0.02) << polar << " from the top, over " << count << " points";
    }
}

// The sphere's top seen from above, with the service's own ambient-occlusion settings: nothing of
// the scene rises above the top's horizon, so every ray there is open and the top reads white in
// every pixel, not a noisy grey; just below it the ground's share grows as (1 + cos theta) / 2.
TEST(DisplayModesFromAbove, TheSpheresTopUnderAnOpenSkyIsWhite)
{
    SdkSceneOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.sphereTriangles = 20000;
    options.eye = Vector3f(0.6f, -4.0f, 5.0f);
    std::string errors;
    std::unique_ptr<SdkScene> scene(Testing::BuildScene(options, errors));
    ASSERT_NE(scene, nullptr) << errors;
    ASSERT_TRUE(scene->InitDisplayModes());
    Render::IMgrDisplayModes* modes = scene->GetMgrRender()->GetMgrDisplayModes();
    ASSERT_NE(modes, nullptr);
    ASSERT_TRUE(modes->SetDisplayMode(Mode::DisplayModeAO, true));
    ASSERT_TRUE(scene->Render(0, 4, nullptr, 300));
    std::vector<float> picture;
    ASSERT_TRUE(scene->ReadPicture(picture));
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 4);

    const float radius = SdkSceneLayout::kSphereRadius;
    // Every pixel round the top: white but for the rare ray that grazes the faceted sphere's
    // neighbouring triangles (one in a hundred or so of those pixels' rays).
    float column = 0.0f, row = 0.0f;
    ASSERT_TRUE(scene->Project(Vector3f(0.0f, 0.0f, 2.0f * radius), column, row));
    double sum = 0.0;
    int count = 0;
    for (int y = static_cast<int>(row) - 1; y <= static_cast<int>(row) + 1; ++y)
        for (int x = static_cast<int>(column) - 1; x <= static_cast<int>(column) + 1; ++x) {
            ASSERT_TRUE(x >= 0 && y >= 0 && x < kWidth && y < kHeight);
            const float* p = &picture[(static_cast<size_t>(y) * kWidth + x) * 4];
            EXPECT_GT(p[0], 0.9f) << "pixel " << x << ", " << y << " of the top";
            EXPECT_FLOAT_EQ(p[0], p[2]);
            sum += p[0];
            ++count;
        }
    EXPECT_GT(sum / count, 0.985);
    for (const float polar : {0.15f, 0.3f}) {
        double sum = 0.0;
        int count = 0;
        for (int step = 0; step < 64; ++step) {
            const float angle = 2.0f * 3.14159265f * static_cast<float>(step) / 64.0f;
            const Vector3f normal(std::sin(polar) * std::cos(angle), std::sin(polar) * std::sin(angle), std::cos(polar));
            const Vector3f point(radius * normal.x, radius * normal.y, radius + radius * normal.z);
            float column = 0.0f, row = 0.0f;
            if (!scene->Project(point, column, row) || column < 1.0f || row < 1.0f || column >= kWidth - 1 ||
                row >= kHeight - 1)
                continue;
            sum += Testing::Grey(Testing::BlockMean(*scene, picture, point));
            ++count;
        }
        ASSERT_GE(count, 32) << "the camera sees the ring " << polar << " from the top";
        EXPECT_NEAR(sum / count, 0.5 * (1.0 + std::cos(polar)), 0.02) << polar << " from the top";
    }
}

TEST_F(DisplayModesTest, EveryModeRendersTheSceneItsOwnWay)
{
    const std::vector<float> realistic = RenderPicture(4);
    const Vector3f farGround(-1.9f, -1.9f, 0.0f);
    const Vector3f nearGround(-1.1f, 0.0f, 0.0f);
    // Where the sphere's centre casts its shadow under the simple-lighting light (1, 2, 1), and
    // open ground on the lit side.
    const Vector3f shadowGround(-1.0f, -2.0f, 0.0f);
    const Vector3f litGround(1.6f, -1.6f, 0.0f);

    struct ModeCase
    {
        Mode mode;
        const char* name;
    };
    const ModeCase cases[] = {{Mode::DisplayModeAO, "ambient occlusion"},
                              {Mode::DisplayModeAOGooch, "tinted ambient occlusion"},
                              {Mode::DisplayModeSimpleLighting, "simple lighting"},
                              {Mode::DisplayModeFastIBL, "fast image-based lighting"}};
    std::vector<std::vector<float>> pictures;
    for (const ModeCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(modes->SetDisplayMode(entry.mode, true));
        EXPECT_EQ(modes->GetDisplayMode(), entry.mode);
        std::vector<float> picture = RenderPicture(4);
        ASSERT_EQ(picture.size(), realistic.size());
        for (size_t i = 0; i < picture.size(); ++i)
            ASSERT_TRUE(std::isfinite(picture[i]) && picture[i] >= 0.0f) << "value " << i;
        EXPECT_GT(Testing::MeanDifference(picture, realistic), 0.01) << "the display material replaces the scene's own";
        pictures.push_back(std::move(picture));
    }

    // Ambient occlusion: open ground near white, the ground by the sphere darker.
    const std::vector<float>& ao = pictures[0];
    EXPECT_GT(Testing::Grey(Sample(ao, farGround)), 0.85);
    EXPECT_LT(Testing::Grey(Sample(ao, nearGround)), Testing::Grey(Sample(ao, farGround)) - 0.1);
    // The tint colours the picture: the ground faces neither tint colour alone.
    const Color3f tinted = Sample(pictures[1], farGround);
    EXPECT_GT(std::fabs(tinted.r - tinted.b) + std::fabs(tinted.g - tinted.b), 0.05);
    // Simple lighting: the sphere's shadow darkens the ground.
    EXPECT_GT(Testing::Grey(Sample(pictures[2], litGround)), Testing::Grey(Sample(pictures[2], shadowGround)) + 0.05);
    // Without an image the image-based mode is ambient occlusion.
    EXPECT_LT(Testing::MeanDifference(pictures[3], ao), 0.05);

    // Mode 0 gives every instance its own material back.
    ASSERT_TRUE(modes->SetDisplayMode(Mode::DisplayModeRealistic, true));
    EXPECT_LT(Testing::MeanDifference(RenderPicture(4), realistic), 0.05);
}

TEST_F(DisplayModesTest, ASecondStartKeepsTheServiceAndItsMode)
{
    ASSERT_TRUE(modes->SetDisplayMode(Mode::DisplayModeSimpleLighting, false));
    EXPECT_TRUE(scene->InitDisplayModes());
    EXPECT_EQ(scene->GetMgrRender()->GetMgrDisplayModes(), modes);
    EXPECT_EQ(modes->GetDisplayMode(), Mode::DisplayModeSimpleLighting);
}

}
}
