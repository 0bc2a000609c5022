/*
 * Checks how a host material answers the material library's questions by name, and how it handles
 * the texture file it was given. FakeTextures replaces the texture manager and logs which paths
 * are acquired and released, while HostTextureFolder points the process at a temporary folder with
 * real files, so reading and deleting can be seen on disk. SetValues is the centre of it: it
 * stores colour and scales, checks the path, acquires or releases the texture and deletes a file
 * once it is read or no longer named. The last test puts two instances behind a double-sided
 * binding and asks each side in turn.
 */
#include "server/engine/host/HLMaterialInstance.h"
#include "server/shared/TextureFolder.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "testsupport/TempDir.h"
#include "textures/IMgrTextures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Corvane::Vector3f;

// An inert texture of one pixel. The format is the one property that varies, because it decides
// whether the texture counts as having alpha.
class FakeTexture : public Corvane::IBKTexImage2D
{
public:
    explicit FakeTexture(TextureFormat format) : _format(format) {}
    ~FakeTexture() override = default;
    void Shutdown() override {}
    bool GenerateMipMaps(const std::function<bool()>&) override { return true; }
    bool SetImage(int, int, TextureFormat, int, int, int, void*, bool) override { return true; }
    void SetWrapMode(int, int) override {}
    void SetMinFilter(int) override {}
    void SetMagFilter(int) override {}
    int GetWidth() override { return 1; }
    int GetHeight() override { return 1; }
    TextureFormat GetTextureFormat() override { return _format; }
    BKtexture GetBKTexture() override { return nullptr; }

private:
    TextureFormat _format;
};

// Reads a file by path as the real manager would: null when it does not exist.
class FakeTextures : public Corvane::Image::IMgrTextures
{
public:
    ~FakeTextures() override = default;
    bool Init(Corvane::IBeamkitContext*) override { return true; }
    void Shutdown() override {}
    Corvane::IBKTexImage2D* AcquireTexture(const std::string& path, int, int, int, int) override
    {
        // Logged before the checks, so an attempt that fails is counted too.
        acquired.push_back(path);
        // failReads covers the file that exists but cannot be read, which has to be told apart
        // from a missing one.
        if (!fs::exists(path) || failReads)
            return nullptr;
        held = true;
        return &texture;
    }
    // True only between a successful acquire and the release, so null or a texture already given
    // back is not accepted as still held.
    bool CheckTexture(Corvane::IBKTexImage2D* t) override { return t == &texture && held; }
    bool ReleaseTexture(const std::string& path, int, int, int, int) override
    {
        released.push_back(path);
        held = false;
        return true;
    }

    // One object serves every path, so tests tell textures apart by the logged paths and not by
    // the pointer.
    FakeTexture texture{Corvane::IBKTexImage::kTF_RGB8};
    bool held = false;
    bool failReads = false;
    std::vector<std::string> acquired;
    std::vector<std::string> released;
};

// A texture folder of the test's own, through $XDG_RUNTIME_DIR.
struct HostTextureFolder
{
    Corvane::Testing::TempDir runtime;
    std::string saved;
    // Tells a variable that was unset from one that was set but empty, so that the destructor can
    // restore either state.
    bool hadSaved = false;
    HostTextureFolder()
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            saved = old;
            hadSaved = true;
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        // Must follow the setenv above, since the default path is taken from that variable; made
        // earlier, the folder would land in the user's own runtime directory.
        fs::create_directory(TextureFolder::DefaultPath());
    }
    // The body runs before the `runtime` member is destroyed, so the variable no longer names the
    // temporary directory when that goes.
    ~HostTextureFolder()
    {
        if (hadSaved)
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::string Write(const std::string& name) const
    {
        const std::string path = (fs::path(TextureFolder::DefaultPath()) / name).string();
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before its path is handed out. The text need not be an image, as the fake never
        // decodes it.
        std::ofstream(path) << "pixels";
        return path;
    }
};

