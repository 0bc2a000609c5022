/*
 * Drives the session endpoint without a network, so that pausing, draining, recording and closing
 * can be checked step by step. A fake transport queues packets and signals the endpoint, which
 * pulls them one at a time and gets each back through its handler interface. The fakes share one
 * log, and taking it empties it, so each check sees only what happened since the last one. A test
 * first needs a listening endpoint, then the client's hello, then the plug-in and a dispatch mode;
 * a helper goes through these steps in that order. Messages that arrive during a pause are counted
 * as pending and keep their order.
 */
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrPath.h"
#include "server/engine/PrismhostOptions.h"
#include "server/engine/events/tests/EventTestFakes.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/session/PrismhostRPC.h"
#include "server/engine/session/Serializer.h"
#include "server/engine/testing/ServerFakes.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include <deque>

using namespace Corvane::RemoteAPI;
using Corvane::Testing::TempDir;
using EventTesting::Log;
using Lines = std::vector<std::string>;

namespace {

// The transport as the endpoint drives it: packets arrive when the test says so and are handed
// over one per DispatchNext.
class FakeTransport : public IServerRPC
{
public:
    // Only messages use type and payload; a hello is built with fixed values when it is
    // dispatched, and a close carries nothing. Tests fill the struct by position, so the order of
    // the fields matters.
    struct Item
    {
        enum Kind
        {
            kHello,
            kMessage,
            kClosed
        } kind;
        uint32_t type = 0;
        std::string payload;
    };

    explicit FakeTransport(Log& log) : log(log) {}
    // Leaves a trace in the log, so a test can tell that the endpoint freed a transport and when.
    ~FakeTransport() override { log.Add("transport deleted"); }
    // Keeps copies of both channel settings for the tests to inspect, and the handler through
    // which all later packets go. The result is whatever the test chose, which is how a failing
    // open is played.
    bool Open(const ChannelConfig* r, const ChannelConfig* b, IRPCHandler* h) override
    {
        request = *r;
        back = *b;
        handler = h;
        return opens;
    }
    bool IsConnected() override { return true; }
    void Close() override {}
    // False means there is nothing more to dispatch: either the queue was empty or the connection
    // has just closed. A hello or a message returns true even if it was the last one queued.
    bool DispatchNext() override
    {
        if (queue.empty())
            return false;
        // The item is copied and removed before the handler runs, so the queue is already up to
        // date if the handler calls back into the endpoint, for instance to pause it.
        const Item item = queue.front();
        queue.pop_front();
        if (item.kind == Item::kHello) {
            ClientHello hello;
            hello.pluginId = 9;
            hello.SetClientName("Hexloft");
            handler->OnHello(&hello);
        } else if (item.kind == Item::kClosed) {
            handler->OnConnectionClosed();
            return false;
        } else {
            // An empty message arrives as a null pointer with length 0, so the endpoint has to
            // pass that combination on without reading the data.
            handler->OnMessage(item.type, item.payload.empty() ? nullptr : item.payload.data(),
                               static_cast<uint32_t>(item.payload.size()));
        }
        return true;
    }
    bool Send(uint32_t type, const void*, uint32_t length) override
    {
        log.Add("sent " + std::to_string(type) + " " + std::to_string(length));
        return true;
    }
    void ResetCounters() override {}
    void GetCounters(CommCounters*) override {}
    void SetReceiveQueueLimit(uint64_t bytes) override { queueLimit = bytes; }
    void SetHeldBytesSource(std::function<uint64_t()> source) override { heldBytes = std::move(source); }

    void Arrive(Item item)
    {
        // The packet must be in the queue before the signal: the endpoint may call DispatchNext
        // from within OnPacket and would otherwise find nothing. The signal itself carries no
        // data.
        queue.push_back(std::move(item));
        handler->OnPacket();
    }
    void ArriveMessage(uint32_t type, std::string payload = {}) { Arrive({Item::kMessage, type, std::move(payload)}); }

