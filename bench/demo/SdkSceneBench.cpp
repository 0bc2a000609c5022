// The SDK scene through the render manager, as the main job renders it:
// - start-up: render manager, every standard library, material library and scene, until the first
//   finished pass (its programs compile on the way); counters: the build alone, and the first
//   pass's own time. Goal from start to the first finished pass: at most 400 ms.
// - a full pass at 1280 x 720 with a sphere of 1,000,000 triangles under sun and sky on all cores
//   (goal: at most 50 ms per pass), and on one runtime thread, timed by processor time, also
//   beside loads on the other processors that share no data with it (arithmetic, memory streams,
//   a cache filled by others): which resource the threads of a pass cost each other;
// - RequireRestart from another thread during full passes until the first pass of the new frame
//   has finished, at 1280 x 720 (goal: at most 50 ms), with the degradation's target time of the
//   controller's default and of the host application's session; counters split the time into
//   the wait until the loop takes the restart (the aborted pass ending), the first pass itself
//   and the rest (effects update, display refresh, notifications);
// - StopRenderer from another thread during a full pass at 1280 x 720, until it returns (goal: at
//   most 10 ms): the stop ends the pass in progress through the runtime's frame stop.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "bench/demo/BenchScene.h"
#include "core/IMgrConsole.h"
#include "core/WaitDeadline.h"
#include "demo/SdkScene.h"
#include "render/pipeline/MgrRender.h"
#include "render/sampling/IImageFilter.h"
#include "render/sampling/IMgrImageFilters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>


