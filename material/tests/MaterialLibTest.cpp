/*
 * Loads a library file, built as a tree and written to bytes, and checks what the library makes of
 * it: root shaders with networks below them, cached descriptions, error messages and bound values.
 * LibraryFile supplies the materials, MaterialLibTest gives an initialised and loaded library, and
 * CallerBinding plays the caller whose values compete with the file's. A description is requested
 * with GetMaterial and then fed through UpdateParameters or SetMaterial, after which the shader
 * inputs are read back. The MaterialLibLoadTest cases work without an effects manager and deal
 * mainly with loading from memory, assets and paths.
 */
#include "material/MaterialLib.h"

#include "core/IAsset.h"
#include "entities/MaterialEffect.h"
#include "material/MaterialDesc.h"
#include "material/MaterialLibImpl.h"
#include "material/MaterialTemplate.h"
#include "material/tests/MaterialTestSupport.h"
#include "testsupport/TempDir.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Corvane::Material::Testing {
namespace {

// A binding that answers from tables and records the side it was asked on.
class CallerBinding : public IMaterialBinding
{
public:
    // Types are a table of their own, independent of the values, so a test can claim a type that
    // its value does not have. The count check comes first because operator[] would insert the
    // name.
    ValueType GetValueType(const std::string& name) override { return types.count(name) ? types[name] : kValueType_None; }
    bool GetValue(const std::string& name, Vector3f& out) override
    {
        // Noted before the lookup, so a question that gets no answer counts too, with the side
        // this binding is set to at that moment.
        asked.emplace_back(name, GetSide());
        if (!vectors.count(name))
            return false;
        out = vectors[name];
        return true;
    }
    bool GetValue(const std::string& name, float& out) override
    {
        asked.emplace_back(name, GetSide());
        if (!floats.count(name))
            return false;
        out = floats[name];
        return true;
    }
    bool GetValue(const std::string& name, std::string& out) override
    {
        // String and channel questions leave no entry in asked; both are answered from the same
        // texts table.
        if (!texts.count(name))
            return false;
        out = texts[name];
        return true;
    }
    bool GetCoord(const std::string& name, std::string& out) override
    {
        if (!texts.count(name))
            return false;
        out = texts[name];
        return true;
    }

