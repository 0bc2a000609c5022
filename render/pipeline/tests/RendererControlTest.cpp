// The progressive render controller on its render thread: frames of fractional and full passes,
// the notifications in order, restart, pause, resume and stop, sub-renders, adaptive degradation,
// the display refresh after each pass and the refusals that keep a caller from deadlocking.
// Renderers, frame buffers and tone maps are stand-ins whose pass times are scripted.

#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "core/WaitDeadline.h"
#include "effects/shaders/tests/StubMgrEffects.h"
#include "render/pipeline/RendererControlMultiPass.h"
#include "render/pipeline/tests/ControlFakes.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::Render {
namespace {

using Testing::EventLog;
using Testing::FakeMultiPassRenderer;
using Testing::FakeSinglePassRenderer;
using Testing::RecordingListener;
using Events = std::vector<std::string>;

// Exposes the degradation step for a table of measurements.
class InspectableControl : public RendererControlMultiPass
{
public:
    using RendererControlMultiPass::_ApplyDegradation;
    using RendererControlMultiPass::_stateLock;
};

class FailingEffects : public Effects::Testing::StubMgrEffects
{
public:
    bool Update(Result* result) override
    {
        if (message && result)
            result->Add(std::string(message));
        return false;
    }
    const char* message = nullptr;
};

// As the real compile: every renderer's graph must be complete, so the main renderer must have set
// its inputs (camera, lens, ray modifier) before any update compiles.
class CompletenessEffects : public Effects::Testing::StubMgrEffects
{
public:
    explicit CompletenessEffects(FakeMultiPassRenderer& main) : _main(main) {}
    bool Update(Result* result) override
    {
        if (_main.effectUpdates.load() > 0)
            return true;
        if (result)
            result->Add("Graph::Compile failed, graph RendererMultiPass is incomplete\n");
        return false;
    }

private:
    FakeMultiPassRenderer& _main;
};

class RendererControlTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        GetMgrConsole()->AddConsole(&console);
        static const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(control.Init(&renderer, context, nullptr));
        ASSERT_TRUE(control.RegisterNotifyCallback(&listener));
    }
    void TearDown() override
    {
        control.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
        GetMgrConsole()->RemoveConsole(&console, false);
    }

    // Fractional passes take effect at Init, as in a new session.
    void Configure(int fractional, int maxPasses)
    {
        control.SetMaxNumFractionalPasses(fractional);
        control.SetMaxNumPasses(maxPasses);
        ASSERT_TRUE(control.Init(&renderer, context, nullptr));
    }

    bool WaitForState(IRendererControl::RenderState state)
    {
        return Corvane::Testing::WaitUntil([&] { return control.GetState() == state; });
    }

    std::vector<std::string> Errors() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : console.entries)
            if (entry.level == IConsole::Error)
                texts.push_back(entry.text);
        return texts;
    }

    Corvane::Testing::RecordingConsole console;
    IBeamkitContext* context = nullptr;
    FakeMultiPassRenderer renderer;
    EventLog log;
    RecordingListener listener{log};
    InspectableControl control;
};

TEST_F(RendererControlTest, CreateAndInitRefuseWhatCannotRender)
{
    std::unique_ptr<IRendererControl> made(CreateStdRendererControl(IRendererControl::kMultiPassControl));
    EXPECT_NE(dynamic_cast<IRendererControlMultiPass*>(made.get()), nullptr);
    EXPECT_EQ(CreateStdRendererControl(static_cast<IRendererControl::StdRendererControl>(1)), nullptr);

    FakeSinglePassRenderer single;
    EXPECT_FALSE(made->Init(nullptr, context, nullptr));
    EXPECT_FALSE(made->Init(&renderer, nullptr, nullptr));
    EXPECT_FALSE(made->Init(&single, context, nullptr)) << "the main renderer renders passes";
    EXPECT_TRUE(made->Init(&renderer, context, nullptr));
    EXPECT_EQ(made->GetState(), IRendererControl::kState_NoThread);
}

