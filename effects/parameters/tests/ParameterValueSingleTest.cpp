/*
 * Exercises a parameter that holds one value, from initialization through Set and Get, listeners
 * and references to the uniforms a linked program receives. A test builds a declaration with the
 * expression builder, Make initializes a parameter from it against the shared effects object, and
 * the outcome is left in the fixture for the test to check. The effects object hands out a numeric
 * key per parameter, which ends up in the mangled name, so the order of initialization decides the
 * uniform names. The last test collects parameters into a shader module, links the printed text
 * and reads the applied values back from the primitive.
 */
#include "beamkit_wrapper/IBKPrimitive.h"
#include "core/Result.h"
#include "effects/parameters/ParameterValueSingleStorageSeparate.h"
#include "effects/parameters/ReferenceParameterValueSingleSeparate.h"
#include "effects/parameters/tests/EffectsTestSupport.h"
#include "effects/parameters/tests/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

// Records the call before answering, so seen also counts calls that were answered with false.
struct ParameterListener
{
    bool On(IParameter* parameter)
    {
        seen.push_back(parameter);
        return answer;
    }
    // The delegate is bound to this object's address, so the listener must stay where it is while
    // a parameter can still call it.
    IParameter::Listener Delegate() { return IParameter::Listener(this, &ParameterListener::On); }
    std::vector<IParameter*> seen;
    bool answer = true;
};

class SingleTest : public ParameterTests::ContextTest, public ParameterTests::ExpressionBuilder
{
public:
    // Hands the parameter back even when Init fails, so a test can look at the state a failure
    // leaves behind. Success is reported through initialized, not through the returned pointer.
    std::unique_ptr<ParameterValueSingleSeparate> Make(const VariableDeclaration* declaration, Result* result = nullptr,
                                                       const std::string& prefix = "m_p_k1")
    {
        auto parameter = std::make_unique<ParameterValueSingleSeparate>();
        initialized = parameter->Init(&effects, declaration, prefix, result);
        return parameter;
    }
    // Outcome of the latest Make only. The next call overwrites it, so check it before making
    // another parameter.
    bool initialized = false;
};

TEST_F(SingleTest, NamesComeFromThePrefixAndAKeyOfItsOwn)
{
    ParameterValueSingleSeparate parameter;
    EXPECT_EQ(parameter.GetNameMangled(), "uninitialized");
    // The key is appended in hexadecimal: prefix m_fScale_k1a with key 0x2f gives
    // m_fScale_k1a_k2f. GetName still gives the declared name without either suffix.
    effects.StartKeysAt(0x2f);
    ASSERT_TRUE(parameter.Init(&effects, Declare(kType_Float, "m_fScale"), "m_fScale_k1a", nullptr));
    EXPECT_EQ(parameter.GetNameMangled(), "m_fScale_k1a_k2f");
    EXPECT_EQ(effects.live, std::set<uint32_t>{0x2f});
    EXPECT_EQ(parameter.GetName(), "m_fScale");
    EXPECT_EQ(parameter.GetType(), "float");
    EXPECT_EQ(parameter.GetTypeSpecifier(), kType_Float);

    parameter.Shutdown();
    EXPECT_EQ(parameter.GetNameMangled(), "Shutdown");
    // Shutdown returns the key to the effects object, which is why the live set goes from {0x2f}
    // to empty.
    EXPECT_TRUE(effects.live.empty());
    parameter.Shutdown(); // a second shutdown finds nothing to give back
    // Checked before the refused calls below, so it covers only the two shutdowns: neither may
    // print a line.
    EXPECT_TRUE(Lines().empty());
    float out = 0;
    EXPECT_FALSE(parameter.Set(1.0f));
    EXPECT_FALSE(parameter.Get(out));
    std::string text;
    EXPECT_FALSE(parameter.GetAsString(text));
}

TEST_F(SingleTest, AFloatWithAnInitializer)
{
    auto parameter = Make(Declare(kType_Float, "m_fScale", F(0.5)));
    ASSERT_TRUE(initialized);
    float value = 0;
    EXPECT_TRUE(parameter->Get(value));
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(parameter->GetLength(), 1);
    EXPECT_FALSE(parameter->IsArray());
    EXPECT_FALSE(parameter->IsResizable());
    // The length is fixed at one, so asking for two is refused rather than ignored.
    EXPECT_FALSE(parameter->SetLength(2));
    EXPECT_EQ(parameter->GetClass(), IParameter::kClass_Value);
    EXPECT_TRUE(parameter->IsComplete(nullptr));
    EXPECT_FALSE(parameter->IsDefault());
    EXPECT_FALSE(parameter->IsDefault(0));
    EXPECT_TRUE(parameter->CollectConstructor(nullptr));
    std::string text;
    EXPECT_TRUE(parameter->GetAsString(text));
    EXPECT_EQ(text, "0.5");
}

