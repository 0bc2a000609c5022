/*
 * Tests the client endpoint over real loopback sockets: connecting with the hello, messages in
 * both directions, a server that disappears or refuses, and cancelling from another thread. The
 * first fixture pairs the client with a real server endpoint; where the other side has to
 * misbehave, a bare listener on a helper thread plays the server. Handlers record what is
 * dispatched to them, and since sockets and threads deliver at their own pace, the tests poll with
 * WaitUntil before they check. The last test leaves the endpoints out and stops the channel
 * threads directly.
 */
#include "server/shared/ClientRPC.h"
#include "server/shared/CommTCPSocketClient.h"
#include "server/shared/CommTCPSocketServer.h"
#include "server/shared/ServerRPC.h"

#include "RpcTestSupport.h"
#include "testsupport/Loopback.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Corvane::RemoteAPI;
using namespace Corvane::RemoteAPI::Testing;
using Corvane::Testing::LoopbackListener;
using Corvane::Testing::WaitUntil;

namespace {

// Opens a server for each test but leaves the connecting to the test, so that a test can change
// the handler, the retry times or the address first.
class ClientRPCTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.reset(CreateServerRPC());
        serverHandler.rpc = server.get();
        // The request channel uses this port and the back channel the next one; 0 means that no
        // pair could be opened.
        port = OpenOnFreePorts(server.get(), &serverHandler);
        ASSERT_NE(port, 0);
        request = Loopback(port);
        back = Loopback(uint16_t(port + 1));
        clientHandler.rpc = &client;
        // The client handler dispatches by itself when a packet is announced, while the server
        // side is dispatched by the tests.
        clientHandler.autoDispatch = true;
    }

    // Members are destroyed in reverse order, so the client goes before its handler and the server
    // before its own. Each handler must outlive the endpoint that reports to it.
    RecordingHandler serverHandler;
    std::unique_ptr<IServerRPC> server;
    uint16_t port = 0;
    ChannelConfig request;
    ChannelConfig back;
    RecordingHandler clientHandler;
    ClientRPC client;
};

TEST_F(ClientRPCTest, ConnectSendsTheHelloAndCountsItsBytes)
{
    ASSERT_TRUE(client.Connect(&request, &back, &clientHandler));
    EXPECT_TRUE(client.IsConnected());
    CommCounters counters;
    client.GetCounters(&counters);
    // The hello is a 52-byte packet header and a 532-byte payload, 584 bytes in all. Its
    // acknowledgement is a header alone, hence 52 bytes received.
    EXPECT_EQ(counters.bytesSent, 52u + 532u);
    EXPECT_EQ(counters.bytesReceived, 52u);

    // The packet is only announced at this point; the handler sees the hello when DispatchNext
    // hands it out.
    ASSERT_TRUE(WaitUntil([&] { return serverHandler.packets >= 1; }));
    ASSERT_TRUE(server->DispatchNext());
    EXPECT_EQ(serverHandler.Events(), std::vector<std::string>{"hello 1002 Glintview For Hexloft 2015"});
}

TEST_F(ClientRPCTest, MessagesTravelBothWays)
{
    ASSERT_TRUE(client.Connect(&request, &back, &clientHandler));
    // The payload contains zero bytes, so its length is passed explicitly.
    ASSERT_TRUE(client.Send(19, "\x07\0\0\0", 4));
    // The hello is the first packet and the message the second.
    ASSERT_TRUE(WaitUntil([&] { return serverHandler.packets >= 2; }));
    while (server->DispatchNext()) {
    }
    // The length is needed because of the zero bytes: "message 19 " has 11 characters and the
    // payload 4, which makes 15.
    EXPECT_EQ(serverHandler.Events().back(), std::string("message 19 \x07\0\0\0", 15));

    // The send is repeated until it succeeds. Exactly two events are expected afterwards, so a
    // send that answered false must not have delivered anything.
    ASSERT_TRUE(WaitUntil([&] { return server->Send(41, nullptr, 0); }));
    ASSERT_TRUE(server->Send(43, "\x01", 1));
    ASSERT_TRUE(WaitUntil([&] { return clientHandler.Events().size() == 2; }));
    EXPECT_EQ(clientHandler.Events(), (std::vector<std::string>{"message 41 ", "message 43 \x01"}));
}

// A message is left waiting in the client's queue while the server ends, to show which of the two
// the next dispatch reports.
TEST_F(ClientRPCTest, TheServerGoingAwayIsReportedOnTheNextDispatch)
{
    // With automatic dispatch the message would be handed out on arrival and the queue would be
    // empty when the close comes.
    clientHandler.autoDispatch = false;
    ASSERT_TRUE(client.Connect(&request, &back, &clientHandler));
    // The message may be kept until the server has accepted the back connection; it arrives either way.
    ASSERT_TRUE(server->Send(40, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return clientHandler.packets >= 1; }));
    server.reset();
    // The message and then the close are announced.
    ASSERT_TRUE(WaitUntil([&] { return clientHandler.packets >= 2; }));
    EXPECT_FALSE(client.IsConnected());
    // The closed flag is tested first, so the queued message is never handed out.
    EXPECT_FALSE(client.DispatchNext());
    EXPECT_EQ(clientHandler.Events(), std::vector<std::string>{"closed"});

    // After an explicit Close the endpoint must refuse further sends instead of touching the
    // channels it has given up.
    client.Close();
    EXPECT_FALSE(client.Send(2, nullptr, 0));
    EXPECT_FALSE(client.IsConnected());
}