TEST_F(RendererControlTest, AFrameRunsFractionalThenFullPassesToItsLimit)
{
    Configure(2, 5);
    Testing::FakeToneMap toneMap;
    renderer.toneMap = &toneMap;
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));

    Events expected{"PreRenderFrame"};
    for (int pass = -2; pass <= 4; ++pass) {
        expected.push_back(std::string("PreRenderPass(") + (pass == -2 ? "true" : "false") + "," + std::to_string(pass) + ")");
        expected.push_back("PostRenderPass(" + std::to_string(pass) + ")");
    }
    expected.push_back("PostRenderFrame");
    EXPECT_EQ(log.Events(), expected);
    EXPECT_EQ(renderer.renderCalls, 7);
    EXPECT_EQ(renderer.frameBuffer.completed, 7);
    EXPECT_EQ(renderer.frameBuffer.server.Scales(), std::vector<float>(7, 0.0f)) << "normalised by alpha by default";
    EXPECT_EQ(toneMap.passes, (std::vector<int>{-2, -1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(renderer.activations, 1) << "the active renderer stays active between passes";
}

// A conversion between a pass's refresh and the tone map hearing of it would map the pass before's
// grid and draw this one's: the loop holds the server's lock from the one to the other, for the
// main passes and the sub-renders alike.
TEST_F(RendererControlTest, EachPassIsRefreshedAndToldToTheToneMapInOneHoldOfTheServerLock)
{
    FakeSinglePassRenderer focus;
    Testing::FakeToneMap focusToneMap, toneMap;
    focus.toneMap = &focusToneMap;
    focusToneMap.server = &focus.frameBuffer.server;
    renderer.toneMap = &toneMap;
    toneMap.server = &renderer.frameBuffer.server;
    ASSERT_TRUE(control.AddSubRenderer(&focus, nullptr));
    control.SetSubRendererDirty(0, true);
    Configure(2, 2);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));

    for (Testing::FakeToneMap* map : {&toneMap, &focusToneMap}) {
        Testing::FakeDisplayServer& server = *map->server;
        SCOPED_TRACE(map == &toneMap ? "main passes" : "sub-render");
        ASSERT_EQ(map->holds.size(), server.refreshHolds.size());
        ASSERT_FALSE(map->holds.empty());
        for (size_t i = 0; i < map->holds.size(); ++i) {
            EXPECT_NE(map->holds[i], 0) << "pass " << map->passes[i] << " told outside the lock";
            EXPECT_EQ(map->holds[i], server.refreshHolds[i]) << "pass " << map->passes[i];
        }
        EXPECT_EQ(server.Hold(), 0) << "given back";
    }
}

TEST_F(RendererControlTest, ScaledRefreshCountsSamplesOfFullPassesOnly)
{
    Configure(2, 4);
    control.SetNormalizeByAlpha(false);
    control.SetSamplesPerPixelPerPass(4);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    // Passes -2, -1, 0, 1, 2, 3: every fractional pass and pass 0 weigh alike.
    EXPECT_EQ(renderer.frameBuffer.server.Scales(),
              (std::vector<float>{1.0f / 4, 1.0f / 4, 1.0f / 4, 1.0f / 8, 1.0f / 12, 1.0f / 16}));
}

TEST_F(RendererControlTest, PassLimitsAndStopResults)
{
    struct Case
    {
        int fractional, maxPasses, stopAt;
        Events passes;
        IRendererControl::RenderState end;
    };
    const Case cases[] = {
        // one pass without fractional passes
        {0, 0, 99, {"PostRenderPass(0)"}, IRendererControl::kState_Finished},
        // only the fractional passes
        {2, 0, 99, {"PostRenderPass(-2)", "PostRenderPass(-1)"}, IRendererControl::kState_Finished},
        // the renderer fails pass 1: the frame ends there, in error
        {0, 9, 1, {"PostRenderPass(0)", "RenderFrameFailed"}, IRendererControl::kState_Error},
        // the opening pass fails: nothing is shown, and the frame does not look finished
        {1, 9, -1, {"RenderFrameFailed"}, IRendererControl::kState_Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxPasses);
        log.Clear();
        Configure(c.fractional, c.maxPasses);
        renderer.passResult = [stop = c.stopAt](int pass) {
            return pass == stop ? IRenderer::kStopFrame : IRenderer::kRendered;
        };
        ASSERT_TRUE(control.RenderFrame(false));
        ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
        ASSERT_TRUE(WaitForState(c.end));
        Events posts;
        for (const std::string& event : log.Events())
            if (event.rfind("PostRenderPass", 0) == 0 || event == "RenderFrameFailed")
                posts.push_back(event);
        EXPECT_EQ(posts, c.passes);
        EXPECT_EQ(log.Events().back(), "PostRenderFrame");
        control.StopRenderer();
    }
}

