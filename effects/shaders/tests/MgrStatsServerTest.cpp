#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "effects/shaders/IPCWrapperTCPIP.h"
#include "effects/shaders/MgrStats.h"
#include "testsupport/Loopback.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

namespace {

using Corvane::Testing::LoopbackClient;
using Corvane::Testing::LoopbackListener;

// A loopback port nobody listens on right now, so parallel test runs never share one.
int FreePort()
{
    LoopbackListener probe;
    return probe.Port();
}

// The server listens only between clients; keep trying until it does.
bool ConnectWhenListening(LoopbackClient& client, int port)
{
    return Corvane::Testing::WaitUntil([&] { return client.Connect(static_cast<unsigned short>(port)); },
                                       Corvane::Testing::kNetWait);
}

// The kernel's table of IPv4 TCP sockets in the listening state: "ADDR:PORT" in its hex form.
bool ListensOn(const char* hexAddress, int port)
{
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%s:%04X", hexAddress, port);
    std::string line;
    while (std::getline(table, line))
    {
        if (line.find(std::string(" ") + wanted + " ") != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    }
    return false;
}

class ServerEnvironment
{
public:
    ServerEnvironment() { setenv("MGR_STATS_DUMP_TCPIP", "1", 1); }
    ~ServerEnvironment() { unsetenv("MGR_STATS_DUMP_TCPIP"); }
};

std::string NewStatRecord(const std::string& name, char typeCode, int id)
{
    std::string record(1, '\x01');
    const uint32_t length = static_cast<uint32_t>(name.size());
    for (int shift = 0; shift < 32; shift += 8)
        record.push_back(static_cast<char>((length >> shift) & 0xFF));
    record += name;
    record.push_back(typeCode);
    for (int shift = 0; shift < 32; shift += 8)
        record.push_back(static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF));
    return record;
}

class MgrStatsServerTest : public ::testing::Test
{
protected:
    ServerEnvironment environment;
    int port = FreePort();
    MgrStats manager{port};
};

TEST_F(MgrStatsServerTest, ClientReceivesNewestFirstAndIsClosedAfterOneByte)
{
    ASSERT_TRUE(manager.IsServerRunning());
    manager.CreateNewStat(nullptr, "a", Stat::TypeHitCount);
    manager.CreateNewStat(nullptr, "b", Stat::TypeTime);
    const std::string expected = NewStatRecord("b", 2, 1) + NewStatRecord("a", 1, 0);

    LoopbackClient client;
    ASSERT_TRUE(ConnectWhenListening(client, port));
    EXPECT_EQ(client.Receive(expected.size()), expected);
    EXPECT_TRUE(client.Send("x"));
    EXPECT_TRUE(client.WaitForClose());

    // The next client is served the same way.
    LoopbackClient next;
    ASSERT_TRUE(ConnectWhenListening(next, port));
    EXPECT_EQ(next.Receive(expected.size()), expected);
}

TEST_F(MgrStatsServerTest, ListensOnLoopbackOnly)
{
    LoopbackClient client;
    ASSERT_TRUE(ConnectWhenListening(client, port));
    client.Send("x");
    ASSERT_TRUE(client.WaitForClose());
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return ListensOn("0100007F", port); }, Corvane::Testing::kNetWait));
    EXPECT_FALSE(ListensOn("00000000", port));
}

TEST_F(MgrStatsServerTest, ClientsThatVanishMidRecordLeaveTheServerWorking)
{
    // Enough records that the server is still sending when the client goes: its send then fails
    // on a closed connection, which must neither raise SIGPIPE nor stop the server.
    std::string expected;
    for (int id = 0; id < 20000; ++id)
    {
        const std::string name = "statistic number " + std::to_string(id) + " with a long name";
        manager.CreateNewStat(nullptr, name, Stat::TypeHitCount);
        expected.insert(0, NewStatRecord(name, 1, id));
    }
    // Clients go after part of a record, the last before reading anything.
    for (size_t keep : {1u, 3u, 7u, 0u})
    {
        SCOPED_TRACE(keep);
        LoopbackClient vanishing;
        ASSERT_TRUE(ConnectWhenListening(vanishing, port));
        EXPECT_EQ(vanishing.Receive(keep).size(), keep);
        vanishing.Close();
    }

    // A connection that queued while the server was busy with an earlier client is dropped when
    // the server stops listening; a client then simply connects again.
    std::string received;
    for (int attempt = 0; attempt < 20 && received.empty(); ++attempt)
    {
        LoopbackClient client;
        ASSERT_TRUE(ConnectWhenListening(client, port));
        received = client.Receive(expected.size());
    }
    EXPECT_EQ(received, expected);
}

