// The server's tone-map chain after a pass (spike removal, filmic, variance test) and the wavelet
// denoiser, on a 1920 x 1080 picture. Goals: the chain at most 10 ms per pass over a session's
// first 256 passes (the spike's filter runs beside the passes; no pass waits more than 10 ms
// for one), at most 0.5 GB held by the spike beyond the frame buffer; the wavelet at most 20 ms.
// The CPU column is the whole process's (every worker), so a busy machine shows as real time
// well above CPU time divided by the workers.

#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapDenoise.h"
#include "render/sampling/ToneMapFilmic.h"
#include "render/sampling/ToneMapSpike.h"
#include "render/sampling/ToneMapVarianceTest.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace Corvane;
using namespace Corvane::Render;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<Color4fSSE> Picture(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> colour(0.0f, 1.5f);
    std::vector<Color4fSSE> pixels(static_cast<size_t>(kWidth) * kHeight);
    for (Color4fSSE& p : pixels)
        p = Color4fSSE(colour(random), colour(random), colour(random), 1.0f);
    return pixels;
}

// A fixed count of passes, a multiple of 16: every run averages over the same number of whole
// fold cycles of the spike's staged histograms.
constexpr int kMeasuredPasses = 64;

// How every measure of ordinary passes runs: in milliseconds of wall and process time, a fixed
// count of passes.
void OrdinaryPasses(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(kMeasuredPasses);
}

