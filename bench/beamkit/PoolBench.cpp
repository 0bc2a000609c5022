// The worker pool between a frame's runs: a frame is a few runs back to back (its hit tables, its
// tiles, the staging into the attachments), and what a worker costs to start again after each
// is time every worker of the frame waits. The tasks are short busy waits, so the figure is the
// pool's own cost of starting and ending runs on top of the work.

#include "rt/WorkerPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

}
