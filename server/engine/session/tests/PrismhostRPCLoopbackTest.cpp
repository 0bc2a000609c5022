// The endpoint over the real transport: a client on the loopback address says hello, sends while
// the server starts, pauses and drains, hears the back channel and goes away.
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/events/tests/EventTestFakes.h"
#include "server/engine/session/PrismhostRPC.h"
#include "server/engine/testing/ServerFakes.h"
#include "server/shared/tests/RpcTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace Corvane::RemoteAPI;
using EventTesting::Log;
using Lines = std::vector<std::string>;

namespace {

// Writes into the same log as the fake server, so a single Take shows calls to either in the order
// they came.
class LoggingPlugin : public ServerTesting::StubRPCPlugin
{
public:
    explicit LoggingPlugin(Log& log) : log(log) {}
    bool Init(IPrismhostRPCAPI*, const ClientHello* hello) override
    {
        log.Add(std::string("plugin init ") + hello->clientName);
        return true;
    }
    bool OnMessage(uint32_t type, const void* data, uint32_t length) override
    {
        log.Add("message " + std::to_string(type) + " " + std::string(static_cast<const char*>(data), length));
        return true;
    }
    Log& log;
};

// Polls instead of blocking, since packets cross the real transport on their own time. A thousand
// rounds of 5 ms give at least five seconds, and the last call counts a condition that came true
// during the final sleep.
bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}

TEST(PrismhostRPCLoopback, AClientSessionFromHelloToClose)
{
    Log log;
    EventTesting::FakeServer server(log);
    LoggingPlugin plugin(log);
    PrismhostRPC rpc;
    rpc.SetServer(&server);
    // Another program may take the chosen port first.
    uint16_t port = 0;
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
        const uint16_t candidate = Testing::UnusedLoopbackPort();
        // The back channel uses the next port up: 65534 still leaves 65535, while 65535 + 1 would
        // wrap to 0 in sixteen bits. A zero candidate or a failed Listen leads to another try,
        // fifty at most.
        if (candidate != 0 && candidate < 65535 && rpc.Listen(candidate))
            port = candidate;
    }
    ASSERT_NE(port, 0);

    std::unique_ptr<IClientRPC> client(CreateClientRPC());
    Testing::RecordingHandler clientHandler;
    clientHandler.rpc = client.get();
    clientHandler.autoDispatch = true;
    const ChannelConfig request = Testing::Loopback(port);
    const ChannelConfig back = Testing::Loopback(static_cast<uint16_t>(port + 1));
    ASSERT_TRUE(client->Connect(&request, &back, &clientHandler));
    ASSERT_TRUE(WaitFor([&] { return rpc.IsConnected(); })) << "the hello is dispatched as it arrives";
    EXPECT_STREQ(rpc.GetHello().clientName, "Glintview For Hexloft 2015");

    ASSERT_TRUE(rpc.SetRPCPlugin(&plugin));
    rpc.SetDispatchMode(IPrismhostRPC::kPluginsReady);
    ASSERT_TRUE(client->Send(2, "a", 1));
    ASSERT_TRUE(client->Send(4, "b", 1));
    // Both messages must be through before the pause. One still under way would be held with the
    // next three, and the pending count would no longer stop at 3.
    ASSERT_TRUE(WaitFor([&] { return log.Count("message 4 b") == 1; }));

    rpc.PauseDispatch();
    for (const char* text : {"c", "d", "e"})
        ASSERT_TRUE(client->Send(5, text, 1));
    ASSERT_TRUE(WaitFor([&] { return rpc.GetPending() == 3; }));
    EXPECT_EQ(log.Count("message 5 c"), 0u);
    // The three held messages are delivered before this call returns, which is why the log is
    // taken next without waiting.
    rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    EXPECT_EQ(log.Take(), (Lines{"plugin init Glintview For Hexloft 2015", "message 2 a", "message 4 b",
                                 "message 5 c", "message 5 d", "message 5 e"}));
    EXPECT_EQ(rpc.GetPending(), 0);

    ASSERT_TRUE(rpc.SendMessage(40, "z", 1));
    ASSERT_TRUE(WaitFor([&] {
        // One snapshot serves the whole search, so begin and end belong to the same container.
        const auto events = clientHandler.Events();
        return std::find(events.begin(), events.end(), "message 40 z") != events.end();
    }));

    client->Close();
    ASSERT_TRUE(WaitFor([&] { return !rpc.IsConnected(); }));
    // The earlier Take emptied the log, so the disconnect has to be the only line since.
    EXPECT_EQ(log.Take(), Lines{"client disconnected"});
}