    std::map<std::string, ValueType> types;
    std::map<std::string, Vector3f> vectors;
    std::map<std::string, float> floats;
    std::map<std::string, std::string> texts;
    // Name and side of the float and vector questions, in the order they came.
    std::vector<std::pair<std::string, Side>> asked;
};

// Holds loaded bytes the way the asset manager's assets do.
class BytesAsset : public IAsset, public IAssetData
{
public:
    // With loaded false the asset reports Unloaded and hands out no data object, whatever bytes it
    // was given.
    explicit BytesAsset(std::string bytes, bool loaded = true) : _bytes(std::move(bytes)), _loaded(loaded) {}
    bool Probe(const Path&, int) override { return true; }
    Status GetStatus() override { return _loaded ? Loaded : Unloaded; }
    const Path& GetPath() override { return _path; }
    int GetType() override { return 2; }
    IAssetData* GetAssetData() override { return _loaded ? this : nullptr; }
    size_t GetDataSize() override { return _bytes.size(); }
    const char* GetData() override { return _bytes.data(); }
    bool Load(IAssetDataTranslator*) override { return true; }
    void Unload() override {}
    // Tests keep these assets on the stack, so references are not counted: Release answers 1 and
    // DeleteThis does nothing, and no release can end the object.
    void AddRef() override {}
    unsigned Release() override { return 1; }
    unsigned GetRefCount() override { return 1; }
    size_t GetSize() override { return _bytes.size(); }
    void DeleteThis() override {}

private:
    std::string _bytes;
    bool _loaded;
    Path _path;
};

// The library file of these tests: a painted network with bound colour, gloss and channel, its
// materials, and materials whose template is missing or broken.
SingleFile LibraryFile()
{
    SingleFile file;
    // Bind pairs a shader input with a parameter name that a material may supply; Child hangs
    // another shader on an input. No material below gives count or tint a value, so those are left
    // to the caller or to SetParameter.
    NodeBuilder painted = AddNetwork(file, "painted", "Paint");
    painted.Bind("m_vColor", "colour").Bind("m_fGloss", "gloss").Bind("m_vUV", "uv").Bind("m_iCount", "count");
    painted.Child("m_rBase", "Tint").Bind("m_vTint", "tint");
    // Hangs a shader on m_fGloss, which takes a number and not a connection, so a request for this
    // network fails with a bad shader input.
    AddNetwork(file, "broken", "Paint").Child("m_fGloss", "Tint");
    AddNetwork(file, "matte", "Matte").Bind("m_vUV", "uv").Child("m_rBase", "Tint");

    MaterialFile& red = AddMaterial(file, "red", "painted");
    red.params["colour"] = std::make_unique<Vec3ParamFile>(1.0f, 0.0f, 0.0f);
    red.params["gloss"] = std::make_unique<FloatParamFile>(0.25f);
    red.params["uv"] = std::make_unique<StringParamFile>("FrontUVQ");
    // No network binds label, and the hint after it carries no value; they are there for the
    // lookups by name and type.
    red.params["label"] = std::make_unique<StringParamFile>("shiny");
    red.params["hint"] = std::make_unique<UISliderParamFile>();
    // There is no gloss here, so tests expect 0.5 on blue's shader where red shows 0.25. That
    // tells an input left alone from one set by the file.
    MaterialFile& blue = AddMaterial(file, "blue", "painted");
    blue.params["colour"] = std::make_unique<Vec3ParamFile>(0.0f, 0.0f, 1.0f);
    blue.params["uv"] = std::make_unique<StringParamFile>("BackUVQ");
    // The names are picked so that a and b joined with a bar equal the third name.
    AddMaterial(file, "a", "painted");
    AddMaterial(file, "b", "painted");
    AddMaterial(file, "a|b", "painted");
    // A template is looked up only when its material is requested, so the file loads even with
    // this one in it.
    AddMaterial(file, "lost", "nowhere");
    AddMaterial(file, "cracked", "broken");
    AddMaterial(file, "grey", "matte").params["uv"] = std::make_unique<StringParamFile>("FrontUVQ");
    // Any text is a legal string in the file; it is the shader that turns this one down when it is
    // bound.
    AddMaterial(file, "smudged", "painted").params["uv"] = std::make_unique<StringParamFile>("not a channel");
    return file;
}

class MaterialLibTest : public EffectsTest
{
public:
    void SetUp() override
    {
        // The base goes first because mgr, which Init needs, comes from it.
        EffectsTest::SetUp();
        lib = std::make_unique<MaterialLib>();
        lib->Init(&mgr);
        const std::string bytes = Bytes(LibraryFile());
        Result result;
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests may
        // rely on a loaded library.
        ASSERT_TRUE(lib->LoadLibraryW(bytes.data(), static_cast<int>(bytes.size()), &result)) << Messages(result);
    }
    void TearDown() override
    {
        // The library works with mgr and therefore has to be gone before the base is torn down.
        lib.reset();
        EffectsTest::TearDown();
    }
    MaterialLibImpl& Impl() { return *lib->GetImplementation(); }
    // Counts the shaders that exist from a network's template, 0 also when there is no template.
    // Comparing the count before and after a request shows whether networks were built or given
    // back.
    size_t ShadersOf(const std::string& network)
    {
        auto* t = static_cast<MaterialTemplate*>(Impl().GetTemplate(network));
        return t ? t->GetShaderCount() : 0;
    }

