// The worker that maps the picture again after a tone-map change, off the window's thread.

#include "server/shared/CoalescingWorker.h"

#include "testsupport/ThreadState.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace Corvane {
namespace {

using Testing::CurrentThreadId;
using Testing::ThreadSleepsOrHasEnded;
using Testing::WaitUntil;

// A job that reads the value the requests change, notes it, and waits in its first run until the
// test lets it go.
struct HeldJob
{
    void Run()
    {
        seen.push_back(value.load());
        running = true;
        while (holdFirst.load() && seen.size() == 1)
            std::this_thread::yield();
    }
    std::atomic<int> value{0};
    std::atomic<bool> holdFirst{true};
    std::atomic<bool> running{false};
    std::vector<int> seen;
};

// A burst of requests while a run is under way: each returns at once, and they all fold into one
// more run, which reads the last value.
TEST(CoalescingWorker, ABurstDuringARunFoldsIntoOneRunOfTheLastValue)
{
    HeldJob job;
    CoalescingWorker worker([&] { job.Run(); });
    job.value = 1;
    worker.Request();
    ASSERT_TRUE(WaitUntil([&] { return job.running.load(); }));
    for (int value = 2; value <= 50; ++value) {
        job.value = value;
        worker.Request();
    }
    EXPECT_EQ(worker.Runs(), 0u) << "the requests did not wait for the run under way";
    job.holdFirst = false;
    worker.WaitIdle();
    EXPECT_EQ(worker.Runs(), 2u);
    EXPECT_EQ(job.seen, (std::vector<int>{1, 50}));

    // Once idle, the next request runs again.
    job.value = 51;
    worker.Request();
    worker.WaitIdle();
    EXPECT_EQ(job.seen.back(), 51);
    EXPECT_EQ(worker.Runs(), 3u);
}

TEST(CoalescingWorker, NothingRunsUnasked)
{
    unsigned runs = 0;
    CoalescingWorker worker([&] { ++runs; });
    worker.WaitIdle();
    EXPECT_EQ(worker.Runs(), 0u);
    EXPECT_EQ(runs, 0u);
}

// The worker's end waits for the run under way, whose job may still use what the owner holds,
// and drops the one asked for after it.
TEST(CoalescingWorker, EndingWaitsForTheRunUnderWayAndDropsTheNext)
{
    HeldJob job;
    auto worker = std::make_unique<CoalescingWorker>([&] { job.Run(); });
    worker->Request();
    ASSERT_TRUE(WaitUntil([&] { return job.running.load(); }));
    worker->Request();
    std::atomic<bool> ended{false};
    std::atomic<long> ending{0};
    std::thread end([&] {
        ending = CurrentThreadId();
        worker.reset();
        ended = true;
    });
    // The end has asked the worker to stop and waits for the run.
    ASSERT_TRUE(WaitUntil([&] { return ending.load() != 0 && ThreadSleepsOrHasEnded(ending.load()); },
                          std::chrono::seconds(60)));
    EXPECT_FALSE(ended.load());
    job.holdFirst = false;
    end.join();
    EXPECT_EQ(job.seen.size(), 1u);
}

}
}
