// The worker pool between a frame's runs: a frame is a few runs back to back (its hit tables, its
// tiles, the staging into the attachments), and what a worker costs to start again after each
// is time every worker of the frame waits. The tasks are short busy waits, so the figure is the
// pool's own cost of starting and ending runs on top of the work.
// BM_WindowThreadBesideAFrame: how late the server's window thread gets a processor for an event
// while a frame keeps every processor busy (goal: well under a millisecond, never a time slice).

#include "rt/WorkerPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void BusyFor(std::chrono::microseconds span)
{
    const Clock::time_point until = Clock::now() + span;
    while (Clock::now() < until) {
    }
}

// Three runs in a row, each of one 20 us task per worker: the time of the frame over the 60 us
// its work takes on idle processors.
void BM_WorkerPoolRunsBackToBack(benchmark::State& state)
{
    const int workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    beamkit::rt::WorkerPool pool(workers);
    const auto task = [](int, int) { BusyFor(std::chrono::microseconds{20}); };
    for (auto _ : state)
        for (int run = 0; run < 3; ++run)
            pool.Run(workers, task);
    state.counters["workers"] = workers;
}
BENCHMARK(BM_WorkerPoolRunsBackToBack)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A render thread runs frame after frame of 1 ms tiles on a pool of twice as many workers as
// processors (the server's tiles, image bands and denoiser crews together); the benchmark's thread
// is the window's, woken every 2 ms as by an event. The time is how late each wake-up comes:
// sleeping the 2 ms itself is not counted. "worst" is the latest of a repetition.
void BM_WindowThreadBesideAFrame(benchmark::State& state)
{
    const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    beamkit::rt::WorkerPool pool(2 * processors);
    std::atomic<bool> stop{false};
    std::thread render([&] {
        const auto task = [](int, int) { BusyFor(std::chrono::milliseconds{1}); };
        while (!stop.load(std::memory_order_relaxed))
            pool.Run(8 * processors, task);
    });
    double worst = 0.0;
    for (auto _ : state) {
        const Clock::time_point asleep = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
        const double late =
            std::chrono::duration<double>(Clock::now() - asleep).count() - 0.002;
        worst = std::max(worst, late);
        state.SetIterationTime(std::max(late, 0.0));
    }
    stop = true;
    render.join();
    state.counters["worst_ms"] = worst * 1e3;
}
BENCHMARK(BM_WindowThreadBesideAFrame)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(500);

}