TEST_F(RendererControlTest, ListenersAreCalledInRegistrationOrderAndAsOftenAsRegistered)
{
    RecordingListener second(log, "B:");
    ASSERT_TRUE(control.RegisterNotifyCallback(&second));
    ASSERT_TRUE(control.RegisterNotifyCallback(&second));
    EXPECT_FALSE(control.RegisterNotifyCallback(nullptr));
    EXPECT_EQ(control.GetHeadNotifyCallback(), &listener);
    Configure(0, 1);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    ASSERT_TRUE(log.WaitFor("B:PostRenderFrame", 2));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "B:PreRenderFrame", "B:PreRenderFrame", "PreRenderPass(true,0)",
                                    "B:PreRenderPass(true,0)", "B:PreRenderPass(true,0)", "PostRenderPass(0)",
                                    "B:PostRenderPass(0)", "B:PostRenderPass(0)", "PostRenderFrame",
                                    "B:PostRenderFrame", "B:PostRenderFrame"}));

    EXPECT_TRUE(control.UnRegisterNotifyCallback(&second)) << "removes both entries";
    EXPECT_FALSE(control.UnRegisterNotifyCallback(&second));
    EXPECT_FALSE(control.UnRegisterNotifyCallback(nullptr));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
    log.Clear();
    control.RequireRestart(true);
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    for (const std::string& event : log.Events())
        EXPECT_NE(event.rfind("B:", 0), 0u) << event;
}

TEST_F(RendererControlTest, AFinishedFrameRestartsOnlyWhenWoken)
{
    Configure(1, 1);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
    control.RequireRestart(false);
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Finished);
    EXPECT_EQ(renderer.renderCalls, 2);

    log.Clear();
    control.RequireRestart(true);
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,-1)", "PostRenderPass(-1)",
                                    "PreRenderPass(false,0)", "PostRenderPass(0)", "PostRenderFrame"}));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
}

TEST_F(RendererControlTest, ARestartDuringTheInitialPassWaitsForItsEnd)
{
    Configure(2, 0);
    renderer.gate.Arm(-2);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(renderer.gate.WaitEntered());
    control.RequireRestart(false);
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Restart);
    EXPECT_EQ(renderer.aborts, 0) << "the initial pass is never aborted";
    renderer.gate.Release();
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,-2)", "PostRenderPass(-2)",
                                    "PreRenderPass(false,-1)", "PreRenderPass(true,-2)", "PostRenderPass(-2)",
                                    "PreRenderPass(false,-1)", "PostRenderPass(-1)", "PostRenderFrame"}));
}

TEST_F(RendererControlTest, AnOpeningPassThatDidNotRenderIsRenderedAgainAsTheOpeningPass)
{
    // The runtime keeps a stop that comes between two of its frames for the next one: a restart
    // that aborts a pass which has just ended stops the new frame's first pass before it starts.
    Configure(1, 1);
    std::atomic<int> tries{0};
    renderer.passResult = [&](int pass) {
        return pass == -1 && tries++ == 0 ? IRenderer::kNotRendered : IRenderer::kRendered;
    };
    std::atomic<int> openings{0};
    listener.onPreRenderPass = [&](bool isInitialPass, int pass) {
        if (isInitialPass && pass == -1 && ++openings == 2)
            renderer.gate.Arm(-1);
    };
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(renderer.gate.WaitEntered()) << "the second try is the opening pass again";
    control.RequireRestart(false);
    EXPECT_EQ(renderer.aborts, 0) << "and is not aborted";
    renderer.gate.Release();
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    listener.onPreRenderPass = nullptr;
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,-1)", "PreRenderPass(true,-1)",
                                    "PostRenderPass(-1)", "PreRenderPass(false,0)", "PreRenderPass(true,-1)",
                                    "PostRenderPass(-1)", "PreRenderPass(false,0)", "PostRenderPass(0)",
                                    "PostRenderFrame"}));
}

TEST_F(RendererControlTest, ARestartAbortsALaterPassWhichIsNotCounted)
{
    Configure(1, 2);
    renderer.gate.Arm(0);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(renderer.gate.WaitEntered());
    control.RequireRestart(false);
    EXPECT_EQ(renderer.aborts, 1);
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,-1)", "PostRenderPass(-1)",
                                    "PreRenderPass(false,0)", "PreRenderPass(false,0)", "PreRenderPass(true,-1)",
                                    "PostRenderPass(-1)", "PreRenderPass(false,0)", "PostRenderPass(0)",
                                    "PreRenderPass(false,1)", "PostRenderPass(1)", "PostRenderFrame"}));
}

