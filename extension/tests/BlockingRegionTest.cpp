// The API object's waits on the network run in the region the host's interpreter lends: connect,
// every send and close go through it, the region's cancel (an interrupt of the calling thread)
// ends a wait at once, and a region that runs no wait still leaves the endpoint closed.
#include "ServerHarness.h"

#include "extension/BlockingRegion.h"

#include "testsupport/Loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace GXTesting;
using namespace std::chrono_literals;

namespace {

// Runs each wait in place, as the interpreter's region does, and counts them. With an interrupt
// time set, another thread calls the region's cancel that long into each wait; when refusing, it
// runs no wait, as for a thread that was interrupted before.
class TestRegion : public IBlockingRegion
{
public:
    bool Run(const std::function<void()>& wait, const std::function<void()>& cancel) override
    {
        ++runs;
        if (refuse)
            return false;
        std::thread interrupter;
        if (interruptAfter > 0ms)
            interrupter = std::thread([&] {
                std::this_thread::sleep_for(interruptAfter);
                cancel();
            });
        wait();
        if (interrupter.joinable())
            interrupter.join();
        return true;
    }

    std::atomic<int> runs{0};
    bool refuse = false;
    std::chrono::milliseconds interruptAfter{0};
};

// An API object that waits in a test region, connected to a recording server.
class ConnectedThroughRegion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(server.port, 0);
        api.SetBlockingRegion(&region);
        PointAt(api, server.port);
        ASSERT_TRUE(api.connect(true));
    }

    RecordingServer server;
    TestRegion region;
    VelmRndAPIImp api;
};

TEST_F(ConnectedThroughRegion, ConnectSendsAndCloseEachWaitInTheRegion)
{
    EXPECT_EQ(region.runs, 1);
    EXPECT_TRUE(api.remove_material(3));
    EXPECT_TRUE(api.update_view("eye"));
    EXPECT_TRUE(api.end_sync_progress());
    EXPECT_EQ(region.runs, 4);
    EXPECT_TRUE(api.is_connected());
    api.is_sync_pending();
    EXPECT_EQ(region.runs, 4); // polling waits for nothing
    EXPECT_TRUE(api.close());
    EXPECT_EQ(region.runs, 5);
    EXPECT_TRUE(server.WaitForCount(3));
}

TEST_F(ConnectedThroughRegion, ACallInterruptedBeforeItsWaitFailsAndCloseStillEndsTheSession)
{
    region.refuse = true;
    EXPECT_FALSE(api.remove_material(3));
    EXPECT_TRUE(api.close());
    EXPECT_FALSE(api.is_connected());
    EXPECT_TRUE(Corvane::Testing::WaitUntil([&] { return server.closed.load(); }));
    EXPECT_EQ(server.Count(), 0u);
    EXPECT_FALSE(api.connect(true));
    EXPECT_FALSE(api.is_connected());
}

// The connect would try for two minutes; ended by the interrupt it ends far sooner, however loaded
// the machine. (An interrupt that comes before the wait begins counts too.)
TEST(BlockingRegionTest, AnInterruptEndsAConnectThatWaitsForAServer)
{
    TestRegion region;
    region.interruptAfter = 200ms;
    VelmRndAPIImp api;
    api.SetBlockingRegion(&region);
    const uint16_t port = Corvane::Testing::UnusedLoopbackPort();
    constexpr auto kTrying = 120s;
    api.SetConnectionForTesting(port, uint16_t(port + 1), uint32_t(std::chrono::milliseconds(kTrying).count()), 500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(api.connect(true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kTrying / 2);
    EXPECT_FALSE(api.is_connected());
    EXPECT_FALSE(api.close()); // the failed connect left no endpoint
}

}
