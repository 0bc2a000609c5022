#include "server/engine/HeadlessAppUI.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrPath.h"
#include "server/engine/PrismhostOptions.h"
#include "server/engine/RenderProgress.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/events/tests/EventTestFakes.h"
#include "server/shared/RemoteTypes.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"
#include "core/IMgrConsole.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using Corvane::Testing::TempDir;
using EventTesting::Log;
using Lines = std::vector<std::string>;

namespace {

// Only the two playback answers matter here; the tests set them through the public fields. The
// other calls do nothing or refuse.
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
    bool IsPlaybackCutShort() override { return cutShort; }
    bool done = false;
    bool cutShort = false;
};

// Its lines reach the process console, where the test reads them.
class ConsoleServer : public EventTesting::FakeServer
{
public:
    using FakeServer::FakeServer;
    Corvane::IMgrConsole* GetMgrConsole() override { return Corvane::GetMgrConsole(); }
};

// Collects console output for as long as it lives. The console is shared by the whole process, so
// the destructor must take it off again, or output of a later test would reach a dead object. At
// filters by exact level, so messages of other levels do not disturb a comparison.
class Lines_ : public Corvane::Testing::RecordingConsole
{
public:
    Lines_() { Corvane::GetMgrConsole()->AddConsole(this); }
    ~Lines_() override { Corvane::GetMgrConsole()->RemoveConsole(this, false); }
    std::vector<std::string> At(Corvane::IConsole::VerbosityLevel level) const
    {
        std::vector<std::string> texts;
        for (const Entry& entry : entries)
            if (entry.level == level)
                texts.push_back(entry.text);
        return texts;
    }
};

class QueuedEvent : public IEvent
{
public:
    EventName GetName() const override { return EventName("TestQueued"); }
    int GetEffectClass() const override { return 1; }
};

// The order of the members matters: paths is built from folder, and ui comes last so that it is
// destroyed first, while the server, endpoint and events it was given still exist. The constructor
// fills the server's pointers before events and ui are initialised with it. It uses EXPECT because
// gtest's ASSERT macros cannot be used in a constructor.
struct Headless
{
    TempDir folder;
    MgrPath paths{folder.File("Prismhost"), folder.Path().string()};
    MgrConfig config;
    Log log;
    ConsoleServer server{log};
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
        // Static, so that they outlive each Headless: a QCoreApplication built from them needs
        // argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "Prismhost";
        static char* argv[] = {name, nullptr};
        EXPECT_TRUE(ui.Init(&server, argc, argv));
    }
};

}

// Removes one obstacle at a time, so each -1 has a single cause: the replay still going, no
// finished frame, a waiting event, then a frame in progress. Only with all four gone does the run
// end.
TEST(HeadlessPlaybackEnd, EndsOnceTheLastRecordIsInNoEventWaitsAndTheFrameFinished)
{
    Headless h({"--render_file", "/tmp/out.png"});
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "the playback is still going";
    h.endpoint.done = true;
    h.server.state = IPrismhost::kPaused; // as the sync's end starts it
    h.server.frameInProgress = true;
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "no frame has finished yet";
    h.server.frameInProgress = false;
    h.ui.RendererNotify(RenderProgress::kPostRenderFrame, nullptr);
    h.events.PostEvent(new QueuedEvent);
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "an event waits for the next frame";
    bool applied = false, restart = false;
    h.events.ProcessEvents(applied, restart);
    h.server.frameInProgress = true;
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "the frame the event started still renders";
    h.server.frameInProgress = false;
    // Drops the lines logged so far, so the next Take shows only what the ending check did.
    h.log.Take();
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), 0);
    EXPECT_EQ(h.log.Take(), Lines{"SaveImage /tmp/out.png 1 opaque"});
    // The check can be repeated and saves again, so the changed status alone turns the 0 into 1.
    h.server.saveStatus = 3;
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), 1) << "a failed save is a failed run";
}

TEST(HeadlessPlaybackEnd, WithoutARenderFileTheRunEndsWithoutSaving)
{
    Headless h({});
    h.endpoint.done = true;
    h.server.state = IPrismhost::kRunning;
    h.ui.RendererNotify(RenderProgress::kPostRenderFrame, nullptr);
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), 0);
    EXPECT_TRUE(h.log.Take().empty());
    // The set-up repeats the first half, which ended with 0, apart from the file name; the 1
    // therefore comes from the .bmp ending.
    Headless bad({"--render_file", "/tmp/out.bmp"});
    bad.endpoint.done = true;
    bad.server.state = IPrismhost::kRunning;
    bad.ui.RendererNotify(RenderProgress::kPostRenderFrame, nullptr);
    EXPECT_EQ(bad.ui.CheckPlaybackEnd(), 1) << "no picture format for that name";
}

