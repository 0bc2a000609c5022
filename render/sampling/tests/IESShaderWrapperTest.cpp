/*
 * Sends an IES profile through IESShaderWrapper and checks what comes out at the runtime: shader
 * inputs and texture uploads. Each test loads a shader library made from the corpus, parses a
 * small profile, calls Init and Update on the wrapper, then follows texture handles from the
 * inputs back to the recorded uploads. The recording context and the counting effects manager each
 * keep a set of live objects, and the fixture's teardown expects both to be empty. Libraries,
 * texture creation and uploads can be made to fail to exercise the error paths.
 */
#include "render/sampling/IESShaderWrapper.h"

#include "beamkit_wrapper/BKTexImage2D.h"
#include "beamkit_wrapper/BeamkitContextImp.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "effects/shaders/MgrLightShaders.h"
#include "effects/shaders/Shader_LightShader.h"
#include "effects/shaders/tests/LightsTestSupport.h"
#include "render/sampling/AssetDataIES.h"
#include "render/sampling/IAssetTranslatorIES.h"
#include "render/sampling/tests/IntegratorTestSupport.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Corvane::Render {
namespace {

using Effects::IShader;

constexpr int kRepeat = 0x2901;
constexpr int kNearest = 0x2600;
constexpr int kLinear = 0x2601;

// Type C, three vertical and two horizontal angles (0 and 90 degrees: symmetry 2), a table whose
// largest value is 100.
const char* const kProfile = "IESNA:LM-63-2002\n"
                             "[TEST] wrapper\n"
                             "TILT=NONE\n"
                             "1 1000 1 3 2 1 1 0 0 0\n"
                             "1 1 100\n"
                             "0 45 90\n"
                             "0 90\n"
                             "100 80 20\n"
                             "90 70 10\n";

// What one upload handed the runtime.
struct Upload
{
    // The defaults differ from what a real upload should hold: width 0, no format and
    // clientStorage true. An Upload that was never filled therefore fails ExpectUpload instead of
    // passing by chance.
    int width = 0;
    int height = 0;
    IBKTexImage::TextureFormat format = IBKTexImage::kTF_None;
    int wrapMode = 0;
    int minFilter = 0;
    int magFilter = 0;
    bool clientStorage = true;
    std::vector<float> texels;
};

// A runtime texture that also keeps its last upload.
class RecordingTexImage : public BKTexImage2D
{
public:
    // The failure flag is fixed at construction. Changing failUploads on the context later affects
    // only textures created after the change.
    RecordingTexImage(IBeamkitContext* context, bool failUploads) : BKTexImage2D(context), _failUploads(failUploads) {}

    bool SetImage(int width, int height, TextureFormat format, int wrapMode, int minFilter, int magFilter,
                  void* pixels, bool clientStorage) override
    {
        // Pixels are read as one float per texel, so a 3 by 2 image needs 6 floats. A null pointer
        // or a format with more channels would break this copy.
        const auto* values = static_cast<const float*>(pixels);
        upload = {width, height, format, wrapMode, minFilter, magFilter, clientStorage,
                  std::vector<float>(values, values + static_cast<size_t>(width) * static_cast<size_t>(height))};
        // The upload is recorded before the failure is decided, so a refused upload is kept too.
        // With the flag set, the base class's SetImage is not called.
        return !_failUploads &&
               BKTexImage2D::SetImage(width, height, format, wrapMode, minFilter, magFilter, pixels, clientStorage);
    }

    Upload upload;

private:
    bool _failUploads;
};

// A context whose textures keep their uploads, can be found by their runtime handle and can be
// made to fail.
class RecordingContext : public BeamkitContextImp
{
public:
    explicit RecordingContext(IMgrConsole* console) : BeamkitContextImp(console, false, false) {}

