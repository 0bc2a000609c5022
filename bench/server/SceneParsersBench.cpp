// The mesh parser over meshes as the host sends them: many small faces sharing a few material
// triples. One pass to check, one to group, one to fill; the grouping is F log(partitions).
#include "server/engine/rpc/SceneMessageParsers.h"
#include "server/shared/RemoteMessages.h"

#include <benchmark/benchmark.h>

namespace RA = Corvane::RemoteAPI;

// Face f gets material f % triples on both sides, so the faces repeat a small set of groups: with
// 4 triples, faces 0, 4 and 8 share material 0. `triples` is the divisor and must not be zero.
static RA::Payload MakeMesh(int faces, int triples)
{
    std::vector<RA::MeshFaceData> data(static_cast<size_t>(faces));
    for (int f = 0; f < faces; ++f) {
        RA::MeshFaceData& face = data[size_t(f)];
        face.frontMaterial = f % triples;
        face.backMaterial = f % triples;
        face.flags = 3;
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 3; ++k) {
                face.positions.push_back(float(f + p + k));
                face.normals.push_back(0.0f);
                face.frontUV.push_back(0.0f);
                face.backUV.push_back(0.0f);
            }
        face.indices = {0, 1, 2, 0, 2, 3};
    }
    return RA::WriteMesh(1, data);
}

static void BM_ParseMesh(benchmark::State& state)
{
    // Built before the timed loop, so that writing the payload does not count as parsing.
    const RA::Payload payload = MakeMesh(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        SceneMessages::ParseOutcome outcome = SceneMessages::ParseMesh(false, payload.data(), uint32_t(payload.size()));
        benchmark::DoNotOptimize(outcome.events.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}
// The arguments are faces, then triples. The last two pairs keep 100,000 faces and go from 4 to
// 1,000 triples, which shows what more groups cost.
BENCHMARK(BM_ParseMesh)->Args({1000, 4})->Args({100000, 4})->Args({100000, 1000});

static void BM_ParseCameraText(benchmark::State& state)
{
    const std::string text = "1.5 -20.25 7 0 0 0 0 0 1 0 35 24 36 0.6 0.01 -0.02 1";
    for (auto _ : state) {
        SceneMessages::ParseOutcome outcome = SceneMessages::ParseCamera(text.data(), uint32_t(text.size()));
        benchmark::DoNotOptimize(outcome.events.data());
    }
}
BENCHMARK(BM_ParseCameraText);
