// The endpoint against clients that do not play along: one that never reads its acknowledgements,
// one that never reads its back channel, one that floods while nothing is dispatched, and the
// ordinary client whose back connection is accepted after the server's first reply.

#include "server/shared/ClientRPC.h"
#include "server/shared/ServerRPC.h"

#include "RpcTestSupport.h"
#include "testsupport/Loopback.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane::RemoteAPI;
using namespace Corvane::RemoteAPI::Testing;
using Corvane::Testing::LoopbackClient;
using Corvane::Testing::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What "responsive" means here: far above what waking and joining a thread takes, far below the
// old stalls, which lasted as long as the client stayed.
constexpr milliseconds kResponsive{1000};

// Runs `call` on a thread of its own and answers whether it returned within `bound`. When it did
// not, `release` ends the misbehaviour so that the call returns and the test fails instead of
// hanging.
bool ReturnsWithin(milliseconds bound, const std::function<void()>& call, const std::function<void()>& release)
{
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(bound) == std::future_status::ready)
        return true;
    release();
    done.wait();
    return false;
}

// Writes `packet` again and again without reading anything, until the endpoint has taken nothing for
// `quiet`: it then no longer reads either. False when the connection failed or the endpoint kept
// reading for the whole wait.
bool FloodUntilStalled(int handle, const std::string& packet, milliseconds quiet = milliseconds(300))
{
    std::string batch;
    while (batch.size() < 65536)
        batch += packet; // whole packets, so that wrapping round the batch keeps the stream aligned
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
    size_t offset = 0;
    Clock::time_point progress = Clock::now();
    const Clock::time_point deadline = progress + Corvane::Testing::kNetWait;
    while (Clock::now() < deadline) {
        const ssize_t count = ::send(handle, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
        if (count > 0) {
            offset = (offset + size_t(count)) % batch.size();
            progress = Clock::now();
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (Clock::now() - progress >= quiet)
                return true;
            pollfd entry{handle, POLLOUT, 0};
            ::poll(&entry, 1, 20);
            continue;
        }
        return false;
    }
    return false;
}

// Writes `packet` again and again without reading anything until `done` answers true, true then;
// false when a minute passed first (only a hang: on a loaded machine the endpoint's 200 ms without
// progress took longer than kNetWait to come). A connection the endpoint dropped ends the writing,
// not the wait.
bool FloodUntil(int handle, const std::string& packet, const std::function<bool()>& done)
{
    constexpr auto kFloodBound = std::chrono::seconds(60);
    std::string batch;
    while (batch.size() < 65536)
        batch += packet;
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
    size_t offset = 0;
    bool writing = true;
    const Clock::time_point deadline = Clock::now() + kFloodBound;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        const ssize_t count =
            writing ? ::send(handle, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL) : -1;
        if (count > 0) {
            offset = (offset + size_t(count)) % batch.size();
            continue;
        }
        if (count < 0 && writing && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            writing = false;
        pollfd entry{handle, POLLOUT, 0};
        ::poll(&entry, 1, 20);
    }
    return true;
}

// Answers every message with a large reply on the back channel, from the request channel's
// thread (it dispatches as packets come), and tells whether a reply is being sent.
class ReplyingHandler : public RecordingHandler
{
public:
    bool OnMessage(uint32_t, const void*, uint32_t) override
    {
        sending = true;
        const bool sent = rpc->Send(90, reply.data(), uint32_t(reply.size()));
        sending = false;
        ++(sent ? sentReplies : failedReplies);
        return true;
    }

    // True once a reply has been on its way, without finishing, for `quiet`.
    bool StuckInASend(milliseconds quiet = milliseconds(300))
    {
        return WaitUntil([&] {
            const int before = sentReplies;
            if (!sending)
                return false;
            std::this_thread::sleep_for(quiet);
            return sending && sentReplies == before;
        });
    }

    std::string reply = std::string(size_t(1) << 20, 'r');
    std::atomic<bool> sending{false};
    std::atomic<int> sentReplies{0};
    std::atomic<int> failedReplies{0};
};

class MisbehavingClientTest : public ::testing::Test
{
protected:
    // Declared right after a test's handler: the endpoint goes before the handler it calls.
    struct ClosesTheEndpoint
    {
        std::unique_ptr<IServerRPC>& endpoint;
        ~ClosesTheEndpoint() { endpoint.reset(); }
    };

    // Opens the endpoint, first giving it the send time-out (0 keeps the default).
    void Open(RecordingHandler& with, uint32_t sendTimeoutMs = 0, uint64_t queueLimit = 0)
    {
        server.reset(CreateServerRPC());
        with.rpc = server.get();
        if (sendTimeoutMs)
            server->SetSendTimeout(sendTimeoutMs);
        if (queueLimit)
            server->SetReceiveQueueLimit(queueLimit);
        port = OpenOnFreePorts(server.get(), &with);
        ASSERT_NE(port, 0);
    }

    // A back connection that the server has accepted: only then does a message go out at once,
    // without a client on the request channel.
    void ConnectBack(LoopbackClient& back)
    {
        ASSERT_TRUE(back.Connect(uint16_t(port + 1)));
        ASSERT_TRUE(WaitUntil([&] { return server->Send(1, nullptr, 0); }));
    }

    std::unique_ptr<IServerRPC> server;
    uint16_t port = 0;
};

TEST_F(MisbehavingClientTest, AClientThatNeverReadsItsAcksLeavesTheEndpointResponsive)
{
    RecordingHandler handler;
    const ClosesTheEndpoint closesFirst{server};
    Open(handler);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(RawHello()));
    // Until the acknowledgements fill both socket buffers, then the request thread sits in an Ack's send.
    ASSERT_TRUE(FloodUntilStalled(client.Handle(),
                                  RawPacket(uint32_t(PacketKind::Discard), 0, "", PacketFlags::AckRequested)));

    const auto release = [&] { client.Close(); };
    bool connected = false;
    EXPECT_TRUE(ReturnsWithin(kResponsive, [&] { connected = server->IsConnected(); }, release));
    EXPECT_TRUE(connected);
    bool dispatched = false;
    EXPECT_TRUE(ReturnsWithin(kResponsive, [&] { dispatched = server->DispatchNext(); }, release));
    EXPECT_TRUE(dispatched);
    EXPECT_EQ(handler.Events(), std::vector<std::string>{"hello 1002 Glintview For Hexloft 2015"});
    EXPECT_TRUE(ReturnsWithin(kResponsive, [&] { server->Close(); }, release));
    EXPECT_TRUE(client.WaitForClose());
}

