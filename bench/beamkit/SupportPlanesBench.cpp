// The convex-mesh check on a million-triangle sphere: its set-up (the corner tree, built beside the
// mesh's own build) and the first question about a face, which the first frame of a scene asks of
// every face a ray leaves (later questions read the remembered answer).

#include "rt/SupportPlanes.h"
#include "tests/SphereMesh.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace {

using beamkit::rt::SupportPlanes;
using beamkit::testing::Sphere;
using beamkit::testing::TestMesh;
using Clock = std::chrono::steady_clock;

// A sphere of 500 x 1000 quads (a million triangles), resting on the ground as the demo's does.
const TestMesh& MillionTriangleSphere()
{
    static const TestMesh mesh = Sphere(500);
    return mesh;
}

// A new check on it, the mesh's extent worked out once, as the runtime has it from its build.
std::unique_ptr<SupportPlanes> Check(const TestMesh& m)
{
    static const double extent = m.Extent();
    return SupportPlanes::For(m.vertices.data(), m.VertexCount(), m.indices.data(), m.Triangles(), extent);
}

void BM_SupportPlanesSetUp(benchmark::State& state)
{
    const TestMesh& m = MillionTriangleSphere();
    for (auto _ : state) {
        std::unique_ptr<SupportPlanes> s = Check(m);
        if (!s) {
            state.SkipWithError("the sphere was not taken as convex");
            return;
        }
        benchmark::DoNotOptimize(s.get());
    }
}
BENCHMARK(BM_SupportPlanesSetUp)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first question about faces first, first + step, ... of a new check on the sphere, in a
// walk over the mesh (as neighbouring rays ask): the time per question, and the share of them
// that support.
void FirstQuestions(benchmark::State& state, std::size_t first, std::size_t step)
{
    const TestMesh& m = MillionTriangleSphere();
    const std::size_t triangles = m.Triangles();
    std::size_t supporting = 0, asked = 0;
    for (auto _ : state) {
        std::unique_ptr<SupportPlanes> s = Check(m);
        if (!s) {
            state.SkipWithError("the sphere was not taken as convex");
            return;
        }
        supporting = 0;
        asked = 0;
        const Clock::time_point start = Clock::now();
        for (std::size_t t = first; t < triangles; t += step) {
            float n[3], limit;
            supporting += s->Supports(t, n, limit) ? 1 : 0;
            ++asked;
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count() / static_cast<double>(asked));
    }
    state.counters["supporting_share"] = static_cast<double>(supporting) / static_cast<double>(asked);
}

// Some 65,536 faces spread over the sphere: each question is the first of its run of neighbouring
// faces, which it answers whole.
void BM_SupportPlanesFirstQuestion(benchmark::State& state)
{
    const std::size_t step = MillionTriangleSphere().Triangles() / 65536;
    FirstQuestions(state, step / 2, step);
}
BENCHMARK(BM_SupportPlanesFirstQuestion)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

// Every face in index order, as a frame's rays come to ask about most of a mesh's faces one
// neighbourhood after another: the time per face.
void BM_SupportPlanesEveryFace(benchmark::State& state)
{
    FirstQuestions(state, 0, 1);
}
BENCHMARK(BM_SupportPlanesEveryFace)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

}
