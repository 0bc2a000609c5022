// The standard effect libraries at start-up: loading all of them into a new effects manager, and
// compiling the programs of the sample scene (renderer, material, environment, shadow accumulator)
// from their wired networks. Goal for the two together: at most 200 ms.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/MgrEffects.h"
#include "resources/tests/StandardNetwork.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace Corvane::Effects;
using namespace Corvane::Effects::Testing;

namespace {

// Two benchmarks share one context: TheRuntime() makes it on first use and LoadAll() hands it to
// the manager it initialises. The loading benchmark builds, fills and shuts down a manager inside
// the timed loop. The compiling one loads once before its loop, then times creating, wiring,
// compiling and destroying the shaders.
const int64_t kAttributes[] = {0};

struct Runtime
{
    Runtime()
    {
        GetMgrConsole()->SetVerbosity(IConsole::Error);
        // TheRuntime() is evaluated as an argument of Init in LoadAll, so the folders are
        // registered before the first AddLibrary asks for a library by name.
        RegisterSearchFolders(std::string(CORVANE_SOURCE_DIR) + "/resources/Effects");
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
    }
    ~Runtime() { GetMgrBeamkit()->DestroyBeamkitContext(context); }
    IBeamkitContext* context = nullptr;
};

Runtime& TheRuntime()
{
    // Built on the first call and destroyed at program exit, so every manager made here uses the
    // same context.
    static Runtime runtime;
    return runtime;
}

bool LoadAll(MgrEffects& mgr)
{
    if (!mgr.Init(GetMgrConsole(), TheRuntime().context, nullptr))
        return false;
    RegisterServerVariables(mgr);
    for (const std::string& library : ServerLibraries())
    {
        // A fresh Result for each library; the returned bool alone decides, and the first failure
        // ends the loading.
        Result result;
        if (!mgr.AddLibrary(library, &result))
            return false;
    }
    return true;
}

void BM_LoadStandardLibraries(benchmark::State& state)
{
    for (auto _ : state)
    {
        MgrEffects mgr;
        if (!LoadAll(mgr))
        {
            state.SkipWithError("a library did not load");
            return;
        }
        mgr.Shutdown();
    }
}
BENCHMARK(BM_LoadStandardLibraries)->Unit(benchmark::kMillisecond);

// Fresh shaders every iteration, so every graph compiles from scratch.
void BM_CompileSampleScenePrograms(benchmark::State& state)
{
    MgrEffects mgr;
    if (!LoadAll(mgr))
    {
        state.SkipWithError("a library did not load");
        return;
    }
    struct Root
    {
        const char* name;
        bool frame;
    };
    // The flag picks the graph to compile: the frame graph for the renderer, the ray graph for the
    // three others.
    const Root roots[] = {{"RendererMultiPass", true}, {"SurfaceSingle", false},
                          {"HexloftEnvironmentMapped", false}, {"SurfaceAccumulator", false}};
    for (auto _ : state)
    {
        std::vector<IShader*> created;
        for (const Root& root : roots)
        {
            IShader* shader = mgr.CreateShader(root.name, nullptr);
            std::string error;
            if (!shader || !WireStandard(mgr, shader, created, error))
            {
                state.SkipWithError(error.c_str());
                return;
            }
            // The root goes in after its wiring, so whatever WireStandard appended to the list
            // stands before it.
            created.push_back(shader);
            IGraph* graph = root.frame ? shader->AcquireGraphFrame() : shader->AcquireGraphRay();
            Result result;
            if (!graph || !graph->Compile(&result))
            {
                state.SkipWithError(root.name);
                return;
            }
            if (root.frame)
                shader->ReleaseGraphFrame();
            else
                shader->ReleaseGraphRay();
        }
        // Walking backwards destroys a root before the shaders listed ahead of it, which its
        // network may still refer to.
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            mgr.DestroyShader(*it);
    }
    mgr.Shutdown();
}
BENCHMARK(BM_CompileSampleScenePrograms)->Unit(benchmark::kMillisecond);

}
