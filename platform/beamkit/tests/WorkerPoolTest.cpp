// The pool that runs a frame's tasks: every index of a run exactly once, runs one after the other
// with nothing of one leaking into the next, whether the workers slept, were woken ahead of the
// run or still waited awake from the run before.

#include "rt/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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
    struct Case
    {
        int workers;
        bool prewake;
        std::chrono::microseconds gap; // before each run: none (workers awake), or past their waiting awake
    };
    const Case cases[] = {
        {1, false, std::chrono::microseconds{0}},  {1, true, std::chrono::microseconds{0}},
        {4, false, std::chrono::microseconds{0}},  {4, true, std::chrono::microseconds{0}},
        {4, false, std::chrono::microseconds{5000}}, {4, true, std::chrono::microseconds{5000}},
        {8, true, std::chrono::microseconds{300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, prewake " << c.prewake << ", gap " << c.gap.count() << " us");
        WorkerPool pool(c.workers);
        EXPECT_EQ(pool.Workers(), c.workers);
        for (int count : {0, 1, 3, 64, 1000}) {
            if (c.prewake)
                pool.Prewake();
            if (c.gap.count() > 0)
                std::this_thread::sleep_for(c.gap);
            ExpectEveryIndexOnce(pool, count);
        }
    }
}

TEST(WorkerPool, ManyShortRunsInARowWithPrewakesBetween)
{
    // The renderer's pattern: a prewake, a little serial work, then runs of a few tasks each in
    // quick succession; a worker still on a run must not take the next run's tasks as its own.
    WorkerPool pool(6);
    for (int round = 0; round < 300; ++round) {
        if (round % 3 == 0)
            pool.Prewake();
        if (round % 7 == 0)
            pool.Prewake(); // a second one before the run changes nothing
        ExpectEveryIndexOnce(pool, round % 11);
    }
}

TEST(WorkerPool, CancelStopsTheTasksNotStarted)
{
    WorkerPool pool(4);
    std::atomic<int> ran{0};
    pool.Run(100000, [&](int index, int) {
        ran.fetch_add(1, std::memory_order_relaxed);
        if (index == 10)
            pool.Cancel();
    });
    // Each worker finishes at most the task it is on when the cancel comes.
    EXPECT_GE(ran.load(), 11);
    EXPECT_LE(ran.load(), 11 + pool.Workers() * 2);
    // The next run is whole again.
    ExpectEveryIndexOnce(pool, 500);
}

TEST(WorkerPool, DestroyedWhileWorkersWaitAwakeOrPrewoken)
{
    for (int i = 0; i < 20; ++i) {
        WorkerPool pool(4);
        if (i % 2 == 0)
            ExpectEveryIndexOnce(pool, 10); // the workers now wait awake for the next run
        else
            pool.Prewake();
    }
}

}
}
