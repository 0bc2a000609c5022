#include "server/engine/Prismhost.h"

#include "platform/image/ImageReader.h"
#include "platform/image/ImageStatus.h"
#include "render/pipeline/IImgOpWorkDispatch.h"
#include "render/sampling/ToneMapFilmic.h"
#include "server/engine/events/Events.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/tests/PrismhostFakes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace PrismhostTesting;

namespace {

struct ControlCase
{
    const char* name;
    std::vector<std::string> steps; // frame, frame paused, pause, resume, hold, release, stop, refuse
    std::vector<std::string> calls; // what the render manager was asked, in order
    int state;
    bool frameInProgress;
};

const ControlCase kControlCases[] = {
    {"a frame runs", {"frame"}, {"frame"}, IPrismhost::kRunning, true},
    {"a frame started paused", {"frame paused"}, {"frame paused"}, IPrismhost::kPaused, true},
    {"a frame under a hold starts paused", {"hold", "frame"}, {"frame paused"}, IPrismhost::kPaused, true},
    {"a hold pauses, resume does not beat it", {"frame", "hold", "resume"}, {"frame", "pause"}, IPrismhost::kPaused,
     true},
    {"releasing the hold resumes", {"frame", "hold", "resume", "release"}, {"frame", "pause", "resume"},
     IPrismhost::kRunning, true},
    {"an explicit pause outlives a released hold", {"frame", "pause", "release"}, {"frame", "pause"},
     IPrismhost::kPaused, true},
    {"then resume runs again", {"frame", "pause", "release", "resume"}, {"frame", "pause", "resume"},
     IPrismhost::kRunning, true},
    {"a pause under a hold and a release stay paused", {"frame", "hold", "pause", "release"}, {"frame", "pause"},
     IPrismhost::kPaused, true},
    {"a second hold pauses nothing more", {"frame", "hold", "hold"}, {"frame", "pause"}, IPrismhost::kPaused, true},
    {"pause and resume while stopped ask nothing", {"pause", "resume", "hold", "release"}, {}, IPrismhost::kStopped,
     false},
    {"a new frame forgets an earlier pause", {"pause", "frame"}, {"frame"}, IPrismhost::kRunning, true},
    {"a refused frame changes nothing", {"refuse", "frame"}, {"frame"}, IPrismhost::kStopped, false},
    {"stop from paused", {"frame paused", "stop"}, {"frame paused", "stop"}, IPrismhost::kStopped, true},
    {"restart is passed on", {"frame", "restart"}, {"frame", "restart"}, IPrismhost::kRunning, true},
};

// Test names show the case's own name.
void PrintTo(const ControlCase& c, std::ostream* out)
{
    *out << c.name;
}

class RenderControl : public testing::TestWithParam<ControlCase>
{
};

TEST_P(RenderControl, PauseAndHoldAreIndependentReasons)
{
    const ControlCase& c = GetParam();
    Log log;
    FakeRenderManager render(log);
    PrismhostParts parts;
    parts.renderManager = &render;
    parts.shutdownStats = [] {};
    {
        Prismhost server(parts);
        for (const std::string& step : c.steps) {
            if (step == "frame")
                server.RenderFrame(false);
            else if (step == "frame paused")
                server.RenderFrame(true);
            else if (step == "pause")
                server.PauseRenderer();
            else if (step == "resume")
                server.ResumeRenderer();
            else if (step == "hold")
                server.SetRenderHold(true);
            else if (step == "release")
                server.SetRenderHold(false);
            else if (step == "stop")
                server.StopRenderer();
            else if (step == "restart")
                server.RequireRestart();
            else if (step == "refuse")
                render.accepts = false;
        }
        EXPECT_EQ(server.GetRenderState(), c.state);
        EXPECT_EQ(server.IsFrameInProgress(), c.frameInProgress);
        EXPECT_EQ(log, c.calls);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RenderControl, testing::ValuesIn(kControlCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// A server whose render manager is a recording stand-in.
struct OnFakeRenderer
{
    Log log;
    FakeRenderManager render{log};
    Prismhost server{Parts(render)};

    static PrismhostParts Parts(FakeRenderManager& render)
    {
        PrismhostParts parts;
        parts.renderManager = &render;
        parts.shutdownStats = [] {};
        return parts;
    }
};

// A server that ends while its renderer runs (the client left straight after a picture, the frame's
// passes still under way) stops the render thread before its statistics worker goes: the render
// thread posts the frame's statistics to that worker when the frame ends.
TEST(RenderControl, AServerEndingWhileItRendersStopsTheRendererBeforeItsStatisticsGo)
{
    Log log;
    FakeRenderManager render(log);
    PrismhostParts parts;
    parts.renderManager = &render;
    parts.shutdownStats = [&log] { log.push_back("statistics shut down"); };
    {
        Prismhost server(parts);
        ASSERT_TRUE(server.OpenRenderSession(4, 4, nullptr));
        server.RenderFrame(false);
        ASSERT_EQ(server.GetRenderState(), IPrismhost::kRunning);
        log.clear();
    }
    const auto stop = std::find(log.begin(), log.end(), "stop");
    const auto statistics = std::find(log.begin(), log.end(), "statistics shut down");
    ASSERT_NE(stop, log.end()) << "the renderer is stopped";
    ASSERT_NE(statistics, log.end());
    EXPECT_LT(stop - log.begin(), statistics - log.begin()) << "stopped before the statistics go";
}

// A frame so short that its render thread ends it before RenderFrame returns is not left marked in
// progress (the event manager would never apply an event at once again, and a played-back session
// would wait for it for ever).
TEST(RenderControl, AFrameThatEndsBeforeRenderFrameReturnsIsNotInProgress)
{
    OnFakeRenderer f;
    ASSERT_TRUE(f.server.OpenRenderSession(4, 4, nullptr));
    ASSERT_NE(f.render.callback, nullptr);
    f.render.duringFrame = [&] {
        f.render.callback->PreRenderFrame();
        f.render.callback->PostRenderFrame();
    };
    f.server.RenderFrame(false);
    EXPECT_FALSE(f.server.IsFrameInProgress());
    EXPECT_EQ(f.server.GetRenderState(), IPrismhost::kRunning);
}

// The host's start-renderer message (and a sync's end) queues a resume and starts the frame paused;
// the render thread may run the resume, or a released hold, before RenderFrame has returned. It must
// find the frame paused and not be lost, or the frame stays paused for good, and nothing may pause
// the frame again afterwards.
TEST(RenderControl, AResumeWhileAPausedFrameStartsRunsIt)
{
    struct Case
    {
        const char* name;
        bool hold;        // a hold before the frame
        bool startPaused; // the frame asked to start paused
        std::string during;
        std::vector<std::string> calls;
        int state;
    };
    const Case cases[] = {
        {"a resume", false, true, "resume", {"frame paused", "resume"}, IPrismhost::kRunning},
        {"a hold released", true, false, "release", {"frame paused", "resume"}, IPrismhost::kRunning},
        {"a hold released, the frame asked paused", true, true, "release", {"frame paused"},
         IPrismhost::kPaused},
        {"a resume under a hold", true, true, "resume", {"frame paused"}, IPrismhost::kPaused},
        {"a pause", false, true, "pause", {"frame paused"}, IPrismhost::kPaused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnFakeRenderer f;
        Prismhost& server = f.server;
        if (c.hold)
            server.SetRenderHold(true);
        f.render.duringFrame = [&] {
            if (c.during == "resume")
                server.ResumeRenderer();
            else if (c.during == "release")
                server.SetRenderHold(false);
            else
                server.PauseRenderer();
        };
        server.RenderFrame(c.startPaused);
        EXPECT_EQ(server.GetRenderState(), c.state);
        EXPECT_TRUE(server.IsFrameInProgress());
        EXPECT_EQ(f.log, c.calls);
    }
}

// A server with fakes for every part, initialised as a host session starts it, its render session
// open on the fake renderer.
struct SessionOnFakes
{
    Log log;
    FakeRenderManager render{log};
    FakeEvents* events = nullptr;
    // The real event manager in place of the fake one.
    MgrEvents* realEvents = nullptr;
    // Runs as the server's end shuts the statistics down: after the renderer's stop, before the
    // endpoint goes.
    std::function<void()> atStatisticsShutdown;
    std::unique_ptr<Prismhost> server;

    // False, with the test's failure recorded, when a step fails.
    bool Open(bool withRealEvents = false)
    {
        PrismhostParts parts;
        parts.renderManager = &render;
        parts.shutdownStats = [this] {
            if (atStatisticsShutdown)
                atStatisticsShutdown();
        };
        parts.startRendering = [] { return true; };
        parts.createEndpoint = [this] { return new FakeEndpoint(log); };
        parts.createRPCPlugin = [this] { return new FakeRPCPlugin(log); };
        parts.createAppUI = [this](bool) { return new FakeAppUI(log); };
        parts.createTranslator = [this] { return new FakeTranslator(log); };
        parts.createEvents = [this, withRealEvents]() -> IMgrEvents* {
            if (withRealEvents)
                return realEvents = new MgrEvents();
            return events = new FakeEvents(log);
        };
        server = std::make_unique<Prismhost>(parts);
        char name[] = "Prismhost";
        char option[] = "--hexloft_session";
        char value[] = "1";
        char* argv[] = {name, option, value, nullptr};
        const bool open = server->Init(3, argv, "no-such-file.cfg") && server->InitRendering() &&
                          server->OpenRenderSession(64, 32, nullptr) && render.callback && (events || realEvents);
        EXPECT_TRUE(open);
        return open;
    }
};

// With the quiet period on, a scene change posted while a frame runs waits for the next pass; one
// posted during the frame's last pass has none, and was left queued until the next message came
// (a played-back session waited for it for ever). The frame's end asks for the next frame then,
// without waking an idle renderer, so that a frame ended by a stop stays ended.
TEST(RendererCallback, AChangeLeftQueuedAtTheFramesEndStartsTheNextFrame)
{
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "a change queued" : "nothing queued");
        SessionOnFakes f;
        ASSERT_TRUE(f.Open());
        f.render.callback->PreRenderFrame();
        f.events->imageChangeQueued = queued;
        f.render.callback->PostRenderFrame();
        EXPECT_EQ(f.render.restartWakes, queued ? std::vector<bool>{false} : std::vector<bool>{});
        f.server->StopRenderer();
    }
}

// What the client's endpoint still passes on while the session closes or the server ends: a scene
// change, which the event manager applies at once when the renderer is idle (starting a frame),
// and a sync's end, which starts one paused. The endpoint's threads run until it is deleted, after
// the render thread has been stopped, so either started the render thread again in the server's
// last moments, to run while the translator, the plug-ins and the SDK went; in a test process whose
// server outlives the tests, while the process ended. From the close on they start nothing and
// the change stays queued, until a new session opens.
TEST(RenderSession, NoFrameStartsFromTheSessionsCloseOrTheServersEnd)
{
    const auto clientSends = [](Prismhost& server) {
        server.GetMgrEvents()->PostEvent(new EventUpdateCameraFOV(0.5f, EventUpdateCameraFOV::kAsGiven));
        server.RenderFrame(true);
        server.RequireRestart();
    };
    for (const bool serverEnds : {true, false}) {
        SCOPED_TRACE(serverEnds ? "the server ends" : "the window closes the session");
        SessionOnFakes f;
        ASSERT_TRUE(f.Open(true));
        Prismhost& server = *f.server;
        // A frame has run to its end: the renderer is idle, and a change posted now starts the next.
        server.RenderFrame(false);
        f.render.callback->PreRenderFrame();
        f.render.callback->PostRenderFrame();
        ASSERT_EQ(server.GetRenderState(), IPrismhost::kRunning);
        ASSERT_FALSE(server.IsFrameInProgress());
        f.log.clear();
        Log sent;
        if (serverEnds) {
            f.atStatisticsShutdown = [&] {
                clientSends(server);
                sent = f.log;
            };
            f.server.reset();
        } else {
            server.CloseRenderSession();
            clientSends(server);
            sent = f.log;
        }
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "frame"), 0) << testing::PrintToString(sent);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "frame paused"), 0) << testing::PrintToString(sent);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "restart"), 0) << testing::PrintToString(sent);
        ASSERT_NE(std::find(sent.begin(), sent.end(), "stop"), sent.end()) << "the renderer was stopped first";
        if (serverEnds)
            continue;
        EXPECT_EQ(f.realEvents->GetQueuedCount(), 1u) << "the change waits for the next session";
        ASSERT_TRUE(server.OpenRenderSession(64, 32, nullptr));
        f.log.clear();
        server.RenderFrame(false);
        EXPECT_EQ(f.log, (std::vector<std::string>{"frame"})) << "a new session renders again";
        server.StopRenderer();
    }
}

