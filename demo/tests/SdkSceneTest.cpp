// The SDK scene rendered through the render manager at a small size: the picture must be finite,
// lit where the sun reaches and dark in the sphere's shadow, and settle as passes accumulate.

#include "demo/SdkScene.h"
#include "demo/tests/SceneTestSupport.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IView.h"
#include "render/pipeline/MgrRender.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IImageFilter.h"
#include "render/sampling/IMgrImageFilters.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace Corvane::Demo {
namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 36;

class SdkSceneTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        SdkSceneOptions options;
        options.width = kWidth;
        options.height = kHeight;
        scene = Testing::BuildScene(options, buildErrors);
        built = scene != nullptr;
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    static double Brightness(const std::vector<float>& picture, const Vector3f& world)
    {
        return Testing::Grey(Testing::BlockMean(*scene, picture, world));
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
    const double early = Testing::MeanDifference(snapshots[2], snapshots[4]);
    const double middle = Testing::MeanDifference(snapshots[4], snapshots[8]);
    const double late = Testing::MeanDifference(snapshots[8], snapshots[16]);
    EXPECT_GT(early, 0.0) << "the passes add new samples";
    EXPECT_LT(middle, early);
    EXPECT_LT(late, middle);
}

// Each frame takes the fractional passes asked for it, whatever the frame before it had.
TEST_F(SdkSceneTest, AFrameStartsAtTheFractionalPassesItAsksFor)
{
    ASSERT_TRUE(built) << buildErrors;
    const auto firstPass = [](int fractionalPasses) {
        std::mutex lock;
        std::vector<int> passes;
        EXPECT_TRUE(scene->Render(fractionalPasses, 2, [&](const PassRecord& record) {
            std::lock_guard<std::mutex> guard(lock);
            passes.push_back(record.pass);
        }, 120));
        std::lock_guard<std::mutex> guard(lock);
        return passes.empty() ? 99 : passes.front();
    };
    EXPECT_EQ(firstPass(2), -2);
    EXPECT_EQ(firstPass(0), 0);
    EXPECT_EQ(firstPass(1), -1);
    EXPECT_EQ(firstPass(2), -2);
}

// A restarted frame draws the sample points the first frame drew: the render manager hands each
// pass the integrator manager's points before the pass, so every pass of a second frame
// accumulates to the picture the same pass made the first time, bit for bit.
TEST_F(SdkSceneTest, ARestartedFrameRepeatsEveryPassOfTheFirst)
{
    ASSERT_TRUE(built) << buildErrors;
    constexpr int kPasses = 3;
    std::vector<std::map<int, std::vector<float>>> frames(2);
    for (std::map<int, std::vector<float>>& frame : frames) {
        std::mutex lock;
        ASSERT_TRUE(scene->Render(0, kPasses, [&](const PassRecord& record) {
            std::vector<float> picture;
            if (scene->ReadPicture(picture)) {
                std::lock_guard<std::mutex> guard(lock);
                frame[record.pass] = std::move(picture);
            }
        }, 120));
        std::lock_guard<std::mutex> guard(lock);
        for (int pass = 0; pass < kPasses; ++pass)
            ASSERT_EQ(frame.count(pass), 1u) << "pass " << pass;
    }
    // The full passes only: a fractional pass, where the controller still makes them, renders a
    // pixel of each block and leaves the others of the frame buffer as they were.
    for (int pass = 0; pass < kPasses; ++pass)
        EXPECT_EQ(frames[0][pass], frames[1][pass]) << "pass " << pass;
}