    std::unique_ptr<MaterialLib> lib;
};

TEST_F(MaterialLibTest, ASingleSidedMaterialHangsItsNetworkUnderTheSingleRoot)
{
    Result result;
    MaterialDesc* red = lib->GetMaterial("red", &result);
    ASSERT_NE(red, nullptr) << Messages(result);
    EXPECT_EQ(red->GetRootShader()->GetClassName(), "SurfaceSingle");
    ASSERT_NE(red->GetFrontShader(), nullptr);
    EXPECT_EQ(red->GetFrontShader()->GetClassName(), "Paint");
    // A single-sided description has no back network, and its effect stays null until SetMaterial
    // attaches one.
    EXPECT_EQ(red->GetBackShader(), nullptr);
    EXPECT_EQ(Connected(red->GetRootShader(), "m_rFrontSurface"), red->GetFrontShader());
    EXPECT_EQ(Coord(red->GetRootShader(), "m_vFrontCoord"), "FrontUVQ");
    EXPECT_EQ(red->GetMaterialEffect(), nullptr);
    EXPECT_EQ(red->GetMgrEffects(), &mgr);

    // Cached: the same description again, nothing new made.
    const size_t shaders = ShadersOf("painted");
    EXPECT_EQ(lib->GetMaterial("red", nullptr), red);
    EXPECT_EQ(ShadersOf("painted"), shaders);

    // A second material of the network has its own root and shaders, from the same template.
    MaterialDesc* blue = lib->GetMaterial("blue", nullptr);
    ASSERT_NE(blue, nullptr);
    EXPECT_NE(blue->GetRootShader(), red->GetRootShader());
    EXPECT_NE(blue->GetFrontShader(), red->GetFrontShader());
    // Both materials share one template, while the shader count doubles because each gets a full
    // copy of the network.
    EXPECT_EQ(Impl().GetTemplateCount(), 1u);
    EXPECT_EQ(ShadersOf("painted"), 2 * shaders);
}

TEST_F(MaterialLibTest, APairHangsBothNetworksUnderTheDoubleRoot)
{
    Result result;
    MaterialDesc* pair = lib->GetMaterial("red", "blue", &result);
    ASSERT_NE(pair, nullptr) << Messages(result);
    Effects::IShader* root = pair->GetRootShader();
    EXPECT_EQ(root->GetClassName(), "SurfaceDouble");
    EXPECT_EQ(Connected(root, "m_rFrontSurface"), pair->GetFrontShader());
    EXPECT_EQ(Connected(root, "m_rBackSurface"), pair->GetBackShader());
    ASSERT_NE(pair->GetBackShader(), nullptr);
    // Both sides use the network painted, so only separate copies let them hold different values.
    EXPECT_NE(pair->GetBackShader(), pair->GetFrontShader());
    // The root's two channels come from the uv of the material on that side: FrontUVQ from red,
    // BackUVQ from blue.
    EXPECT_EQ(Coord(root, "m_vFrontCoord"), "FrontUVQ");
    EXPECT_EQ(Coord(root, "m_vBackCoord"), "BackUVQ");
    EXPECT_EQ(lib->GetMaterial("red", "blue", nullptr), pair);
}

// A network complete in itself: the roots' channels must be named before it is connected.
TEST_F(MaterialLibTest, CompleteNetworksConnectUnderBothRoots)
{
    Result result;
    MaterialDesc* single = lib->GetMaterial("grey", &result);
    ASSERT_NE(single, nullptr) << Messages(result);
    EXPECT_EQ(Connected(single->GetRootShader(), "m_rFrontSurface")->GetClassName(), "Matte");
    // The same material on both sides still needs two copies of its network.
    MaterialDesc* pair = lib->GetMaterial("grey", "grey", &result);
    ASSERT_NE(pair, nullptr) << Messages(result);
    EXPECT_NE(pair->GetFrontShader(), pair->GetBackShader());
    // With neither an effect nor a caller, the values can come only from the file.
    EXPECT_TRUE(pair->UpdateParameters(nullptr, nullptr));
    EXPECT_EQ(Coord(pair->GetFrontShader(), "m_vUV"), "FrontUVQ");
}

TEST_F(MaterialLibTest, TheNameWithABarAndThePairAreDifferentRequests)
{
    // Were requests cached under the joined text, both would be a|b and the second would be handed
    // the first one's description.
    MaterialDesc* single = lib->GetMaterial("a|b", nullptr);
    MaterialDesc* pair = lib->GetMaterial("a", "b", nullptr);
    ASSERT_NE(single, nullptr);
    ASSERT_NE(pair, nullptr);
    EXPECT_NE(single, pair);
    EXPECT_EQ(single->GetRootShader()->GetClassName(), "SurfaceSingle");
    EXPECT_EQ(pair->GetRootShader()->GetClassName(), "SurfaceDouble");
    EXPECT_EQ(lib->GetMaterial("a|b", nullptr), single);
    EXPECT_EQ(lib->GetMaterial("a", "b", nullptr), pair);
    // Four requests but two roots: the repeats were served from what was there.
    EXPECT_EQ(Impl().GetRootCount(), 2u);
}

TEST_F(MaterialLibTest, FailedRequestsReportLeaveNothingAndAreRetried)
{
    // The messages are compared in order, the cause first and the outer message last, which names
    // a pair as front|back.
    struct Case
    {
        const char* front;
        const char* back; // null for a single-sided request
        std::vector<std::string> messages;
    } cases[] = {
        {"missing", nullptr, {"Couldn't find material (missing) in library", "Can't create material - missing"}},
        {"lost", nullptr, {"Couldn't find template (nowhere)", "Can't create material - lost"}},
        {"missing", "red", {"Couldn't find front material (missing) in library", "Can't create material - missing|red"}},
        {"red", "missing", {"Couldn't find back material (missing) in library", "Can't create material - red|missing"}},
        {"red", "lost", {"Couldn't find template (nowhere)", "Can't create material - red|lost"}},
        {"cracked", nullptr, {"Bad shader input Paint::m_fGloss", "Can't create material - cracked"}},
        {"red", "cracked", {"Bad shader input Paint::m_fGloss", "Can't create material - red|cracked"}},
    };
    for (const Case& c : cases)
    {
        // The second attempt must report the same texts. A failure remembered as a plain null
        // would lose its cause, and a half-built description left in the cache would look like a
        // success.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            Result result;
            MaterialDesc* desc = c.back ? lib->GetMaterial(c.front, c.back, &result) : lib->GetMaterial(c.front, &result);
            EXPECT_EQ(desc, nullptr) << c.front;
            EXPECT_EQ(result.GetMessages(), c.messages) << c.front << " attempt " << attempt;
        }
    }
    // No root and no network of a failed request stays; the templates do.
    EXPECT_EQ(Impl().GetRootCount(), 0u);
    // The pair of red and cracked fails because of its back alone, so a zero for painted shows
    // that no copy of red's network was left behind.
    EXPECT_EQ(ShadersOf("painted"), 0u);
    EXPECT_EQ(ShadersOf("broken"), 0u);
    // These are painted and broken; asking for nowhere adds no template.
    EXPECT_EQ(Impl().GetTemplateCount(), 2u);
}

