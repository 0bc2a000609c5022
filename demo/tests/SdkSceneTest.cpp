// The SDK scene rendered through the render manager at a small size: the picture must be finite,
// lit where the sun reaches and dark in the sphere's shadow, and settle as passes accumulate.

#include "core/IMgrConsole.h"
#include "demo/SdkScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane::Demo {
namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 36;

class SdkSceneTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        GetMgrConsole()->SetVerbosity(IConsole::Warning);
        scene = new SdkScene();
        SdkSceneOptions options;
        options.width = kWidth;
        options.height = kHeight;
        Result errors;
        built = scene->Build(GetMgrConsole(), CORVANE_RESOURCES_DIR, options, errors);
        for (const std::string& message : errors.GetMessages())
            buildErrors += message + "\n";
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    // Mean of the three channels over a 3 x 3 block around the world point's pixel.
    static double Brightness(const std::vector<float>& picture, const Vector3f& world)
    {
        float column = 0.0f, row = 0.0f;
        EXPECT_TRUE(scene->Project(world, column, row));
        const int cx = static_cast<int>(column), cy = static_cast<int>(row);
        EXPECT_TRUE(cx >= 1 && cx < kWidth - 1 && cy >= 1 && cy < kHeight - 1) << cx << ", " << cy;
        double sum = 0.0;
        int count = 0;
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
                    continue;
                const float* p = &picture[(static_cast<size_t>(y) * kWidth + x) * 4];
                sum += (p[0] + p[1] + p[2]) / 3.0;
                ++count;
            }
        return count ? sum / count : 0.0;
    }

    static double MeanDifference(const std::vector<float>& a, const std::vector<float>& b)
    {
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            if (i % 4 != 3)
                sum += std::fabs(a[i] - b[i]);
        return sum / static_cast<double>(a.size() / 4 * 3);
    }

    static SdkScene* scene;
    static bool built;
    static std::string buildErrors;
};

SdkScene* SdkSceneTest::scene = nullptr;
bool SdkSceneTest::built = false;
std::string SdkSceneTest::buildErrors;

TEST_F(SdkSceneTest, LitSurfacesOutshineTheShadowAndEveryPixelIsFinite)
{
    ASSERT_TRUE(built) << buildErrors;
    ASSERT_TRUE(scene->Render(2, 8, nullptr, 120));
    std::vector<float> picture;
    ASSERT_TRUE(scene->ReadPicture(picture));
    ASSERT_EQ(picture.size(), size_t(kWidth * kHeight * 4));
    for (size_t i = 0; i < picture.size(); ++i)
        ASSERT_TRUE(std::isfinite(picture[i])) << "value " << i;

    const float r = SdkSceneLayout::kSphereRadius;
    const Vector3f centre(0.0f, 0.0f, r);
    const Vector3f sun = scene->GetSunDirection();
    // The sphere's shadow: the ground point behind its centre as seen from the sun, and the
    // ground as far on the other side, which the sun reaches.
    const float reach = centre.z / sun.z;
    const Vector3f shadow(centre.x - sun.x * reach, centre.y - sun.y * reach, 0.0f);
    const Vector3f litGround(centre.x + sun.x * reach * 1.6f, centre.y + sun.y * reach * 1.6f, 0.0f);
    // The sphere's top, tilted towards the sun, against its side turned away from it and the camera.
    const Vector3f litSphere(centre.x + 0.5f * sun.x * r, centre.y + 0.5f * sun.y * r, centre.z + 0.85f * r);

    const double shadowed = Brightness(picture, shadow);
    EXPECT_GT(Brightness(picture, litGround), 2.0 * shadowed) << "the ground in the sun against the shadow";
    EXPECT_GT(Brightness(picture, litSphere), 1.5 * shadowed) << "the sunlit sphere against the shadow";
    EXPECT_GT(shadowed, 0.0) << "the sky still lights the shadow";
}

TEST_F(SdkSceneTest, LaterPassesChangeThePictureLess)
{
    ASSERT_TRUE(built) << buildErrors;
    // Snapshots of the accumulated picture after full passes 2, 4, 8 and 16, taken by the render
    // thread as each pass ends.
    std::mutex lock;
    std::map<int, std::vector<float>> snapshots;
    const bool finished = scene->Render(0, 16, [&](const PassRecord& record) {
        const int done = record.pass + 1;
        if (done != 2 && done != 4 && done != 8 && done != 16)
            return;
        std::vector<float> picture;
        if (scene->ReadPicture(picture)) {
            std::lock_guard<std::mutex> guard(lock);
            snapshots[done] = std::move(picture);
        }
    }, 120);
    ASSERT_TRUE(finished);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(snapshots.size(), 4u);
    const double early = MeanDifference(snapshots[2], snapshots[4]);
    const double middle = MeanDifference(snapshots[4], snapshots[8]);
    const double late = MeanDifference(snapshots[8], snapshots[16]);
    EXPECT_GT(early, 0.0) << "the passes add new samples";
    EXPECT_LT(middle, early);
    EXPECT_LT(late, middle);
}

}
}