namespace Corvane::Demo {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Only errors reach the console while the benchmarks run.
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

// Runs the state's iterations over full passes of the million-triangle scene on every thread,
// each iteration the mean of a frame's eight passes after its opening one, with the runtime's
// ray counts as counters.
void TimeFullPasses(benchmark::State& state, SdkScene* scene)
{
    constexpr int kPasses = 9;
    // Rays per pixel and pass, counted by the runtime over every pass of the frames: the work the
    // shading programs ask for, whatever the load of the machine.
    IBeamkitContext* context = scene->GetMgrRender()->GetBeamkitContext();
    IBeamkitContext::BKRenderFrameStatistics before, after;
    context->GetBKStatistics(before);
    const double cpuBefore = ProcessCpuMs();
    long frames = 0;
    // The opening pass of the scene's first frame (its mesh's build, the convex check's set-up
    // and the hit tables on the way), seen by the process's first run only.
    static bool firstFrame = true;
    double openingMs = 0.0;
    bool opened = false;
    for (auto _ : state) {
        // Eight full passes after the opening one; each iteration reports their mean.
        ++frames;
        std::mutex lock;
        double sum = 0.0;
        int count = 0;
        if (!scene->Render(0, kPasses, [&](const PassRecord& record) {
                if (record.pass == 0 && firstFrame) {
                    std::lock_guard<std::mutex> guard(lock);
                    firstFrame = false;
                    opened = true;
                    openingMs = record.renderMs;
                }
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
    if (opened)
        state.counters["opening_pass_ms"] = openingMs;
    // All passes of the frames, the opening ones included, summed over the threads.
    state.counters["cpu_ms_per_pass"] = cpuMs / (static_cast<double>(frames) * kPasses);
    state.counters["rays_per_pixel"] = static_cast<double>(after.raysTraced - before.raysTraced) / pixelPasses;
    state.counters["camera_rays_per_pixel"] = static_cast<double>(after.primaryRays - before.primaryRays) / pixelPasses;
    state.counters["shadow_rays_per_pixel"] = static_cast<double>(after.shadowRays - before.shadowRays) / pixelPasses;
}

void BM_FullPass1280x720MillionTriangles(benchmark::State& state)
{
    SdkScene* scene = MillionScene(0);
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    TimeFullPasses(state, scene);
}
BENCHMARK(BM_FullPass1280x720MillionTriangles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same full pass with the frame buffer spreading each sample over its pixel filter's
// footprint, as the host application's render session does from its auto-switch pass on
// (Mitchell-Netravali, radius 2: up to sixteen pixels a sample).
void BM_FullPassFiltered1280x720MillionTriangles(benchmark::State& state)
{
    SdkScene* scene = MillionScene(0);
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    Render::MgrRender* render = scene->GetMgrRender();
    Render::IImageFilter* filter = Render::GetMgrImageFilters()->Create("ImageFilterMitNet");
    if (!filter) {
        state.SkipWithError("no pixel filter \"ImageFilterMitNet\"");
        return;
    }
    render->SetImageFilter(filter);
    render->SetImageFilteringMethod(Render::IView::kFiltering_FrameBuffer);
    TimeFullPasses(state, scene);
    render->SetImageFilter(nullptr);
    filter->DeleteThis();
}
BENCHMARK(BM_FullPassFiltered1280x720MillionTriangles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Runs the state's iterations, each over passes 1 to `passes` of a frame of `scene` (pass 0
// starts the frame, its clear, and follows a pause), and times each by the mean pass's processor
// time (`byCpu`) or by the runtime's wall time. Returns the means over every pass it measured;
// no passes, with the state skipped with an error, when a frame did not finish.
PassTimes TimePasses(benchmark::State& state, SdkScene& scene, int passes, bool byCpu)
{
    PassTimes all{0.0, 0.0, 0};
    for (auto _ : state) {
        const PassTimes t = MeanPassTimes(scene, passes);
        if (t.passes == 0) {
            state.SkipWithError("the frame did not finish");
            return {};
        }
        state.SetIterationTime((byCpu ? t.cpuMs : t.wallMs) / 1000.0);
        all.cpuMs += t.cpuMs * t.passes;
        all.wallMs += t.wallMs * t.passes;
        all.passes += t.passes;
    }
    if (all.passes > 0) {
        all.cpuMs /= all.passes;
        all.wallMs /= all.passes;
    }
    return all;
}

// The same full pass on one runtime thread: the process's processor time per pass is then all of
// the pass's work, which a loaded machine inflates far less than the wall time of eight threads.
// The iteration time is the mean pass's processor time (the display refresh and the tone map
// between passes included); "render_ms" is the runtime's wall time.
void BM_FullPassOneThread(benchmark::State& state)
{
    SdkScene* scene = MillionScene(1);
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    const PassTimes t = TimePasses(state, *scene, 3, true);
    if (t.passes > 0)
        state.counters["render_ms"] = t.wallMs;
}
BENCHMARK(BM_FullPassOneThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The full pass at 1, 2, 4 and 8 runtime threads: the iteration time is the runtime's wall time
// of a pass; "cpu_ms" is the process's processor time per pass and "cpu_ms_per_thread" that
// divided by the thread count. If the threads cost each other nothing, "cpu_ms" would stay at the
// one-thread figure.
void BM_FullPassThreads(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    SdkScene* scene = MillionScene(threads);
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    const PassTimes t = TimePasses(state, *scene, 4, false);
    if (t.passes > 0) {
        state.counters["cpu_ms"] = t.cpuMs;
        state.counters["cpu_ms_per_thread"] = t.cpuMs / threads;
    }
}
BENCHMARK(BM_FullPassThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Threads that keep the other processors busy with one kind of load of their own, sharing no data
// with the render, until they go; their processor time so far is read through their clocks.
class LoadThreads
{
public:
    enum Kind { Arithmetic = 0, MemoryStream = 1, CacheChase = 2 };

    LoadThreads(Kind kind, int count)
    {
        std::atomic<int> ready{0};
        _clocks.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            _threads.emplace_back([this, kind, i, &ready] { Run(kind, i, ready); });
        while (ready.load() < count)
            std::this_thread::yield();
    }
    ~LoadThreads()
    {
        _stop.store(true);
        for (std::thread& t : _threads)
            t.join();
    }
    LoadThreads(const LoadThreads&) = delete;
    LoadThreads& operator=(const LoadThreads&) = delete;

    double CpuMs() const
    {
        double ms = 0.0;
        for (clockid_t id : _clocks) {
            timespec now{};
            if (clock_gettime(id, &now) == 0)
                ms += static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
        }
        return ms;
    }

private:
    void Run(Kind kind, int index, std::atomic<int>& ready)
    {
        pthread_getcpuclockid(pthread_self(), &_clocks[static_cast<std::size_t>(index)]);
        std::vector<std::size_t> words;
        if (kind == MemoryStream) {
            // 64 MB of its own, a word of each line read and another written, sweep after sweep:
            // memory traffic with no reuse in any cache.
            words.assign((std::size_t{64} << 20) / sizeof(std::size_t), 1);
        } else if (kind == CacheChase) {
            // One random cycle through 8 MB of its own: a miss at a time, so little traffic, but
            // the shared cache fills with lines the render never reads.
            words.resize((std::size_t{8} << 20) / sizeof(std::size_t));
            std::iota(words.begin(), words.end(), std::size_t{0});
            std::mt19937_64 random(static_cast<std::uint64_t>(index) + 1);
            for (std::size_t k = words.size() - 1; k > 0; --k)
                std::swap(words[k], words[random() % (k + 1)]);
        }
        ready.fetch_add(1);
        double lanes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::size_t at = 0, sum = 0;
        while (!_stop.load(std::memory_order_relaxed)) {
            if (kind == Arithmetic) {
                // Eight independent chains in registers: the core busy, memory untouched.
                for (int step = 0; step < 100000; ++step)
                    for (double& x : lanes)
                        x = x * 0.9999999 + 1.0e-9;
            } else if (kind == MemoryStream) {
                for (std::size_t k = 0; k + 1 < words.size(); k += 8) {
                    sum += words[k];
                    words[k + 1] = sum;
                }
            } else {
                for (int step = 0; step < 100000; ++step)
                    at = words[at];
            }
        }
        benchmark::DoNotOptimize(lanes);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(at);
    }

    std::vector<clockid_t> _clocks; // each thread's processor-time clock, set before it is ready
    std::vector<std::thread> _threads;
    std::atomic<bool> _stop{false};
};

// The full pass on one runtime thread while the other processors carry a load that shares no data
// with it (argument 0: arithmetic only; 1: streaming through memory; 2: chasing pointers through
// the shared cache): which resource the passes' threads cost each other, by comparison with
// BM_FullPassThreads/8's "cpu_ms_per_thread". The iteration time is the mean pass's processor
// time without the load threads' own.
void BM_FullPassOneThreadBeside(benchmark::State& state)
{
    SdkScene* scene = MillionScene(1);
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    const int others = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    LoadThreads load(static_cast<LoadThreads::Kind>(state.range(0)), others);
    double cpuMs = 0.0;
    int passes = 0;
    for (auto _ : state) {
        const PassTimes t = MeanPassTimes(*scene, 3, [&] { return load.CpuMs(); });
        if (t.passes == 0) {
            state.SkipWithError("the frame did not finish");
            return;
        }
        state.SetIterationTime(t.cpuMs / 1000.0);
        cpuMs += t.cpuMs * t.passes;
        passes += t.passes;
    }
    state.counters["load_threads"] = others;
    if (passes > 0)
        state.counters["cpu_ms"] = cpuMs / passes;
}
BENCHMARK(BM_FullPassOneThreadBeside)->ArgName("load")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Where the render loop stands, seen by a listener of its own: when a restart is taken (the
// frame's opening PreRenderPass after the request) and when the first pass after it finishes.
class RestartWatch : public Render::IRendererControlNotifyCallback
{
public:
    void PreRenderFrame() override {}
    void PostRenderFrame() override {}
    void PreRenderPass(bool isInitialPass, int passNum) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (armed && isInitialPass && !restartTaken) {
            restartTaken = true;
            taken = Clock::now();
            initialPass = passNum;
        }
    }
    void PostRenderPass(int passNum, double renderMs, double totalMs) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lastEnd = Clock::now();
        lastPass = passNum;
        ++passes;
        if (passNum >= 1) {
            fullPassMs += renderMs;
            ++fullPasses;
        }
        if (restartTaken && !firstPassDone) {
            firstPassDone = true;
            first = PassRecord{passNum, renderMs, totalMs};
            firstEnd = lastEnd;
        }
        changed.notify_all();
    }
    bool PreSubRender(int) override { return true; }
    void PostSubRender(int, double, double) override {}

    // Waits for a finished pass numbered 1 or more after `count` passes; false after a minute.
    bool WaitForFullPass(long count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] { return passes > count && lastPass >= 1; });
    }
    // The mean time of the full passes seen so far, in milliseconds.
    double MeanFullPassMs()
    {
        std::lock_guard<std::mutex> guard(lock);
        return fullPasses ? fullPassMs / static_cast<double>(fullPasses) : 0.0;
    }
    long Passes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return passes;
    }
    void Arm()
    {
        std::lock_guard<std::mutex> guard(lock);
        armed = true;
        restartTaken = firstPassDone = false;
    }
    bool WaitForFirstPass()
    {
        std::unique_lock<std::mutex> guard(lock);
        const bool seen = changed.wait_for(guard, std::chrono::seconds(60), [&] { return firstPassDone; });
        armed = false;
        return seen;
    }

    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool restartTaken = false;
    bool firstPassDone = false;
    Clock::time_point taken;
    Clock::time_point firstEnd;
    Clock::time_point lastEnd;
    int initialPass = 0;
    int lastPass = -100;
    long passes = 0;
    PassRecord first;
    double fullPassMs = 0.0;
    long fullPasses = 0;
};

// Sleeps into the full pass that follows the one just reported, to the share `step` (of 4) of
// a mean full pass, so that requests land early, midway and late in passes.
void SleepIntoPass(RestartWatch& watch, long step)
{
    const double share = 0.2 * static_cast<double>(step % 4 + 1);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(share * watch.MeanFullPassMs()));
}

// Waits for the next full pass to be reported, then sleeps into the one after it (SleepIntoPass);
// false when no full pass comes.
bool IntoNextFullPass(RestartWatch& watch, long step)
{
    if (!watch.WaitForFullPass(watch.Passes()))
        return false;
    SleepIntoPass(watch, step);
    return true;
}

// Argument 0 is the target time of the opening pass that the adaptive degradation keeps to:
// 100 ms is the controller's own default, with which the SDK's main job renders; 33 ms is what
// the host application's render session sets (with its pixel filter switched automatically,
// argument 1).
void BM_RestartToFirstPassOfNewFrame(benchmark::State& state)
{
    SdkScene* scene = MillionScene(0);
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    Render::MgrRender* render = scene->GetMgrRender();
    const int target = static_cast<int>(state.range(0));
    const bool applicationFiltering = state.range(1) != 0;
    Render::IImageFilter* filter = nullptr;
    if (applicationFiltering) {
        filter = Render::GetMgrImageFilters()->Create("ImageFilterMitNet");
        if (!filter) {
            state.SkipWithError("no pixel filter \"ImageFilterMitNet\"");
            return;
        }
        render->SetImageFilter(filter);
        render->SetImageFilteringMethod(Render::IView::kFiltering_Auto);
        render->SetImageFilterAutoSwitchPassNo(32);
    }
    render->SetTargetInitialPassTime(target);
    RestartWatch watch;
    render->RegisterNotifyCallback(&watch);
    constexpr int kFractional = 2;
    // Settled: the degradation's first choices come from the frame's coarsest opening pass, and
    // it needs a few restarts to reach the pass it keeps to.
    constexpr int kWarmUp = 6;
    double abortMs = 0.0, passMs = 0.0, restMs = 0.0, initialPass = 0.0;
    long step = 0;
    auto restore = [&] {
        render->StopRenderer();
        render->UnRegisterNotifyCallback(&watch);
        render->SetTargetInitialPassTime(100);
        if (applicationFiltering) {
            render->SetImageFilteringMethod(Render::IView::kFiltering_FrameBuffer);
            render->SetImageFilter(nullptr);
            filter->DeleteThis();
        }
    };
    if (!scene->Start(kFractional, 100000, nullptr)) {
        state.SkipWithError("the frame did not start");
        restore();
        return;
    }
    auto restart = [&](Clock::time_point& asked) {
        if (!IntoNextFullPass(watch, step++))
            return false;
        watch.Arm();
        asked = Clock::now();
        // The benchmark's thread is not the render thread: this is a change from another thread.
        render->RequireRestart(true);
        return watch.WaitForFirstPass();
    };
    Clock::time_point asked;
    for (int i = 0; i < kWarmUp; ++i)
        if (!restart(asked)) {
            state.SkipWithError("no pass of the new frame");
            break;
        }
    for (auto _ : state) {
        if (!restart(asked)) {
            state.SkipWithError("no pass of the new frame");
            break;
        }
        std::lock_guard<std::mutex> guard(watch.lock);
        const double total = Ms(asked, watch.firstEnd);
        state.SetIterationTime(total / 1000.0);
        abortMs += Ms(asked, watch.taken);
        passMs += watch.first.totalMs;
        restMs += total - Ms(asked, watch.taken) - watch.first.totalMs;
        initialPass += watch.first.pass;
    }
    restore();
    using Counter = benchmark::Counter;
    state.counters["until_taken_ms"] = Counter(abortMs, Counter::kAvgIterations);
    state.counters["first_pass_ms"] = Counter(passMs, Counter::kAvgIterations);
    state.counters["rest_ms"] = Counter(restMs, Counter::kAvgIterations);
    state.counters["first_pass_number"] = Counter(initialPass, Counter::kAvgIterations);
    state.counters["full_pass_ms"] = watch.MeanFullPassMs();
}
BENCHMARK(BM_RestartToFirstPassOfNewFrame)
    ->ArgNames({"target_ms", "app_filtering"})
    ->Args({100, 0})
    ->Args({33, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

// StopRenderer from another thread while the render thread renders full passes, until it
// returns. The stop ends the pass in progress (its samples are dropped), so it should not cost
// what is left of that pass: requests land early, midway and late in passes.
void BM_StopRendererDuringFullPass(benchmark::State& state)
{
    SdkScene* scene = MillionScene(0);
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    Render::MgrRender* render = scene->GetMgrRender();
    RestartWatch watch;
    render->RegisterNotifyCallback(&watch);
    long step = 0;
    for (auto _ : state) {
        const long before = watch.Passes();
        if (!scene->Start(2, 100000, nullptr) || !watch.WaitForFullPass(before)) {
            state.SkipWithError("no full pass");
            break;
        }
        SleepIntoPass(watch, step++);
        const Clock::time_point asked = Clock::now();
        render->StopRenderer();
        state.SetIterationTime(Ms(asked, Clock::now()) / 1000.0);
    }
    render->UnRegisterNotifyCallback(&watch);
    state.counters["full_pass_ms"] = watch.MeanFullPassMs();
}
BENCHMARK(BM_StopRendererDuringFullPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The big scene rendering pass after pass, its passes watched, for a benchmark that acts on it
// from another thread; stopped and no longer watched when it goes. `render` stays null (and the
// benchmark is skipped with the reason) when the scene cannot be built or the frame not started.
struct WatchedRendering
{
    explicit WatchedRendering(benchmark::State& state)
    {
        SdkScene* scene = MillionScene(0);
        if (!scene) {
            state.SkipWithError("the scene could not be built");
            return;
        }
        Render::MgrRender* mgr = scene->GetMgrRender();
        mgr->RegisterNotifyCallback(&watch);
        if (!scene->Start(2, 100000, nullptr)) {
            state.SkipWithError("the frame did not start");
            mgr->UnRegisterNotifyCallback(&watch);
            return;
        }
        render = mgr;
    }
    ~WatchedRendering()
    {
        if (!render)
            return;
        render->StopRenderer();
        render->UnRegisterNotifyCallback(&watch);
    }
    WatchedRendering(const WatchedRendering&) = delete;
    WatchedRendering& operator=(const WatchedRendering&) = delete;

    Render::MgrRender* render = nullptr;
    RestartWatch watch;
};

// AcquireRenderLock from another thread (an image save, a change of the sampler's settings, a
// resize made from the application's thread) while the render thread renders full passes, until
// the lock is held: the pass in progress, which holds the lock, ends first, so the wait is what is
// left of it, at most a full pass. Requests land early, midway and late in passes. Counter
// "passes_waited": passes reported finished during the wait (at most 1, the pass in progress,
// whose report may also come after the lock is taken).
void BM_RenderLockFromAnotherThread(benchmark::State& state)
{
    WatchedRendering rendering(state);
    Render::MgrRender* const render = rendering.render;
    if (!render)
        return;
    RestartWatch& watch = rendering.watch;
    long step = 0;
    double passesWaited = 0.0;
    for (auto _ : state) {
        if (!IntoNextFullPass(watch, step++)) {
            state.SkipWithError("no full pass");
            break;
        }
        const long before = watch.Passes();
        const Clock::time_point asked = Clock::now();
        if (!render->AcquireRenderLock(kWaitWithoutLimit)) {
            state.SkipWithError("the render lock was refused");
            break;
        }
        state.SetIterationTime(Ms(asked, Clock::now()) / 1000.0);
        passesWaited += static_cast<double>(watch.Passes() - before);
        render->ReleaseRenderLock();
    }
    state.counters["passes_waited"] = benchmark::Counter(passesWaited, benchmark::Counter::kAvgIterations);
    state.counters["full_pass_ms"] = watch.MeanFullPassMs();
}
BENCHMARK(BM_RenderLockFromAnotherThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

// The view resized from another thread while full passes render, until the first pass of the new
// frame is finished: SetRenderResolution waits for the pass in progress, makes the buffers of the
// new size, and the restart's opening pass follows. Argument 0: 1280 x 720 and four pixels
// narrower in turn; 1: a view dragged larger, from 1024 x 576 by 16 x 9 pixels each time (every
// size new). Counter "resize_ms": until SetRenderResolution returns.
void BM_ResizeToFirstPass(benchmark::State& state)
{
    WatchedRendering rendering(state);
    Render::MgrRender* const render = rendering.render;
    if (!render)
        return;
    RestartWatch& watch = rendering.watch;
    long step = 0;
    double resizeMs = 0.0;
    for (auto _ : state) {
        if (!IntoNextFullPass(watch, step)) {
            state.SkipWithError("no full pass");
            break;
        }
        watch.Arm();
        const Clock::time_point asked = Clock::now();
        const bool growing = state.range(0) != 0;
        const int width = growing ? 1024 + 16 * static_cast<int>(step) : step % 2 == 0 ? 1276 : 1280;
        const int height = growing ? 576 + 9 * static_cast<int>(step) : 720;
        ++step;
        const bool resized = render->SetRenderResolution(width, height);
        resizeMs += Ms(asked, Clock::now());
        render->RequireRestart(true);
        if (!resized || !watch.WaitForFirstPass()) {
            state.SkipWithError(resized ? "no pass of the new frame" : "the resize failed");
            break;
        }
        std::lock_guard<std::mutex> guard(watch.lock);
        state.SetIterationTime(Ms(asked, watch.firstEnd) / 1000.0);
    }
    // The scene's own size again for the benchmarks after this one.
    render->SetRenderResolution(1280, 720);
    state.counters["resize_ms"] = benchmark::Counter(resizeMs, benchmark::Counter::kAvgIterations);
    state.counters["full_pass_ms"] = watch.MeanFullPassMs();
}
BENCHMARK(BM_ResizeToFirstPass)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

}
}