TEST_F(MisbehavingClientTest, AClientThatNeverReadsItsBackChannelDoesNotHoldUpClose)
{
    ReplyingHandler handler;
    const ClosesTheEndpoint closesFirst{server};
    handler.autoDispatch = true;
    Open(handler);
    LoopbackClient back;
    ConnectBack(back);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(port));
    std::string stream = RawHello();
    for (int i = 0; i < 16; ++i)
        stream += RawMessage(20, std::to_string(i));
    ASSERT_TRUE(client.Send(stream));
    // The replies fill the back connection; the request thread then waits in a send to it.
    ASSERT_TRUE(handler.StuckInASend());

    const auto release = [&] { back.Close(); };
    bool connected = false;
    EXPECT_TRUE(ReturnsWithin(kResponsive, [&] { connected = server->IsConnected(); }, release));
    EXPECT_TRUE(connected);
    EXPECT_TRUE(ReturnsWithin(kResponsive, [&] { server->Close(); }, release));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(back.WaitForClose());
    EXPECT_EQ(handler.sending, false);
}

TEST_F(MisbehavingClientTest, ASendThatMakesNoProgressDropsItsPeerWithALogLine)
{
    struct Case
    {
        const char* what;
        bool backChannel; // the stalled send is a reply on the back channel, else an Ack
    };
    const Case cases[] = {{"Ack on the request channel", false}, {"reply on the back channel", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockedRecordingConsole log;
        ReplyingHandler handler;
        const ClosesTheEndpoint closesFirst{server};
        handler.autoDispatch = c.backChannel;
        Open(handler, 200);
        LoopbackClient back;
        LoopbackClient client;
        if (c.backChannel) {
            ConnectBack(back);
            ASSERT_TRUE(client.Connect(port));
            std::string stream = RawHello();
            for (int i = 0; i < 16; ++i)
                stream += RawMessage(20, std::to_string(i));
            ASSERT_TRUE(client.Send(stream));
            // The stalled reply gives up; the back connection is gone, the session itself stays.
            ASSERT_TRUE(WaitUntil([&] { return handler.failedReplies >= 1; }));
            EXPECT_TRUE(back.WaitForClose());
            EXPECT_TRUE(server->IsConnected());
            EXPECT_FALSE(server->Send(2, nullptr, 0));
        } else {
            ASSERT_TRUE(client.Connect(port));
            ASSERT_TRUE(client.Send(RawHello()));
            ASSERT_TRUE(WaitUntil([&] { return server->IsConnected(); }));
            // The Acks fill the socket buffers only while the flood goes on: a flood that stopped
            // when the endpoint's thread was merely kept off the processor for a while could leave
            // room for every Ack. So it goes on until the stalled Ack gives up and the session ends
            // as if the client had left.
            ASSERT_TRUE(FloodUntil(client.Handle(),
                                   RawPacket(uint32_t(PacketKind::Discard), 0, "", PacketFlags::AckRequested),
                                   [&] { return !server->IsConnected(); }));
            ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 2; }));
            EXPECT_FALSE(server->DispatchNext());
            EXPECT_EQ(handler.closedCalls, 1);
        }
        EXPECT_TRUE(WaitUntil([&] { return log.Contains("took no data for 200 ms"); }));
        server.reset();
    }
}