// With the render server's pixel filter (Mitchell-Netravali, drawn by the samples until pass 32,
// when the frame buffer's filter takes over), every pixel holds a sample after a frame's first
// full pass: a sample drawn from the filter adds to its own pixel. When it added to the pixel its
// ray went through, about a third of the pixels got none in the first pass and showed black.
TEST(SdkSceneFilter, EveryPixelHoldsASampleAfterTheFirstPassWithTheFilterDrawnBySamples)
{
    // The filter outlives the scene that renders with it.
    struct FilterEnd
    {
        void operator()(Render::IImageFilter* f) const { f->DeleteThis(); }
    };
    std::unique_ptr<Render::IImageFilter, FilterEnd> filter(Render::GetMgrImageFilters()->Create("ImageFilterMitNet"));
    ASSERT_TRUE(filter);
    Render::ParamBlock* params = filter->Parameters();
    ASSERT_TRUE(params && params->SetValue<float>("blur", 0.5f) && params->SetValue<float>("ringing", 0.0f));
    SdkSceneOptions options;
    options.width = kWidth;
    options.height = kHeight;
    std::string errors;
    std::unique_ptr<SdkScene> scene(Testing::BuildScene(options, errors));
    ASSERT_TRUE(scene) << errors;
    Render::MgrRender& render = *scene->GetMgrRender();
    ASSERT_TRUE(render.SetImageFilter(filter.get()));
    ASSERT_TRUE(render.SetImageFilteringMethod(Render::IView::kFiltering_Auto));
    ASSERT_TRUE(render.SetImageFilterAutoSwitchPassNo(32));
    using Testing::MeanGrey;
    std::vector<float> settled;
    ASSERT_TRUE(scene->Render(0, 24, nullptr, 120));
    ASSERT_TRUE(scene->ReadPicture(settled));
    for (const int passes : {1, 2}) {
        ASSERT_TRUE(scene->Render(0, passes, nullptr, 120));
        std::vector<Color4fSSE> pixels(static_cast<size_t>(kWidth * kHeight));
        ASSERT_TRUE(render.GetFrameBuffer()->ReadPixels("o_color", pixels.data(), nullptr));
        int empty = 0;
        for (const Color4fSSE& c : pixels)
            empty += c.a > 0.0f ? 0 : 1;
        EXPECT_EQ(empty, 0) << "pixels without a sample after " << passes << " full passes";
        // The first passes are noisy, but on the whole as bright as the settled picture.
        std::vector<float> picture;
        ASSERT_TRUE(scene->ReadPicture(picture));
        EXPECT_NEAR(MeanGrey(picture), MeanGrey(settled), 0.05 * MeanGrey(settled)) << passes << " passes";
    }
    scene.reset();
}

// Rendered on one runtime thread and on eight, the SDK scene gives the same picture bit for bit,
// after its fractional passes and after full ones: the tiles' samples add up in the same order
// whichever thread runs them, and the image workers refresh the same bands whichever thread
// claims them. Each thread count renders in a process of its own, as the integrators' permutation
// tables are drawn from one generator per process.
TEST(SdkSceneThreads, TheSamePictureOnOneThreadAndOnEight)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child process runs this test again up to its statement: the folder is the parent's,
    // handed down in the environment, and a child makes none (it ends without unwinding, so a
    // folder of its own would stay behind).
    constexpr const char* kFolder = "CORVANE_TEST_THREAD_PICTURES";
    std::optional<Corvane::Testing::TempDir> own;
    if (!std::getenv(kFolder)) {
        own.emplace();
        setenv(kFolder, own->Path().c_str(), 1);
    }
    const std::string folder = std::getenv(kFolder);
    for (const int threads : {1, 8}) {
        const std::string file = folder + "/picture" + std::to_string(threads);
        EXPECT_EXIT(
            {
                alarm(120);
                SdkSceneOptions options;
                options.width = 72; // tiles of 16 pixels: some whole, some cut at the edges
                options.height = 40;
                options.threads = threads;
                std::string errors;
                SdkScene* scene = Testing::BuildScene(options, errors);
                std::vector<float> picture;
                const bool rendered = scene && scene->Render(2, 3, nullptr, 100) && scene->ReadPicture(picture);
                delete scene;
                std::ofstream out(file, std::ios::binary);
                out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size() * sizeof(float)));
                const bool written = out.good();
                out.close();
                std::exit(rendered && written ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    const std::string one = Corvane::Testing::ReadFileText(folder + "/picture1");
    const std::string eight = Corvane::Testing::ReadFileText(folder + "/picture8");
    unsetenv(kFolder);
    ASSERT_EQ(one.size(), 72u * 40u * 4u * sizeof(float));
    EXPECT_TRUE(one == eight) << "the pictures of 1 and 8 threads differ";
    EXPECT_NE(one, std::string(one.size(), '\0')) << "the picture shows something";
}

}
}
