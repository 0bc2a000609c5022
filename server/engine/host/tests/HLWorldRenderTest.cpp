// Host scenes rendered through the world and the host's camera, lighting and materials on the
// real SDK: what the host describes is what the picture shows.

#include "server/engine/host/tests/HostRender.h"
#include "server/engine/host/HLMaterialInstance.h"

#include "platform/image/ImageStatus.h"
#include "platform/image/Writer.h"
#include "server/shared/TextureFolder.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Corvane::Vector3f;
using namespace HostTesting;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const HLColor3 kNoLayer{1.0f, 1.0f, 1.0f};

// The server's texture folder under a runtime folder of the test's own.
struct TextureFolderFixture
{
    Corvane::Testing::TempDir runtime;
    std::string saved;
    bool hadSaved = false;
    TextureFolderFixture()
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            saved = old;
            hadSaved = true;
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        std::string error;
        EXPECT_TRUE(TextureFolder::Prepare(TextureFolder::DefaultPath(), error)) << error;
    }
    ~TextureFolderFixture()
    {
        if (hadSaved)
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
};

std::string Text(const Vector3f& c)
{
    return "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.z) + ")";
}

// A texture of 8 x 8 texels, its left half red and its right half blue, written into the texture
// folder as the host would; answers the path the scene message's parser resolves it to.
std::string WriteHalfRedHalfBlueTexture(const std::string& name)
{
    const int size = 8;
    std::vector<float> texels(size * size * 4, 0.0f);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float* t = &texels[(y * size + x) * 4];
            (x < size / 2 ? t[0] : t[2]) = 1.0f;
            t[3] = 1.0f;
        }
    Corvane::Image::Writer writer;
    EXPECT_EQ(writer.Write(TextureFolder::DefaultPath() + "/" + name, Corvane::Image::kFormat_PNG, 0, size, size,
                           false, texels.data()),
              Corvane::Image::kStatus_OK)
        << writer.GetError();
    std::string resolved;
    EXPECT_TRUE(TextureFolder::Resolve(TextureFolder::DefaultPath(), name, resolved));
    return resolved;
}

// A unit square of material `materialId` at the origin, under the sun at the zenith, seen from above.
bool LookAtTheSquareFromAbove(HostRender& scene)
{
    if (!scene.world->SetSunDirection(Vector3f(0.0f, 0.0f, 1.0f)))
        return false;
    scene.LookDown(0.5f, 0.5f, 5, 1.2f);
    return true;
}

bool ShowSquareFromAbove(HostRender& scene, int materialId)
{
    HLWorld& world = *scene.world;
    return world.NewPrimitiveMesh(2, Square(0, 0, 1)) &&
           world.NewPrimitiveInstance(2, 2, materialId, kShownInstance, kNoLayer, kIdentity) &&
           LookAtTheSquareFromAbove(scene);
}

// A white material textured with the half red, half blue texture written as `file`.
HLMaterialValues HalfRedHalfBlueMaterial(const std::string& name, const std::string& file)
{
    HLMaterialValues textured;
    textured.name = name;
    textured.kind = 1;
    textured.colour = {1.0f, 1.0f, 1.0f, 1.0f};
    textured.texturePath = WriteHalfRedHalfBlueTexture(file);
    return textured;
}

// The half red, half blue texture on a unit square whose corner is at `corner`: u runs along x, so
// the square's left half is red and its right half blue.
void ExpectRedLeftBlueRight(const HostRender& scene, const Picture& picture, const Vector3f& corner)
{
    const Vector3f left = scene.MeanAt(picture, corner + Vector3f(0.25f, 0.5f, 0.0f));
    const Vector3f right = scene.MeanAt(picture, corner + Vector3f(0.75f, 0.5f, 0.0f));
    EXPECT_GT(left.x, 1.5f * left.z) << Text(left);
    EXPECT_GT(right.z, 1.5f * right.x) << Text(right);
}

