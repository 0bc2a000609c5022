/*
 * Drives the socket manager, listener, connections and packets over real loopback TCP. The
 * fixture's listener accepts a LoopbackClient, the accepted handle becomes a NetSocket inside the
 * manager, and repeated DoSelect calls on the test's thread move bytes both ways until a condition
 * holds. Received bytes end up as packets in the connection's input list, and queued packets leave
 * through its output list. Tests that push more than the kernel can buffer put the client on a
 * second thread, because the manager must keep being served meanwhile.
 */
#include "core/BinaryPacket.h"
#include "core/MgrSocketBase.h"
#include "core/NetListenSocket.h"
#include "core/NetSocket.h"
#include "core/TextPacket.h"
#include "testsupport/Loopback.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane::Network;
using Corvane::Testing::LoopbackClient;
using Corvane::Testing::PumpUntil;
using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;

namespace {

// Writes the length highest byte first: 300 is 0x012C and gives the bytes 00 00 01 2C.
std::string Prefix(unsigned long length)
{
    const char bytes[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                           static_cast<char>(length >> 8), static_cast<char>(length)};
    return std::string(bytes, 4);
}

std::string Frame(const std::string& payload)
{
    // The length includes its own four bytes, so "one" is sent with the length 7.
    return Prefix(payload.size() + 4) + payload;
}

// What the application sees of a received packet: the payload of a frame, the bytes of a line.
std::string Payload(const IPacket* packet)
{
    // The type is compared as text. A binary packet's data begins with the length prefix, which is
    // skipped here, while a text line has none.
    if (std::strcmp(packet->GetType(), BinaryPacket::GetBinaryPacketType()) == 0)
        return std::string(packet->GetData() + 4, packet->GetSize() - 4);
    return std::string(packet->GetData(), packet->GetSize());
}

// Returns copies, which stay usable after the connection and its packets are gone.
std::vector<std::string> Payloads(const NetSocket* socket)
{
    std::vector<std::string> out;
    for (const IPacket* packet : socket->GetInputList())
        out.push_back(Payload(packet));
    return out;
}

// Keeps what each connection had received when it was found dead, since it is deleted right after.
class RecordingMgr : public MgrSocketBase
{
public:
    // The socket still exists during this call, so its input list can be copied; the id stays as
    // the key after the deletion.
    void SocketClosed(NetSocket* socket) override { closed[socket->GetID()] = Payloads(socket); }

    std::map<int, std::vector<std::string>> closed;
};

bool WaitReadable(SocketHandle fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

// Gives each test a listener on a free port and a manager that runs only while the test pumps it,
// so nothing arrives between pumps unless the test asks for it.
class SocketServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mgr.Init());
        // Port 0 lets the system choose a free one, so the real number has to come from GetPort.
        ASSERT_TRUE(listener.Init(0));
        ASSERT_NE(listener.GetPort(), 0);
    }

    // Connects the client and hands the accepted end to the manager; the connection's id.
    int AcceptClient(LoopbackClient& client, bool binary)
    {
        // The kernel completes the connection as soon as the listener is listening, so one thread
        // can connect first and accept afterwards.
        if (!client.Connect(listener.GetPort()))
            return -1;
        SocketHandle accepted = kInvalidSocket;
        unsigned peer = 0;
        // The condition stores the accepted handle as a side effect. An attempt with nobody
        // waiting gives kInvalidSocket, and the pump then waits up to 50 ms for the listener.
        const bool ok = PumpUntil([&] { WaitReadable(listener.GetSocket(), 50); },
                                  [&] { return (accepted = listener.AcceptConnection(&peer)) != kInvalidSocket; });
        if (!ok)
            return -1;
        EXPECT_EQ(peer, INADDR_LOOPBACK);
        // From here on the manager owns the NetSocket; tests look it up by id each time, because
        // it may be deleted during a DoSelect.
        return mgr.AddSocket(new NetSocket(accepted, peer, &mgr, binary));
    }

    bool Pump(const std::function<bool()>& done)
    {
        // The last argument turns input checks on. With 0 the manager doesn't notice incoming data
        // or a closed peer by reading.
        return PumpUntil([&] { mgr.DoSelect(0, 20000, 1); }, done);
    }

    // Sends the bytes and serves the manager until it has taken them in (or dropped the connection).
    bool Deliver(LoopbackClient& client, int id, const std::string& bytes)
    {
        // The counter runs over all connections since the start, so the goal is its present value
        // plus these bytes. It must be taken before sending. A dropped connection may leave bytes
        // uncounted, hence the second way out.
        const int target = mgr.GetBytesReceived() + static_cast<int>(bytes.size());
        return client.Send(bytes) && Pump([&] { return mgr.GetBytesReceived() >= target || !mgr.GetSocket(id); });
    }

    RecordingMgr mgr;
    NetListenSocket listener;
};