const HLColor4 kOpaqueRed{1.0f, 0.0f, 0.0f, 1.0f};

// Starts from -1, which no caller expects, so an unanswered name cannot pass as a value. The cast
// needs a real HLMaterialInstance behind the interface, which holds for the callers here.
float Float(IHLMaterialInstance& instance, const char* name)
{
    float value = -1.0f;
    EXPECT_TRUE(static_cast<HLMaterialInstance&>(instance).GetValue(name, value)) << name;
    return value;
}

TEST(HLMaterialInstance, AnswersTheLibrarysQuestionsFromTheHostsValues)
{
    FakeTextures textures;
    HLMaterialInstance instance(nullptr, &textures);
    EXPECT_EQ(Float(instance, "SURFACE_TRANSPARENT"), 1.0f) << "a new instance has alpha 0";
    EXPECT_EQ(instance.GetTemplateName(), "General/Textured (New)");

    // The last two arguments are the texture's sizes and the library is told their inverse: 4
    // gives a U scale of 1/4 = 0.25, while a size of 0 gives 1 instead of a division by zero.
    instance.SetValues(7, "brick", 0, {0.2f, 0.4f, 0.6f, 0.5f}, "", 4.0f, 0.0f);
    struct Case
    {
        const char* name;
        float value;
    };
    for (const Case& c : std::vector<Case>{{"TEXTURE_U_SCALE", 0.25f},
                                           {"TEXTURE_V_SCALE", 1.0f},
                                           {"SURFACE_TRANSPARENT", 1.0f},
                                           {"SURFACE_TRANSPARENCY", 0.5f},
                                           {"SURFACE_DIFFUSE_BLEND_AMOUNT", 0.0f},
                                           {"SURFACE_TEXTURE_TINT_ENABLE", 0.0f},
                                           {"SURFACE_USE_BUMP", 0.0f},
                                           {"SURFACE_TEXTURE_SPECULAR_ENABLE", 0.0f},
                                           {"SURFACE_SPECULAR_COLOR_2_BLEND", 0.0f},
                                           {"SURFACE_TEXTURE_COLORIZE", 0.0f},
                                           {"SURFACE_LAYER_COLOR_ON", 0.0f}})
        EXPECT_FLOAT_EQ(Float(instance, c.name), c.value) << c.name;
    Vector3f colour;
    ASSERT_TRUE(instance.GetValue("SURFACE_DIFFUSE_COLOR", colour));
    EXPECT_FLOAT_EQ(colour.y, 0.4f);
    float unknown = 0.0f;
    EXPECT_FALSE(instance.GetValue("SURFACE_diffuse_blend_amount", unknown)) << "names compare exactly";
    // Starts as a real pointer so that the null afterwards proves the call wrote its answer, and
    // did not just return true.
    Corvane::IBKTexImage2D* texture = &textures.texture;
    ASSERT_TRUE(instance.GetValue("SURFACE_TEXTURE_DIFFUSE", texture)) << "answered also without a texture";
    EXPECT_EQ(texture, nullptr);
    EXPECT_TRUE(instance.HasTransparency());

    // The second argument is the switch: the layer colour was off after SetValues and reads 1 once
    // it is passed as 1.
    instance.SetLayerColour({0.1f, 0.2f, 0.3f, 1.0f}, 1);
    ASSERT_TRUE(instance.GetValue("SURFACE_LAYER_COLOR", colour));
    EXPECT_FLOAT_EQ(colour.z, 0.3f);
    EXPECT_EQ(Float(instance, "SURFACE_LAYER_COLOR_ON"), 1.0f);
}