// Unit squares one unit above z = 0 at (0.5, 0.5) (half transparent) and (0.5, -1.5) (opaque)
// under a sun 45 degrees up towards +x: the shadows one unit towards -x, the transparent square's
// letting about half the sun through.
void ExpectHalfAShadowUnderTheTransparentSquare(const HostRender& scene, const Picture& picture, const char* where)
{
    const float lit = Luminance(scene.MeanAt(picture, Vector3f(-2.0f, 1.0f, 0.0f)));
    const float partial = Luminance(scene.MeanAt(picture, Vector3f(0.0f, 1.0f, 0.0f)));
    const float full = Luminance(scene.MeanAt(picture, Vector3f(0.0f, -1.0f, 0.0f)));
    const float opaqueLit = Luminance(scene.MeanAt(picture, Vector3f(-2.0f, -1.0f, 0.0f)));
    EXPECT_NEAR(lit, opaqueLit, 0.1f * lit) << where << ": beside both shadows";
    EXPECT_LT(full, 0.5f * lit) << where << ": an opaque square's shadow";
    EXPECT_GT(partial - full, 0.25f * (lit - full))
        << where << ": lit " << lit << ", partial " << partial << ", full " << full;
    EXPECT_GT(lit - partial, 0.25f * (lit - full))
        << where << ": lit " << lit << ", partial " << partial << ", full " << full;
}

// A unit square one unit above a white floor under a sun 45 degrees up towards +x, seen from
// above: its texture shows on it, half transparent, and its shadow falls one unit towards -x,
// lighter than the shadow of the same square made opaque beside it.
TEST(HLWorldRender, ATexturedPartlyTransparentSquareShowsItsTextureAndCastsAPartialShadow)
{
    TextureFolderFixture folder;
    HostRender scene(48, 48);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;

    const std::string texture = WriteHalfRedHalfBlueTexture("checker.png");
    HLMaterialValues textured;
    textured.name = "checker";
    textured.kind = 1;
    textured.colour = {1.0f, 1.0f, 1.0f, 0.5f};
    textured.texturePath = texture;
    ASSERT_TRUE(world.NewMaterial(10, textured));
    EXPECT_FALSE(fs::exists(texture)) << "read once, then deleted";
    ASSERT_TRUE(world.NewMaterial(11, Colour(0.8f, 0.8f, 0.8f)));

    ASSERT_TRUE(world.NewPrimitiveMesh(1, Square(-4, -4, 8)));
    ASSERT_TRUE(world.NewPrimitiveInstance(1, 1, 0, kShownInstance, kNoLayer, kIdentity));
    ASSERT_TRUE(world.NewPrimitiveMesh(2, Square(0, 0, 1)));
    ASSERT_TRUE(world.NewPrimitiveInstance(2, 2, 10, kShownInstance, kNoLayer, Translation(0.5f, 0.5f, 1).data()));
    ASSERT_TRUE(world.NewPrimitiveInstance(3, 2, 11, kShownInstance, kNoLayer, Translation(0.5f, -1.5f, 1).data()));
    ASSERT_TRUE(world.SetSunDirection(Vector3f(0.7071068f, 0.0f, 0.7071068f)));
    world.UpdateNonOccluders();
    scene.LookDown(0, 0, 10, 3);
    Picture picture;
    ASSERT_TRUE(scene.Render(32, picture));

    ExpectRedLeftBlueRight(scene, picture, Vector3f(0.5f, 0.5f, 1.0f));
    ExpectHalfAShadowUnderTheTransparentSquare(scene, picture, "on the floor");
}

// The host sends a textured material again by the path it handed over, after the server read and
// deleted the file: as a new material of the same id and as an update, which makes a fresh
// instance. Both keep the texture the server holds.
TEST(HLWorldRender, ATextureSentAgainByItsSpentPathStays)
{
    TextureFolderFixture folder;
    HostRender scene(32, 32);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;

    HLMaterialValues textured = HalfRedHalfBlueMaterial("checker", "again.png");
    ASSERT_TRUE(world.NewMaterial(10, textured));
    ASSERT_FALSE(fs::exists(textured.texturePath));
    ASSERT_TRUE(TextureFolder::IsSpent(TextureFolder::DefaultPath(), textured.texturePath));
    ASSERT_TRUE(world.NewMaterial(10, textured));
    ASSERT_TRUE(world.UpdateMaterial(10, textured));

    ASSERT_TRUE(ShowSquareFromAbove(scene, 10));
    Picture picture;
    ASSERT_TRUE(scene.Render(8, picture));
    ExpectRedLeftBlueRight(scene, picture, Vector3f(0, 0, 0));
}