// One stream, the pieces it arrives in and the packets it must give. The counts in `reads` are
// running totals, since nothing takes packets off the input list.
struct FramingCase
{
    const char* name;
    bool binary;
    // Each read with the number of packets there must be after it.
    std::vector<std::pair<std::string, size_t>> reads;
    std::vector<std::string> packets;
    bool dead;
};

void PrintTo(const FramingCase& c, std::ostream* out)
{
    *out << c.name;
}

// Joins the fixture with the case parameter, so every case starts with a new manager and listener.
class Framing : public SocketServer, public ::testing::WithParamInterface<FramingCase>
{
};

TEST_P(Framing, CutsTheStreamIntoPackets)
{
    const FramingCase& c = GetParam();
    LoopbackClient client;
    const int id = AcceptClient(client, c.binary);
    ASSERT_GE(id, 0);
    for (const auto& [bytes, expectedCount] : c.reads) {
        // Each piece is taken in before the next is sent; otherwise TCP could merge the pieces and
        // the split under test would vanish.
        ASSERT_TRUE(Deliver(client, id, bytes));
        // A bad length deletes the connection within the same step, so the count can only be
        // checked while it lives.
        if (NetSocket* socket = mgr.GetSocket(id)) {
            EXPECT_EQ(socket->GetInputList().size(), expectedCount) << "after a read of " << bytes.size();
        }
    }
    if (c.dead) {
        EXPECT_EQ(mgr.GetSocket(id), nullptr);
        ASSERT_EQ(mgr.closed.count(id), 1u);
        // Packets completed before the bad frame must still be there when the connection is
        // reported closed.
        EXPECT_EQ(mgr.closed[id], c.packets);
        EXPECT_TRUE(client.WaitForClose());
    } else {
        NetSocket* socket = mgr.GetSocket(id);
        ASSERT_NE(socket, nullptr);
        EXPECT_EQ(Payloads(socket), c.packets);
        EXPECT_TRUE(mgr.closed.empty());
    }
}

// The limit counts the prefix too. The cases treat 257 as the first length too large, so the
// largest payload is 252 bytes.
const std::string kMaxPayload(NetSocket::kMaxBinaryFrame - 4, 'm');