    // Counts down a budget of creations. With creationsBeforeFailure at 2, two calls get through
    // and take it to 0, and the third returns null; it then stays at 0, so later calls fail too
    // until a test resets it. A negative value skips both checks.
    IBKTexImage2D* CreateIBKTexImage2D() override
    {
        if (creationsBeforeFailure == 0)
            return nullptr;
        if (creationsBeforeFailure > 0)
            --creationsBeforeFailure;
        auto* texture = new RecordingTexImage(this, failUploads);
        if (!texture->Init())
        {
            delete texture;
            return nullptr;
        }
        live.insert(texture);
        return texture;
    }
    // Membership in live decides ownership: a null image or a texture this context doesn't hold is
    // refused with false and not deleted. Erasing before the delete keeps dangling pointers out of
    // the set that Find walks.
    bool DestroyIBKTexImage2D(IBKTexImage2D* image) override
    {
        auto* texture = dynamic_cast<RecordingTexImage*>(image);
        if (!texture || !live.erase(texture))
            return false;
        delete texture;
        return true;
    }

    // Walks the live textures for one with this runtime handle. A zero handle matches nothing,
    // even if a texture also reports zero. The returned pointer points into the texture and dies
    // with it, so look it up again after each Update.
    const Upload* Find(BKtexture handle) const
    {
        for (RecordingTexImage* texture : live)
        {
            if (handle && texture->GetBKTexture() == handle)
                return &texture->upload;
        }
        return nullptr;
    }

    std::set<RecordingTexImage*> live;
    // -1: never fail.
    int creationsBeforeFailure = -1;
    bool failUploads = false;
};

using Effects::Testing::CountingMgrEffects;

// Asset data is released through its own DeleteThis, which unique_ptr's default delete would
// bypass.
struct DataDeleter
{
    void operator()(IAssetData* data) const { data->DeleteThis(); }
};
using DataPtr = std::unique_ptr<IAssetDataIES, DataDeleter>;

// The length passed to Translate includes the terminating zero. The translator is released before
// the data is used, so the returned asset must stand on its own. A null result becomes an empty
// pointer, which the tests assert against.
DataPtr Parse(const char* text)
{
    IAssetTranslatorIES* translator = CreateNewAssetTranslatorIES();
    const std::string copy(text);
    DataPtr data(static_cast<IAssetDataIES*>(translator->Translate(copy.c_str(), copy.size() + 1)));
    translator->DeleteThis();
    return data;
}

std::string CorpusText()
{
    std::ifstream file(Corvane::Testing::SourceDir() / "render/sampling/tests/corpus/corpus_ies.kfx");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

template <typename T>
T Value(IShader* shader, const char* name)
{
    // Starts at zero or null, which is also what a caller gets when the shader is null or has no
    // such input. The failure is only an EXPECT, so the test runs on; assert on a returned pointer
    // before dereferencing it.
    T value{};
    Effects::IParameter* parameter = shader ? shader->GetParameter(name) : nullptr;
    EXPECT_TRUE(parameter && parameter->Get(value)) << name;
    return value;
}

class IESShaderWrapperTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        Testing::LibraryFolder();
        _verbosity = GetMgrConsole()->GetVerbosity();
        GetMgrConsole()->SetVerbosity(IConsole::Debug);
        GetMgrConsole()->AddConsole(&log);
        context = new RecordingContext(GetMgrConsole());
        static const int64_t attributes[] = {0};
        ASSERT_TRUE(context->CreateBeamkitContext(false, attributes));
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(effects.Init(GetMgrConsole(), context, nullptr));
    }
    // The order matters. The wrapper goes first because it holds shaders from both managers, then
    // the light manager, whose own shaders count in effects.live. Both live sets are checked
    // before the effects manager and the context shut down, as that could hide a leak.
    void TearDown() override
    {
        wrapper.Shutdown();
        lights.Shutdown();
        EXPECT_TRUE(context->live.empty()) << context->live.size() << " textures were not destroyed";
        EXPECT_TRUE(effects.live.empty()) << effects.live.size() << " shaders were not given back";
        effects.Shutdown();
        GetMgrBeamkit()->DestroyBeamkitContext(context);
        GetMgrConsole()->RemoveConsole(&log, false);
        GetMgrConsole()->SetVerbosity(_verbosity);
    }