// A material sent as new again on an id its instances use, with other values: the instances show
// them (the material's texture went, and the square rendered black), as after an update.
TEST(HLWorldRender, AMaterialSentAsNewAgainWithOtherValuesShowsThem)
{
    TextureFolderFixture folder;
    HostRender scene(32, 32);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;

    HLMaterialValues textured = HalfRedHalfBlueMaterial("checker", "first.png");
    ASSERT_TRUE(world.NewMaterial(10, textured));
    ASSERT_TRUE(ShowSquareFromAbove(scene, 10));
    Picture picture;
    ASSERT_TRUE(scene.Render(4, picture));
    ExpectRedLeftBlueRight(scene, picture, Vector3f(0, 0, 0));

    HLMaterialValues green;
    green.name = "green";
    green.colour = {0.1f, 0.8f, 0.1f, 1.0f};
    ASSERT_TRUE(world.NewMaterial(10, green));
    ASSERT_TRUE(scene.Render(4, picture));
    for (const float x : {0.25f, 0.75f}) {
        const Vector3f mean = scene.MeanAt(picture, Vector3f(x, 0.5f, 0.0f));
        EXPECT_GT(mean.y, 2.0f * mean.x) << Text(mean);
        EXPECT_GT(mean.y, 2.0f * mean.z) << Text(mean);
    }

    textured.texturePath = WriteHalfRedHalfBlueTexture("second.png");
    ASSERT_TRUE(world.NewMaterial(10, textured));
    ASSERT_TRUE(scene.Render(4, picture));
    ExpectRedLeftBlueRight(scene, picture, Vector3f(0, 0, 0));
}

// A full resynchronisation empties the world, and the host sends its textured material again by the
// path of the file the server read and deleted before. The texture is still there when the sync ends
// (twice reset before the end, as a host that starts its sync over does), and goes once no material
// holds it.
TEST(HLWorldRender, ATextureSentAgainAfterAFullResyncStays)
{
    TextureFolderFixture folder;
    HostRender scene(32, 32);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;

    HLMaterialValues textured = HalfRedHalfBlueMaterial("checker", "resync.png");
    ASSERT_TRUE(world.NewMaterial(10, textured));
    ASSERT_TRUE(world.NewPrimitiveMesh(2, Square(0, 0, 1)));
    ASSERT_TRUE(world.NewPrimitiveInstance(2, 2, 10, kShownInstance, kNoLayer, kIdentity));
    ASSERT_TRUE(TextureFolder::IsSpent(TextureFolder::DefaultPath(), textured.texturePath));

    world.Reset();
    world.Reset();
    ASSERT_TRUE(world.NewMaterial(10, textured));
    ASSERT_TRUE(world.NewPrimitiveMesh(2, Square(0, 0, 1)));
    ASSERT_TRUE(world.NewPrimitiveInstance(2, 2, 10, kShownInstance, kNoLayer, kIdentity));
    world.EndSync();
    auto* material = dynamic_cast<HLMaterialInstance*>(world.FindMaterial(10));
    ASSERT_NE(material, nullptr);
    ASSERT_NE(material->GetTexture(), nullptr);

    ASSERT_TRUE(LookAtTheSquareFromAbove(scene));
    Picture picture;
    ASSERT_TRUE(scene.Render(8, picture));
    ExpectRedLeftBlueRight(scene, picture, Vector3f(0, 0, 0));

    // A sync that does not send it again lets it go.
    ASSERT_EQ(scene.Textures().GetTextureCount(), 1u);
    world.Reset();
    world.EndSync();
    EXPECT_EQ(scene.Textures().GetTextureCount(), 0u);
}

