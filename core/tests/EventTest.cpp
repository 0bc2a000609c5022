/*
 * Tests Event in its automatic and manual modes, alone and with threads blocked in Wait. Tests
 * with waiters start them through StartWaiters, which returns only when the event counts them all
 * as waiting; without that, a Pulse could come too early and be lost. Futures then show who was
 * released, and a final Wait(0) probes whether the event was left signalled. The last tests cover
 * events shared by name.
 */
#include "core/Event.h"

#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Corvane;
using Corvane::Testing::WaitUntil;

namespace {

constexpr uint32_t kBound = 10000; // ms: long enough never to expire in a passing run

// Makes the waiter count public for the tests and inherits the constructors, adding no behaviour
// of its own.
class ObservedEvent : public Event
{
public:
    using Event::Event;
    using Event::_GetWaiterCount;
};

// Starts `count` threads that each wait on the event and answers their futures once all of them
// are inside Wait, so a following Pulse or Set is known to find them there.
std::vector<std::future<bool>> StartWaiters(ObservedEvent& event, int count)
{
    // Each future's destructor blocks until its thread has ended. The limit on the wait keeps a
    // failing test from hanging there for ever.
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < count; ++i)
        waiters.push_back(std::async(std::launch::async, [&event] { return event.Wait(kBound); }));
    EXPECT_TRUE(WaitUntil([&] { return event._GetWaiterCount() == count; }));
    return waiters;
}

int CountReady(std::vector<std::future<bool>>& waiters)
{
    // A wait of zero seconds only polls. It does not consume the result, so get can still be
    // called on the same futures afterwards.
    int ready = 0;
    for (auto& waiter : waiters)
        ready += waiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return ready;
}

}

TEST(Event, InitialStateAndResetModes)
{
    Event automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0)) << "a successful wait resets an automatic event";

    Event manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0)) << "a manual event stays signalled";
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));

    Event unsignalled(false, false);
    EXPECT_FALSE(unsignalled.Wait(0));
    unsignalled.Set();
    EXPECT_TRUE(unsignalled.Wait(0));
    EXPECT_FALSE(unsignalled.Wait(0));
}

TEST(Event, PulseWithNobodyWaitingOnlyUnsignals)
{
    // All four combinations end unsignalled: a pulse clears a signal that was already there and
    // stores none for a later wait.
    for (bool manual : {false, true}) {
        for (bool initial : {false, true}) {
            Event event(manual, initial);
            event.Pulse();
            EXPECT_FALSE(event.Wait(0)) << "manual " << manual << " initial " << initial;
        }
    }
}

TEST(Event, WaitTimesOutAndLeavesNoWaiterBehind)
{
    ObservedEvent event(false, false);
    EXPECT_FALSE(event.Wait(20));
    EXPECT_EQ(event._GetWaiterCount(), 0);
    // A timed-out waiter must not swallow a later signal.
    event.Set();
    EXPECT_TRUE(event.Wait(0));
}

TEST(Event, AutomaticPulseReleasesExactlyOneWaiter)
{
    ObservedEvent event(false, false);
    auto waiters = StartWaiters(event, 2);

    event.Pulse();
    ASSERT_TRUE(WaitUntil([&] { return CountReady(waiters) == 1; }));
    // One thread is still inside Wait, so the first pulse did not release both.
    EXPECT_EQ(event._GetWaiterCount(), 1);
    EXPECT_FALSE(event.Wait(0)) << "the pulse leaves the event unsignalled";

    // The second pulse frees the remaining waiter. Which thread went first is not fixed, so the
    // loop checks both.
    event.Pulse();
    for (auto& waiter : waiters) {
        ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
        EXPECT_TRUE(waiter.get());
    }
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, ManualPulseReleasesAllWaitersAndStaysUnsignalled)
{
    ObservedEvent event(true, false);
    auto waiters = StartWaiters(event, 3);

    event.Pulse();
    for (auto& waiter : waiters) {
        ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
        EXPECT_TRUE(waiter.get());
    }
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, SetWithWaiters)
{
    // Automatic: one waiter takes the signal, the event stays unsignalled for everybody else.
    ObservedEvent automatic(false, false);
    auto autoWaiters = StartWaiters(automatic, 2);
    automatic.Set();
    ASSERT_TRUE(WaitUntil([&] { return CountReady(autoWaiters) == 1; }));
    // The released waiter used up the signal, so this wait must fail although another thread is
    // still blocked.
    EXPECT_FALSE(automatic.Wait(0));
    automatic.Set();
    ASSERT_TRUE(WaitUntil([&] { return CountReady(autoWaiters) == 2; }));
    for (auto& waiter : autoWaiters)
        EXPECT_TRUE(waiter.get());

    // Manual: every waiter goes and the event stays signalled.
    ObservedEvent manual(true, false);
    auto manualWaiters = StartWaiters(manual, 3);
    manual.Set();
    for (auto& waiter : manualWaiters) {
        ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
        EXPECT_TRUE(waiter.get());
    }
    // Unlike after a manual Pulse, the signal outlasts the waiters it released.
    EXPECT_TRUE(manual.Wait(0));
}

TEST(Event, WaitWithoutLimitReturnsOnSet)
{
    ObservedEvent event(false, false);
    // The largest 32-bit value means no time limit, so only the Set below can end this wait.
    auto waiter = std::async(std::launch::async, [&event] { return event.Wait(0xFFFFFFFFu); });
    ASSERT_TRUE(WaitUntil([&] { return event._GetWaiterCount() == 1; }));
    event.Set();
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST(Event, SameNameSharesOneEventInsideTheProcess)
{
    Event first(false, false, L"corvane-test-event");
    Event second(true, true, L"corvane-test-event"); // opening an existing event keeps its settings
    Event other(false, false, L"corvane-test-event-other");

    // Had the second constructor's settings been applied, the event would start signalled and this
    // wait would succeed.
    EXPECT_FALSE(second.Wait(0));
    first.Set();
    EXPECT_FALSE(other.Wait(0));
    // The signal set through one object is taken through the other. Taking it resets the shared
    // event, so the first object finds nothing left.
    EXPECT_TRUE(second.Wait(0));
    EXPECT_FALSE(first.Wait(0)) << "automatic, as its first creator made it";
}

TEST(Event, NameIsFreeAgainOnceEveryHolderIsGone)
{
    {
        // Created signalled and never waited on. If the named event outlived this scope, the fresh
        // one would open it and its wait would succeed.
        Event first(false, true, L"corvane-test-event-reuse");
    }
    Event fresh(false, false, L"corvane-test-event-reuse");
    EXPECT_FALSE(fresh.Wait(0));
}
