// The generated material library as the server uses it: the file reads back, holds the template
// the host materials name, states every value the host binding answers with its kind, and its
// network instantiates against the standard libraries with every bound value reaching its input.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "core/Vector.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "material/FileNode.h"
#include "material/IMaterialBinding.h"
#include "material/MaterialDesc.h"
#include "material/MaterialFileStream.h"
#include "material/MaterialLib.h"
#include "resources/tests/StandardNetwork.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace Corvane::Material::Testing {
namespace {

using Effects::Testing::Messages;

// Network and material share this one name, so the same constant serves both lookups in the file
// and both sides of the pair asked of the library.
const char* const kTemplateName = "General/Textured (New)";

// How the host binding answers a name.
enum class Kind
{
    // Stored as a float, though the input that takes it may be a float, an int or a bool.
    Float,
    Vector,
    Texture,
    // Stored as a string that names a channel, such as "FrontUVQ" for SURFACE_COORD.
    Coord
};

// Every name the host binding (front and back instances joined) answers.
const std::map<std::string, Kind> kHostNames = {
    {"SURFACE_DIFFUSE_BLEND_AMOUNT", Kind::Float},
    {"SURFACE_TRANSPARENT", Kind::Float},
    {"TEXTURE_U_SCALE", Kind::Float},
    {"TEXTURE_V_SCALE", Kind::Float},
    {"SURFACE_TRANSPARENCY", Kind::Float},
    {"SURFACE_TEXTURE_COLORIZE", Kind::Float},
    {"SURFACE_TEXTURE_TINT_ENABLE", Kind::Float},
    {"SURFACE_USE_BUMP", Kind::Float},
    {"SURFACE_TEXTURE_SPECULAR_ENABLE", Kind::Float},
    {"SURFACE_SPECULAR_COLOR_2_BLEND", Kind::Float},
    {"SURFACE_LAYER_COLOR_ON", Kind::Float},
    {"SURFACE_CAST_SHADOWS", Kind::Float},
    {"SURFACE_RECEIVE_SHADOWS", Kind::Float},
    {"SURFACE_DIFFUSE_COLOR", Kind::Vector},
    {"SURFACE_TEXTURE_TINT", Kind::Vector},
    {"SURFACE_LAYER_COLOR", Kind::Vector},
    {"SURFACE_TEXTURE_DIFFUSE", Kind::Texture},
    {"SURFACE_COORD", Kind::Coord},
    {"SURFACE_TANGENT", Kind::Coord},
    {"SURFACE_BITANGENT", Kind::Coord},
};

// If the file cannot be opened the test is marked as failed and an empty string comes back. Binary
// mode keeps the platform from translating line ends inside the data.
std::string FileBytes()
{
    std::ifstream in(CORVANE_MATERIAL_LIB_FILE, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << CORVANE_MATERIAL_LIB_FILE;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pointer is not null even when the bytes hold nothing usable, so tests judge the outcome by
// the blob count and by what the lookups return.
std::unique_ptr<SingleFile> ReadBack()
{
    auto file = std::make_unique<SingleFile>();
    MaterialFileStream stream(FileBytes());
    stream.ReadFile(*file);
    return file;
}

// The class is kept instead of the node, so a test can create a fresh shader of that class and
// look the input up on it. TEXTURE_U_SCALE, for one, leads to HexloftTextureImage and m_fUScale.
struct BoundInput
{
    std::string className;
    std::string input;
};

// Does not stop the test on failure: a null shader or a missing input is reported under the
// input's name and a zero or null value is returned. Callers that go on to use a returned pointer
// must check it themselves.
template <class T>
T Value(Effects::IShader* shader, const std::string& input)
{
    T value{};
    Effects::IParameter* parameter = shader ? shader->GetParameter(input) : nullptr;
    EXPECT_NE(parameter, nullptr) << input;
    if (parameter)
    {
        EXPECT_TRUE(parameter->Get(value, 0)) << input;
    }
    return value;
}

// Binding name to the shader class and input that take it, over the whole tree.
void CollectBindings(const ShaderTreeFile& node, std::multimap<std::string, BoundInput>& out)
{
    for (const auto& [key, param] : node.params)
    {
        // The type tag is checked first because the static_cast below does no check of its own;
        // parameters with literal values are passed over.
        if (param->GetType() == FileNode::TypeBindingFile)
            out.emplace(static_cast<const BindingFile&>(*param).name, BoundInput{node.className, key});
    }
    // Children add to the same map, which is never cleared here. The generated tree gives 14
    // entries, 11 from the surface and 3 from its texture node. A multimap keeps both entries if
    // one name feeds two inputs.
    for (const auto& [key, child] : node.children)
        CollectBindings(*child, out);
}

TEST(GenMaterialLibTest, FileHoldsTheHostTemplateAndItsMaterial)
{
    std::unique_ptr<SingleFile> file = ReadBack();
    // One network and one material, nothing else. The pointers found below point into file, so it
    // has to stay alive to the end of the test.
    ASSERT_EQ(file->blobs.size(), 2u);
    const NetworkFile* network = file->FindNetwork(kTemplateName);
    ASSERT_NE(network, nullptr);
    const MaterialFile* material = file->FindMaterial(kTemplateName);
    ASSERT_NE(material, nullptr);
    // The server asks for the material by the template name; the material must name the network.
    EXPECT_EQ(material->templateName, kTemplateName);
    EXPECT_EQ(network->root.className, "HexloftSurfaceDiffuse");
}

// Checks both directions: the first loop goes from the host's names to the material's values, the
// last one from the network's bindings back to the host's names. Names such as SURFACE_USE_BUMP
// are bound to no input and still need a value in the material.
TEST(GenMaterialLibTest, EveryHostNameIsStatedWithItsKind)
{
    std::unique_ptr<SingleFile> file = ReadBack();
    const NetworkFile* network = file->FindNetwork(kTemplateName);
    const MaterialFile* material = file->FindMaterial(kTemplateName);
    ASSERT_TRUE(network && material);
    std::multimap<std::string, BoundInput> bound;
    CollectBindings(network->root, bound);

    for (const auto& [name, kind] : kHostNames)
    {
        // Adds the name to the failures below, which would otherwise not tell which entry of the
        // table they belong to.
        SCOPED_TRACE(name);
        const FileNode* value = material->GetParam(name);
        // A missing value ends the whole test, since its type could not be read; a value of the
        // wrong type is only recorded and the loop goes on.
        switch (kind)
        {
        case Kind::Float:
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->GetType(), FileNode::TypeFloatParamFile);
            break;
        case Kind::Vector:
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->GetType(), FileNode::TypeVec3ParamFile);
            break;
        case Kind::Coord:
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->GetType(), FileNode::TypeStringParamFile);
            break;
        case Kind::Texture:
            // A file cannot hold an image: only the binding supplies it, so it must be bound.
            EXPECT_EQ(value, nullptr);
            // Exactly one input takes the image; a second one bound to the same name would make
            // the count 2 and fail here.
            EXPECT_EQ(bound.count(name), 1u);
            break;
        }
    }
    // The network asks for nothing the host binding cannot answer.
    for (const auto& [name, input] : bound)
        EXPECT_TRUE(kHostNames.count(name)) << name << " on " << input.className << "." << input.input;
}

