/*
 * Checks a thread object's life cycle from idle through running to finished, and what Start and
 * Stop return along the way. The helper thread blocks in Run until its flag is set, either by the
 * test or by WakeThread when it is meant to obey a stop. A test can therefore hold it in the
 * running state for as long as it needs. Start does not wait for that state, so the tests poll for
 * it.
 */
#include "server/shared/SimpleThread.h"

#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using Corvane::SimpleThread;
using Corvane::Testing::WaitUntil;

namespace {

// Waits until asked to stop (when `obeys`) or until released by the test.
class WaitingThread : public SimpleThread
{
public:
    explicit WaitingThread(bool obeys) : _obeys(obeys) {}
    ~WaitingThread() override
    {
        // Releasing first lets even a disobedient thread end. Stop must come here, not later,
        // because Run still uses the mutex and condition variable of this class.
        Release();
        Stop();
    }

    void Run() override
    {
        ++runs;
        std::unique_lock<std::mutex> lock(_lock);
        // The predicate covers a release that comes before the wait begins; the notification alone
        // would be lost.
        _signal.wait(lock, [this] { return _released; });
    }
    void OnThreadExit() override { exitSeenInRun = GetState() == StateRunning; }

    void Release()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _released = true;
        _signal.notify_all();
    }

    std::atomic<int> runs{0};
    std::atomic<bool> exitSeenInRun{false};

protected:
    void WakeThread() override
    {
        if (_obeys)
            Release();
    }

private:
    bool _obeys;
    std::mutex _lock;
    std::condition_variable _signal;
    bool _released = false;
};

TEST(SimpleThreadTest, RunsOnceAndEndsFinishedAfterTheExitHook)
{
    WaitingThread thread(true);
    EXPECT_EQ(thread.GetState(), SimpleThread::StateIdle);
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return thread.GetState() == SimpleThread::StateRunning; }));
    EXPECT_NE(thread.GetThreadId(), 0u);
    thread.Release();
    ASSERT_TRUE(WaitUntil([&] { return thread.GetState() == SimpleThread::StateFinished; }));
    EXPECT_TRUE(thread.exitSeenInRun);
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_FALSE(thread.Start()); // never restarted
    EXPECT_EQ(thread.runs, 1);
}

TEST(SimpleThreadTest, StopAsksTheThreadToEnd)
{
    WaitingThread thread(true);
    ASSERT_TRUE(thread.Start());
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_EQ(thread.GetState(), SimpleThread::StateFinished);
}

TEST(SimpleThreadTest, StopOfANeverStartedThreadDoesNothing)
{
    WaitingThread thread(true);
    EXPECT_EQ(thread.Stop(), 0);
    EXPECT_EQ(thread.GetState(), SimpleThread::StateIdle);
}

TEST(SimpleThreadTest, AThreadThatIgnoresTheRequestIsWaitedForPastTheBound)
{
    WaitingThread thread(false);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return thread.GetState() == SimpleThread::StateRunning; }));
    std::thread releaser([&] {
        // The release comes 300 ms after Stop's bound, so Stop has to report the overrun with 1
        // and still wait for the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(SimpleThread::kStopWaitMs + 300));
        thread.Release();
    });
    EXPECT_EQ(thread.Stop(), 1);
    EXPECT_EQ(thread.GetState(), SimpleThread::StateFinished);
    releaser.join();
}

}
