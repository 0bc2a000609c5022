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

void WorkerPool::Work(int worker)
{
    std::unique_lock lock(_mutex);
    while (_nextIndex < _count) {
        const int index = _nextIndex++;
        const auto* task = _task;
        lock.unlock();
        (*task)(index, worker);
        lock.lock();
    }
}

void WorkerPool::Loop(int worker)
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [&] { return _quit || _generation != seen; });
            if (_quit)
                return;
            seen = _generation;
            ++_busy;
        }
        Work(worker);
        {
            std::lock_guard lock(_mutex);
            --_busy;
        }
        _done.notify_all();
    }
}

void WorkerPool::Cancel()
{
    std::lock_guard lock(_mutex);
    _nextIndex = _count;
}

void WorkerPool::Run(int count, const std::function<void(int, int)>& task)
{
    {
        std::lock_guard lock(_mutex);
        _task = &task;
        _count = count;
        _nextIndex = 0;
        ++_generation;
    }
    _wake.notify_all();
    Work(0);
    std::unique_lock lock(_mutex);
    _done.wait(lock, [&] { return _busy == 0 && _nextIndex >= _count; });
    _task = nullptr;
    _count = 0;
}

}