TEST_F(RendererControlTest, ARestartDuringTheLastPassIsNotLost)
{
    Configure(0, 1);
    renderer.gate.Arm(0);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(renderer.gate.WaitEntered());
    // The initial pass is the last one: the restart waits for it and then starts a new frame.
    control.RequireRestart(false);
    renderer.gate.Release();
    ASSERT_TRUE(log.WaitFor("PostRenderFrame", 2));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,0)", "PostRenderPass(0)", "PostRenderFrame",
                                    "PreRenderFrame", "PreRenderPass(true,0)", "PostRenderPass(0)",
                                    "PostRenderFrame"}));
}

TEST_F(RendererControlTest, PausedLoopPollsWithoutRenderingUntilResumed)
{
    Configure(1, 1);
    ASSERT_TRUE(control.RenderFrame(true));
    ASSERT_TRUE(log.WaitFor("PreRenderPass(true,-1)", 2)) << "the paused loop keeps polling";
    EXPECT_TRUE(control.GetPaused());
    EXPECT_EQ(renderer.renderCalls, 0);
    EXPECT_EQ(renderer.frameBuffer.completed, 0);
    EXPECT_EQ(log.Events().front(), "PreRenderFrame");
    EXPECT_EQ(log.Events()[1], "PreRenderPass(true,-1)");
    control.Resume();
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
    EXPECT_EQ(renderer.renderCalls, 2);

    // Pausing a running loop: passes stop advancing until Resume.
    log.Clear();
    Configure(0, 1000);
    renderer.gate.Arm(3);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(renderer.gate.WaitEntered());
    control.Pause();
    renderer.gate.Release();
    ASSERT_TRUE(log.WaitFor("PreRenderPass(false,4)", 2));
    EXPECT_EQ(renderer.renderCalls, 2 + 4);
    control.Resume();
    ASSERT_TRUE(log.WaitFor("PostRenderPass(4)"));
}

TEST_F(RendererControlTest, ARestartWhilePausedRestartsOnceMoreAfterResume)
{
    Configure(1, 2);
    ASSERT_TRUE(control.RenderFrame(true));
    ASSERT_TRUE(log.WaitFor("PreRenderPass(true,-1)", 2));
    control.RequireRestart(true);
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Restart) << "the paused initial pass is not restarted";
    log.Clear();
    control.Resume();
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    const Events events = log.Events();
    ASSERT_GE(events.size(), 4u);
    // The first rendered pass ends the initial pass; then the request starts the frame again.
    EXPECT_EQ(Events(events.end() - 9, events.end()),
              (Events{"PostRenderPass(-1)", "PreRenderPass(false,0)", "PreRenderPass(true,-1)", "PostRenderPass(-1)",
                      "PreRenderPass(false,0)", "PostRenderPass(0)", "PreRenderPass(false,1)", "PostRenderPass(1)",
                      "PostRenderFrame"}));
}

TEST_F(RendererControlTest, StopEndsThePassInProgressAndTheThread)
{
    EXPECT_FALSE(control.ShutdownRenderThread()) << "no thread";
    EXPECT_EQ(control.GetState(), IRendererControl::kState_NoThread);

    Configure(0, 1000);
    renderer.gate.Arm(2);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(renderer.gate.WaitEntered());
    EXPECT_FALSE(control.AcquireRenderLock(0)) << "the pass holds the render lock";
    // The gate is never released: only the abort ends the pass.
    EXPECT_TRUE(control.ShutdownRenderThread());
    EXPECT_EQ(renderer.aborts, 1);
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Stopped);
    EXPECT_EQ(renderer.frameBuffer.completed, 2) << "the aborted pass completes nothing";
    const Events events = log.Events();
    EXPECT_EQ(Events(events.end() - 3, events.end()),
              (Events{"PostRenderPass(1)", "PreRenderPass(false,2)", "PostRenderFrame"}));

    EXPECT_TRUE(control.AcquireRenderLock(0));
    control.ReleaseRenderLock();
    control.RequireRestart(true);
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Stopped) << "only RenderFrame starts a stopped controller";

    // A stop that finds no pass in progress tells the renderer nothing, and the next frame's
    // opening pass renders.
    log.Clear();
    Configure(0, 1);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
    EXPECT_TRUE(control.ShutdownRenderThread());
    EXPECT_EQ(renderer.aborts, 1);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame", 2));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,0)", "PostRenderPass(0)", "PostRenderFrame",
                                    "PreRenderFrame", "PreRenderPass(true,0)", "PostRenderPass(0)",
                                    "PostRenderFrame"}));
}

