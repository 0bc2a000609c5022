// Cost of one multi-pass renderer pass at 1280 x 720 over a frame program that makes one primary
// ray per pixel: a full pass, a fractional pass -2 (one pixel in 16) and a pass with half of the
// pixels retired by the adaptive sampler.
//
// The frame program is a stand-in far cheaper than the renderer's real shading (it traces no ray),
// so the fixed cost of a pass weighs more here than in a real render; bench/demo's
// BM_FractionalPassShareRealShading and BM_HalfRetiredShareRealShading measure the shares with the
// SDK scene's programs.
// BM_RendererPassOneThread renders on one runtime worker: run it with CORVANE_THREADED_DISPLAY=0
// and its CPU time is all of the pass's work on the benchmark's thread, whatever the machine's load.

#include "beamkit/bk.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Path.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/Camera.h"
#include "entities/CameraInstance.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/RendererMultiPass.h"
#include "render/pipeline/tests/FrameProgram.h"
#include "render/pipeline/tests/NullRendererControl.h"
#include "render/pipeline/tests/RendererEffects.h"
#include "render/sampling/MgrIntegrators.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace Corvane::Render {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

using NoLock = Testing::NullRendererControl;

struct Scene
{
    explicit Scene(int threads = 0)
    {
        GetMgrAssets()->AddSearchPath(Path(std::string(CORVANE_SOURCE_DIR) + "/entities/tests/corpus/"), 1);
        GetMgrAssets()->AddSearchPath(Path(std::string(CORVANE_SOURCE_DIR) + "/render/pipeline/tests/corpus/"), 1);
        const int64_t attributes[] = {BK_CONTEXT_THREADS, threads, BK_CONTEXT_ATTRIBUTE_END};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        effects.Init(GetMgrConsole(), context, nullptr);
        Result result;
        frameBuffer = CreateFrameBuffer();
        if (!effects.AddLibrary("camera_lenses.kfx", &result) || !effects.AddLibrary("corpus_renderers.kfx", &result))
            failure = "libraries: " + (result.GetMessages().empty() ? std::string() : result.GetMessages().back());
        else if (!frameBuffer->Init(GetMgrConsole(), context, kWidth, kHeight, "o_color") || !camera.Init(&effects) ||
                 !instance.Init())
            failure = "frame buffer or camera";
        camera.SetStandardLens(Entities::Camera::LensType(1));
        instance.SetCamera(&camera);
        if (failure.empty() && !renderer.Init("RendererBenchFrame", &control, context, frameBuffer, &double_, &integrators))
            failure = "renderer";
        renderer.SetAdaptiveFrameSampler(&sampler);
        if (failure.empty() && (!renderer.SetRenderResolution(kWidth, kHeight, false) ||
                                !renderer.SetCameraInstance(&instance) ||
                                !frameBuffer->Bind()))
            failure = "renderer set-up";
        ok = failure.empty();
    }
    ~Scene()
    {
        frameProgram.Reset();
        renderer.Deactivate();
        renderer.Shutdown();
        sampler.Shutdown();
        instance.Shutdown();
        camera.Shutdown();
        frameBuffer->DeleteThis();
        effects.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    // Renders pass `pass` of a frame that starts at `initial`.
    bool Pass(int pass, int initial)
    {
        Result result;
        if (!renderer.UpdateEffect(pass, initial, 1000, 1)) {
            failure = "update";
            return false;
        }
        if (!frameProgram.Update(context, double_.root, &result)) {
            failure = "frame program: " + (result.GetMessages().empty() ? std::string() : result.GetMessages().back());
            return false;
        }
        int passes = 0;
        double renderMs = 0, totalMs = 0;
        return renderer.RenderPass(passes, renderMs, totalMs) == IRenderer::kRendered;
    }

    bool ok = false;
    std::string failure;
    IBeamkitContext* context = nullptr;
    Effects::MgrEffects effects;
    Testing::RendererEffects double_{&effects};
    MgrIntegrators integrators;
    NoLock control;
    IFrameBuffer* frameBuffer = nullptr;
    Entities::Camera camera;
    Entities::CameraInstance instance;
    AdaptiveFrameSamplerNSucceed sampler;
    RendererMultiPass renderer;
    Testing::FrameProgram frameProgram;
};

// mode 0: full pass; 1: fractional pass -2; 2: every other row retired.
void RunPasses(benchmark::State& state, int threads)
{
    Scene scene(threads);
    if (!scene.ok || !scene.Pass(1, 1)) {
        state.SkipWithError(("scene set-up failed: " + scene.failure).c_str());
        return;
    }
    const int mode = static_cast<int>(state.range(0));
    const int pass = mode == 1 ? -2 : 2;
    if (mode == 2) {
        AFSampleData* controls = scene.sampler.GetAFSampleData();
        for (int y = 0; y < kHeight; y += 2)
            for (int x = 0; x < kWidth; ++x)
                controls[y * kWidth + x].SetSamplesPerPass(0);
    }
    for (auto _ : state) {
        if (!scene.Pass(pass, pass == -2 ? -2 : 1)) {
            state.SkipWithError("pass failed");
            return;
        }
    }
}
void BM_RendererPass(benchmark::State& state)
{
    RunPasses(state, 0);
}
BENCHMARK(BM_RendererPass)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RendererPassOneThread(benchmark::State& state)
{
    RunPasses(state, 1);
}
BENCHMARK(BM_RendererPassOneThread)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}
}
