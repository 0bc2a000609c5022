/*
 * Exercises value parameters that keep an array in a uniform block of their own and its length in
 * a separate int uniform. The fixture initialises a parameter from a declaration built in its
 * module, and the tests resize, write and read it or take it through a shader. On the shader path
 * CollectShader comes before VisitTransformations, which rewrites the uses of the array; the
 * printed result is then linked so that a reference can apply length and block to it. Log lines
 * and assertion reports pile up during a test, so some tests clear them before comparing a whole
 * list.
 */
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "core/Result.h"
#include "effects/parameters/IStorage.h"
#include "effects/parameters/IValueBuffer.h"
#include "effects/parameters/ParameterValueArraySeparate.h"
#include "effects/parameters/ReferenceParameterValueArraySeparate.h"
#include "effects/parameters/tests/EffectsTestSupport.h"
#include "effects/parameters/tests/RecordingPrimitive.h"
#include "effects/parameters/tests/ShaderTestSupport.h"
#include "effects/parameters/tests/ValueSamples.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

// Has to match the -2 that Declare checks for. Another negative number, such as the -5 in
// InitFailures, would become a length constant instead.
constexpr int kOpen = -2; // an array declared without a length

// Listener that counts its calls and returns a settable answer, so a test can also play a listener
// that refuses. The delegate is built from this object's address, so the Counter must stay alive
// and in place while the parameter can still fire.
struct Counter
{
    bool On(IParameter*)
    {
        ++calls;
        return answer;
    }
    IParameter::Listener Delegate() { return IParameter::Listener(this, &Counter::On); }
    int calls = 0;
    bool answer = true;
};

// Parameters are locals of the test bodies, so they are gone before the fixture deletes the module
// that owns their declarations.
class ArrayTest : public ParameterTests::ContextTest, public ParameterTests::ExpressionBuilder
{
public:
    // Hands back the parameter even when Init fails, so that a test can inspect it afterwards. The
    // outcome goes to initialized, which the next Make overwrites; check it before making another
    // parameter.
    std::unique_ptr<ParameterValueArraySeparate> Make(const VariableDeclaration* declaration, Result* result = nullptr)
    {
        auto parameter = std::make_unique<ParameterValueArraySeparate>();
        initialized = parameter->Init(&effects, declaration, "m_fw_k1", result);
        return parameter;
    }
    static std::vector<float> Floats(ParameterValueArraySeparate& parameter)
    {
        std::vector<float> out;
        for (int i = 0; i < parameter.GetLength(); ++i)
        {
            // Starts at a value no test stores, so a Get that leaves its output alone shows up in
            // the comparison.
            float f = -1;
            EXPECT_TRUE(parameter.Get(f, i));
            out.push_back(f);
        }
        return out;
    }
    bool initialized = false;
};

TEST_F(ArrayTest, NamesBeforeAndAfterInit)
{
    ParameterValueArraySeparate parameter;
    EXPECT_EQ(parameter.GetNameMangled(), "Uninitialized");
    EXPECT_EQ(parameter.GetNameLengthMangled(), "Uninitialized");
    EXPECT_EQ(parameter.GetLength(), 0);
    // The key is appended to the given prefix in hexadecimal: 0x2f turns m_fw_k1a into
    // m_fw_k1a_k2f, and the length uniform adds Length to that.
    effects.StartKeysAt(0x2f);
    ASSERT_TRUE(parameter.Init(&effects, Declare(kType_Float, "w", nullptr, 4), "m_fw_k1a", nullptr));
    EXPECT_EQ(parameter.GetNameMangled(), "m_fw_k1a_k2f");
    EXPECT_EQ(parameter.GetNameLengthMangled(), "m_fw_k1a_k2fLength");
    EXPECT_EQ(parameter.GetName(), "w");
    EXPECT_EQ(parameter.GetType(), "float");
    EXPECT_TRUE(parameter.IsArray());
    EXPECT_EQ(parameter.GetClass(), IParameter::kClass_Value);
    // Called by hand because the local parameter is destroyed only after the check that the
    // effects manager has nothing live left.
    parameter.Shutdown();
    EXPECT_TRUE(effects.live.empty());
}

