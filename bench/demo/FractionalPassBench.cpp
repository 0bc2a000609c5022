// The share of a full pass that a fractional pass costs with the renderer's real shading: the SDK
// scene (sphere on a ground plane under sun and sky, textured material) at 1280 x 720 through the
// render manager, as the main job renders it. Each iteration renders one frame: fractional passes
// -2 and -1, then full passes; the iteration time is pass -2's own time (the renderer's pass,
// clear and sampler included), and the counters give the mean full pass (passes 2 on; pass 1 also
// clears what the fractional passes left) and the share; "cpu_share" is the same share in the
// process's processor time, steadier on a loaded machine. Goal: pass -2 at most 1/10 of a full
// pass.
// Argument: 0 without the adaptive sampler (the SDK scene's own set-up), 1 with it.
//
// BM_HalfRetiredShareRealShading: the share of a full pass that a pass costs with half of the
// pixels retired by the adaptive sampler (every other row), same scene and size. Each iteration
// renders two frames with the sampler on: one where every pixel stays active and one where, as
// pass 1 ends, every other row's control byte goes to 0 under the sampler's lock (between passes,
// where the sampler itself retires pixels), so the runtime's pixel mask skips those rows from
// pass 2 on. The iteration time is the retired frame's mean pass (passes 2 on, pass and sampler
// included); the counters give the full frame's mean pass and the share. The sampler's minimum
// passes lie beyond the frame, so its own test changes nothing and the two frames do the same
// sampler work; render_share is the share of the runtime's frame alone. Goal: at most 0.55 of a
// full pass.