// Answers every host name with a value of its own, so each can be traced to its input.
class HostLikeBinding : public IMaterialBinding
{
public:
    // False means the name has no answer, and out is then left as it was.
    bool GetValue(const std::string& name, float& out) override
    {
        auto it = floats.find(name);
        if (it == floats.end())
            return false;
        out = it->second;
        return true;
    }
    bool GetValue(const std::string& name, Vector3f& out) override
    {
        auto it = vectors.find(name);
        if (it == vectors.end())
            return false;
        out = it->second;
        return true;
    }
    // Answers the texture name with a null image: the name counts as known although there is no
    // texture to show. This holds even when both maps are empty.
    bool GetValue(const std::string& name, IBKTexImage2D*& out) override
    {
        if (name != "SURFACE_TEXTURE_DIFFUSE")
            return false;
        out = nullptr;
        return true;
    }
    // Filled by the tests. A name left out of these maps is one the binding declines to answer.
    std::map<std::string, float> floats;
    std::map<std::string, Vector3f> vectors;
};

class GenMaterialLibEffectsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        static const int64_t kAttributes[] = {0};
        // The folders are registered before any library is added, because the libraries below are
        // asked for by name and not passed as source text.
        Effects::Testing::RegisterSearchFolders(CORVANE_EFFECTS_DIR);
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        // The variables are registered on an initialised manager and before the first library is
        // added; keep this order.
        Effects::Testing::RegisterServerVariables(mgr);
        // Inside this loop "library" is the name of an effect library and hides the fixture's
        // member; after the loop the same word means the MaterialLib again.
        for (const std::string& library : Effects::Testing::ServerLibraries())
        {
            // A new Result for each library, so a failure prints only the messages of the one that
            // failed.
            Result result;
            ASSERT_TRUE(mgr.AddLibrary(library, &result)) << library << ": " << Messages(result);
        }
        library = std::make_unique<MaterialLib>();
        ASSERT_TRUE(library->Init(&mgr));
    }
    void TearDown() override
    {
        // Taken down in reverse order: the library was initialised with the manager and the
        // manager with the context. After a SetUp that stopped early the library may still be
        // null, which reset accepts.
        library.reset();
        mgr.Shutdown();
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    IBeamkitContext* context = nullptr;
    // Declared before library, so that the library is destroyed first even without the reset in
    // TearDown.
    Effects::MgrEffects mgr;
    std::unique_ptr<MaterialLib> library;
};

