// The fixed cost of a pass: the SDK scene (sphere of about 2,000 triangles on the ground under sun
// and sky) at 256 x 256 on four runtime threads, rendered as 64 passes of one sample per pixel and
// as 2 passes of 32 samples, the same 64 samples of every pixel either way. Each iteration renders
// both frames in turn, so that a loaded machine weighs on both alike, and checks that they make
// the same picture: the same samples, summed in another order (the 64-pass frame adds each to the
// frame buffer, the 2-pass one adds 32 together first), so equal to rounding, every value within
// a relative 1e-5. The iteration time is the 64-pass frame's, from the request to its end
// (effects updates, display refreshes and notifications included). Counters: the 2-pass frame's
// time ("two_passes_ms"), the ratio of the two ("ratio"; goal: at most 1.2), the fixed cost a
// pass adds ("fixed_ms_per_pass": the difference over the 62 passes more) and the largest
// relative difference between the pictures ("picture_difference").

#include "bench/demo/BenchScene.h"
#include "render/pipeline/MgrRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace Corvane::Demo {
namespace {

using Clock = std::chrono::steady_clock;

SdkScene* SmallScene()
{
    static SdkScene* scene = BuildScene(256, 256, SdkSceneOptions{}.sphereTriangles, 4);
    return scene;
}

// Renders one frame of `passes` passes of `samples` samples per pixel; its wall time in seconds,
// or a negative value when it did not finish. The picture goes to `picture`.
double RenderFrame(SdkScene& scene, int samples, int passes, std::vector<float>& picture)
{
    scene.GetMgrRender()->SetSamplesPerPixelPerPass(samples);
    const Clock::time_point start = Clock::now();
    if (!scene.Render(0, passes, nullptr, 120))
        return -1.0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return scene.ReadPicture(picture) ? seconds : -1.0;
}

// The largest difference between two pictures relative to the value (absolute below 1e-6).
double PictureDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return HUGE_VAL;
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double scale = std::max(1e-6, static_cast<double>(std::fabs(b[i])));
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]) / scale);
    }
    return worst;
}

void BM_SixtyFourPassesOfOneSample(benchmark::State& state)
{
    SdkScene* scene = SmallScene();
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    std::vector<float> many, few;
    // Once each before timing: the first frames compile and upload what later ones reuse.
    if (RenderFrame(*scene, 1, 64, many) < 0.0 || RenderFrame(*scene, 32, 2, few) < 0.0) {
        state.SkipWithError("a frame did not finish");
        return;
    }
    double twoPasses = 0.0, sixtyFour = 0.0, difference = 0.0;
    for (auto _ : state) {
        const double manySeconds = RenderFrame(*scene, 1, 64, many);
        const double fewSeconds = RenderFrame(*scene, 32, 2, few);
        if (manySeconds < 0.0 || fewSeconds < 0.0) {
            state.SkipWithError("a frame did not finish");
            break;
        }
        difference = std::max(difference, PictureDifference(many, few));
        if (difference > 1e-5) {
            state.SkipWithError("64 passes of 1 sample and 2 passes of 32 give different pictures");
            break;
        }
        state.SetIterationTime(manySeconds);
        sixtyFour += manySeconds;
        twoPasses += fewSeconds;
    }
    scene->GetMgrRender()->SetSamplesPerPixelPerPass(1);
    const double n = static_cast<double>(state.iterations());
    if (n > 0.0 && twoPasses > 0.0) {
        state.counters["two_passes_ms"] = 1e3 * twoPasses / n;
        state.counters["ratio"] = sixtyFour / twoPasses;
        state.counters["fixed_ms_per_pass"] = 1e3 * (sixtyFour - twoPasses) / n / 62.0;
        state.counters["picture_difference"] = difference;
    }
}
BENCHMARK(BM_SixtyFourPassesOfOneSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}
}