// Sets the tone map up for the full picture, runs passes 0 and 1 (they set the bins up), then
// measures one ordinary pass per iteration, skipping the every-16th filter passes (measured below).
template <class ToneMap>
void MeasureOrdinaryPasses(benchmark::State& state, ToneMap& toneMap, unsigned seed)
{
    toneMap.InitSession(kWidth, kHeight);
    const std::vector<Color4fSSE> in = Picture(seed);
    std::vector<Color4fSSE> out(in.size());
    int pass = 0;
    for (; pass < 2; ++pass) {
        toneMap.InitPass(pass, 30.0, 33.0);
        toneMap.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
    }
    for (auto _ : state) {
        if (pass % 16 == 0)
            ++pass;
        toneMap.InitPass(pass++, 30.0, 33.0);
        toneMap.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// The chain the server builds: spike removal, the preset's filmic tone map, the variance test.
struct ServerChain
{
    ServerChain()
    {
        chain.AddToneMap(&spike);
        chain.AddToneMap(&filmic);
        chain.AddToneMap(&variance);
    }
    ~ServerChain()
    {
        chain.RemoveToneMap(&spike);
        chain.RemoveToneMap(&filmic);
        chain.RemoveToneMap(&variance);
    }
    ToneMapSpike spike;
    ToneMapFilmic filmic;
    ToneMapVarianceTest variance;
    ToneMapCascaded chain;
};

// One ordinary pass of the server's chain.
void BM_ServerChainPass(benchmark::State& state)
{
    ServerChain server;
    ToneMapCascaded& chain = server.chain;
    MeasureOrdinaryPasses(state, chain, 1);
}
BENCHMARK(BM_ServerChainPass)->Apply(OrdinaryPasses);

// One pass of each member alone.
template <class T>
void BM_ToneMapPass(benchmark::State& state)
{
    T toneMap;
    MeasureOrdinaryPasses(state, toneMap, 2);
}
BENCHMARK_TEMPLATE(BM_ToneMapPass, ToneMapSpike)->Apply(OrdinaryPasses);
BENCHMARK_TEMPLATE(BM_ToneMapPass, ToneMapFilmic)->Apply(OrdinaryPasses);
BENCHMARK_TEMPLATE(BM_ToneMapPass, ToneMapVarianceTest)->Apply(OrdinaryPasses);

// The spike filter itself, which runs at pass 32 and every 16th pass after.
void BM_SpikeFilterPass(benchmark::State& state)
{
    ToneMapSpike spike;
    spike.SetFilterBesidePasses(false);
    spike.InitSession(kWidth, kHeight);
    const std::vector<Color4fSSE> in = Picture(3);
    std::vector<Color4fSSE> out(in.size());
    for (int pass = 0; pass < 32; ++pass) {
        spike.InitPass(pass, 30.0, 33.0);
        spike.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
    }
    int pass = 32;
    for (auto _ : state) {
        spike.InitPass(pass, 30.0, 33.0);
        spike.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
        pass += 16;
    }
}
BENCHMARK(BM_SpikeFilterPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);

// A rendered picture's passes: smooth shading with hard edges, each pass's own value scattered
// about it as a path tracer's samples are (a few bright outliers among them), fed to the tone map
// as the running mean a frame buffer holds. Pass p's picture from a seed of its own.
class NoisyRender
{
public:
    NoisyRender() : _base(static_cast<size_t>(kWidth) * kHeight), _mean(_base.size(), Color4fSSE(0, 0, 0, 0))
    {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
                // A sky gradient above a ground with a bright disc and a dark square on it.
                float r = 0.3f + 0.5f * v, g = 0.4f + 0.4f * v, b = 0.9f - 0.3f * v;
                if (v > 0.55f) {
                    r = g = b = 0.25f + 0.2f * u;
                    const float dx = u - 0.3f, dy = v - 0.75f;
                    if (dx * dx + dy * dy < 0.01f)
                        r = g = b = 2.5f;
                    if (u > 0.6f && u < 0.8f && v > 0.65f && v < 0.9f)
                        r = g = b = 0.02f;
                }
                _base[static_cast<size_t>(y) * kWidth + x] = Color4fSSE(r, g, b, 1.0f);
            }
        }
    }

    // The running mean after pass `pass` (passes in order from 0).
    const std::vector<Color4fSSE>& Next(int pass)
    {
        // A small fast generator (xorshift): the picture is made untimed, but 256 passes of it
        // should not take minutes.
        uint64_t state = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(pass + 1);
        const float n = static_cast<float>(pass + 1);
        for (size_t i = 0; i < _base.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const float u = static_cast<float>((state >> 40) + 1) / 16777217.0f; // (0, 1)
            // Exponential about 1 (a long bright tail), one sample in 20,000 an outlier.
            const float k = (state & 0xffff) < 3 ? 200.0f : -std::log(u);
            const Color4fSSE& c = _base[i];
            Color4fSSE& m = _mean[i];
            m.r += (c.r * k - m.r) / n;
            m.g += (c.g * k - m.g) / n;
            m.b += (c.b * k - m.b) / n;
            m.a = 1.0f;
        }
        return _mean;
    }

private:
    std::vector<Color4fSSE> _base;
    std::vector<Color4fSSE> _mean;
};

// Passes 0 to `passes` - 1 of the rendered picture through the spike, untimed.
void FeedRenderedPasses(ToneMapSpike& spike, NoisyRender& render, int passes)
{
    std::vector<Color4fSSE> out(static_cast<size_t>(kWidth) * kHeight);
    for (int pass = 0; pass < passes; ++pass) {
        const std::vector<Color4fSSE>& in = render.Next(pass);
        spike.InitPass(pass, 30.0, 33.0);
        spike.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
    }
}

// A spike for the whole picture after the rendered picture's first `passes` passes.
std::unique_ptr<ToneMapSpike> SpikeAfterRenderedPasses(int passes)
{
    auto spike = std::make_unique<ToneMapSpike>();
    spike->InitSession(kWidth, kHeight);
    NoisyRender render;
    FeedRenderedPasses(*spike, render, passes);
    return spike;
}