    Log& log;
    std::deque<Item> queue;
    IRPCHandler* handler = nullptr;
    ChannelConfig request, back;
    bool opens = true;
    uint64_t queueLimit = 0;
    std::function<uint64_t()> heldBytes;
};

// Logs what reaches it by type and length, and can pause the endpoint from inside a message, as a
// plug-in does when it needs time for set-up.
class FakeRPCPlugin : public ServerTesting::StubRPCPlugin
{
public:
    explicit FakeRPCPlugin(Log& log) : log(log) {}
    bool Init(IPrismhostRPCAPI* a, const ClientHello* hello) override
    {
        api = a;
        log.Add(std::string("plugin init ") + (hello ? hello->clientName : "-"));
        return a && hello;
    }
    bool OnMessage(uint32_t type, const void*, uint32_t length) override
    {
        log.Add("message " + std::to_string(type) + " " + std::to_string(length));
        // The line is logged before the pause, so the pausing message itself counts as delivered.
        // The cast works because the API object handed to Init is the endpoint itself.
        if (type == pauseOn && api)
            static_cast<PrismhostRPC*>(api)->PauseDispatch();
        return true;
    }

    Log& log;
    IPrismhostRPCAPI* api = nullptr;
    // The message type that triggers a pause. Zero turns this off, as the tests number their
    // messages from 1.
    uint32_t pauseOn = 0;
};

// The order of the members matters. The endpoint comes after the log, the server and the plug-in,
// so it is destroyed before them, and the transport it deletes can still write its last line.
struct Endpoint
{
    TempDir folder;
    MgrPath paths{folder.File("Prismhost"), folder.Path().string()};
    MgrConfig config;
    Log log;
    EventTesting::FakeServer server{log};
    FakeRPCPlugin plugin{log};
    int transports = 0;
    FakeTransport* transport = nullptr;
    // The factory runs inside Listen, not during construction, so it may read the opens flag
    // although that member is initialised after the endpoint. The raw pointer is only for looking
    // at: the endpoint owns and deletes the transport.
    PrismhostRPC rpc{[this]() -> IServerRPC* {
        ++transports;
        transport = new FakeTransport(log);
        transport->opens = opens;
        return transport;
    }};
    bool opens = true;

    explicit Endpoint(std::vector<const char*> options = {})
    {
        // EXPECT is used here because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(config.Init(&paths, "CORVANE_TEST_NO_SUCH_VARIABLE"));
        DefineServerOptions(&config);
        // The parser takes arguments laid out as for main, so the program's name goes in front.
        // The options are defined before this, or the parser would not know them.
        options.insert(options.begin(), "Prismhost");
        EXPECT_TRUE(config.ParseCommandLine(static_cast<int>(options.size()), options.data()));
        server.config = &config;
        rpc.SetServer(&server);
    }
    // Listening, the client's hello dispatched and the plug-in attached, as the server starts.
    void Connect()
    {
        ASSERT_TRUE(rpc.Listen(0));
        // Dispatching the hello leaves the endpoint paused; it takes the mode change below to let
        // messages through.
        transport->Arrive({FakeTransport::Item::kHello, 0, {}});
        ASSERT_TRUE(rpc.IsConnected());
        ASSERT_TRUE(rpc.SetRPCPlugin(&plugin));
        rpc.SetDispatchMode(IPrismhostRPC::kPluginsReady);
        // Drops the lines of the set-up, so that a test's first Take shows only its own messages.
        log.Take();
    }
};

}