// Materials removed one after the other, as a user deletes them: a texture goes with the last
// material that held it, once no partition shows that material; a texture another material still
// holds stays, and the square that shows it keeps it.
TEST(HLWorldRender, ARemovedMaterialsTextureGoesWithItsLastHolderOnceNothingShowsIt)
{
    TextureFolderFixture folder;
    HostRender scene(32, 32);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;

    // Materials 10 and 11 share one texture by its path, as the host sends two materials of one
    // image; material 12 has its own. The square shows material 11.
    HLMaterialValues shared = HalfRedHalfBlueMaterial("first", "shared.png");
    ASSERT_TRUE(world.NewMaterial(10, shared));
    shared.name = "second";
    ASSERT_TRUE(world.NewMaterial(11, shared));
    ASSERT_TRUE(world.NewMaterial(12, HalfRedHalfBlueMaterial("own", "own.png")));
    ASSERT_TRUE(ShowSquareFromAbove(scene, 11));
    ASSERT_EQ(scene.Textures().GetTextureCount(), 2u);

    ASSERT_TRUE(world.RemoveMaterial(10));
    EXPECT_EQ(scene.Textures().GetTextureCount(), 2u) << "material 11 holds the shared texture";
    ASSERT_TRUE(world.RemoveMaterial(12));
    EXPECT_EQ(scene.Textures().GetTextureCount(), 1u) << "nothing held material 12's";
    ASSERT_TRUE(world.RemoveMaterial(11));
    EXPECT_EQ(scene.Textures().GetTextureCount(), 1u) << "the square still shows material 11";
    Picture picture;
    ASSERT_TRUE(scene.Render(8, picture));
    ExpectRedLeftBlueRight(scene, picture, Vector3f(0, 0, 0));

    ASSERT_TRUE(world.RemovePrimitiveInstance(2));
    EXPECT_EQ(scene.Textures().GetTextureCount(), 0u) << "its square went";
}

// A texture that could not be read stays in the folder while a material names it, to be read when
// the material is sent again. Through a resync (the reset parks the material, the host sends it
// again, still unreadable, and the sync ends) and an update (the fresh material is made before the
// old one ends) the current material names the file, and it must still be there to be read.
TEST(HLWorld, AnUnreadTextureOutlivesTheMaterialsItsCurrentMaterialReplaced)
{
    TextureFolderFixture folder;
    HostRender scene(16, 16);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;
    HLMaterialValues textured = HalfRedHalfBlueMaterial("later", "later.png");
    scene.Textures().StopReads(true);
    ASSERT_TRUE(world.NewMaterial(10, textured));
    world.Reset();
    ASSERT_TRUE(world.NewMaterial(10, textured));
    world.EndSync();
    EXPECT_TRUE(fs::exists(textured.texturePath)) << "the resync's material names it";
    ASSERT_TRUE(world.UpdateMaterial(10, textured));
    EXPECT_TRUE(fs::exists(textured.texturePath)) << "the updated material names it";

    scene.Textures().StopReads(false);
    ASSERT_TRUE(world.UpdateMaterial(10, textured));
    auto* material = dynamic_cast<HLMaterialInstance*>(world.FindMaterial(10));
    ASSERT_NE(material, nullptr);
    EXPECT_NE(material->GetTexture(), nullptr);
    EXPECT_FALSE(fs::exists(textured.texturePath)) << "read and consumed";
}

// The server shuts down while a material's texture is to be read: the texture manager stops the
// read and says so in one Warning; the material adds no line of its own, no Error.
TEST(HLWorldRender, ATextureReadStoppedAtShutdownGivesOneWarningAndNoError)
{
    TextureFolderFixture folder;
    HostRender scene(16, 16);
    ASSERT_TRUE(scene.ok);
    auto* log = new Corvane::Testing::RecordingConsole();
    Corvane::GetMgrConsole()->AddConsole(log);
    HLMaterialValues textured = HalfRedHalfBlueMaterial("stopped", "stopped.png");
    scene.Textures().StopReads(true);
    EXPECT_TRUE(scene.world->NewMaterial(10, textured));
    scene.Textures().StopReads(false);
    std::vector<std::string> lines;
    for (const auto& entry : log->entries)
        if (entry.text.find("stopped") != std::string::npos || entry.text.find("Material ID") != std::string::npos)
            lines.push_back(std::to_string(entry.level) + " " + entry.text);
    Corvane::GetMgrConsole()->RemoveConsole(log, true);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind(std::to_string(Corvane::IConsole::Warning) + " ", 0), 0u) << lines[0];
}

