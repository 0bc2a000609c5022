#pragma once

#include "core/Uncopyable.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Corvane {

// Runs one job on a thread of its own whenever it is asked to, without the asking thread waiting
// for it. Requests that come while a run waits to start are folded into that run, and a run always
// starts after the last request before it: the job reads what the requests changed, so the last
// run sees the last change, and a burst of requests costs at most one run under way and one after.
// The thread starts with the first request and ends with the worker.
class CoalescingWorker : private Uncopyable
{
public:
    explicit CoalescingWorker(std::function<void()> job);
    // Waits for a run under way; a run still to come is dropped.
    ~CoalescingWorker();

    void Request();
    // Returns once no run is under way or asked for (a run asked for is made first). Not from the
    // job itself.
    void WaitIdle();
    // Runs made so far, for tests.
    unsigned Runs();

private:
    void Loop();

    std::function<void()> _job;
    std::mutex _lock;
    std::condition_variable _changed;
    bool _requested = false;
    bool _running = false;
    bool _stopping = false;
    unsigned _runs = 0;
    std::thread _thread;
};

}