// The server that ended has closed both connections: the request socket still takes the first
// write, but the message cannot arrive, so the send reports it lost.
TEST_F(ClientRPCTest, ASendAfterTheServerWentAwayFails)
{
    ASSERT_TRUE(client.Connect(&request, &back, &clientHandler));
    server.reset();
    // Waits until the client has noticed the closed back connection, so that the sends below do
    // not race with it.
    ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
    EXPECT_FALSE(client.Send(19, "\x07\0\0\0", 4));
    EXPECT_FALSE(client.Send(2, nullptr, 0));
}

// Connecting starts while nothing listens on the port, and the server opens 300 ms later, well
// inside the 10000 ms retry total.
TEST_F(ClientRPCTest, RefusedConnectionsAreRetriedUntilTheServerListens)
{
    RecordingHandler lateHandler;
    std::unique_ptr<IServerRPC> late(CreateServerRPC());
    const uint16_t latePort = UnusedLoopbackPort();
    const ChannelConfig lateRequest = Loopback(latePort);
    const ChannelConfig lateBack = Loopback(uint16_t(latePort + 1));

    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        late->Open(&lateRequest, &lateBack, &lateHandler);
    });
    client.SetConnectRetry(10000, 20);
    const bool connected = client.Connect(&lateRequest, &lateBack, &clientHandler);
    // Joined before any check can leave the test: destroying a joinable std::thread ends the
    // program, and the thread uses locals of this function.
    opener.join();
    // When neither side got a connection, the free port was probably taken between choosing and
    // opening it, which says nothing about the client. If only the client failed, the expectation
    // below reports it.
    if (!late->IsConnected() && !connected)
        GTEST_SKIP() << "another program took the chosen port";
    EXPECT_TRUE(connected);
}

TEST_F(ClientRPCTest, WithoutAServerConnectGivesUpAfterTheRetryTotal)
{
    RecordingHandler lonelyHandler;
    ClientRPC lonely;
    const ChannelConfig nowhere = Loopback(UnusedLoopbackPort());
    lonely.SetConnectRetry(200, 20);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lonely.Connect(&nowhere, &nowhere, &lonelyHandler));
    // Only the lower bound is checked: giving up before the 200 ms are over would mean that the
    // retries were cut short. A slow machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(lonely.IsConnected());
    EXPECT_FALSE(lonely.Send(2, nullptr, 0));
    // A null handler is refused as well.
    EXPECT_FALSE(lonely.Connect(&nowhere, &nowhere, nullptr));
}

// A bare listener takes the hello and answers with a reject packet. Connect must then fail and
// leave the endpoint as if it had never connected.
TEST_F(ClientRPCTest, ARejectedHelloFailsConnectAndLeavesNoChannel)
{
    LoopbackListener fake;
    std::thread peer([&] {
        if (!fake.Accept())
            return;
        // The whole hello, header and payload, is read before the answer goes out.
        fake.Receive(52 + 532);
        const std::string reject = RawPacket(uint32_t(PacketKind::Reject), 0, "", 0);
        ::send(fake.AcceptedHandle(), reject.data(), reject.size(), MSG_NOSIGNAL);
    });
    // Only the request channel leads to the fake server; back still names the fixture server's
    // port.
    const ChannelConfig fakeRequest = Loopback(fake.Port());
    EXPECT_FALSE(client.Connect(&fakeRequest, &back, &clientHandler));
    peer.join();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Send(2, nullptr, 0));
    EXPECT_FALSE(client.DispatchNext());
}

// Cancel comes from another thread while Connect or Send waits; the call ends soon and the
// endpoint stays cancelled.
class ClientCancelTest : public ::testing::Test
{
protected:
    // Runs the call while another thread cancels the endpoint after a moment; answers how long
    // the call took.
    template <typename Call>
    std::chrono::milliseconds CancelDuring(Call call)
    {
        // The end time is read after the join, so the result covers the canceller's 200 ms sleep
        // as well as the call.
        const auto start = std::chrono::steady_clock::now();
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            client.Cancel();
        });
        call();
        canceller.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    // The limit of 2000 ms lies far below the 20000 ms retry total used below, so a call that
    // waited for its own end would exceed it. The cancelled state must also persist, which the
    // refused send at the end shows.
    void ExpectEndedSoon(std::chrono::milliseconds took)
    {
        EXPECT_GE(took, std::chrono::milliseconds(200));
        EXPECT_LT(took, std::chrono::milliseconds(2000));
        EXPECT_TRUE(client.IsCancelled());
        // A back channel that stood learns of it on its own thread.
        EXPECT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
        EXPECT_FALSE(client.Send(2, nullptr, 0));
    }

    // Takes the hello on `request` and acknowledges it.
    static void AcknowledgeHello(LoopbackListener& request)
    {
        if (!request.Accept())
            return;
        request.Receive(52 + 532);
        const std::string ack = RawPacket(uint32_t(PacketKind::Ack), 0, "", 0);
        ::send(request.AcceptedHandle(), ack.data(), ack.size(), MSG_NOSIGNAL);
    }

    // Declared before the client so that it is destroyed after it.
    RecordingHandler handler;
    ClientRPC client;
};

