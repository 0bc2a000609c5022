// Placing many instances: 10,000 instances of 100 two-partition meshes, each created with its
// primitives, given the mesh, a transform, visibility and hint, and drawn. Goal: at most 100 ms.

#include "bench/entities/BenchRuntime.h"
#include "entities/MeshPrimitive.h"
#include "entities/PrimitiveInstance.h"
#include "entities/PrimitiveInstanceServerBase.h"
#include "entities/tests/SimpleMeshServer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Corvane;
using namespace Corvane::Entities;

namespace {

// The meshes are built once, outside the timing; the timed loop then makes an instance and its
// server per placement and deals the instances out over the meshes in turn. Instance and mesh are
// linked both ways: the instance is given the mesh, and the mesh is given a plain pointer to the
// instance.
constexpr int kMeshes = 100;
constexpr int kInstances = 10000;

void BM_InstancePlacement(benchmark::State& state)
{
    IBeamkitContext* context = Bench::Context();
    std::vector<std::unique_ptr<MeshPrimitive>> meshes;
    for (int m = 0; m < kMeshes; ++m) {
        Testing::MeshData data = Testing::GridMesh(4);
        // Split the grid's faces into two partitions, one per material.
        for (Testing::PartitionFaces* faces : {&data.positionFaces, &data.normalFaces, &data.channels[0].faces}) {
            // A grid of side 4 has 2 x 4 x 4 = 32 triangles, so 16 stay and 16 move. The tail is
            // copied before the resize drops it, and all three lists are cut at the same index so
            // that their partitions still correspond.
            std::vector<Testing::Face> second((*faces)[0].begin() + 16, (*faces)[0].end());
            (*faces)[0].resize(16);
            faces->push_back(second);
        }
        meshes.push_back(std::make_unique<MeshPrimitive>());
        meshes.back()->Init(context, new Testing::SimpleMeshServer(data), true);
        meshes.back()->BuildBuffers();
    }
    std::vector<std::unique_ptr<PrimitiveInstance>> instances;
    // Keeps vector growth out of the timing; clear() leaves the capacity in place for later
    // iterations.
    instances.reserve(kInstances);
    for (auto _ : state) {
        for (int i = 0; i < kInstances; ++i) {
            // Each mesh gets 100 instances; instance 250, for example, uses mesh 50 and stands at
            // offset 250.
            MeshPrimitive* mesh = meshes[static_cast<size_t>(i % kMeshes)].get();
            auto instance = std::make_unique<PrimitiveInstance>();
            auto* server = new PrimitiveInstanceServerBase();
            instance->Init(context, server, true, mesh->GetPartitionCount());
            instance->SetIMeshPrimitive(mesh);
            mesh->AddPrimitiveInstanceReference(instance.get());
            const float offset = static_cast<float>(i);
            server->SetObjToWorldMatrix(Matrix34f(1, 0, 0, 0, 1, 0, 0, 0, 1, offset, 0, 0));
            instance->SetIsVisible(true);
            instance->SetAnimationHint(IPrimitiveInstance::kAnimationHint_Default);
            instance->ApplyPrimitives();
            instance->UpdateTransform();
            instances.push_back(std::move(instance));
        }
        state.PauseTiming();
        // The meshes were given raw pointers, so these are dropped before the instances they point
        // to are destroyed.
        for (auto& mesh : meshes)
            mesh->ClearPrimitiveInstanceReferences();
        instances.clear();
        state.ResumeTiming();
    }
    state.counters["instances"] = kInstances;
}
BENCHMARK(BM_InstancePlacement)->Unit(benchmark::kMillisecond)->UseRealTime();

}