// The notifications reach the RPC plug-in the endpoint holds, the translator and the user
// interface, in that order, each with the record as the notification left it.
TEST(RendererCallback, FansEveryNotificationOutInPluginOrder)
{
    SessionOnFakes f;
    ASSERT_TRUE(f.Open());
    Log& log = f.log;
    FakeRenderManager& render = f.render;
    Prismhost& server = *f.server;
    log.clear();

    render.callback->PreRenderFrame();
    EXPECT_TRUE(server.IsFrameInProgress());
    render.callback->PreRenderPass(true, -2);
    render.callback->PostRenderPass(-2, 12.0, 15.0);
    EXPECT_TRUE(render.callback->PreSubRender(0));
    render.callback->PostSubRender(0, 3.0, 4.0);
    render.callback->PreRenderPass(false, 1);
    render.callback->PostRenderFrame();
    EXPECT_FALSE(server.IsFrameInProgress());

    const std::vector<std::string> records = {
        "0 flag=1 pass=0 sub=-1 ms=0/0",   "2 flag=1 pass=-2 sub=-1 ms=0/0", "3 flag=1 pass=-2 sub=-1 ms=12/15",
        "4 flag=1 pass=-2 sub=0 ms=12/15", "5 flag=1 pass=-2 sub=0 ms=3/4",  "2 flag=0 pass=1 sub=-1 ms=3/4",
        "1 flag=0 pass=1 sub=-1 ms=3/4"};
    std::vector<std::string> expected;
    for (const std::string& record : records)
        for (const char* who : {"rpc ", "translator ", "app ui "})
            expected.push_back(who + record);
    EXPECT_EQ(log, expected);
    ASSERT_NE(server.GetProgress(), nullptr);
    EXPECT_EQ(server.GetProgress()->pass, 1);

    log.clear();
    server.CloseRenderSession();
    EXPECT_EQ(render.callback, nullptr);
}

