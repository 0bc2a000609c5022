/*
 * Exercises HLMaterial against the real SDK runtime, reading results back from shader parameters
 * and instance state instead of rendering. Scene holds the setup the tests share: SetUp loads the
 * material library, creates the fog shader, initialises the lighting with it, ties the material's
 * effect to a description and links a quad to its instance. HLMaterial::Init has to come after
 * that, since it takes the light manager, description and fog shader made there. From then on one
 * test follows the fog switch into the front and back shaders, and the other applies instance
 * values and asks the partition whether it occludes.
 */
#include "server/engine/host/HLLighting.h"
#include "server/engine/host/HLMaterial.h"
#include "server/engine/host/HLMaterialInstance.h"

#include "core/Matrix.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/MeshPrimitive.h"
#include "entities/PrimitiveInstance.h"
#include "entities/PrimitiveInstanceServerBase.h"
#include "entities/tests/SimpleMeshServer.h"
#include "material/MaterialDesc.h"
#include "material/MaterialLib.h"
#include "server/engine/host/tests/HostSdk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Corvane::Vector3f;
const char* const kTemplate = "General/Textured (New)";

bool FogOn(Corvane::Effects::IShader* shader)
{
    // A missing parameter fails the expectation and still returns false, so a caller expecting the
    // fog to be off sees the fault only through that expectation.
    bool value = false;
    Corvane::Effects::IParameter* p = shader->GetParameter("m_bFogOn");
    EXPECT_TRUE(p && p->Get(value));
    return value;
}

// One quad in one partition, an instance of it, the scene's lighting and the material of the
// library's template on both sides.
struct Scene
{
    MgrCorvane* runtime;
    Corvane::Effects::IShader* fog = nullptr;
    HLLighting lighting;
    Corvane::Material::MaterialDesc* desc = nullptr;
    // Declared after the lighting and therefore destroyed before it, so the light manager handed
    // to Init outlives the material.
    HLMaterial material;
    Corvane::Entities::MeshPrimitive mesh;
    Corvane::Entities::PrimitiveInstanceServerBase server;
    Corvane::Entities::PrimitiveInstance instance;

    explicit Scene(MgrCorvane* r) : runtime(r) {}
    ~Scene()
    {
        // The instance points at the mesh, so it shuts down first. This also runs when SetUp
        // stopped halfway.
        instance.Shutdown();
        mesh.Shutdown();
    }

    // ASSERT macros only return from the function they stand in, which rules out a constructor and
    // is why callers wrap this in ASSERT_NO_FATAL_FAILURE.
    void SetUp()
    {
        Corvane::Result result;
        ASSERT_TRUE(HostTesting::LoadMaterialLibrary(runtime));
        fog = runtime->GetMgrEffects()->CreateShader("MediumHomogeneous");
        ASSERT_TRUE(lighting.Init(runtime, fog));
        desc = runtime->GetMaterialLib()->GetMaterial(kTemplate, kTemplate, &result);
        ASSERT_NE(desc, nullptr);
        ASSERT_TRUE(desc->SetMaterial(material.GetMaterialEffect(), std::string(kTemplate) + "|" + kTemplate));

        Corvane::Entities::Testing::MeshData data;
        data.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        data.normals = {{0, 0, 1}};
        // The quad is split along the diagonal from corner 0 to corner 2; both triangles run
        // counter-clockwise seen from +z, in agreement with the single normal.
        data.positionFaces = {{{0, 1, 2}, {0, 2, 3}}};
        data.normalFaces = {{{0, 0, 0}, {0, 0, 0}}};
        data.channels[0].values = {{0.5f, 0.5f, 0}};
        data.channels[0].faces = {{{0, 0, 0}, {0, 0, 0}}};
        Corvane::IBeamkitContext* context = runtime->GetBeamkitContext();
        ASSERT_TRUE(mesh.Init(context, new Corvane::Entities::Testing::SimpleMeshServer(data), true));
        ASSERT_TRUE(mesh.BuildBuffers());
        ASSERT_TRUE(instance.Init(context, &server, false, 1));
        // The link is made in both directions: the instance learns its mesh, and the mesh learns
        // its instance.
        instance.SetIMeshPrimitive(&mesh);
        mesh.AddPrimitiveInstanceReference(&instance);
    }
};

