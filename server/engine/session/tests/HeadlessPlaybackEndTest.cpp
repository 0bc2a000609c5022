#include "server/engine/HeadlessAppUI.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrPath.h"
#include "server/engine/PrismhostOptions.h"
#include "server/engine/RenderProgress.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/events/tests/EventTestFakes.h"
#include "server/shared/RemoteTypes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

using Corvane::Testing::TempDir;
using EventTesting::Log;
using Lines = std::vector<std::string>;

namespace {

class DoneEndpoint : public IPrismhostRPC
{
public:
    bool SetServer(IPrismhost*) override { return true; }
    bool Listen(int) override { return false; }
    bool SetRPCPlugin(IPrismhostRPCPlugin*) override { return false; }
    IPrismhostRPCPlugin* GetRPCPlugin() override { return nullptr; }
    void SetHello(const Corvane::RemoteAPI::ClientHello&) override {}
    bool IsConnected() override { return false; }
    bool StartPlayback(IPlaybackSource*) override { return false; }
    void SetDispatchMode(int) override {}
    void PauseDispatch() override {}
    bool IsPlaybackDone() override { return done; }
    bool done = false;
};

class QueuedEvent : public IEvent
{
public:
    EventName GetName() const override { return EventName("TestQueued"); }
    int GetEffectClass() const override { return 1; }
};

struct Headless
{
    TempDir folder;
    MgrPath paths{folder.File("Prismhost"), folder.Path().string()};
    MgrConfig config;
    Log log;
    EventTesting::FakeServer server{log};
    DoneEndpoint endpoint;
    MgrEvents events{[](int) { return true; }};
    HeadlessAppUI ui;

    explicit Headless(std::vector<const char*> options)
    {
        EXPECT_TRUE(config.Init(&paths, "CORVANE_TEST_NO_SUCH_VARIABLE"));
        DefineServerOptions(&config);
        options.insert(options.begin(), "Prismhost");
        EXPECT_TRUE(config.ParseCommandLine(static_cast<int>(options.size()), options.data()));
        server.config = &config;
        server.rpc = &endpoint;
        server.events = &events;
        events.Init(&server);
        static int argc = 1;
        static char name[] = "Prismhost";
        static char* argv[] = {name, nullptr};
        EXPECT_TRUE(ui.Init(&server, argc, argv));
    }
};

}

TEST(HeadlessPlaybackEnd, EndsOnceTheLastRecordIsInNoEventWaitsAndTheFrameFinished)
{
    Headless h({"--render_file", "/tmp/out.png"});
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "the playback is still going";
    h.endpoint.done = true;
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "no frame has finished yet";
    h.ui.RendererNotify(RenderProgress::kPostRenderFrame, nullptr);
    h.events.PostEvent(new QueuedEvent);
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "an event waits for the next frame";
    bool applied = false, restart = false;
    h.events.ProcessEvents(applied, restart);
    h.server.frameInProgress = true;
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "the frame the event started still renders";
    h.server.frameInProgress = false;
    h.log.Take();
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), 0);
    EXPECT_EQ(h.log.Take(), Lines{"SaveImage /tmp/out.png 1 opaque"});
    h.server.saveStatus = 3;
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), 1) << "a failed save is a failed run";
}

TEST(HeadlessPlaybackEnd, WithoutARenderFileTheRunEndsWithoutSaving)
{
    Headless h({});
    h.endpoint.done = true;
    h.ui.RendererNotify(RenderProgress::kPostRenderFrame, nullptr);
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), 0);
    EXPECT_TRUE(h.log.Take().empty());
    Headless bad({"--render_file", "/tmp/out.bmp"});
    bad.endpoint.done = true;
    bad.ui.RendererNotify(RenderProgress::kPostRenderFrame, nullptr);
    EXPECT_EQ(bad.ui.CheckPlaybackEnd(), 1) << "no picture format for that name";
}

TEST(HeadlessPlaybackEnd, AGivenMaximumOfPassesCapsTheSessions)
{
    const std::tuple<std::vector<const char*>, int, int> cases[] = {
        {{}, 250000, 250000},
        {{"--max_passes", "64"}, 250000, 64},
        {{"--max_passes", "64"}, 10, 10},
    };
    for (const auto& [options, asked, used] : cases) {
        Headless h(options);
        RenderSessionParams params;
        params.maxPasses = asked;
        h.ui.OnBeginRenderSession(params);
        const Lines said = h.log.Take();
        ASSERT_FALSE(said.empty());
        EXPECT_NE(said.back().find("passes " + std::to_string(used)), std::string::npos) << said.back();
    }
}