TEST(HLMaterialInstance, TintIsTheHueLightnessAndSaturationDifferenceAfterGamma)
{
    // No texture manager is needed here, because the empty path leaves nothing to read.
    HLMaterialInstance instance(nullptr, nullptr);
    instance.SetValues(1, "a", 2, {0.5f, 0.2f, 0.1f, 0.8f}, "", 0, 0);
    // Equal colours give four zeros, the last one included, although 1 - 0.8 would be 0.2: the
    // alpha term applies only when the colours differ. The flag passed as true is what the library
    // reads back as SURFACE_TEXTURE_COLORIZE.
    instance.SetTint({0.5f, 0.2f, 0.1f, 0.8f}, true);
    for (float v : instance.GetTint())
        EXPECT_EQ(v, 0.0f) << "equal colours";
    EXPECT_EQ(Float(instance, "SURFACE_TEXTURE_COLORIZE"), 1.0f);

    // Pure red against pure green: hues 0 and 2, so (0 - 2 + 6) mod 6 = 4; the same lightness and
    // saturation; alpha 1 - 0.25.
    instance.SetValues(1, "a", 2, kOpaqueRed, "", 0, 0);
    // The tint is the material's colour minus this one, so SetValues has to come first in each of
    // these steps.
    instance.SetTint({0.0f, 1.0f, 0.0f, 0.25f}, false);
    EXPECT_FLOAT_EQ(instance.GetTint()[0], 4.0f);
    EXPECT_FLOAT_EQ(instance.GetTint()[1], 0.0f);
    EXPECT_FLOAT_EQ(instance.GetTint()[2], 0.0f);
    EXPECT_FLOAT_EQ(instance.GetTint()[3], 0.75f);
    // Grey against black: only the lightness differs, 0.5^(1/2.2) / 1.
    instance.SetValues(1, "a", 2, {0.5f, 0.5f, 0.5f, 1.0f}, "", 0, 0);
    instance.SetTint({0.0f, 0.0f, 0.0f, 1.0f}, false);
    // The exponent is 1/2.2, which makes the expected lightness difference about 0.73. Without the
    // gamma step it would be 0.5.
    EXPECT_NEAR(instance.GetTint()[1], std::pow(0.5f, 0.45454544f), 1e-6f);
    Vector3f tint;
    ASSERT_TRUE(instance.GetValue("SURFACE_TEXTURE_TINT", tint));
    EXPECT_EQ(tint.x, 0.0f);
}

TEST(HLMaterialInstance, ATextureInsideTheFolderIsReadThenDeletedOnceAndReusedUnderTheSamePath)
{
    HostTextureFolder folder;
    FakeTextures textures;
    HLMaterialInstance instance(nullptr, &textures);
    const std::string path = folder.Write("t1.png");

    // Type 1 with a path inside the folder: the file is acquired, and deleted only after the read
    // has succeeded.
    instance.SetValues(3, "tex", 1, kOpaqueRed, path, 1, 1);
    EXPECT_EQ(textures.acquired, std::vector<std::string>{path});
    EXPECT_EQ(instance.GetTexture(), &textures.texture);
    EXPECT_FALSE(fs::exists(path)) << "consumed once read";
    EXPECT_EQ(Float(instance, "SURFACE_DIFFUSE_BLEND_AMOUNT"), 1.0f);
    EXPECT_FALSE(instance.HasTransparency()) << "an RGB texture under an opaque colour";

    // The host sends the same path again, and meanwhile a new file appears under it: the held
    // texture is reused and the file is not touched.
    folder.Write("t1.png");
    // The path is unchanged and the manager still knows the texture, so nothing is acquired. The
    // new file stays because deletion follows a read, and there was none.
    instance.SetValues(3, "tex", 1, kOpaqueRed, path, 1, 1);
    EXPECT_EQ(textures.acquired.size(), 1u);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(instance.GetTexture(), &textures.texture);

    // Assigning into the same object changes the format but not the address. The instance
    // therefore still holds its texture, and its transparency must come from the current format.
    textures.texture = FakeTexture(Corvane::IBKTexImage::kTF_RGBA8);
    EXPECT_TRUE(instance.HasTransparency()) << "a texture with alpha";

    // Back to a plain colour: released, no blend.
    instance.SetValues(3, "tex", 0, kOpaqueRed, path, 1, 1);
    // The path is still passed, yet type 0 uses no texture, so the held one goes back to the
    // manager under the path it was acquired with.
    EXPECT_EQ(textures.released, std::vector<std::string>{path});
    EXPECT_EQ(instance.GetTexture(), nullptr);
    EXPECT_EQ(Float(instance, "SURFACE_DIFFUSE_BLEND_AMOUNT"), 0.0f);
    EXPECT_FALSE(instance.HasTransparency());
}