TEST_F(GenMaterialLibEffectsTest, HostPairInstantiatesWithoutComplaint)
{
    // The same Result goes to the load and to the lookup, so messages from either can show up in
    // the check for an empty list.
    Result result;
    ASSERT_TRUE(library->LoadLibraryW(std::string(CORVANE_MATERIAL_LIB_FILE), &result)) << Messages(result);
    // The two names ask for a front and a back side; here both come from the same material.
    MaterialDesc* desc = library->GetMaterial(kTemplateName, kTemplateName, &result);
    ASSERT_NE(desc, nullptr) << Messages(result);
    // Any message here means a bound name found no input or a value did not fit its input.
    EXPECT_TRUE(result.GetMessages().empty()) << Messages(result);
    // Both sides are walked down to the image shader, which shows that the child node of the
    // network was really created and connected on each of them.
    for (Effects::IShader* side : {desc->GetFrontShader(), desc->GetBackShader()})
    {
        ASSERT_NE(side, nullptr);
        EXPECT_EQ(side->GetClassName(), "HexloftSurfaceDiffuse");
        Effects::IParameter* texture = side->GetParameter("m_rDiffuseTexture");
        ASSERT_NE(texture, nullptr);
        Effects::IShader* image = nullptr;
        ASSERT_TRUE(texture->Get(image, 0));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetClassName(), "HexloftTextureImage");
    }
}

// Works on bare shaders made from the class names in the file, not on a loaded material, so it
// tests the declared type of an input apart from the values that reach it.
TEST_F(GenMaterialLibEffectsTest, BoundInputsHaveTheKindOfTheirName)
{
    std::unique_ptr<SingleFile> file = ReadBack();
    const NetworkFile* network = file->FindNetwork(kTemplateName);
    ASSERT_NE(network, nullptr);
    std::multimap<std::string, BoundInput> bound;
    CollectBindings(network->root, bound);
    // Without this an empty map would let the loop below pass without checking anything.
    ASSERT_FALSE(bound.empty());
    // Float is missing because three types are accepted for it and it has its own branch. Coord is
    // missing too, so binding a coordinate name to an input would make types.at throw and fail the
    // test.
    const std::map<Kind, Effects::TypeSpecifier> types = {
        {Kind::Vector, Effects::kType_Vec3}, {Kind::Texture, Effects::kType_Sampler2D}};
    for (const auto& [name, input] : bound)
    {
        SCOPED_TRACE(name);
        Result result;
        Effects::IShader* shader = mgr.CreateShader(input.className, &result);
        ASSERT_NE(shader, nullptr) << Messages(result);
        Effects::IParameter* parameter = shader->GetParameter(input.input);
        ASSERT_NE(parameter, nullptr) << input.className << "." << input.input;
        auto kind = kHostNames.find(name);
        // Must stop the test, as the iterator is dereferenced below.
        ASSERT_NE(kind, kHostNames.end());
        Effects::TypeSpecifier type = parameter->GetTypeSpecifier();
        if (kind->second == Kind::Float)
            EXPECT_TRUE(type == Effects::kType_Float || type == Effects::kType_Int || type == Effects::kType_Bool);
        else
            EXPECT_EQ(type, types.at(kind->second));
        // Each round creates its own shader and gives it back to the manager that made it.
        mgr.DestroyShader(shader);
    }
}

