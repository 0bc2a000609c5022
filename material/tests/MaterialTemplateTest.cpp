/*
 * Tests how a template turns a stored network into live shaders and how values later reach their
 * inputs by binding name. A typical case builds a file in memory, sends it through its byte form,
 * wraps its first network in a template, instantiates it and reads the inputs back. Problems are
 * judged by the returned pointer, the exact messages in the Result and the number of shaders the
 * template still holds. A table-driven binding plays the caller, and a small set of doubles
 * replaces the real manager where an input has to refuse a value.
 */
#include "material/MaterialTemplate.h"

#include "effects/parameters/IParameterWrapper.h"
#include "effects/parameters/tests/ShaderDoubles.h"
#include "effects/shaders/tests/StubMgrEffects.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "material/IMaterialBinding.h"
#include "material/tests/MaterialTestSupport.h"

#include <map>
#include <vector>

namespace Corvane::Material::Testing {
namespace {

// Answers from tables; names it does not hold answer false.
class TableBinding : public IMaterialBinding
{
public:
    // The overload chosen by the type of out selects the table, so one name can have a float and
    // yet be unknown as a vector.
    bool GetValue(const std::string& name, float& out) override { return Find(floats, name, out); }
    bool GetValue(const std::string& name, Vector3f& out) override { return Find(vectors, name, out); }
    bool GetValue(const std::string& name, IBKTexImage2D*& out) override { return Find(images, name, out); }
    bool GetCoord(const std::string& name, std::string& out) override { return Find(coords, name, out); }

    // On a miss out keeps its old content, which lets an unanswered input stay as it is.
    template <class T>
    static bool Find(const std::map<std::string, T>& table, const std::string& name, T& out)
    {
        auto it = table.find(name);
        if (it == table.end())
            return false;
        out = it->second;
        return true;
    }

    // Serves int and bool inputs too: the tests answer "count" with 2.5 and "matte" with 1.0 from
    // here, and the template converts them.
    std::map<std::string, float> floats;
    std::map<std::string, Vector3f> vectors;
    std::map<std::string, IBKTexImage2D*> images;
    std::map<std::string, std::string> coords;
};

// Keeps the file and the template made from it side by side, because the template works on a
// network node that the file owns.
class MaterialTemplateTest : public EffectsTest
{
public:
    // The template of the file's first network, read back from its bytes.
    MaterialTemplate& Template(const SingleFile& built)
    {
        // Each call replaces both the file and the template, so a reference or shader from an
        // earlier call must not be used afterwards.
        file = RoundTrip(built);
        tmpl = std::make_unique<MaterialTemplate>();
        NetworkFile* network = nullptr;
        for (auto& blob : file->blobs)
        {
            // Later networks and blobs of other types are passed over; the first network wins.
            if (blob->GetType() == FileNode::TypeNetworkFile && !network)
                network = static_cast<NetworkFile*>(blob.get());
        }
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The name
        // below therefore still has to cope with null.
        EXPECT_NE(network, nullptr);
        tmpl->Init(&mgr, nullptr, network);
        tmpl->SetName(network ? network->name : "");
        return *tmpl;
    }
    void TearDown() override
    {
        // The template was given the base fixture's manager, so it has to go before the base tears
        // down.
        tmpl.reset();
        EffectsTest::TearDown();
    }