TEST_F(SingleTest, EveryValueTypeGetsAStorageAndOthersFail)
{
    struct Case
    {
        TypeSpecifier type;
        bool ok;
        // A null text means the default's printed form is not compared; the storage and its length
        // are still checked for that type.
        const char* text; // of the default value
    };
    const Case cases[] = {
        {kType_Float, true, "0"},         {kType_Int, true, "0"},         {kType_Bool, true, "0"},
        {kType_Vec2, true, nullptr},      {kType_Vec3, true, nullptr},    {kType_Vec4, true, nullptr},
        {kType_IVec2, true, "(0,0)"},     {kType_IVec3, true, "(0,0,0)"}, {kType_IVec4, true, "(0,0,0,0)"},
        {kType_Mat3, true, nullptr},      {kType_Mat4, true, nullptr},    {kType_Sampler2D, true, nullptr},
        {kType_Sampler3D, true, nullptr}, {kType_SamplerCube, true, nullptr}, {kType_Primitive, true, "0"},
        {kType_Mat2, false, nullptr},     {kType_BVec2, false, nullptr},  {kType_BVec4, false, nullptr},
        {kType_Void, false, nullptr},     {kType_UserDefined, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(TypeSpecifierToString(c.type));
        // The parameter lives for one round of the loop, so its destructor has to return the key
        // without an explicit Shutdown. The check on the live set after the loop depends on that.
        auto parameter = Make(Declare(c.type, "m_x"));
        EXPECT_EQ(initialized, c.ok);
        if (!c.ok)
        {
            // A failed Init ends in the same state as Shutdown: the name says so and no storage is
            // left.
            EXPECT_EQ(parameter->GetNameMangled(), "Shutdown");
            EXPECT_EQ(parameter->GetStorage(), nullptr);
            continue;
        }
        ASSERT_NE(parameter->GetStorage(), nullptr);
        EXPECT_EQ(parameter->GetStorage()->GetLength(), 1);
        if (c.text)
        {
            std::string text;
            EXPECT_TRUE(parameter->GetAsString(text, 0));
            EXPECT_EQ(text, c.text);
        }
    }
    EXPECT_TRUE(effects.live.empty()) << "every parameter gave its key back";
}

TEST_F(SingleTest, TexturesOfEverySamplerKindShareTheHandleForms)
{
    auto parameter = Make(Declare(kType_SamplerCube, "m_sEnv"));
    ASSERT_TRUE(initialized);
    // An arbitrary handle value with no texture behind it; the test only checks that the same
    // value comes back.
    const BKtexture handle = reinterpret_cast<BKtexture>(0x80);
    EXPECT_TRUE(parameter->Set(handle));
    BKtexture out = nullptr;
    EXPECT_TRUE(parameter->Get(out, 0));
    EXPECT_EQ(out, handle);
    EXPECT_EQ(parameter->GetType(), "samplerCube");
}

TEST_F(SingleTest, OnlyElementZeroExistsAndOtherTypesAreRefused)
{
    auto parameter = Make(Declare(kType_Vec3, "m_vColor"));
    ASSERT_TRUE(initialized);
    ParameterListener listener;
    auto delegate = listener.Delegate();
    parameter->AddListenerChangeValue(delegate);
    // Adding the same delegate twice must not double the calls: two successful sets give two
    // entries in seen, not four. It also means that the single removal at the end is enough.
    parameter->AddListenerChangeValue(delegate); // held once

    EXPECT_TRUE(parameter->Set(Vector3f(1, 2, 3), 0));
    EXPECT_TRUE(parameter->Set(Vector3f(4, 5, 6)));
    EXPECT_EQ(listener.seen, (std::vector<IParameter*>{parameter.get(), parameter.get()}));
    // Index 1 is one past the only element. The set is refused and the value stays (4, 5, 6), as
    // the read of element 0 confirms.
    EXPECT_FALSE(parameter->Set(Vector3f(7, 8, 9), 1));
    Vector3f out;
    EXPECT_FALSE(parameter->Get(out, 1));
    EXPECT_TRUE(parameter->Get(out, 0));
    EXPECT_EQ(out, Vector3f(4, 5, 6));

    // Forms of other types, of arrays, of shaders and of text.
    EXPECT_FALSE(parameter->Set(0.5f));
    EXPECT_FALSE(parameter->Set(Vector4f(1, 2, 3, 4)));
    const Vector3f run[] = {Vector3f(), Vector3f()};
    // The array form is refused even for a run of one element, although the element type matches.
    EXPECT_FALSE(parameter->Set(run, 1));
    // The cast picks the shader overload; a bare nullptr could match several pointer forms.
    EXPECT_FALSE(parameter->Set(static_cast<IShader*>(nullptr)));
    EXPECT_FALSE(parameter->Set(std::string("text")));
    std::string text;
    EXPECT_FALSE(parameter->Get(text));
    // Starts at a value that is not the default, so a refused Get that still wrote to its output
    // would be noticed.
    float f = 3;
    EXPECT_FALSE(parameter->Get(f));
    EXPECT_EQ(f, 3.0f);
    // Still the two calls from the successful sets: a refused set must not notify anyone.
    EXPECT_EQ(listener.seen.size(), 2u);

    parameter->RemoveListenerChangeValue(delegate);
    EXPECT_TRUE(parameter->Set(Vector3f()));
    EXPECT_EQ(listener.seen.size(), 2u);
}

TEST_F(SingleTest, AListenerAnsweringFalseMakesTheSetFalseButTheValueStays)
{
    auto parameter = Make(Declare(kType_Float, "m_fScale"));
    ParameterListener listeners[2];
    listeners[0].answer = false;
    auto first = listeners[0].Delegate();
    auto second = listeners[1].Delegate();
    // The listener that answers false is added last, yet it is the one called, and its answer ends
    // the round before listeners[1] is reached. Calls therefore do not follow the order of adding.
    parameter->AddListenerChangeValue(second);
    parameter->AddListenerChangeValue(first);
    EXPECT_FALSE(parameter->Set(0.25f));
    float out = 0;
    EXPECT_TRUE(parameter->Get(out));
    // The value is stored before the listeners are asked and is not rolled back, so a false from
    // Set does not mean that the old value is still there.
    EXPECT_EQ(out, 0.25f);
    EXPECT_EQ(listeners[0].seen.size(), 1u);
    EXPECT_TRUE(listeners[1].seen.empty());
}

TEST_F(SingleTest, AnInitializerThatDoesNotFoldNamesTheParameter)
{
    Result result;
    auto texture = Make(Declare(kType_Sampler2D, "m_sTex", I(0)), &result);
    EXPECT_FALSE(initialized);
    // Messages run from the innermost cause outwards, ending with the parameter's name, so a
    // caller can append its own context after them.
    EXPECT_EQ(result.GetMessages(),
              (std::vector<std::string>{"sampler2D", "Unsupported initializer", "Initializer", "m_sTex"}));

    Result vector;
    auto color = Make(Declare(kType_Vec3, "m_vColor", Ctor(kType_Vec3, {F(1), F(2)})), &vector);
    EXPECT_FALSE(initialized);
    EXPECT_EQ(vector.GetMessages(), (std::vector<std::string>{"Parameter Count", "Initializer", "m_vColor"}));
    // The result object is optional: without one the same initializer still fails, just without
    // messages.
    auto noResult = Make(Declare(kType_Vec3, "m_vColor", Ctor(kType_Vec3, {F(1), F(2)})), nullptr);
    EXPECT_FALSE(initialized);
}

TEST_F(SingleTest, ReferencesBindAndAreDestroyed)
{
    auto parameter = Make(Declare(kType_Int, "m_iCount"));
    // The reference comes back as a raw pointer and is given up through DestroyReference on the
    // same parameter, which also accepts null.
    IReferenceParameter* reference = parameter->CreateReference(nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->GetParameter(), parameter.get());
    EXPECT_TRUE(parameter->Set(3)); // the reference listens and answers true
    EXPECT_TRUE(parameter->DestroyReference(reference));
    EXPECT_TRUE(parameter->DestroyReference(nullptr));
}

// The local m_fScaleX begins with the name of a parameter on purpose: renaming m_fScale must work
// on whole identifiers and leave it alone. Two of the declared parameters, m_sTex and m_hTarget,
// are not read here at all.
const char* const kShader = R"(void setup()
{
	bk_OutputRayCount = 1;
}
void main()
{
	float s = m_fScale * float(m_iCount);
	if (m_bOn)
		s = s + 1.0;
	vec3 v = m_mBasis * m_vColor;
	vec4 p = m_mXform * vec4(v, s);
	float m_fScaleX = m_fScale;
	accumulate(0, p + vec4(float(m_vSize.x) + m_fScaleX));
}
)";

