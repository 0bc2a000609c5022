// Efficiency on the reference scenes of tools/reference against the reference renderer (Cycles):
// 1 / (RMSE^2 x render time), both at 64 samples per pixel over every pixel, on the same number of
// threads as tools/reference/render.py gives Cycles (THREADS there, kThreads here).
//
// Each iteration renders the scene's first 64 samples per pixel (two passes of 32, the sample
// arrays filled for each pass as the server fills them) through the standard libraries, the
// integrator manager and the real sample table; the programs are compiled once before. The time is
// the wall time of the two passes (the integrator manager's updates included); the error is taken
// against the converged reference picture, from the first 64 samples, rendered once before the
// timed iterations (every iteration renders that same picture again). Counters:
//   rms64            our RMS error at 64 samples: the first 64 samples' picture
//   cycles_rms64     the reference renderer's, the mean over its seeds (NAME-noise.txt)
//   cycles_s64       its wall seconds for 64 samples: "marginal64" of NAME-timing.txt (render.py
//                    --time: the time 64 samples add, Blender's scene set-up left out), else the
//                    whole 64-sample render's "seconds64"
//   s64_min          our fastest iteration in seconds (the mean is the benchmark's time)
//   efficiency       1 / (rms64^2 x our seconds), from the mean time
//   cycles_efficiency, ratio   the same for Cycles, and ours over theirs (ratio_min_time: ours
//                    from the fastest iteration)
// Both timings depend on the machine's load: run them close together and give the load.

#include "resources/tests/ReferenceScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace Corvane::Effects::Testing {
namespace {

constexpr int kThreads = 3;
const int64_t kThreadAttributes[] = {BK_CONTEXT_THREADS, kThreads, 0};

// The fixture outside a test run: the server's library set, kThreads rendering threads.
class ReferenceSceneBench : public ReferenceSceneTest
{
public:
    ReferenceSceneBench() { contextAttributes = kThreadAttributes; }
    bool UseServerLibraries() const override { return true; }
    void TestBody() override {}
};

// The reference renderer's wall seconds for 64 samples: what the script's --time measured
// (NAME-timing.txt: the time 64 samples add, else a whole 64-sample render), else the whole
// render's time noted with its error figures.
double CyclesSeconds64(const std::string& name)
{
    double whole = 0.0, marginal = 0.0;
    for (const char* file : {"-noise.txt", "-timing.txt"})
    {
        std::ifstream in(ReferenceFolder() + "/" + name + file);
        std::string line;
        while (std::getline(in, line))
        {
            if (line.rfind("seconds64 ", 0) == 0)
                whole = std::stod(line.substr(10));
            else if (line.rfind("marginal64 ", 0) == 0)
                marginal = std::stod(line.substr(11));
        }
    }
    return marginal > 0.0 ? marginal : whole;
}

void BM_ReferenceScene64Samples(benchmark::State& state, const std::string& name)
{
    const Reference reference = ReadReference(name);
    const std::vector<SceneDescription> scenes = ReadScenes(ReferenceFolder() + "/scenes.txt");
    const SceneDescription* scene = FindScene(scenes, name);
    if (reference.rgb.empty() || !scene || scene->width != reference.width || scene->height != reference.height)
    {
        state.SkipWithError("no reference picture or scene");
        return;
    }
    ReferenceSceneBench bench;
    // The passes of a 4096-sample picture, as the reference test tells the integrator manager.
    bench.totalBlocks = 4096 / ReferenceSceneTest::kSamplesPerBlock;
    bench.SetUp();
    if (::testing::Test::HasFailure())
    {
        state.SkipWithError("the libraries or the runtime did not start");
        return;
    }
    bench.Build(*scene);
    if (::testing::Test::HasFailure())
    {
        state.SkipWithError("the scene could not be built");
        bench.TearDown();
        return;
    }
    // Programs compile at their first frame: the first 64 samples are rendered once before the
    // clock runs, and give the error.
    double rms = 0.0;
    {
        const std::vector<double> a = bench.RenderBlock(scene->width, scene->height, 0);
        const std::vector<double> b = bench.RenderBlock(scene->width, scene->height, 1);
        std::vector<double> picture(a.size());
        for (size_t i = 0; i < a.size(); ++i)
            picture[i] = 0.5 * (a[i] + b[i]);
        rms = Rms(picture, reference.rgb);
    }
    double seconds = 0.0, fastest = 0.0;
    long iterations = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<double> a = bench.RenderBlock(scene->width, scene->height, 0);
        const std::vector<double> b = bench.RenderBlock(scene->width, scene->height, 1);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        fastest = iterations == 0 ? s : std::min(fastest, s);
        ++iterations;
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    bench.TearDown();
    if (iterations == 0)
        return;
    const double mean = seconds / double(iterations);
    const double cyclesSeconds = CyclesSeconds64(name);
    state.counters["rms64"] = rms;
    state.counters["cycles_rms64"] = reference.noise64;
    state.counters["s64_min"] = fastest;
    state.counters["cycles_s64"] = cyclesSeconds;
    if (rms > 0.0)
        state.counters["efficiency"] = 1.0 / (rms * rms * mean);
    if (rms > 0.0 && cyclesSeconds > 0.0 && reference.noise64 > 0.0)
    {
        const double theirs = 1.0 / (reference.noise64 * reference.noise64 * cyclesSeconds);
        state.counters["cycles_efficiency"] = theirs;
        state.counters["ratio"] = 1.0 / (rms * rms * mean) / theirs;
        state.counters["ratio_min_time"] = 1.0 / (rms * rms * fastest) / theirs;
    }
}

BENCHMARK_CAPTURE(BM_ReferenceScene64Samples, diffuse, std::string("diffuse"))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReferenceScene64Samples, transparent, std::string("transparent"))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReferenceScene64Samples, fog, std::string("fog"))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReferenceScene64Samples, sphere, std::string("sphere"))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReferenceScene64Samples, checker, std::string("checker"))
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}
}
