// Two SDK scenes in one process, made on one thread: each scene's render manager leaves its own
// runtime context current on the thread that made it, so whatever the first scene does on that
// thread afterwards happens while the second scene's context is current.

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

std::unique_ptr<SdkScene> Build(std::string& errors)
{
    SdkSceneOptions options;
    options.width = 40;
    options.height = 30;
    return std::unique_ptr<SdkScene>(Testing::BuildScene(options, errors));
}

std::vector<float> Picture(SdkScene& scene)
{
    std::vector<float> picture;
    EXPECT_TRUE(scene.Render(0, 2, nullptr, 120));
    EXPECT_TRUE(scene.ReadPicture(picture));
    return picture;
}

using Testing::MeanGrey;

// Two scenes built one after the other on the test's thread: the second one's context is current.
class TwoScenes : public ::testing::Test
{
public:
    void SetUp() override
    {
        std::string errors;
        first = Build(errors);
        ASSERT_TRUE(first) << errors;
        second = Build(errors);
        ASSERT_TRUE(second) << errors;
    }

    std::unique_ptr<SdkScene> first;
    std::unique_ptr<SdkScene> second;
};

// The first scene ends (its primitives, buffers, programs, shaders and textures deleted) on the
// thread where the second scene's context is current. The second scene keeps every object of its
// own (primitives are numbered per context: the first scene's numbers name the second's too) and
// renders the picture it rendered before, bit for bit; and the thread still has the second scene's
// context current, so the second scene's next step there (its display modes, compiled on the
// calling thread) finds its context.
TEST_F(TwoScenes, OneEndingLeavesTheOtherAsItWas)
{
    const std::vector<float> before = Picture(*second);
    ASSERT_FALSE(before.empty());

    first.reset();
    const std::vector<float> after = Picture(*second);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "mean difference " << Testing::MeanDifference(before, after);
    EXPECT_TRUE(second->InitDisplayModes());
    EXPECT_FALSE(Picture(*second).empty());
}

// The first scene's calls through its render manager, made on the thread where the second scene's
// context is current, reach the first scene: its display modes (compiled on the calling thread)
// render its ambient occlusion as the second scene's own do (up to the noise of samples drawn by
// each scene), and its ray depth changes its own frames, not the second scene's.
TEST_F(TwoScenes, CallsOfTheSceneWhoseContextIsNotCurrentReachIt)
{
    Render::MgrRender& firstRender = *first->GetMgrRender();
    Render::MgrRender& secondRender = *second->GetMgrRender();

    const int depth = secondRender.GetRayDepthLimit();
    ASSERT_GT(depth, 2);
    EXPECT_TRUE(firstRender.SetRayDepthLimit(2));
    EXPECT_EQ(firstRender.GetRayDepthLimit(), 2);
    EXPECT_EQ(secondRender.GetRayDepthLimit(), depth) << "the other scene's depth is its own";
    EXPECT_TRUE(firstRender.SetRayDepthLimit(depth));

    using Mode = Render::IMgrDisplayModes::DisplayMode;
    ASSERT_TRUE(first->InitDisplayModes());
    ASSERT_TRUE(second->InitDisplayModes());
    ASSERT_TRUE(firstRender.GetMgrDisplayModes()->SetDisplayMode(Mode::DisplayModeAO, true));
    ASSERT_TRUE(secondRender.GetMgrDisplayModes()->SetDisplayMode(Mode::DisplayModeAO, true));
    const std::vector<float> firstPicture = Picture(*first);
    const std::vector<float> secondPicture = Picture(*second);
    ASSERT_EQ(firstPicture.size(), secondPicture.size());
    EXPECT_TRUE(std::all_of(firstPicture.begin(), firstPicture.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_NEAR(MeanGrey(firstPicture), MeanGrey(secondPicture), 0.01);

    // A change of the modes' parameters (written into the shaders' buffers on the calling thread)
    // reaches the scene it was made for: occlusion limited to a short radius lightens both alike.
    for (Render::MgrRender* render : {&firstRender, &secondRender}) {
        Render::IMgrDisplayModes* modes = render->GetMgrDisplayModes();
        ASSERT_TRUE(modes->SetAOLimitRadius(true));
        ASSERT_TRUE(modes->SetAOMaxRadius(0.05f));
        modes->NotifyShadersChanged(true);
    }
    const std::vector<float> firstLimited = Picture(*first);
    const std::vector<float> secondLimited = Picture(*second);
    EXPECT_GT(MeanGrey(firstLimited), MeanGrey(firstPicture) + 0.05) << "the limit shows in the first scene";
    EXPECT_NEAR(MeanGrey(firstLimited), MeanGrey(secondLimited), 0.01);
}

}
}
