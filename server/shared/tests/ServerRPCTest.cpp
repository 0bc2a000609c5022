#include "server/shared/CommTCPSocket.h"
#include "server/shared/CommTCPSocketClient.h"
#include "server/shared/CommTCPSocketServer.h"
#include "server/shared/ServerRPC.h"

#include "RpcTestSupport.h"
#include "testsupport/Loopback.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane::RemoteAPI;
using namespace Corvane::RemoteAPI::Testing;
using Corvane::Testing::LoopbackClient;
using Corvane::Testing::WaitUntil;

namespace {

// The 52 bytes of an Ack or a Reject: the magic, then every field zero but the kind.
std::string ReplyBytes(PacketKind kind)
{
    std::string bytes("\x42\x49\x4E\x00", 4);
    bytes += std::string(4, '\0');
    bytes += std::string(1, char(kind)) + std::string(3, '\0');
    bytes += std::string(40, '\0');
    return bytes;
}

class ServerRPCTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.reset(CreateServerRPC());
        handler.rpc = server.get();
        port = OpenOnFreePorts(server.get(), &handler);
        ASSERT_NE(port, 0);
    }

    // A raw client whose hello was acknowledged and dispatched.
    void ConnectRaw(LoopbackClient& client)
    {
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(RawHello()));
        ASSERT_EQ(client.Receive(52), ReplyBytes(PacketKind::Ack));
        ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 1; }));
        ASSERT_TRUE(server->DispatchNext());
    }

    // Waits until `count` packets in all were announced, then dispatches what is queued.
    std::vector<std::string> DispatchAfter(int count)
    {
        EXPECT_TRUE(WaitUntil([&] { return handler.packets >= count; }));
        while (server->DispatchNext()) {
        }
        return handler.Events();
    }

    RecordingHandler handler;
    std::unique_ptr<IServerRPC> server;
    uint16_t port = 0;
};

TEST_F(ServerRPCTest, HelloIsAcknowledgedWithTheBareHeaderAndReachesTheHandler)
{
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(port));
    const std::string hello = RawHello();
    ASSERT_EQ(hello.size(), 52u + 532u);
    ASSERT_TRUE(client.Send(hello));
    EXPECT_EQ(client.Receive(52), ReplyBytes(PacketKind::Ack));
    EXPECT_EQ(DispatchAfter(1), std::vector<std::string>{"hello 1002 Glintview For Hexloft 2015"});
    EXPECT_TRUE(server->IsConnected());
}

TEST_F(ServerRPCTest, RefusedHellosAreRejectedAndCloseTheConnection)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"531 bytes", RawHello(ClientHello::kMarkerValue, 531), "hello of 531 bytes with marker 1000: its length is not 532"},
        {"marker 999", RawHello(999), "hello of 532 bytes with marker 999: its marker is not 1000"},
        {"no payload", RawPacket(uint32_t(PacketKind::Hello), 0, "", PacketFlags::Hello),
         "hello of 0 bytes: its length is not 532"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockedRecordingConsole log;
        RecordingHandler seen;
        std::unique_ptr<IServerRPC> rejecting(CreateServerRPC());
        const uint16_t rejectingPort = OpenOnFreePorts(rejecting.get(), &seen);
        ASSERT_NE(rejectingPort, 0);
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(rejectingPort));
        ASSERT_TRUE(client.Send(c.bytes));
        EXPECT_EQ(client.Receive(52), ReplyBytes(PacketKind::Reject));
        EXPECT_TRUE(client.WaitForClose());
        ASSERT_TRUE(WaitUntil([&] { return seen.packets >= 1; }));
        EXPECT_FALSE(rejecting->DispatchNext());
        EXPECT_EQ(seen.Events(), std::vector<std::string>{"closed"});
        EXPECT_TRUE(log.Contains(c.logged));
    }
}

