#pragma once

#include "core/Uncopyable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Corvane {

// Thread base shared by the server and the host extension: a subclass supplies Run; the base
// starts the thread once, tracks its state and calls OnThreadExit when Run returns.
//
// A thread cannot be killed safely here, so Stop asks instead: it calls WakeThread, which a
// subclass overrides to end whatever Run blocks on (shut a socket down, signal a wait), waits up to
// kStopWaitMs for Run to return, and then joins. A Run that ignores the request delays Stop past
// that bound (a warning is logged) but never leaves a thread running over a destroyed object.
class SimpleThread : private Uncopyable
{
public:
    enum State
    {
        StateIdle = 0,        // constructed, never started
        StateStarted = 1,     // the thread is being created
        StateRunning = 2,     // inside Run
        StateFinished = 3,    // Run and OnThreadExit returned
        StateStartFailed = 4,
    };

    static constexpr uint32_t kStopWaitMs = 1000;

    SimpleThread() = default;
    // Joins a thread that is still there (a finished one at once); a subclass stops its thread in
    // its own destructor, while the members Run uses still exist.
    virtual ~SimpleThread();

    virtual void Run() = 0;
    virtual void OnThreadExit() {}
    // 0 when the thread ended within kStopWaitMs of the request (or never ran), 1 when it had to be
    // waited for longer. The state keeps its value.
    virtual int Stop();
    // Only from StateIdle; false otherwise, and false with StateStartFailed when no thread can be
    // created.
    virtual bool Start();

    int GetState() const { return _state.load(); }
    // The system thread identifier; 0 until the thread runs.
    uint64_t GetThreadId() const { return _threadId.load(); }

protected:
    // Called by Stop before it waits, on the stopping thread; must make Run return soon.
    virtual void WakeThread() {}

private:
    void _Entry();

    std::atomic<int> _state{StateIdle};
    std::thread _thread;
    std::atomic<uint64_t> _threadId{0};
    std::mutex _exitLock;
    std::condition_variable _exitSignal;
    bool _exited = false; // guarded by _exitLock
};

}
