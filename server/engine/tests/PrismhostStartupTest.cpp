/*
 * Start-up, set-up of rendering and tear-down of a Prismhost are driven here against the harness's
 * fakes. A test takes the parts from the harness, changes one where it needs a failure, builds the
 * server from them and passes command-line options through Init; InitRendering comes after that.
 * The fakes write their steps into the log the harness holds, so the order of steps is checked by
 * comparing positions in it. Messages to the user are checked by their exact text.
 */
#include "server/engine/Prismhost.h"

#include "core/IMgrConsole.h"
#include "server/engine/tests/PrismhostHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace PrismhostTesting;

namespace {

// Init returns false when neither a session nor a playback is asked for, before an endpoint or the
// user interface is made.
TEST(PrismhostStartup, WithoutAModeOptionNothingStarts)
{
    Harness h;
    Prismhost server(h.Parts());
    EXPECT_FALSE(h.Init(server, {}));
    EXPECT_EQ(h.endpoint, nullptr);
    EXPECT_FALSE(h.Logged("make app ui"));
}

// The option alone ends start-up: its value "x" is no usable file name, and the message does not
// mention it.
TEST(PrismhostStartup, AnHxmFileIsRefusedWithItsMessage)
{
    Harness h;
    Prismhost server(h.Parts());
    EXPECT_FALSE(h.Init(server, {"--load_hxm", "x"}));
    EXPECT_TRUE(h.Said("HXM Loader not enabled in this build!\n"));
}

TEST(PrismhostStartup, PlaybackWinsOverTheHostSession)
{
    // The harness stands outside the inner block so that its log outlives the server and can be
    // read after the server's destructor has run.
    Harness h;
    {
        Prismhost server(h.Parts());
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "true", "--session_playback", "rec.bin", "--no_ui", "1"}));
        // A search from the back limited to position 0 is a test for a prefix, so this matches a
        // listen line with any port number.
        EXPECT_FALSE(std::any_of(h.log.begin(), h.log.end(), [](const std::string& s) { return s.rfind("listen", 0) == 0; }));
        // The recorded client's hello reaches the endpoint before the plug-ins see it, and the
        // playback starts once the plug-ins are ready.
        const std::vector<std::string> order = {"open playback rec.bin", "hello Recorded Product", "make app ui without window",
                                                "set rpc plugin", "rpc plugin init", "app ui init", "set server plugin",
                                                "dispatch mode 1", "start playback"};
        // Holds the position of the step before, so each step has to stand at or behind its
        // predecessor in the log.
        size_t at = 0;
        for (const std::string& step : order) {
            const size_t found = h.IndexOf(step);
            // This check comes first because a step that is absent, with a position at the end of
            // the log or past it, would pass the order check below.
            ASSERT_LT(found, h.log.size()) << step;
            EXPECT_GE(found, at) << step;
            at = found;
        }
        EXPECT_FALSE(std::any_of(h.log.begin(), h.log.end(), [](const std::string& s) { return s.rfind("stats init", 0) == 0; }))
            << "no statistics worker while playing back";
        EXPECT_EQ(server.GetRPC(), h.endpoint);
        EXPECT_EQ(server.GetRPCPlugin(), h.rpcPlugin);
    }
    // Tear-down: statistics, then the endpoint (and with it the playback, whose thread hands
    // messages to the RPC plug-in), the RPC plug-in, the user interface.
    const size_t stats = h.IndexOf("stats shutdown");
    const size_t plugin = h.IndexOf("rpc plugin destroyed");
    const size_t endpoint = h.IndexOf("endpoint deleted");
    const size_t ui = h.IndexOf("app ui deleted");
    EXPECT_LT(stats, endpoint);
    EXPECT_LT(endpoint, plugin);
    EXPECT_LT(plugin, ui);
    // This closes the chain: as the user interface's position is inside the log and the other
    // three are smaller, all four steps must have been logged.
    EXPECT_LT(ui, h.log.size());
    EXPECT_TRUE(h.Logged("playback deleted"));
}

TEST(PrismhostStartup, AMissingSessionFileEndsStartUp)
{
    Harness h;
    // The fake playback refuses to open, which stands for a file that is not there. Start-up ends
    // before an endpoint exists.
    h.playbackOpens = false;
    Prismhost server(h.Parts());
    EXPECT_FALSE(h.Init(server, {"--session_playback", "gone.bin"}));
    EXPECT_TRUE(h.Said("Could not open event file gone.bin\n"));
    EXPECT_EQ(h.endpoint, nullptr);
}