// A stop can reach a render thread that has just been woken for a frame but not yet begun it (a
// session started again right after the one before ends rendering, then starts it anew). Here
// the stop is made to take the controller's state lock first: it waits for the lock before the
// restart wakes the idle thread, whose frame then waits behind it. A frame begun after the stop
// used to overwrite its exit, and the join waited for ever.
TEST_F(RendererControlTest, AStopBetweenTheThreadsWakeUpAndItsFrameEndsTheThread)
{
    Configure(0, 1);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(control.StartRenderThread(false));
        ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
        std::promise<bool> stopped;
        std::future<bool> done = stopped.get_future();
        std::thread stopper;
        {
            std::lock_guard<std::recursive_mutex> hold(control._stateLock);
            stopper = std::thread([&] { stopped.set_value(control.ShutdownRenderThread()); });
            // Time for the stop to reach the lock, and then for the woken thread to reach it
            // after the stop: either still on its way only makes the round an easier one.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            control.RequireRestart(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // The threads cannot be freed: end the program rather than hang the run.
            ADD_FAILURE() << "the stop never returned";
            std::fprintf(stderr, "the stop never returned in round %d\n", round);
            std::_Exit(1);
        }
        stopper.join();
        EXPECT_TRUE(done.get());
        EXPECT_EQ(control.GetState(), IRendererControl::kState_Stopped);
    }
}

TEST_F(RendererControlTest, ARestartTakenBeforeThePassDoesNotAbortTheOpeningPass)
{
    // A restart asked for while the iteration has not yet looked for one is taken at once: the
    // abort it asked for was meant for the pass it replaces, not for the new frame's opening pass.
    Configure(1, 3);
    std::atomic<bool> asked{false};
    listener.onPreRenderPass = [&](bool isInitialPass, int pass) {
        if (!isInitialPass && pass == 1 && !asked.exchange(true))
            control.RequireRestart(false);
    };
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    listener.onPreRenderPass = nullptr;
    EXPECT_EQ(renderer.aborts, 0) << "no pass was in progress";
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,-1)", "PostRenderPass(-1)",
                                    "PreRenderPass(false,0)", "PostRenderPass(0)", "PreRenderPass(false,1)",
                                    "PreRenderPass(true,-1)", "PostRenderPass(-1)", "PreRenderPass(false,0)",
                                    "PostRenderPass(0)", "PreRenderPass(false,1)", "PostRenderPass(1)",
                                    "PreRenderPass(false,2)", "PostRenderPass(2)", "PostRenderFrame"}));
    EXPECT_EQ(renderer.renderCalls, 6);
}

TEST_F(RendererControlTest, CallsThatWaitForTheRenderThreadAreRefusedUnderTheRenderLock)
{
    Configure(0, 1 << 30);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderPass(0)"));
    ASSERT_TRUE(control.AcquireRenderLock(0xFFFFFFFFul));
    ASSERT_TRUE(control.AcquireRenderLock(0)) << "the render lock is recursive";
    control.StopRenderer();
    control.Shutdown();
    EXPECT_FALSE(control.StartRenderThread(false));
    control.RequireRestart(false);
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Restart) << "a restart stays allowed";
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("StopRenderer refused"), std::string::npos);
    EXPECT_NE(errors[1].find("Shutdown refused"), std::string::npos);
    EXPECT_NE(errors[2].find("StartRenderThread refused"), std::string::npos);
    control.ReleaseRenderLock();
    control.ReleaseRenderLock();
    control.StopRenderer();
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Stopped);
}

// Another thread's wait for the render lock ends after the pass in progress, however fast the
// loop goes: it gives the lock up after every pass and would take it straight back before the
// woken thread runs, so it lets the threads already waiting have it first.
TEST_F(RendererControlTest, AThreadWaitingForTheRenderLockGetsItAfterThePassInProgress)
{
    Configure(0, 1 << 30);
    // Passes long enough for the waiting thread to sleep in the lock, so that it must be woken.
    renderer.passMs = [](int, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1.0;
    };
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderPass(0)"));
    int most = 0;
    for (int round = 0; round < 50; ++round) {
        const int before = renderer.renderCalls.load();
        ASSERT_TRUE(control.AcquireRenderLock(kWaitWithoutLimit));
        // The pass in progress, and one more when the loop had looked for waiters just before
        // this one began.
        most = std::max(most, renderer.renderCalls.load() - before);
        control.ReleaseRenderLock();
    }
    EXPECT_LE(most, 2);
    // The loop goes on after the waits.
    const int after = renderer.renderCalls.load();
    EXPECT_TRUE(Corvane::Testing::WaitUntil([&] { return renderer.renderCalls.load() > after + 10; }));
}

