#include "rt/WorkerPool.h"

#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace beamkit::rt {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker stays awake for the next run after one ends: the runs of a frame (its hit
// tables, its tiles, the staging into the attachments) follow each other within microseconds,
// and a worker put to sleep in between takes tens of microseconds to start again.
constexpr std::chrono::microseconds kSpinAfterRun{100};
// How long the caller waits awake for the other workers' last tasks at the end of a run.
constexpr std::chrono::microseconds kSpinForOthers{500};

inline void Pause()
{
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until `ready()` holds or `spinFor` passes; callers then wait under the mutex either
// way. The spans are kept short: on a machine with more runnable threads than processors a
// spinner takes the time of the threads it waits for, and yielding instead would leave it
// behind them for a whole time slice, where a thread woken from sleep runs at once.
template <typename Ready>
void SpinUntil(const Ready& ready, std::chrono::nanoseconds spinFor)
{
    const Clock::time_point until = Clock::now() + spinFor;
    // The clock is read every few looks only: a pause is a few dozen nanoseconds.
    for (unsigned i = 1; !ready(); ++i) {
        Pause();
        if (i % 16 == 0 && Clock::now() >= until)
            return;
    }
}

}

WorkerPool::WorkerPool(int workers)
{
    for (int i = 1; i < workers; ++i)
        _threads.emplace_back([this, i] { Loop(i); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(_mutex);
        _quit = true;
    }
    _wake.notify_all();
    for (std::thread& t : _threads)
        t.join();
}

void WorkerPool::Work(const std::function<void(int, int)>* task, int count, int worker)
{
    // Indices come from an atomic counter: taking the mutex per task made the workers of a frame
    // of thousands of small tiles queue on it.
    for (int index; task && (index = _nextIndex.fetch_add(1, std::memory_order_relaxed)) < count;)
        (*task)(index, worker);
}

void WorkerPool::Loop(int worker)
{
    std::uint64_t seen = 0;
    std::chrono::nanoseconds spinFor{0};
    for (;;) {
        // What the spin saw is only a hint: the run is taken under the mutex below.
        if (spinFor.count() > 0)
            SpinUntil([&] { return _generation.load(std::memory_order_acquire) != seen || _quit.load(std::memory_order_relaxed); },
                      spinFor);
        const std::function<void(int, int)>* task = nullptr;
        int count = 0;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [&] { return _quit || _generation != seen; });
            if (_quit)
                return;
            seen = _generation;
            // Read with the count of busy workers raised: the run cannot end, and the next one
            // cannot reset the counter, until this worker is done with them.
            ++_busy;
            task = _task;
            count = _count;
        }
        Work(task, count, worker);
        {
            std::lock_guard lock(_mutex);
            --_busy;
        }
        _done.notify_all();
        spinFor = kSpinAfterRun;
    }
}

void WorkerPool::Cancel()
{
    _nextIndex.store(_count, std::memory_order_relaxed);
}

void WorkerPool::Run(int count, const std::function<void(int, int)>& task)
{
    {
        std::lock_guard lock(_mutex);
        _task = &task;
        _count = count;
        _nextIndex.store(0, std::memory_order_relaxed);
        ++_generation;
    }
    _wake.notify_all();
    Work(&task, count, 0);
    const auto finished = [&] { return _busy == 0 && _nextIndex.load(std::memory_order_relaxed) >= _count; };
    // The others' last tasks end within about a task's time of this thread's: waiting for them
    // awake saves the wake-up at the end of every run.
    if (!_threads.empty())
        SpinUntil([&] { return _busy.load(std::memory_order_acquire) == 0; }, kSpinForOthers);
    std::unique_lock lock(_mutex);
    _done.wait(lock, finished);
    _task = nullptr;
    _count = 0;
}

}