TEST_F(ServerRPCTest, DiscardIsAcknowledgedAndNeverDispatched)
{
    LoopbackClient client;
    ConnectRaw(client);
    ASSERT_TRUE(client.Send(RawPacket(uint32_t(PacketKind::Discard), 0, "dropped", PacketFlags::AckRequested)));
    ASSERT_TRUE(client.Send(RawMessage(2, "kept", PacketFlags::AckRequested)));
    EXPECT_EQ(client.Receive(104), ReplyBytes(PacketKind::Ack) + ReplyBytes(PacketKind::Ack));
    const std::vector<std::string> events = DispatchAfter(2);
    EXPECT_EQ(events, (std::vector<std::string>{"hello 1002 Glintview For Hexloft 2015", "message 2 kept"}));
    EXPECT_EQ(handler.packets, 2);
}

TEST_F(ServerRPCTest, QueueFrontAndFlushQueueOrderTheUndispatchedPackets)
{
    LoopbackClient client;
    ConnectRaw(client);
    // Nothing is dispatched until all are in, so the flags decide the order.
    ASSERT_TRUE(client.Send(RawMessage(3, "A") + RawMessage(3, "B", PacketFlags::QueueFront)));
    std::vector<std::string> events = DispatchAfter(3);
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()),
              (std::vector<std::string>{"message 3 B", "message 3 A"}));

    ASSERT_TRUE(client.Send(RawMessage(4, "C") + RawMessage(4, "D") + RawMessage(4, "E", PacketFlags::FlushQueue) +
                            RawMessage(4, "F")));
    events = DispatchAfter(7);
    EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()),
              (std::vector<std::string>{"message 4 E", "message 4 F"}));
}

TEST_F(ServerRPCTest, EmptyAndLargePayloadsArriveWhole)
{
    CommTCPSocketClient client;
    const ChannelConfig config = Loopback(port);
    ASSERT_TRUE(client.Connect(&config));
    std::string large(5 * 1048576, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 23);

    const uint64_t callsBefore = client.GetSendCallCount();
    ASSERT_TRUE(client.Send(uint32_t(PacketKind::Message), 5, large.data(), uint32_t(large.size()), 0));
    // Five calls of 1 MiB, then the remaining 52 bytes.
    EXPECT_EQ(client.GetSendCallCount() - callsBefore, 6u);
    ASSERT_TRUE(client.Send(uint32_t(PacketKind::Message), 2, nullptr, 0, 0));
    std::vector<std::string> events = DispatchAfter(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0] == "message 5 " + large);
    EXPECT_EQ(events[1], "message 2 ");
    CommCounters counters;
    client.GetCounters(&counters);
    EXPECT_EQ(counters.bytesSent, 52u + large.size() + 52u);

    // The next large packet reuses the first one's buffer; nothing of the old payload shows.
    const std::string smaller(3 * 1048576 + 1, 'z');
    ASSERT_TRUE(client.Send(uint32_t(PacketKind::Message), 9, smaller.data(), uint32_t(smaller.size()), 0));
    events = DispatchAfter(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[2] == "message 9 " + smaller);
}

TEST_F(ServerRPCTest, AfterTheClientLeavesEveryDispatchReportsTheClosedConnection)
{
    {
        LoopbackClient client;
        ConnectRaw(client);
        ASSERT_TRUE(client.Send(RawMessage(2, "") + RawMessage(3, "")));
        ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 3; }));
    }
    // The close is announced like a packet; the two queued messages are never dispatched.
    ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 4 && !server->IsConnected(); }));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(server->DispatchNext());
        EXPECT_EQ(handler.closedCalls, attempt);
    }
    EXPECT_EQ(handler.Events(),
              (std::vector<std::string>{"hello 1002 Glintview For Hexloft 2015", "closed", "closed", "closed"}));

    // A later client is one client too many: its hello is rejected and its connection closed.
    LockedRecordingConsole log;
    LoopbackClient late;
    ASSERT_TRUE(late.Connect(port));
    ASSERT_TRUE(late.Send(RawHello()));
    EXPECT_EQ(late.Receive(52), ReplyBytes(PacketKind::Reject));
    EXPECT_TRUE(late.WaitForClose());
    EXPECT_TRUE(log.Contains("refused a further hello from 'Glintview For Hexloft 2015'"));
    EXPECT_FALSE(server->DispatchNext());
}

