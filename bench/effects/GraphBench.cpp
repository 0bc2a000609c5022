// A graph of 50 shaders (a surface over a chain of 48 lights and a lamp, each light with helper
// methods, so that the printed program runs to about 3,000 lines): assembling, pruning, printing
// and compiling it; and one value change on the compiled graph while an effect listens to it.
// Goals: at most 10 ms for the compile on one core, at most 5 us for a value change.

#include "beamkit_wrapper/IBKShader.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "beamkit/bk.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/ActionUpdate.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IReferenceGraph.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Corvane;
using namespace Corvane::Effects;

namespace {

// Counts the surface and the lamp too: the constructor makes 1 surface, 1 lamp and kShaders - 2 =
// 48 links. Both of those are made whatever the value, so it must not go below 2 or the reported
// count would be wrong.
constexpr int kShaders = 50;

// Shaped like the shipped surfaces and lights: a few inputs each and helper methods that the
// interface method calls, so every instance brings its own functions into the program.
const char* const kLibrary = R"(interface ILight
{
    vec3 Illuminate(vec3 p, vec3 n);
}

interface ISurface
{
    vec3 Shade(vec3 p, vec3 n);
}

class BenchLamp : ILight
{
    input vec3 m_vPosition = vec3(0.0, 4.0, 0.0);
    input vec3 m_vColor = vec3(1.0, 1.0, 1.0);
    input float m_fIntensity = 1.0;

    vec3 Illuminate(vec3 p, vec3 n)
    {
        vec3 d = m_vPosition - p;
        float r2 = max(dot(d, d), 0.0001);
        float cosine = max(dot(normalize(d), n), 0.0);
        return m_vColor * (m_fIntensity * cosine / r2);
    }
}

class BenchLink : ILight
{
    input ILight m_rNext;
    input vec3 m_vPosition = vec3(1.0, 3.0, 0.5);
    input vec3 m_vColor = vec3(0.9, 0.8, 0.7);
    input vec3 m_vAxis = vec3(0.0, -1.0, 0.0);
    input float m_fIntensity = 0.5;
    input float m_fCone = 0.7;
    input float m_fSoftness = 0.1;
    input int m_iSteps = 4;

    float Falloff(float r2)
    {
        float r = sqrt(r2);
        float inner = 1.0 / max(r2, 0.0001);
        float outer = 1.0 / (1.0 + r);
        if (r < 1.0)
        {
            return inner;
        }
        return mix(inner, outer, m_fSoftness);
    }

    float Cone(vec3 direction)
    {
        float c = dot(normalize(-direction), normalize(m_vAxis));
        float edge = m_fCone - m_fSoftness;
        if (c <= edge)
        {
            return 0.0;
        }
        float t = clamp((c - edge) / max(m_fSoftness, 0.0001), 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
    }

    float Steps(float x)
    {
        float sum = 0.0;
        for (int i = 0; i < m_iSteps; i++)
        {
            float f = float(i) / float(max(m_iSteps, 1));
            sum = sum + f * x;
        }
        return sum / float(max(m_iSteps, 1));
    }

    vec3 Illuminate(vec3 p, vec3 n)
    {
        vec3 d = m_vPosition - p;
        float r2 = dot(d, d);
        float cosine = max(dot(normalize(d), n), 0.0);
        float own = m_fIntensity * Falloff(r2) * Cone(d) * cosine;
        vec3 next = m_rNext.Illuminate(p, n);
        return next * m_vColor * Steps(own) + m_vColor * own;
    }
}

class BenchSurface : ISurface
{
    output vec3 o_color;
    input ILight m_rLight;
    input vec3 m_vColor = vec3(0.8, 0.6, 0.4);
    input float m_fRoughness = 0.5;

    vec3 Shade(vec3 p, vec3 n)
    {
        vec3 light = m_rLight.Illuminate(p, n);
        return light * m_vColor * (1.0 - 0.5 * m_fRoughness);
    }
}
)";

// Holds everything a benchmark needs for its whole run. The constructor builds the network but
// does not compile it, and reports trouble only through a null graph, so callers test that before
// they use anything else.
struct Network
{
    Network()
    {
        GetMgrConsole()->SetVerbosity(0);
        const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        mgr.Init(GetMgrConsole(), context, nullptr);
        Result result;
        loaded = mgr.AddLibrary("bench_graph.kfx", kLibrary, &result);
        root = mgr.CreateShader("BenchSurface", &result);
        IShader* previous = mgr.CreateShader("BenchLamp", &result);
        shaders.push_back(previous);
        // The chain grows from its far end: each new link takes the shader made before it as
        // m_rNext. The last link made is therefore the head, and one Illuminate call on it runs
        // through all 48 links down to the lamp, which has no next light and ends the chain.
        for (int i = 0; i < kShaders - 2; ++i)
        {
            IShader* link = mgr.CreateShader("BenchLink", &result);
            link->SetParameter(&result, "m_rNext", previous);
            shaders.push_back(link);
            previous = link;
        }
        // After the loop previous is the head of the chain, so this one connection puts every
        // light under the surface. It is made before the graph is acquired, so the graph is taken
        // from a complete network.
        if (root)
            root->SetParameter(&result, "m_rLight", previous);
        graph = root ? root->AcquireGraphRay() : nullptr;
    }