// A binary length below 4 can't even cover its own prefix and ends the connection, like one above
// the limit. In "HalfAFrameWaitsForTheRest" the first six bytes are the prefix and "he", so no
// packet exists until "llo" comes. Text lines end at the carriage return, which they keep. A line
// feed right after it turns into a zero byte at the start of the next line, so "ab\r\nc\r" gives
// "ab\r" and "\0c\r", even when the two arrive in separate reads. A line feed elsewhere stays.
INSTANTIATE_TEST_SUITE_P(
    Loopback, Framing,
    ::testing::Values(
        FramingCase{"TwoFramesInOneRead", true, {{Frame("one") + Frame("two"), 2}}, {"one", "two"}, false},
        FramingCase{"HalfAFrameWaitsForTheRest", true, {{Frame("hello").substr(0, 6), 0}, {"llo", 1}}, {"hello"}, false},
        FramingCase{"PrefixSplitAcrossReads", true, {{Prefix(7).substr(0, 2), 0}, {Prefix(7).substr(2) + "abc", 1}},
                    {"abc"}, false},
        FramingCase{"FrameAndAHalf", true, {{Frame("a") + Frame("bc").substr(0, 5), 1}, {"c", 2}}, {"a", "bc"}, false},
        FramingCase{"EmptyFrameAlone", true, {{Prefix(4), 1}}, {""}, false},
        FramingCase{"LargestFrame", true, {{Frame(kMaxPayload), 1}}, {kMaxPayload}, false},
        FramingCase{"LengthAboveLimitKills", true, {{Prefix(300) + "xx", 0}}, {}, true},
        FramingCase{"LengthJustAboveLimitKills", true, {{Prefix(257), 0}}, {}, true},
        FramingCase{"LengthBelowPrefixKills", true, {{Prefix(3) + "x", 0}}, {}, true},
        FramingCase{"BadFrameAfterGoodOne", true, {{Frame("ok") + Prefix(0), 1}}, {"ok"}, true},
        FramingCase{"TextLinesEndAtCarriageReturn", false, {{"ab\r\nc\r", 2}}, {"ab\r", std::string("\0c\r", 3)}, false},
        FramingCase{"TextWaitsForCarriageReturn", false, {{"ab", 0}, {"\n", 0}, {"\r", 1}}, {"ab\n\r"}, false},
        FramingCase{"LineEndSplitAcrossReads", false, {{"ab\r", 1}, {"\nc\r", 2}}, {"ab\r", std::string("\0c\r", 3)},
                    false},
        FramingCase{"LoneCarriageReturnKeepsNextByte", false, {{"a\rb\r", 2}}, {"a\r", "b\r"}, false},
        FramingCase{"EmptyLines", false, {{"\r\r\n\r", 3}}, {"\r", "\r", std::string("\0\r", 2)}, false}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// Without a carriage return no line is ever complete, so the bytes pile up until the receive
// buffer is full. The connection is then dropped without having produced a packet.
TEST_F(SocketServer, TextLineLongerThanTheBufferDropsTheConnection)
{
    LoopbackClient client;
    const int id = AcceptClient(client, false);
    ASSERT_GE(id, 0);
    const std::string flood(NetSocket::kReceiveBufferSize + 4096, 'x');
    // A send this large may block until the manager reads, so it can't run on the thread that
    // serves the manager.
    std::thread sender([&] { client.Send(flood); });
    EXPECT_TRUE(Pump([&] { return mgr.GetSocket(id) == nullptr; }));
    client.Close();
    sender.join();
    ASSERT_EQ(mgr.closed.count(id), 1u);
    EXPECT_TRUE(mgr.closed[id].empty());
}

TEST_F(SocketServer, LongStreamOfLinesReusesTheBuffer)
{
    // Several buffers' worth of complete lines must go through without the connection filling up.
    LoopbackClient client;
    const int id = AcceptClient(client, false);
    ASSERT_GE(id, 0);
    // With its carriage return a line takes 1000 bytes, so the number of lines below fills the
    // buffer about three times.
    const std::string line(999, 'y');
    std::string all;
    const size_t lines = 3 * NetSocket::kReceiveBufferSize / 1000;
    for (size_t i = 0; i < lines; ++i)
        all += line + "\r";
    std::thread sender([&] { client.Send(all); });
    EXPECT_TRUE(Pump([&] {
        NetSocket* socket = mgr.GetSocket(id);
        // Also stops when the connection is gone, so a failure shows up at once in the check after
        // the join and not as a full wait.
        return !socket || socket->GetInputList().size() == lines;
    }));
    sender.join();
    NetSocket* socket = mgr.GetSocket(id);
    ASSERT_NE(socket, nullptr);
    for (const std::string& received : Payloads(socket))
        ASSERT_EQ(received, line + "\r");
}

TEST_F(SocketServer, PeerClosingMidFrameDropsTheConnectionAndKeepsEarlierPackets)
{
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    ASSERT_GE(id, 0);
    // The first five bytes of the second frame are its prefix and the "s", so a frame is left open
    // when the client closes.
    ASSERT_TRUE(Deliver(client, id, Frame("first") + Frame("second").substr(0, 5)));
    client.Close();
    EXPECT_TRUE(Pump([&] { return mgr.GetSocket(id) == nullptr; }));
    // The unfinished frame leaves no trace in the input list.
    EXPECT_EQ(mgr.closed[id], std::vector<std::string>{"first"});
    EXPECT_EQ(mgr.GetSocketCount(), 0u);
}

TEST_F(SocketServer, ManyClientsAtOnce)
{
    // More than the 64 sockets one select set could hold.
    constexpr int kClients = 150;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    std::vector<int> ids;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>());
        ids.push_back(AcceptClient(*clients.back(), true));
        ASSERT_GE(ids.back(), 0);
    }
    // All the connections are open together, so the manager's highest count equals their number.
    EXPECT_EQ(mgr.GetMaxSockets(), kClients);
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(clients[i]->Send(Frame("client " + std::to_string(i)) + Frame("bye")));
    // One pass may serve only some of the clients, so it pumps until both frames of every one are
    // in.
    EXPECT_TRUE(Pump([&] {
        for (int id : ids)
            if (mgr.GetSocket(id)->GetInputList().size() < 2)
                return false;
        return true;
    }));
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(Payloads(mgr.GetSocket(ids[i])), (std::vector<std::string>{"client " + std::to_string(i), "bye"}));

    // Answers go back to the right clients.
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(mgr.Send(ids[i], new BinaryPacket(std::to_string(i).data(), std::to_string(i).size())));
    // An empty output queue means that the bytes were handed to the kernel, after which the
    // clients can read them without the manager running.
    EXPECT_TRUE(Pump([&] {
        for (int id : ids)
            if (mgr.GetSocket(id)->HasOutput())
                return false;
        return true;
    }));
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(clients[i]->Receive(Frame(std::to_string(i)).size()), Frame(std::to_string(i)));
}

