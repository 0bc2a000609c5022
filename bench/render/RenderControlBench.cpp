// The render controller's responsiveness at 1280 x 720 over the frame program that makes one
// primary ray per pixel (the renderer effect is the tests' stand-in):
// - StopRenderer called while the render thread renders full passes, until it returns (goal: at
//   most 10 ms during a pass);
// - RequireRestart from another thread during a full pass, until the first (fractional) pass of
//   the new frame has finished (goal for the server's scene: at most 50 ms).
// Counters: the mean ray-tracing time of the full passes seen, for comparison.

#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Path.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/Camera.h"
#include "entities/CameraInstance.h"
#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/RendererControlMultiPass.h"
#include "render/pipeline/RendererMultiPass.h"
#include "render/pipeline/tests/FrameProgram.h"
#include "render/pipeline/tests/RendererEffects.h"
#include "render/sampling/MgrIntegrators.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace Corvane::Render {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// A frame's passes count up from -2, so pass -2 marks a new frame. The session hands this value to
// the controller and PassWatch recognises the first pass by it, so both must keep using the same
// constant.
constexpr int kFractionalPasses = 2;
using Clock = std::chrono::steady_clock;

// The effects update of each pass runs the renderer shader's frame program.
class FrameEffects : public Testing::RendererEffects
{
public:
    using RendererEffects::RendererEffects;
    // With no root set yet this returns false without touching the frame program. The context must
    // have been assigned by then, which Session does right after creating it.
    bool Update(Result* result) override { return root && frameProgram.Update(context, root, result); }

    IBeamkitContext* context = nullptr;
    Testing::FrameProgram frameProgram;
};

// Wakes the benchmark at the passes it waits for.
class PassWatch : public IRendererControlNotifyCallback
{
public:
    void PreRenderFrame() override {}
    void PostRenderFrame() override {}
    void PreRenderPass(bool, int) override {}
    // The thread waiting in a benchmark reads these fields too, so they change together under the
    // lock. The end time is taken here rather than by the waiter, which keeps the waiter's wake-up
    // delay out of a measured interval.
    void PostRenderPass(int passNum, double renderMs, double) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++passes;
        lastPass = passNum;
        lastEnd = Clock::now();
        // With two fractional passes, -2 counts as an initial pass and 0 and above as full. Pass
        // -1 goes into neither total and only moves the general count, number and end time.
        if (passNum >= 0) {
            fullPassMs += renderMs;
            ++fullPasses;
        } else if (passNum == -kFractionalPasses) {
            ++initialPasses;
            initialEnd = lastEnd;
        }
        changed.notify_all();
    }
    bool PreSubRender(int) override { return true; }
    void PostSubRender(int, double, double) override {}

    // Waits for a pass after `count` whose number is at least `minimum` (or exactly `exact`).
    bool WaitForPass(long count, int minimum, Clock::time_point* end = nullptr)
    {
        std::unique_lock<std::mutex> guard(lock);
        // Both conditions look at the latest pass, not at the one numbered count + 1. Comparing
        // with a count taken earlier means that a pass which ended before the wait began is still
        // seen, and the predicate absorbs spurious wake-ups. After 30 seconds without a match the
        // result is false.
        const bool seen = changed.wait_for(guard, std::chrono::seconds(30),
                                           [&] { return passes > count && lastPass >= minimum; });
        if (end)
            *end = lastEnd;
        return seen;
    }
    // Waits for the end of an initial pass after `count` of them.
    bool WaitForInitialPass(long count, Clock::time_point& end)
    {
        std::unique_lock<std::mutex> guard(lock);
        const bool seen =
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return initialPasses > count; });
        // Written on a timeout as well, when it holds the previous initial pass's end or the
        // clock's epoch, so callers must check the result first.
        end = initialEnd;
        return seen;
    }
    long InitialPasses()
    {
        std::lock_guard<std::mutex> guard(lock);
        return initialPasses;
    }
    long Passes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return passes;
    }

    // Guards the counters, times and totals below; ReportPassTime takes it directly as well.
    std::mutex lock;
    std::condition_variable changed;
    long passes = 0;
    long initialPasses = 0;
    Clock::time_point initialEnd;
    int lastPass = 0;
    Clock::time_point lastEnd;
    double fullPassMs = 0;
    long fullPasses = 0;
};

