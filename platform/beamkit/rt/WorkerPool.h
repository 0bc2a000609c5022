#pragma once

// A fixed set of worker threads that take numbered tasks from a shared counter. The calling
// thread works too, so a pool of one runs everything on the caller.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace beamkit::rt {

class WorkerPool
{
public:
    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int Workers() const { return static_cast<int>(_threads.size()) + 1; }
    // Runs task(index, worker) for every index in [0, count); returns when all are done.
    void Run(int count, const std::function<void(int index, int worker)>& task);
    // From inside a task: no further tasks of this run start (running ones finish).
    void Cancel();

private:
    void Loop(int worker);
    void Work(const std::function<void(int, int)>* task, int count, int worker);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _done;
    std::vector<std::thread> _threads;
    const std::function<void(int, int)>* _task = nullptr;
    int _count = 0;
    // On a cache line of its own: every task of a run takes an index from it, and the mutex and
    // counters beside it changed hands as workers came and went.
    alignas(64) std::atomic<int> _nextIndex{0};
    // Written under the mutex; read without it by workers and the caller spinning for a change,
    // who take the mutex before acting on what they saw.
    alignas(64) std::atomic<int> _busy{0};
    std::atomic<std::uint64_t> _generation{0};
    std::atomic<bool> _quit{false};
};

}