TEST_F(MgrStatsServerTest, ShutdownEndsASilentClientsSession)
{
    manager.CreateNewStat(nullptr, "a", Stat::TypeHitCount);
    LoopbackClient client;
    ASSERT_TRUE(ConnectWhenListening(client, port));
    EXPECT_EQ(client.Receive(NewStatRecord("a", 1, 0).size()), NewStatRecord("a", 1, 0));
    manager.Shutdown();
    EXPECT_FALSE(manager.IsServerRunning());
    EXPECT_TRUE(client.WaitForClose());
}

TEST(MgrStatsServerEnvironmentTest, BothVariablesStartOnlyTheServer)
{
    Corvane::Testing::TempDir folder;
    const std::string path = folder.File("stats.txt");
    ServerEnvironment environment;
    setenv("MGR_STATS_DUMP_FILE", path.c_str(), 1);
    MgrStats manager(FreePort());
    unsetenv("MGR_STATS_DUMP_FILE");
    EXPECT_TRUE(manager.IsServerRunning());
    EXPECT_FALSE(manager.HasDumpFile());
    // Waiting for a client, the server still stops at once.
    manager.Shutdown();
    EXPECT_FALSE(manager.IsServerRunning());
    EXPECT_FALSE(std::ifstream(path).good());
}

bool PortIsFree(int port)
{
    if (port <= 0 || port > 65535)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

TEST(IPCWrapperTCPIPTest, BindsTheFirstFreePortOfItsRange)
{
    // A busy port whose successor is free.
    std::unique_ptr<LoopbackListener> busy;
    for (int attempt = 0; attempt < 50 && !busy; ++attempt)
    {
        busy = std::make_unique<LoopbackListener>();
        if (!PortIsFree(busy->Port() + 1))
            busy.reset();
    }
    ASSERT_TRUE(busy);
    const int first = busy->Port();

    IPCWrapperTCPIP server(first, first + 1);
    bool accepted = false;
    std::thread waiter([&] { accepted = server.WaitForClient(); });
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return server.GetBoundPort() != 0; }));
    EXPECT_EQ(server.GetBoundPort(), first + 1);
    LoopbackClient client;
    EXPECT_TRUE(client.Connect(static_cast<unsigned short>(first + 1)));
    waiter.join();
    EXPECT_TRUE(accepted);

    // A range whose only port is busy fails.
    IPCWrapperTCPIP refused(first, first);
    EXPECT_FALSE(refused.WaitForClient());
    EXPECT_EQ(refused.GetBoundPort(), -1);
}

TEST(IPCWrapperTCPIPTest, UnblockEndsAWaitFromAnotherThread)
{
    IPCWrapperTCPIP server(FreePort(), 65535);
    bool result = true;
    std::thread waiter([&] { result = server.WaitForClient(); });
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return server.GetBoundPort() > 0; }));
    server.Unblock();
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(server.GetBoundPort(), -1);

    // Cancelled before the wait began: it fails without waiting.
    IPCWrapperTCPIP early(FreePort(), 65535);
    early.Unblock();
    EXPECT_FALSE(early.WaitForClient());
}

TEST(IPCWrapperTCPIPTest, ClientAndServerEndsTalk)
{
    const int port = FreePort();
    IPCWrapperTCPIP server(port, port);
    bool accepted = false;
    std::thread waiter([&] { accepted = server.WaitForClient(); });
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return server.GetBoundPort() > 0; }));

    IPCWrapperTCPIP client(port, port);
    EXPECT_TRUE(Corvane::Testing::WaitUntil([&] { return client.Connect(); }));
    waiter.join();
    ASSERT_TRUE(accepted);
    EXPECT_GE(server.GetSocket(), 0);

    EXPECT_EQ(client.Send("hello", 5), 5);
    char buffer[8] = {};
    EXPECT_EQ(server.Receive(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    EXPECT_EQ(server.Send("abc", 3), 3);
    EXPECT_TRUE(Corvane::Testing::WaitUntil([&] { return client.GetCountBytesAvailable() == 3; }));
    EXPECT_TRUE(client.Poll());
    EXPECT_EQ(client.Receive(buffer, 3), 3);

    // The peer closes: a partial receive answers what came, polling sees the close.
    EXPECT_EQ(server.Send("z", 1), 1);
    server.Close();
    EXPECT_EQ(client.Receive(buffer, 4), 1);
    EXPECT_FALSE(client.Poll());
    EXPECT_EQ(client.GetSocket(), -1);
    EXPECT_EQ(client.Receive(buffer, 1), -1);
    EXPECT_EQ(client.Send("x", 1), -1);
}

}