TEST_F(ClientCancelTest, ConnectEndsWhileRefusedAttemptsAreRetried)
{
    const ChannelConfig nowhere = Loopback(UnusedLoopbackPort());
    // The long pause between attempts makes it likely that Cancel arrives during a pause, which it
    // must interrupt.
    client.SetConnectRetry(20000, 500);
    // Starts as true, so that a false afterwards can only come from Connect.
    bool connected = true;
    ExpectEndedSoon(CancelDuring([&] { connected = client.Connect(&nowhere, &nowhere, &handler); }));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(client.Connect(&nowhere, &nowhere, &handler)); // for good
}

// The listener accepts and reads the hello but sends no reply, so Connect is waiting for the
// acknowledgement when Cancel comes.
TEST_F(ClientCancelTest, ConnectEndsWhileTheHelloWaitsForItsReply)
{
    LoopbackListener silent;
    std::thread peer([&] {
        if (silent.Accept())
            silent.Receive(52 + 532);
    });
    const ChannelConfig request = Loopback(silent.Port());
    bool connected = true;
    ExpectEndedSoon(CancelDuring([&] { connected = client.Connect(&request, &request, &handler); }));
    EXPECT_FALSE(connected);
    peer.join();
}

// The connection is set up completely first, and the peer thread has ended before the send starts,
// so nobody reads from the request socket.
TEST_F(ClientCancelTest, ASendThatThePeerDoesNotTakeEnds)
{
    LoopbackListener request;
    LoopbackListener back;
    std::thread peer([&] {
        AcknowledgeHello(request);
        back.Accept();
    });
    const ChannelConfig requestConfig = Loopback(request.Port());
    const ChannelConfig backConfig = Loopback(back.Port());
    ASSERT_TRUE(client.Connect(&requestConfig, &backConfig, &handler));
    peer.join();
    // Far more than the socket buffers take: the send waits for a reader that never comes.
    const std::string big(64u << 20, 'x');
    bool sent = true;
    ExpectEndedSoon(CancelDuring([&] { sent = client.Send(11, big.data(), uint32_t(big.size())); }));
    EXPECT_FALSE(sent);
}

// Stopping a channel's thread wakes it wherever it waits, so Stop never needs its fallback wait.
TEST(ChannelThreadTest, StopWakesAThreadBlockedInAcceptOrReceive)
{
    {
        // No client connects, so the thread is waiting in accept when Stop is called.
        CommTCPSocketServer idle;
        const ChannelConfig config = Loopback(UnusedLoopbackPort());
        ASSERT_TRUE(idle.Listen(&config));
        // Stop has to meet a thread that already runs; otherwise the wake-up itself would not be
        // tested.
        ASSERT_TRUE(WaitUntil([&] { return idle.GetState() == Corvane::SimpleThread::StateRunning; }));
        // The result 0 means that the thread ended by itself, without the fallback wait.
        EXPECT_EQ(idle.Stop(), 0);
    }
    {
        // A client is connected but sends nothing, so the thread waits in receive. Stop must also
        // close the connection, which the client observes.
        CommTCPSocketServer reading;
        const uint16_t readingPort = UnusedLoopbackPort();
        const ChannelConfig config = Loopback(readingPort);
        ASSERT_TRUE(reading.Listen(&config));
        Corvane::Testing::LoopbackClient client;
        ASSERT_TRUE(client.Connect(readingPort));
        ASSERT_TRUE(WaitUntil([&] { return reading.IsConnected(); }));
        EXPECT_EQ(reading.Stop(), 0);
        EXPECT_TRUE(client.WaitForClose());
    }
    {
        // The server's back channel, stopped while it holds an accepted connection.
        CommTCPSocketServerBack holding;
        const uint16_t holdingPort = UnusedLoopbackPort();
        const ChannelConfig config = Loopback(holdingPort);
        ASSERT_TRUE(holding.Listen(&config));
        Corvane::Testing::LoopbackClient client;
        ASSERT_TRUE(client.Connect(holdingPort));
        ASSERT_TRUE(WaitUntil([&] { return holding.IsConnected(); }));
        EXPECT_EQ(holding.Stop(), 0);
    }
    {
        // The client's back channel connects outwards and then waits for data that the listener
        // does not send.
        LoopbackListener server;
        CommTCPSocketClientBack receiving;
        const ChannelConfig config = Loopback(server.Port());
        ASSERT_TRUE(receiving.Connect(&config));
        ASSERT_TRUE(server.Accept());
        ASSERT_TRUE(WaitUntil([&] { return receiving.GetState() == Corvane::SimpleThread::StateRunning; }));
        EXPECT_EQ(receiving.Stop(), 0);
    }
}

}
