#include "server/engine/host/HLWorldHost.h"

#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "material/MaterialDesc.h"
#include "render/pipeline/MgrRender.h"
#include "server/engine/host/HLMaterial.h"
#include "server/engine/host/tests/HostSdk.h"

#include <gtest/gtest.h>

namespace {

const char* const kTemplate = "General/Textured (New)";

TEST(HLWorldHostTest, MakesEveryWorldPartOnTheSdk)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_NE(runtime, nullptr);
    ASSERT_TRUE(HostTesting::LoadMaterialLibrary(runtime));
    HLWorldHost host(runtime);
    EXPECT_EQ(host.GetConsole(), runtime->GetMgrConsole());
    EXPECT_EQ(host.GetBeamkitContext(), runtime->GetBeamkitContext());

    std::unique_ptr<IHLCamera> camera = host.CreateCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->SetPosAndOrientation({0, -5, 1}, {0, 0, 0}, {0, 0, 1}, {}));

    IHLFogMedium* fog = host.CreateFogMedium();
    ASSERT_NE(fog, nullptr);
    Corvane::Result result;
    EXPECT_TRUE(fog->SetParameter(&result, "m_vSigmaA", Corvane::Vector3f(0.1f, 0.1f, 0.1f)));
    EXPECT_TRUE(fog->SetParameter(&result, "m_fScale", 0.5f));

    // A material needs the lighting's light manager: none before the lighting is there.
    const void* root = host.GetMaterialRootShader(kTemplate, kTemplate);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(host.GetMaterialRootShader(kTemplate, kTemplate), root);
    EXPECT_EQ(host.CreateMaterial(root, "early", fog), nullptr);

    std::unique_ptr<IHLLighting> lighting = host.CreateLighting(fog);
    ASSERT_NE(lighting, nullptr);
    EXPECT_NE(lighting->GetPhysicalSky(), nullptr);

    std::unique_ptr<IHLMaterialInstance> instance = host.CreateMaterialInstance("red", "");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetTemplateName(), kTemplate);

    std::unique_ptr<IHLMaterial> material(host.CreateMaterial(root, std::string(kTemplate) + "|" + kTemplate, fog));
    EXPECT_NE(material, nullptr);
    // An unknown template or a root the host never handed out makes nothing.
    EXPECT_EQ(host.GetMaterialRootShader(kTemplate, "No/Such Template"), nullptr);
    EXPECT_EQ(host.CreateMaterial(&host, "stranger", fog), nullptr);
    if (material)
        material->Shutdown();
    material.reset();

    // Once the lighting is gone no material may light through it.
    lighting.reset();
    EXPECT_EQ(host.CreateMaterial(root, "late", fog), nullptr);

    // The SDK of the tests runs no render session: there is no frame to size.
    ASSERT_FALSE(runtime->GetMgrRender()->HasRenderSession());
    int width = 0;
    int height = 0;
    EXPECT_FALSE(host.GetFrameBufferSize(width, height));
    EXPECT_FALSE(host.SetRenderResolution(64, 48));
    host.SetSubRenderDirty(0);
    host.DestroyFogMedium(fog);
}

bool FogOn(Corvane::Effects::IShader* shader)
{
    bool value = false;
    Corvane::Effects::IParameter* p = shader ? shader->GetParameter("m_bFogOn") : nullptr;
    EXPECT_TRUE(p && p->Get(value));
    return value;
}

// The world switches the fog on the lighting only: the host hands the switch on to the materials,
// whose surfaces fog the way from the eye.
TEST(HLWorldHostTest, TheLightingsFogSwitchReachesEveryMaterialAlsoOnesMadeLater)
{
    MgrCorvane* runtime = HostTesting::Runtime();
    ASSERT_NE(runtime, nullptr);
    ASSERT_TRUE(HostTesting::LoadMaterialLibrary(runtime));
    HLWorldHost host(runtime);
    IHLFogMedium* fog = host.CreateFogMedium();
    ASSERT_NE(fog, nullptr);
    std::unique_ptr<IHLLighting> lighting = host.CreateLighting(fog);
    ASSERT_NE(lighting, nullptr);
    const void* root = host.GetMaterialRootShader(kTemplate, kTemplate);
    ASSERT_NE(root, nullptr);
    auto make = [&] { return std::unique_ptr<IHLMaterial>(host.CreateMaterial(root, "m", fog)); };
    std::unique_ptr<IHLMaterial> first = make();
    ASSERT_NE(first, nullptr);
    Corvane::Material::MaterialDesc* desc = static_cast<HLMaterial*>(first.get())->GetDesc();
    ASSERT_NE(desc, nullptr);
    EXPECT_FALSE(FogOn(desc->GetFrontShader()));

    lighting->SetFogEnabled(true);
    EXPECT_TRUE(FogOn(desc->GetFrontShader()));
    EXPECT_TRUE(FogOn(desc->GetBackShader()));

    // One made while the fog is on takes the switch as it stands.
    Corvane::Result result;
    ASSERT_TRUE(desc->GetFrontShader()->SetParameter(&result, "m_bFogOn", false));
    std::unique_ptr<IHLMaterial> second = make();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(FogOn(desc->GetFrontShader()));

    lighting->SetFogEnabled(false);
    EXPECT_FALSE(FogOn(desc->GetFrontShader()));

    // A material gone is no longer told (the sanitizer build sees a call on a freed one).
    first->Shutdown();
    first.reset();
    lighting->SetFogEnabled(true);
    EXPECT_TRUE(FogOn(desc->GetFrontShader()));

    // A new lighting starts with its fog off, and so do the materials made under it.
    lighting.reset();
    lighting = host.CreateLighting(fog);
    ASSERT_NE(lighting, nullptr);
    std::unique_ptr<IHLMaterial> third = make();
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(FogOn(desc->GetFrontShader()));

    for (auto* material : {second.get(), third.get()})
        material->Shutdown();
    second.reset();
    third.reset();
    lighting.reset();
    host.DestroyFogMedium(fog);
}

}