TEST_F(ServerRPCTest, ASecondHelloOnTheSameConnectionIsRejectedAndNeverReachesTheHandler)
{
    LockedRecordingConsole log;
    LoopbackClient client;
    ConnectRaw(client);
    // Even a hello that asks for a flush is refused before it can touch the queue.
    ASSERT_TRUE(client.Send(RawPacket(uint32_t(PacketKind::Hello), 0, RawHello().substr(52),
                                      PacketFlags::Hello | PacketFlags::FlushQueue)));
    EXPECT_EQ(client.Receive(52), ReplyBytes(PacketKind::Reject));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("refused a further hello"); }));
    ASSERT_TRUE(WaitUntil([&] { return !server->IsConnected(); }));
    while (server->DispatchNext()) {
    }
    EXPECT_EQ(handler.Events(), (std::vector<std::string>{"hello 1002 Glintview For Hexloft 2015", "closed"}));
}

TEST_F(ServerRPCTest, ConnectionsThatComeWhileTheClientIsConnectedAreTurnedAwayAtOnce)
{
    LockedRecordingConsole log;
    LoopbackClient client;
    ConnectRaw(client);
    ASSERT_TRUE(client.Send(RawMessage(2, "before")));
    ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 2; }));

    // One that says nothing must not hold up the client while it is given time for its hello.
    LoopbackClient silent;
    ASSERT_TRUE(silent.Connect(port));

    // Whatever a further connection opens with, it is answered with a Reject and closed; a
    // hello that asks for a flush touches nothing of the client's queue.
    const std::string openers[] = {
        RawHello(),
        RawPacket(uint32_t(PacketKind::Hello), 0, RawHello().substr(52), PacketFlags::Hello | PacketFlags::FlushQueue),
        RawMessage(7, "not a hello"),
    };
    for (const std::string& opener : openers) {
        SCOPED_TRACE(opener.size());
        LoopbackClient second;
        ASSERT_TRUE(second.Connect(port));
        ASSERT_TRUE(second.Send(opener));
        EXPECT_EQ(second.Receive(52), ReplyBytes(PacketKind::Reject));
        EXPECT_TRUE(second.WaitForClose());
        ASSERT_TRUE(client.Send(RawMessage(3, "between")));
    }
    EXPECT_TRUE(log.Contains("refused a further hello from 'Glintview For Hexloft 2015'"));
    EXPECT_TRUE(log.Contains("sent packet kind 6 in place of a hello"));

    // The silent one is closed unanswered once its time is up; the client goes on.
    EXPECT_TRUE(silent.WaitForClose());
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("sent no hello within"); }));
    ASSERT_TRUE(client.Send(RawMessage(4, "after")));
    EXPECT_EQ(DispatchAfter(6),
              (std::vector<std::string>{"hello 1002 Glintview For Hexloft 2015", "message 2 before", "message 3 between",
                                        "message 3 between", "message 3 between", "message 4 after"}));
    EXPECT_TRUE(server->IsConnected());
}