TEST(HLMaterialInstance, AFailedReadLeavesTheFileAndNoTexture)
{
    HostTextureFolder folder;
    FakeTextures textures;
    textures.failReads = true;
    HLMaterialInstance instance(nullptr, &textures);
    const std::string path = folder.Write("bad.png");
    instance.SetValues(4, "bad", 1, kOpaqueRed, path, 1, 1);
    EXPECT_EQ(textures.acquired.size(), 1u);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(instance.GetTexture(), nullptr);
    // Blend 0 leaves the plain diffuse colour in charge; 1 would ask the library to blend in a
    // texture that is not there.
    EXPECT_EQ(Float(instance, "SURFACE_DIFFUSE_BLEND_AMOUNT"), 0.0f);
    // A texture the manager dropped is acquired again under the held path.
    textures.failReads = false;
    // Sending the same values again is enough to retry. An unchanged path stops a new read only
    // while a texture is really held.
    instance.SetValues(4, "bad", 1, kOpaqueRed, path, 1, 1);
    EXPECT_EQ(instance.GetTexture(), &textures.texture);
    EXPECT_FALSE(fs::exists(path));
}

// Nothing reads a file once its material has let go of the path: it must not stay in the folder.
TEST(HLMaterialInstance, AFileThatCouldNotBeReadGoesWhenItsMaterialLetsGoOfThePath)
{
    struct Case
    {
        const char* how;
        // Takes the owning pointer by reference, so that a case can end the instance as well as
        // change it.
        std::function<void(std::unique_ptr<HLMaterialInstance>&)> letGo;
    };
    const std::vector<Case> cases = {
        {"the material ends", [](auto& instance) { instance.reset(); }},
        {"a colour material", [](auto& instance) { instance->SetValues(4, "bad", 0, kOpaqueRed, "", 1, 1); }},
        {"no texture", [](auto& instance) { instance->SetValues(4, "bad", 1, kOpaqueRed, "", 1, 1); }},
    };
    for (const Case& c : cases) {
        HostTextureFolder folder;
        FakeTextures textures;
        textures.failReads = true;
        auto instance = std::make_unique<HLMaterialInstance>(nullptr, &textures);
        const std::string path = folder.Write("bad.png");
        instance->SetValues(4, "bad", 1, kOpaqueRed, path, 1, 1);
        // The file must still be there after the failed read, or its absence below would say
        // nothing about letting go.
        ASSERT_TRUE(fs::exists(path)) << c.how;
        c.letGo(instance);
        EXPECT_FALSE(fs::exists(path)) << c.how;
    }

    // Another texture in its place: the unread one goes, the new one is read and consumed.
    HostTextureFolder folder;
    FakeTextures textures;
    textures.failReads = true;
    HLMaterialInstance instance(nullptr, &textures);
    const std::string bad = folder.Write("bad.png");
    const std::string good = folder.Write("good.png");
    instance.SetValues(4, "bad", 1, kOpaqueRed, bad, 1, 1);
    textures.failReads = false;
    // The change of path does both jobs in one call: it lets go of the unread file, which deletes
    // it, and reads the new one, which consumes it.
    instance.SetValues(4, "bad", 1, kOpaqueRed, good, 1, 1);
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_FALSE(fs::exists(good));
    EXPECT_EQ(instance.GetTexture(), &textures.texture);
}

