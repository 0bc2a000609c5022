// The worker that frees what a thread let go of (a replaced tone map) off that thread.

#include "server/shared/DeletionWorker.h"

#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Corvane {
namespace {

using Testing::WaitUntil;

// Notes the thread and the order of each deletion; the first one waits until the test lets it go.
struct DeletionLog
{
    void Deleted(int id)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(id);
            threads.push_back(std::this_thread::get_id());
        }
        started = true;
        while (hold.load() && id == 1)
            std::this_thread::yield();
    }
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<bool> started{false};
    std::atomic<bool> hold{false};
};

// Deletions handed over while one runs: none waits for it, all run on the worker's thread in the
// order handed over, and Finish returns once they have.
TEST(DeletionWorker, RunsOffTheHandingThreadInOrderWithoutWaiting)
{
    DeletionLog log;
    log.hold = true;
    DeletionWorker worker;
    worker.Delete([&] { log.Deleted(1); });
    ASSERT_TRUE(WaitUntil([&] { return log.started.load(); }));
    for (int id = 2; id <= 5; ++id)
        worker.Delete([&, id] { log.Deleted(id); });
    {
        std::lock_guard<std::mutex> guard(log.lock);
        EXPECT_EQ(log.order, (std::vector<int>{1})) << "a deletion ran on the handing thread";
    }
    log.hold = false;
    worker.Finish();
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3, 4, 5}));
    for (std::thread::id thread : log.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
    worker.Delete({});
    worker.Finish();
    EXPECT_EQ(log.order.size(), 5u) << "an empty deletion is none";
}

// The worker's end finishes what was handed over: nothing is left undeleted.
TEST(DeletionWorker, EndingFinishesEveryDeletion)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    {
        DeletionWorker worker;
        for (int i = 0; i < 100; ++i)
            worker.Delete([count] { ++*count; });
    }
    EXPECT_EQ(count->load(), 100);
}

}
}
