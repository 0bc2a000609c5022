#pragma once

// A fixed set of worker threads that take numbered tasks from a shared counter. The calling
// thread works too, so a pool of one runs everything on the caller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

    // A pool of `workers`: the one kept from a context that ended when it has that many (its threads
    // already running, already lowered), else a new one.
    static std::unique_ptr<WorkerPool> Take(int workers);
    // Keeps a pool that is done with for the next Take, instead of ending its threads: a context
    // that ends (a render session started again) would otherwise wait for every worker to exit,
    // and the workers run ten nicer than the thread that ends it, so on a busy machine they are
    // slow to get a processor to exit on. One pool is kept; a pool kept before ends here.
    static void Keep(std::unique_ptr<WorkerPool> pool);

    int Workers() const { return static_cast<int>(_threads.size()) + 1; }
    // Runs task(index, worker) for every index in [0, count); returns when all are done.
    void Run(int count, const std::function<void(int index, int worker)>& task);
    // From inside a task: no further tasks of this run start (running ones finish).
    void Cancel();
    // No run follows soon (a frame has ended): the workers go to sleep at once instead of waiting
    // awake for one, and leave the processors to the threads that have work until the next run.
    void Rest();

private:
    void Loop(int worker);
    void Work(const std::function<void(int, int)>* task, int count, int worker);

    std::vector<std::thread> _threads;
    // Set by the caller before it opens a run, read by the workers that join it.
    const std::function<void(int, int)>* _task = nullptr;
    int _count = 0;
    // On a cache line of its own: every task of a run takes an index from it.
    alignas(64) std::atomic<int> _nextIndex{0};
    // Odd while a run is open to workers, even between runs. Workers wait on it (no lock changes
    // hands: waking them through one made each take it in turn, a wake-up of its own each on a
    // virtual machine). A worker joins the open run by raising `_busy` and then finding the
    // generation unchanged; the caller closes the run by changing it and then waits for `_busy`
    // to fall to 0, so no worker reads the task of a run that has ended.
    alignas(64) std::atomic<std::uint32_t> _generation{0};
    std::atomic<int> _busy{0};
    // The generation after which Rest was asked for: workers stop waiting awake.
    std::atomic<std::uint32_t> _restAfter{~0u};
    std::atomic<bool> _quit{false};
};

}
