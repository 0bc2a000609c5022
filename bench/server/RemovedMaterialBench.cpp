// A large scene while a removed material is still shown: 50,000 instances, each of one partition,
// spread over 1,000 meshes, one of them showing a textured material the host has removed. The
// removed material's texture must go once nothing shows it, so every step that may let go of a
// material (an instance removed, a mesh sent again) works out whether something still does. A user
// deleting a selection of thousands of instances sends one removal each: that must cost what the
// removal touches, not what the scene holds.
//   - BM_RemoveInstances: 5,000 instances removed one message at a time.
//   - BM_EditMeshes: 500 meshes of 50 instances sent again.
// A forest: 50,000 instances of ONE tree (and the instance showing the removed material, of a mesh
// of its own). Every instance of a heavily shared mesh is among that mesh's references, so a step
// on one of them must not walk the others:
//   - BM_RemoveForest: every tree removed one message at a time, in the order the host sent them
//     (arg 0) and in reverse (arg 1).
//   - BM_MoveForest: 5,000 trees moved.
//   - BM_RematerialForest: 5,000 trees given another material.
//   - BM_PlantForest: the forest sent, 50,000 trees one message at a time.
//   - BM_UpdateForestMaterial: a material sent again with new values, 20 times: the trees' own
//     (arg 0) and one no instance uses (arg 1).
// The world runs over stand-ins for the camera, lighting and materials; the effect stand-in keeps
// no log of its bindings and references, so that the world's own work is what is timed.

#include "bench/entities/BenchRuntime.h"
#include "server/engine/world/HLWorld.h"
#include "server/engine/world/tests/WorldFakes.h"
#include "server/stats/SceneChangeStats.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Corvane::Entities::Bench::Context;
using Clock = std::chrono::steady_clock;

constexpr int kMeshes = 1000;
constexpr int kInstancesPerMesh = 50;
constexpr int kLiveMaterial = 1;
constexpr int kRemovedMaterial = 2;
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const uint32_t kShown = HLWorld::kVisible | HLWorld::kCastsShadows | HLWorld::kReceivesShadows;

class LeanEffect : public WorldTesting::FakeHLMaterial
{
public:
    using FakeHLMaterial::FakeHLMaterial;
    bool BindPartition(Corvane::Entities::IPrimitiveInstance*, int, IHLMaterialInstance*, IHLMaterialInstance*, bool,
                       bool, bool, const HLColor3&) override
    {
        return true;
    }
    bool AddPrimitiveInstanceReference(Corvane::Entities::IPrimitiveInstance*, int) override { return true; }
    void RemovePrimitiveInstanceReference(Corvane::Entities::IPrimitiveInstance*, int) override {}
};

class LeanHost : public WorldTesting::FakeWorldHost
{
public:
    using FakeWorldHost::FakeWorldHost;
    IHLMaterial* CreateMaterial(const void*, const std::string& name, IHLFogMedium*) override
    {
        return new LeanEffect(name, &liveEffects, program);
    }
};

// A unit quad of one partition that takes its instance's material.
HLMeshArrays Quad()
{
    HLMeshArrays a;
    a.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    a.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    a.frontUVQ = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    a.backUVQ = a.frontUVQ;
    a.partitions.push_back({0, 0, 3, {0, 1, 2, 0, 2, 3}});
    return a;
}

int InstanceId(int mesh, int k)
{
    return 1 + mesh * kInstancesPerMesh + k;
}

// The scene, with instance 1 (of mesh 0) showing the removed material.
struct Scene
{
    LeanHost host{Context(), Corvane::GetMgrConsole()};
    TalStats::SceneChangeStats stats;
    HLWorld world;

    // The world with the live material and the textured one that is removed once the scene is built.
    bool Start()
    {
        if (!world.Init(&host, &stats))
            return false;
        HLMaterialValues textured;
        textured.kind = 1;
        textured.texturePath = "/textures/removed.png";
        return world.NewMaterial(kLiveMaterial, HLMaterialValues()) && world.NewMaterial(kRemovedMaterial, textured);
    }
    bool Build()
    {
        if (!Start())
            return false;
        for (int m = 0; m < kMeshes; ++m) {
            if (!world.NewPrimitiveMesh(m, Quad()))
                return false;
            for (int k = 0; k < kInstancesPerMesh; ++k) {
                const int material = m == 0 && k == 0 ? kRemovedMaterial : kLiveMaterial;
                if (!world.NewPrimitiveInstance(InstanceId(m, k), m, material, kShown, {0, 0, 0}, kIdentity))
                    return false;
            }
        }
        return world.RemoveMaterial(kRemovedMaterial);
    }
    bool TextureHeld() const
    {
        auto* material = static_cast<WorldTesting::FakeMaterialInstance*>(world.FindMaterial(kRemovedMaterial));
        return material && !material->texturePath.empty();
    }
};

