#include "server/engine/MgrRenderAdapter.h"
#include "server/engine/Prismhost.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "demo/SdkScene.h"
#include "platform/image/ImageReader.h"
#include "platform/image/ImageStatus.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/MgrRender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace Image = Corvane::Image;

namespace {

// The SDK's sample scene saved on a transparent background: the sky goes, the sphere stays.
TEST(SaveImage, ATransparentPictureOfTheSdkSceneKeepsOnlyTheScene)
{
    Corvane::Demo::SdkScene scene;
    Corvane::Demo::SdkSceneOptions options;
    options.width = 64;
    options.height = 48;
    Corvane::Result errors;
    ASSERT_TRUE(scene.Build(Corvane::GetMgrConsole(), Corvane::Demo::DefaultResourcesFolder(), options, errors));
    ASSERT_TRUE(scene.Render(0, 4, nullptr));

    MgrRenderAdapter adapter(scene.GetMgrRender());
    PrismhostParts parts;
    parts.renderManager = &adapter;
    parts.shutdownStats = [] {};
    Prismhost server(parts);
    Corvane::Testing::TempDir folder;
    const std::string path = folder.File("scene.png");
    ASSERT_EQ(server.SaveImage(path, Image::kFormat_PNG, true), Image::kStatus_OK);

    Image::ImageData image;
    std::string error;
    ASSERT_EQ(Image::ReadImageFile(path, Image::ReadLimits(), image, error), Image::kStatus_OK) << error;
    ASSERT_EQ(image.channels, 4);
    auto alphaAt = [&](int column, int row) {
        return image.pixels.get()[(static_cast<size_t>(row) * image.width + column) * 4 + 3];
    };
    float column = 0.0f;
    float row = 0.0f;
    ASSERT_TRUE(scene.Project(Corvane::Vector3f(0.0f, 0.0f, 1.0f), column, row));
    EXPECT_EQ(alphaAt(static_cast<int>(column), static_cast<int>(row)), 255) << "the sphere";
    // The top row looks above the horizon.
    for (int c = 0; c < image.width; c += 8)
        EXPECT_EQ(alphaAt(c, 0), 0) << "the sky at column " << c;
    scene.Shutdown();
}

// Counts the passes the render thread finishes.
class PassCounter : public Corvane::Render::IRendererControlNotifyCallback
{
public:
    void PreRenderFrame() override {}
    void PostRenderFrame() override {}
    void PreRenderPass(bool, int) override { ++prePasses; }
    void PostRenderPass(int, double, double) override { ++passes; }
    bool PreSubRender(int) override { return true; }
    void PostSubRender(int, double, double) override {}
    std::atomic<int> passes{0};
    // The render loop's rounds: each begins with a pre-pass, paused or not.
    std::atomic<int> prePasses{0};
};

// Pause and hold on a live render thread: a held or paused renderer finishes no more passes,
// a save in the middle of the frame reads a whole picture, and a stop ends the frame.
TEST(RenderControl, PauseHoldAndSaveOnALiveRenderThread)
{
    using Corvane::Testing::WaitUntil;
    Corvane::Demo::SdkScene scene;
    Corvane::Demo::SdkSceneOptions options;
    options.width = 32;
    options.height = 24;
    Corvane::Result errors;
    ASSERT_TRUE(scene.Build(Corvane::GetMgrConsole(), Corvane::Demo::DefaultResourcesFolder(), options, errors));
    Corvane::Render::MgrRender* render = scene.GetMgrRender();
    render->SetMaxNumFractionalPasses(0);
    render->SetAdaptiveDegradationOn(false);
    render->SetMaxNumPasses(100000);

    MgrRenderAdapter adapter(render);
    PrismhostParts parts;
    parts.renderManager = &adapter;
    parts.shutdownStats = [] {};
    Prismhost server(parts);
    Prismhost::RendererCallback callback(&server);
    PassCounter counter;
    ASSERT_TRUE(render->RegisterNotifyCallback(&callback));
    ASSERT_TRUE(render->RegisterNotifyCallback(&counter));

    server.RenderFrame(false);
    ASSERT_EQ(server.GetRenderState(), IPrismhost::kRunning);
    ASSERT_TRUE(WaitUntil([&] { return counter.passes.load() >= 2; }, std::chrono::seconds(60)));
    EXPECT_TRUE(server.IsFrameInProgress());

    Corvane::Testing::TempDir folder;
    EXPECT_EQ(server.SaveImage(folder.File("live.png"), Image::kFormat_PNG, true), Image::kStatus_OK);

    server.SetRenderHold(true);
    server.ResumeRenderer();
    EXPECT_EQ(server.GetRenderState(), IPrismhost::kPaused);
    // A pass under way when the hold came may still finish; a round of the loop that begins after
    // the hold sees it and renders nothing. Once the next round has begun, the one under way has
    // ended, its pass with it; three more rounds render nothing either.
    const int rounds = counter.prePasses.load();
    ASSERT_TRUE(WaitUntil([&] { return counter.prePasses.load() > rounds + 1; }, std::chrono::seconds(60)));
    const int held = counter.passes.load();
    ASSERT_TRUE(WaitUntil([&] { return counter.prePasses.load() > rounds + 4; }, std::chrono::seconds(60)));
    EXPECT_EQ(counter.passes.load(), held);

    server.SetRenderHold(false);
    EXPECT_EQ(server.GetRenderState(), IPrismhost::kRunning);
    EXPECT_TRUE(WaitUntil([&] { return counter.passes.load() > held + 1; }, std::chrono::seconds(60)));

    server.StopRenderer();
    EXPECT_EQ(server.GetRenderState(), IPrismhost::kStopped);
    EXPECT_TRUE(WaitUntil([&] { return !server.IsFrameInProgress(); }, std::chrono::seconds(60)));
    render->UnRegisterNotifyCallback(&counter);
    render->UnRegisterNotifyCallback(&callback);
    scene.Shutdown();
}

}