// The same squares with shadows on the ground and no floor: the plane lies at the lowest visible
// instance, a small square at z = 0 out of the way, and the transparent square's shadow on it is
// partial too.
TEST(HLWorldRender, AShadowOnTheGroundPlaneIsPartialUnderAPartlyTransparentSquare)
{
    HostRender scene(48, 48);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;
    ASSERT_TRUE(world.NewMaterial(10, Colour(0.8f, 0.8f, 0.8f, 0.5f)));
    ASSERT_TRUE(world.NewMaterial(11, Colour(0.8f, 0.8f, 0.8f)));
    ASSERT_TRUE(world.NewPrimitiveMesh(2, Square(0, 0, 1)));
    ASSERT_TRUE(world.NewPrimitiveInstance(2, 2, 10, kShownInstance, kNoLayer, Translation(0.5f, 0.5f, 1).data()));
    ASSERT_TRUE(world.NewPrimitiveInstance(3, 2, 11, kShownInstance, kNoLayer, Translation(0.5f, -1.5f, 1).data()));
    ASSERT_TRUE(world.NewPrimitiveMesh(4, Square(0, 0, 0.2f)));
    ASSERT_TRUE(world.NewPrimitiveInstance(4, 4, 11, kShownInstance, kNoLayer, Translation(2.5f, 2.5f, 0).data()));
    ASSERT_TRUE(world.SetSunDirection(Vector3f(0.7071068f, 0.0f, 0.7071068f)));
    ASSERT_TRUE(world.UpdateRenderingOptions(true, true, false));
    world.UpdateNonOccluders();
    EXPECT_EQ(world.GetGroundHeight(), 0.0f);
    scene.LookDown(0, 0, 10, 3);
    Picture picture;
    ASSERT_TRUE(scene.Render(32, picture));
    ExpectHalfAShadowUnderTheTransparentSquare(scene, picture, "on the ground plane");
}

bool ShowsTheSphere(const Vector3f& c)
{
    return c.x > 0.05f && c.x > 4.0f * (c.y + c.z);
}

bool ShowsNothing(const Vector3f& c)
{
    return c.x + c.y + c.z < 0.01f;
}