TEST_F(MisbehavingClientTest, RepliesSentBeforeTheBackConnectionIsAcceptedWaitForIt)
{
    RecordingHandler handler;
    const ClosesTheEndpoint closesFirst{server};
    LockedRecordingConsole log;
    Open(handler, 0, 300);
    // Without a client nothing is kept: there may never be one.
    EXPECT_FALSE(server->Send(30, "x", 1));

    LoopbackClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(RawHello()));
    ASSERT_EQ(client.Receive(52).size(), 52u);
    ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 1; }));
    ASSERT_TRUE(server->DispatchNext());
    EXPECT_TRUE(server->Send(31, "first", 5));
    EXPECT_TRUE(server->Send(32, "second", 6));
    // 52 + 5 + 52 + 6 bytes are kept; the next message would pass the limit of 300 bytes.
    EXPECT_FALSE(server->Send(33, std::string(200, 'z').data(), 200));
    EXPECT_TRUE(log.Contains("message 33 of 200 bytes dropped"));

    LoopbackClient back;
    ASSERT_TRUE(back.Connect(uint16_t(port + 1)));
    ASSERT_TRUE(server->Send(34, "third", 5)); // never ahead of the kept ones
    EXPECT_EQ(back.Receive(3 * 52 + 16), RawMessage(31, "first") + RawMessage(32, "second") + RawMessage(34, "third"));
    ASSERT_TRUE(server->Send(35, "", 0));
    EXPECT_EQ(back.Receive(52), RawMessage(35, ""));
}

// The client connects its back channel only after the hello's Ack, so a server that answers the
// hello at once races the accept of that connection; the answer must arrive every time.
class HelloAnswerer : public RecordingHandler
{
public:
    void OnHello(const ClientHello* hello) override
    {
        RecordingHandler::OnHello(hello);
        answered = rpc->Send(77, "welcome", 7);
    }
    std::atomic<bool> answered{false};
};

