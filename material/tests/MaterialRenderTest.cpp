/*
 * Draws two quads through the effects runtime and compares the pixels of a 4 by 4 frame with exact
 * colours, so loading, binding, compiling and drawing are tested as one path. The fixture makes a
 * context current, registers shader source with the effects manager, loads a small serialised
 * material file into a library and places two instances of one mesh side by side. A test fetches a
 * material by name, fills an effect from it and assigns that effect to both instances. Caller
 * values go in through a binding object before the manager's update, and materials are applied
 * after it, just before rendering.
 */
#include "material/MaterialDesc.h"
#include "material/MaterialLib.h"
#include "material/tests/MaterialTestSupport.h"

#include "beamkit/bk.h"
#include "beamkit_wrapper/IBKTexImage2D.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IReferenceEffect.h"
#include "entities/MaterialEffect.h"
#include "entities/MeshPrimitive.h"
#include "entities/PrimitiveInstance.h"
#include "entities/PrimitiveInstanceServerBase.h"
#include "entities/tests/EffectsCorpusFixture.h"
#include "entities/tests/EntitiesFixture.h"
#include "entities/tests/SimpleMeshServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Corvane::Material::Testing {
namespace {

// An even size keeps the seam between the two instances off the pixel centres: columns 0 and 1 lie
// in the left half, 2 and 3 in the right. With 5 columns the middle centre would fall on the seam.
constexpr int kSize = 4;

// Material roots whose ray entry hands the hit to the side network with the front channel, and a
// side network of one colour times what the ray carries.
const char* kRenderLibrary = R"(
interface ISide
{
    void ShadeSide(vec3 vCoord);
}

class Flat : ISide
{
    output vec3 o_color;
    input vec3 m_vColor = vec3(1.0, 1.0, 1.0);

    void ShadeSide(vec3 vCoord)
    {
        accumulate(o_color, color * m_vColor);
    }
}

// A texture leaf: its own channel, named by the material, picks the texel.
class Printed : ISide
{
    output vec3 o_color;
    input sampler2D m_sPicture;
    coord vec3 m_vUV;

    void ShadeSide(vec3 vCoord)
    {
        accumulate(o_color, color * texture2D(m_sPicture, m_vUV.xy).xyz);
    }
}

class SurfaceSingle
{
    input ISide m_rFrontSurface;
    coord vec3 m_vFrontCoord;

    void Shade()
    {
        m_rFrontSurface.ShadeSide(m_vFrontCoord);
    }
}

class SurfaceDouble
{
    input ISide m_rFrontSurface;
    input ISide m_rBackSurface;
    coord vec3 m_vFrontCoord;
    coord vec3 m_vBackCoord;

    void Shade()
    {
        if (bk_FrontFacing)
            m_rFrontSurface.ShadeSide(m_vFrontCoord);
        else
            m_rBackSurface.ShadeSide(m_vBackCoord);
    }
}
)";

// The caller's colour for the binding "colour", given per primitive through its reference effect.
class CallerColour : public IMaterialBinding
{
public:
    // An unknown name returns false and leaves out as it was, so a caller can tell "no answer"
    // from a black colour.
    bool GetValue(const std::string& name, Vector3f& out) override
    {
        if (name != "colour")
            return false;
        out = colour;
        return true;
    }
    Effects::IReferenceEffect* GetEffect() const override { return reference; }

    Vector3f colour;
    // Borrowed from the material effect. It stays null until the test has asked for the reference
    // of one instance.
    Effects::IReferenceEffect* reference = nullptr;
};

// The caller's picture for the binding "picture".
class CallerPicture : public IMaterialBinding
{
public:
    bool GetValue(const std::string& name, IBKTexImage2D*& out) override
    {
        if (name != "picture")
            return false;
        out = image;
        return true;
    }

    // Borrowed from the fixture, which destroys the image in TearDown.
    IBKTexImage2D* image = nullptr;
};

// Two instances of one quad over a half of the picture each, under the effects corpus camera.
class MaterialRenderTest : public ::testing::Test
{
public:
    // The context has to be current before the manager is initialised with it, and the shader
    // libraries have to be in before the camera and the materials that name their classes. A
    // failed ASSERT here skips the test body, but gtest still calls TearDown.
    void SetUp() override
    {
        static const int64_t kAttributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        Entities::Testing::AddEffectsCorpusSearchPath();
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("corpus_effects.kfx", &result)) << Messages(result);
        ASSERT_TRUE(mgr.AddLibrary("material_render.kfx", kRenderLibrary, &result)) << Messages(result);
        // A fatal failure inside a helper returns from that helper alone; this wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(Entities::Testing::AddCorpusCamera(mgr, context, cameraRoot, camera));