TEST_F(ArrayTest, AFixedArrayRefusesANewLength)
{
    auto parameter = Make(Declare(kType_Float, "w", nullptr, 4));
    ASSERT_TRUE(initialized);
    EXPECT_EQ(parameter->GetLength(), 4);
    EXPECT_FALSE(parameter->IsResizable());
    EXPECT_FALSE(parameter->SetLength(5));
    // Compares the whole log, so initialising a plain fixed array must not write a line either.
    EXPECT_EQ(Lines(), std::vector<std::string>{"ParameterValueArraySeparate::SetLength Not Resizable\n"});
    EXPECT_EQ(parameter->GetLength(), 4);
}

TEST_F(ArrayTest, AnOpenArrayResizesAndTellsOnlyItsLengthListeners)
{
    auto parameter = Make(Declare(kType_Float, "w", nullptr, kOpen));
    ASSERT_TRUE(initialized);
    EXPECT_EQ(parameter->GetLength(), 0);
    EXPECT_TRUE(parameter->IsResizable());
    Counter length, structure, value;
    auto l = length.Delegate();
    auto s = structure.Delegate();
    auto v = value.Delegate();
    parameter->AddListenerChangeLength(l);
    parameter->AddListenerChangeStructure(s);
    parameter->AddListenerChangeValue(v);

    // Growing from 0 to 3 is a change of length only: structure and value listeners stay quiet
    // although new elements appear.
    EXPECT_TRUE(parameter->SetLength(3));
    EXPECT_EQ(parameter->GetLength(), 3);
    EXPECT_EQ(parameter->GetStorage()->GetLength(), 3);
    EXPECT_EQ(length.calls, 1);
    EXPECT_EQ(structure.calls, 0);
    EXPECT_EQ(value.calls, 0);

    EXPECT_TRUE(parameter->SetLength(3)); // the same length fires nothing
    EXPECT_EQ(length.calls, 1);

    const float values[] = {1, 2, 3};
    // Writing three elements in one call notifies the value listener once, not once per element.
    EXPECT_TRUE(parameter->Set(values, 3));
    EXPECT_EQ(value.calls, 1);
    EXPECT_EQ(Floats(*parameter), (std::vector<float>{1, 2, 3}));

    // The listener's answer is passed on as the result of SetLength but does not undo the resize.
    // False therefore does not prove that the old length still holds, unlike the failures in
    // AFailedResizeLeavesLengthAndStorageAlike.
    length.answer = false;
    EXPECT_FALSE(parameter->SetLength(1)); // a listener's false, with the length taken
    EXPECT_EQ(parameter->GetLength(), 1);
}

TEST_F(ArrayTest, InitializersFillTheArray)
{
    // An array constructor gives an open array its length, here 3 from three arguments.
    auto constructed = Make(Declare(kType_Float, "w", Ctor(kType_Float, {F(1), F(2), F(3)}, true), kOpen));
    ASSERT_TRUE(initialized);
    EXPECT_EQ(constructed->GetLength(), 3);
    EXPECT_EQ(Floats(*constructed), (std::vector<float>{1, 2, 3}));
    // Elements that a growth adds keep the storage's default.
    ASSERT_TRUE(constructed->SetLength(5));
    EXPECT_EQ(Floats(*constructed), (std::vector<float>{1, 2, 3, 0, 0}));

    // A single value says nothing about the length, so the open array starts empty. The value is
    // used when elements are added: SetLength(2) yields 0.5 twice, where the constructed array
    // above grew with zeros.
    auto single = Make(Declare(kType_Float, "w", F(0.5), kOpen));
    ASSERT_TRUE(initialized);
    EXPECT_EQ(single->GetLength(), 0);
    ASSERT_TRUE(single->SetLength(2));
    EXPECT_EQ(Floats(*single), (std::vector<float>{0.5f, 0.5f}));

    // With a declared length the single value is written to each of the 3 elements during Init.
    auto fixed = Make(Declare(kType_Float, "w", F(0.25), 3));
    ASSERT_TRUE(initialized);
    EXPECT_EQ(Floats(*fixed), (std::vector<float>{0.25f, 0.25f, 0.25f}));
}

