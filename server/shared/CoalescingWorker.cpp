#include "server/shared/CoalescingWorker.h"

#include <system_error>
#include <utility>

namespace Corvane {

CoalescingWorker::CoalescingWorker(std::function<void()> job) : _job(std::move(job)) {}

CoalescingWorker::~CoalescingWorker()
{
    {
        std::lock_guard<std::mutex> hold(_lock);
        _stopping = true;
    }
    _changed.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void CoalescingWorker::Request()
{
    bool started = true;
    {
        std::lock_guard<std::mutex> hold(_lock);
        if (_stopping)
            return;
        _requested = true;
        if (!_thread.joinable()) {
            try {
                _thread = std::thread([this] { Loop(); });
            } catch (const std::system_error&) {
                _requested = false;
                started = false;
            }
        }
    }
    _changed.notify_all();
    // No thread to be had: the job runs here, as it would have without the worker.
    if (!started)
        _job();
}

void CoalescingWorker::WaitIdle()
{
    std::unique_lock<std::mutex> hold(_lock);
    _changed.wait(hold, [this] { return _stopping || (!_requested && !_running); });
}

unsigned CoalescingWorker::Runs()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _runs;
}

void CoalescingWorker::Loop()
{
    std::unique_lock<std::mutex> hold(_lock);
    for (;;) {
        _changed.wait(hold, [this] { return _stopping || _requested; });
        if (_stopping)
            break;
        // Taken before the run: a request from now on asks for another, which reads its change.
        _requested = false;
        _running = true;
        hold.unlock();
        _job();
        hold.lock();
        _running = false;
        ++_runs;
        _changed.notify_all();
    }
}

}