TEST(PrismhostStartup, NoClientWithinTenSecondsIsATimeout)
{
    Harness h;
    // More polls than the ten seconds allow, so the client does not turn up within the wait.
    h.connectAfterPolls = 1L << 40;
    Prismhost server(h.Parts());
    EXPECT_FALSE(h.Init(server, {"--hexloft_session", "1", "--rpc_port", "8000"}));
    EXPECT_TRUE(h.Logged("listen 8000"));
    EXPECT_TRUE(h.Said("Timeout waiting for client connection\n"));
    // Measured by the clock, not by counting polls: the wait ends just past 10 s of 33 ms sleeps.
    EXPECT_GT(h.clock, 10000.0);
    // With 33 ms a sleep, 303 sleeps make 9999 ms, still short of the limit, and the 304th makes
    // 10032 ms, where the wait ends. The upper bound allows one sleep past the limit and no more.
    EXPECT_LE(h.clock, 10000.0 + 33.0);
    EXPECT_FALSE(h.Logged("make app ui"));
}

TEST(PrismhostStartup, AClientThatConnectsGetsThePluginsAndTheStatistics)
{
    Harness h;
    // The client is there after five polls, and the five sleeps counted below show one sleep for
    // each poll that found nobody.
    h.connectAfterPolls = 5;
    Prismhost server(h.Parts());
    // The shortened "tr" switches the session on just as "1" and "true" do in the other tests.
    // With no port option the server listens on 7500.
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "tr"}));
    EXPECT_TRUE(h.Logged("listen 7500"));
    EXPECT_EQ(h.sleeps, 5);
    EXPECT_EQ(h.endpoint->dispatchMode, 1);
    // The statistics start after the endpoint has been given its dispatch mode, that is, after the
    // plug-ins are in place.
    EXPECT_LT(h.IndexOf("dispatch mode 1"), h.IndexOf("stats init /hexloft/glintview/start"));
    EXPECT_FALSE(h.Said("Could not initialize WAN IO.\n"));
}

TEST(PrismhostStartup, ARefusingStatisticsWorkerDoesNotStopTheServer)
{
    Harness h;
    // Statistics are optional: a worker that refuses costs one message, and Init still returns
    // true. The RPC plug-in in the next test is not optional.
    h.stats.accepts = false;
    Prismhost server(h.Parts());
    EXPECT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    EXPECT_TRUE(h.Said("Could not initialize WAN IO.\n"));
}

TEST(PrismhostStartup, ARefusingRpcPluginEndsStartUp)
{
    Harness h;
    h.rpcPluginAccepts = false;
    Prismhost server(h.Parts());
    EXPECT_FALSE(h.Init(server, {"--hexloft_session", "1"}));
    EXPECT_TRUE(h.Said("Could not initialize plugin\n"));
}

TEST(PrismhostStartup, WithoutAnEndpointTheServerCannotStart)
{
    Harness h;
    // The parts are a value that a test can alter, but the change has to be made before the server
    // is built from it.
    PrismhostParts parts = h.Parts();
    parts.createEndpoint = nullptr;
    Prismhost server(parts);
    EXPECT_FALSE(h.Init(server, {"--hexloft_session", "1"}));
    EXPECT_TRUE(h.Said("Could not init server\n"));
}

TEST(PrismhostStartup, RenderingSetUpReadsTheOptionsAndHandsTheTranslatorOn)
{
    Harness h;
    Prismhost server(h.Parts());
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1", "--render_width", "320", "--tone_operator", "Linear",
                                "--denoise_threshold", "0.5"}));
    // Init alone does not read the rendering options into the session parameters that are checked
    // here; the test looks at them after InitRendering.
    ASSERT_TRUE(server.InitRendering());
    EXPECT_EQ(server.GetSessionParams().width, 320);
    // No height was given, so the option's default of 480 stands beside the given width of 320.
    EXPECT_EQ(server.GetSessionParams().height, 480);
    EXPECT_EQ(server.GetSessionParams().fractionalPasses, 0) << "the option's default replaces the server's";
    EXPECT_EQ(server.GetSessionParams().toneOperator, "Linear");
    EXPECT_FLOAT_EQ(server.GetSessionParams().denoiseThreshold, 0.5f);
    // These three comparisons form one chain: rendering, event manager, translator, and then the
    // hand-over. The translator is initialised before anything else receives it.
    EXPECT_LT(h.IndexOf("start rendering"), h.IndexOf("events init"));
    EXPECT_LT(h.IndexOf("events init"), h.IndexOf("translator init"));
    EXPECT_LT(h.IndexOf("translator init"), h.IndexOf("set translator"));

    // The parameters passed in decide the session: the translator begins with 100x50 and Reinhard,
    // not with the 320x480 and Linear that the options left behind. It begins before the user
    // interface is told.
    RenderSessionParams params;
    params.width = 100;
    params.height = 50;
    params.toneOperator = "Reinhard";
    ASSERT_TRUE(server.BeginRenderSession(params));
    EXPECT_LT(h.IndexOf("translator begin 100x50 Reinhard"), h.IndexOf("app ui begin"));
}

