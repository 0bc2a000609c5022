#include "rt/WorkerPool.h"

namespace beamkit::rt {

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
    for (;;) {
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
    std::unique_lock lock(_mutex);
    _done.wait(lock, [&] { return _busy == 0 && _nextIndex.load(std::memory_order_relaxed) >= _count; });
    _task = nullptr;
    _count = 0;
}

}
