// One pass's integrator update for a scene holding every integrator type, importance samplers
// set where they apply, over a table of 128 sequences of 4096 points. Goal: at most 1 ms for
// the update of a pass.
//
//   SteadyPass: nothing pending; a reshuffle every 4096 passes is included in the average.
//   FirstPass: every integrator pending at pass 0 (one point per sequence).
//   Regenerate/N: every integrator pending at a positive pass with N passes per buffer (the
//     first update after a scene or budget change).
//   RefillPass/N: the passes after that one, while the buffer of N passes is being written.
//   Reshuffle: a pass that uses a sequence up (128 x 128 draws and the upload).

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/Color.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Path.h"
#include "core/Result.h"
#include "effects/shaders/MgrEffects.h"
#include "render/sampling/IIntegrator.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/ImportanceSamplerGeneric.h"
#include "render/sampling/ImportanceSamplerSphere.h"
#include "render/sampling/MTRand.h"
#include "render/sampling/MgrIntegrators.h"
#include "render/sampling/SampleTable.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Corvane;
using namespace Corvane::Render;

namespace {

class Gaussian : public ImportanceSampler2D::IImportanceFunction
{
public:
    float Evaluate(const Vector2f& p) override { return std::exp(-2.0f * (p.x * p.x + p.y * p.y)); }
};

// A table of uniform points written once to a folder of binary resources: its content does not
// change the cost of an update, only its size does.
void RegisterSamples()
{
    static const bool registered = [] {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::string bytes(SampleTable::HeaderSize, '\0');
        const uint32_t header[] = {SampleTable::Magic, 2, 128, 4096};
        for (int f = 0; f < 4; ++f) {
            for (int i = 0; i < 4; ++i) {
                bytes[static_cast<size_t>(f * 4 + i)] = static_cast<char>(header[f] >> (8 * i));
            }
        }
        MTRand random(1);
        std::vector<Vector2f> points(128 * 4096);
        for (Vector2f& p : points) {
            p = Vector2f(static_cast<float>(random.Rand() * 2 - 1), static_cast<float>(random.Rand() * 2 - 1));
        }
        bytes.append(reinterpret_cast<const char*>(points.data()), points.size() * sizeof(Vector2f));
        std::ofstream((folder / "Samples.dat").string(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        GetMgrAssets()->AddSearchPath(Path(folder.string() + "/"), 3);
        GetMgrAssets()->AddSearchPath(Path(std::string(CORVANE_INTEGRATOR_CORPUS) + "/"), 1);
        return true;
    }();
    (void)registered;
}

class Scene
{
public:
    Scene()
    {
        RegisterSamples();
        GetMgrConsole()->SetVerbosity(IConsole::Error);
        static const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        effects.Init(GetMgrConsole(), context, nullptr);
        Result result;
        ok = effects.AddLibrary("corpus_integrators.kfx", &result) && manager.Init(context, &effects);

        Gaussian gaussian;
        Rect2f domain(Vector2f(-1.5f, -1.5f), Vector2f(1.5f, 1.5f));
        planar.InitFromFunction(&gaussian, domain, 128, 128);
        std::vector<Color3f> sky(64 * 32, Color3f(0.5f, 0.7f, 1.0f));
        sky[100] = Color3f(50.0f, 50.0f, 40.0f);
        sphere.Init(64, 32, sky.data(), true, 64, 32, ImageVerticalAxisLinearZ);

        for (int type = IMgrIntegrators::Linear; type <= IMgrIntegrators::Importance2D1D; ++type) {
            IIntegratorInstance* instance = manager.AcquireIntegrator(static_cast<IMgrIntegrators::IntegratorType>(type));
            if (instance == nullptr) {
                ok = false;
                continue;
            }
            IImportanceSampler* sampler = type == IMgrIntegrators::DirColor || type == IMgrIntegrators::NewDirColor
                                              ? static_cast<IImportanceSampler*>(&sphere)
                                              : static_cast<IImportanceSampler*>(&planar);
            instance->GetIntegrator()->SetImportanceSampler(sampler);
            instances.push_back(instance);
        }
        // A few clients of the shared types, as a scene's materials and lights have.
        for (int i = 0; i < 8; ++i) {
            instances.push_back(manager.AcquireIntegrator(IMgrIntegrators::Linear));
        }
        ok = ok && manager.Update(0, 4096, 1) && manager.Update(1, 4096, 1);
    }
    ~Scene()
    {
        for (IIntegratorInstance* instance : instances) {
            manager.ReleaseIntegrator(instance);
        }
        manager.Shutdown();
        effects.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    void InvalidateAll()
    {
        for (size_t i = 0; i < 11; ++i) {
            instances[i]->Invalidate();
        }
    }

    bool ok = false;
    IBeamkitContext* context = nullptr;
    Effects::MgrEffects effects;
    MgrIntegrators manager;
    ImportanceSampler2D planar;
    ImportanceSamplerSphere sphere;
    std::vector<IIntegratorInstance*> instances;
};

// Updates with tables already built; nextPass picks the pass after each timed one.
template <class NextPass>
void RunUpdates(benchmark::State& state, int pass, NextPass nextPass)
{
    Scene scene;
    if (!scene.ok) {
        state.SkipWithError("scene set-up failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.manager.Update(pass, 1 << 20, 1));
        pass = nextPass(pass);
    }
}

// Updates that follow an untimed invalidation, so every one rebuilds its tables.
void RunRebuilds(benchmark::State& state, int pass, int passes)
{
    Scene scene;
    if (!scene.ok) {
        state.SkipWithError("scene set-up failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        scene.InvalidateAll();
        state.ResumeTiming();
        benchmark::DoNotOptimize(scene.manager.Update(pass, passes, 1));
    }
}

void SteadyPass(benchmark::State& state)
{
    RunUpdates(state, 2, [](int pass) { return pass % 40000 + 1; });
}
BENCHMARK(SteadyPass)->Unit(benchmark::kMicrosecond);

void FirstPass(benchmark::State& state)
{
    RunRebuilds(state, 0, 4096);
}
BENCHMARK(FirstPass)->Unit(benchmark::kMicrosecond);

void Regenerate(benchmark::State& state)
{
    RunRebuilds(state, 1, static_cast<int>(state.range(0)));
}
BENCHMARK(Regenerate)->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

void RefillPass(benchmark::State& state)
{
    Scene scene;
    if (!scene.ok) {
        state.SkipWithError("scene set-up failed");
        return;
    }
    const int passes = static_cast<int>(state.range(0));
    int pass = passes;
    for (auto _ : state) {
        if (pass >= passes) {
            state.PauseTiming();
            scene.InvalidateAll();
            scene.manager.Update(1, passes, 1);
            pass = 2;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(scene.manager.Update(pass++, passes, 1));
    }
}
BENCHMARK(RefillPass)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

void Reshuffle(benchmark::State& state)
{
    RunUpdates(state, 4096, [](int pass) { return pass + 4096; });
}
BENCHMARK(Reshuffle)->Unit(benchmark::kMicrosecond);

}
