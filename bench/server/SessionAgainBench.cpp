// What a render session started again (a resync, a new model, a resize that restarts the session)
// costs the thread that starts it: in the server that is the window's thread, which neither paints
// nor answers a click meanwhile. The server runs with the real SDK, event manager and translator
// (the client's side faked); each round renders a frame of a few passes at the size given, so that
// every pool the session uses has started its threads, and then takes the start-up's steps as the
// window's thread takes them, each timed on its own.

#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/MgrRender.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/Prismhost.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/tests/PrismhostHarness.h"
#include "server/engine/translator/HLTranslator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts the frames the session finishes.
class FrameWatch : public Corvane::Render::IRendererControlNotifyCallback
{
public:
    void PreRenderFrame() override {}
    void PostRenderFrame() override
    {
        std::lock_guard<std::mutex> guard(_lock);
        ++_frames;
        _changed.notify_all();
    }
    void PreRenderPass(bool, int) override {}
    void PostRenderPass(int, double, double) override {}
    bool PreSubRender(int) override { return true; }
    void PostSubRender(int, double, double) override {}

    long Frames()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _frames;
    }
    bool WaitForFrame(long after)
    {
        std::unique_lock<std::mutex> guard(_lock);
        return _changed.wait_for(guard, std::chrono::seconds(120), [&] { return _frames > after; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    long _frames = 0;
};

struct SessionServer
{
    PrismhostTesting::Harness harness;
    std::unique_ptr<Prismhost> server;
    FrameWatch watch;
    RenderSessionParams params;

    SessionServer(int width, int height)
    {
        PrismhostParts parts = harness.Parts();
        parts.startRendering = nullptr;
        parts.createEvents = []() -> IMgrEvents* { return new MgrEvents(); };
        parts.createTranslator = []() -> IPrismhostTranslatorPlugin* { return new HLTranslator(HLTranslator::Parts()); };
        server = std::make_unique<Prismhost>(parts);
        params.width = width;
        params.height = height;
        params.fractionalPasses = 0;
        params.maxPasses = 3;
    }
    ~SessionServer()
    {
        if (server)
            server->CloseRenderSession();
        Corvane::GetMgrConsole()->RemoveConsole(&harness.console, false);
    }
    Corvane::Render::MgrRender* Render() { return server->GetMgrCorvane()->GetMgrRender(); }
    bool Start() { return harness.Init(*server, {"--hexloft_session", "1"}) && server->InitRendering() && Begin(); }
    bool Begin()
    {
        if (!server->BeginRenderSession(params))
            return false;
        Render()->SetAdaptiveDegradationOn(false);
        Render()->SetMaxNumFractionalPasses(0);
        return Render()->RegisterNotifyCallback(&watch);
    }
    bool Frame()
    {
        const long before = watch.Frames();
        server->RenderFrame(false);
        return watch.WaitForFrame(before);
    }
};

void BM_SessionStartedAgain(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    SessionServer session(width, height);
    if (!session.Start()) {
        state.SkipWithError("the server did not start");
        return;
    }
    double close = 0.0, end = 0.0, init = 0.0, begin = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!session.Frame()) {
            state.SkipWithError("no frame");
            return;
        }
        state.ResumeTiming();
        // The steps of the window plug-in's start-up handler, in its order.
        Clock::time_point t = Clock::now();
        session.server->CloseRenderSession();
        close += MsSince(t);
        t = Clock::now();
        session.server->EndRendering();
        end += MsSince(t);
        t = Clock::now();
        const bool initialised = session.server->InitRendering();
        init += MsSince(t);
        t = Clock::now();
        const bool begun = initialised && session.Begin();
        begin += MsSince(t);
        if (!begun) {
            state.SkipWithError("the session did not start again");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["close_ms"] = close / n;
    state.counters["end_ms"] = end / n;
    state.counters["init_ms"] = init / n;
    state.counters["begin_ms"] = begin / n;
}
BENCHMARK(BM_SessionStartedAgain)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}
