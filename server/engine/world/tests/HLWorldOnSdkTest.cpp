// The world on the real SDK and host parts, fed in the order a host sends a model: the materials,
// then each mesh with a face per group and its material, then the mesh's instance, then the
// rendering options. The fakes of the other world tests accept every binding; the SDK's material
// effects only bind a partition they were assigned to.

#include "server/engine/host/HLMaterial.h"
#include "server/engine/host/HLWorldHost.h"
#include "server/engine/host/tests/HostSdk.h"
#include "server/engine/world/HLPrimitiveInstance.h"
#include "server/engine/world/HLWorld.h"

#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IConsole.h"
#include "core/IMgrConsole.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const uint32_t kShown = HLWorld::kVisible | HLWorld::kCastsShadows | HLWorld::kReceivesShadows;

// Every error line the SDK's console writes while it is installed.
class ErrorLines : public Corvane::IConsole
{
public:
    ErrorLines() { Corvane::GetMgrConsole()->AddConsole(this); }
    ~ErrorLines() override { Corvane::GetMgrConsole()->RemoveConsole(this, false); }

    void Write(MessageType, VerbosityLevel level, const char* text) override
    {
        if (level == Error && text && *text)
            lines.emplace_back(text);
    }

    std::vector<std::string> lines;
};

HLMaterialValues Solid(const std::string& name, float r, float g, float b)
{
    HLMaterialValues values;
    values.name = name;
    values.colour = {r, g, b, 1.0f};
    return values;
}

// A unit cube whose six sides are faces of their own, the sides' materials given in order (as an
// OBJ group per side with its "usemtl" arrives).
HLMeshArrays Cube(const std::array<int, 6>& materials)
{
    HLMeshArrays a;
    const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    std::vector<float> positions, normalValues, uvq;
    for (int s = 0; s < 6; ++s) {
        const int32_t first = static_cast<int32_t>(positions.size() / 3);
        for (int corner : sides[s]) {
            positions.insert(positions.end(), corners[corner], corners[corner] + 3);
            normalValues.insert(normalValues.end(), normals[s], normals[s] + 3);
            uvq.insert(uvq.end(), {corners[corner][0], corners[corner][1], 1.0f});
        }
        a.partitions.push_back({materials[static_cast<size_t>(s)], materials[static_cast<size_t>(s)], 3,
                                {first, first + 1, first + 2, first, first + 2, first + 3}});
    }
    a.positions = positions;
    a.normals = normalValues;
    a.frontUVQ = uvq;
    a.backUVQ = uvq;
    return a;
}

TEST(HLWorldOnSdk, EveryPartitionOfAHostModelIsBoundToItsMaterial)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(HostTesting::LoadMaterialLibrary(runtime));
    // Tests before this one may have made another SDK's context current on this thread.
    ASSERT_TRUE(Corvane::GetMgrBeamkit()->SetCurrentBeamkitContext(runtime->GetBeamkitContext()));
    ErrorLines errors;
    HLWorldHost host(runtime);
    HLWorld world;
    ASSERT_TRUE(world.Init(&host, nullptr));

    // Material 1 is the default of faces that name none, as the host stand-in numbers them.
    ASSERT_TRUE(world.NewMaterial(1, Solid("Default", 0.8f, 0.8f, 0.8f)));
    ASSERT_TRUE(world.NewMaterial(2, Solid("Skin", 0.83f, 0.79f, 0.77f)));
    ASSERT_TRUE(world.NewMaterial(3, Solid("Leg", 0.2f, 0.1f, 0.05f)));
    // Two meshes, each with its instance right after it; the second shares the first's effect.
    const std::array<std::array<int, 6>, 2> sides = {{{2, 3, 2, 3, 0, 1}, {3, 3, 2, 2, 1, 0}}};
    for (int id = 1; id <= 2; ++id) {
        ASSERT_TRUE(world.NewPrimitiveMesh(id, Cube(sides[static_cast<size_t>(id - 1)])));
        ASSERT_TRUE(world.NewPrimitiveInstance(id, id, 1, kShown, {0.0f, 0.0f, 0.0f}, kIdentity));
    }
    ASSERT_TRUE(world.UpdateRenderingOptions(true, true, false));
    ASSERT_TRUE(world.UpdateMaterial(3, Solid("Leg", 0.3f, 0.1f, 0.05f)));

    for (int id = 1; id <= 2; ++id) {
        HLPrimitiveInstance* instance = world.FindInstance(id);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(instance->GetPartitionCount(), 6);
        for (int p = 0; p < instance->GetPartitionCount(); ++p) {
            auto* material = dynamic_cast<HLMaterial*>(instance->GetMaterial(p));
            ASSERT_NE(material, nullptr) << "instance " << id << " partition " << p;
            EXPECT_NE(material->GetMaterialEffect()->GetReference(instance, p), nullptr)
                << "instance " << id << " partition " << p << " has no binding";
        }
    }
    EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
}

// One instance registers with its material once, however many partitions it binds to it.
TEST(HLWorldOnSdk, AMaterialTakesASecondDeleteListenerOfTheSameInstance)
{
    HLMaterial material;
    struct Listener
    {
        bool Heard(Corvane::Entities::IMaterial*) { return true; }
    } listener;
    Corvane::Entities::IMaterial::ListenerDelete notice(&listener, &Listener::Heard);
    EXPECT_TRUE(material.AddListenerDelete(notice));
    EXPECT_TRUE(material.AddListenerDelete(notice));
    EXPECT_TRUE(material.RemoveListenerDelete(notice));
    EXPECT_FALSE(material.RemoveListenerDelete(notice)) << "registered once";
}

}
