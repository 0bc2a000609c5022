#pragma once

// Splits the work of a large mesh over the machine's cores. The range is cut into contiguous
// chunks of a fixed size; a body that keeps per-chunk results and merges them in chunk order gets
// what one thread going front to back would. A range of one chunk runs on the caller alone, so
// small meshes never wake a helper.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Corvane::Entities {

// At most this many threads (0: one per core). Tests lower it to compare with one thread.
inline std::atomic<unsigned> g_parallelThreadLimit{0};

// Limits the threads for one scope.
class ScopedParallelThreadLimit
{
public:
    explicit ScopedParallelThreadLimit(unsigned limit) : _saved(g_parallelThreadLimit.exchange(limit)) {}
    ~ScopedParallelThreadLimit() { g_parallelThreadLimit = _saved; }
    ScopedParallelThreadLimit(const ScopedParallelThreadLimit&) = delete;
    ScopedParallelThreadLimit& operator=(const ScopedParallelThreadLimit&) = delete;

private:
    unsigned _saved;
};

// How many chunks of `grain` items (the last one shorter) ParallelFor cuts `count` items into.
// The cut does not depend on the number of threads.
inline size_t ParallelChunks(size_t count, size_t grain)
{
    grain = std::max<size_t>(grain, 1);
    return std::max<size_t>(1, (count + grain - 1) / grain);
}

// Helper threads kept for the process's life: starting threads for every pass costs more on a
// loaded host than the pass saves. One pass runs at a time; a second caller meanwhile runs its
// pass alone.
class ParallelPool
{
public:
    static ParallelPool& Get()
    {
        static ParallelPool pool;
        return pool;
    }

    // Runs work() on the caller and on up to `helpers` pool threads; returns once the caller's
    // work() and every helper that joined in are done. work() must be safe to call any number of
    // times and return once nothing is left.
    void Run(size_t helpers, const std::function<void()>& work)
    {
        std::unique_lock busy(_busy, std::try_to_lock);
        if (!busy.owns_lock() || helpers == 0) {
            work();
            return;
        }
        _Start(helpers);
        {
            std::lock_guard lock(_mutex);
            _work = &work;
            _seats = helpers;
            ++_generation;
        }
        _wake.notify_all();
        work();
        std::unique_lock lock(_mutex);
        // Helpers that have not woken yet find no seat and leave the job alone.
        _seats = 0;
        _done.wait(lock, [&] { return _active == 0; });
        _work = nullptr;
    }

    ~ParallelPool()
    {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        for (std::thread& thread : _threads)
            thread.join();
    }

private:
    void _Start(size_t helpers)
    {
        while (_threads.size() < helpers) {
            try {
                _threads.emplace_back([this] { _Loop(); });
            } catch (const std::system_error&) {
                return;
            }
        }
    }

    void _Loop()
    {
        uint64_t seen = 0;
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [&] { return _stop || _generation != seen; });
            if (_stop)
                return;
            seen = _generation;
            if (_seats == 0 || !_work)
                continue;
            --_seats;
            ++_active;
            const std::function<void()>* work = _work;
            lock.unlock();
            (*work)();
            lock.lock();
            if (--_active == 0)
                _done.notify_all();
        }
    }

    std::mutex _busy;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _done;
    std::vector<std::thread> _threads;
    const std::function<void()>* _work = nullptr;
    size_t _seats = 0;
    size_t _active = 0;
    uint64_t _generation = 0;
    bool _stop = false;
};

// Runs body(begin, end, chunk) for every chunk of [0, count) and returns when all are done. The
// calling thread works too, and threads take the next chunk as they finish one, so a thread the
// loaded machine leaves waiting holds up at most one chunk.
template <class Body>
void ParallelFor(size_t count, size_t grain, const Body& body)
{
    grain = std::max<size_t>(grain, 1);
    const size_t chunks = ParallelChunks(count, grain);
    std::atomic<size_t> next{0};
    const std::function<void()> work = [&] {
        for (size_t chunk = next++; chunk < chunks; chunk = next++)
            body(chunk * grain, std::min(count, (chunk + 1) * grain), chunk);
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned limit = g_parallelThreadLimit.load();
    const size_t helpers = std::min<size_t>(limit ? std::min(limit, cores) : cores, chunks) - 1;
    ParallelPool::Get().Run(helpers, work);
}

}
