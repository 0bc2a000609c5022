// The display refresh that follows every pass: the accumulated 1920 x 1080 float picture is read
// back normalised by alpha, tone-mapped (identity) and converted to 8-bit sRGB on the worker
// pool. It runs once per pass, so it must stay well inside the pass budget (goal: 3 ms).
// The CPU column is the whole process's (every worker), so a busy machine shows as real time
// well above CPU time divided by the workers.

#include "beamkit_wrapper/IBKFrameBufferAttachment.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/sampling/ToneMapNOP.h"
#include "render/sampling/ToneMapSpike.h"
#include "render/sampling/ToneMapVarianceTest.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

using namespace Corvane;
using namespace Corvane::Render;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A current context and a full-HD frame buffer holding an accumulated picture.
struct Display
{
    Display()
    {
        static const int64_t attributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), true, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        frameBuffer = CreateFrameBuffer();
        frameBuffer->Init(GetMgrConsole(), context, kWidth, kHeight, "o_color");
        server = frameBuffer->GetDisplayDataServer();
        auto* pixels = reinterpret_cast<Color4fSSE*>(frameBuffer->GetAttachment(0)->GetClientBuffer());
        std::mt19937 random(7);
        std::uniform_real_distribution<float> colour(0.0f, 24.0f);
        for (int i = 0; i < kWidth * kHeight; ++i)
            pixels[i] = Color4fSSE(colour(random), colour(random), colour(random), 16.0f);
        nop.InitSession(kWidth, kHeight);
        bytes.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    }
    ~Display()
    {
        frameBuffer->DeleteThis();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    IBeamkitContext* context = nullptr;
    IFrameBuffer* frameBuffer = nullptr;
    IDisplayDataServer* server = nullptr;
    ToneMapNOP nop;
    std::vector<uint8_t> bytes;
};

Display& Shared()
{
    static Display display;
    return display;
}

void BM_RefreshToneMapConvert(benchmark::State& state)
{
    Display& d = Shared();
    for (auto _ : state) {
        d.server->UpdateNormalizeByAlpha();
        d.server->GetBytes(&d.nop, 0.0f, d.bytes.data(), IDisplayDataServer::kByteFormat_BGRA, 4);
        benchmark::DoNotOptimize(d.bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_RefreshToneMapConvert)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The three steps apart, to see where the time goes.
void BM_RefreshOnly(benchmark::State& state)
{
    Display& d = Shared();
    for (auto _ : state)
        d.server->UpdateNormalizeByAlpha();
}
BENCHMARK(BM_RefreshOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ConvertWithoutToneMap(benchmark::State& state)
{
    Display& d = Shared();
    for (auto _ : state) {
        d.server->GetBytes(nullptr, 0.0f, d.bytes.data(), IDisplayDataServer::kByteFormat_BGRA, 4);
        benchmark::DoNotOptimize(d.bytes.data());
    }
}
BENCHMARK(BM_ConvertWithoutToneMap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ToneMapNOP(benchmark::State& state)
{
    Display& d = Shared();
    std::vector<Color4fSSE> out(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        d.nop.MapColors(d.server->GetDisplayBuffer(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ToneMapNOP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The read-back of a whole picture on the calling thread, for comparison.
void BM_ReadPixels(benchmark::State& state)
{
    Display& d = Shared();
    std::vector<Color4fSSE> out(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        d.frameBuffer->ReadPixels(0, out.data(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReadPixels)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A resize of the view as the render thread makes it (the frame buffer with its display pictures,
// the adaptive sampler, the server's spike and variance tone maps), then the first display
// refresh at the new size: 1920 x 1080 and four pixels narrower in turn. Counters: the resize
// alone, and the refresh, which is the first to touch the new display pictures.
void BM_ResizeThenFirstRefresh(benchmark::State& state)
{
    Display& d = Shared();
    AdaptiveFrameSamplerNSucceed sampler;
    ToneMapSpike spike;
    ToneMapVarianceTest variance;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    double resizeMs = 0.0, refreshMs = 0.0;
    long step = 0;
    for (auto _ : state) {
        const int width = step++ % 2 == 0 ? kWidth - 4 : kWidth;
        const Clock::time_point start = Clock::now();
        const bool resized = d.frameBuffer->Resize(width, kHeight) && sampler.Init(d.context, width, kHeight);
        spike.InitSession(width, kHeight);
        variance.InitSession(width, kHeight);
        const Clock::time_point made = Clock::now();
        d.server->UpdateNormalizeByAlpha();
        d.server->GetBytes(&d.nop, 0.0f, d.bytes.data(), IDisplayDataServer::kByteFormat_BGRA, 4);
        benchmark::DoNotOptimize(d.bytes.data());
        const Clock::time_point shown = Clock::now();
        if (!resized) {
            state.SkipWithError("the resize failed");
            break;
        }
        resizeMs += ms(start, made);
        refreshMs += ms(made, shown);
        state.SetIterationTime(ms(start, shown) / 1000.0);
    }
    d.frameBuffer->Resize(kWidth, kHeight);
    using Counter = benchmark::Counter;
    state.counters["resize_ms"] = Counter(resizeMs, Counter::kAvgIterations);
    state.counters["refresh_ms"] = Counter(refreshMs, Counter::kAvgIterations);
}
BENCHMARK(BM_ResizeThenFirstRefresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}
