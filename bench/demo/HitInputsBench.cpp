// What a shading batch reads at its hits, on the full pass of the SDK scene at 1280 x 720 with a
// sphere of 1,000,000 triangles: on one runtime thread (as BM_FullPassOneThread: the process's
// processor time per pass, passes 1 to 3 of a frame) and on all cores (the runtime's wall time
// per pass, passes 1 to 8). Each iteration renders one frame with the supporting faces' planes
// read from the hit tables' records and one with them asked of the mesh, in turn, so that a
// loaded machine weighs on both alike. The iteration time is the records' pass; counters: the
// minimum and median of either way ("records_min_ms", "records_median_ms", "mesh_min_ms",
// "mesh_median_ms").

#include "bench/demo/BenchScene.h"

#include "beamkit/bkTest.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>


namespace Corvane::Demo {
namespace {

// The mean processor time (`wall`: the runtime's wall time) of passes 1 to `passes` of one
// frame, or a negative value when the frame did not finish.
double PassMs(SdkScene& scene, int passes, bool wall)
{
    const PassTimes t = MeanPassTimes(scene, passes);
    return wall ? t.wallMs : t.cpuMs;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

void FaceAnswers(benchmark::State& state, SdkScene* scene, bool wall)
{
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    std::vector<double> records, mesh;
    for (auto _ : state) {
        bkTestUseRecordedFaceAnswers(BK_FALSE);
        const double off = PassMs(*scene, wall ? 8 : 3, wall);
        bkTestUseRecordedFaceAnswers(BK_TRUE);
        const double on = PassMs(*scene, wall ? 8 : 3, wall);
        if (off < 0.0 || on < 0.0) {
            state.SkipWithError("the frame did not finish");
            return;
        }
        mesh.push_back(off);
        records.push_back(on);
        state.SetIterationTime(on / 1000.0);
    }
    state.counters["records_min_ms"] = *std::min_element(records.begin(), records.end());
    state.counters["records_median_ms"] = Median(records);
    state.counters["mesh_min_ms"] = *std::min_element(mesh.begin(), mesh.end());
    state.counters["mesh_median_ms"] = Median(mesh);
}

void BM_FullPassOneThreadFaceAnswers(benchmark::State& state)
{
    static SdkScene* scene = BuildScene1280x720(1000000, 1);
    FaceAnswers(state, scene, false);
}
BENCHMARK(BM_FullPassOneThreadFaceAnswers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_FullPassFaceAnswers(benchmark::State& state)
{
    static SdkScene* scene = BuildScene1280x720(1000000);
    FaceAnswers(state, scene, true);
}
BENCHMARK(BM_FullPassFaceAnswers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}
}