struct Session
{
    // The first step that fails leaves its name in `failure`, and the guarded steps after it are
    // then skipped. Callers test `ok` before they render anything.
    Session()
    {
        GetMgrConsole()->SetVerbosity(IConsole::Error);
        GetMgrAssets()->AddSearchPath(Path(std::string(CORVANE_SOURCE_DIR) + "/entities/tests/corpus/"), 1);
        GetMgrAssets()->AddSearchPath(Path(std::string(CORVANE_SOURCE_DIR) + "/render/pipeline/tests/corpus/"), 1);
        static const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        effects.Init(GetMgrConsole(), context, nullptr);
        // The inherited constructor takes only the effects, so the context that Update passes on
        // is set here, before the controller is given this object.
        double_.context = context;
        Result result;
        frameBuffer = CreateFrameBuffer();
        if (!effects.AddLibrary("camera_lenses.kfx", &result) || !effects.AddLibrary("corpus_renderers.kfx", &result))
            failure = "libraries";
        else if (!frameBuffer->Init(GetMgrConsole(), context, kWidth, kHeight, "o_color") || !camera.Init(&effects) ||
                 !instance.Init())
            failure = "frame buffer or camera";
        camera.SetStandardLens(Entities::Camera::LensType(1));
        instance.SetCamera(&camera);
        if (failure.empty() &&
            (!renderer.Init("RendererBenchFrame", &control, context, frameBuffer, &double_, &integrators) ||
             !renderer.SetRenderResolution(kWidth, kHeight, false) || !renderer.SetCameraInstance(&instance)))
            failure = "renderer";
        control.SetMaxNumFractionalPasses(kFractionalPasses);
        if (failure.empty() && !control.Init(&renderer, context, &double_))
            failure = "controller";
        // About 1.07 billion passes, so that a frame does not run out of passes while a benchmark
        // is still waiting or measuring.
        control.SetMaxNumPasses(1 << 30);
        control.RegisterNotifyCallback(&watch);
        ok = failure.empty();
    }
    ~Session()
    {
        // The controller goes first, since it was given pointers to the renderer, the effects
        // double and the watch. The rest follows users before what they use, with the context
        // last.
        control.Shutdown();
        // Reset explicitly because the member's own destructor runs only after this body, when the
        // context has already been destroyed.
        double_.frameProgram.Reset();
        renderer.Shutdown();
        instance.Shutdown();
        camera.Shutdown();
        frameBuffer->DeleteThis();
        effects.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    bool ok = false;
    std::string failure;
    IBeamkitContext* context = nullptr;
    Effects::MgrEffects effects;
    // Takes the address of `effects`, which therefore has to be declared above it.
    FrameEffects double_{&effects};
    MgrIntegrators integrators;
    IFrameBuffer* frameBuffer = nullptr;
    Entities::Camera camera;
    Entities::CameraInstance instance;
    RendererMultiPass renderer;
    RendererControlMultiPass control;
    PassWatch watch;
};

void ReportPassTime(benchmark::State& state, PassWatch& watch)
{
    std::lock_guard<std::mutex> guard(watch.lock);
    // The mean covers every full pass of the session, including those outside the timed stretches:
    // 10 passes totalling 80 ms give 8. Without a full pass the counter is 0 instead of a division
    // by zero.
    state.counters["full_pass_ms"] = watch.fullPasses ? watch.fullPassMs / static_cast<double>(watch.fullPasses) : 0;
}

void BM_StopRendererDuringPass(benchmark::State& state)
{
    Session session;
    if (!session.ok) {
        state.SkipWithError(("set-up failed: " + session.failure).c_str());
        return;
    }
    for (auto _ : state) {
        const long before = session.watch.Passes();
        // Each iteration starts rendering anew, because the one before ended with StopRenderer.
        session.control.RenderFrame(false);
        // Full passes follow each other without a gap: right after one ends the next is running.
        if (!session.watch.WaitForPass(before + kFractionalPasses + 1, 1)) {
            // Returning leaves out the pass-time counter, but the session's destructor still tears
            // everything down.
            state.SkipWithError("no full pass");
            return;
        }
        const auto start = Clock::now();
        session.control.StopRenderer();
        // Manual time is given in seconds, hence the plain duration<double>; only the StopRenderer
        // call is inside it, not the wait for a full pass.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    ReportPassTime(state, session.watch);
}
// The count is fixed because the library would otherwise choose it from the short manual times,
// while each iteration also spends several untimed passes waiting.
BENCHMARK(BM_StopRendererDuringPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_RestartToFirstPass(benchmark::State& state)
{
    Session session;
    if (!session.ok) {
        state.SkipWithError(("set-up failed: " + session.failure).c_str());
        return;
    }
    // Called once: the rendering then goes on through the loop, and each iteration only restarts
    // it.
    session.control.RenderFrame(false);
    for (auto _ : state) {
        const long before = session.watch.Passes();
        // Needs a newly finished pass numbered 1 or above, so the restart arrives after the
        // fractional passes are over. After an earlier iteration the latest pass may still be -2,
        // and this waits until full passes are running again.
        if (!session.watch.WaitForPass(before, 1)) {
            state.SkipWithError("no full pass");
            return;
        }
        // Read before the restart is asked for, so that even a very quick first pass is counted as
        // new. If one frame has begun so far this is 1, and the wait below ends when the count
        // reaches 2.
        const long initialBefore = session.watch.InitialPasses();
        const auto start = Clock::now();
        session.control.RequireRestart(false);
        Clock::time_point end;
        if (!session.watch.WaitForInitialPass(initialBefore, end)) {
            state.SkipWithError("no pass after the restart");
            return;
        }
        // The interval ends at the time recorded when pass -2 finished, not when this thread woke
        // up.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // Rendering has not been stopped here, so passes may still be arriving while the totals are
    // read under the watch's lock.
    ReportPassTime(state, session.watch);
}
BENCHMARK(BM_RestartToFirstPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}
}