TEST(PrismhostRPC, ListensOnTheRequestPortAndTheOneAbove)
{
    // Port 0 selects the default 7500, with 7501 for the back channel. 65534 is the highest port
    // that works, since the one above it is 65535.
    const std::pair<int, uint16_t> cases[] = {{0, 7500}, {8000, 8000}, {65534, 65534}};
    for (const auto& [port, request] : cases) {
        Endpoint e;
        ASSERT_TRUE(e.rpc.Listen(port));
        EXPECT_EQ(e.transport->request.port, request);
        EXPECT_EQ(e.transport->back.port, request + 1);
        EXPECT_EQ(e.transport->request.format, 0x42494E00u);
        EXPECT_EQ(e.transport->request.addressKind, 0u);
        EXPECT_EQ(e.transport->back.format, 0x42494E00u);
        EXPECT_EQ(e.transport->queueLimit, uint64_t(1) << 30) << "the option's default: the largest message";
        EXPECT_FALSE(e.transport->heldBytes) << "no counter given";
        FakeTransport* first = e.transport;
        // A different port is asked for on purpose: the call still succeeds, but the first
        // transport and its port stay.
        EXPECT_TRUE(e.rpc.Listen(port + 10));
        EXPECT_EQ(e.transports, 1) << "a second Listen changes nothing";
        EXPECT_EQ(e.transport, first);
        EXPECT_EQ(first->request.port, request);
    }
    Endpoint larger({"--rpc_receive_queue_mb", "2048"});
    ASSERT_TRUE(larger.rpc.Listen(0));
    // 2048 MB is 2147483648 bytes, one more than a signed 32-bit number holds, so the shift is
    // done in 64 bits.
    EXPECT_EQ(larger.transport->queueLimit, uint64_t(2048) << 20);
}

// The limit bounds the queue and the scene changes a sync holds together; it is never below the
// largest single message, which must always fit.
TEST(PrismhostRPC, TheReceiveLimitBoundsTheQueueAndTheHeldSceneChangesTogether)
{
    Endpoint e;
    auto held = std::make_shared<std::atomic<uint64_t>>(12345);
    // The counter has to be set before Listen, which passes it on to the transport as a function.
    // Each call reads the shared counter anew, hence the change from 12345 to 7 below.
    e.rpc.SetHeldBytesCounter(held);
    ASSERT_TRUE(e.rpc.Listen(0));
    ASSERT_TRUE(e.transport->heldBytes);
    EXPECT_EQ(e.transport->heldBytes(), 12345u);
    *held = 7;
    EXPECT_EQ(e.transport->heldBytes(), 7u) << "read as it stands";

    TempDir folder;
    MgrPath paths{folder.File("Prismhost"), folder.Path().string()};
    MgrConfig config;
    ASSERT_TRUE(config.Init(&paths, "CORVANE_TEST_NO_SUCH_VARIABLE"));
    DefineServerOptions(&config);
    // One below the smallest accepted value: 1024 MB is the 1 << 30 bytes of the default.
    const char* lower[] = {"Prismhost", "--rpc_receive_queue_mb", "1023"};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(config.ParseCommandLine(3, lower));
    testing::internal::GetCapturedStdout();
}

TEST(PrismhostRPC, AFailedOpenLeavesNoTransport)
{
    Endpoint e;
    e.opens = false;
    EXPECT_FALSE(e.rpc.Listen(0));
    // The transport is deleted before Listen returns, so the helper's pointer must not be used
    // until the next Listen replaces it.
    EXPECT_EQ(e.log.Take(), Lines{"transport deleted"});
    EXPECT_FALSE(e.rpc.SendMessage(1, nullptr, 0));
    e.opens = true;
    EXPECT_TRUE(e.rpc.Listen(0));
    EXPECT_EQ(e.transports, 2);
}