        SingleFile file;
        // The network binds the input to the name "colour" and the material answers that name with
        // red. Red is therefore what an instance shows when no caller gives it another colour.
        AddNetwork(file, "flat", "Flat").Bind("m_vColor", "colour");
        AddMaterial(file, "paint", "flat").params["colour"] = std::make_unique<Vec3ParamFile>(1.0f, 0.0f, 0.0f);
        // "uvs" is answered by the material below with a channel name, while "picture" gets no
        // value in the file and has to come from the caller.
        AddNetwork(file, "printed", "Printed").Bind("m_vUV", "uvs").Bind("m_sPicture", "picture");
        AddMaterial(file, "poster", "printed").params["uvs"] = std::make_unique<StringParamFile>("FrontUVQ");
        lib = std::make_unique<MaterialLib>();
        lib->Init(&mgr);
        const std::string bytes = Bytes(file);
        ASSERT_TRUE(lib->LoadLibraryW(bytes.data(), static_cast<int>(bytes.size()), &result)) << Messages(result);

        Entities::Testing::MeshData data;
        data.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        data.normals = {{0, 0, 1}};
        // Two triangles share the diagonal from corner 0 to corner 2. Both run counterclockwise
        // seen from +z, which agrees with the single normal.
        data.positionFaces = {{{0, 1, 2}, {0, 2, 3}}};
        data.normalFaces = {{{0, 0, 0}, {0, 0, 0}}};
        // The front channel points at the right-hand texel of the printed material's picture.
        data.channels[0].values = {{0.75f, 0.5f, 0}};
        // All six corners index the one value, so the coordinate is constant over the quad and
        // interpolation cannot move the lookup to the other texel.
        data.channels[0].faces = {{{0, 0, 0}, {0, 0, 0}}};
        mesh.Init(context, new Entities::Testing::SimpleMeshServer(data), true);
        ASSERT_TRUE(mesh.BuildBuffers());
        // Side 0 covers x from -1 * 0.5 - 0.5 = -1 to 1 * 0.5 - 0.5 = 0, and side 1 covers 0 to 1.
        // They meet at x = 0 without overlapping.
        for (int side = 0; side < 2; ++side)
        {
            // Left and right halves: the unit quad scaled to half width and moved.
            servers[side].SetObjToWorldMatrix(Matrix34f(0.5f, 0, 0, 0, 1, 0, 0, 0, 1, side == 0 ? -0.5f : 0.5f, 0, 0));
            ASSERT_TRUE(instances[side].Init(context, &servers[side], false, 1));
            instances[side].SetIMeshPrimitive(&mesh);
            // The link is made in both directions: the instance knows its mesh and the mesh knows
            // its instances.
            mesh.AddPrimitiveInstanceReference(&instances[side]);
        }
    }
    // Releases users before what they use: instances, then the mesh, the material and its library,
    // the picture, the camera, the manager and last the context. The null checks cover a SetUp
    // that stopped early and tests without a picture.
    void TearDown() override
    {
        for (auto& instance : instances)
            instance.Shutdown();
        mesh.Shutdown();
        // Reset by hand because member destructors run after TearDown, when the manager and the
        // context are already gone.
        material.reset();
        lib.reset();
        // After the shaders that hold it.
        if (picture)
            context->DestroyIBKTexImage2D(picture);
        mgr.DestroyEffectRenderer(camera);
        mgr.DestroyShader(cameraRoot);
        mgr.Shutdown();
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    IBeamkitContext* context = nullptr;
    Effects::MgrEffects mgr;
    Effects::IShader* cameraRoot = nullptr;
    Effects::IEffect* camera = nullptr;
    std::unique_ptr<MaterialLib> lib;
    std::unique_ptr<Entities::MaterialEffect> material;
    // Kept in the fixture rather than in the test, so it is also freed when an ASSERT leaves the
    // test early.
    IBKTexImage2D* picture = nullptr;
    Entities::PrimitiveInstanceServerBase servers[2];
    Entities::PrimitiveInstance instances[2];
    Entities::MeshPrimitive mesh;
};