    // Declared before tmpl, so it is destroyed after it and the network outlives its template.
    std::unique_ptr<SingleFile> file;
    std::unique_ptr<MaterialTemplate> tmpl;
};

// A suffix counts only when a name stands before "[" and a "]" follows; otherwise the whole text
// is the name with index 0, as for "[3]" and "m_afA[3". Empty brackets give -1, meaning append.
// Leading digits are read and the rest is ignored, so "[12x]" gives 12 and "[x]" gives 0. Text
// after "]" is dropped, and an index too large for an int stops at 2147483647.
TEST(SplitIndexedNameTest, NamesAndIndices)
{
    struct Case
    {
        const char* text;
        const char* name;
        int index;
    } cases[] = {
        {"m_fA", "m_fA", 0},       {"m_afA[3]", "m_afA", 3},   {"m_afA[]", "m_afA", -1},
        {"m_afA[x]", "m_afA", 0},  {"m_afA[12x]", "m_afA", 12}, {"[3]", "[3]", 0},
        {"m_afA[3", "m_afA[3", 0}, {"a[2]b", "a", 2},           {"a[99999999999]", "a", 2147483647},
    };
    for (const Case& c : cases)
    {
        const IndexedName split = SplitIndexedName(c.text);
        EXPECT_EQ(split.name, c.name) << c.text;
        EXPECT_EQ(split.index, c.index) << c.text;
    }
}

TEST_F(MaterialTemplateTest, InstantiateConnectsChildrenAndWritesTheFileValues)
{
    SingleFile built;
    NodeBuilder root = AddNetwork(built, "painted", "Paint");
    root.Vec3("m_vColor", 0.25f, 0.5f, 0.75f).Float("m_fGloss", 0.125f).Text("m_vUV", "FrontUVQ").Bind("m_tTexture", "picture");
    // Child returns the builder of the new child, so this Float belongs to the Tint node and not
    // to the root.
    root.Child("m_rBase", "Tint").Float("m_fAmount", 2.0f);
    MaterialTemplate& t = Template(built);

    Result result;
    Effects::IShader* shader = t.Instantiate(&result);
    ASSERT_NE(shader, nullptr) << Messages(result);
    // The bound texture has no value yet, and that alone is not worth a message at this stage.
    EXPECT_TRUE(result.GetMessages().empty()) << Messages(result);
    EXPECT_EQ(shader->GetClassName(), "Paint");
    EXPECT_EQ(Value<Vector3f>(shader, "m_vColor"), Vector3f(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(Value<float>(shader, "m_fGloss"), 0.125f);
    EXPECT_EQ(Coord(shader, "m_vUV"), "FrontUVQ");
    Effects::IShader* base = Connected(shader, "m_rBase");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetClassName(), "Tint");
    EXPECT_EQ(Value<float>(base, "m_fAmount"), 2.0f);
    // The root and its one child.
    EXPECT_EQ(t.GetShaderCount(), 2u);
}

// Connecting the last input of a shader rebuilds its code, which needs its channel named: a
// network complete in itself instantiates only when values go in before children.
TEST_F(MaterialTemplateTest, ACompleteNetworkInstantiates)
{
    SingleFile built;
    AddNetwork(built, "n", "Matte").Text("m_vUV", "FrontUVQ").Child("m_rBase", "Tint");
    Result result;
    // The template lives on in the fixture after this expression, so the shader stays valid for
    // the checks below.
    Effects::IShader* shader = Template(built).Instantiate(&result);
    ASSERT_NE(shader, nullptr) << Messages(result);
    EXPECT_EQ(Connected(shader, "m_rBase")->GetClassName(), "Tint");
    EXPECT_EQ(Coord(shader, "m_vUV"), "FrontUVQ");
}

// Ints round to the nearest value with halves going up: 2.5 gives 3, -2.5 gives -2 and -0.6 gives
// -1. Values beyond the int range are clamped, as 1e20 shows. Bools test the float itself and not
// the rounded int, so 0.4 is true although its int is 0.
TEST_F(MaterialTemplateTest, FloatsRoundIntoIntsAndBools)
{
    struct Case
    {
        float value;
        int asInt;
        bool asBool;
    } cases[] = {{2.5f, 3, true}, {-2.5f, -2, true}, {0.4f, 0, true}, {0.0f, 0, false}, {-0.6f, -1, true}, {1e20f, 2147483647, true}};
    for (const Case& c : cases)
    {
        SingleFile built;
        AddNetwork(built, "n", "Paint").Float("m_iCount", c.value).Float("m_bMatte", c.value);
        MaterialTemplate& t = Template(built);
        Result result;
        Effects::IShader* shader = t.Instantiate(&result);
        ASSERT_NE(shader, nullptr) << Messages(result);
        EXPECT_EQ(Value<int>(shader, "m_iCount"), c.asInt) << c.value;
        EXPECT_EQ(Value<bool>(shader, "m_bMatte"), c.asBool) << c.value;
    }
}

TEST_F(MaterialTemplateTest, IndexSuffixesGrowArraysAndAppend)
{
    SingleFile built;
    NodeBuilder root = AddNetwork(built, "n", "Paint");
    // An index asks for a length of index + 1: "[3]" makes four weights and "[2]" makes three
    // cache elements.
    root.Float("m_afWeights[3]", 0.75f).Float("m_afCache[2]", 9.0f).Float("m_fScratch", 1.0f);
    // "[0]" sorts before "[]": element 0 is connected first, so the append lands at 1.
    root.Child("m_arLayers[0]", "Tint").Float("m_fAmount", 1.5f);
    root.Child("m_arLayers[]", "Tint").Float("m_fAmount", 2.5f);
    // A single input still at its default takes an append in place.
    root.Child("m_rDefaulted[]", "Tint").Float("m_fAmount", 3.5f);
    MaterialTemplate& t = Template(built);

    Result result;
    Effects::IShader* shader = t.Instantiate(&result);
    ASSERT_NE(shader, nullptr) << Messages(result);
    // The 9.0 meant for the member is dropped without a message, unlike a value for a name that
    // does not exist.
    EXPECT_TRUE(result.GetMessages().empty()) << Messages(result);
    EXPECT_EQ(shader->GetParameter("m_afWeights")->GetLength(), 4);
    EXPECT_EQ(Value<float>(shader, "m_afWeights", 3), 0.75f);
    // A member only grows; it takes no value.
    EXPECT_EQ(shader->GetMember("m_afCache")->GetLength(), 3);
    EXPECT_EQ(shader->GetParameter("m_arLayers")->GetLength(), 2);
    EXPECT_EQ(Value<float>(Connected(shader, "m_arLayers", 0), "m_fAmount"), 1.5f);
    EXPECT_EQ(Value<float>(Connected(shader, "m_arLayers", 1), "m_fAmount"), 2.5f);
    // The append went to element 0 because that held nothing but the default. Once a shader is
    // connected there, the same suffix asks for a second element and fails on a single input.
    EXPECT_EQ(Value<float>(Connected(shader, "m_rDefaulted"), "m_fAmount"), 3.5f);
}

// A value that does not fit costs just that value: the shader is still returned and the remaining
// parameters are still tried. A length that cannot be reached, by contrast, fails the whole
// instantiation.
TEST_F(MaterialTemplateTest, ParametersThatCannotBeAppliedAreReportedAndSkipped)
{
    SingleFile built;
    AddNetwork(built, "n", "Paint")
        .Text("m_fGloss", "shiny")
        .UIFile("m_iCount")
        .Float("m_nothing", 1.0f)
        .Vec3("m_fGloss[0]", 1, 2, 3)
        .Float("m_vUV", 1.0f)
        .Float("m_vColor", 0.5f);
    MaterialTemplate& t = Template(built);
    Result result;
    // Messages about a refused value print the resolved index, so the plain key m_vColor is
    // reported as m_vColor[0]. Those about unknown names and coordinates print the name alone.
    Effects::IShader* shader = t.Instantiate(&result);
    ASSERT_NE(shader, nullptr);
    // Keys in map order: m_fGloss, m_fGloss[0], m_iCount, m_nothing, m_vColor, m_vUV.
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{
                                        "Unknown param type 7",
                                        "Can't set vec3 param m_fGloss[0] on Paint",
                                        "Unknown param type 8",
                                        "Can't access parameter m_nothing on Paint",
                                        "Can't set float param m_vColor[0] on Paint",
                                        "Can't set coord param m_vUV on Paint",
                                    }));
    // 0.5 is the class's own default; neither the text nor the vec3 aimed at this input changed
    // it.
    EXPECT_EQ(Value<float>(shader, "m_fGloss"), 0.5f);
}

// These errors concern the shape of the network and not a single value, so they end in null. The
// shader count of 0 shows that parts built before the error, the root included, are destroyed
// again. Lengths in the messages are index + 1, so "m_afFixed[5]" asks for 6.
TEST_F(MaterialTemplateTest, FailedInstantiationsReportAndLeaveNoShaders)
{
    struct Case
    {
        const char* name;
        std::function<void(NodeBuilder&)> build;
        std::string message;
    } cases[] = {
        {"value input as child", [](NodeBuilder& n) { n.Child("m_fGloss", "Tint"); }, "Bad shader input Paint::m_fGloss"},
        {"missing input", [](NodeBuilder& n) { n.Child("m_rNothing", "Tint"); }, "Bad shader input Paint::m_rNothing"},
        {"single input at 1", [](NodeBuilder& n) { n.Child("m_rBase[1]", "Tint"); }, "Can't set shader input Paint::m_rBase length to 2"},
        // Connected, not default: an append goes after the one element, which a single lacks.
        {"append to a single", [](NodeBuilder& n) { n.Child("m_rBase", "Tint"); n.Child("m_rBase[]", "Tint"); }, "Can't set shader input Paint::m_rBase length to 2"},
        {"fixed array", [](NodeBuilder& n) { n.Float("m_afFixed[5]", 1.0f); }, "Can't set shader param Paint::m_afFixed length to 6"},
        {"huge index", [](NodeBuilder& n) { n.Float("m_afWeights[2000000000]", 1.0f); }, "Can't set shader param Paint::m_afWeights length to 2000000001"},
        {"wrong class", [](NodeBuilder& n) { n.Child("m_rBase", "Lights"); }, "Can't connect param m_rBase[0] in Paint"},
    };
    for (const Case& c : cases)
    {
        SingleFile built;
        NodeBuilder root = AddNetwork(built, "n", "Paint");
        c.build(root);
        MaterialTemplate& t = Template(built);
        Result result;
        EXPECT_EQ(t.Instantiate(&result), nullptr) << c.name;
        ASSERT_FALSE(result.GetMessages().empty()) << c.name;
        // Compares the last message, the one that ended the attempt, since others may come before
        // it.
        EXPECT_EQ(result.GetMessages().back(), c.message) << c.name;
        EXPECT_EQ(t.GetShaderCount(), 0u) << c.name;
    }

    SingleFile unknown;
    AddNetwork(unknown, "n", "NoSuchClass");
    Result result;
    EXPECT_EQ(Template(unknown).Instantiate(&result), nullptr);
    EXPECT_FALSE(result.GetMessages().empty());
    // The Result is optional: without one the failure shows in the null return alone.
    EXPECT_EQ(Template(unknown).Instantiate(nullptr), nullptr);
}

TEST_F(MaterialTemplateTest, BindCoordsTakesTheBindingsChannel)
{
    SingleFile built;
    // The append suffix on a single coordinate still resolves to that coordinate, which the checks
    // read back without a suffix.
    AddNetwork(built, "n", "Paint").Bind("m_vUV[]", "uvChannel").Child("m_rBase", "Tint");
    MaterialTemplate& t = Template(built);
    Effects::IShader* shader = t.Instantiate(nullptr);
    ASSERT_NE(shader, nullptr);
    // Until bound the coordinate carries the binding's name.
    EXPECT_EQ(Coord(shader, "m_vUV"), "uvChannel");

    // A binding that does not know the name is no failure: the call succeeds and the coordinate
    // keeps its text.
    TableBinding silent;
    EXPECT_TRUE(t.BindCoords(&silent, shader));
    EXPECT_EQ(Coord(shader, "m_vUV"), "uvChannel");

    TableBinding binding;
    binding.coords["uvChannel"] = "BackUVQ";
    EXPECT_TRUE(t.BindCoords(&binding, shader));
    EXPECT_EQ(Coord(shader, "m_vUV"), "BackUVQ");

    binding.coords["uvChannel"] = "not a name";
    // Here the binding did answer, but the coordinate does not take the text as a channel, and
    // that makes the call fail.
    EXPECT_FALSE(t.BindCoords(&binding, shader));
    // A shader the template did not make is no instance of it.
    EXPECT_FALSE(t.BindCoords(&binding, Connected(shader, "m_rBase")));
}

TEST_F(MaterialTemplateTest, BindValuesWritesEveryBoundInputIncludingAppendedChildren)
{
    SingleFile built;
    NodeBuilder root = AddNetwork(built, "n", "Paint");
    root.Bind("m_vColor", "colour").Bind("m_fGloss", "gloss").Bind("m_iCount", "count").Bind("m_bMatte", "matte");
    // The first append to an array lands on element 0, which is where the checks read both the
    // weight and the layer.
    root.Bind("m_tTexture", "picture").Bind("m_afWeights[]", "weight");
    root.Child("m_arLayers[]", "Tint").Bind("m_vTint", "colour").Float("m_fAmount", 0.5f);
    MaterialTemplate& t = Template(built);
    Effects::IShader* shader = t.Instantiate(nullptr);
    ASSERT_NE(shader, nullptr);

    IBKTexImage2D* image = context->CreateIBKTexImage2D();
    ASSERT_NE(image, nullptr);
    TableBinding binding;
    // One answer feeds two inputs: the root's m_vColor and the m_vTint of the appended child.
    binding.vectors["colour"] = Vector3f(0.1f, 0.2f, 0.3f);
    binding.floats = {{"gloss", 0.75f}, {"count", 2.5f}, {"matte", 1.0f}, {"weight", 0.25f}};
    binding.images["picture"] = image;
    EXPECT_TRUE(t.BindValues(&binding, shader));
    EXPECT_EQ(Value<Vector3f>(shader, "m_vColor"), Vector3f(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(Value<float>(shader, "m_fGloss"), 0.75f);
    EXPECT_EQ(Value<int>(shader, "m_iCount"), 3);
    EXPECT_TRUE(Value<bool>(shader, "m_bMatte"));
    // The shader input holds the texture behind the image wrapper, not the wrapper itself.
    EXPECT_EQ(Value<BKtexture>(shader, "m_tTexture"), image->GetBKTexture());
    EXPECT_EQ(Value<float>(shader, "m_afWeights", 0), 0.25f);
    EXPECT_EQ(Value<Vector3f>(Connected(shader, "m_arLayers", 0), "m_vTint"), Vector3f(0.1f, 0.2f, 0.3f));

    // Unanswered names leave the inputs alone; a null image clears the texture.
    TableBinding partial;
    // An answer of null differs from no answer: the name is found, so the input is written and
    // loses its texture.
    partial.images["picture"] = nullptr;
    EXPECT_TRUE(t.BindValues(&partial, shader));
    EXPECT_EQ(Value<float>(shader, "m_fGloss"), 0.75f);
    EXPECT_EQ(Value<BKtexture>(shader, "m_tTexture"), BKtexture(nullptr));
    // Destroyed after the null image has cleared the input, so the shader no longer refers to this
    // texture.
    context->DestroyIBKTexImage2D(image);
}

// A template can have several live instances. The root shader returned by Instantiate is the key
// that says which one a call means.
TEST_F(MaterialTemplateTest, InstancesOfOneTemplateKeepTheirValuesApart)
{
    SingleFile built;
    NodeBuilder root = AddNetwork(built, "n", "Paint");
    root.Bind("m_vColor", "colour").Bind("m_fGloss", "gloss");
    root.Child("m_rBase", "Tint").Bind("m_vTint", "colour");
    MaterialTemplate& t = Template(built);
    Effects::IShader* first = t.Instantiate(nullptr);
    Effects::IShader* second = t.Instantiate(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);

    TableBinding red;
    red.vectors["colour"] = Vector3f(1, 0, 0);
    EXPECT_TRUE(t.BindValues(&red, first));
    // Still the class default of white, so binding the first instance did not reach the second.
    EXPECT_EQ(Value<Vector3f>(second, "m_vColor"), Vector3f(1, 1, 1));

    // A name bound in two places sets both, in the named instance only.
    EXPECT_TRUE(t.SetParameter(nullptr, second, "colour", Vector3f(0, 0, 1)));
    EXPECT_EQ(Value<Vector3f>(second, "m_vColor"), Vector3f(0, 0, 1));
    EXPECT_EQ(Value<Vector3f>(Connected(second, "m_rBase"), "m_vTint"), Vector3f(0, 0, 1));
    EXPECT_EQ(Value<Vector3f>(first, "m_vColor"), Vector3f(1, 0, 0));
    EXPECT_EQ(Value<Vector3f>(Connected(first, "m_rBase"), "m_vTint"), Vector3f(1, 0, 0));

    EXPECT_TRUE(t.SetParameter(nullptr, first, "gloss", 0.25f));
    EXPECT_EQ(Value<float>(first, "m_fGloss"), 0.25f);
    // The second instance still has the default of 0.5, since the call named the first as its
    // root.
    EXPECT_EQ(Value<float>(second, "m_fGloss"), 0.5f);
    // Every instance without a root; an unknown name changes nothing and succeeds.
    EXPECT_TRUE(t.SetParameter(nullptr, nullptr, "gloss", 0.875f));
    EXPECT_EQ(Value<float>(second, "m_fGloss"), 0.875f);
    EXPECT_TRUE(t.SetParameter(nullptr, first, "nothing", 1));
    // A value of a type the input does not take fails.
    EXPECT_FALSE(t.SetParameter(nullptr, first, "gloss", true));

    // Each instance is a Paint with a Tint child, so two instances make 4 shaders and destroying
    // one leaves 2.
    const size_t both = t.GetShaderCount();
    EXPECT_TRUE(t.DestroyInstance(second));
    EXPECT_EQ(t.GetShaderCount(), both / 2);
    // With no root given, the call must pass over the destroyed instance and still succeed for the
    // one that is left.
    EXPECT_TRUE(t.SetParameter(nullptr, nullptr, "gloss", 0.5f));
    // The pointer no longer names an instance, so both calls are refused; a second destroy is
    // reported as false and not repeated.
    EXPECT_FALSE(t.BindValues(&red, second));
    EXPECT_FALSE(t.DestroyInstance(second));
}

// An int input that takes no value: the real input behind it answers everything else.
class RefusingInt : public Effects::IParameterWrapper
{
public:
    using IParameterWrapper::IParameterWrapper;
    using IParameterWrapper::Set;
    // These overrides would hide the other Set overloads of the base class; the using declaration
    // above keeps them callable.
    bool Set(int, int) override { return false; }
    bool Set(bool, int) override { return false; }
    bool GetAsString(std::string& out, int index) const override { return GetWrappedParameter()->GetAsString(out, index); }
    bool GetAsString(std::string& out) const override { return GetWrappedParameter()->GetAsString(out); }
};

// One shader whose int and bool inputs refuse their values.
class RefusingShader : public Effects::ParameterTests::FakeShader
{
public:
    // The shader passed in must have both inputs and must outlive this object's use, because the
    // wrappers forward to its parameters.
    explicit RefusingShader(Effects::IShader* real)
        : FakeShader("Paint", "ISurface", {}), count(real->GetParameter("m_iCount")), matte(real->GetParameter("m_bMatte"))
    {
    }
    // Other names give null, so a network used with this double may set just these two inputs.
    Effects::IParameter* GetParameter(const std::string& name) override
    {
        return name == "m_iCount" ? &count : name == "m_bMatte" ? &matte : nullptr;
    }
    RefusingInt count;
    RefusingInt matte;
};

class RefusingMgr : public Effects::Testing::StubMgrEffects
{
public:
    explicit RefusingMgr(Effects::IShader* shader) : _shader(shader) {}
    // Ignores the class name and returns the same shader for each request, which suits a network
    // of a single node.
    Effects::IShader* CreateShader(const std::string&, Result*) override { return _shader; }
    // Does nothing, because the shader belongs to the test and lives on its stack.
    void DestroyShader(Effects::IShader*) override {}

private:
    Effects::IShader* _shader;
};

TEST_F(MaterialTemplateTest, RefusedIntAndBoolValuesAreReportedByTheirKind)
{
    // Made by the real manager, so that the refusing inputs have genuine parameters behind them.
    Effects::IShader* real = mgr.CreateShader("Paint", nullptr);
    ASSERT_NE(real, nullptr);
    RefusingShader refusing(real);
    RefusingMgr refusingMgr(&refusing);
    SingleFile built;
    AddNetwork(built, "n", "Paint").Float("m_iCount", 2.0f).Float("m_bMatte", 1.0f);
    MaterialTemplate& t = Template(built);
    // Template() has already initialised it with the fixture's manager. This second Init, done
    // before any shader exists, swaps in the double and keeps the same network.
    t.Init(&refusingMgr, nullptr, t.GetNetwork());
    Result result;
    // The shader comes back although both of its values were refused, as with other values that do
    // not fit.
    EXPECT_EQ(t.Instantiate(&result), &refusing);
    // The bool comes first although it was added second, because keys are visited in sorted order.
    // Both values are floats in the file, yet the messages name the kind of the input.
    EXPECT_EQ(result.GetMessages(), (std::vector<std::string>{"Can't set bool param m_bMatte[0] on Paint",
                                                              "Can't set int param m_iCount[0] on Paint"}));
    // The template has to go while the double manager and its shader are still in scope; leaving
    // it to TearDown would have it use objects that no longer exist.
    tmpl.reset();
    mgr.DestroyShader(real);
}

}
}
