// Loading a 10,000-line effect library: preprocessing, parsing and registering it with the
// effects manager. Goal: at most 10 ms on one core. And preprocessing one very long line.

#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/MgrEffects.h"
#include "effects/shaders/MgrEffectsImpl.h"

#include "bench/effects/SyntheticLibrary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace Corvane;
using namespace Corvane::Effects;

namespace {

// About `lines` lines shaped like a shipped library: a block of definitions, then classes whose
// code uses them, with conditional sections and comments.
std::string MakeLibrary(int lines)
{
    constexpr int kHeadLines = 10;
    constexpr int kClassLines = 18;
    constexpr int kTailLines = 20;
    const int budget = lines - kTailLines - kHeadLines;
    const int classes = budget > 0 ? (budget + kClassLines - 1) / kClassLines : 0;
    return Bench::SyntheticLibrary(
        "#ifndef LIBRARY_GUARD\n#define LIBRARY_GUARD\n"
        "#define PI 3.14159265\n#define TWO_PI (2.0 * PI)\n#define INV_PI 0.31830989\n"
        "#define EPSILON 0.0001\n#define MAX_BOUNCES 8\n#define SAMPLE_SCALE 0.5\n"
        "interface IMaterial { vec3 Shade(vec3 n); float Weight(); }\n",
        "  coord vec3 P;\n"
        "  output vec4 o_color;\n"
        "  input float m_fRoughness = 0.5;\n"
        "  input vec3 m_vColor = vec3(1.0, 0.5, 0.25);\n"
        "  // scale applied to every sample\n"
        "  float m_fScale;\n"
        "#ifdef BK_DIFFERENTIALS_ENABLED\n"
        "  float m_fFootprint;\n"
        "#endif\n"
        "  vec3 Shade(vec3 n) {\n"
        "    vec3 c = m_vColor * max(dot(n, vec3(0.0, 0.0, 1.0)), 0.0) * INV_PI;\n"
        "    for (int k = 0; k < MAX_BOUNCES; k++) { c *= SAMPLE_SCALE; if (c.x < EPSILON) break; }\n"
        "    accumulate(o_color, vec4(c, 1.0));\n"
        "    return m_fScale > 0.0 ? c * m_fScale : -c;\n"
        "  }\n"
        "  float Weight() { return m_fRoughness * TWO_PI; }\n"
        "}\n",
        classes, "#endif\n");
}

constexpr int kLines = 10000;

// One load per iteration into a fresh manager. Only the load is timed: a library is loaded once
// and stays registered until the manager shuts down, so neither starting the manager nor
// unloading the library is part of loading it. Both still happen every iteration, outside the
// clock, so each load meets the heap a previous unload left behind, as a reload would.
// `unload` times the unload as well, to keep its cost in sight.
void PreprocessParseRegister(benchmark::State& state, bool unload)
{
    const std::string text = MakeLibrary(kLines);
    GetMgrConsole()->SetVerbosity(0);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto mgr = std::make_unique<MgrEffects>();
        mgr->Init(GetMgrConsole(), nullptr, nullptr);
        MgrEffectsImpl* impl = mgr->GetImplementation();
        state.ResumeTiming();
        std::stringstream output;
        std::set<std::string> definedNames;
        MgrEffectsImpl::Definitions definitions;
        Result result;
        if (!impl->_StreamAndProcessFile("bench.kfx", text, output, definedNames, definitions, &result) ||
            !mgr->AddLibrary("bench.kfx", output.str(), &result))
        {
            state.SkipWithError("the library did not load");
            break;
        }
        if (unload)
        {
            mgr.reset();
        }
        else
        {
            state.PauseTiming();
            mgr.reset();
            state.ResumeTiming();
        }
    }
    state.counters["lines"] = kLines;
}

void BM_PreprocessParseRegister(benchmark::State& state)
{
    PreprocessParseRegister(state, false);
}
BENCHMARK(BM_PreprocessParseRegister)->Unit(benchmark::kMillisecond);

// Load and unload: the library's teardown (every node and String of its module) on top.
void BM_PreprocessParseRegisterUnload(benchmark::State& state)
{
    PreprocessParseRegister(state, true);
}
BENCHMARK(BM_PreprocessParseRegisterUnload)->Unit(benchmark::kMillisecond);

void BM_PreprocessOnly(benchmark::State& state)
{
    const std::string text = MakeLibrary(kLines);
    MgrEffects mgr;
    mgr.Init(GetMgrConsole(), nullptr, nullptr);
    for (auto _ : state)
    {
        std::stringstream output;
        std::set<std::string> definedNames;
        MgrEffectsImpl::Definitions definitions;
        mgr.GetImplementation()->_StreamAndProcessFile("bench.kfx", text, output, definedNames, definitions, nullptr);
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_PreprocessOnly)->Unit(benchmark::kMillisecond);

// One line that uses one definition `uses` times ("M+M+...+M"), with a dozen other definitions
// in force that do not occur on it. Goal: 1,000,000 uses in at most 100 ms; twice the uses should
// take about twice the time.
void BM_PreprocessLongLine(benchmark::State& state)
{
    const auto uses = static_cast<size_t>(state.range(0));
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "#define UNUSED_" + std::to_string(i) + " " + std::to_string(i) + "\n";
    text += "#define M 1.0\n";
    text.reserve(text.size() + uses * 2 + 1);
    for (size_t i = 0; i < uses; ++i)
        text += i == 0 ? "M" : "+M";
    text += "\n";
    MgrEffects mgr;
    mgr.Init(GetMgrConsole(), nullptr, nullptr);
    for (auto _ : state)
    {
        std::stringstream output;
        std::set<std::string> definedNames;
        MgrEffectsImpl::Definitions definitions;
        if (!mgr.GetImplementation()->_StreamAndProcessFile("bench.kfx", text, output, definedNames, definitions,
                                                            nullptr))
        {
            state.SkipWithError("the line was refused");
            break;
        }
        benchmark::DoNotOptimize(output);
    }
    state.counters["uses"] = static_cast<double>(uses);
}
BENCHMARK(BM_PreprocessLongLine)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// The whole road from a file on disk, through the asset manager; timed like the load above.
void BM_LoadFile(benchmark::State& state)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "bench.kfx").string();
    std::ofstream(path) << MakeLibrary(kLines);
    GetMgrConsole()->SetVerbosity(0);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto mgr = std::make_unique<MgrEffects>();
        mgr->Init(GetMgrConsole(), nullptr, nullptr);
        state.ResumeTiming();
        Result result;
        if (!mgr->AddLibrary(path, &result))
        {
            state.SkipWithError("the library did not load");
            break;
        }
        state.PauseTiming();
        mgr.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

// The same load with the memory of the previous unload kept by the allocator. By default glibc
// may hand the freed heap back to the system after each unload (whether it does follows its
// moving thresholds, so small changes in allocation sizes flip it) and the next load faults every
// page in again, which on a virtual machine can cost more than the parse itself. Registered last:
// the setting stays for the rest of the process.
void BM_PreprocessParseRegisterWarmHeap(benchmark::State& state)
{
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    PreprocessParseRegister(state, false);
}
BENCHMARK(BM_PreprocessParseRegisterWarmHeap)->Unit(benchmark::kMillisecond);

}