TEST_F(MaterialLibTest, AFailedPairKeepsTheNetworksOfOtherMaterials)
{
    ASSERT_NE(lib->GetMaterial("red", nullptr), nullptr);
    // These shaders belong to a description that succeeded. Clearing up after the failed pair must
    // not take them along, although its front comes from the same template.
    const size_t shaders = ShadersOf("painted");
    EXPECT_EQ(lib->GetMaterial("red", "cracked", nullptr), nullptr);
    EXPECT_EQ(ShadersOf("painted"), shaders);
    EXPECT_NE(lib->GetMaterial("red", nullptr)->GetFrontShader(), nullptr);
}

TEST(MaterialLibLoadTest, BeforeInitOnlyTheOuterMessage)
{
    MaterialLib lib;
    const std::string bytes = Bytes(LibraryFile());
    // Loading and dumping need no effects manager; a request does, and before Init it fails
    // without naming a cause.
    ASSERT_TRUE(lib.LoadLibraryW(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    Result result;
    EXPECT_EQ(lib.GetMaterial("red", &result), nullptr);
    EXPECT_EQ(result.GetMessages(), std::vector<std::string>{"Can't create material - red"});
    EXPECT_EQ(lib.Dump(), LibraryFile().Dump(0));
}

TEST(MaterialLibLoadTest, FilesFromMemoryAssetsAndPaths)
{
    SingleFile first;
    AddMaterial(first, "m", "from-first");
    SingleFile second;
    AddMaterial(second, "m", "from-second");
    AddMaterial(second, "n", "only-second");

    MaterialLib lib;
    // Without a file the dump is empty, not a pair of braces.
    EXPECT_EQ(lib.Dump(), "");
    Result result;
    BytesAsset asset(Bytes(first));
    ASSERT_TRUE(lib.LoadLibraryW(asset, &result)) << Messages(result);
    Corvane::Testing::TempDir folder;
    const std::string path = (folder.Path() / "second.mtl").string();
    {
        // The inner block closes the stream, so the bytes are written out before the library opens
        // the path.
        std::ofstream out(path, std::ios::binary);
        out << Bytes(second);
    }
    ASSERT_TRUE(lib.LoadLibraryW(path, &result)) << Messages(result);
    // The file loaded first wins.
    EXPECT_EQ(lib.GetImplementation()->FindMaterial("m")->templateName, "from-first");
    // The second file is searched too, although its m is hidden by the first one's.
    EXPECT_EQ(lib.GetImplementation()->FindMaterial("n")->templateName, "only-second");
    // Dumps are joined in load order and still show the hidden m.
    EXPECT_EQ(lib.Dump(), first.Dump(0) + second.Dump(0));

    const std::string missing = (folder.Path() / "none.mtl").string();
    EXPECT_FALSE(lib.LoadLibraryW(missing, &result));
    EXPECT_EQ(result.GetMessages().back(), "Couldn't open file '" + missing + "'");
    // A folder opens but does not read.
    const size_t before = result.GetMessages().size();
    EXPECT_FALSE(lib.LoadLibraryW(folder.Path().string(), &result));
    // One message is required, but its wording is left open.
    EXPECT_EQ(result.GetMessages().size(), before + 1);
    // An asset without data and a null pointer with a negative size are refused as well. The dump
    // at the end shows that none of the four failed loads touched the files already held.
    BytesAsset unloaded("", false);
    EXPECT_FALSE(lib.LoadLibraryW(unloaded, &result));
    EXPECT_FALSE(lib.LoadLibraryW(nullptr, -1, &result));
    EXPECT_EQ(lib.Dump(), first.Dump(0) + second.Dump(0));
}

// Only a regular file of a bounded size is read: a FIFO would block its open until a writer came,
// a link to a device would read without end, an oversized file would be held whole in memory.
TEST(MaterialLibLoadTest, PathsThatAreNoRegularFileOrTooLargeAreRefusedUnread)
{
    Corvane::Testing::TempDir folder;
    const std::string fifo = (folder.Path() / "fifo.mtl").string();
    // The set-up calls must succeed, because a path that does not exist is refused too, with
    // another message, and would hide what is tested here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = (folder.Path() / "zero.mtl").string();
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    const std::string large = (folder.Path() / "large.mtl").string();
    {
        // Sparse: one byte beyond the bound costs no disk.
        std::ofstream out(large, std::ios::binary);
    }
    // Grows the empty file to one byte over kMaxFileBytes, the smallest size that has to be
    // refused.
    ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(MaterialLibImpl::kMaxFileBytes + 1)), 0);

    const struct
    {
        std::string path;
        std::string message;
    } cases[] = {
        {fifo, "Material library '" + fifo + "' is not a regular file"},
        {device, "Material library '" + device + "' is not a regular file"},
        {large, "Material library '" + large + "' has " + std::to_string(MaterialLibImpl::kMaxFileBytes + 1) +
                    " bytes, more than the " + std::to_string(MaterialLibImpl::kMaxFileBytes) +
                    " a material library may have"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        MaterialLib lib;
        Result result;
        // Runs on another thread, so that a load blocked in opening the FIFO shows up as a timeout
        // after 20 seconds instead of hanging the run.
        auto load = std::async(std::launch::async, [&] { return lib.LoadLibraryW(c.path, &result); });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            // Blocked in the FIFO's open: a writer that closes at once lets it go on.
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            // On a FIFO the non-blocking open for writing fails at once when no reader is waiting,
            // so there may be no descriptor to close.
            if (writer >= 0)
                ::close(writer);
            // The thread uses lib and result by reference and has to end before they go out of
            // scope.
            load.wait();
            ADD_FAILURE() << "the load blocked";
            continue;
        }
        EXPECT_FALSE(load.get());
        EXPECT_EQ(result.GetMessages(), std::vector<std::string>{c.message});
        EXPECT_EQ(lib.Dump(), "");
    }
}

