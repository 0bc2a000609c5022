// The convex-mesh check on a million-triangle sphere: its set-up (the corner tree, built beside the
// mesh's own build) and the first question about a face, which the first frame of a scene asks of
// every face a ray leaves (later questions read the remembered answer).

#include "rt/SupportPlanes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using beamkit::rt::SupportPlanes;
using Clock = std::chrono::steady_clock;

struct SphereMesh
{
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    double extent = 0.0;
};

// A sphere of bands x 2 bands quads (4 bands^2 triangles), counter-clockwise seen from outside,
// resting on the ground as the demo's sphere does.
const SphereMesh& MillionTriangleSphere()
{
    static const SphereMesh mesh = [] {
        constexpr int kBands = 500;
        constexpr float kPi = 3.14159265358979f;
        constexpr float kRadius = 1.0f;
        SphereMesh m;
        const int segments = 2 * kBands;
        for (int b = 0; b <= kBands; ++b) {
            const float theta = kPi * static_cast<float>(b) / static_cast<float>(kBands);
            for (int s = 0; s <= segments; ++s) {
                const float phi = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
                m.vertices.insert(m.vertices.end(), {kRadius * std::sin(theta) * std::cos(phi), kRadius * std::sin(theta) * std::sin(phi),
                                                     kRadius + kRadius * std::cos(theta)});
            }
        }
        const auto row = static_cast<std::uint32_t>(segments + 1);
        for (std::uint32_t b = 0; b < static_cast<std::uint32_t>(kBands); ++b)
            for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
                const std::uint32_t a = b * row + s;
                m.indices.insert(m.indices.end(), {a, a + row, a + row + 1, a, a + row + 1, a + 1});
            }
        for (const float v : m.vertices)
            m.extent = std::max(m.extent, static_cast<double>(std::fabs(v)));
        return m;
    }();
    return mesh;
}

std::unique_ptr<SupportPlanes> Check(const SphereMesh& m)
{
    return SupportPlanes::For(m.vertices.data(), m.vertices.size() / 3, m.indices.data(), m.indices.size() / 3, m.extent);
}

void BM_SupportPlanesSetUp(benchmark::State& state)
{
    const SphereMesh& m = MillionTriangleSphere();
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
    const SphereMesh& m = MillionTriangleSphere();
    const std::size_t triangles = m.indices.size() / 3;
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
    const std::size_t step = MillionTriangleSphere().indices.size() / 3 / 65536;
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
