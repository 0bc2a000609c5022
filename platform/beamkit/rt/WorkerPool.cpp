#include "rt/WorkerPool.h"

#include "platform/os/ThreadPriority.h"

#include <chrono>
#include <mutex>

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

// Spins until `ready()` holds or `spinFor` passes; callers then wait either way. The spans are
// kept short: on a machine with more runnable threads than processors a spinner takes the time
// of the threads it waits for, and yielding instead would leave it behind them for a whole time
// slice, where a thread woken from sleep runs at once.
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

namespace {

std::mutex& KeptLock()
{
    static std::mutex lock;
    return lock;
}

// Never deleted: at the process's exit its workers sleep, and the exit does not wait for them.
WorkerPool* g_kept = nullptr;

}

std::unique_ptr<WorkerPool> WorkerPool::Take(int workers)
{
    {
        std::lock_guard<std::mutex> hold(KeptLock());
        if (g_kept && g_kept->Workers() == workers) {
            std::unique_ptr<WorkerPool> pool(g_kept);
            g_kept = nullptr;
            return pool;
        }
    }
    return std::make_unique<WorkerPool>(workers);
}

void WorkerPool::Keep(std::unique_ptr<WorkerPool> pool)
{
    if (!pool)
        return;
    // No run follows soon: the workers sleep rather than wait awake for one.
    pool->Rest();
    std::unique_ptr<WorkerPool> before;
    {
        std::lock_guard<std::mutex> hold(KeptLock());
        before.reset(g_kept);
        g_kept = pool.release();
    }
}

WorkerPool::WorkerPool(int workers)
{
    for (int i = 1; i < workers; ++i)
        _threads.emplace_back([this, i] { Loop(i); });
}

WorkerPool::~WorkerPool()
{
    _quit.store(true);
    _generation.fetch_add(2); // wakes the sleepers, and no run opens
    _generation.notify_all();
    for (std::thread& t : _threads)
        t.join();
}

void WorkerPool::Work(const std::function<void(int, int)>* task, int count, int worker)
{
    // Indices come from an atomic counter: taking a lock per task made the workers of a frame
    // of thousands of small tiles queue on it.
    for (int index; (index = _nextIndex.fetch_add(1, std::memory_order_relaxed)) < count;)
        (*task)(index, worker);
}

void WorkerPool::Loop(int worker)
{
    // Below the window's thread: a frame's tiles must not keep it from its events. The caller's
    // own share of the tasks (worker 0) runs at the caller's priority.
    Corvane::Os::RunAsBackgroundWorker();
    // The last run this worker took part in or passed over; a run opened after it is new.
    std::uint32_t seen = 0;
    const auto isNew = [&](std::uint32_t generation) { return generation % 2 == 1 && generation != seen; };
    bool awake = false;
    for (;;) {
        // Awake for a while after a run, unless the caller said that none follows soon; asleep
        // until a new run opens after that.
        if (awake)
            SpinUntil([&] {
                return isNew(_generation.load(std::memory_order_acquire)) || _quit.load(std::memory_order_relaxed) ||
                       _restAfter.load(std::memory_order_relaxed) == seen + 1;
            }, kSpinAfterRun);
        std::uint32_t generation = _generation.load(std::memory_order_acquire);
        while (!isNew(generation) && !_quit.load(std::memory_order_relaxed)) {
            _generation.wait(generation, std::memory_order_acquire);
            generation = _generation.load(std::memory_order_acquire);
        }
        if (_quit.load(std::memory_order_relaxed))
            return;
        seen = generation;
        // Join the run, unless it closed meanwhile: the caller waits for every worker that raised
        // the count while the run was open.
        _busy.fetch_add(1);
        if (_generation.load() == generation)
            Work(_task, _count, worker);
        if (_busy.fetch_sub(1) == 1)
            _busy.notify_all();
        awake = true;
    }
}

void WorkerPool::Cancel()
{
    _nextIndex.store(_count, std::memory_order_relaxed);
}

void WorkerPool::Rest()
{
    _restAfter.store(_generation.load(), std::memory_order_relaxed);
}

void WorkerPool::Run(int count, const std::function<void(int, int)>& task)
{
    _task = &task;
    _count = count;
    _nextIndex.store(0, std::memory_order_relaxed);
    _generation.fetch_add(1); // open
    _generation.notify_all();
    Work(&task, count, 0);
    _generation.fetch_add(1); // closed: no worker joins any more
    // The others' last tasks end within about a task's time of this thread's: waiting for them
    // awake saves the wake-up at the end of every run.
    if (!_threads.empty())
        SpinUntil([&] { return _busy.load(std::memory_order_acquire) == 0; }, kSpinForOthers);
    for (int busy = _busy.load(); busy != 0; busy = _busy.load())
        _busy.wait(busy);
    _task = nullptr;
    _count = 0;
}

}
