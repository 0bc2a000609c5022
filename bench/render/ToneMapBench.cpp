// The server's tone-map chain after a pass (spike removal, filmic, variance test) and the wavelet
// denoiser, on a 1920 x 1080 picture. Goals: the chain at most 10 ms per pass, the wavelet at
// most 20 ms.
// The CPU column is the whole process's (every worker), so a busy machine shows as real time
// well above CPU time divided by the workers.

#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapDenoise.h"
#include "render/sampling/ToneMapFilmic.h"
#include "render/sampling/ToneMapSpike.h"
#include "render/sampling/ToneMapVarianceTest.h"

#include <benchmark/benchmark.h>

#include <random>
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
void BM_ServerChainPass(benchmark::State& state)
{
    ToneMapSpike spike;
    ToneMapFilmic filmic;
    ToneMapVarianceTest variance;
    ToneMapCascaded chain;
    chain.AddToneMap(&spike);
    chain.AddToneMap(&filmic);
    chain.AddToneMap(&variance);
    MeasureOrdinaryPasses(state, chain, 1);
    chain.RemoveToneMap(&spike);
    chain.RemoveToneMap(&filmic);
    chain.RemoveToneMap(&variance);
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