// The reset parks a material and the resync sends it again by the same path; an update makes a
// fresh instance before the old one ends. Either way the old instance ends while the new one still
// names the unread file, which must stay until the last of them lets go.
TEST(HLMaterialInstance, AFileThatCouldNotBeReadStaysWhileAnotherMaterialNamesIt)
{
    HostTextureFolder folder;
    FakeTextures textures;
    textures.failReads = true;
    const std::string path = folder.Write("bad.png");
    auto parked = std::make_unique<HLMaterialInstance>(nullptr, &textures);
    parked->SetValues(4, "bad", 1, kOpaqueRed, path, 1, 1);
    HLMaterialInstance current(nullptr, &textures);
    // Both instances name the path before the parked one ends. That overlap is what keeps the
    // file; with no second holder the reset below would delete it.
    current.SetValues(4, "bad", 1, kOpaqueRed, path, 1, 1);
    parked.reset();
    ASSERT_TRUE(fs::exists(path)) << "the current material still names it";

    // Readable again: the current material reads it (and consumes it) once more.
    textures.failReads = false;
    // The parked instance's end must not have cost this one its claim to the path, so the retry
    // still finds the file.
    current.SetValues(4, "bad", 1, kOpaqueRed, path, 1, 1);
    EXPECT_EQ(current.GetTexture(), &textures.texture);
    EXPECT_FALSE(fs::exists(path));

    // The last one to let go of an unread file still deletes it.
    textures.failReads = true;
    const std::string other = folder.Write("other.png");
    auto first = std::make_unique<HLMaterialInstance>(nullptr, &textures);
    auto second = std::make_unique<HLMaterialInstance>(nullptr, &textures);
    first->SetValues(6, "o", 1, kOpaqueRed, other, 1, 1);
    // Type 2 names a texture file just as type 1 does, so it counts as a holder too.
    second->SetValues(6, "o", 2, kOpaqueRed, other, 1, 1);
    // Here the newer instance goes first, the reverse of the case above, so the file's life
    // depends on who still names it and not on the order of creation.
    second.reset();
    EXPECT_TRUE(fs::exists(other));
    first.reset();
    EXPECT_FALSE(fs::exists(other));
}

TEST(HLMaterialInstance, APathOutsideTheTextureFolderIsNeitherReadNorDeleted)
{
    HostTextureFolder folder;
    Corvane::Testing::TempDir elsewhere;
    const std::string outside = elsewhere.File("keep.png");
    std::ofstream(outside) << "pixels";
    const std::string inside = folder.Write("real.png");
    const fs::path link = fs::path(TextureFolder::DefaultPath()) / "link.png";
    fs::create_symlink(outside, link);
    const fs::path innerLink = fs::path(TextureFolder::DefaultPath()) / "inner-link.png";
    // This link leads to a file that is inside the folder, and so does the directory alias below.
    // They show that being reached through a link is reason enough to refuse a path, wherever it
    // ends.
    fs::create_symlink(inside, innerLink);
    const fs::path linkedFolder = folder.runtime.Path() / "alias";
    fs::create_directory_symlink(TextureFolder::DefaultPath(), linkedFolder);

    // In order: a plain file elsewhere, a link that leads out, a link that stays in, a path
    // through a linked directory, a path with a parent step, and a relative name.
    const std::vector<std::string> refused = {
        outside,
        link.string(),
        innerLink.string(),
        (linkedFolder / "real.png").string(),
        TextureFolder::DefaultPath() + "/../prismhost-textures/real.png",
        "real.png",
    };
    for (const std::string& path : refused) {
        // A fresh manager for each path, so an entry in its log can only come from the path being
        // tried.
        FakeTextures textures;
        HLMaterialInstance instance(nullptr, &textures);
        instance.SetValues(5, "x", 1, kOpaqueRed, path, 1, 1);
        EXPECT_TRUE(textures.acquired.empty()) << path;
        EXPECT_EQ(instance.GetTexture(), nullptr) << path;
        // Asks the folder rule directly as well, so a path that the rule wrongly accepts shows up
        // apart from what the instance does with it.
        EXPECT_FALSE(TextureFolder::IsResolved(TextureFolder::DefaultPath(), path)) << path;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(inside));
    // exists follows a link while is_symlink looks at the link itself, so these two lines notice
    // if a link was deleted and its target spared.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(innerLink));
    // The counterpart to the refusals: the plain path of a real file passes, so the rule does not
    // simply refuse everything.
    EXPECT_TRUE(TextureFolder::IsResolved(TextureFolder::DefaultPath(), inside));
}