    // Loads the corpus, with one text replaced when asked.
    void Load(const std::string& from = "", const std::string& to = "")
    {
        std::string text = CorpusText();
        ASSERT_FALSE(text.empty());
        // Only the first occurrence is replaced, and a missing text stops the load, so a changed
        // corpus line can't turn a failure case into a plain run unnoticed. An empty replacement
        // deletes the text. The ASSERTs here end only Load, not the calling test.
        if (!from.empty())
        {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        Corvane::Testing::WriteFileText(Testing::LibraryFolder().File("ies_variant.kfx"), text);
        Result result;
        ASSERT_TRUE(effects.AddLibrary("ies_variant.kfx", &result)) << ::testing::PrintToString(result.GetMessages());
    }
    void InitLights() { ASSERT_TRUE(lights.Init(&effects, GetMgrConsole())); }

    // The upload behind a texture input of the emission shader or of a texture lookup.
    const Upload& TextureOf(IShader* shader, const char* name)
    {
        // Returned when no live texture has the handle. Being static, it keeps the reference
        // valid, and its zero size then fails the size checks in ExpectUpload too.
        static const Upload none;
        const Upload* upload = context->Find(Value<BKtexture>(shader, name));
        EXPECT_NE(upload, nullptr) << name << " holds no live texture";
        return upload ? *upload : none;
    }
    static IShader* Lookup(IShader* emission, const char* name) { return Value<IShader*>(emission, name); }

    bool Logged(const std::string& text) const
    {
        for (const auto& entry : log.entries)
        {
            if (entry.level == IConsole::Error && entry.text.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    Corvane::Testing::RecordingConsole log;
    RecordingContext* context = nullptr;
    CountingMgrEffects effects;
    Effects::MgrLightShaders lights;
    IESShaderWrapper wrapper;

private:
    int _verbosity = 3;
};

void ExpectUpload(const Upload& upload, int width, int height, int filter, const std::vector<float>& texels,
                  const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(upload.width, width);
    EXPECT_EQ(upload.height, height);
    EXPECT_EQ(upload.format, IBKTexImage::kTF_L32F);
    EXPECT_EQ(upload.wrapMode, kRepeat);
    EXPECT_EQ(upload.minFilter, filter);
    EXPECT_EQ(upload.magFilter, filter);
    EXPECT_FALSE(upload.clientStorage) << "the profile belongs to its asset";
    EXPECT_EQ(upload.texels, texels);
}

std::vector<float> Values(const float* values, int count)
{
    return std::vector<float>(values, values + count);
}

// The profile's three lists as the textures behind the three inputs, whatever holds them.
void ExpectProfileTextures(const Upload& vert, const Upload& horz, const Upload& intensities, IAssetDataIES* data)
{
    // The sizes 3 and 2 belong to kProfile, so this helper fits that profile only. The expected
    // angles come from the asset itself, which tests the copy into the texture and not the
    // parsing. The intensities are spelled out: 100 / 100 = 1, 80 / 100 = 0.8, down to 10 / 100 =
    // 0.1.
    ExpectUpload(vert, 3, 1, kNearest, Values(data->GetAnglesVert(), 3), "vertical angles");
    ExpectUpload(horz, 2, 1, kNearest, Values(data->GetAnglesHorz(), 2), "horizontal angles");
    // Rows are horizontal angles; normalised to a largest value of 1.
    ExpectUpload(intensities, 3, 2, kLinear, {1.0f, 0.8f, 0.2f, 0.9f, 0.7f, 0.1f}, "intensities");
}

// Switching off does not unbind the inputs: each keeps a texture of one zero texel, with the same
// format, wrap mode and filter as its profile texture.
void ExpectSwitchedOffTextures(const Upload& vert, const Upload& horz, const Upload& intensities)
{
    ExpectUpload(vert, 1, 1, kNearest, {0.0f}, "vertical angles");
    ExpectUpload(horz, 1, 1, kNearest, {0.0f}, "horizontal angles");
    ExpectUpload(intensities, 1, 1, kLinear, {0.0f}, "intensities");
}

// Goes from profile to off and back on the plain form, where the textures sit directly on the
// emission shader's inputs. Each successful Update leaves three live textures; a higher count
// would mean an old set was left behind.
TEST_F(IESShaderWrapperTest, PlainFormFillsTheEmissionFromAProfileAndSwitchesItOff)
{
    Load();
    DataPtr data = Parse(kProfile);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(wrapper.Init(&effects, nullptr));
    IShader* emission = wrapper.GetShader();
    ASSERT_NE(emission, nullptr);
    EXPECT_EQ(emission->GetClassName(), "EmissionGoniophotometric");

    ASSERT_TRUE(wrapper.Update(data.get()));
    ExpectProfileTextures(TextureOf(emission, "m_sAnglesVert"), TextureOf(emission, "m_sAnglesHorz"),
                          TextureOf(emission, "m_sIntensities"), data.get());
    EXPECT_TRUE(Value<bool>(emission, "m_bEnabled"));
    // The counts and the type are the fourth to sixth numbers of the profile's line "1 1000 1 3 2
    // 1 1 0 0 0": 3, 2 and 1.
    EXPECT_EQ(Value<int>(emission, "m_iNumAnglesVert"), 3);
    EXPECT_EQ(Value<int>(emission, "m_iNumAnglesHorz"), 2);
    EXPECT_EQ(Value<int>(emission, "m_iType"), 1);
    EXPECT_EQ(Value<int>(emission, "m_iSymmetryHorz"), 2);
    EXPECT_EQ(context->live.size(), 3u);

    ASSERT_TRUE(wrapper.Update(nullptr));
    ExpectSwitchedOffTextures(TextureOf(emission, "m_sAnglesVert"), TextureOf(emission, "m_sAnglesHorz"),
                              TextureOf(emission, "m_sIntensities"));
    EXPECT_FALSE(Value<bool>(emission, "m_bEnabled"));
    EXPECT_EQ(context->live.size(), 3u) << "the profile's textures were replaced, not kept";

    ASSERT_TRUE(wrapper.Update(data.get()));
    EXPECT_TRUE(Value<bool>(emission, "m_bEnabled"));
    EXPECT_EQ(context->live.size(), 3u);
    EXPECT_TRUE(log.entries.empty() || !Logged("IES shader wrapper"));

    wrapper.Shutdown();
    EXPECT_EQ(wrapper.GetShader(), nullptr);
    EXPECT_TRUE(context->live.empty());
    EXPECT_TRUE(effects.live.empty());
}

// In the array form an input holds a lookup shader, and that shader's m_sBitmap holds the texture,
// so the checks take one step more than in the plain form. The on/off input is an int, m_iEnabled,
// in place of a bool.
TEST_F(IESShaderWrapperTest, LightArrayFormFillsEachLightThroughItsTextureLookups)
{
    Load();
    InitLights();
    DataPtr data = Parse(kProfile);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(wrapper.Init(&effects, &lights));
    IShader* light = wrapper.GetShader();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetClassName(), "EmissionGoniophotometricArray");

    // A second profile light of the same class must keep its own values.
    IESShaderWrapper other;
    // The second light is switched off before the first gets its profile. If the first light's
    // Update wrote to the wrong array element, the later checks on the second would see it.
    ASSERT_TRUE(other.Init(&effects, &lights));
    ASSERT_TRUE(other.Update(nullptr));

    ASSERT_TRUE(wrapper.Update(data.get()));
    IShader* vert = Lookup(light, "m_sAnglesVert");
    IShader* horz = Lookup(light, "m_sAnglesHorz");
    IShader* intensities = Lookup(light, "m_sIntensities");
    ASSERT_TRUE(vert && horz && intensities);
    EXPECT_EQ(std::set<IShader*>({vert, horz, intensities}).size(), 3u) << "one lookup per texture";
    for (IShader* lookup : {vert, horz, intensities})
    {
        EXPECT_EQ(lookup->GetClassName(), "TextureImageLod");
        IShader* coordGen = Value<IShader*>(lookup, "m_rCoordGen");
        ASSERT_NE(coordGen, nullptr);
        EXPECT_EQ(coordGen->GetClassName(), "CoordGenUVW");
        EXPECT_EQ(coordGen, Value<IShader*>(vert, "m_rCoordGen")) << "the lookups share one coordinate shader";
    }
    ExpectProfileTextures(TextureOf(vert, "m_sBitmap"), TextureOf(horz, "m_sBitmap"),
                          TextureOf(intensities, "m_sBitmap"), data.get());
    EXPECT_EQ(Value<int>(light, "m_iEnabled"), 1);
    EXPECT_EQ(Value<int>(light, "m_iNumAnglesVert"), 3);
    EXPECT_EQ(Value<int>(light, "m_iNumAnglesHorz"), 2);
    EXPECT_EQ(Value<int>(light, "m_iType"), 1);
    EXPECT_EQ(Value<int>(light, "m_iSymmetryHorz"), 2);

    IShader* otherLight = other.GetShader();
    EXPECT_EQ(Value<int>(otherLight, "m_iEnabled"), 0);
    EXPECT_NE(Lookup(otherLight, "m_sIntensities"), intensities);
    ExpectSwitchedOffTextures(TextureOf(Lookup(otherLight, "m_sAnglesVert"), "m_sBitmap"),
                              TextureOf(Lookup(otherLight, "m_sAnglesHorz"), "m_sBitmap"),
                              TextureOf(Lookup(otherLight, "m_sIntensities"), "m_sBitmap"));

    ASSERT_TRUE(wrapper.Update(nullptr));
    EXPECT_EQ(Value<int>(light, "m_iEnabled"), 0);
    ExpectSwitchedOffTextures(TextureOf(vert, "m_sBitmap"), TextureOf(horz, "m_sBitmap"),
                              TextureOf(intensities, "m_sBitmap"));
    EXPECT_EQ(context->live.size(), 6u);
    // TearDown shuts down only the fixture's wrapper, so this one must give back its shaders and
    // textures here.
    other.Shutdown();
}

// The light-array form gives its light back to the light shader manager and everything else to
// the effects manager, without an assertion; the wrapper can be initialised again.
TEST_F(IESShaderWrapperTest, LightArrayShutdownGivesEverythingBack)
{
    Load();
    InitLights();
    // Taken after the light manager is initialised, so shaders it already holds are not mistaken
    // for leaks below.
    const std::set<IShader*> before = effects.live;
    DataPtr data = Parse(kProfile);
    ASSERT_NE(data, nullptr);

    Corvane::Testing::RecordingAssertHandler asserts;
    Corvane::Testing::ScopedAssertHandler scoped(&asserts);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(wrapper.Init(&effects, &lights));
        ASSERT_TRUE(wrapper.Update(data.get()));
        auto* light = dynamic_cast<Effects::Shader_LightShader*>(wrapper.GetShader());
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->GetIndex(), 0);

        wrapper.Shutdown();
        // Had the light stayed, the next light of the class would take index 1.
        Result result;
        auto* next = dynamic_cast<Effects::Shader_LightShader*>(
            lights.CreateShader("EmissionGoniophotometricArray", &result));
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->GetIndex(), 0) << "the light was not given back";
        // The probe light must go back too; otherwise the wrapper's light in round two would not
        // get index 0.
        EXPECT_TRUE(lights.DestroyShader(next));
        EXPECT_EQ(wrapper.GetShader(), nullptr);
        EXPECT_TRUE(context->live.empty());
        // The class's one real shader stays with the light shader manager for the next light.
        std::set<IShader*> extra;
        for (IShader* shader : effects.live)
        {
            if (!before.count(shader))
                extra.insert(shader);
        }
        ASSERT_LE(extra.size(), 1u) << "texture lookups or the coordinate shader were not given back";
        for (IShader* shader : extra)
            EXPECT_EQ(shader->GetClassName(), "EmissionGoniophotometricArray");
    }
    EXPECT_TRUE(asserts.reports.empty()) << asserts.reports.front().message;
    // Shutting down twice is harmless.
    wrapper.Shutdown();
}