// Whether the server has closed this connection (its Reject, if any, read past), without waiting.
bool ClosedNow(const LoopbackClient& connection)
{
    char chunk[256];
    for (;;) {
        const ssize_t got = ::recv(connection.Handle(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0)
            return true;
        if (got < 0)
            return errno == ECONNRESET;
    }
}

// Declared right after a test's console: the endpoint, whose thread may still log when the test's
// connections close, goes before the console.
struct EndpointGoesFirst
{
    std::unique_ptr<IServerRPC>& endpoint;
    ~EndpointGoesFirst() { endpoint.reset(); }
};

// `count` further connections to the port, each having sent `opener`.
std::vector<std::unique_ptr<LoopbackClient>> FurtherConnections(uint16_t port, size_t count,
                                                                const std::string& opener = {})
{
    std::vector<std::unique_ptr<LoopbackClient>> connections;
    for (size_t i = 0; i < count; ++i) {
        auto connection = std::make_unique<LoopbackClient>();
        EXPECT_TRUE(connection->Connect(port));
        if (!opener.empty()) {
            EXPECT_TRUE(connection->Send(opener));
        }
        connections.push_back(std::move(connection));
    }
    return connections;
}

// Connections that send half a header and hold it cost the client nothing: their bytes are read
// as they come, and the client's next message is taken while every one of them still waits for
// its time to run out. The burst is logged in a few lines, not one per connection.
TEST_F(ServerRPCTest, HalfSentHeadersOfFurtherConnectionsNeverHoldUpTheClient)
{
    LockedRecordingConsole log;
    const EndpointGoesFirst goesFirst{server};
    LoopbackClient client;
    ConnectRaw(client);
    constexpr size_t kHalves = CommTCPSocketServer::kMostTurnedAway;
    const auto halves = FurtherConnections(port, kHalves, RawHello().substr(0, 20));
    // The client's packet wakes the channel together with the half headers.
    ASSERT_TRUE(client.Send(RawMessage(2, "during")));
    ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 2; }));
    size_t closed = 0;
    for (const auto& half : halves)
        closed += ClosedNow(*half);
    EXPECT_EQ(closed, 0u) << "the client's message waited for connections being turned away";

    for (const auto& half : halves)
        EXPECT_TRUE(half->WaitForClose());
    ASSERT_TRUE(client.Send(RawMessage(3, "after")));
    EXPECT_EQ(DispatchAfter(3), (std::vector<std::string>{"hello 1002 Glintview For Hexloft 2015",
                                                          "message 2 during", "message 3 after"}));
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("more further connections were turned away"); }));
    EXPECT_TRUE(log.Contains("RPC: a further connection sent only 20 bytes of its opening packet within 2000 ms"));
    EXPECT_TRUE(log.Contains("(" + std::to_string(kHalves - 1) + " no hello in time)"));
    EXPECT_EQ(log.Count("RPC:"), 2u) << "one line for the first, one for the rest of the burst";
    EXPECT_TRUE(server->IsConnected());
}

// At most kMostTurnedAway connections wait to be turned away; any further one hears its Reject and
// is closed at once.
TEST_F(ServerRPCTest, ConnectionsBeyondThoseWaitingToBeTurnedAwayAreRejectedAtOnce)
{
    LockedRecordingConsole log;
    const EndpointGoesFirst goesFirst{server};
    LoopbackClient client;
    ConnectRaw(client);
    constexpr size_t kWaiting = CommTCPSocketServer::kMostTurnedAway;
    const auto silent = FurtherConnections(port, kWaiting + 8);
    ASSERT_TRUE(client.Send(RawMessage(2, "")));
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("one more rejected and closed at once"); }));
    for (size_t i = kWaiting; i < silent.size(); ++i) {
        EXPECT_EQ(silent[i]->Receive(52), ReplyBytes(PacketKind::Reject)) << i;
        EXPECT_TRUE(silent[i]->WaitForClose()) << i;
    }
    size_t closed = 0;
    for (size_t i = 0; i < kWaiting; ++i)
        closed += ClosedNow(*silent[i]);
    EXPECT_EQ(closed, 0u) << "the first ones still have their time for a hello";
    ASSERT_TRUE(client.Send(RawMessage(3, "")));
    EXPECT_EQ(DispatchAfter(3).size(), 3u);
}

