/*
 * Tests Value, the host-memory holder of an input's elements, together with CreateValue, which
 * picks the element type from a declared type. The typed tests check construction, bounds, array
 * writes and resizing for the whole type list; the rest cover text forms, fixed lengths and the
 * factory. Refusals are checked in two ways: the call answers false with its log line, and the
 * stored elements or the output text stay as they were.
 */
#include "effects/parameters/Value.h"
#include "effects/parameters/tests/ParameterTestSupport.h"
#include "effects/parameters/tests/ValueSamples.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

using ParameterTests::LoggedTest;
using ParameterTests::Same;
using ParameterTests::Sample;
using ParameterTests::ValueTypes;
// Adds nothing to the logging fixture; it gives the plain tests a suite name of their own beside
// the typed ones.
class ValueTest : public LoggedTest
{
};

template <typename T>
class ValueOfEveryType : public LoggedTest
{
};


TYPED_TEST_SUITE(ValueOfEveryType, ValueTypes);

TYPED_TEST(ValueOfEveryType, IdentifiesItsTypeAndStartsWithTheDefault)
{
    using T = TypeParam;
    Value<T> value(3, false, Sample<T>::a());
    EXPECT_EQ(value.GetTypeSpecifier(), Sample<T>::kType);
    EXPECT_STREQ(value.GetTypeName(), Sample<T>::kName);
    // Stops here on a wrong length, because the loop below would otherwise read elements that may
    // not exist.
    ASSERT_EQ(value.GetLength(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Same(value.Get(i), Sample<T>::a()));
}

TYPED_TEST(ValueOfEveryType, SetChecksTheIndexAndChangesNothingOnRefusal)
{
    using T = TypeParam;
    Value<T> value(2, false, T());
    EXPECT_TRUE(value.Set(Sample<T>::b(), 1));
    EXPECT_TRUE(Same(value.Get(1), Sample<T>::b()));
    // With two elements, 2 is the first index past the end and -1 the first below the start; a
    // check of the upper bound alone would let -1 through.
    for (int bad : {2, -1})
    {
        // Cleared on each pass, so each bad index must log exactly one line.
        this->ClearLines();
        EXPECT_FALSE(value.Set(Sample<T>::a(), bad));
        EXPECT_EQ(this->Lines(), std::vector<std::string>{"Value::Set Index Out of Bounds\n"});
    }
    // Both elements are looked at again, since a write to a bad index could have landed on a
    // neighbour.
    EXPECT_TRUE(Same(value.Get(0), T()));
    EXPECT_TRUE(Same(value.Get(1), Sample<T>::b()));
}

TYPED_TEST(ValueOfEveryType, SetArrayUpdatesTheFrontOrNothing)
{
    using T = TypeParam;
    Value<T> value(2, false, T());
    const T two[] = {Sample<T>::a(), Sample<T>::a(), Sample<T>::a()};
    // Three elements do not fit into two. The first two could have been written, so the check of
    // element 0 shows that the refusal comes before any copying.
    EXPECT_FALSE(value.SetArray(two, 3));
    EXPECT_EQ(this->Lines(), std::vector<std::string>{"Value::SetArray Array Out of Bounds\n"});
    EXPECT_TRUE(Same(value.Get(0), T()));

    const T one[] = {Sample<T>::b()};
    // A shorter array is allowed and replaces just the front; element 1 keeps its default.
    EXPECT_TRUE(value.SetArray(one, 1));
    EXPECT_TRUE(Same(value.Get(0), Sample<T>::b()));
    EXPECT_TRUE(Same(value.Get(1), T()));
}

// Followed for int, with samples 7 and -8: 7, 7 becomes -8, 7 after Set, then -8, 7, 7, 7 at
// length 4, and -8 at length 1. New elements take the default given to the constructor, not T().
TYPED_TEST(ValueOfEveryType, ResizingKeepsOldElementsAndAppendsTheDefault)
{
    using T = TypeParam;
    Value<T> value(2, true, Sample<T>::a());
    ASSERT_TRUE(value.Set(Sample<T>::b(), 0));
    EXPECT_TRUE(value.SetLength(4));
    ASSERT_EQ(value.GetLength(), 4);
    EXPECT_TRUE(Same(value.Get(0), Sample<T>::b()));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(Same(value.Get(i), Sample<T>::a()));
    EXPECT_TRUE(value.SetLength(1));
    ASSERT_EQ(value.GetLength(), 1);
    EXPECT_TRUE(Same(value.Get(0), Sample<T>::b()));
    EXPECT_TRUE(value.SetLength(1)); // same length still reallocates and answers true
    EXPECT_TRUE(Same(value.Get(0), Sample<T>::b()));
    // Zero is a valid length and leaves an empty value, whereas a negative one is refused and
    // leaves the length as it was.
    EXPECT_TRUE(value.SetLength(0));
    EXPECT_EQ(value.GetLength(), 0);
    EXPECT_FALSE(value.SetLength(-1));
    EXPECT_EQ(value.GetLength(), 0);
}

TEST_F(ValueTest, AFixedValueRefusesANewLength)
{
    Value<float> value(3, false, 2.5f);
    // The length was fixed by the false passed to the constructor, so growth is refused before any
    // element is touched.
    EXPECT_FALSE(value.SetLength(4));
    EXPECT_EQ(Lines(), std::vector<std::string>{"Value::SetLength Not Resizable\n"});
    EXPECT_EQ(value.GetLength(), 3);
    EXPECT_EQ(value.Get(2), 2.5f);
}

TEST_F(ValueTest, IntResizeExample)
{
    Value<int> value(2, true, 0);
    const int start[] = {7, 8};
    ASSERT_TRUE(value.SetArray(start, 2));
    ASSERT_TRUE(value.SetLength(4));
    // Reads through GetData, which shows that the elements lie next to each other: the old 7, 8
    // followed by two defaults of 0.
    EXPECT_EQ(std::vector<int>(value.GetData(), value.GetData() + 4), (std::vector<int>{7, 8, 0, 0}));
    ASSERT_TRUE(value.SetLength(1));
    EXPECT_EQ(value.Get(0), 7);
}

// Gives the text of a single element through a one-element value. The output starts with other
// text, so a form that was appended instead of assigned, or not written at all, would fail the
// caller's comparison.
template <typename T>
std::string TextOf(const T& element)
{
    Value<T> value(1, false, element);
    std::string out = "unchanged";
    EXPECT_TRUE(value.GetValueAsString(out));
    return out;
}

TEST(ValueText, EachTypeHasItsOwnForm)
{
    EXPECT_EQ(TextOf(Vector3i(1, -2, 3)), "(1,-2,3)");
    EXPECT_EQ(TextOf(Vector2i(0, 12)), "(0,12)");
    EXPECT_EQ(TextOf(Vector4i(1, 2, 3, -4)), "(1,2,3,-4)");
    EXPECT_EQ(TextOf(true), "1");
    EXPECT_EQ(TextOf(false), "0");
    // Floats come out with at most six significant digits and no trailing zeros, so 0.1f is "0.1",
    // and 1234567 is rounded to "1.23457e+06".
    EXPECT_EQ(TextOf(0.1f), "0.1");
    EXPECT_EQ(TextOf(1.0f), "1");
    EXPECT_EQ(TextOf(0.5f), "0.5");
    EXPECT_EQ(TextOf(1234567.0f), "1.23457e+06");
    EXPECT_EQ(TextOf(-17), "-17");
    // The number is above 2147483647, the largest signed 32-bit value, so printing it as signed
    // would give a negative text.
    EXPECT_EQ(TextOf(BKprimitive{4000000000u}), "4000000000");
    EXPECT_EQ(TextOf(std::string("uv0")), "uv0");

    // How a stream writes a pointer depends on the standard library, so the expected text is made
    // by a stream instead of being spelled out.
    std::ostringstream pointer;
    pointer << reinterpret_cast<const void*>(0x1234);
    EXPECT_EQ(TextOf(reinterpret_cast<BKtexture>(0x1234)), pointer.str());

    // Float vectors and matrices use the core library's own text forms.
    std::ostringstream vector, matrix;
    vector << Vector3f(0.5f, 1, -2);
    matrix << Matrix33f();
    EXPECT_EQ(TextOf(Vector3f(0.5f, 1, -2)), vector.str());
    EXPECT_EQ(TextOf(Matrix33f()), matrix.str());
}

TEST(ValueText, ShaderAndStringValuesServeTheOtherInputKinds)
{
    // Shader pointers and strings have no declared type of their own, so both report
    // kType_UserDefined and only the type name tells them apart.
    Value<IShader*> shaders(2, true, nullptr);
    EXPECT_STREQ(shaders.GetTypeName(), "IShader");
    EXPECT_EQ(shaders.GetTypeSpecifier(), kType_UserDefined);
    std::ostringstream null;
    null << static_cast<const void*>(nullptr);
    std::string out;
    // Index 1 is the last of two elements. A null shader is no error: its text is whatever the
    // stream prints for a null pointer.
    EXPECT_TRUE(shaders.GetValueAsString(out, 1));
    EXPECT_EQ(out, null.str());

    Value<std::string> coords(1, false, "uv1");
    EXPECT_STREQ(coords.GetTypeName(), "string");
    EXPECT_EQ(coords.GetTypeSpecifier(), kType_UserDefined);
    EXPECT_EQ(coords.Get(0), "uv1");
}

TEST_F(ValueTest, TextOfAMissingElementIsRefused)
{
    Value<int> empty(0, true, 5);
    Value<int> two(2, false, 5);
    std::string out = "kept";
    // Without an index element 0 is meant, and an empty value does not have one. Its default of 5
    // is not used in its place.
    EXPECT_FALSE(empty.GetValueAsString(out));
    EXPECT_FALSE(two.GetValueAsString(out, 2));
    EXPECT_FALSE(two.GetValueAsString(out, -1));
    EXPECT_EQ(out, "kept");
    // The parentheses build a vector of three equal lines, one for each refused call.
    EXPECT_EQ(Lines(), std::vector<std::string>(3, "Value<T>::GetValueAsString Index Out of Bounds\n"));
    EXPECT_TRUE(two.GetValueAsString(out, 1));
    EXPECT_EQ(out, "5");
}

struct CreateCase
{
    TypeSpecifier type;
    const char* name; // null: no value for this type
};

// Goes through the declared types with a null first argument, which CreateValueBuffer refuses but
// CreateValue accepts.
TEST_F(ValueTest, CreateValueMakesTheElementTypeOfEachDeclaredType)
{
    const CreateCase cases[] = {
        {kType_Void, nullptr},          {kType_Float, "float"},        {kType_Int, "int"},
        {kType_Bool, "bool"},           {kType_Vec2, "Vector2f"},      {kType_Vec3, "Vector3f"},
        {kType_Vec4, "Vector4f"},       {kType_BVec2, nullptr},        {kType_BVec3, nullptr},
        {kType_BVec4, nullptr},         {kType_IVec2, "Vector2i"},     {kType_IVec3, "Vector3i"},
        {kType_IVec4, "Vector4i"},      {kType_Mat2, nullptr},         {kType_Mat3, "Matrix33f"},
        {kType_Mat4, "Matrix44f"},      {kType_Sampler2D, "BKtexture"}, {kType_Sampler3D, nullptr},
        {kType_SamplerCube, nullptr},   {kType_Primitive, "BKprimitive"}, {kType_UserDefined, nullptr},
    };
    for (const CreateCase& c : cases)
    {
        SCOPED_TRACE(TypeSpecifierToString(c.type));
        std::unique_ptr<IValue> value(CreateValue(nullptr, c.type, 2, true));
        if (!c.name)
        {
            // An unsupported type gives null quietly; the check after the loop confirms that no
            // assertion was raised for it.
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value->GetTypeName(), c.name);
        EXPECT_EQ(value->GetTypeSpecifier(), c.type);
        EXPECT_EQ(value->GetLength(), 2);
        EXPECT_TRUE(value->IsResizable());
    }
    EXPECT_TRUE(asserts.reports.empty());
}

TEST_F(ValueTest, CreatedValuesHoldTheTypeDefaults)
{
    // Starts with one matrix and grows to three, so the identity is checked both for the element
    // made at creation and for those appended later.
    std::unique_ptr<IValue> matrices(CreateValue(nullptr, kType_Mat3, 1, true));
    ASSERT_TRUE(matrices->SetLength(3));
    // The cast holds because kType_Mat3 gives Matrix33f elements, as the test above checks by
    // name.
    auto* m = static_cast<Value<Matrix33f>*>(matrices.get());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Same(m->Get(i), Matrix33f())) << "element " << i << " is not the identity";

    std::unique_ptr<IValue> m4(CreateValue(nullptr, kType_Mat4, 1, false));
    EXPECT_TRUE(Same(static_cast<Value<Matrix44f>*>(m4.get())->Get(0), Matrix44f()));

    std::unique_ptr<IValue> textures(CreateValue(nullptr, kType_Sampler2D, 2, false));
    EXPECT_EQ(static_cast<Value<BKtexture>*>(textures.get())->Get(1), nullptr);
    // The last argument of CreateValue was false, so the length is fixed.
    EXPECT_FALSE(textures->SetLength(3));

    std::unique_ptr<IValue> ivec(CreateValue(nullptr, kType_IVec3, 1, false));
    EXPECT_EQ(static_cast<Value<Vector3i>*>(ivec.get())->Get(0), Vector3i(0, 0, 0));
}

TEST_F(ValueTest, CreateValueReportsANegativeCount)
{
    std::unique_ptr<IValue> value(CreateValue(nullptr, kType_Float, -1, true));
    // A negative count gives null and, unlike an unsupported type, also raises an assertion.
    EXPECT_EQ(value, nullptr);
    // Must hold before the report is read, as indexing an empty list would be undefined.
    ASSERT_EQ(asserts.reports.size(), 1u);
    EXPECT_EQ(asserts.reports[0].expression, "nValues >=0");
    EXPECT_NE(asserts.reports[0].file.find("Value"), std::string::npos);
}

}
}