// The endpoint starts paused; unless Listen clears that, the hello stays queued and the server's
// wait for the client times out.
TEST(PrismhostRPC, TheHelloIsDispatchedOnArrivalAndPausesUntilThePluginsAreReady)
{
    Endpoint e;
    EXPECT_TRUE(e.rpc.IsPaused());
    ASSERT_TRUE(e.rpc.Listen(0));
    EXPECT_FALSE(e.rpc.IsPaused());
    e.transport->Arrive({FakeTransport::Item::kHello, 0, {}});
    EXPECT_TRUE(e.rpc.IsConnected());
    EXPECT_STREQ(e.rpc.GetHello().clientName, "Hexloft");
    EXPECT_TRUE(e.rpc.IsPaused());
    // The endpoint is paused and has no plug-in yet, so this message stays in the transport's
    // queue.
    e.transport->ArriveMessage(1);
    EXPECT_EQ(e.rpc.GetPending(), 1);
    ASSERT_TRUE(e.rpc.SetRPCPlugin(&e.plugin));
    // Attaching the plug-in calls its Init with the stored hello but delivers nothing; the waiting
    // message needs the mode change.
    EXPECT_EQ(e.log.Take(), Lines{"plugin init Hexloft"});
    e.rpc.SetDispatchMode(IPrismhostRPC::kPluginsReady);
    EXPECT_EQ(e.log.Take(), Lines{"message 1 0"});
    EXPECT_EQ(e.rpc.GetPending(), 0);
}

TEST(PrismhostRPC, PacketsAfterAPauseWaitAndAllGoInOrderWhenRenderingIsReady)
{
    Endpoint e;
    e.Connect();
    e.rpc.PauseDispatch();
    // Each payload is as long as its type number, so a line such as "message 7 7" would reveal
    // both a wrong order and a mixed-up payload.
    for (uint32_t type = 1; type <= 10; ++type)
        e.transport->ArriveMessage(type, std::string(type, 'x'));
    EXPECT_TRUE(e.log.Take().empty());
    EXPECT_EQ(e.rpc.GetPending(), 10);
    e.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    Lines expected;
    for (uint32_t type = 1; type <= 10; ++type)
        expected.push_back("message " + std::to_string(type) + " " + std::to_string(type));
    EXPECT_EQ(e.log.Take(), expected);
    EXPECT_EQ(e.rpc.GetPending(), 0);
    EXPECT_EQ(e.rpc.GetDispatchMode(), IPrismhostRPC::kRenderingReady);
    // From now on each arrival is dispatched at once.
    e.transport->ArriveMessage(11);
    EXPECT_EQ(e.log.Take(), Lines{"message 11 0"});
}

TEST(PrismhostRPC, WhileStartingEachArrivalMovesOnePacket)
{
    Endpoint e;
    e.Connect();
    e.rpc.PauseDispatch();
    e.transport->ArriveMessage(1);
    e.transport->ArriveMessage(2);
    e.transport->ArriveMessage(3);
    // In this mode the change itself moves one packet, the oldest, and leaves 2 and 3 waiting.
    e.rpc.SetDispatchMode(IPrismhostRPC::kPluginsReady);
    EXPECT_EQ(e.log.Take(), Lines{"message 1 0"});
    EXPECT_EQ(e.rpc.GetPending(), 2);
    // The arrival raises the count to three and its dispatch lowers it to two again. The packet
    // that goes out is 2, not the new one, so the order holds.
    e.transport->ArriveMessage(4);
    EXPECT_EQ(e.log.Take(), Lines{"message 2 0"});
    EXPECT_EQ(e.rpc.GetPending(), 2);
    e.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    EXPECT_EQ(e.log.Take(), (Lines{"message 3 0", "message 4 0"}));
}

// A begin-render-session message pauses in the middle of a drain: the rest waits for the
// rendering set-up and goes with the next mode change.
TEST(PrismhostRPC, APauseDuringADrainStopsIt)
{
    Endpoint e;
    e.Connect();
    e.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    e.rpc.PauseDispatch();
    e.plugin.pauseOn = 2;
    for (uint32_t type = 1; type <= 4; ++type)
        e.transport->ArriveMessage(type);
    // The drain has to look at the pause after every packet: 1 and 2 go out, 2 pauses, and 3 and 4
    // stay queued.
    e.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    EXPECT_EQ(e.log.Take(), (Lines{"message 1 0", "message 2 0"}));
    e.plugin.pauseOn = 0;
    e.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    EXPECT_EQ(e.log.Take(), (Lines{"message 3 0", "message 4 0"}));
    EXPECT_EQ(e.rpc.GetPending(), 0);
}