TEST_F(GenMaterialLibEffectsTest, HostValuesReachTheirInputsPerSide)
{
    Result result;
    ASSERT_TRUE(library->LoadLibraryW(std::string(CORVANE_MATERIAL_LIB_FILE), &result)) << Messages(result);
    MaterialDesc* desc = library->GetMaterial(kTemplateName, kTemplateName, &result);
    ASSERT_NE(desc, nullptr) << Messages(result);

    // Distinct values per name; the back side gets the same ones shifted, to catch swapped sides.
    auto fill = [](HostLikeBinding& binding, float shift) {
        // With shifts of 0 and 0.01 the front gets a U scale of 0.125 and the back 0.135. The
        // shadow flags cannot be shifted, so they are inverted: the front has cast 0 and receive
        // 1, the back cast 1 and receive 0. This also shows if cast and receive are mixed up. The
        // other switches are equal on both sides and say nothing about a swap.
        binding.floats = {{"SURFACE_DIFFUSE_BLEND_AMOUNT", 0.25f + shift}, {"SURFACE_TRANSPARENCY", 0.5f + shift},
                          {"SURFACE_TRANSPARENT", 1.0f},                   {"SURFACE_TEXTURE_COLORIZE", 1.0f},
                          {"SURFACE_TEXTURE_TINT_ENABLE", 0.0f},           {"SURFACE_LAYER_COLOR_ON", 1.0f},
                          {"TEXTURE_U_SCALE", 0.125f + shift},             {"TEXTURE_V_SCALE", 0.0625f + shift},
                          {"SURFACE_CAST_SHADOWS", shift > 0.0f ? 1.0f : 0.0f},
                          {"SURFACE_RECEIVE_SHADOWS", shift > 0.0f ? 0.0f : 1.0f}};
        // The shift goes into a different component each time, x for the diffuse colour, y for the
        // tint and z for the layer colour, so a swap of sides shows in just that component.
        binding.vectors = {{"SURFACE_DIFFUSE_COLOR", Vector3f(0.1f + shift, 0.2f, 0.3f)},
                           {"SURFACE_TEXTURE_TINT", Vector3f(0.4f, 0.5f + shift, 0.6f)},
                           {"SURFACE_LAYER_COLOR", Vector3f(0.7f, 0.8f, 0.9f + shift)}};
    };

    // One binding answers for both sides; the library switches its side before each question,
    // so answers are tied to the side being asked.
    class TwoSided : public IMaterialBinding
    {
    public:
        bool GetValue(const std::string& name, float& out) override { return Current().GetValue(name, out); }
        bool GetValue(const std::string& name, Vector3f& out) override { return Current().GetValue(name, out); }
        bool GetValue(const std::string& name, IBKTexImage2D*& out) override { return Current().GetValue(name, out); }
        // The side is looked up anew at every question and never stored. Any side other than
        // kSide_Back gets the front's answers.
        HostLikeBinding& Current() { return GetSide() == kSide_Back ? back : front; }
        HostLikeBinding front;
        HostLikeBinding back;
    } binding;
    fill(binding.front, 0.0f);
    fill(binding.back, 0.01f);
    // One call updates both sides, so the two checks at the end look at the outcome of the same
    // update.
    ASSERT_TRUE(desc->UpdateParameters(nullptr, &binding));

    // A failed ASSERT in here leaves only the lambda, so the back is still checked when the front
    // has failed. The expected values come from the maps the binding answered from, and at()
    // throws if a name listed here was not filled in.
    auto check = [](Effects::IShader* side, HostLikeBinding& values) {
        ASSERT_NE(side, nullptr);
        // The two scales are inputs of the image shader, not of the surface, so they have to be
        // read one level down.
        Effects::IShader* image = Value<Effects::IShader*>(side, "m_rDiffuseTexture");
        ASSERT_NE(image, nullptr);
        const std::pair<const char*, const char*> floats[] = {
            {"m_fDiffuseBlendAmount", "SURFACE_DIFFUSE_BLEND_AMOUNT"}, {"m_fTransparency", "SURFACE_TRANSPARENCY"},
            {"m_fTransparent", "SURFACE_TRANSPARENT"},                 {"m_fTextureColorize", "SURFACE_TEXTURE_COLORIZE"},
            {"m_fTextureTintEnable", "SURFACE_TEXTURE_TINT_ENABLE"},   {"m_fLayerColorOn", "SURFACE_LAYER_COLOR_ON"},
            {"m_fCastShadows", "SURFACE_CAST_SHADOWS"},                {"m_fReceiveShadows", "SURFACE_RECEIVE_SHADOWS"}};
        for (const auto& [input, name] : floats)
            EXPECT_FLOAT_EQ(Value<float>(side, input), values.floats.at(name)) << input;
        EXPECT_FLOAT_EQ(Value<float>(image, "m_fUScale"), values.floats.at("TEXTURE_U_SCALE"));
        EXPECT_FLOAT_EQ(Value<float>(image, "m_fVScale"), values.floats.at("TEXTURE_V_SCALE"));
        const std::pair<const char*, const char*> vectors[] = {{"m_vDiffuseColor", "SURFACE_DIFFUSE_COLOR"},
                                                                {"m_vTextureTint", "SURFACE_TEXTURE_TINT"},
                                                                {"m_vLayerColor", "SURFACE_LAYER_COLOR"}};
        for (const auto& [input, name] : vectors)
        {
            // Compared by component, so that a failure shows which one is off and small rounding
            // differences are tolerated.
            Vector3f got = Value<Vector3f>(side, input);
            const Vector3f& want = values.vectors.at(name);
            EXPECT_FLOAT_EQ(got.x, want.x) << input;
            EXPECT_FLOAT_EQ(got.y, want.y) << input;
            EXPECT_FLOAT_EQ(got.z, want.z) << input;
        }
    };
    // Each side is held against its own half of the binding: a back shader filled with the front's
    // answers would show a U scale of 0.125 where 0.135 is wanted.
    check(desc->GetFrontShader(), binding.front);
    check(desc->GetBackShader(), binding.back);
}