// The spike filter on a rendered picture's passes, where most neighbours are alike: passes 0 to
// 31 untimed, then the filter passes 32, 48, ... timed (each iteration renders the 15 ordinary
// passes before its filter pass untimed). The first filter run of a session is timed as well: it
// is the one a user sees first. Arg 0: the run within its pass, what a run costs on all the
// processors. Arg 1: the run beside the passes with no pass coming meanwhile, timed from the
// filter pass's start to the run's picture being ready (what a user waits for the new picture
// when the machine has nothing else to do); counter "pass_ms", the filter pass itself. Counters
// "MB" and "peak_MB": what the tone map holds for the session between runs and at a run's peak.
void BM_SpikeFilterPassRendered(benchmark::State& state)
{
    const bool beside = state.range(0) != 0;
    ToneMapSpike spike;
    spike.SetFilterBesidePasses(beside);
    spike.InitSession(kWidth, kHeight);
    NoisyRender render;
    std::vector<Color4fSSE> out(static_cast<size_t>(kWidth) * kHeight);
    int pass = 0;
    auto run = [&](int p) {
        const std::vector<Color4fSSE>& in = render.Next(p);
        spike.InitPass(p, 30.0, 33.0);
        spike.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
    };
    for (; pass < 32; ++pass)
        run(pass);
    double passMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        for (; pass % 16 != 0; ++pass)
            run(pass);
        const std::vector<Color4fSSE>& in = render.Next(pass);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        spike.InitPass(pass, 30.0, 33.0);
        spike.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
        passMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        spike.WaitForFilterRun();
        ++pass;
    }
    if (beside)
        state.counters["pass_ms"] = passMs / static_cast<double>(state.iterations());
    state.counters["MB"] = static_cast<double>(spike.MemoryBytes()) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = static_cast<double>(spike.PeakMemoryBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SpikeFilterPassRendered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(4);

// One histogram likeness test, the filter's unit of work (it makes one per cell and forward
// window offset at every depth, and one per pixel pair of the alike cells at the depths above 0):
// the records of the rendered picture after 48 passes, each pixel against its right neighbour,
// at the threshold of pass 48. Counters: "alike", the share of alike pairs; "used_bins", the
// non-empty bins of a record (of 48).
void BM_HistogramLikeness(benchmark::State& state)
{
    const std::unique_ptr<ToneMapSpike> spike = SpikeAfterRenderedPasses(48);
    const HistogramGrid& grid = *spike->Histograms();
    const float threshold = std::tanh(48.0f / 96.0f);
    // One row band of records, so that the loads come from the caches as in the filter.
    constexpr int kRows = 4;
    int64_t tests = 0, alike = 0;
    for (auto _ : state) {
        for (int y = kHeight / 2; y < kHeight / 2 + kRows; ++y)
            for (int x = 0; x + 1 < kWidth; ++x) {
                float distance = 0.0f;
                alike += HistogramsAlikeFast(grid.records[static_cast<size_t>(y) * kWidth + x],
                                             grid.records[static_cast<size_t>(y) * kWidth + x + 1], threshold, distance);
                benchmark::DoNotOptimize(distance);
            }
        tests += static_cast<int64_t>(kRows) * (kWidth - 1);
    }
    state.SetItemsProcessed(tests);
    state.counters["ns_per_test"] =
        benchmark::Counter(static_cast<double>(tests), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["alike"] = tests > 0 ? static_cast<double>(alike) / static_cast<double>(tests) : 0.0;
    // What a record holds: its non-empty bins, whose float values decide every test.
    size_t used = 0;
    for (const PixelHistogram& record : grid.records)
        for (float bin : record.bins)
            used += bin != 0.0f ? 1 : 0;
    state.counters["used_bins"] = static_cast<double>(used) / static_cast<double>(grid.records.size());
}
BENCHMARK(BM_HistogramLikeness);

// The same tests 16 at a time, as the filter makes them (answers and distances bit for bit).
void BM_HistogramLikenessMany(benchmark::State& state)
{
    const std::unique_ptr<ToneMapSpike> spike = SpikeAfterRenderedPasses(48);
    const HistogramGrid& grid = *spike->Histograms();
    const float threshold = std::tanh(48.0f / 96.0f);
    constexpr int kRows = 4;
    int64_t tests = 0;
    for (auto _ : state) {
        for (int y = kHeight / 2; y < kHeight / 2 + kRows; ++y) {
            const PixelHistogram* row = &grid.records[static_cast<size_t>(y) * kWidth];
            const PixelHistogram* a[16];
            const PixelHistogram* b[16];
            for (int x = 0; x + 16 < kWidth; x += 16) {
                for (int p = 0; p < 16; ++p) {
                    a[p] = row + x + p;
                    b[p] = row + x + p + 1;
                }
                float distances[16];
                benchmark::DoNotOptimize(HistogramsAlikeMany(a, b, 16, threshold, distances));
                benchmark::DoNotOptimize(distances);
                tests += 16;
            }
        }
    }
    state.SetItemsProcessed(tests);
    state.counters["ns_per_test"] =
        benchmark::Counter(static_cast<double>(tests), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HistogramLikenessMany);

// The server's chain over the first 256 passes of a session on the rendered picture, the spike's
// filter passes (32, 48, ..., 240) included: the time is the mean per pass (goal: at most 10 ms).
// Making each pass's picture (single-threaded, untimed) stands for the rendering between two
// passes. Arg 1: the spike's filter beside the passes, as the server runs it; 0: within its pass.
// A second arg, when given: the rendering takes at least that many milliseconds more per pass
// (a sleep, untimed), as a full pass at 1080p does; the fewer passes come while a run reads the
// histograms, the fewer the staging keeps.
// Each iteration is a fresh session. Counters, in milliseconds: the mean of the ordinary passes
// and of the 16th passes, the longest of each, the longest a pass waited for a run
// ("waited_ms"); "runs", the filter results shown; the most the spike held ("peak_MB") and its
// part beyond the histograms ("beyond_histograms_MB"); the process's peak resident set
// ("rss_MB", with the benchmark's own pictures); and where the spike's peak went beyond the
// histograms ("peak_staging_MB", "peak_tables_MB", "peak_grids_MB", "peak_pictures_MB",
// "peak_other_MB").
void BM_ServerChain256Passes(benchmark::State& state)
{
    constexpr int kPasses = 256;
    ServerChain server;
    server.spike.SetFilterBesidePasses(state.range(0) != 0);
    ToneMapCascaded& chain = server.chain;
    std::vector<Color4fSSE> out(static_cast<size_t>(kWidth) * kHeight);
    double ordinarySum = 0.0, filterSum = 0.0, ordinaryMost = 0.0, filterMost = 0.0, waited = 0.0, peak = 0.0;
    int ordinaryCount = 0, filterCount = 0, runs = 0;
    SpikeMemorySplit split;
    for (auto _ : state) {
        chain.InitSession(kWidth, kHeight);
        NoisyRender render;
        double total = 0.0;
        for (int pass = 0; pass < kPasses; ++pass) {
            const std::vector<Color4fSSE>& in = render.Next(pass);
            if (state.range(1) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(state.range(1)));
            const auto start = std::chrono::steady_clock::now();
            chain.InitPass(pass, 30.0, 33.0);
            chain.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            total += ms;
            if (pass >= 32 && pass % 16 == 0) {
                filterSum += ms;
                filterMost = std::max(filterMost, ms);
                ++filterCount;
            } else {
                ordinarySum += ms;
                ordinaryMost = std::max(ordinaryMost, ms);
                ++ordinaryCount;
            }
        }
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(total / kPasses / 1000.0);
        waited = std::max(waited, server.spike.LongestWaitMilliseconds());
        if (static_cast<double>(server.spike.PeakMemoryBytes()) > peak) {
            peak = static_cast<double>(server.spike.PeakMemoryBytes());
            split = server.spike.PeakMemorySplit();
        }
        runs += server.spike.FilterRuns();
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    const double histograms = static_cast<double>(kWidth) * kHeight * sizeof(PixelHistogram);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["ordinary_ms"] = ordinaryCount > 0 ? ordinarySum / ordinaryCount : 0.0;
    state.counters["ordinary_max_ms"] = ordinaryMost;
    state.counters["filter_ms"] = filterCount > 0 ? filterSum / filterCount : 0.0;
    state.counters["filter_max_ms"] = filterMost;
    state.counters["waited_ms"] = waited;
    state.counters["runs"] = benchmark::Counter(runs, benchmark::Counter::kAvgIterations);
    state.counters["peak_MB"] = peak / kMiB;
    state.counters["beyond_histograms_MB"] = (peak - histograms) / kMiB;
    state.counters["rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["peak_staging_MB"] = static_cast<double>(split.staging) / kMiB;
    state.counters["peak_tables_MB"] = static_cast<double>(split.tables) / kMiB;
    state.counters["peak_grids_MB"] = static_cast<double>(split.grids) / kMiB;
    state.counters["peak_pictures_MB"] = static_cast<double>(split.pictures) / kMiB;
    state.counters["peak_other_MB"] = static_cast<double>(split.other) / kMiB;
}
BENCHMARK(BM_ServerChain256Passes)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 60})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_WaveletDenoise(benchmark::State& state)
{
    ToneMapDenoise denoise;
    denoise.SetThreshold(0.05f);
    denoise.InitSession(kWidth, kHeight);
    const std::vector<Color4fSSE> in = Picture(4);
    std::vector<Color4fSSE> out(in.size());
    for (auto _ : state) {
        denoise.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WaveletDenoise)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}

// A restart's first pass makes the spike's bin edges from the whole picture before anything is
// shown: on the rendered picture's first pass (6.2 million values; arg 0) and on a picture of one
// colour (arg 1), whose values all rank alike.
void BM_SpikeBinEdges(benchmark::State& state)
{
    NoisyRender render;
    std::vector<Color4fSSE> in = render.Next(0);
    if (state.range(0) == 1)
        std::fill(in.begin(), in.end(), Color4fSSE(0.5f, 0.5f, 0.5f, 1.0f));
    float edges[16];
    for (auto _ : state)
        benchmark::DoNotOptimize(ToneMapSpike::ComputeBinEdges(in.data(), in.size(), edges));
}
BENCHMARK(BM_SpikeBinEdges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A restart's first pass of the tone map as a whole (bin edges, the histograms' reset, the pass's
// staging), after a session whose histograms hold passes already.
void BM_SpikeRestartPass(benchmark::State& state)
{
    ToneMapSpike spike;
    spike.InitSession(kWidth, kHeight);
    NoisyRender render;
    FeedRenderedPasses(spike, render, 20);
    std::vector<Color4fSSE> out(static_cast<size_t>(kWidth) * kHeight);
    const std::vector<Color4fSSE>& first = render.Next(0);
    for (auto _ : state) {
        spike.InitPass(0, 30.0, 33.0);
        spike.MapColors(const_cast<Color4fSSE*>(first.data()), out.data());
    }
}
BENCHMARK(BM_SpikeRestartPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A restart while a run is under way beside the passes: the rendered picture's passes 0 to 32 (the
// run starts at 32) untimed, the run let go on for "Arg" milliseconds, then timed what the thread
// that maps the pictures does: the render session's notice that a new frame begins, and the new
// frame's pass 0. Counter "wait_ms": the part of that pass spent waiting for the run given up (its
// threads to see the notice and let go of what they share with the passes); "restart_pass_ms":
// the pass as a whole. The run's threads end untimed after it.
void BM_SpikeRunGivenUp(benchmark::State& state)
{
    ToneMapSpike spike;
    spike.InitSession(kWidth, kHeight);
    std::vector<Color4fSSE> out(static_cast<size_t>(kWidth) * kHeight);
    double restartMs = 0.0;
    double waitMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // A session kept at its size: the longest wait counts from here.
        spike.InitSession(kWidth, kHeight);
        NoisyRender render;
        FeedRenderedPasses(spike, render, 33);
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        if (!spike.FilterRunInProgress()) {
            state.SkipWithError("no run under way");
            break;
        }
        const std::vector<Color4fSSE>& first = render.Next(0);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        spike.AbandonBackgroundWork();
        spike.InitPass(0, 30.0, 33.0);
        spike.MapColors(const_cast<Color4fSSE*>(first.data()), out.data());
        restartMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        waitMs += spike.LongestWaitMilliseconds();
        spike.WaitForFilterRun();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["restart_pass_ms"] = restartMs / n;
    state.counters["wait_ms"] = waitMs / n;
}
BENCHMARK(BM_SpikeRunGivenUp)->Arg(20)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A session's start as the renderer makes it when the render size is set (the first render, or
// a resize of the view): the spike's InitSession at the new size, then its pass 0. Arg 0: a new
// tone map each time; 1: the same one, set to a smaller size in between (a resize back and forth);
// 2: the same one at the same size, 20 passes in (a resync). Counter "pass1_ms": the pass after.
void BM_SpikeSessionStart(benchmark::State& state)
{
    const std::vector<Color4fSSE> in = Picture(5);
    std::vector<Color4fSSE> out(in.size());
    ToneMapSpike kept;
    kept.InitSession(kWidth, kHeight);
    NoisyRender render;
    double initMs = 0.0;
    double pass1Ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ToneMapSpike> fresh;
        ToneMapSpike* spike = &kept;
        if (state.range(0) == 0)
            spike = (fresh = std::make_unique<ToneMapSpike>()).get();
        else if (state.range(0) == 1)
            kept.InitSession(kWidth / 2, kHeight / 2);
        else
            FeedRenderedPasses(kept, render, 20);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        spike->InitSession(kWidth, kHeight);
        initMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        spike->InitPass(0, 30.0, 33.0);
        spike->MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
        const auto second = std::chrono::steady_clock::now();
        spike->InitPass(1, 30.0, 33.0);
        spike->MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
        pass1Ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - second).count();
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    state.counters["init_ms"] = initMs / static_cast<double>(state.iterations());
    state.counters["pass1_ms"] = pass1Ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SpikeSessionStart)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A new session at 4K (3840 x 2160) as the renderer makes it: the spike's InitSession, its pass 0
// and pass 1 (counters "init_ms", "pass0_ms", "pass1_ms"). Arg 0: a new tone map each time; 2: the
// same one at the same size, 20 passes in (a resync).
void BM_SpikeSessionStart4K(benchmark::State& state)
{
    constexpr int kW = 2 * kWidth, kH = 2 * kHeight;
    std::vector<Color4fSSE> in(static_cast<size_t>(kW) * kH);
    const std::vector<Color4fSSE> tiles[] = {Picture(5), Picture(6), Picture(7), Picture(8)};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            in[static_cast<size_t>(y) * kW + x] =
                tiles[(y / kHeight) * 2 + x / kWidth][static_cast<size_t>(y % kHeight) * kWidth + x % kWidth];
    std::vector<Color4fSSE> out(in.size());
    ToneMapSpike kept;
    kept.InitSession(kW, kH);
    double initMs = 0.0, pass0Ms = 0.0, pass1Ms = 0.0;
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ToneMapSpike> fresh;
        ToneMapSpike* spike = &kept;
        if (state.range(0) == 0) {
            spike = (fresh = std::make_unique<ToneMapSpike>()).get();
        } else {
            for (int pass = 0; pass < 20; ++pass) {
                kept.InitPass(pass, 30.0, 33.0);
                kept.MapColors(in.data(), out.data());
            }
        }
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        spike->InitSession(kW, kH);
        initMs += since(start);
        start = std::chrono::steady_clock::now();
        spike->InitPass(0, 30.0, 33.0);
        spike->MapColors(in.data(), out.data());
        pass0Ms += since(start);
        start = std::chrono::steady_clock::now();
        spike->InitPass(1, 30.0, 33.0);
        spike->MapColors(in.data(), out.data());
        pass1Ms += since(start);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["init_ms"] = initMs / n;
    state.counters["pass0_ms"] = pass0Ms / n;
    state.counters["pass1_ms"] = pass1Ms / n;
}
BENCHMARK(BM_SpikeSessionStart4K)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