// Packets of both kinds may share a connection, and each goes out just as it is stored. Here that
// makes 7 + 6 + 4 = 17 bytes, the last packet being a prefix alone.
TEST_F(SocketServer, QueuedPacketsArriveByteForByteInOrder)
{
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(mgr.Send(id, new BinaryPacket("abc", 3)));
    ASSERT_TRUE(mgr.Send(id, new TextPacket("line\r\n", 6)));
    ASSERT_TRUE(mgr.Send(id, new BinaryPacket(0ul)));
    const std::string expected = Frame("abc") + "line\r\n" + Frame("");
    EXPECT_TRUE(Pump([&] { return !mgr.GetSocket(id)->HasOutput(); }));
    EXPECT_EQ(client.Receive(expected.size()), expected);
    // The count includes the length prefixes.
    EXPECT_EQ(mgr.GetBytesSent(), static_cast<int>(expected.size()));
}

TEST_F(SocketServer, OutputTheSocketCannotTakeWaitsForLaterPasses)
{
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    ASSERT_GE(id, 0);
    // Far more than the kernel buffers hold, so passes must leave part of it queued and resume
    // mid-packet later.
    constexpr int kFrames = 64 * 1024;
    for (int i = 0; i < kFrames; ++i) {
        // Padding every payload to 200 bytes makes each frame 204 long, so frame i starts at i *
        // 204. All frames together are about 13 MB.
        std::string payload = std::to_string(i);
        payload.resize(200, '.');
        ASSERT_TRUE(mgr.Send(id, new BinaryPacket(payload.data(), payload.size())));
    }
    // Nobody is reading yet, so a single pass can't empty the queue.
    mgr.DoSelect(0, 0, 1);
    EXPECT_GT(mgr.GetSocket(id)->GetOutputCount(), 0u);

    std::string received;
    // The client has to drain the connection while this thread pumps; with either side missing,
    // the queue would never become empty. `received` is looked at only after the join.
    std::thread reader([&] { received = client.Receive(static_cast<size_t>(kFrames) * 204); });
    EXPECT_TRUE(Pump([&] { return !mgr.GetSocket(id)->HasOutput(); }));
    reader.join();
    ASSERT_EQ(received.size(), static_cast<size_t>(kFrames) * 204);
    for (int i = 0; i < kFrames; ++i) {
        const std::string frame = received.substr(static_cast<size_t>(i) * 204, 204);
        ASSERT_EQ(frame.substr(0, 4), Prefix(204)) << i;
        ASSERT_EQ(frame.substr(4, std::to_string(i).size()), std::to_string(i)) << i;
    }
}

