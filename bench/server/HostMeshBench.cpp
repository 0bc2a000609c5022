// A host mesh of 1,000,000 triangles from the received payload to a renderable mesh, the way the
// server takes it: the parser makes the mesh event, its handler's call on the world (through the
// translator's adapter) hands the event's arrays over to the world's new mesh (no copy), and the
// mesh uploads positions, normals, both coordinate channels and their tangent frames. The world
// runs over stand-ins for the camera, lighting and materials, which a mesh without instances does
// not reach. Two shapes of the same triangles:
//   - 500,000 faces of 4 points and 2 triangles each (2,000,000 points, the points of one face
//     not shared with the next, about 120 MB), goal 250 ms;
//   - one face of 500,000 shared points (a grid), goal 150 ms.
// Peak memory beyond the received payload: at most 3 times the payload. The peak is the kernel's
// resident high-water mark (VmHWM, reset before each run) less the resident size before it, with
// the allocator's free memory handed back first.
// The counters parse_ms and world_ms split the time of the last run: the parser, and the world's
// new mesh with its buffers.

#include "bench/entities/BenchRuntime.h"
#include "server/engine/events/Events.h"
#include "server/engine/rpc/SceneMessageParsers.h"
#include "server/engine/translator/HLHostWorldAdapter.h"
#include "server/engine/world/HLPrimitiveMesh.h"
#include "server/engine/world/HLWorld.h"
#include "server/engine/world/tests/WorldFakes.h"
#include "server/shared/RemoteMessages.h"
#include "server/stats/SceneChangeStats.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

namespace RA = Corvane::RemoteAPI;
using Corvane::Entities::Bench::Context;
using Corvane::Entities::Bench::ResetPeak;
using Corvane::Entities::Bench::StatusKB;
using Clock = std::chrono::steady_clock;

struct Point
{
    float position[3];
    float uvq[3];
};

// columns x rows quads in the plane z = 0 with a little relief, as the host's mesh message:
// separate, each quad a face of its own four points; else one face of the grid's shared points.
RA::Payload Grid(int columns, int rows, bool separate)
{
    auto point = [&](int x, int y) {
        const float z = 0.01f * static_cast<float>((x * 7 + y * 13) % 5);
        return Point{{static_cast<float>(x), static_cast<float>(y), z},
                     {static_cast<float>(x) / columns, static_cast<float>(y) / rows, 1.0f}};
    };
    auto add = [](RA::MeshFaceData& face, const Point& p) {
        face.positions.insert(face.positions.end(), p.position, p.position + 3);
        face.normals.insert(face.normals.end(), {0.0f, 0.0f, 1.0f});
        face.frontUV.insert(face.frontUV.end(), p.uvq, p.uvq + 3);
        face.backUV.insert(face.backUV.end(), p.uvq, p.uvq + 3);
    };
    std::vector<RA::MeshFaceData> faces;
    if (separate) {
        faces.resize(static_cast<size_t>(columns) * rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                RA::MeshFaceData& face = faces[static_cast<size_t>(y) * columns + x];
                face.frontMaterial = face.backMaterial = 1;
                face.flags = 3;
                add(face, point(x, y));
                add(face, point(x + 1, y));
                add(face, point(x + 1, y + 1));
                add(face, point(x, y + 1));
                face.indices = {0, 1, 2, 0, 2, 3};
            }
    } else {
        RA::MeshFaceData& face = faces.emplace_back();
        face.frontMaterial = face.backMaterial = 1;
        face.flags = 3;
        for (int y = 0; y <= rows; ++y)
            for (int x = 0; x <= columns; ++x)
                add(face, point(x, y));
        face.indices.reserve(static_cast<size_t>(columns) * rows * 6);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const uint32_t a = y * (columns + 1) + x, b = a + 1, c = a + columns + 2, d = a + columns + 1;
                face.indices.insert(face.indices.end(), {a, b, c, a, c, d});
            }
    }
    return RA::WriteMesh(1, faces);
}

// 1000 x 500 quads: 1,000,000 triangles either way (the shared grid has 501,501 points).
const RA::Payload& Shape(bool separate)
{
    static const RA::Payload separateFaces = Grid(1000, 500, true);
    static const RA::Payload sharedPoints = Grid(1000, 500, false);
    return separate ? separateFaces : sharedPoints;
}

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_PayloadToRenderableMesh(benchmark::State& state)
{
    WorldTesting::FakeWorldHost host(Context(), Corvane::GetMgrConsole());
    TalStats::SceneChangeStats stats;
    HLWorld world;
    if (!world.Init(&host, &stats)) {
        state.SkipWithError("the world did not start");
        return;
    }
    HLHostWorldAdapter adapter(&world);
    const RA::Payload& payload = Shape(state.range(0) != 0);
    const auto length = static_cast<uint32_t>(payload.size());
    double peak = 0.0, parseMs = 0.0, worldMs = 0.0;
    int64_t triangles = 0, points = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Memory the last run freed goes back to the system first, so that none of the peak hides
        // in the allocator's free lists.
        malloc_trim(0);
        const double before = StatusKB("VmRSS");
        ResetPeak();
        state.ResumeTiming();

        const Clock::time_point start = Clock::now();
        SceneMessages::ParseOutcome outcome = SceneMessages::ParseMesh(false, payload.data(), length);
        auto* event = outcome.accepted && outcome.events.size() == 1
                          ? dynamic_cast<EventNewPrimitiveMesh*>(outcome.events.front().get())
                          : nullptr;
        if (!event) {
            state.SkipWithError("the payload was refused");
            break;
        }
        const Clock::time_point parsed = Clock::now();
        points = event->mesh.positionCount;
        const bool made = adapter.NewPrimitiveMesh(event->mesh);
        outcome.events.clear(); // the event goes once its handler ran
        const Clock::time_point built = Clock::now();
        if (!made || !world.FindMesh(1)) {
            state.SkipWithError("the mesh was not built");
            break;
        }

        state.PauseTiming();
        parseMs = Milliseconds(parsed - start);
        worldMs = Milliseconds(built - parsed);
        peak = std::max(peak, (StatusKB("VmHWM") - before) * 1024.0);
        triangles = world.FindMesh(1)->GetFaceCount(0);
        world.RemovePrimitive(1);
        state.ResumeTiming();
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["points"] = static_cast<double>(points);
    state.counters["payload_MB"] = static_cast<double>(payload.size()) / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_per_payload"] = peak / static_cast<double>(payload.size());
    state.counters["parse_ms"] = parseMs;
    state.counters["world_ms"] = worldMs;
}
// Argument: 1 for 500,000 faces of 4 points, 0 for one face of shared points.
BENCHMARK(BM_PayloadToRenderableMesh)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parser alone, for where the time goes.
void BM_ParseMesh(benchmark::State& state)
{
    const RA::Payload& payload = Shape(state.range(0) != 0);
    for (auto _ : state) {
        SceneMessages::ParseOutcome outcome =
            SceneMessages::ParseMesh(false, payload.data(), static_cast<uint32_t>(payload.size()));
        benchmark::DoNotOptimize(outcome.events.data());
    }
}
BENCHMARK(BM_ParseMesh)->Arg(1)->Arg(0)->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}