TEST_F(RendererControlTest, AListenerOnTheRenderThreadCannotStopIt)
{
    Configure(0, 1);
    bool first = true;
    listener.onPreRenderPass = [&](bool, int) {
        if (!first)
            return;
        first = false;
        control.StopRenderer();
        EXPECT_EQ(control.GetState(), IRendererControl::kState_Rendering);
        control.RequireRestart(false);
        EXPECT_EQ(control.GetState(), IRendererControl::kState_Restart) << "a listener may restart";
    };
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame", 2)) << "the restart ran the frame again";
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors()[0].find("on the render thread"), std::string::npos);
}

TEST_F(RendererControlTest, StateReadsDoNotWaitBehindAListener)
{
    Configure(0, 1);
    std::promise<void> inside, leave;
    std::shared_future<void> left = leave.get_future().share();
    listener.onPreRenderPass = [&](bool, int) {
        inside.set_value();
        left.wait();
    };
    ASSERT_TRUE(control.RenderFrame(false));
    inside.get_future().wait();
    // The listener holds the state lock now.
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Rendering);
    EXPECT_FALSE(control.GetPaused());
    leave.set_value();
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    listener.onPreRenderPass = nullptr;
}

TEST_F(RendererControlTest, DegradationFollowsTheInitialPassTime)
{
    Configure(2, 0);
    control.SetTargetInitialPassTime(100);
    control.SetAdaptiveDegradationOn(true);
    EXPECT_EQ(control.GetInitialPassNum(), -2);
    const std::vector<double> initialMs{40, 30, 35, 10, 10, 300, 250};
    std::atomic<int> frame{0};
    renderer.passMs = [&](int pass, int initial) { return pass == initial ? initialMs[frame] : 1.0; };
    std::vector<int> firstPasses;
    for (size_t i = 0; i < initialMs.size(); ++i) {
        frame = static_cast<int>(i);
        log.Clear();
        if (i == 0)
            ASSERT_TRUE(control.RenderFrame(false));
        else
            control.RequireRestart(true);
        ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
        ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
        const std::string first = log.Events()[1];
        firstPasses.push_back(std::stoi(first.substr(first.find(',') + 1)));
    }
    // 40, 30 fill the history; 35 averages 32 with 30 (ratio 0.32): one pass fewer; the next two
    // are only recorded; 300 with 10 averages 155 (kept), 250 with 300 averages 275: one more.
    EXPECT_EQ(firstPasses, (std::vector<int>{-2, -2, -2, -1, -1, -1, -1}));
    EXPECT_EQ(control.GetInitialPassNum(), -2);

    control.SetAdaptiveDegradationOn(true);
    EXPECT_EQ(control.GetInitialPassNum(), -2) << "an unchanged switch keeps the pass";
}

TEST(RendererControlDegradation, StepsStayWithinTheFractionalPasses)
{
    InspectableControl control;
    control.SetMaxNumFractionalPasses(2);
    control.SetTargetInitialPassTime(100);
    struct Step
    {
        int passMs, in, out;
    };
    // Cooldown 2: the first two only record. Then each decision averages the last two.
    const Step steps[] = {
        {0, -1, -1},    // nothing measured: nothing recorded
        {500, -1, -1},  // recorded
        {500, -1, -1},  // recorded
        {500, -1, -2},  // 500 > 225: coarser
        {1, -2, -2},    // cooldown
        {1, -2, -2},    // cooldown
        {1, -2, -1},    // finer
        {500, -2, -2},  // cooldown
        {500, -2, -2},  // cooldown
        {500, -2, -2},  // coarser, clamped at -2
        {30, 0, 0},     // cooldown
        {30, 0, 0},     // cooldown
        {30, 0, 0},     // finer, clamped at 0
        {100, -1, -1},  // cooldown
        {100, -1, -1},  // cooldown
        {100, -1, -1},  // in range
        {100, -1, -1},  // in range: no cooldown, decided again
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(control._ApplyDegradation(step.in, step.passMs), step.out);
    }
    control.SetTargetInitialPassTime(0);
    EXPECT_EQ(control._ApplyDegradation(-1, 1000), -1) << "no target: nothing recorded or changed";
}

TEST_F(RendererControlTest, SwitchingDegradationResetsTheInitialPass)
{
    control.SetMaxNumFractionalPasses(3);
    EXPECT_EQ(control.GetInitialPassNum(), 0) << "taken at Init or at a change of the switch";
    control.SetAdaptiveDegradationOn(true);
    EXPECT_EQ(control.GetInitialPassNum(), -3);
    control.SetMaxNumFractionalPasses(1);
    control.SetAdaptiveDegradationOn(true);
    EXPECT_EQ(control.GetInitialPassNum(), -3);
    control.SetAdaptiveDegradationOn(false);
    EXPECT_EQ(control.GetInitialPassNum(), -1);
}