TEST(HLDoubleSidedMaterialBinding, AnswersForTheSideAskedWithTheInstancesShadowSwitches)
{
    HLMaterialInstance front(nullptr, nullptr);
    HLMaterialInstance back(nullptr, nullptr);
    // The two sides differ in size and blue so that a mixed-up side shows: sizes 2 and 8 give U
    // scales of 0.5 and 0.125, and blue is 0 in front and 1 behind.
    front.SetValues(1, "f", 0, {1, 0, 0, 1}, "", 2.0f, 0);
    back.SetValues(2, "b", 0, {0, 0, 1, 0.5f}, "", 8.0f, 0);
    HLDoubleSidedMaterialBinding binding(&front, &back, true, false);

    struct Case
    {
        Corvane::Material::IMaterialBinding::Side side;
        const char* coord;
        const char* tangent;
        const char* bitangent;
        float uScale;
        float blue;
    };
    using B = Corvane::Material::IMaterialBinding;
    for (const Case& c : {Case{B::kSide_Front, "FrontUVQ", "FrontUVQTangent", "FrontUVQBiTangent", 0.5f, 0.0f},
                          Case{B::kSide_Back, "BackUVQ", "BackUVQTangent", "BackUVQBiTangent", 0.125f, 1.0f}}) {
        // The side is state of the binding and applies to the questions that follow, so it has to
        // be set before asking.
        binding.SetSide(c.side);
        std::string name;
        ASSERT_TRUE(binding.GetCoord("SURFACE_COORD", name));
        EXPECT_EQ(name, c.coord);
        ASSERT_TRUE(binding.GetCoord("SURFACE_TANGENT", name));
        EXPECT_EQ(name, c.tangent);
        ASSERT_TRUE(binding.GetCoord("SURFACE_BITANGENT", name));
        EXPECT_EQ(name, c.bitangent);
        EXPECT_FALSE(binding.GetCoord("SURFACE_OTHER", name));
        float value = 0.0f;
        ASSERT_TRUE(binding.GetValue("TEXTURE_U_SCALE", value));
        EXPECT_FLOAT_EQ(value, c.uScale);
        // The shadow switches were given to the binding itself, cast on and receive off, so they
        // read the same on both sides.
        ASSERT_TRUE(binding.GetValue("SURFACE_CAST_SHADOWS", value));
        EXPECT_EQ(value, 1.0f);
        ASSERT_TRUE(binding.GetValue("SURFACE_RECEIVE_SHADOWS", value));
        EXPECT_EQ(value, 0.0f);
        Vector3f colour;
        ASSERT_TRUE(binding.GetValue("SURFACE_DIFFUSE_COLOR", colour));
        EXPECT_EQ(colour.z, c.blue);
        std::string text;
        // Coordinate names are answered by GetCoord alone; the string form of GetValue must
        // decline them.
        EXPECT_FALSE(binding.GetValue("SURFACE_COORD", text));
    }

    // Both shadow switches are on, yet the back side answers nothing. The missing instance is
    // checked before the binding's own values, so even those give false instead of 1.
    HLDoubleSidedMaterialBinding oneSided(&front, nullptr, true, true);
    oneSided.SetSide(Corvane::Material::IMaterialBinding::kSide_Back);
    float value = 0.0f;
    EXPECT_FALSE(oneSided.GetValue("SURFACE_CAST_SHADOWS", value)) << "no instance on that side";
    Vector3f colour;
    EXPECT_FALSE(oneSided.GetValue("SURFACE_DIFFUSE_COLOR", colour));
}

}