TEST(HLMaterial, InitWiresBothSidesAndTheFogSwitchReachesThem)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    Scene scene(runtime);
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    HLMaterial& material = scene.material;
    ASSERT_TRUE(material.Init(runtime, scene.lighting.GetLightManager(), scene.desc, scene.fog));
    // Switching on and then off means that a shader stuck at either value fails one of the rounds.
    for (bool on : {true, false}) {
        ASSERT_TRUE(material.SetFogEnabled(on));
        EXPECT_EQ(FogOn(scene.desc->GetFrontShader()), on);
        EXPECT_EQ(FogOn(scene.desc->GetBackShader()), on);
    }

    HLMaterial unwired;
    EXPECT_FALSE(unwired.Init(runtime, nullptr, scene.desc, scene.fog)) << "no light manager";
    EXPECT_FALSE(unwired.Init(nullptr, scene.lighting.GetLightManager(), scene.desc, scene.fog)) << "no runtime";
}

TEST(HLMaterial, APartitionOccludesOnlyWhenItCastsShadowsAndNeitherSideIsTransparent)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_TRUE(runtime);
    Scene scene(runtime);
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    HLMaterial& material = scene.material;
    ASSERT_TRUE(material.Init(runtime, scene.lighting.GetLightManager(), scene.desc, scene.fog));

    // The two instances differ in the fourth colour component, 1.0 against 0.3, which is what
    // makes glass the transparent side.
    HLMaterialInstance opaque(runtime, nullptr);
    opaque.SetValues(1, "opaque", 0, {0.8f, 0.8f, 0.8f, 1.0f}, "", 0, 0);
    HLMaterialInstance glass(runtime, nullptr);
    glass.SetValues(2, "glass", 0, {0.8f, 0.8f, 0.8f, 0.3f}, "", 0, 0);

    // Before the partition uses the material there is nothing to bind.
    EXPECT_FALSE(material.ApplyInstanceValues(&scene.instance, 0, &opaque, &opaque, true, true, false, Vector3f()));
    // The partition is as unbound as in the call above, yet this one succeeds: a null side is
    // accepted without needing a binding.
    EXPECT_TRUE(material.ApplyInstanceValues(&scene.instance, 0, nullptr, &opaque, true, true, false, Vector3f()))
        << "a missing side does nothing";

    ASSERT_TRUE(scene.instance.AssignMaterial(&material, 0));
    ASSERT_TRUE(scene.instance.ApplyPrimitives());
    struct Case
    {
        HLMaterialInstance* front;
        HLMaterialInstance* back;
        bool casts;
        bool occludes;
    };
    // The last row repeats the first, so the occluder flag has to come back after rows that
    // cleared it.
    for (const Case& c : {Case{&opaque, &opaque, true, true}, Case{&glass, &opaque, true, false},
                          Case{&opaque, &glass, true, false}, Case{&opaque, &opaque, false, false},
                          Case{&opaque, &opaque, true, true}}) {
        ASSERT_TRUE(material.ApplyInstanceValues(&scene.instance, 0, c.front, c.back, c.casts, true, true,
                                                 Vector3f(0.1f, 0.2f, 0.3f)));
        EXPECT_EQ(scene.instance.GetIsOccluder(0), c.occludes) << c.front << " " << c.back << " " << c.casts;
    }
    Vector3f layer;
    ASSERT_TRUE(opaque.GetValue("SURFACE_LAYER_COLOR", layer));
    EXPECT_FLOAT_EQ(layer.y, 0.2f) << "both sides take the layer colour";
    float on = 0.0f;
    ASSERT_TRUE(glass.GetValue("SURFACE_LAYER_COLOR_ON", on));
    EXPECT_EQ(on, 1.0f);
    // opaque and glass are declared after scene and die before it, so the material comes off the
    // partition while both still exist.
    scene.instance.AssignMaterial(nullptr, 0);
}

}