// A red sphere of radius 1 seen from above against the dark below the horizon: the section plane
// keeps the half space in front of it (n . p + d >= 0), wherever it lies.
TEST(HLWorldRender, ASectionPlaneCutsTheSphereAlongThePlane)
{
    HostRender scene(48, 48);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;
    ASSERT_TRUE(world.NewMaterial(20, Colour(1, 0, 0)));
    ASSERT_TRUE(world.NewPrimitiveMesh(1, Sphere(1.0f)));
    ASSERT_TRUE(world.NewPrimitiveInstance(1, 1, 20, kShownInstance, kNoLayer, kIdentity));
    ASSERT_TRUE(world.SetSunDirection(Vector3f(0.0f, 0.6f, 0.8f)));
    scene.LookDown(0, 0, 8, 2);

    struct Case
    {
        const char* what;
        bool on;
        Corvane::Vector4f plane;
        // Whether the sphere's top shows at x = -0.6, 0.15 and 0.6.
        bool shown[3];
    };
    const Case cases[] = {
        {"no plane", false, {1, 0, 0, 0}, {true, true, true}},
        {"x >= 0", true, {1, 0, 0, 0}, {false, true, true}},
        {"x <= 0", true, {-1, 0, 0, 0}, {true, false, false}},
        {"x >= 0.3", true, {1, 0, 0, -0.3f}, {false, false, true}},
        {"off again", false, {1, 0, 0, -0.3f}, {true, true, true}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(world.SetSectionPlane(c.on, c.plane));
        Picture picture;
        ASSERT_TRUE(scene.Render(4, picture)) << c.what;
        const float xs[3] = {-0.6f, 0.15f, 0.6f};
        for (int i = 0; i < 3; ++i) {
            const Vector3f top = scene.MeanAt(picture, Vector3f(xs[i], 0.0f, std::sqrt(1.0f - xs[i] * xs[i])), 0);
            if (c.shown[i])
                EXPECT_TRUE(ShowsTheSphere(top)) << c.what << " at x " << xs[i] << ": " << Text(top);
            else
                EXPECT_TRUE(ShowsNothing(top)) << c.what << " at x " << xs[i] << ": " << Text(top);
        }
    }
}

// Two white squares the same size in the picture, one 10 units below the eye and one 410, and a
// black one beside the far one. Fog dims the light, veils the far square more than the near one
// and lights the black one with the light it scatters towards the eye; switched off, it is gone.
TEST(HLWorldRender, FogVeilsFarThingsMoreThanNearOnesAndSwitchesOff)
{
    HostRender scene(48, 48);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;
    ASSERT_TRUE(world.NewMaterial(30, Colour(0, 0, 0)));
    ASSERT_TRUE(world.NewPrimitiveMesh(1, Square(-2, -1, 2)));
    ASSERT_TRUE(world.NewPrimitiveInstance(1, 1, 0, kShownInstance, kNoLayer, kIdentity));
    ASSERT_TRUE(world.NewPrimitiveMesh(2, Square(0, -41, 82)));
    ASSERT_TRUE(world.NewPrimitiveInstance(2, 2, 0, kShownInstance, kNoLayer, Translation(0, 0, -400).data()));
    ASSERT_TRUE(world.NewPrimitiveMesh(3, Square(21, 50, 40)));
    ASSERT_TRUE(world.NewPrimitiveInstance(3, 3, 30, kShownInstance, kNoLayer, Translation(0, 0, -400).data()));
    ASSERT_TRUE(world.SetSunDirection(Vector3f(0.0f, 0.6f, 0.8f)));
    scene.LookDown(0, 0, 10, 3);

    struct Look
    {
        float nearWhite, farWhite, farBlack, background;
    };
    auto look = [&](Look& out) {
        Picture picture;
        if (!scene.Render(16, picture))
            return false;
        out.nearWhite = Luminance(scene.MeanAt(picture, Vector3f(-1, 0, 0), 2));
        out.farWhite = Luminance(scene.MeanAt(picture, Vector3f(41, 0, -400), 2));
        out.farBlack = Luminance(scene.MeanAt(picture, Vector3f(41, 70, -400), 2));
        out.background = Luminance(picture.Mean(2, 2, 1));
        return true;
    };
    Look clear{}, fogged{}, cleared{};
    ASSERT_TRUE(look(clear));
    EXPECT_NEAR(clear.farWhite, clear.nearWhite, 0.05f * clear.nearWhite);
    EXPECT_LT(clear.farBlack, 1e-4f);

    ASSERT_TRUE(world.SetFog(true, 0.0f, 100.0f, {0.5f, 0.5f, 0.5f}));
    ASSERT_TRUE(look(fogged));
    EXPECT_LT(fogged.nearWhite, 0.8f * clear.nearWhite) << "the light comes through the fog";
    EXPECT_LT(fogged.farWhite / fogged.nearWhite, 0.8f * clear.farWhite / clear.nearWhite)
        << "near " << fogged.nearWhite << ", far " << fogged.farWhite;
    EXPECT_GT(fogged.farBlack, 0.002f) << "the fog in front of the black square scatters light to the eye";
    EXPECT_GT(fogged.background, 0.01f);

    ASSERT_TRUE(world.SetFog(false, 0.0f, 100.0f, {0.5f, 0.5f, 0.5f}));
    ASSERT_TRUE(look(cleared));
    EXPECT_NEAR(cleared.nearWhite, clear.nearWhite, 0.05f * clear.nearWhite);
    EXPECT_NEAR(cleared.farWhite, clear.farWhite, 0.05f * clear.farWhite);
    EXPECT_LT(cleared.farBlack, 1e-4f);
    EXPECT_LT(cleared.background, 1e-4f);
}

// A white sphere of radius 0.5 centred 1.5 units up, under a sun whose height is half its distance
// (shadows twice as long as high, towards -x), with shadows on the ground: the ground plane lies at
// the lowest visible instance and the sphere's shadow on it moves with it, also when that lowest
// instance is hidden, shown again or moved.
TEST(HLWorldRender, TheGroundPlaneShadowSitsAtTheLowestVisibleInstance)
{
    HostRender scene(64, 64);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;
    ASSERT_TRUE(world.NewPrimitiveMesh(1, Sphere(0.5f)));
    ASSERT_TRUE(world.NewPrimitiveInstance(1, 1, 0, kShownInstance, kNoLayer, Translation(0, 0, 1.5f).data()));
    ASSERT_TRUE(world.SetSunDirection(Vector3f(0.8944272f, 0.0f, 0.4472136f)));
    ASSERT_TRUE(world.UpdateRenderingOptions(true, true, false));
    scene.LookDown(-3, 0, 10, 6.5f);

    // The centre of the sphere's shadow on the plane z = g: for the planes looked at (-1, 0 and
    // 1) the shadows lie apart.
    auto shadowCentre = [](float g) { return Vector3f(-2.0f * (1.5f - g), 0.0f, g); };
    // A second sphere of the same size off to the side, low enough to hold the plane when shown.
    const std::array<float, 16> low = Translation(3, 4, -0.5f);
    const std::array<float, 16> higher = Translation(3, 4, 0.5f);
    struct Step
    {
        const char* what;
        std::function<bool()> change;
        float ground;
    };
    const Step steps[] = {
        {"the sphere alone", [] { return true; }, 1.0f},
        {"a lower sphere shown",
         [&] { return world.NewPrimitiveInstance(2, 1, 0, kShownInstance, kNoLayer, low.data()); }, -1.0f},
        {"the lower sphere hidden",
         [&] { return world.UpdatePrimitiveInstance(2, 0, kShownInstance & ~HLWorld::kVisible, kNoLayer, low.data()); },
         1.0f},
        {"the lower sphere shown higher up",
         [&] { return world.UpdatePrimitiveInstance(2, 0, kShownInstance, kNoLayer, higher.data()); }, 0.0f},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.change()) << step.what;
        EXPECT_FLOAT_EQ(world.GetGroundHeight(), step.ground) << step.what;
        Picture picture;
        ASSERT_TRUE(scene.Render(16, picture)) << step.what;
        const float lit = Luminance(scene.MeanAt(picture, Vector3f(-3.0f, -5.0f, step.ground)));
        EXPECT_GT(lit, 0.1f) << step.what << ": the ground is lit";
        for (float g : {-1.0f, 0.0f, 1.0f}) {
            // The picture point where a plane at g would have the shadow's centre.
            const float seen = Luminance(scene.MeanAt(picture, shadowCentre(g)));
            if (g == step.ground)
                EXPECT_LT(seen, 0.5f * lit) << step.what << ": the shadow on the plane at " << g;
            else
                EXPECT_GT(seen, 0.8f * lit) << step.what << ": no shadow where a plane at " << g << " would have it";
        }
    }
}

// The window sets the render size before the first frame, which marks the auto-focus sub-render
// dirty: the frame then begins with the sub-render, whose effects update compiles the main
// renderer's graph too, before the main pass has given it its camera inputs. It renders all the
// same.
TEST(HLWorldRender, AFrameThatBeginsWithTheAutoFocusSubRenderRenders)
{
    HostRender scene(48, 48);
    ASSERT_TRUE(scene.ok);
    HLWorld& world = *scene.world;
    ASSERT_TRUE(world.NewMaterial(20, Colour(1, 0, 0)));
    ASSERT_TRUE(world.NewPrimitiveMesh(1, Sphere(1.0f)));
    ASSERT_TRUE(world.NewPrimitiveInstance(1, 1, 20, kShownInstance, kNoLayer, kIdentity));
    ASSERT_TRUE(world.SetRenderSize(48, 48));
    scene.LookDown(0, 0, 8, 2);
    Picture picture;
    ASSERT_TRUE(scene.Render(4, picture));
    EXPECT_TRUE(ShowsTheSphere(scene.MeanAt(picture, Vector3f(0.0f, 0.0f, 1.0f), 0)));
}

}