// Once the recording has nothing more to give, a picture can only come from a renderer that runs
// or was started paused; without one the run ends with code 1 and one line that says why, or none
// when the playback already said why it stopped early.
TEST(HeadlessPlaybackEnd, APlaybackThatCanReachNoPictureEndsWithCodeOneAndOneLine)
{
    struct Case
    {
        const char* what;
        bool events;
        int state;
        bool queued;
        int framesBefore;
        bool cutShort;
        int code;
        // Null means that no line at level Error may appear at all.
        const char* error;
    };
    const char* noSession = "Session playback ended without a finished picture: no record began a render session\n";
    const char* noEnd = "Session playback ended without a finished picture: the renderer was never started for the "
                        "last scene (its sync has no end)\n";
    // The fourth row shows that an earlier finished frame does not help: framesBefore is 1, yet
    // the stopped renderer still gives code 1. The last two rows differ from the failures in the
    // renderer's state, paused or running, and so keep waiting with -1.
    const Case cases[] = {
        {"no render session", false, IPrismhost::kStopped, false, 0, false, 1, noSession},
        {"a session whose sync never ended", true, IPrismhost::kStopped, true, 0, false, 1, noEnd},
        {"a session without a sync", true, IPrismhost::kStopped, false, 0, false, 1, noEnd},
        {"a finished frame, then a sync that never ended", true, IPrismhost::kStopped, true, 1, false, 1, noEnd},
        {"cut short at a damaged record, said already", true, IPrismhost::kStopped, true, 0, true, 1, nullptr},
        {"started paused, as a sync's end starts it", true, IPrismhost::kPaused, true, 0, false, -1, nullptr},
        {"running", true, IPrismhost::kRunning, false, 0, false, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Headless h({});
        Lines_ lines;
        // A server without an event manager stands for a recording in which no render session
        // began, which selects the noSession text.
        if (!c.events)
            h.server.events = nullptr;
        h.server.state = c.state;
        if (c.queued)
            h.events.PostEvent(new QueuedEvent);
        for (int i = 0; i < c.framesBefore; ++i)
            h.ui.RendererNotify(RenderProgress::kPostRenderFrame, nullptr);
        h.endpoint.cutShort = c.cutShort;
        EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "the playback is still going";
        h.endpoint.done = true;
        EXPECT_EQ(h.ui.CheckPlaybackEnd(), c.code);
        // Read after both checks, so a line logged too early, while the playback was still going,
        // would fail here as well.
        EXPECT_EQ(lines.At(Corvane::IConsole::Error), c.error ? Lines{c.error} : Lines{});
    }
}

// The set-up a session's first record asks for runs on the main thread after the record's dispatch:
// until it has run, the session may yet start.
TEST(HeadlessPlaybackEnd, ASessionSetUpStillToRunKeepsThePlaybackGoing)
{
    // The plug-in is declared before h so that it outlives the ui, which is given its address.
    class ServerPlugin : public ServerTesting::StubRPCPlugin
    {
    public:
        bool IsServerPlugin() override { return true; }
    } plugin;
    Headless h({});
    ASSERT_TRUE(h.ui.SetServerPlugin(&plugin));
    h.server.events = nullptr;
    h.endpoint.done = true;
    h.ui.OnBeginRenderSession(RenderSessionParams());
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), -1) << "the set-up waits for the main thread";
    // Runs the set-up queued by OnBeginRenderSession. The server's events pointer is still null
    // afterwards, so the answer changes from -1 to 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.ui.CheckPlaybackEnd(), 1) << "it ran; the stand-in server made no event manager";
}

// A maximum of no passes or fewer caps nothing, and says so.
TEST(HeadlessPlaybackEnd, AGivenMaximumOfPassesCapsTheSessions)
{
    // Each row holds the options, the passes the session asks for, the passes expected and the
    // warning. The smaller number wins: 64 against 250000 gives 64, against 10 gives 10. With 0 or
    // -5 the session's 300 stay.
    const std::tuple<std::vector<const char*>, int, int, const char*> cases[] = {
        {{}, 250000, 250000, nullptr},
        {{"--max_passes", "64"}, 250000, 64, nullptr},
        {{"--max_passes", "64"}, 10, 10, nullptr},
        {{"--max_passes", "0"}, 300, 300, "Option max_passes 0 is out of range; the session's 300 passes are used\n"},
        {{"--max_passes", "-5"}, 300, 300, "Option max_passes -5 is out of range; the session's 300 passes are used\n"},
    };
    for (const auto& [options, asked, used, warning] : cases) {
        // Attached before Headless is built, so an unexpected warning from parsing the options
        // would be caught too.
        Lines_ lines;
        Headless h(options);
        RenderSessionParams params;
        params.maxPasses = asked;
        h.ui.OnBeginRenderSession(params);
        const Lines said = h.log.Take();
        // Has to stop the test here, as back() on an empty vector is undefined.
        ASSERT_FALSE(said.empty());
        EXPECT_NE(said.back().find("passes " + std::to_string(used)), std::string::npos) << said.back();
        EXPECT_EQ(lines.At(Corvane::IConsole::Warning), warning ? Lines{warning} : Lines{});
    }
}