TEST(MaterialLibLoadTest, BadFilesFailWithTheReadersTextAndChangeNothing)
{
    // Starts from the file that the fixture loads, so the damage is what makes a case fail.
    // Dropping three bytes cuts into the last string, the uv of smudged.
    const std::string good = Bytes(LibraryFile());
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"wrong magic", "XNDM" + good.substr(4)},
        {"truncated", good.substr(0, good.size() - 3)},
        {"empty", ""},
    };
    for (const Case& c : cases)
    {
        MaterialLib lib;
        Result result;
        EXPECT_FALSE(lib.LoadLibraryW(c.bytes.data(), static_cast<int>(c.bytes.size()), &result)) << c.name;
        // The reader's failure text stands alone; no outer message is added to it.
        ASSERT_EQ(result.GetMessages().size(), 1u) << c.name;
        EXPECT_NE(result.GetMessages()[0].find(": iostream stream error"), std::string::npos) << result.GetMessages()[0];
        EXPECT_EQ(lib.Dump(), "") << c.name;
    }
}

TEST_F(MaterialLibTest, TheDescriptionsBindingAsksTheFileFirstForTypesAndTheCallerFirstForValues)
{
    MaterialDesc* red = lib->GetMaterial("red", nullptr);
    ASSERT_NE(red, nullptr);
    CallerBinding caller;
    // gloss is a number in the file but claimed as a string here, and own is unknown to the file.
    // The first must come out with the file's type, the second with the caller's.
    caller.types = {{"gloss", IMaterialBinding::kValueType_String}, {"own", IMaterialBinding::kValueType_Float}};
    // Competes with the file's 0.25, as the colour after it does with the file's 1, 0, 0; for
    // values the caller wins.
    caller.floats["gloss"] = 0.75f;
    caller.vectors["colour"] = Vector3f(0, 1, 0);
    MaterialDesc::Binding binding(red, nullptr, &caller);

    EXPECT_EQ(binding.GetValueType("gloss"), IMaterialBinding::kValueType_Float);
    EXPECT_EQ(binding.GetValueType("label"), IMaterialBinding::kValueType_String);
    // hint is present in the file but has no value, so it has no type to offer.
    EXPECT_EQ(binding.GetValueType("hint"), IMaterialBinding::kValueType_None);
    EXPECT_EQ(binding.GetValueType("own"), IMaterialBinding::kValueType_Float);
    float gloss = 0;
    EXPECT_TRUE(binding.GetValue("gloss", gloss));
    EXPECT_EQ(gloss, 0.75f);
    Vector3f colour;
    EXPECT_TRUE(binding.GetValue("colour", colour));
    EXPECT_EQ(colour, Vector3f(0, 1, 0));

    // Without a caller the file's own values show through: 0.25 for gloss and 1, 0, 0 for colour.
    MaterialDesc::Binding fileOnly(red, nullptr, nullptr);
    EXPECT_TRUE(fileOnly.GetValue("gloss", gloss));
    EXPECT_EQ(gloss, 0.25f);
    EXPECT_TRUE(fileOnly.GetValue("colour", colour));
    EXPECT_EQ(colour, Vector3f(1, 0, 0));
    std::string text;
    EXPECT_TRUE(fileOnly.GetCoord("uv", text));
    EXPECT_EQ(text, "FrontUVQ");
    EXPECT_TRUE(fileOnly.GetValue("label", text));
    EXPECT_EQ(text, "shiny");
    // Wrong kinds and unknown names answer false.
    EXPECT_FALSE(fileOnly.GetValue("label", gloss));
    EXPECT_FALSE(fileOnly.GetValue("gloss", colour));
    EXPECT_FALSE(fileOnly.GetValue("nothing", gloss));
    IBKTexImage2D* image = nullptr;
    EXPECT_FALSE(fileOnly.GetValue("colour", image));
    EXPECT_EQ(fileOnly.GetEffect(), nullptr);
    // On a single-sided material both values of the side flag lead to the same parameter.
    EXPECT_EQ(red->FindParam("gloss", true), red->FindParam("gloss", false));
    EXPECT_EQ(red->FindParam("nothing", false), nullptr);
}

