/*
 * Start launches _Entry on a new thread, which calls Run and OnThreadExit and then raises _exited.
 * Stop wakes the thread, waits a bounded time for that flag and then joins.
 */
#include "server/shared/SimpleThread.h"

#include "core/IMgrConsole.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace Corvane {

SimpleThread::~SimpleThread()
{
    if (!_thread.joinable())
        return;
    if (_thread.get_id() == std::this_thread::get_id())
        _thread.detach(); // the thread deletes its own object; it ends right after
    else
        _thread.join();
}

bool SimpleThread::Start()
{
    int expected = StateIdle;
    // Only the change from StateIdle succeeds, so a finished or failed object cannot be started
    // again.
    if (!_state.compare_exchange_strong(expected, StateStarted))
        return false;
    try {
        _thread = std::thread(&SimpleThread::_Entry, this);
    } catch (const std::system_error&) {
        _state = StateStartFailed;
        return false;
    }
    return true;
}

void SimpleThread::_Entry()
{
    _threadId = static_cast<uint64_t>(::syscall(SYS_gettid));
    _state = StateRunning;
    Run();
    OnThreadExit();
    _state = StateFinished;
    // Setting the flag under the lock keeps Stop from missing the signal between testing _exited
    // and going to sleep.
    std::lock_guard<std::mutex> guard(_exitLock);
    _exited = true;
    _exitSignal.notify_all();
}

int SimpleThread::Stop()
{
    if (!_thread.joinable())
        return 0;
    WakeThread();
    // A thread cannot join itself, so the handle stays joinable for a later Stop or the
    // destructor.
    if (_thread.get_id() == std::this_thread::get_id())
        return 0; // Run itself asked; it returns on its own

    bool inTime;
    {
        std::unique_lock<std::mutex> lock(_exitLock);
        inTime = _exitSignal.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return _exited; });
    }
    if (!inTime)
        GetMgrConsole()->Warning("Thread %llu did not end within %u ms of being asked to stop; waiting for it.\n",
                                 static_cast<unsigned long long>(_threadId.load()), kStopWaitMs);
    _thread.join();
    return inTime ? 0 : 1;
}

}
