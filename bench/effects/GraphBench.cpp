// A graph of 50 shaders (a chain of 48 lights behind a surface): assembling, pruning, printing
// and compiling it; and one value change on the compiled graph. Goals: at most 10 ms for the
// compile on one core, at most 5 us for a value change.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace Corvane::Effects;

namespace {

constexpr int kShaders = 50;

struct Network
{
    Network()
    {
        GetMgrConsole()->SetVerbosity(0);
        GetMgrAssets()->AddSearchPath(Path(std::string(CORVANE_SOURCE_DIR) + "/effects/shaders/tests/corpus/"), 1);
        const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        mgr.Init(GetMgrConsole(), context, nullptr);
        Result result;
        loaded = mgr.AddLibrary("corpus_shaders.kfx", &result);
        root = mgr.CreateShader("Plastic", &result);
        IShader* previous = mgr.CreateShader("PointLight", &result);
        shaders.push_back(previous);
        for (int i = 0; i < kShaders - 2; ++i)
        {
            IShader* link = mgr.CreateShader("ChainLight", &result);
            link->SetParameter(&result, "m_rNext", previous);
            shaders.push_back(link);
            previous = link;
        }
        if (root)
            root->SetParameter(&result, "m_rLight", previous);
        graph = root ? root->AcquireGraphRay() : nullptr;
    }
    ~Network()
    {
        if (root)
            root->ReleaseGraphRay();
        mgr.DestroyShader(root);
        for (auto it = shaders.rbegin(); it != shaders.rend(); ++it)
            mgr.DestroyShader(*it);
        mgr.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    IBeamkitContext* context = nullptr;
    MgrEffects mgr;
    bool loaded = false;
    IShader* root = nullptr;
    std::vector<IShader*> shaders;
    IGraph* graph = nullptr;
};

void BM_CompileGraph(benchmark::State& state)
{
    Network network;
    if (!network.graph)
    {
        state.SkipWithError("the network was not built");
        return;
    }
    for (auto _ : state)
    {
        Result result;
        if (!network.graph->Compile(&result))
        {
            state.SkipWithError("the graph did not compile");
            break;
        }
    }
    state.counters["shaders"] = kShaders;
}
BENCHMARK(BM_CompileGraph)->Unit(benchmark::kMillisecond);

void BM_ValueChange(benchmark::State& state)
{
    Network network;
    Result result;
    if (!network.graph || !network.graph->Compile(&result))
    {
        state.SkipWithError("the graph did not compile");
        return;
    }
    float value = 0.0f;
    for (auto _ : state)
    {
        value += 0.001f;
        network.root->SetParameter(nullptr, "m_fRoughness", value);
    }
}
BENCHMARK(BM_ValueChange)->Unit(benchmark::kMicrosecond);

}