TEST_F(IESShaderWrapperTest, ReinitialisingReleasesTheEarlierForm)
{
    Load();
    InitLights();
    DataPtr data = Parse(kProfile);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(wrapper.Init(&effects, &lights));
    ASSERT_TRUE(wrapper.Update(data.get()));
    // Init is called on a live wrapper without a Shutdown in between, and switches from the
    // light-array form to the plain one. It has to release the old textures itself and makes no
    // new ones; these come with the next Update.
    ASSERT_TRUE(wrapper.Init(&effects, nullptr));
    EXPECT_TRUE(context->live.empty()) << "the earlier textures were kept";
    EXPECT_EQ(wrapper.GetShader()->GetClassName(), "EmissionGoniophotometric");
    ASSERT_TRUE(wrapper.Update(data.get()));
    EXPECT_EQ(context->live.size(), 3u);
}

// The effects manager is required in both forms; giving only the light manager is not enough.
// Without a successful Init, Update returns false for a profile and for null alike.
TEST_F(IESShaderWrapperTest, WithoutAnEffectsManagerOrInitNothingIsMade)
{
    Load();
    InitLights();
    DataPtr data = Parse(kProfile);
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(wrapper.Update(data.get())) << "before Init";
    EXPECT_FALSE(wrapper.Init(nullptr, nullptr));
    EXPECT_FALSE(wrapper.Init(nullptr, &lights));
    EXPECT_EQ(wrapper.GetShader(), nullptr);
    EXPECT_FALSE(wrapper.Update(data.get()));
    EXPECT_FALSE(wrapper.Update(nullptr));
    EXPECT_TRUE(context->live.empty());

    // A failed Init also drops the form that was working before it.
    ASSERT_TRUE(wrapper.Init(&effects, nullptr));
    ASSERT_TRUE(wrapper.Update(data.get()));
    EXPECT_FALSE(wrapper.Init(nullptr, nullptr));
    EXPECT_EQ(wrapper.GetShader(), nullptr);
    EXPECT_TRUE(context->live.empty());
}

