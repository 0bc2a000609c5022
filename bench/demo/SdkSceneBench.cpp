// The SDK scene through the render manager, as the main job renders it:
// - start-up: render manager, every standard library, material library and scene, until the first
//   finished pass (its programs compile on the way); counters: the build alone, and the first
//   pass's own time. Goal from start to the first finished pass: at most 400 ms.
// - a full pass at 1280 x 720 with a sphere of 1,000,000 triangles under sun and sky on all cores
//   (goal: at most 60 ms per pass);
// - RequireRestart from another thread during full passes until the first pass of the new frame
//   has finished, at 1280 x 720 (goal: at most 50 ms).

#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "demo/SdkScene.h"
#include "render/pipeline/MgrRender.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/resource.h>

namespace Corvane::Demo {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU time of every thread of the process so far: on a loaded machine it moves far less than the
// wall clock.
double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void Quiet()
{
    GetMgrConsole()->SetVerbosity(IConsole::Error);
}

void BM_StartToFirstFinishedPass(benchmark::State& state)
{
    Quiet();
    double buildMs = 0.0, firstPassMs = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        SdkScene scene;
        SdkSceneOptions options;
        options.width = 320;
        options.height = 240;
        Result errors;
        if (!scene.Build(GetMgrConsole(), CORVANE_RESOURCES_DIR, options, errors)) {
            state.SkipWithError("the scene could not be built");
            return;
        }
        const Clock::time_point built = Clock::now();
        std::mutex lock;
        std::condition_variable seen;
        bool passed = false;
        Clock::time_point end;
        double passMs = 0.0;
        if (!scene.Start(2, 1000, [&](const PassRecord& record) {
                std::lock_guard<std::mutex> guard(lock);
                if (!passed) {
                    passed = true;
                    end = Clock::now();
                    passMs = record.renderMs;
                    seen.notify_all();
                }
            })) {
            state.SkipWithError("the frame did not start");
            return;
        }
        {
            std::unique_lock<std::mutex> guard(lock);
            seen.wait_for(guard, std::chrono::seconds(60), [&] { return passed; });
        }
        scene.GetMgrRender()->StopRenderer();
        scene.Wait(60);
        state.SetIterationTime(Ms(start, end) / 1000.0);
        buildMs += Ms(start, built);
        firstPassMs += passMs;
    }
    state.counters["build_ms"] = benchmark::Counter(buildMs, benchmark::Counter::kAvgIterations);
    state.counters["first_pass_ms"] = benchmark::Counter(firstPassMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartToFirstFinishedPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One scene at 1280 x 720 with the million-triangle sphere, built once.
SdkScene& BigScene()
{
    static SdkScene* scene = [] {
        Quiet();
        auto* made = new SdkScene();
        SdkSceneOptions options;
        options.width = 1280;
        options.height = 720;
        options.sphereTriangles = 1000000;
        Result errors;
        if (!made->Build(GetMgrConsole(), CORVANE_RESOURCES_DIR, options, errors)) {
            delete made;
            return static_cast<SdkScene*>(nullptr);
        }
        return made;
    }();
    return *scene;
}

void BM_FullPass1280x720MillionTriangles(benchmark::State& state)
{
    constexpr int kPasses = 9;
    SdkScene* scene = &BigScene();
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    // Rays per pixel and pass, counted by the runtime over every pass of the frames: the work the
    // shading programs ask for, whatever the load of the machine.
    IBeamkitContext* context = scene->GetMgrRender()->GetBeamkitContext();
    IBeamkitContext::BKRenderFrameStatistics before, after;
    context->GetBKStatistics(before);
    const double cpuBefore = ProcessCpuMs();
    long frames = 0;
    for (auto _ : state) {
        // Eight full passes after the opening one; each iteration reports their mean.
        ++frames;
        std::mutex lock;
        double sum = 0.0;
        int count = 0;
        if (!scene->Render(0, kPasses, [&](const PassRecord& record) {
                if (record.pass < 1)
                    return;
                std::lock_guard<std::mutex> guard(lock);
                sum += record.renderMs;
                ++count;
            }, 300) || count == 0) {
            state.SkipWithError("the frame did not finish");
            return;
        }
        state.SetIterationTime(sum / count / 1000.0);
    }
    context->GetBKStatistics(after);
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    const double pixelPasses = static_cast<double>(frames) * kPasses * scene->GetWidth() * scene->GetHeight();
    state.counters["triangles"] = scene->GetTriangleCount();
    // All passes of the frames, the opening ones included, summed over the threads.
    state.counters["cpu_ms_per_pass"] = cpuMs / (static_cast<double>(frames) * kPasses);
    state.counters["rays_per_pixel"] = static_cast<double>(after.raysTraced - before.raysTraced) / pixelPasses;
    state.counters["camera_rays_per_pixel"] = static_cast<double>(after.primaryRays - before.primaryRays) / pixelPasses;
    state.counters["shadow_rays_per_pixel"] = static_cast<double>(after.shadowRays - before.shadowRays) / pixelPasses;
}
BENCHMARK(BM_FullPass1280x720MillionTriangles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestartToFirstPassOfNewFrame(benchmark::State& state)
{
    SdkScene* scene = &BigScene();
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    constexpr int kFractional = 2;
    std::mutex lock;
    std::condition_variable changed;
    int lastPass = -100;
    long passes = 0;
    Clock::time_point lastEnd;
    if (!scene->Start(kFractional, 100000, [&](const PassRecord& record) {
            std::lock_guard<std::mutex> guard(lock);
            lastPass = record.pass;
            lastEnd = Clock::now();
            ++passes;
            changed.notify_all();
        })) {
        state.SkipWithError("the frame did not start");
        return;
    }
    for (auto _ : state) {
        // Restarts land during full passes, never on the opening ones; the new frame opens at its
        // initial pass (fractional, or 0 once degradation has raised it).
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(60), [&] { return lastPass >= 1; });
        }
        long before = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            before = passes;
        }
        const Clock::time_point asked = Clock::now();
        std::thread caller([&] { scene->GetMgrRender()->RequireRestart(true); });
        caller.join();
        Clock::time_point end;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (!changed.wait_for(guard, std::chrono::seconds(60),
                                  [&] { return passes > before && lastPass <= 0; })) {
                state.SkipWithError("no pass of the new frame");
                break;
            }
            end = lastEnd;
        }
        state.SetIterationTime(Ms(asked, end) / 1000.0);
    }
    scene->GetMgrRender()->StopRenderer();
    scene->Wait(60);
}
BENCHMARK(BM_RestartToFirstPassOfNewFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}
}