TEST(RenderSession, AFailedOpenRegistersNoCallback)
{
    Log log;
    FakeRenderManager render(log);
    render.opens = false;
    PrismhostParts parts;
    parts.renderManager = &render;
    parts.shutdownStats = [] {};
    Prismhost server(parts);
    EXPECT_FALSE(server.OpenRenderSession(64, 32, nullptr));
    EXPECT_EQ(render.callback, nullptr);
    EXPECT_EQ(server.GetProgress(), nullptr);
}

TEST(RenderSession, ClosingARunningSessionStopsItFirst)
{
    Log log;
    FakeRenderManager render(log);
    PrismhostParts parts;
    parts.renderManager = &render;
    parts.shutdownStats = [] {};
    Prismhost server(parts);
    ASSERT_TRUE(server.OpenRenderSession(64, 32, nullptr));
    server.RenderFrame(false);
    log.clear();
    server.CloseRenderSession();
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "unregister"}));
    EXPECT_EQ(server.GetRenderState(), IPrismhost::kRunning) << "the state is left as it was";
}

// As the session's tone maps: only the pixels on the grid of the pass it was last told of are
// mapped (after a fractional pass, the blocks' corners), here their colour halved.
class GridToneMap : public Corvane::Render::ToneMapNamed<GridToneMap>
{
public:
    static std::string GetStaticName() { return "GridToneMap"; }
    void InitSession(int w, int h) override
    {
        width = w;
        height = h;
    }
    void InitPass(int pass, double, double) override { stride = Corvane::Render::GetPassStride(pass); }
    void Shutdown() override {}
    Corvane::Render::ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Corvane::Color4fSSE* in, Corvane::Color4fSSE* out) override
    {
        for (int y = 0; y < height; y += stride)
            for (int x = 0; x < width; x += stride) {
                const Corvane::Color4fSSE& p = in[y * width + x];
                out[y * width + x] = Corvane::Color4fSSE(p.r * 0.5f, p.g * 0.5f, p.b * 0.5f, p.a);
            }
    }
    int width = 0, height = 0, stride = 1;
};