#include "bench/demo/BenchScene.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/IView.h"
#include "render/pipeline/MgrRender.h"
#include "render/pipeline/View.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Corvane::Demo {
namespace {

SdkScene* Scene1280x720()
{
    static SdkScene* scene = BuildScene1280x720();
    return scene;
}

void BM_FractionalPassShareRealShading(benchmark::State& state)
{
    SdkScene* scene = Scene1280x720();
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    const bool adaptive = state.range(0) != 0;
    if (!scene->GetMgrRender()->SetAFSamplerStyle(adaptive ? Render::IView::kAFStyle_NSucceed
                                                           : Render::IView::kAFStyle_None)) {
        state.SkipWithError("the adaptive sampler could not be set");
        return;
    }
    constexpr int kFullPasses = 5;
    // One frame untimed: the first one compiles the programs and builds the scene's structures.
    if (!scene->Render(2, 2, [](const PassRecord&) {}, 300)) {
        state.SkipWithError("the frame did not finish");
        return;
    }
    double fractionalSum = 0.0, fullSum = 0.0, fractionalCpuSum = 0.0, fullCpuSum = 0.0;
    double fractionalRenderSum = 0.0, fullRenderSum = 0.0;
    int fullCount = 0, frames = 0;
    for (auto _ : state) {
        std::mutex lock;
        double fractional = -1.0, full = 0.0;
        int count = 0;
        // The process's processor time from one finished pass to the next (from the frame's start
        // for pass -2): the render thread and its workers, while this thread waits. On a loaded
        // machine it moves far less than the wall clock.
        double lastCpu = ProcessCpuMs();
        if (!scene->Render(2, kFullPasses, [&](const PassRecord& record) {
                std::lock_guard<std::mutex> guard(lock);
                const double cpu = ProcessCpuMs();
                if (record.pass == -2) {
                    fractional = record.totalMs;
                    fractionalRenderSum += record.renderMs;
                    fractionalCpuSum += cpu - lastCpu;
                } else if (record.pass >= 2) {
                    full += record.totalMs;
                    fullRenderSum += record.renderMs;
                    fullCpuSum += cpu - lastCpu;
                    ++count;
                }
                lastCpu = cpu;
            }, 300) || fractional < 0.0 || count == 0) {
            state.SkipWithError("the frame did not finish");
            return;
        }
        state.SetIterationTime(fractional / 1000.0);
        fractionalSum += fractional;
        fullSum += full;
        fullCount += count;
        ++frames;
    }
    const double fullMs = fullSum / fullCount;
    state.counters["full_pass_ms"] = fullMs;
    state.counters["share"] = fullMs > 0.0 ? fractionalSum / frames / fullMs : 0.0;
    // The runtime's frame alone (without the pass's clear, set-up and sampler).
    state.counters["render_share"] =
        fullRenderSum > 0.0 ? (fractionalRenderSum / frames) / (fullRenderSum / fullCount) : 0.0;
    state.counters["cpu_share"] = fullCpuSum > 0.0 ? (fractionalCpuSum / frames) / (fullCpuSum / fullCount) : 0.0;
}
BENCHMARK(BM_FractionalPassShareRealShading)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The view's adaptive sampler; null when the session has none.
Render::AdaptiveFrameSamplerNSucceed* ViewSampler(SdkScene* scene)
{
    auto* view = dynamic_cast<Render::View*>(scene->GetMgrRender()->GetView());
    return view ? view->GetAdaptiveFrameSampler() : nullptr;
}

// The share of pixels whose control byte is 0; with `retireEvenRows`, rows 0, 2, ... are retired
// first.
double RetiredShare(Render::AdaptiveFrameSamplerNSucceed* sampler, bool retireEvenRows)
{
    sampler->AcquireLock();
    Render::AFSampleData* controls = sampler->GetAFSampleData();
    const int width = sampler->GetWidth(), height = sampler->GetHeight();
    size_t retired = 0;
    for (int y = 0; controls && y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Render::AFSampleData& word = controls[static_cast<size_t>(y) * width + x];
            if (retireEvenRows && y % 2 == 0)
                word.SetSamplesPerPass(0);
            retired += word.GetSamplesPerPass() == 0 ? 1 : 0;
        }
    sampler->ReleaseLock();
    return width * height > 0 ? static_cast<double>(retired) / (static_cast<double>(width) * height) : 0.0;
}

void BM_HalfRetiredShareRealShading(benchmark::State& state)
{
    SdkScene* scene = Scene1280x720();
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    constexpr int kFullPasses = 6;
    Render::MgrRender* render = scene->GetMgrRender();
    if (!render->SetAFSamplerStyle(Render::IView::kAFStyle_NSucceed) ||
        render->GetAFSamplerMinPasses() <= kFullPasses) {
        state.SkipWithError("the adaptive sampler could not be set");
        return;
    }
    Render::AdaptiveFrameSamplerNSucceed* sampler = ViewSampler(scene);
    if (!scene->Render(2, 2, [](const PassRecord&) {}, 300) || !sampler || !sampler->GetAFSampleData() ||
        sampler->GetWidth() != scene->GetWidth() || sampler->GetHeight() != scene->GetHeight()) {
        state.SkipWithError("no adaptive sampler of the frame's size");
        return;
    }
    // One frame's mean pass from pass 2 on; with `retire`, half the rows retired as pass 1 ends.
    // `retiredShare`: the share of control bytes at 0 as the last pass ends.
    auto meanPass = [&](bool retire, double& meanMs, double& meanRenderMs, double& retiredShare) {
        std::mutex lock;
        double sum = 0.0, renderSum = 0.0;
        int count = 0;
        retiredShare = -1.0;
        const bool ended = scene->Render(2, kFullPasses, [&](const PassRecord& record) {
            std::lock_guard<std::mutex> guard(lock);
            if (record.pass == 1 && retire)
                RetiredShare(sampler, true);
            if (record.pass >= 2) {
                sum += record.totalMs;
                renderSum += record.renderMs;
                ++count;
            }
            if (record.pass == kFullPasses - 1)
                retiredShare = RetiredShare(sampler, false);
        }, 300);
        meanMs = count > 0 ? sum / count : 0.0;
        meanRenderMs = count > 0 ? renderSum / count : 0.0;
        return ended && count > 0 && retiredShare >= 0.0;
    };
    double fullSum = 0.0, halfSum = 0.0, fullRenderSum = 0.0, halfRenderSum = 0.0, retiredSum = 0.0;
    int frames = 0;
    for (auto _ : state) {
        double fullMs = 0.0, halfMs = 0.0, fullRenderMs = 0.0, halfRenderMs = 0.0, fullRetired = 0.0,
               halfRetired = 0.0;
        if (!meanPass(false, fullMs, fullRenderMs, fullRetired) || !meanPass(true, halfMs, halfRenderMs, halfRetired) ||
            fullRetired != 0.0) {
            state.SkipWithError("the frame did not finish or the full frame had retired pixels");
            return;
        }
        state.SetIterationTime(halfMs / 1000.0);
        fullSum += fullMs;
        halfSum += halfMs;
        fullRenderSum += fullRenderMs;
        halfRenderSum += halfRenderMs;
        retiredSum += halfRetired;
        ++frames;
    }
    state.counters["full_pass_ms"] = fullSum / frames;
    state.counters["half_pass_ms"] = halfSum / frames;
    state.counters["retired"] = retiredSum / frames;
    state.counters["share"] = fullSum > 0.0 ? halfSum / fullSum : 0.0;
    // The runtime's frame alone, without the clear and the sampler's sweep.
    state.counters["render_share"] = fullRenderSum > 0.0 ? halfRenderSum / fullRenderSum : 0.0;
}
BENCHMARK(BM_HalfRetiredShareRealShading)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}
}