// Send may be called from several threads while another runs DoSelect. Frames of different threads
// may mix in any order, but they must stay whole, and those of one thread must keep their order.
TEST_F(SocketServer, SendersOnSeveralThreadsWhileAnotherServes)
{
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    ASSERT_GE(id, 0);
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Counts the senders still at work. An empty queue alone doesn't mean the end, because it can
    // run dry between two sends.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string payload = std::to_string(t) + ":" + std::to_string(i);
                mgr.Send(id, new BinaryPacket(payload.data(), payload.size()));
            }
            --running;
        });
    // Each frame is the prefix, the thread number, a colon and the counter: "3:42" takes 4 + 4 = 8
    // bytes. The reader needs the exact sum to know when to stop.
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            total += 4 + std::to_string(t).size() + 1 + std::to_string(i).size();
    std::string received;
    std::thread reader([&] { received = client.Receive(total); });
    EXPECT_TRUE(Pump([&] { return running == 0 && !mgr.GetSocket(id)->HasOutput(); }));
    for (std::thread& sender : senders)
        sender.join();
    reader.join();

    // The counter expected next from each thread; a lost, repeated or overtaken frame breaks the
    // match.
    std::vector<int> next(kThreads, 0);
    size_t at = 0;
    int frames = 0;
    while (at + 4 <= received.size()) {
        // Read as unsigned, since a plain char from 0x80 up could turn negative and spoil the
        // shifts.
        const auto* p = reinterpret_cast<const unsigned char*>(received.data() + at);
        const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        // A smaller length would make the subtraction below wrap around, and 0 would keep the loop
        // in place.
        ASSERT_GE(length, 4u);
        ASSERT_LE(at + length, received.size());
        const std::string payload = received.substr(at + 4, length - 4);
        const int thread = std::stoi(payload.substr(0, payload.find(':')));
        ASSERT_EQ(std::stoi(payload.substr(payload.find(':') + 1)), next[thread]++) << "order of thread " << thread;
        at += length;
        ++frames;
    }
    EXPECT_EQ(frames, kThreads * kEach);
    // Ending exactly on the last byte shows that no part of a frame is left over.
    EXPECT_EQ(at, received.size());
}

// The packet lies on the stack, so a failed Send must not delete it. It is tried with no
// connection at all, with an id not yet given out and with a negative one.
TEST_F(SocketServer, SendToUnknownIdLeavesThePacketWithTheCaller)
{
    BinaryPacket packet("x", 1);
    EXPECT_FALSE(mgr.Send(0, &packet));
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    EXPECT_FALSE(mgr.Send(id + 1, &packet));
    EXPECT_FALSE(mgr.Send(-1, &packet));
}

TEST_F(SocketServer, IdsCountUpAndRemovedConnectionsAreForgotten)
{
    LoopbackClient a, b;
    const int first = AcceptClient(a, true);
    const int second = AcceptClient(b, true);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    mgr.RemoveSocket(mgr.GetSocket(first));
    EXPECT_EQ(mgr.GetSocket(first), nullptr);
    EXPECT_EQ(mgr.GetSocketCount(), 1u);
    EXPECT_TRUE(a.WaitForClose());
    LoopbackClient c;
    // The new connection gets 2 and not the freed 0, so an old id can't come to mean another
    // client.
    EXPECT_EQ(AcceptClient(c, true), 2);
    // Three connections were made, but at most two existed together, and that peak is what is
    // counted.
    EXPECT_EQ(mgr.GetMaxSockets(), 2);
    mgr.Shutdown();
    EXPECT_EQ(mgr.GetSocketCount(), 0u);
    EXPECT_TRUE(b.WaitForClose());
}

// Calling HandleOutput with an empty queue breaks its precondition. It is reported through the
// assert handler, and the connection lives on.
TEST_F(SocketServer, HandleOutputWithNothingQueuedIsReported)
{
    RecordingAssertHandler handler;
    ScopedAssertHandler scoped(&handler);
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    ASSERT_GE(id, 0);
    mgr.GetSocket(id)->HandleOutput();
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].message, "!_lOutList.empty()");
    EXPECT_FALSE(mgr.GetSocket(id)->IsDead());
}