// The tone map maps the grid of the pass the render thread last told it of, which it does under
// the render lock after each pass. A picture asked for after a full pass is saved once a restarted
// frame's first (fractional) pass has ended, or as that pass ends just after the save gives the
// lock back: either way every pixel is mapped, after the fractional pass each block from its
// mapped corner, as the window shows it.
TEST(SaveImage, EveryPixelIsToneMappedWhenARestartedFramesFractionalPassComesBeforeOrAfterTheRead)
{
    using Corvane::Color4fSSE;
    namespace Image = Corvane::Image;
    const auto srgb = [](float x) {
        return x < 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
    };
    for (const bool beforeTheRead : {true, false}) {
        SCOPED_TRACE(beforeTheRead ? "fractional pass before the read" : "fractional pass just after the read");
        SessionOnFakes f;
        ASSERT_TRUE(f.Open());
        auto* translator = dynamic_cast<FakeTranslator*>(f.server->GetTranslatorPlugin());
        ASSERT_TRUE(translator);
        FakeFrameBuffer frameBuffer(4, 2, false);
        for (int i = 0; i < 8; ++i)
            frameBuffer.colour->pixels[static_cast<size_t>(i)] = Color4fSSE(0.1f * static_cast<float>(i + 1), 0.2f, 0.4f, 1.0f);
        f.render.frameBuffer = &frameBuffer;
        GridToneMap toneMap;
        toneMap.InitSession(4, 2);
        translator->toneMap = &toneMap;
        // A pass as the render thread ends one: recorded in the frame buffer, then told to the tone map.
        const auto pass = [&](int number) {
            frameBuffer.SetPassInfo(number, 1);
            toneMap.InitPass(number, 1.0, 1.0);
        };
        pass(0);
        if (beforeTheRead)
            pass(-1);
        else
            f.render.afterRelease = [&] {
                f.render.afterRelease = nullptr;
                pass(-1);
            };
        const Corvane::Testing::TempDir folder;
        const std::string path = folder.File("picture.png");
        ASSERT_EQ(f.server->SaveImage(path, Image::kFormat_PNG, false), Image::kStatus_OK);
        EXPECT_EQ(f.render.locks, 0);
        Image::ImageData image;
        std::string error;
        ASSERT_EQ(Image::ReadImageFile(path, Image::ReadLimits(), image, error), Image::kStatus_OK) << error;
        ASSERT_EQ(image.channels, 3);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                // After the fractional pass each 2 x 2 block shows its corner; the full pass, every pixel.
                const int source = beforeTheRead ? x / 2 * 2 : y * 4 + x;
                const uint8_t* p = &image.pixels[static_cast<size_t>((y * 4 + x) * 3)];
                EXPECT_NEAR(p[0], srgb(0.05f * static_cast<float>(source + 1)) * 255.0f, 1.0f) << x << "," << y;
                EXPECT_NEAR(p[1], srgb(0.1f) * 255.0f, 1.0f) << x << "," << y;
                EXPECT_NEAR(p[2], srgb(0.2f) * 255.0f, 1.0f) << x << "," << y;
            }
        translator->toneMap = nullptr;
        f.render.frameBuffer = nullptr;
        f.render.afterRelease = nullptr;
        f.server->StopRenderer();
    }
}