TEST_F(MaterialRenderTest, AMaterialFromTheLibraryRendersThroughTheRuntimeWithTheCallersColour)
{
    Result result;
    MaterialDesc* paint = lib->GetMaterial("paint", &result);
    ASSERT_NE(paint, nullptr) << Messages(result);
    material = std::make_unique<Entities::MaterialEffect>();
    ASSERT_TRUE(paint->SetMaterial(material.get(), "paint"));
    for (auto& instance : instances)
    {
        ASSERT_TRUE(instance.AssignMaterial(material.get(), 0));
        ASSERT_TRUE(instance.AssignDisplayMaterial(material.get(), 0));
        ASSERT_TRUE(instance.ApplyPrimitives());
    }
    // The right-hand instance takes its colour from its caller, on its own primitive only.
    CallerColour caller;
    caller.colour = Vector3f(0.0f, 0.5f, 1.0f);
    // This reference belongs to the second instance alone. Values written through it leave the
    // first instance with the material's own red, which the pixel check relies on.
    caller.reference = material->GetReference(&instances[1], 0);
    ASSERT_NE(caller.reference, nullptr);
    ASSERT_TRUE(paint->UpdateParameters(caller.reference, &caller));

    ASSERT_TRUE(mgr.Update(&result)) << Messages(result);
    // Checked right after the update, so a shader that did not compile stops the test here instead
    // of showing up as wrong pixels.
    ASSERT_TRUE(material->GetEffect()->IsCompiled());
    for (auto& instance : instances)
    {
        ASSERT_TRUE(instance.ApplyMaterials());
        ASSERT_TRUE(instance.Update());
    }
    Entities::Testing::ClientFrame frame(kSize, kSize);
    bkRenderFrame();
    ASSERT_FALSE(context->ErrorCheck());
    for (int y = 0; y < kSize; ++y)
    {
        for (int x = 0; x < kSize; ++x)
        {
            // Columns 0 and 1 expect the material's red, 2 and 3 the caller's colour. The
            // expectation does not depend on y, so the row order of the frame does not matter.
            const Vector3f expected = x < kSize / 2 ? Vector3f(1.0f, 0.0f, 0.0f) : caller.colour;
            // Four floats per pixel, row by row: pixel x = 3, y = 1 starts at (1 * 4 + 3) * 4 =
            // 28.
            const float* pixel = &frame.pixels[static_cast<size_t>((y * kSize + x) * 4)];
            // Exact comparison works because 0, 0.5 and 1 have exact float values and the shader
            // does no more than multiply colours.
            EXPECT_EQ(pixel[0], expected.x) << x << "," << y;
            EXPECT_EQ(pixel[1], expected.y) << x << "," << y;
            EXPECT_EQ(pixel[2], expected.z) << x << "," << y;
            EXPECT_EQ(pixel[3], 1.0f) << x << "," << y;
        }
    }
}

TEST_F(MaterialRenderTest, ATextureLeafWithAChannelNamedByTheMaterialRendersItsTexture)
{
    // Two texels, red then blue: the front channel's u of 0.75 picks blue.
    picture = context->CreateIBKTexImage2D();
    ASSERT_NE(picture, nullptr);
    uint8_t texels[2 * 4] = {255, 0, 0, 255, 0, 0, 255, 255};
    // With two texels, u = 0.75 gives 0.75 * 2 = 1.5, the centre of texel 1. Nearest filtering
    // returns that texel unblended, so the pixels can be compared exactly.
    ASSERT_TRUE(picture->SetImage(2, 1, IBKTexImage::kTF_RGBA8, BK_CLAMP_TO_EDGE, BK_NEAREST, BK_NEAREST, texels, false));

    Result result;
    MaterialDesc* poster = lib->GetMaterial("poster", &result);
    ASSERT_NE(poster, nullptr) << Messages(result);
    material = std::make_unique<Entities::MaterialEffect>();
    ASSERT_TRUE(poster->SetMaterial(material.get(), "poster"));
    Effects::IShader* leaf = poster->GetFrontShader();
    ASSERT_NE(leaf, nullptr);
    std::string channel;
    // The network bound this coordinate to "uvs". Reading "FrontUVQ" shows that the material's
    // string took its place before any caller was asked.
    ASSERT_TRUE(leaf->GetCoord("m_vUV")->Get(channel));
    EXPECT_EQ(channel, "FrontUVQ");
    CallerPicture caller;
    caller.image = picture;
    // Without a reference effect the picture goes to the material itself, so both instances show
    // it.
    ASSERT_TRUE(poster->UpdateParameters(nullptr, &caller));
    for (auto& instance : instances)
    {
        ASSERT_TRUE(instance.AssignMaterial(material.get(), 0));
        ASSERT_TRUE(instance.AssignDisplayMaterial(material.get(), 0));
        ASSERT_TRUE(instance.ApplyPrimitives());
    }

    ASSERT_TRUE(mgr.Update(&result)) << Messages(result);
    ASSERT_TRUE(material->GetEffect()->IsCompiled());
    for (auto& instance : instances)
    {
        ASSERT_TRUE(instance.ApplyMaterials());
        ASSERT_TRUE(instance.Update());
    }
    {
        Entities::Testing::ClientFrame frame(kSize, kSize);
        bkRenderFrame();
        ASSERT_FALSE(context->ErrorCheck());
        for (int y = 0; y < kSize; ++y)
        {
            for (int x = 0; x < kSize; ++x)
            {
                const float* pixel = &frame.pixels[static_cast<size_t>((y * kSize + x) * 4)];
                // Blue in both halves proves the channel as well as the texture: a coordinate left
                // at zero would have picked the red texel.
                EXPECT_EQ(pixel[0], 0.0f) << x << "," << y;
                EXPECT_EQ(pixel[1], 0.0f) << x << "," << y;
                EXPECT_EQ(pixel[2], 1.0f) << x << "," << y;
                EXPECT_EQ(pixel[3], 1.0f) << x << "," << y;
            }
        }
    }
}

}
}