TEST_F(SocketServer, SendNowWritesAtOnceAndTheCallerKeepsThePacket)
{
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    ASSERT_GE(id, 0);
    const BinaryPacket packet("now", 3);
    // The result is the number of bytes written, 4 + 3 = 7. This way round the queue doesn't take
    // ownership, so a packet on the stack is fine; the cast is needed because the parameter isn't
    // const.
    EXPECT_EQ(mgr.GetSocket(id)->SendNow(const_cast<BinaryPacket*>(&packet)), 7);
    EXPECT_EQ(client.Receive(7), Frame("now"));
    EXPECT_EQ(mgr.GetBytesSent(), 7);
}

TEST_F(SocketServer, SendingToAClosedPeerKillsTheConnectionWithoutASignal)
{
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    ASSERT_GE(id, 0);
    client.Close();
    // Without input checks the manager only learns of the close by failing to send.
    EXPECT_TRUE(PumpUntil(
        [&] {
            // A single send isn't enough: the first write after the close may still succeed, and
            // only the peer's answer to it makes a later one fail. A SIGPIPE from such a write
            // would end the whole test program by default.
            mgr.Send(id, new BinaryPacket("ping", 4));
            mgr.DoSelect(0, 20000, 0);
        },
        [&] { return mgr.GetSocket(id) == nullptr; }));
    EXPECT_EQ(mgr.closed.count(id), 1u);
}

// Counts the calls and then passes them on, so the base class still does its part.
class CountingSocket : public NetSocket
{
public:
    using NetSocket::NetSocket;
    void TimeOut() override
    {
        ++timeOuts;
        NetSocket::TimeOut();
    }
    int timeOuts = 0;
};

TEST_F(SocketServer, ExpiredTimeOutIsCalledOnceAndCleared)
{
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(listener.GetPort()));
    // Accepting with nobody waiting returns at once with an invalid handle, so the connection has
    // to be pending first.
    ASSERT_TRUE(WaitReadable(listener.GetSocket(), 10000));
    auto* socket = new CountingSocket(listener.AcceptConnection(nullptr), 0, &mgr, true);
    const int id = mgr.AddSocket(socket);
    // A delay of 0 is due at the next pass but still counts as set; an instant of 0 means that no
    // time-out is pending.
    socket->SetTimeOut(0);
    EXPECT_NE(socket->GetTimeOutInstant(), 0u);
    EXPECT_TRUE(Pump([&] { return socket->GetTimeOutInstant() == 0; }));
    // One more pass after the time-out has fired shows that it isn't called again.
    mgr.DoSelect(0, 2000, 1);
    EXPECT_EQ(socket->timeOuts, 1);

    // Queuing with the clear flag takes a pending time-out back.
    socket->SetTimeOut(60000);
    ASSERT_TRUE(mgr.Send(id, new BinaryPacket(0ul)));
    EXPECT_EQ(socket->GetTimeOutInstant(), 0u);
}

// State 3 asks the next pass to close the handle and report the close, but to keep the NetSocket,
// which moves to state 2. Later passes must leave such an entry without a handle in place.
TEST_F(SocketServer, StateThreeClosesTheSocketButKeepsTheConnection)
{
    LoopbackClient client;
    const int id = AcceptClient(client, true);
    ASSERT_GE(id, 0);
    mgr.GetSocket(id)->SetState(3);
    mgr.DoSelect(0, 0, 1);
    NetSocket* socket = mgr.GetSocket(id);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->GetState(), 2);
    EXPECT_EQ(socket->GetSocket(), kInvalidSocket);
    EXPECT_EQ(mgr.closed.count(id), 1u);
    EXPECT_TRUE(client.WaitForClose());
    mgr.DoSelect(0, 0, 1);
    EXPECT_NE(mgr.GetSocket(id), nullptr);
}

TEST_F(SocketServer, AcceptWithNobodyWaitingAnswersInvalid)
{
    unsigned peer = 123;
    // The call returns without waiting and doesn't touch the address when there is nothing to
    // accept.
    EXPECT_EQ(listener.AcceptConnection(&peer), kInvalidSocket);
    EXPECT_EQ(peer, 123u);
}

TEST(NetListenSocket, ListensOnTheLoopbackAddressOnly)
{
    NetListenSocket listener(0);
    ASSERT_NE(listener.GetSocket(), kInvalidSocket);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(listener.GetSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // The kernel gives address and port in network byte order, while the constant and GetPort use
    // the host's.
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(bound.sin_port), listener.GetPort());
}