// Libraries that lack a class or an input the wrapper needs: Init (or the first Update that
// needs the input) fails with the reason on the console and leaves no shader or texture behind.
TEST_F(IESShaderWrapperTest, MissingClassesAndInputsFailWithTheirMessages)
{
    enum Step
    {
        kInit,
        // Init succeeds and Update with a profile fails, but switching off works, because it
        // doesn't write the missing input.
        kUpdateProfile,
        // The input is written for a profile and for null, so both updates fail.
        kUpdateBoth,
    };
    struct Case
    {
        const char* name;
        bool lightArray;
        const char* from;
        const char* to;
        Step fails;
        const char* message;
    };
    // The step at which a case fails shows when the wrapper writes that input. The lookups'
    // m_rCoordGen is set in Init, textures and the enabled switch in each Update, type and
    // symmetry only for a profile. The enabled case keeps the name and changes the type from bool
    // to int, so a type mismatch must fail as well.
    const Case cases[] = {
        {"plain class", false, "class EmissionGoniophotometric :", "class EmissionOther :", kInit,
         "Could not create shader named \"EmissionGoniophotometric\""},
        {"array class", true, "class EmissionGoniophotometricArray :", "class EmissionOtherArray :", kInit,
         "IES shader wrapper: can't create the light-array emission shader"},
        {"texture lookup class", true, "class TextureImageLod :", "class TextureOther :", kInit,
         "Could not create shader named \"TextureImageLod\""},
        {"coordinate class", true, "class CoordGenUVW :", "class CoordGenOther :", kInit,
         "Could not create shader named \"CoordGenUVW\""},
        {"plain texture input", false, "input sampler2D m_sIntensities;", "input sampler2D m_sOther;", kUpdateBoth,
         "IES shader wrapper: can't set \"m_sIntensities\" of \"EmissionGoniophotometric\""},
        {"lookup coordinate input", true, "input ICoordGen m_rCoordGen;", "input ICoordGen m_rOther;", kInit,
         "IES shader wrapper: can't set \"m_rCoordGen\" of \"TextureImageLod\""},
        {"plain symmetry input", false, "input int m_iSymmetryHorz = 0;", "", kUpdateProfile,
         "IES shader wrapper: can't set \"m_iSymmetryHorz\" of \"EmissionGoniophotometric\""},
        {"array type input", true, "input int m_iType[];", "", kUpdateProfile,
         "IES shader wrapper: can't set \"m_iType\" of \"EmissionGoniophotometricArray\""},
        {"plain enabled input", false, "input bool m_bEnabled = false;", "input int m_bEnabled = 0;", kUpdateBoth,
         "IES shader wrapper: can't set \"m_bEnabled\" of \"EmissionGoniophotometric\""},
        {"lookup bitmap input", true, "input sampler2D m_sBitmap;", "input sampler2D m_sOther;", kUpdateBoth,
         "IES shader wrapper: can't set \"m_sBitmap\" of \"TextureImageLod\""},
    };
    DataPtr data = Parse(kProfile);
    ASSERT_NE(data, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Restarting the effects manager keeps one case's altered classes from serving the next.
        effects.Shutdown();
        ASSERT_TRUE(effects.Init(GetMgrConsole(), context, nullptr));
        Load(c.from, c.to);
        lights.Shutdown();
        if (c.lightArray)
            InitLights();
        const std::set<IShader*> before = effects.live;
        log.entries.clear();

        const bool initialised = wrapper.Init(&effects, c.lightArray ? &lights : nullptr);
        EXPECT_EQ(initialised, c.fails != kInit);
        if (initialised)
        {
            EXPECT_EQ(wrapper.Update(data.get()), false);
            EXPECT_TRUE(context->live.empty()) << "a failed update kept its textures";
            EXPECT_EQ(wrapper.Update(nullptr), c.fails != kUpdateBoth);
            // When switching off works, its one-texel textures are still live and in use, so
            // emptiness is checked only if both updates failed.
            if (c.fails == kUpdateBoth)
            {
                EXPECT_TRUE(context->live.empty());
            }
            wrapper.Shutdown();
        }
        else
        {
            EXPECT_EQ(wrapper.GetShader(), nullptr);
            std::set<IShader*> extra;
            for (IShader* shader : effects.live)
            {
                if (!before.count(shader))
                    extra.insert(shader);
            }
            EXPECT_LE(extra.size(), 1u) << "a failed Init kept its shaders";
        }
        EXPECT_TRUE(Logged(c.message)) << ::testing::PrintToString(log.Texts());
        // The light manager's shaders come from effects, which the next round shuts down first.
        lights.Shutdown();
    }
}