// A picture saved where no window maps the passes (headless) is the one the window would show after
// them: the session's tone map adapts over every pass since the picture before, not one pass per
// picture saved. The window's save keeps its one step by the last pass.
TEST(SaveImage, WithoutAWindowThePictureAdaptsOverThePassesSinceTheLast)
{
    using Corvane::Color4fSSE;
    namespace Image = Corvane::Image;
    constexpr int kSize = 96;
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "headless");
        SessionOnFakes f;
        ASSERT_TRUE(f.Open());
        auto* appUI = dynamic_cast<FakeAppUI*>(f.server->GetAppUIPlugin());
        auto* translator = dynamic_cast<FakeTranslator*>(f.server->GetTranslatorPlugin());
        ASSERT_TRUE(appUI && translator);
        appUI->mapsEveryPass = window;
        FakeFrameBuffer frameBuffer(kSize, kSize, false);
        f.render.frameBuffer = &frameBuffer;
        Corvane::Render::ToneMapFilmic filmic;
        filmic.InitSession(kSize, kSize);
        translator->toneMap = &filmic;
        const auto light = [&](float grey) {
            frameBuffer.colour->pixels.assign(frameBuffer.colour->pixels.size(), Color4fSSE(grey, grey, grey, 1.0f));
        };
        const Corvane::Testing::TempDir folder;
        light(1.0f);
        filmic.InitPass(0, 100.0, 100.0);
        ASSERT_EQ(f.server->SaveImage(folder.File("before.png"), Image::kFormat_PNG, false), Image::kStatus_OK);
        const float before = filmic.GetAdaptedLuminance();
        // The light changes; ten passes of 100 ms render it, then the picture is saved.
        light(4.0f);
        for (int pass = 1; pass <= 10; ++pass)
            filmic.InitPass(pass, 100.0, 100.0);
        ASSERT_EQ(f.server->SaveImage(folder.File("after.png"), Image::kFormat_PNG, false), Image::kStatus_OK);
        const double seconds = window ? 0.1 : 1.0;
        const float expected = 4.001f + (before - 4.001f) * static_cast<float>(std::exp(-4.0 * seconds));
        EXPECT_NEAR(filmic.GetAdaptedLuminance(), expected, 1e-3f);
        translator->toneMap = nullptr;
        f.render.frameBuffer = nullptr;
        f.server->StopRenderer();
    }
}

}