constexpr int kTrees = 50000;
constexpr int kTreeMesh = 1;
constexpr int kOtherMaterial = 3;

int TreeId(int k)
{
    return 1000 + k;
}

// The removed material's instance on a mesh of its own and the forest of one tree.
struct Forest : Scene
{
    bool Build()
    {
        if (!Start() || !world.NewMaterial(kOtherMaterial, HLMaterialValues()))
            return false;
        if (!world.NewPrimitiveMesh(0, Quad()) || !world.NewPrimitiveMesh(kTreeMesh, Quad()))
            return false;
        if (!world.NewPrimitiveInstance(InstanceId(0, 0), 0, kRemovedMaterial, kShown, {0, 0, 0}, kIdentity))
            return false;
        for (int k = 0; k < kTrees; ++k) {
            if (!world.NewPrimitiveInstance(TreeId(k), kTreeMesh, kLiveMaterial, kShown, {0, 0, 0}, kIdentity))
                return false;
        }
        return world.RemoveMaterial(kRemovedMaterial);
    }
};

// Times `steps` calls of `step` on a scene built anew each iteration, and checks that the removed
// material's texture stayed while it was shown; the microseconds a step in the counter `counter`.
template <typename Built = Scene, typename Step>
void TimeSteps(benchmark::State& state, const char* counter, Step step, int steps)
{
    double perStepUs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<Built>();
        if (!scene->Build() || !scene->TextureHeld()) {
            state.SkipWithError("the scene was not built");
            return;
        }
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < steps; ++i)
            step(scene->world, i);
        perStepUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / steps;
        state.PauseTiming();
        if (!scene->TextureHeld())
            state.SkipWithError("the removed material's texture went while shown");
        scene.reset();
        state.ResumeTiming();
    }
    state.counters[counter] = perStepUs;
}

void BM_RemoveInstances(benchmark::State& state)
{
    // From the last mesh backwards, one instance of each mesh in turn, as a selection spread over
    // the model; the instance that shows the removed material stays.
    TimeSteps(state, "per_removal_us", [](HLWorld& world, int i) {
        const int mesh = kMeshes - 1 - i % (kMeshes - 1);
        const int k = i / (kMeshes - 1);
        world.RemovePrimitiveInstance(InstanceId(mesh, k));
    }, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_RemoveInstances)->Arg(5000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditMeshes(benchmark::State& state)
{
    TimeSteps(state, "per_edit_us", [](HLWorld& world, int i) { world.UpdatePrimitiveMesh(1 + i % (kMeshes - 1), Quad()); },
              static_cast<int>(state.range(0)));
}
BENCHMARK(BM_EditMeshes)->Arg(500)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveForest(benchmark::State& state)
{
    const bool reverse = state.range(0) != 0;
    TimeSteps<Forest>(state, "per_removal_us", [reverse](HLWorld& world, int i) {
        world.RemovePrimitiveInstance(TreeId(reverse ? kTrees - 1 - i : i));
    }, kTrees);
}
BENCHMARK(BM_RemoveForest)->ArgName("reverse")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MoveForest(benchmark::State& state)
{
    TimeSteps<Forest>(state, "per_move_us", [](HLWorld& world, int i) {
        const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(i), 2, 0, 1};
        world.UpdatePrimitiveInstance(TreeId(i * 7 % kTrees), kLiveMaterial, kShown, {0, 0, 0}, moved);
    }, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_MoveForest)->Arg(5000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RematerialForest(benchmark::State& state)
{
    TimeSteps<Forest>(state, "per_change_us", [](HLWorld& world, int i) {
        world.UpdatePrimitiveInstance(TreeId(i * 7 % kTrees), kOtherMaterial, kShown, {0, 0, 0}, kIdentity);
    }, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_RematerialForest)->Arg(5000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateForestMaterial(benchmark::State& state)
{
    const int material = state.range(0) == 0 ? kLiveMaterial : kOtherMaterial;
    TimeSteps<Forest>(state, "per_update_us", [material](HLWorld& world, int i) {
        HLMaterialValues values;
        values.colour = {0.1f * static_cast<float>(i % 10), 0.5f, 0.5f, 1.0f};
        world.UpdateMaterial(material, values);
    }, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_UpdateForestMaterial)->ArgNames({"unused", "steps"})->Args({0, 20})->Args({1, 20})->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlantForest(benchmark::State& state)
{
    double perTreeUs = 0.0;
    for (auto _ : state) {
        auto forest = std::make_unique<Forest>();
        const Clock::time_point start = Clock::now();
        if (!forest->Build() || !forest->TextureHeld()) {
            state.SkipWithError("the forest was not planted");
            return;
        }
        perTreeUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTrees;
        state.PauseTiming();
        forest.reset();
        state.ResumeTiming();
    }
    state.counters["per_tree_us"] = perTreeUs;
}
BENCHMARK(BM_PlantForest)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}
