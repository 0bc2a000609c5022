/*
 * Checks the locking primitives with real threads, and the timer that measures them. Exclusion is
 * shown by a second thread that must still be waiting after 50 ms and must finish once the lock is
 * released. The condition variable is bound to a mutex with SetLock before use; Sleep gives that
 * mutex up while waiting and holds it again on return. Waits that ought to end are bounded or
 * polled, so a lost wake-up is reported as a failed check.
 */
#include "core/ConditionVariable.h"
#include "core/ManualTimer.h"
#include "core/Mutex.h"
#include "core/Uncopyable.h"

#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Corvane;

namespace {

// Generous, because it is used up only when a thread fails to finish; a passing test goes on as
// soon as the thread is done.
constexpr auto kBound = std::chrono::seconds(10);

struct Owner : private Uncopyable
{
};

}

// Deriving from the base is enough to lose both copy operations, even though Owner declares
// nothing itself.
static_assert(!std::is_copy_constructible_v<Owner> && !std::is_copy_assignable_v<Owner>);
static_assert(!std::is_copy_constructible_v<Mutex> && !std::is_copy_constructible_v<ConditionVariable>);

TEST(Mutex, ReentrantForItsOwnerAndExclusiveForOthers)
{
    Mutex mutex;
    mutex.Acquire();
    mutex.Acquire();
    mutex.Release();

    // Atomic, because it is read here while the other thread may still be running.
    std::atomic<bool> entered {false};
    auto other = std::async(std::launch::async, [&] {
        mutex.Acquire();
        entered = true;
        mutex.Release();
    });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "one Release of two Acquires keeps the lock";
    EXPECT_FALSE(entered);
    mutex.Release();
    ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(entered);
}

// The owner takes it again; another thread is refused at once while it is held, and takes it once
// it is free.
TEST(Mutex, TryAcquireNeverWaitsForAnotherOwner)
{
    Mutex mutex;
    ASSERT_TRUE(mutex.TryAcquire());
    ASSERT_TRUE(mutex.TryAcquire()) << "re-entrant for its owner";
    mutex.Release();
    // The launch policy matters: a deferred call would run inside get() on this thread, which owns
    // the mutex, and would succeed.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.TryAcquire(); }).get());
    mutex.Release();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    // The release has to happen on the thread that took the mutex, so it is done
                    // inside the task.
                    const bool taken = mutex.TryAcquire();
                    if (taken)
                        mutex.Release();
                    return taken;
                }).get());
}

TEST(Mutex, SerialisesIncrements)
{
    Mutex mutex;
    // A plain variable, so only the mutex keeps two threads from reading the same old value and
    // losing an increment.
    long long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                mutex.Acquire();
                ++counter;
                mutex.Release();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 4 * 20000);
}

TEST(ConditionVariable, WakeAndWakeAllReleaseSleepers)
{
    Mutex mutex;
    ConditionVariable condition;
    condition.SetLock(&mutex);
    int tickets = 0;
    int sleeping = 0;

    auto sleeper = [&] {
        mutex.Acquire();
        ++sleeping;
        // The condition is tested again after each wake-up, so a sleeper that wakes without a
        // ticket goes back to sleep.
        while (tickets == 0)
            condition.Sleep(0xFFFFFFFFu);
        --tickets;
        --sleeping;
        mutex.Release();
    };
    auto sleepingNow = [&] {
        mutex.Acquire();
        const int count = sleeping;
        mutex.Release();
        return count;
    };

    std::vector<std::future<void>> sleepers;
    for (int i = 0; i < 3; ++i)
        sleepers.push_back(std::async(std::launch::async, sleeper));
    // A sleeper raises the count under the mutex and gives the mutex up only inside Sleep. Seeing
    // 3 here therefore means that all three are waiting, and the wake-up below cannot come too
    // early.
    ASSERT_TRUE(Testing::WaitUntil([&] { return sleepingNow() == 3; }));

    mutex.Acquire();
    tickets = 1;
    mutex.Release();
    condition.Wake(); // without the lock held
    ASSERT_TRUE(Testing::WaitUntil([&] { return sleepingNow() == 2; }));

    mutex.Acquire();
    // Two tickets for the two remaining sleepers, so both can leave their loops.
    tickets = 2;
    condition.WakeAll(); // with the lock held
    mutex.Release();
    for (auto& s : sleepers)
        ASSERT_EQ(s.wait_for(kBound), std::future_status::ready);
}

TEST(ConditionVariable, SleepTimesOutHoldingTheLockAgain)
{
    Mutex mutex;
    ConditionVariable condition;
    condition.SetLock(&mutex);

    mutex.Acquire();
    const ManualTimer timer;
    condition.Sleep(30);
    // One millisecond of slack for rounding between the wait and the timer.
    EXPECT_GE(timer.Elapsed(), 29.0);

    // Still held: another thread cannot get in until we release.
    std::atomic<bool> entered {false};
    auto other = std::async(std::launch::async, [&] {
        mutex.Acquire();
        entered = true;
        mutex.Release();
    });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    mutex.Release();
    ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
}

TEST(ConditionVariable, SleepWithoutBoundLockReturnsAtOnce)
{
    ConditionVariable condition;
    // With no mutex bound there is nothing to give up and take back, so the call must return; if
    // it waited, nobody would wake it.
    condition.Sleep(0xFFFFFFFFu);
    condition.Wake();
    condition.WakeAll();
}

TEST(ManualTimer, MeasuresFromConstructionOrReset)
{
    ManualTimer timer;
    const double atStart = timer.Elapsed();
    EXPECT_GE(atStart, 0.0);
    EXPECT_LT(atStart, 1000.0);

    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let wall-clock time pass
    const double later = timer.Elapsed();
    EXPECT_GE(later, 20.0);

    ManualTimer copy;
    copy = timer;
    EXPECT_GE(copy.Elapsed(), later) << "assignment copies the start";

    // The reset start lies at least 20 ms after the copy's, whatever the scheduler does meanwhile.
    timer.Reset();
    // Read before the copy, so a delay between the two readings only widens the gap. With a start
    // at 0 and a reset at 21, readings at 22 and 23 give 1 and 23, a difference of 22.
    const double afterReset = timer.Elapsed();
    const double copyNow = copy.Elapsed();
    EXPECT_GE(copyNow - afterReset, 20.0) << "Reset restarts from 0; the copy keeps its own start";
}
