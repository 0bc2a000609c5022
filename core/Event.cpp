/*
 * Implements events on one mutex and one condition variable per shared state. Wait either consumes
 * an existing signal at once or queues a record of its own and sleeps until Set or Pulse marks
 * that record. Named events find their state through a process-wide table of weak references, so
 * the Event objects alone keep a state alive.
 */
#include "core/Event.h"

#include "core/WaitDeadline.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace Corvane {

namespace {

// Lives on the stack of the waiting thread while the queue holds a bare pointer to it, so it must
// leave the queue before Wait returns: a release removes it, and so does a time-out. The flag is
// read and written under the state's lock.
struct Waiter
{
    bool released = false;
};

}

// Waiters queue in arrival order; Set and Pulse release them by marking their record, so that a
// Pulse reaches exactly the threads that were waiting when it happened and no later arrival.
struct Event::State
{
    State(bool manual, bool initial) : manualReset(manual), signalled(initial) {}

    void ReleaseOne()
    {
        Waiter* first = waiters.front();
        waiters.pop_front();
        first->released = true;
    }

    void ReleaseAll()
    {
        for (Waiter* waiter : waiters)
            waiter->released = true;
        waiters.clear();
    }

    const bool manualReset;
    // Never true while waiters are queued: Set releases them instead or finds none, and Wait does
    // not queue when the event is signalled.
    bool signalled;
    std::deque<Waiter*> waiters;
    std::mutex lock;
    std::condition_variable changed;
};

namespace {

std::mutex& NamedEventsLock()
{
    static std::mutex lock;
    return lock;
}

// Callers must hold NamedEventsLock for as long as they use the table or a reference into it.
std::map<std::wstring, std::weak_ptr<Event::State>>& NamedEvents()
{
    static std::map<std::wstring, std::weak_ptr<Event::State>> events;
    return events;
}

}

Event::Event(bool manualReset, bool initialState, const wchar_t* name)
{
    if (!name || !*name) {
        _state = std::make_shared<State>(manualReset, initialState);
        return;
    }
    std::lock_guard<std::mutex> hold(NamedEventsLock());
    auto& events = NamedEvents();
    // Forget names whose events are all gone, so the table does not grow without bound.
    for (auto it = events.begin(); it != events.end();)
        it = it->second.expired() ? events.erase(it) : std::next(it);
    std::weak_ptr<State>& entry = events[name];
    // The last owner may let go on another thread without taking the table lock, so even an entry
    // that survived the sweep can yield null here.
    _state = entry.lock();
    if (!_state) {
        _state = std::make_shared<State>(manualReset, initialState);
        entry = _state;
    }
}

Event::~Event() = default;

void Event::Set()
{
    if (!_state)
        return;
    {
        std::lock_guard<std::mutex> hold(_state->lock);
        if (_state->manualReset) {
            _state->signalled = true;
            _state->ReleaseAll();
        } else if (!_state->waiters.empty()) {
            // The released waiter consumes the signal, so the event stays unsignalled.
            _state->ReleaseOne();
        } else {
            _state->signalled = true;
        }
    }
    // All waiters share one condition variable, so waking a single thread could pick one whose
    // record is not marked, leaving the released one asleep.
    _state->changed.notify_all();
}

void Event::Reset()
{
    if (!_state)
        return;
    std::lock_guard<std::mutex> hold(_state->lock);
    _state->signalled = false;
}

void Event::Pulse()
{
    if (!_state)
        return;
    {
        std::lock_guard<std::mutex> hold(_state->lock);
        if (_state->manualReset)
            _state->ReleaseAll();
        else if (!_state->waiters.empty())
            _state->ReleaseOne();
        _state->signalled = false;
    }
    _state->changed.notify_all();
}

bool Event::Wait(uint32_t timeoutMs)
{
    if (!_state)
        return false;
    std::unique_lock<std::mutex> hold(_state->lock);
    if (_state->signalled) {
        if (!_state->manualReset)
            _state->signalled = false;
        return true;
    }
    if (timeoutMs == 0)
        return false;

    Waiter self;
    _state->waiters.push_back(&self);
    if (timeoutMs == kWaitWithoutLimit) {
        _state->changed.wait(hold, [&self] { return self.released; });
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The flag is checked once more under the lock at the deadline, so a release that arrives just
    // in time still counts as success. Past this point the record is unmarked and still queued.
    if (_state->changed.wait_until(hold, deadline, [&self] { return self.released; }))
        return true;
    for (auto it = _state->waiters.begin(); it != _state->waiters.end(); ++it) {
        if (*it == &self) {
            _state->waiters.erase(it);
            break;
        }
    }
    return false;
}

int Event::_GetWaiterCount() const
{
    if (!_state)
        return 0;
    std::lock_guard<std::mutex> hold(_state->lock);
    return static_cast<int>(_state->waiters.size());
}

}