// A binding that knows nothing leaves every bound input to the material's own values: an opaque,
// untextured grey that an untouched host material shows.
TEST_F(GenMaterialLibEffectsTest, MaterialValuesFillWhatTheBindingLeaves)
{
    Result result;
    ASSERT_TRUE(library->LoadLibraryW(std::string(CORVANE_MATERIAL_LIB_FILE), &result)) << Messages(result);
    // This form takes a single name, and only the front shader is looked at below.
    MaterialDesc* desc = library->GetMaterial(kTemplateName, &result);
    ASSERT_NE(desc, nullptr) << Messages(result);
    // With both maps empty each float and vector question is answered with false. The texture name
    // is still answered, with a null image.
    HostLikeBinding silent;
    ASSERT_TRUE(desc->UpdateParameters(nullptr, &silent));

    Effects::IShader* side = desc->GetFrontShader();
    ASSERT_NE(side, nullptr);
    // The 0.8 can only come from a value and not from the binding: the material states
    // SURFACE_DIFFUSE_COLOR as 0.8 in all three components.
    Vector3f colour = Value<Vector3f>(side, "m_vDiffuseColor");
    EXPECT_FLOAT_EQ(colour.x, 0.8f);
    EXPECT_FLOAT_EQ(colour.y, 0.8f);
    EXPECT_FLOAT_EQ(colour.z, 0.8f);
    EXPECT_FLOAT_EQ(Value<float>(side, "m_fDiffuseBlendAmount"), 0.0f);
    EXPECT_FLOAT_EQ(Value<float>(side, "m_fTransparency"), 1.0f);
    EXPECT_FLOAT_EQ(Value<float>(side, "m_fTransparent"), 0.0f);
    EXPECT_FLOAT_EQ(Value<float>(side, "m_fLayerColorOn"), 0.0f);
    Effects::IShader* image = Value<Effects::IShader*>(side, "m_rDiffuseTexture");
    ASSERT_NE(image, nullptr);
    // The material's values are keyed by binding name and not by node, so they must reach inputs
    // of the nested image shader just as they reach those of the surface.
    EXPECT_FLOAT_EQ(Value<float>(image, "m_fUScale"), 1.0f);
    EXPECT_FLOAT_EQ(Value<float>(image, "m_fVScale"), 1.0f);
}

}
}