// Each failure is injected, checked and then undone on the same wrapper, which must stay usable
// throughout. A failing Update has to release what it had already made.
TEST_F(IESShaderWrapperTest, TextureFailuresAndEmptyProfilesLeaveNoTextures)
{
    Load();
    DataPtr data = Parse(kProfile);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(wrapper.Init(&effects, nullptr));
    IShader* emission = wrapper.GetShader();

    // The third texture cannot be made.
    context->creationsBeforeFailure = 2;
    log.entries.clear();
    // Two textures are made before the third creation returns null; both must be gone again when
    // Update returns.
    EXPECT_FALSE(wrapper.Update(data.get()));
    EXPECT_TRUE(context->live.empty());
    EXPECT_TRUE(Logged("IES shader wrapper: can't create the profile textures"));
    context->creationsBeforeFailure = -1;

    // Update makes new textures, and those take the flag when they are created. Both the profile
    // and the switched-off path must fail to upload.
    context->failUploads = true;
    log.entries.clear();
    EXPECT_FALSE(wrapper.Update(data.get()));
    EXPECT_FALSE(wrapper.Update(nullptr));
    EXPECT_TRUE(context->live.empty());
    EXPECT_TRUE(Logged("IES shader wrapper: can't upload the profile textures"));
    context->failUploads = false;

    // A profile without angles, made by hand (the parser never gives one).
    AssetDataIES empty;
    empty.photometricType = 1;
    log.entries.clear();
    EXPECT_FALSE(wrapper.Update(&empty));
    EXPECT_TRUE(context->live.empty());
    EXPECT_TRUE(Logged("IES shader wrapper: the profile has no angles or no intensities"));
    empty.numAnglesVert = 2;
    empty.numAnglesHorz = 1;
    EXPECT_FALSE(wrapper.Update(&empty)) << "counts without lists";
    EXPECT_TRUE(context->live.empty());

    // A working update afterwards still fills everything.
    ASSERT_TRUE(wrapper.Update(data.get()));
    EXPECT_EQ(Value<int>(emission, "m_iNumAnglesVert"), 3);
}

}
}