TEST(PrismhostRPC, RecordsEveryMessageAfterTheHello)
{
    TempDir dir;
    const std::string path = dir.File("live.session");
    {
        // The inner scope destroys the endpoint, so the recording is finished before it is read
        // back.
        Endpoint e({"--session_record", path.c_str()});
        e.Connect();
        EXPECT_TRUE(e.rpc.IsRecording());
        // A line feed, a carriage return and 0x1A are the bytes a file opened in text mode can
        // alter or take for the end on Windows.
        e.transport->ArriveMessage(4, std::string("\x0A\x0D\x1A", 3));
        e.transport->ArriveMessage(2);
    }
    Serializer reader;
    ASSERT_TRUE(reader.OpenForReading(path.c_str()));
    EXPECT_STREQ(reader.GetHello().clientName, "Hexloft");
    EXPECT_EQ(reader.GetHello().pluginId, 9u);
    SessionRecordHeader header;
    // The first record is already the message: the hello is kept in the file's header and makes no
    // record.
    ILoad* load = reader.ReadFirst(&header);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(header.type, 4u);
    char payload[3];
    ASSERT_TRUE(load->Read(payload, 3));
    EXPECT_EQ(std::string(payload, 3), "\x0A\x0D\x1A");
    ASSERT_NE(reader.ReadNext(&header), nullptr);
    EXPECT_EQ(header.type, 2u);
    // The length counts the 24-byte record header, so an empty message has 24 rather than 0.
    EXPECT_EQ(header.length, 24u);
    EXPECT_EQ(reader.ReadNext(&header), nullptr);
}

TEST(PrismhostRPC, AnUnwritableRecordingIsNamedAndTheSessionGoesOn)
{
    TempDir dir;
    const std::string path = dir.File("missing/folder/live.session");
    Endpoint e({"--session_record", path.c_str()});
    // The recording is opened while Connect runs, so the capture has to start first.
    testing::internal::CaptureStderr();
    e.Connect();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Could not start serializer using " + path + "\n"), std::string::npos) << said;
    EXPECT_FALSE(e.rpc.IsRecording());
    EXPECT_TRUE(e.rpc.IsConnected());
    e.transport->ArriveMessage(3);
    EXPECT_EQ(e.log.Take(), Lines{"message 3 0"});
}

TEST(PrismhostRPC, MessagesBeforeThePluginAreRefusedAndNotRecorded)
{
    TempDir dir;
    const std::string path = dir.File("early.session");
    {
        Endpoint e({"--session_record", path.c_str()});
        ASSERT_TRUE(e.rpc.Listen(0));
        e.transport->Arrive({FakeTransport::Item::kHello, 0, {}});
        // Called directly on the endpoint, past the queue, because a paused endpoint would only
        // hold a message that arrived normally.
        EXPECT_FALSE(e.rpc.OnMessage(5, "abc", 3));
    }
    // 536 bytes are the file's header alone: the hello started the recording, and the refused
    // message added no record.
    EXPECT_EQ(std::filesystem::file_size(path), 536u);
}

TEST(PrismhostRPC, BackChannelAndClosing)
{
    Endpoint e;
    EXPECT_FALSE(e.rpc.SendMessage(7, "x", 1)) << "no transport: nothing to send on (playback)";
    e.Connect();
    EXPECT_TRUE(e.rpc.SendMessage(7, "x", 1));
    EXPECT_EQ(e.rpc.GetServer(), &e.server);
    e.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    // Removes the line of the message sent above, leaving the log empty for the close.
    e.log.Take();
    e.transport->Arrive({FakeTransport::Item::kClosed, 0, {}});
    EXPECT_EQ(e.log.Take(), Lines{"client disconnected"});
    EXPECT_FALSE(e.rpc.IsConnected());
}