TEST_F(ArrayTest, GrownMatricesAreIdentities)
{
    auto parameter = Make(Declare(kType_Mat3, "m", nullptr, kOpen));
    ASSERT_TRUE(initialized);
    ASSERT_TRUE(parameter->SetLength(2));
    // Filled with zeros first, because a default Matrix33f is already the identity and would pass
    // even if Get wrote nothing.
    Matrix33f out(0, 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(parameter->Get(out, 1));
    EXPECT_TRUE(ParameterTests::Same(out, Matrix33f())) << out;
}

TEST_F(ArrayTest, AFailedResizeLeavesLengthAndStorageAlike)
{
    // The storage refuses the length.
    auto parameter = Make(Declare(kType_Vec4, "w", nullptr, kOpen));
    ASSERT_TRUE(initialized);
    ASSERT_TRUE(parameter->SetLength(2));
    // Allocation failure is switched on for the one resize and off again before the checks, so
    // that nothing else in the test runs into it.
    bkTestFailAllocations(1);
    EXPECT_FALSE(parameter->SetLength(4000));
    bkTestFailAllocations(0);
    EXPECT_EQ(parameter->GetLength(), 2);
    EXPECT_EQ(parameter->GetStorage()->GetLength(), 2);

    // The new elements cannot take the initialiser's value: they are taken away again.
    auto unfoldable = Make(Declare(kType_Float, "w", Var("other"), kOpen));
    // Init succeeds although the variable cannot be folded: an open array with a single
    // initialiser has no elements yet, so the value is first needed in SetLength.
    ASSERT_TRUE(initialized);
    Counter length;
    auto l = length.Delegate();
    unfoldable->AddListenerChangeLength(l);
    EXPECT_FALSE(unfoldable->SetLength(3));
    EXPECT_EQ(unfoldable->GetLength(), 0);
    EXPECT_EQ(unfoldable->GetStorage()->GetLength(), 0);
    // The resize was rolled back before listeners were told, so they never see a length of 3 that
    // does not last.
    EXPECT_EQ(length.calls, 0);

    // A negative length is refused and leaves the current one in place.
    EXPECT_FALSE(parameter->SetLength(-1));
    EXPECT_EQ(parameter->GetLength(), 2);
}

TEST_F(ArrayTest, InitFailures)
{
    Result mismatch;
    // Three arguments against a declared length of 4. The first two messages come from filling the
    // array, and Init adds the parameter's name.
    auto fixed = Make(Declare(kType_Float, "w", Ctor(kType_Float, {F(1), F(2), F(3)}, true), 4), &mismatch);
    EXPECT_FALSE(initialized);
    EXPECT_EQ(mismatch.GetMessages(), (std::vector<std::string>{"Length Mismatch", "Initializer", "w"}));

    // Types that the language can declare but this parameter has no array storage for.
    for (TypeSpecifier type : {kType_Mat2, kType_BVec3, kType_Void, kType_UserDefined})
    {
        SCOPED_TRACE(TypeSpecifierToString(type));
        auto parameter = Make(Declare(type, "w", nullptr, 2));
        EXPECT_FALSE(initialized);
    }

    ParameterTests::FakeMgrEffects noContext;
    ParameterValueArraySeparate withoutContext;
    EXPECT_FALSE(withoutContext.Init(&noContext, Declare(kType_Float, "w", nullptr, 2), "m", nullptr));
    // Drops the reports of the failures above, since the test ends by comparing the complete list
    // of assertions.
    asserts.reports.clear();

    auto negative = Make(Declare(kType_Float, "w", nullptr, -5));
    EXPECT_FALSE(initialized);
    EXPECT_EQ(negative->GetLength(), 0);

    // A length that is not a constant is reported, and no array is made.
    VariableDeclaration* computed = Declare(kType_Float, "w", nullptr, kOpen);
    // Declare can only write constant lengths, so the variable is put into the type afterwards.
    computed->GetType()->SetLength(Var("n"));
    auto parameter = Make(computed);
    EXPECT_FALSE(initialized);
    EXPECT_EQ(AssertExpressions(),
              std::vector<std::string>{"kClass_IntConstant == _pDecl->GetType()->GetLength()->GetClass()"});
}

TEST_F(ArrayTest, WithoutStorageEveryAccessIsReported)
{
    ParameterValueArraySeparate parameter;
    float f = 0;
    EXPECT_FALSE(parameter.Set(1.0f, 0));
    EXPECT_FALSE(parameter.Get(f, 0));
    EXPECT_FALSE(parameter.CollectShader(nullptr));
    IParameter::DelegateTransformation none;
    EXPECT_FALSE(parameter.VisitTransformations(none));
    EXPECT_FALSE(parameter.ApplyStorage(nullptr, nullptr, 0));
    std::string text;
    EXPECT_FALSE(parameter.GetAsString(text));
    // Six calls leave five reports, so a false answer here does not always come with an assertion.
    EXPECT_EQ(AssertExpressions(),
              (std::vector<std::string>{"_pStorage != NULL", "_pStorage != NULL", "_pAccess", "_pAccess", "_pStorage"}));
}

TEST_F(ArrayTest, FormsOutsideTheArrayKindAnswerFalse)
{
    auto parameter = Make(Declare(kType_Float, "w", nullptr, 2));
    // An array needs an index: the forms of Set and Get without one are refused.
    EXPECT_FALSE(parameter->Set(0.5f));
    float f = 1;
    EXPECT_FALSE(parameter->Get(f));
    // The element type is float, and an int value is not converted to it.
    EXPECT_FALSE(parameter->Set(1, 0));
    // The cast picks the shader overload; a bare nullptr would not say which pointer type is
    // meant.
    EXPECT_FALSE(parameter->Set(static_cast<IShader*>(nullptr), 0));
    // Indices run from 0 to 1 for length 2, so 2 is the first one out of range.
    EXPECT_FALSE(parameter->Set(0.5f, 2));
    EXPECT_TRUE(parameter->Set(0.5f, 1));
    std::string text;
    EXPECT_TRUE(parameter->GetAsString(text, 1));
    EXPECT_EQ(text, "0.5");
}

TEST_F(ArrayTest, LengthSelectionsBecomeTheLengthUniform)
{
    auto parameter = Make(Declare(kType_Float, "w", nullptr, kOpen));
    ASSERT_TRUE(initialized);
    // Mixes uses of the parameter with a length of another name. Only w.length and w[n] may
    // change; other.length has to come out as written.
    ParameterTests::ShaderModule shader("void main()\n{\n\tint n = w.length + other.length;\n\tfloat x = w[n];\n}\n");
    ASSERT_TRUE(parameter->CollectShader(shader.module));
    auto delegate = shader.walker.Delegate();
    EXPECT_TRUE(parameter->VisitTransformations(delegate));
    EXPECT_EQ(shader.walker.offered, (std::vector<Class>{kClass_Subscript, kClass_FieldSelection}));
    const std::string printed = shader.Print();
    // The prefix m_fw_k1 and the first key give m_fw_k1_k1. The length becomes a uniform of its
    // own, while the elements are reached through member a of the block.
    EXPECT_NE(printed.find("uniform int m_fw_k1_k1Length;"), std::string::npos) << printed;
    EXPECT_NE(printed.find("(m_fw_k1_k1Length+other.length)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("m_fw_k1_k1.a[n]"), std::string::npos) << printed;

    // A field of the array other than length cannot be mapped, and the visit answers false.
    ParameterTests::ShaderModule swizzle("void main()\n{\n\tfloat n = w.x;\n}\n");
    auto walk = swizzle.walker.Delegate();
    EXPECT_FALSE(parameter->VisitTransformations(walk));
}

// The loop reads both length and elements and the sum reaches the output, so the linker has no
// reason to drop either uniform as unused.
const char* const kShader = R"(void setup()
{
	bk_OutputRayCount = 1;
}
void main()
{
	float s = 0.0;
	for (int i = 0; i < w.length; i++)
		s = s + w[i];
	accumulate(0, vec4(s));
}
)";

TEST_F(ArrayTest, ACompiledProgramReadsTheBlockAndTheLength)
{
    auto parameter = Make(Declare(kType_Float, "w", Ctor(kType_Float, {F(1), F(2), F(3)}, true), kOpen));
    ASSERT_TRUE(initialized);
    ParameterTests::ShaderModule shader(kShader);
    ASSERT_TRUE(parameter->CollectShader(shader.module));
    auto delegate = shader.walker.Delegate();
    ASSERT_TRUE(parameter->VisitTransformations(delegate));
    std::string log;
    const std::string printed = shader.Print();
    BKprogram program = ParameterTests::LinkFrameProgram(printed, log);
    ASSERT_NE(program, nullptr) << log << printed;

    IBKPrimitive* primitive = context->CreateIBKPrimitive();
    // Primitive and program are both made current before the reference applies anything to them.
    ASSERT_TRUE(primitive->Bind());
    bkUseProgram(program);
    ParameterTests::RawProgram raw(program);
    auto* reference = static_cast<ReferenceParameterValueArraySeparate*>(parameter->CreateReference(nullptr));
    ASSERT_NE(reference, nullptr);
    EXPECT_TRUE(reference->Apply(primitive, &raw));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    const BKprimitive handle = primitive->GetHandle();
    const auto length = ParameterTests::UniformValueOf(handle, program, "m_fw_k1_k1Length");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->ints, std::vector<int32_t>{3});
    // The storage's value is the buffer behind the block, so the program's block must have exactly
    // this buffer bound.
    IBKBuffer* buffer = static_cast<IValueBuffer*>(parameter->GetStorage()->GetValue())->GetBuffer();
    EXPECT_EQ(ParameterTests::UniformBlockOf(handle, program, bkGetUniformBlockIndex(program, "m_fw_k1_k1")),
              buffer->GetBKBuffer());

    // A resize reaches the program through the length uniform at the next apply.
    ASSERT_TRUE(parameter->SetLength(5));
    EXPECT_TRUE(reference->Apply(primitive, &raw));
    EXPECT_EQ(ParameterTests::UniformValueOf(handle, program, "m_fw_k1_k1Length")->ints, std::vector<int32_t>{5});
    // Reference and primitive go back to the objects that created them while those are still
    // alive.
    parameter->DestroyReference(reference);
    context->DestroyIBKPrimitive(primitive);
}

TEST_F(ArrayTest, AProgramWithoutTheUniformsIsRefused)
{
    auto parameter = Make(Declare(kType_Float, "w", nullptr, 2));
    ParameterTests::ShaderModule other("void setup()\n{\n\tbk_OutputRayCount = 1;\n}\nvoid main()\n{\n}\n");
    std::string log;
    BKprogram program = ParameterTests::LinkFrameProgram(other.Print(), log);
    ASSERT_NE(program, nullptr) << log;
    ParameterTests::RawProgram raw(program);
    // Records calls instead of making them, which lets the test show that a refused Apply sent
    // nothing.
    ParameterTests::RecordingPrimitive primitive;
    auto* reference = static_cast<ReferenceParameterValueArraySeparate*>(parameter->CreateReference(nullptr));
    ClearLines();
    // The length uniform is looked up first, and its absence ends Apply before the block is
    // considered.
    EXPECT_FALSE(reference->Apply(&primitive, &raw));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ReferenceParameterValueArraySeparate::Apply Length LocationUniform\n"});
    EXPECT_TRUE(primitive.calls.empty());

    // The length uniform alone is not enough: the values need their block.
    BKprogram lengthOnly = ParameterTests::LinkFrameProgram(
        "uniform int m_fw_k1_k1Length;\nvoid setup()\n{\n\tbk_OutputRayCount = m_fw_k1_k1Length;\n}\nvoid main()\n{\n}\n", log);
    // setup reads the uniform so that it stays active in the linked program; otherwise this would
    // repeat the case above.
    ASSERT_NE(lengthOnly, nullptr) << log;
    ParameterTests::RawProgram rawLengthOnly(lengthOnly);
    ClearLines();
    EXPECT_FALSE(reference->Apply(&primitive, &rawLengthOnly));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ReferenceParameterValueArraySeparate::Apply Value LocationUniform\n"});
    // Still no call, so both lookups come before the first write and a program is not left with a
    // length but no values.
    EXPECT_TRUE(primitive.calls.empty());
    parameter->DestroyReference(reference);

    // The length goes only after the values were bound.
    primitive.answer = false;
    // Calls the parameter directly, without the reference and its lookups, to reach the failures
    // of the primitive itself.
    EXPECT_FALSE(parameter->ApplyStorage(&primitive, &raw, 0));
    EXPECT_FALSE(parameter->ApplyLength(&primitive, &raw, 0));
    EXPECT_EQ(Lines().back(), "ParameterValueArraySeparate::_ApplyLength Set Uniform\n");
}

}
}