TEST_F(RendererControlTest, DirtySubRendersRunBeforeTheFirstPass)
{
    FakeSinglePassRenderer focus, other;
    Testing::FakeToneMap toneMap;
    focus.toneMap = &toneMap;
    auto* prefix = reinterpret_cast<Entities::PrefixPrimitive*>(&toneMap);
    EXPECT_FALSE(control.AddSubRenderer(nullptr, nullptr));
    EXPECT_FALSE(control.AddSubRenderer(&renderer, nullptr)) << "a sub-render is single-pass";
    ASSERT_TRUE(control.AddSubRenderer(&focus, prefix));
    ASSERT_TRUE(control.AddSubRenderer(&other, nullptr));
    EXPECT_FALSE(control.GetSubRendererDirty(0));
    EXPECT_FALSE(control.GetSubRendererDirty(2));
    control.SetSubRendererDirty(5, true);
    control.SetSubRendererDirty(0, true);
    EXPECT_TRUE(control.GetSubRendererDirty(0));

    Configure(1, 1);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,-1)", "PreSubRender(0)", "PostSubRender(0,3)",
                                    "PostRenderPass(-1)", "PreRenderPass(false,0)", "PostRenderPass(0)",
                                    "PostRenderFrame"}));
    EXPECT_FALSE(control.GetSubRendererDirty(0));
    EXPECT_EQ(focus.lastPrefix, prefix);
    EXPECT_EQ(focus.frameBuffer.server.Scales(), std::vector<float>{1.0f});
    EXPECT_EQ(toneMap.passes, std::vector<int>{0});
    EXPECT_EQ(other.renderCalls, 0) << "clean sub-renders are skipped";
    EXPECT_EQ(focus.deactivations, 1) << "the main renderer took over";
}

TEST_F(RendererControlTest, ADirtySubRenderBeforeTheFirstPassFindsTheMainRendererReadyForTheCompile)
{
    // The window's first focus point marks the auto-focus sub-render dirty before any pass ran.
    FakeSinglePassRenderer focus;
    ASSERT_TRUE(control.AddSubRenderer(&focus, nullptr));
    control.SetSubRendererDirty(0, true);
    CompletenessEffects effects(renderer);
    Configure(0, 1);
    ASSERT_TRUE(control.Init(&renderer, context, &effects));
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,0)", "PreSubRender(0)", "PostSubRender(0,3)",
                                    "PostRenderPass(0)", "PostRenderFrame"}));
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(focus.renderCalls, 1);
    EXPECT_EQ(renderer.renderCalls, 1);
}

TEST_F(RendererControlTest, AFailedSubRenderSkipsThePassAndWaitsForARestart)
{
    FakeSinglePassRenderer focus;
    focus.result = IRenderer::kNotRendered;
    ASSERT_TRUE(control.AddSubRenderer(&focus, nullptr));
    control.SetSubRendererDirty(0, true);
    Configure(0, 2);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    // The first iteration renders no main pass; pass 0 is rendered by the next one.
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,0)", "PreSubRender(0)",
                                    "PreRenderPass(false,0)", "PostRenderPass(0)", "PreRenderPass(false,1)",
                                    "PostRenderPass(1)", "PostRenderFrame"}));
    EXPECT_TRUE(control.GetSubRendererDirty(0));
    EXPECT_EQ(focus.renderCalls, 1);
}

TEST_F(RendererControlTest, AFailedEffectsUpdateEndsTheFrameInError)
{
    for (const char* message : {static_cast<const char*>(nullptr), "shader broke\n"}) {
        SCOPED_TRACE(message ? message : "no message");
        FailingEffects effects;
        effects.message = message;
        console.entries.clear();
        log.Clear();
        ASSERT_TRUE(control.Init(&renderer, context, &effects));
        ASSERT_TRUE(control.RenderFrame(false));
        ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
        ASSERT_TRUE(WaitForState(IRendererControl::kState_Error));
        EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,0)", "RenderFrameFailed", "PostRenderFrame"}));
        EXPECT_EQ(renderer.renderCalls, 0);
        EXPECT_EQ(Errors(), std::vector<std::string>{message ? message : "MgrEffect::Update() failed without error strings.\n"});
        control.StopRenderer();
    }
}