    // Lines of the program the last compile handed to the runtime.
    int PrintedLines()
    {
        // Without a graph or a shader there is no source to ask for, and the count is 0 rather
        // than an error.
        IBKShader* shader = graph ? graph->GetBKShader() : nullptr;
        const char* source = shader ? bkGetShaderString(shader->GetBKShader(), BK_SHADER_SOURCE) : nullptr;
        if (!source)
            return 0;
        const std::string text(source);
        // Counts newline characters, so a last line without one is left out: "a\nb" gives 1.
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // Takes the network down from the user to the used: the graph, the surface, then the lights
    // from the head back to the lamp, so each link goes before the shader it refers to. The
    // manager is shut down while the context it was initialised with still exists.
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
    // The lamp at index 0, then the links in the order they were chained. The surface is not in
    // here, which is why the destructor destroys root separately.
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
        // A new Result each time, so nothing reported by one compile is carried into the next.
        Result result;
        if (!network.graph->Compile(&result))
        {
            state.SkipWithError("the graph did not compile");
            break;
        }
    }
    state.counters["shaders"] = kShaders;
    // Read after the loop, so fetching and copying the source text is not part of the measured
    // time.
    state.counters["lines"] = network.PrintedLines();
}
BENCHMARK(BM_CompileGraph)->Unit(benchmark::kMillisecond);

// Stands in for an effect on the graph: it holds a reference graph and keeps each value change
// as a pending update for its primitives, as reference effects do until their next update.
struct ListeningEffect
{
    // CreateReference may yield null. The constructor cannot report that, so the benchmark checks
    // the member afterwards.
    explicit ListeningEffect(IGraph* graph) : graph(graph), reference(graph->CreateReference(nullptr))
    {
        if (reference)
        {
            // The listener keeps the address of this object, so the effect must stay where it is
            // for as long as the reference exists.
            IReferenceGraph::ListenerChangeValue listener(this, &ListeningEffect::OnChangeValue);
            reference->AddListenerChangeValue(listener);
        }
        pending.reserve(1024);
    }
    ~ListeningEffect()
    {
        if (reference)
            graph->DestroyReference(reference);
    }
    bool OnChangeValue(IReferenceGraph*, IGraph::DelegateApply& update)
    {
        // Emptying the vector when it is full keeps its storage, so push_back never reallocates
        // inside the timed loop. With a capacity of 1024, the 1025th change finds 1024 entries,
        // clears them and leaves one.
        if (pending.size() == pending.capacity())
            pending.clear();
        pending.push_back(ActionUpdate{nullptr, update});
        ++heard;
        return true;
    }

    // Not owned. The graph must outlive this object, because the destructor hands the reference
    // back to it; in BM_ValueChange the network is declared first and so is destroyed last.
    IGraph* graph;
    IReferenceGraph* reference;
    std::vector<ActionUpdate> pending;
    // Counts every call since construction. The size of pending cannot serve for that, as it falls
    // back whenever the vector is cleared.
    long heard = 0;
};

void BM_ValueChange(benchmark::State& state)
{
    Network network;
    Result result;
    if (!network.graph || !network.graph->Compile(&result))
    {
        state.SkipWithError("the graph did not compile");
        return;
    }
    ListeningEffect effect(network.graph);
    if (!effect.reference)
    {
        state.SkipWithError("no reference to the graph");
        return;
    }
    float value = 0.0f;
    for (auto _ : state)
    {
        // Each iteration sets a new value, about 0.001, then 0.002 and so on, so the result does
        // not depend on how setting an equal value is treated.
        value += 0.001f;
        network.root->SetParameter(nullptr, "m_fRoughness", value);
    }
    // The count must match exactly: a lower one means a change was lost, a higher one that a
    // change was announced more than once. The graph must also still be compiled, otherwise the
    // time would belong to a change that invalidates the program.
    if (effect.heard != static_cast<long>(state.iterations()) || !network.graph->IsCompiled())
        state.SkipWithError("a value change did not reach the effect as one pending update");
}
BENCHMARK(BM_ValueChange)->Unit(benchmark::kMicrosecond);

}
