// The pool that runs a frame's tasks: every index of a run exactly once, runs one after the other
// with nothing of one leaking into the next, whether the workers slept or still waited awake from
// the run before.

#include "rt/WorkerPool.h"
#include "platform/os/ThreadPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

namespace beamkit::testing {
namespace {

using rt::WorkerPool;

// Runs `count` tasks and checks that each index ran once, on a worker number the pool has.
void ExpectEveryIndexOnce(WorkerPool& pool, int count)
{
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
    std::atomic<int> badWorker{0};
    pool.Run(count, [&](int index, int worker) {
        seen[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
        if (worker < 0 || worker >= pool.Workers())
            badWorker.fetch_add(1, std::memory_order_relaxed);
    });
    int wrong = 0;
    for (const std::atomic<int>& s : seen)
        wrong += s.load() != 1 ? 1 : 0;
    EXPECT_EQ(wrong, 0) << count << " tasks on " << pool.Workers() << " workers";
    EXPECT_EQ(badWorker.load(), 0);
}

TEST(WorkerPool, EveryIndexRunsOnceWhateverTheGapBeforeTheRun)
{
    // Gaps: none (the workers still wait awake from the run before), shorter than that wait, and
    // long past it (they sleep and are woken); and each of them after the caller said that no run
    // follows soon (the workers go to sleep at once, or are on their way there).
    using std::chrono::microseconds;
    for (int workers : {1, 4, 8})
        for (bool rest : {false, true})
            for (microseconds gap : {microseconds{0}, microseconds{30}, microseconds{5000}}) {
                SCOPED_TRACE(::testing::Message() << workers << " workers, gap " << gap.count() << " us" << (rest ? ", resting" : ""));
                WorkerPool pool(workers);
                EXPECT_EQ(pool.Workers(), workers);
                for (int count : {0, 1, 3, 64, 1000}) {
                    if (rest)
                        pool.Rest();
                    if (gap.count() > 0)
                        std::this_thread::sleep_for(gap);
                    ExpectEveryIndexOnce(pool, count);
                }
            }
}

TEST(WorkerPool, ManyShortRunsInARow)
{
    // The renderer's pattern: runs of a few tasks each in quick succession; a worker still on a
    // run, or still waiting awake after it, must not take the next run's tasks as its own twice.
    WorkerPool pool(6);
    for (int round = 0; round < 500; ++round)
        ExpectEveryIndexOnce(pool, round % 11);
}

TEST(WorkerPool, CancelStopsTheTasksNotStarted)
{
    WorkerPool pool(4);
    std::atomic<int> ran{0};
    std::atomic<bool> cancelled{false};
    pool.Run(100000, [&](int index, int) {
        ran.fetch_add(1, std::memory_order_relaxed);
        if (index == 10) {
            pool.Cancel();
            cancelled.store(true, std::memory_order_release);
        } else if (index > 10) {
            // Hold every task past the cancelling one until the cancel is made, so that a
            // cancelling thread the scheduler sets aside cannot let the others run the whole list.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!cancelled.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
        }
    });
    // Each thread finishes at most the task it had taken when the cancel came.
    EXPECT_GE(ran.load(), 11);
    EXPECT_LE(ran.load(), 11 + pool.Workers());
    // The next run is whole again.
    ExpectEveryIndexOnce(pool, 500);
}

TEST(WorkerPool, WorkersRunNicerThanTheCaller)
{
    // The window's thread of the server must get a processor before a frame's workers; the
    // caller's own share (worker 0) keeps the caller's priority.
    using Corvane::Os::ThreadNiceness;
    const int caller = ThreadNiceness();
    const int expected = std::min(ThreadNiceness(::getpid()) + Corvane::Os::kBackgroundWorkerNiceness, 19);
    WorkerPool pool(4);
    std::vector<std::atomic<int>> niceness(4);
    for (std::atomic<int>& n : niceness)
        n = -100;
    pool.Run(64, [&](int, int worker) {
        niceness[static_cast<std::size_t>(worker)] = ThreadNiceness();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(niceness[0].load(), caller);
    int workersSeen = 0;
    for (int w = 1; w < 4; ++w) {
        const int n = niceness[static_cast<std::size_t>(w)].load();
        if (n == -100)
            continue; // this worker took no task
        ++workersSeen;
        EXPECT_EQ(n, expected) << "worker " << w;
    }
    EXPECT_GT(workersSeen, 0);
}

TEST(WorkerPool, DestroyedWhileWorkersWaitAwake)
{
    for (int i = 0; i < 20; ++i) {
        WorkerPool pool(4);
        if (i % 2 == 0)
            ExpectEveryIndexOnce(pool, 10); // the workers now wait awake for the next run
    }
}

}
}