// The host's next scene after `document_closed` (or a second begin-render-session record in a
// session file) sets rendering up again: what the last session built goes first, in the reverse
// order of building, and the new set-up is made as the first was.
TEST(PrismhostStartup, ASecondRenderingSetUpTearsTheFirstDownInReverseOrder)
{
    Harness h;
    FakeRenderManager render(h.log);
    PrismhostParts parts = h.Parts();
    parts.renderManager = &render;
    Prismhost server(parts);
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    ASSERT_TRUE(server.InitRendering());
    // A session is opened, handlers are registered and a frame is asked for, so that the second
    // set-up finds something of each kind to take down.
    ASSERT_TRUE(server.OpenRenderSession(64, 48, nullptr));
    ASSERT_TRUE(server.RegisterEventHandlers(server.GetTranslatorPlugin()));
    server.RenderFrame(false);
    // Emptied so that the comparison below covers the second set-up and nothing from the first.
    h.log.clear();

    ASSERT_TRUE(server.InitRendering());
    // The whole log is compared, so an extra step fails as well as a missing one. The translator
    // is set twice: once before the old one is deleted, so that nobody is left holding it, and
    // once after the new one is initialised.
    EXPECT_EQ(h.log, (std::vector<std::string>{"stop", "unregister", "set translator", "translator deleted",
                                               "events deleted", "start rendering", "events init", "translator init",
                                               "set translator"}));
    // Setting up does not open a session: the server stands stopped, with no frame under way,
    // until one is opened again.
    EXPECT_EQ(server.GetRenderState(), IPrismhost::kStopped);
    EXPECT_FALSE(server.IsFrameInProgress());
    EXPECT_EQ(server.GetProgress(), nullptr) << "no callback outlives its session";
    h.log.clear();
    ASSERT_TRUE(server.RegisterEventHandlers(server.GetTranslatorPlugin()));
    EXPECT_EQ(std::count_if(h.log.begin(), h.log.end(), [](const std::string& line) { return line.rfind("register ", 0) == 0; }),
              29)
        << "the new event manager gets its own handlers, for the new translator";
}

// The scene changes a sync holds and the client's undispatched messages have one limit: the event
// manager counts into the counter the endpoint's receiving end reads, for every session's manager.
TEST(PrismhostStartup, TheEventManagerAndTheEndpointShareOneHeldBytesCounter)
{
    Harness h;
    FakeEvents* events = nullptr;
    PrismhostParts parts = h.Parts();
    // Keeps a pointer to the manager made last, so that the loop below looks at the current one
    // and not at one from an earlier set-up.
    parts.createEvents = [&] { return events = new FakeEvents(h.log); };
    Prismhost server(parts);
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    // Checked first because two null pointers would compare equal in the loop.
    ASSERT_NE(h.endpoint->heldBytes, nullptr);
    // The second round replaces the first round's event manager, and the new one must be given the
    // same counter again.
    for (int session = 0; session < 2; ++session) {
        ASSERT_TRUE(server.InitRendering());
        EXPECT_EQ(events->heldBytes, h.endpoint->heldBytes) << session;
    }
}

TEST(PrismhostStartup, AFailedRenderingStartStopsBeforeTheEventManager)
{
    Harness h;
    PrismhostParts parts = h.Parts();
    // A failure here makes InitRendering return false with no event manager set up, although Init
    // itself succeeded.
    parts.startRendering = [] { return false; };
    Prismhost server(parts);
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    EXPECT_FALSE(server.InitRendering());
    EXPECT_FALSE(h.Logged("events init"));
}

TEST(PrismhostStartup, TheClientGoingAwayClosesTheUserInterface)
{
    Harness h;
    Prismhost server(h.Parts());
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    // The log line speaks of a queued close: the user interface is asked to close, and the server
    // object is still there afterwards.
    server.OnClientDisconnected();
    EXPECT_TRUE(h.Logged("queue close"));
}

}

namespace {

// The translator registers when each render session begins; the handlers are made once, or every
// event would be applied once per session so far.
TEST(PrismhostStartup, EventHandlersAreRegisteredOnceAfterTheRenderingSetUp)
{
    Harness h;
    Prismhost server(h.Parts());
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    // The handlers are registered with the event manager, which InitRendering makes, so a call
    // before it must return false.
    EXPECT_FALSE(server.RegisterEventHandlers(server.GetTranslatorPlugin())) << "no event manager yet";
    ASSERT_TRUE(server.InitRendering());
    ASSERT_TRUE(server.RegisterEventHandlers(server.GetTranslatorPlugin()));
    // The second call succeeds too but adds nothing: the count below stays at 29 instead of
    // growing to 58.
    ASSERT_TRUE(server.RegisterEventHandlers(server.GetTranslatorPlugin()));
    std::vector<std::string> registered;
    // Collects the event names by cutting off the nine characters of the prefix "register ", its
    // space included.
    for (const std::string& line : h.log)
        if (line.rfind("register ", 0) == 0)
            registered.push_back(line.substr(9));
    ASSERT_EQ(registered.size(), 29u);
    // The first and last names pin the order of registration as well as the number.
    EXPECT_EQ(registered.front(), "EventSyncBegin");
    EXPECT_EQ(registered.back(), "EventUpdateRenderingOptions");
}

}
