// What a shading batch reads at its hits and how its rays reach Embree, on the full pass of the
// SDK scene at 1280 x 720 with a sphere of 1,000,000 triangles: on one runtime thread (as
// BM_FullPassOneThread: the process's processor time per pass, passes 1 to 3 of a frame) and on
// all cores (the runtime's wall time per pass, passes 1 to 8). Each iteration renders one frame
// with a step of the runtime on and one with it off, in turn, so that a loaded machine weighs on
// both alike. The iteration time is the pass with the step on; counters: the minimum and median
// of either way. The steps: the supporting faces' planes read from the hit tables' records
// ("records_*") or asked of the mesh ("mesh_*"); a traced packet's hits taken, and a batch's
// hits read, sixteen lanes at a time ("wide_*") or lane by lane ("lanes_*"); a whole packet's
// rays joined to their targets sixteen lanes at a time or lane by lane; rays passing by the
// convex sphere's ball leaving its mask bits out ("balls_*") or keeping them ("boxes_*").

#include "bench/demo/BenchScene.h"

#include "beamkit/bkTest.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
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

// Each iteration renders a frame with `use(BK_FALSE)` and one with `use(BK_TRUE)`, in turn; the
// iteration time is the latter's. Counters: the minimum and median of either way, named
// `on`_min_ms, `on`_median_ms, `off`_min_ms and `off`_median_ms.
void Compare(benchmark::State& state, SdkScene* scene, bool wall, void (*use)(BKboolean), const char* on, const char* off)
{
    if (!scene) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    std::vector<double> withs, withouts;
    for (auto _ : state) {
        use(BK_FALSE);
        const double without = PassMs(*scene, wall ? 8 : 3, wall);
        use(BK_TRUE);
        const double with = PassMs(*scene, wall ? 8 : 3, wall);
        if (without < 0.0 || with < 0.0) {
            state.SkipWithError("the frame did not finish");
            return;
        }
        withouts.push_back(without);
        withs.push_back(with);
        state.SetIterationTime(with / 1000.0);
    }
    state.counters[std::string(on) + "_min_ms"] = *std::min_element(withs.begin(), withs.end());
    state.counters[std::string(on) + "_median_ms"] = Median(withs);
    state.counters[std::string(off) + "_min_ms"] = *std::min_element(withouts.begin(), withouts.end());
    state.counters[std::string(off) + "_median_ms"] = Median(withouts);
}

void FaceAnswers(benchmark::State& state, SdkScene* scene, bool wall)
{
    Compare(state, scene, wall, bkTestUseRecordedFaceAnswers, "records", "mesh");
}

void BM_FullPassOneThreadFaceAnswers(benchmark::State& state)
{
    SdkScene* scene = MillionScene(1);
    FaceAnswers(state, scene, false);
}
BENCHMARK(BM_FullPassOneThreadFaceAnswers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_FullPassFaceAnswers(benchmark::State& state)
{
    SdkScene* scene = MillionScene(0);
    FaceAnswers(state, scene, true);
}
BENCHMARK(BM_FullPassFaceAnswers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The same comparison for the hits taken and read sixteen lanes at a time or lane by lane.
void BM_FullPassOneThreadWidePacketHits(benchmark::State& state)
{
    SdkScene* scene = MillionScene(1);
    Compare(state, scene, false, bkTestUseWidePacketHits, "wide", "lanes");
}
BENCHMARK(BM_FullPassOneThreadWidePacketHits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);

void BM_FullPassWidePacketHits(benchmark::State& state)
{
    SdkScene* scene = MillionScene(0);
    Compare(state, scene, true, bkTestUseWidePacketHits, "wide", "lanes");
}
BENCHMARK(BM_FullPassWidePacketHits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The same comparison for a whole packet's rays joined to their targets sixteen lanes at a time
// or lane by lane.
void BM_FullPassOneThreadWideJoins(benchmark::State& state)
{
    SdkScene* scene = MillionScene(1);
    Compare(state, scene, false, bkTestUseWideJoins, "wide", "lanes");
}
BENCHMARK(BM_FullPassOneThreadWideJoins)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);

// The same comparison for rays that pass by the ball about the convex sphere leaving its mask
// bits out ("balls") or keeping them ("boxes": Embree then culls them by the sphere's boxes).
void BM_FullPassOneThreadBoundingBalls(benchmark::State& state)
{
    SdkScene* scene = MillionScene(1);
    Compare(state, scene, false, bkTestUseBoundingBalls, "balls", "boxes");
}
BENCHMARK(BM_FullPassOneThreadBoundingBalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);

void BM_FullPassBoundingBalls(benchmark::State& state)
{
    SdkScene* scene = MillionScene(0);
    Compare(state, scene, true, bkTestUseBoundingBalls, "balls", "boxes");
}
BENCHMARK(BM_FullPassBoundingBalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}
}