TEST(NetListenSocket, PortInUseLeavesTheSocketClosed)
{
    RecordingAssertHandler handler;
    ScopedAssertHandler scoped(&handler);
    NetListenSocket first(0);
    ASSERT_NE(first.GetPort(), 0);
    NetListenSocket second;
    // A port already taken makes Init fail with a report, and the object ends up with no handle
    // and port 0, as if never opened.
    EXPECT_FALSE(second.Init(first.GetPort()));
    EXPECT_EQ(second.GetSocket(), kInvalidSocket);
    EXPECT_EQ(second.GetPort(), 0);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].message, "Failed to bind socket to port");
}

TEST(NetSocket, ConnectSetsNoDelayOnlyWhenAskedAndFailsWithoutListener)
{
    NetListenSocket listener(0);
    for (int delayAllowed : {0, 1}) {
        NetSocket socket;
        ASSERT_TRUE(socket.Connect(INADDR_LOOPBACK, listener.GetPort(), delayAllowed));
        // The -1 counts as switched on, so the second round also proves that getsockopt filled in
        // a 0.
        int noDelay = -1;
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(::getsockopt(socket.GetSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        // The argument allows the delay, so the option is its opposite: 0 switches TCP_NODELAY on,
        // 1 leaves it off.
        EXPECT_EQ(noDelay != 0, delayAllowed == 0);
        EXPECT_EQ(socket.GetPeerAddress(), INADDR_LOOPBACK);
    }
    NetSocket refused;
    // Nobody listens on that port, so the attempt is refused and must not leave an open handle
    // behind.
    EXPECT_FALSE(refused.Connect(INADDR_LOOPBACK, Corvane::Testing::UnusedLoopbackPort(), 0));
    EXPECT_EQ(refused.GetSocket(), kInvalidSocket);
}

TEST(MgrSocketBase, InternalAddressesFollowTheSubnet)
{
    MgrSocketBase mgr;
    // Until a subnet is set, neither of these addresses counts as internal.
    EXPECT_FALSE(mgr.IsInternal(0xC0A80107));
    EXPECT_FALSE(mgr.IsInternal(0xFFFFFFFF));
    // An address belongs when its masked part equals the subnet: 0xC0A80107 with 0xFFFF0000 gives
    // 0xC0A80000, but 0xC0A90107 gives 0xC0A90000.
    mgr.SetSubnet(0xC0A80000, 0xFFFF0000);
    struct Case
    {
        unsigned address;
        bool internal;
    };
    for (const Case& c : {Case{0xC0A80107, true}, Case{0xC0A8FFFF, true}, Case{0x0A000001, false},
                          Case{0xC0A90107, false}}) {
        EXPECT_EQ(mgr.IsInternal(c.address), c.internal) << std::hex << c.address;
    }

    // Accepted connections take the flag from the manager.
    NetSocket inside(kInvalidSocket, 0xC0A80107, &mgr, true);
    // The constructor works out the flag from the peer address, so no real connection is needed.
    NetSocket outside(kInvalidSocket, 0x0A000001, &mgr, true);
    EXPECT_TRUE(inside.IsInternalPeer());
    EXPECT_FALSE(outside.IsInternalPeer());
}

TEST(MgrSocketBase, HostNameLookups)
{
    EXPECT_EQ(MgrSocketBase::GetHostByName("localhost"), INADDR_LOOPBACK);
    EXPECT_EQ(MgrSocketBase::GetHostByName("127.0.0.1"), INADDR_LOOPBACK);
    RecordingAssertHandler handler;
    ScopedAssertHandler scoped(&handler);
    // A failed lookup answers 0 and makes one report, so callers have to treat 0 as no address.
    EXPECT_EQ(MgrSocketBase::GetHostByName(""), 0u);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].message, "Error with GetHostByName");
    const char* name = MgrSocketBase::GetHostByAddr(INADDR_LOOPBACK);
    ASSERT_NE(name, nullptr);
    EXPECT_GT(std::strlen(name), 0u);
    // The returned name has at most 31 characters, so a host's longer name can't come back whole.
    EXPECT_LE(std::strlen(name), 31u);
}

}