// With no descriptor left, a connection in the listener's backlog cannot be accepted, and the
// listener stays readable: the channel rests instead of asking again at once (which would take a
// whole core), and takes the connection once it can.
TEST_F(ServerRPCTest, WithNoDescriptorLeftTheListenerRestsInsteadOfSpinning)
{
    LockedRecordingConsole log;
    const EndpointGoesFirst goesFirst{server};
    LoopbackClient client;
    ConnectRaw(client);
    // The undefined-behaviour checker tests an object's dynamic type through a pipe the first time a
    // call site meets it, and with no descriptor left it cannot: the log's calls and the server's
    // log line are made once while descriptors are still there.
    EXPECT_FALSE(log.Contains("no descriptor is left to accept"));
    EXPECT_EQ(log.Count("no descriptor is left to accept"), 0u);
    Corvane::GetMgrConsole()->Error("RPC test: the log is reached before the descriptors run out.\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> filler;
    auto restore = [&] {
        for (int fd : filler)
            ::close(fd);
        filler.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    };
    // A low limit, then every descriptor under it taken but one, which the further connection gets.
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
        const int fd = ::dup(0);
        if (fd < 0)
            break;
        filler.push_back(fd);
    }
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    LoopbackClient further;
    const bool connected = further.Connect(port);
    if (!connected)
        restore();
    ASSERT_TRUE(connected);

    timespec before{}, after{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    const bool rested = WaitUntil([&] { return log.Contains("no descriptor is left to accept"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    restore();
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_TRUE(rested);
    EXPECT_LT(cpuMs, 250.0) << "the channel spun on its listener";

    // Descriptors again: the connection is taken, answered and closed; the client goes on.
    ASSERT_TRUE(further.Send(RawHello()));
    EXPECT_EQ(further.Receive(52), ReplyBytes(PacketKind::Reject));
    ASSERT_TRUE(client.Send(RawMessage(2, "")));
    EXPECT_EQ(DispatchAfter(2).size(), 2u);
    EXPECT_EQ(log.Count("no descriptor is left to accept"), 1u) << "once per burst";
}

TEST_F(ServerRPCTest, AConnectionBeingTurnedAwayWhenTheClientLeavesStillHearsItsReject)
{
    LockedRecordingConsole log;
    LoopbackClient second;
    {
        LoopbackClient client;
        ConnectRaw(client);
        ASSERT_TRUE(second.Connect(port));
        // The client's packet wakes the channel together with the waiting connection, so once it
        // is announced the second connection is among those being turned away.
        ASSERT_TRUE(client.Send(RawMessage(2, "")));
        ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 2; }));
    }
    ASSERT_TRUE(second.Send(RawHello()));
    EXPECT_EQ(second.Receive(52), ReplyBytes(PacketKind::Reject));
    EXPECT_TRUE(second.WaitForClose());
    EXPECT_TRUE(log.Contains("refused a further hello from 'Glintview For Hexloft 2015'"));
}

TEST_F(ServerRPCTest, BadStreamsCloseTheirConnectionWithALogLineAndTheServerServesTheNext)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    std::string oversized = RawMessage(5, "");
    WriteU32(&oversized[kHeaderOffsetLength], kMaxPayloadLength + 1);
    const Case cases[] = {
        {"wrong magic", std::string("BIN\x01", 4) + std::string(48, '\0'), "where a packet should start"},
        {"oversized", oversized, "over the limit"},
        {"truncated payload", RawMessage(5, "0123456789").substr(0, 52 + 4), "inside a packet of 10"},
        {"truncated header", RawMessage(5, "").substr(0, 20), "inside a packet header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHandler seen;
        std::unique_ptr<IServerRPC> endpoint(CreateServerRPC());
        const uint16_t endpointPort = OpenOnFreePorts(endpoint.get(), &seen);
        ASSERT_NE(endpointPort, 0);
        LockedRecordingConsole log;
        {
            LoopbackClient client;
            ASSERT_TRUE(client.Connect(endpointPort));
            ASSERT_TRUE(client.Send(c.bytes));
            if (std::string(c.what).rfind("truncated", 0) == 0)
                client.Close();
            else
                EXPECT_TRUE(client.WaitForClose());
        }
        EXPECT_TRUE(WaitUntil([&] { return log.Contains(c.logged); }));
        EXPECT_TRUE(WaitUntil([&] { return seen.packets >= 1; }));

        LoopbackClient next;
        ASSERT_TRUE(next.Connect(endpointPort));
        ASSERT_TRUE(next.Send(RawHello()));
        EXPECT_EQ(next.Receive(52), ReplyBytes(PacketKind::Ack));
    }
}

// A read with a time-out that runs out inside a packet says so; only a peer that really left
// "ended" the connection.
TEST(CommTCPSocketTest, AHeaderCutShortSaysWhetherTheReadTimedOutOrThePeerLeft)
{
    for (bool peerLeaves : {false, true}) {
        SCOPED_TRACE(peerLeaves ? "the peer leaves" : "the peer stays silent");
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        LockedRecordingConsole log;
        {
            CommTCPSocket socket(ends[0], nullptr);
            socket.SetReceiveTimeout(100);
            const std::string half = RawMessage(5, "").substr(0, 20);
            ASSERT_EQ(::send(ends[1], half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
            if (peerLeaves)
                ::shutdown(ends[1], SHUT_WR);
            EXPECT_EQ(socket.ReceivePacket(), nullptr);
        }
        ::close(ends[1]);
        EXPECT_EQ(log.Contains("RPC: the connection sent no more of a packet header within 100 ms; closing it."),
                  !peerLeaves);
        EXPECT_EQ(log.Contains("RPC: the connection ended inside a packet header; closing it."), peerLeaves);
    }
}

TEST_F(ServerRPCTest, BackChannelSendsNeedTheClientAndCountTheirBytes)
{
    EXPECT_FALSE(server->Send(44, "abcd", 4));

    LoopbackClient back;
    ASSERT_TRUE(back.Connect(uint16_t(port + 1)));
    ASSERT_TRUE(WaitUntil([&] { return server->Send(43, "\x01", 1); }));
    EXPECT_EQ(back.Receive(53), RawMessage(43, "\x01"));
    server->ResetCounters();
    ASSERT_TRUE(server->Send(45, "12345678", 8));
    EXPECT_EQ(back.Receive(60), RawMessage(45, "12345678"));
    CommCounters counters;
    server->GetCounters(&counters);
    EXPECT_EQ(counters.bytesSent, 60u);
    EXPECT_EQ(counters.bytesReceived, 0u);

    // The back channel holds its first client: a second one is never served.
    LoopbackClient second;
    ASSERT_TRUE(second.Connect(uint16_t(port + 1)));
    ASSERT_TRUE(server->Send(40, nullptr, 0));
    EXPECT_EQ(back.Receive(52), RawMessage(40, ""));
}

TEST(ChannelListenTest, EveryAddressKindListensOnLoopbackOnly)
{
    for (uint32_t kind : {0u, 1u}) {
        CommTCPSocket socket;
        ChannelConfig config = Loopback(UnusedLoopbackPort());
        config.addressKind = kind;
        ASSERT_TRUE(socket.Listen(&config));
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(socket.GetHandle(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK) << kind;
        EXPECT_EQ(ntohs(address.sin_port), config.port);
    }
}

TEST_F(ServerRPCTest, OpenFailsWhenAPortIsTakenAndLeavesNoChannel)
{
    RecordingHandler other;
    std::unique_ptr<IServerRPC> second(CreateServerRPC());
    const ChannelConfig request = Loopback(port);
    const ChannelConfig back = Loopback(uint16_t(port + 1));
    EXPECT_FALSE(second->Open(&request, &back, &other));
    EXPECT_FALSE(second->IsConnected());
    EXPECT_FALSE(second->DispatchNext());
    EXPECT_FALSE(second->Send(40, nullptr, 0));
}

TEST_F(ServerRPCTest, AutoDispatchOnTheReceiveThreadSeesEveryMessageInOrder)
{
    handler.autoDispatch = true;
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(port));
    std::string stream = RawHello();
    for (int i = 0; i < 50; ++i)
        stream += RawMessage(20, std::to_string(i));
    ASSERT_TRUE(client.Send(stream));
    ASSERT_TRUE(WaitUntil([&] { return handler.Events().size() == 51; }));
    const std::vector<std::string> events = handler.Events();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(events[size_t(i) + 1], "message 20 " + std::to_string(i));
}

TEST_F(ServerRPCTest, ClosingTheEndpointWithAConnectedClientReportsTheCloseOnce)
{
    LoopbackClient client;
    ConnectRaw(client);
    LoopbackClient back;
    ASSERT_TRUE(back.Connect(uint16_t(port + 1)));
    server->Close();
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(back.WaitForClose());
    EXPECT_EQ(handler.packets, 2); // the hello and the close
    EXPECT_FALSE(server->IsConnected());
}

}