TEST_F(MisbehavingClientTest, AnAnswerToTheHelloReachesEveryClient)
{
    for (int session = 0; session < 25; ++session) {
        SCOPED_TRACE(session);
        HelloAnswerer serverHandler;
        const ClosesTheEndpoint closesFirst{server};
        serverHandler.autoDispatch = true;
        Open(serverHandler);
        RecordingHandler clientHandler;
        ClientRPC client;
        clientHandler.rpc = &client;
        const ChannelConfig request = Loopback(port);
        const ChannelConfig back = Loopback(uint16_t(port + 1));
        ASSERT_TRUE(client.Connect(&request, &back, &clientHandler));
        ASSERT_TRUE(WaitUntil([&] { return clientHandler.packets >= 1; }));
        // The answer can reach the client before the handler's thread has stored Send's result.
        EXPECT_TRUE(WaitUntil([&] { return serverHandler.answered.load(); }));
        EXPECT_TRUE(client.DispatchNext());
        EXPECT_EQ(clientHandler.Events(), std::vector<std::string>{"message 77 welcome"});
        client.Close();
        server.reset();
    }
}

TEST_F(MisbehavingClientTest, TheReceiveQueueRefusesWhatPassesItsLimit)
{
    const uint64_t limit = 1 << 20;
    const std::string large(400 * 1024, 'q');
    struct Case
    {
        const char* what;
        std::string stream; // nothing of it is dispatched
        const char* logged;
        int announced; // packets queued before the refusal, and the close
    };
    const Case cases[] = {
        {"the third of three 400 KiB messages", RawHello() + RawMessage(7, large) + RawMessage(7, large) +
                                                    RawMessage(7, large),
         "holds 819888 bytes in 3 undispatched packets; a packet of 409652 bytes", 4},
        // A flushing packet empties the queue first, and one packet always fits into an empty queue.
        {"anything after an oversized flushing message",
         RawHello() + RawMessage(6, std::string(limit + 1, 'o'), PacketFlags::FlushQueue) + RawMessage(8, "x"),
         "holds 1048629 bytes in 1 undispatched packets; a packet of 53 bytes", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHandler handler;
        const ClosesTheEndpoint closesFirst{server};
        LockedRecordingConsole log;
        Open(handler, 0, limit);
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(port));
        client.Send(c.stream); // the endpoint may close before all of it is written
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_TRUE(WaitUntil([&] { return log.Contains(c.logged); }));
        EXPECT_TRUE(log.Contains("would pass its limit of 1048576 bytes"));
        ASSERT_TRUE(WaitUntil([&] { return handler.packets >= c.announced; }));
        EXPECT_FALSE(server->DispatchNext());
        EXPECT_EQ(handler.Events(), std::vector<std::string>{"closed"});
        server.reset();
    }
}


// What the owner still holds of the messages it took (a server's parsed scene changes of a sync)
// counts against the same limit: with the queue dispatched as fast as it fills, the client can
// still not send more than the limit's worth ahead of their use.
TEST_F(MisbehavingClientTest, WhatTheOwnerHoldsCountsAgainstTheQueueLimit)
{
    const uint64_t limit = 1 << 20;
    const std::string message(200 * 1024, 'm');
    struct Case
    {
        const char* what;
        uint64_t held;
        bool refused;
    };
    const Case cases[] = {
        {"nothing held: the queue alone", 0, false},
        {"held and queued within the limit", 700 * 1024, false},
        {"held and queued past the limit", 900 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHandler handler;
        const ClosesTheEndpoint closesFirst{server};
        LockedRecordingConsole log;
        server.reset(CreateServerRPC());
        handler.rpc = server.get();
        server->SetReceiveQueueLimit(limit);
        std::atomic<uint64_t> held{c.held};
        server->SetHeldBytesSource([&held] { return held.load(); });
        port = OpenOnFreePorts(server.get(), &handler);
        ASSERT_NE(port, 0);
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(port));
        client.Send(RawHello() + RawMessage(7, message));
        if (c.refused) {
            EXPECT_TRUE(client.WaitForClose());
            EXPECT_TRUE(WaitUntil([&] {
                return log.Contains("holds 584 bytes in 1 undispatched packets and 921600 bytes of received messages "
                                    "wait to be applied; a packet of 204852 bytes would pass their limit of 1048576 "
                                    "bytes; refused, closing the connection.");
            }));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return handler.packets >= 2; }));
            EXPECT_TRUE(server->IsConnected());
            EXPECT_FALSE(log.Contains("refused"));
        }
        server.reset();
    }
}

}
