// Upload of a large mesh: a 1,000,000-triangle grid with positions, normals and one coordinate
// channel with tangent frames, from the server's arrays into runtime buffers. Goal: at most 150 ms,
// and a peak of at most 3x the raw data (the server's values and face indices) beyond what the
// process held before the upload. The peak is the kernel's resident high-water mark.

#include "bench/entities/BenchRuntime.h"
#include "entities/MeshPrimitive.h"
#include "entities/ParallelFor.h"
#include "entities/tests/SimpleMeshServer.h"

#include <benchmark/benchmark.h>

using namespace Corvane;
using namespace Corvane::Entities;

namespace {

void BM_MeshUpload(benchmark::State& state)
{
    IBeamkitContext* context = Bench::Context();
    const int side = static_cast<int>(state.range(0));
    ScopedParallelThreadLimit threads(static_cast<unsigned>(state.range(1)));
    Testing::SimpleMeshServer server(Testing::GridMesh(side));
    const double faces = 2.0 * side * side;
    const double vertices = static_cast<double>(server.data.positions.size());
    // Three attributes' values and three attributes' face indices.
    const double rawBytes = 3.0 * vertices * 12.0 + 3.0 * faces * 12.0;
    double peakBytes = 0.0;
    for (auto _ : state) {
        MeshPrimitive mesh;
        mesh.Init(context, &server, false);
        const double before = Bench::StatusKB("VmRSS");
        Bench::ResetPeak();
        if (!mesh.BuildBuffers())
            state.SkipWithError("the mesh was not built");
        state.PauseTiming();
        peakBytes = std::max(peakBytes, (Bench::StatusKB("VmHWM") - before) * 1024.0);
        mesh.Shutdown();
        state.ResumeTiming();
    }
    state.counters["triangles"] = faces;
    state.counters["raw_MB"] = rawBytes / 1e6;
    state.counters["peak_MB"] = peakBytes / 1e6;
    state.counters["peak_per_raw"] = peakBytes / rawBytes;
}
// 708 x 708 quads: 1,002,528 triangles; second argument: the thread limit (0: all cores). Large
// buffers are fresh kernel pages (huge pages where the kernel allows) in every iteration.
BENCHMARK(BM_MeshUpload)->Args({708, 0})->Args({708, 1})->Args({708, 2})->Args({708, 4})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}
