// A host mesh of 1,000,000 triangles from the arrays of its message to a renderable mesh: the
// mesh server takes the arrays over (no copy), and the mesh uploads positions, normals, both
// coordinate channels and their tangent frames. Two shapes of the same triangles:
//   - 500,000 faces of 4 points and 2 triangles each (2,000,000 points, the points of one face
//     not shared with the next), goal 250 ms from payload to renderable mesh;
//   - one face of 500,000 shared points (a grid), goal 150 ms.
// Peak memory beyond the received arrays: at most 3 times their size. The peak is the kernel's
// resident high-water mark. BM_WireToArrays times what a parser adds before this: the wire's
// interleaved points (position, normal, uv) split into the message's arrays.

#include "bench/entities/BenchRuntime.h"
#include "server/engine/world/HLPrimitiveMesh.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Corvane::Entities::Bench::Context;
using Corvane::Entities::Bench::ResetPeak;
using Corvane::Entities::Bench::StatusKB;

// One wire point: position, normal and the front uv with its q.
struct WirePoint
{
    float position[3];
    float normal[3];
    float uvq[3];
};

struct WireMesh
{
    std::vector<WirePoint> points;
    std::vector<int32_t> triangles;
};

// columns x rows quads in the plane z = 0 with a little relief; separate: four points a quad.
WireMesh Grid(int columns, int rows, bool separate)
{
    WireMesh mesh;
    auto point = [&](int x, int y) {
        const float z = 0.01f * static_cast<float>((x * 7 + y * 13) % 5);
        return WirePoint{{static_cast<float>(x), static_cast<float>(y), z},
                         {0.0f, 0.0f, 1.0f},
                         {static_cast<float>(x) / columns, static_cast<float>(y) / rows, 1.0f}};
    };
    mesh.triangles.reserve(static_cast<size_t>(columns) * rows * 6);
    if (separate) {
        mesh.points.reserve(static_cast<size_t>(columns) * rows * 4);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const auto base = static_cast<int32_t>(mesh.points.size());
                mesh.points.push_back(point(x, y));
                mesh.points.push_back(point(x + 1, y));
                mesh.points.push_back(point(x + 1, y + 1));
                mesh.points.push_back(point(x, y + 1));
                for (int32_t i : {0, 1, 2, 0, 2, 3})
                    mesh.triangles.push_back(base + i);
            }
    } else {
        for (int y = 0; y <= rows; ++y)
            for (int x = 0; x <= columns; ++x)
                mesh.points.push_back(point(x, y));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const int32_t a = y * (columns + 1) + x, b = a + 1, c = a + columns + 2, d = a + columns + 1;
                for (int32_t i : {a, b, c, a, c, d})
                    mesh.triangles.push_back(i);
            }
    }
    return mesh;
}

// What the parser hands to the mesh event: the points split into the four arrays, both coordinate
// channels from the one uv, and the triangles as one partition.
HLMeshArrays ToArrays(const WireMesh& wire)
{
    HLMeshArrays a;
    const size_t n = wire.points.size();
    a.positions.resize(n * 3);
    a.normals.resize(n * 3);
    a.frontUVQ.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
        std::copy_n(wire.points[i].position, 3, &a.positions[i * 3]);
        std::copy_n(wire.points[i].normal, 3, &a.normals[i * 3]);
        std::copy_n(wire.points[i].uvq, 3, &a.frontUVQ[i * 3]);
    }
    a.backUVQ = a.frontUVQ;
    a.partitions.push_back({1, 2, 3, wire.triangles});
    return a;
}

double PayloadBytes(const WireMesh& wire)
{
    return static_cast<double>(wire.points.size() * sizeof(WirePoint) + wire.triangles.size() * sizeof(int32_t));
}

const WireMesh& Shape(bool separate)
{
    static const WireMesh separateFaces = Grid(1000, 500, true);
    static const WireMesh sharedPoints = Grid(1000, 500, false);
    return separate ? separateFaces : sharedPoints;
}

void BM_ArraysToRenderableMesh(benchmark::State& state)
{
    HLRuntime runtime;
    runtime.context = Context();
    runtime.console = Corvane::GetMgrConsole();
    const WireMesh& wire = Shape(state.range(0) != 0);
    double peak = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        HLMeshArrays arrays = ToArrays(wire);
        const double before = StatusKB("VmRSS");
        ResetPeak();
        state.ResumeTiming();
        HLPrimitiveMesh mesh;
        if (!mesh.InitHost(&runtime, std::move(arrays)) || !mesh.BuildBuffers())
            state.SkipWithError("the mesh was not built");
        state.PauseTiming();
        peak = std::max(peak, (StatusKB("VmHWM") - before) * 1024.0);
        mesh.Shutdown();
        state.ResumeTiming();
    }
    state.counters["triangles"] = static_cast<double>(wire.triangles.size() / 3);
    state.counters["points"] = static_cast<double>(wire.points.size());
    state.counters["payload_MB"] = PayloadBytes(wire) / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_per_payload"] = peak / PayloadBytes(wire);
}
// Argument: 1 for 500,000 faces of 4 points, 0 for one face of shared points.
BENCHMARK(BM_ArraysToRenderableMesh)->Arg(1)->Arg(0)->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WireToArrays(benchmark::State& state)
{
    const WireMesh& wire = Shape(state.range(0) != 0);
    for (auto _ : state) {
        HLMeshArrays arrays = ToArrays(wire);
        benchmark::DoNotOptimize(arrays.positions.data());
    }
}
BENCHMARK(BM_WireToArrays)->Arg(1)->Arg(0)->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}