TEST_F(SingleTest, CompiledProgramsReadEveryParameterUnderItsUniform)
{
    // Keeping the parameters alive keeps their keys taken, so they are numbered 1 to 9 in the
    // order of the table. For example, m_bOn is third and becomes m_bOn_k7_k3. Reordering the
    // table changes the expected names below.
    std::vector<std::unique_ptr<ParameterValueSingleSeparate>> parameters;
    const std::pair<TypeSpecifier, const char*> declared[] = {
        {kType_Float, "m_fScale"}, {kType_Int, "m_iCount"},    {kType_Bool, "m_bOn"},   {kType_Vec3, "m_vColor"},
        {kType_IVec2, "m_vSize"},  {kType_Mat3, "m_mBasis"},   {kType_Mat4, "m_mXform"}, {kType_Sampler2D, "m_sTex"},
        {kType_Primitive, "m_hTarget"},
    };
    for (const auto& [type, name] : declared)
    {
        // Only the float gets an initializer; its 0.5 must reach the uniform without any call to
        // Set.
        parameters.push_back(Make(Declare(type, name, type == kType_Float ? F(0.5) : nullptr), nullptr,
                                  std::string(name) + "_k7"));
        ASSERT_TRUE(initialized) << name;
    }
    // The indices follow the table above. Parameters that are not set here are applied with their
    // defaults.
    ASSERT_TRUE(parameters[1]->Set(7));
    ASSERT_TRUE(parameters[2]->Set(true));
    ASSERT_TRUE(parameters[3]->Set(Vector3f(1, 2, 3)));
    ASSERT_TRUE(parameters[4]->Set(Vector2i(4, 5)));
    ASSERT_TRUE(parameters[5]->Set(Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9)));

    ParameterTests::ShaderModule shader(kShader);
    for (auto& parameter : parameters)
    {
        // Both steps are needed before printing: between them the module gains the uniform
        // declarations and the uses in the body are renamed to match.
        ASSERT_TRUE(parameter->CollectShader(shader.module));
        auto delegate = shader.walker.Delegate();
        ASSERT_TRUE(parameter->VisitTransformations(delegate));
    }
    const std::string printed = shader.Print();
    EXPECT_NE(printed.find("uniform float m_fScale_k7_k1;"), std::string::npos) << printed;
    EXPECT_NE(printed.find("uniform primitive m_hTarget_k7_k9;"), std::string::npos) << printed;
    EXPECT_NE(printed.find("float m_fScaleX = m_fScale_k7_k1;"), std::string::npos) << printed;
    // A plain m_fScale in front of a multiplication would be a use that the renaming missed.
    EXPECT_EQ(printed.find("m_fScale*"), std::string::npos) << printed;
    std::string log;
    BKprogram program = ParameterTests::LinkFrameProgram(printed, log);
    ASSERT_NE(program, nullptr) << log << printed;

    IBKPrimitive* primitive = context->CreateIBKPrimitive();
    ASSERT_NE(primitive, nullptr);
    ASSERT_TRUE(primitive->Bind());
    bkUseProgram(program);
    ParameterTests::RawProgram raw(program);
    for (auto& parameter : parameters)
    {
        auto* reference = static_cast<ReferenceParameterValueSingleSeparate*>(parameter->CreateReference(nullptr));
        // Apply has to succeed for each parameter, including the two that the shader body does not
        // read.
        EXPECT_TRUE(reference->Apply(primitive, &raw)) << parameter->GetName();
        parameter->DestroyReference(reference);
    }
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    const BKprimitive handle = primitive->GetHandle();
    auto uniform = [&](const char* name) { return ParameterTests::UniformValueOf(handle, program, name); };
    // Guards the dereference on the next line, so a missing uniform ends the test with a clear
    // failure.
    ASSERT_NE(uniform("m_fScale_k7_k1"), nullptr);
    EXPECT_EQ(uniform("m_fScale_k7_k1")->floats, std::vector<float>{0.5f});
    EXPECT_EQ(uniform("m_iCount_k7_k2")->ints, std::vector<int32_t>{7});
    // The bool is read back among the integers, with true as 1.
    EXPECT_EQ(uniform("m_bOn_k7_k3")->ints, std::vector<int32_t>{1});
    EXPECT_EQ(uniform("m_vColor_k7_k4")->floats, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(uniform("m_vSize_k7_k5")->ints, (std::vector<int32_t>{4, 5}));
    // The runtime keeps matrices by columns.
    EXPECT_EQ(uniform("m_mBasis_k7_k6")->floats, (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));

    // A program without the uniform is refused with its own line.
    ParameterTests::ShaderModule other("void setup()\n{\n\tbk_OutputRayCount = 1;\n}\nvoid main()\n{\n}\n");
    BKprogram empty = ParameterTests::LinkFrameProgram(other.Print(), log);
    ASSERT_NE(empty, nullptr) << log;
    ParameterTests::RawProgram rawEmpty(empty);
    auto* reference = static_cast<ReferenceParameterValueSingleSeparate*>(parameters[0]->CreateReference(nullptr));
    // Drops what was printed so far, so that the comparison below sees only the line from the
    // refused Apply.
    ClearLines();
    // The same parameter was applied successfully above; only the program differs, so the missing
    // uniform is what makes this fail.
    EXPECT_FALSE(reference->Apply(primitive, &rawEmpty));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ReferenceParameterValueSingleSeparate::Apply Value LocationUniform\n"});
    parameters[0]->DestroyReference(reference);
    context->DestroyIBKPrimitive(primitive);
}

}
}