TEST_F(MaterialLibTest, UpdateParametersBindsEachSideFromTheCallerThenTheFile)
{
    MaterialDesc* pair = lib->GetMaterial("red", "blue", nullptr);
    ASSERT_NE(pair, nullptr);
    CallerBinding caller;
    // 6.5 must arrive as 7 in the integer input: cutting off the fraction would give 6, and so
    // would rounding halves to even.
    caller.floats["count"] = 6.5f;
    caller.texts["uv"] = "CallerUV";
    EXPECT_TRUE(pair->UpdateParameters(nullptr, &caller));

    Effects::IShader* front = pair->GetFrontShader();
    Effects::IShader* back = pair->GetBackShader();
    EXPECT_EQ(Value<Vector3f>(front, "m_vColor"), Vector3f(1, 0, 0));
    EXPECT_EQ(Value<Vector3f>(back, "m_vColor"), Vector3f(0, 0, 1));
    EXPECT_EQ(Value<float>(front, "m_fGloss"), 0.25f);
    // Neither the caller nor blue offers a gloss, so this input is left as it was.
    EXPECT_EQ(Value<float>(back, "m_fGloss"), 0.5f);
    EXPECT_EQ(Value<int>(front, "m_iCount"), 7);
    EXPECT_EQ(Value<int>(back, "m_iCount"), 7);
    // The caller's text wins over the FrontUVQ that red has in the file.
    EXPECT_EQ(Coord(front, "m_vUV"), "CallerUV");
    // Each side was asked on its own side; the caller is left on the back.
    bool frontAsked = false;
    bool backAsked = false;
    for (const auto& [name, side] : caller.asked)
    {
        frontAsked = frontAsked || side == IMaterialBinding::kSide_Front;
        backAsked = backAsked || side == IMaterialBinding::kSide_Back;
    }
    EXPECT_TRUE(frontAsked);
    EXPECT_TRUE(backAsked);
    // The side is not put back after an update, so code that goes on using the binding must not
    // assume the front.
    EXPECT_EQ(caller.GetSide(), IMaterialBinding::kSide_Back);

    // Values set by name go to one side only.
    EXPECT_TRUE(pair->SetParameter(nullptr, "gloss", 0.125f, false));
    // A false last argument means the back; the front still has the file's 0.25.
    EXPECT_EQ(Value<float>(back, "m_fGloss"), 0.125f);
    EXPECT_EQ(Value<float>(front, "m_fGloss"), 0.25f);
    EXPECT_TRUE(pair->SetParameter(nullptr, "tint", Vector3f(0.5f, 0.5f, 0.5f), true));
    // tint is bound on the shader below Paint, so setting by name reaches nested shaders too,
    // while the back's copy keeps 1, 1, 1.
    EXPECT_EQ(Value<Vector3f>(Connected(front, "m_rBase"), "m_vTint"), Vector3f(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(Value<Vector3f>(Connected(back, "m_rBase"), "m_vTint"), Vector3f(1, 1, 1));
    // count feeds an integer input, and a vector is not converted to one.
    EXPECT_FALSE(pair->SetParameter(nullptr, "count", Vector3f(1, 1, 1), true));
}

TEST_F(MaterialLibTest, EachMaterialKeepsItsLookAfterAnotherIsSet)
{
    MaterialDesc* red = lib->GetMaterial("red", nullptr);
    MaterialDesc* blue = lib->GetMaterial("blue", nullptr);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    Entities::MaterialEffect redEffect;
    Entities::MaterialEffect blueEffect;
    // Both materials come from one template and bind the same names. The values of red are checked
    // only after blue has been set, so anything stored in common would show up as blue's values on
    // red.
    EXPECT_TRUE(red->SetMaterial(&redEffect, "red"));
    EXPECT_TRUE(blue->SetMaterial(&blueEffect, "blue"));
    EXPECT_EQ(red->GetMaterialEffect(), &redEffect);
    EXPECT_EQ(redEffect.GetRootShader(), red->GetRootShader());
    EXPECT_EQ(Value<Vector3f>(red->GetFrontShader(), "m_vColor"), Vector3f(1, 0, 0));
    EXPECT_EQ(Value<float>(red->GetFrontShader(), "m_fGloss"), 0.25f);
    EXPECT_EQ(Coord(red->GetFrontShader(), "m_vUV"), "FrontUVQ");
    EXPECT_EQ(Value<Vector3f>(blue->GetFrontShader(), "m_vColor"), Vector3f(0, 0, 1));
    EXPECT_EQ(Value<float>(blue->GetFrontShader(), "m_fGloss"), 0.5f);
    EXPECT_EQ(Coord(blue->GetFrontShader(), "m_vUV"), "BackUVQ");
}

TEST_F(MaterialLibTest, SetMaterialNamesTheEffectAndReportsWhatItCannotBind)
{
    MaterialDesc* pair = lib->GetMaterial("red", "blue", nullptr);
    ASSERT_NE(pair, nullptr);
    Entities::MaterialEffect effect;
    EXPECT_TRUE(pair->SetMaterial(&effect, "red|blue|x"));
    // Both bars of the name become underscores before the manager sees it.
    EXPECT_EQ(mgr.names, std::vector<std::string>{"red_blue_x"});
    EXPECT_EQ(effect.GetRootShader(), pair->GetRootShader());
    // Each side has its own file's values.
    EXPECT_EQ(Value<Vector3f>(pair->GetBackShader(), "m_vColor"), Vector3f(0, 0, 1));
    EXPECT_EQ(Value<Vector3f>(pair->GetFrontShader(), "m_vColor"), Vector3f(1, 0, 0));

    // A channel name the shader refuses is a failed binding; the effect is set up all the same.
    MaterialDesc* smudged = lib->GetMaterial("smudged", nullptr);
    ASSERT_NE(smudged, nullptr);
    Entities::MaterialEffect other;
    // False alone does not tell a value that could not be bound from an effect that was not
    // attached: the refused effect further down gets the same answer, yet there the old effect
    // stays.
    EXPECT_FALSE(smudged->SetMaterial(&other, "smudged"));
    EXPECT_EQ(smudged->GetMaterialEffect(), &other);

    // An effect that cannot be set up leaves the description as it was.
    Entities::MaterialEffect refused;
    // From here on the manager turns names down, which makes the set-up itself fail and not the
    // binding of values.
    mgr.refuseNames = true;
    EXPECT_FALSE(smudged->SetMaterial(&refused, "smudged"));
    EXPECT_EQ(smudged->GetMaterialEffect(), &other);
}

TEST_F(MaterialLibTest, TheLightManagerReachesBothSides)
{
    MaterialDesc* pair = lib->GetMaterial("red", "blue", nullptr);
    ASSERT_NE(pair, nullptr);
    Effects::IShader* lights = mgr.CreateShader("Lights", nullptr);
    ASSERT_NE(lights, nullptr);
    // One call connects the same shader on both sides. The test made that shader and also destroys
    // it.
    EXPECT_TRUE(pair->ApplyLightManager(lights));
    EXPECT_EQ(Connected(pair->GetFrontShader(), "m_rLightManager"), lights);
    EXPECT_EQ(Connected(pair->GetBackShader(), "m_rLightManager"), lights);
    Effects::IShader* tint = mgr.CreateShader("Tint", nullptr);
    // A shader of a class that does not fit the input is refused, and the call says so.
    EXPECT_FALSE(pair->ApplyLightManager(tint));
    // Both networks are still connected to lights, so the library goes first and the shaders after
    // it. The reset in TearDown then finds an empty pointer and does nothing.
    lib.reset();
    mgr.DestroyShader(tint);
    mgr.DestroyShader(lights);
}

}
}
