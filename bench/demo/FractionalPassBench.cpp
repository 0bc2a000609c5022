// The share of a full pass that a fractional pass costs with the renderer's real shading: the SDK
// scene (sphere on a ground plane under sun and sky, textured material) at 1280 x 720 through the
// render manager, as the main job renders it. Each iteration renders one frame: fractional passes
// -2 and -1, then full passes; the iteration time is pass -2's own time (the renderer's pass,
// clear and sampler included), and the counters give the mean full pass (passes 2 on; pass 1 also
// clears what the fractional passes left) and the share. Goal: pass -2 at most 1/10 of a full pass.
// Argument: 0 without the adaptive sampler (the SDK scene's own set-up), 1 with it.

#include "core/IMgrConsole.h"
#include "demo/SdkScene.h"
#include "render/pipeline/IView.h"
#include "render/pipeline/MgrRender.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace Corvane::Demo {
namespace {

SdkScene* Scene1280x720()
{
    static SdkScene* scene = [] {
        GetMgrConsole()->SetVerbosity(IConsole::Error);
        auto* made = new SdkScene();
        SdkSceneOptions options;
        options.width = 1280;
        options.height = 720;
        Result errors;
        if (!made->Build(GetMgrConsole(), CORVANE_RESOURCES_DIR, options, errors)) {
            delete made;
            return static_cast<SdkScene*>(nullptr);
        }
        return made;
    }();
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
    double fractionalSum = 0.0, fullSum = 0.0;
    int fullCount = 0, frames = 0;
    for (auto _ : state) {
        std::mutex lock;
        double fractional = -1.0, full = 0.0;
        int count = 0;
        if (!scene->Render(2, kFullPasses, [&](const PassRecord& record) {
                std::lock_guard<std::mutex> guard(lock);
                if (record.pass == -2)
                    fractional = record.totalMs;
                else if (record.pass >= 2) {
                    full += record.totalMs;
                    ++count;
                }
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
}
BENCHMARK(BM_FractionalPassShareRealShading)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}
}