TEST_F(RendererControlTest, AFailedPassEndsTheFrameInErrorUnlessARestartCameMeanwhile)
{
    // A restart asked for while the failing pass ran is taken: the change may mend the frame.
    Configure(0, 3);
    std::atomic<int> failures{0};
    renderer.passResult = [&](int pass) {
        if (pass != 1)
            return IRenderer::kRendered;
        if (failures++ == 0)
            control.RequireRestart(false);
        return IRenderer::kStopFrame;
    };
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame", 2));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Error));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,0)", "PostRenderPass(0)", "PreRenderPass(false,1)",
                                    "PostRenderFrame", "PreRenderFrame", "PreRenderPass(true,0)", "PostRenderPass(0)",
                                    "PreRenderPass(false,1)", "RenderFrameFailed", "PostRenderFrame"}));
    const std::vector<std::string> errors = Errors();
    EXPECT_EQ(errors, (std::vector<std::string>(2, "Render pass 1 failed; the frame ends in error\n")));

    // A failed frame starts again when woken, like a finished one.
    log.Clear();
    renderer.passResult = nullptr;
    control.RequireRestart(true);
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Finished));
}

TEST_F(RendererControlTest, AFailedSubRenderEndsTheFrameInError)
{
    FakeSinglePassRenderer focus;
    focus.result = IRenderer::kStopFrame;
    ASSERT_TRUE(control.AddSubRenderer(&focus, nullptr));
    control.SetSubRendererDirty(0, true);
    Configure(0, 2);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    ASSERT_TRUE(WaitForState(IRendererControl::kState_Error));
    EXPECT_EQ(log.Events(), (Events{"PreRenderFrame", "PreRenderPass(true,0)", "PreSubRender(0)", "RenderFrameFailed",
                                    "PostRenderFrame"}));
    EXPECT_EQ(renderer.renderCalls, 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Render sub-render 0 failed; the frame ends in error\n"});
    control.Shutdown(); // the sub-renderer is still the active one
}

TEST_F(RendererControlTest, DeletedUnderItsRenderLockItEndsItsRenderThreadFirst)
{
    // Only deleting cannot be refused under the render lock: the caller's lock goes with the
    // controller, and the render thread must not outlive it.
    auto owned = std::make_unique<RendererControlMultiPass>();
    ASSERT_TRUE(owned->Init(&renderer, context, nullptr));
    owned->SetMaxNumPasses(1 << 30);
    ASSERT_TRUE(owned->RegisterNotifyCallback(&listener));
    ASSERT_TRUE(owned->RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderPass(1)"));
    ASSERT_TRUE(owned->AcquireRenderLock(0xFFFFFFFFul));
    ASSERT_TRUE(owned->AcquireRenderLock(0));
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] {
        const Events events = log.Events();
        return events.back().rfind("PreRenderPass", 0) == 0;
    })) << "the render thread comes to wait for the lock";
    owned.reset();
    const int calls = renderer.renderCalls;
    const Events events = log.Events();
    EXPECT_EQ(events.back(), "PostRenderFrame") << "the loop ended";
    EXPECT_FALSE(Corvane::Testing::WaitUntil([&] { return renderer.renderCalls != calls; }, std::chrono::milliseconds(100)))
        << "no render thread is left";
    EXPECT_EQ(log.Events().size(), events.size());
}

TEST_F(RendererControlTest, AnEffectThatDoesNotActivateStillRendersIntoItsOwnFrameBuffer)
{
    renderer.activates = false;
    Configure(0, 2);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    EXPECT_EQ(renderer.activations, 1) << "the failed renderer stays the active one";
    EXPECT_EQ(renderer.frameBuffer.binds, 1);
    EXPECT_EQ(renderer.renderCalls, 2);
}

TEST_F(RendererControlTest, ShutdownLeavesNoThreadActiveRendererOrSubRenderers)
{
    FakeSinglePassRenderer focus;
    ASSERT_TRUE(control.AddSubRenderer(&focus, nullptr));
    Configure(0, 1);
    ASSERT_TRUE(control.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    control.Shutdown();
    EXPECT_EQ(control.GetState(), IRendererControl::kState_Stopped);
    EXPECT_EQ(renderer.deactivations, 1);
    EXPECT_FALSE(control.GetSubRendererDirty(0));
    control.SetSubRendererDirty(0, true);
    EXPECT_FALSE(control.GetSubRendererDirty(0)) << "the list is empty";
    EXPECT_EQ(control.GetHeadNotifyCallback(), &listener) << "listeners stay registered";
}

}
}
