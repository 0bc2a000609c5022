/*
 * Tests ValueBuffer, which keeps its elements in a runtime buffer, from two sides: through Set,
 * SetArray and Get, and through the raw bytes read by mapping the buffer. The typed tests run the
 * shared behaviour over the whole type list, while the others fix byte layouts, refusals and the
 * factory. The fixture supplies the context, the effects manager, the captured log lines and the
 * assertion reports. Logs and reports pile up within a test, so they are cleared before an exact
 * comparison that should see just the latest call.
 */
#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "effects/parameters/ValueBuffer.h"
#include "effects/parameters/tests/EffectsTestSupport.h"
#include "effects/parameters/tests/ValueSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

using ParameterTests::Same;
using ParameterTests::Sample;

class ValueBufferTest : public ParameterTests::ContextTest
{
public:
    // The buffer's bytes as the program's uniform block sees them.
    static std::vector<unsigned char> Bytes(IValueBuffer* value)
    {
        // The buffer must exist, since its size is asked for before anything is checked; values
        // made without a context cannot be passed here.
        IBKBuffer* buffer = value->GetBuffer();
        std::vector<unsigned char> bytes(buffer->GetSize());
        BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_ReadOnly, BKBufferMapping::kBindPoint_UniformBlock);
        EXPECT_NE(mapping.GetMap(), nullptr);
        // When mapping fails the test is marked as failed and the bytes stay zero, so the caller
        // still gets a vector of the full size.
        if (mapping.GetMap())
            std::memcpy(bytes.data(), mapping.GetMap(), bytes.size());
        return bytes;
    }
    template <typename E>
    static std::vector<E> As(const std::vector<unsigned char>& bytes)
    {
        // Whole elements only: 24 bytes give six floats, and a remainder smaller than E would be
        // dropped. Copying avoids reading the byte array through a pointer of another type.
        std::vector<E> out(bytes.size() / sizeof(E));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(E));
        return out;
    }
};

// The fixture is a template, so the typed tests must reach inherited members through this->; a
// bare name would not be looked up in the dependent base.
template <typename T>
class ValueBufferOfEveryType : public ValueBufferTest
{
};
TYPED_TEST_SUITE(ValueBufferOfEveryType, ParameterTests::ValueTypes);

// Followed for int, with samples 7 and -8: the value starts as 7, 7, becomes 7, -8 after Set, and
// 7, -8, 7, 7, 7 after growing to five.
TYPED_TEST(ValueBufferOfEveryType, StoresReadsAndResizesLikeAHostValue)
{
    using T = TypeParam;
    ValueBuffer<T> value(this->context, 2, true, Sample<T>::a());
    EXPECT_EQ(value.GetTypeSpecifier(), Sample<T>::kType);
    EXPECT_STREQ(value.GetTypeName(), Sample<T>::kName);
    ASSERT_NE(value.GetBuffer(), nullptr);
    EXPECT_EQ(value.GetBuffer()->GetSize(), 2 * ValueBuffer<T>::kElementBytes);
    EXPECT_TRUE(Same(value.Get(0), Sample<T>::a()));
    EXPECT_TRUE(Same(value.Get(1), Sample<T>::a()));

    EXPECT_TRUE(value.Set(Sample<T>::b(), 1));
    EXPECT_TRUE(Same(value.Get(1), Sample<T>::b()));

    // Growing keeps the old elements and gives the new ones the initial value, not stale bytes.
    ASSERT_TRUE(value.SetLength(5));
    EXPECT_EQ(value.GetLength(), 5);
    EXPECT_TRUE(Same(value.Get(1), Sample<T>::b()));
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE(Same(value.Get(i), Sample<T>::a())) << "element " << i;

    const T pair[] = {Sample<T>::b(), Sample<T>::b()};
    // Two elements from offset 3 end exactly at length 5, while from offset 4 they would need a
    // sixth element and are refused.
    EXPECT_TRUE(value.SetArray(pair, 2, 3));
    EXPECT_TRUE(Same(value.Get(4), Sample<T>::b()));
    EXPECT_FALSE(value.SetArray(pair, 2, 4));

    // The refused SetArray has logged its own line, which would break the exact comparison below.
    this->ClearLines();
    // Index 5 is the first one past the end, the tightest case for the upper bound.
    EXPECT_FALSE(value.Set(Sample<T>::b(), 5));
    EXPECT_EQ(this->Lines(), std::vector<std::string>{std::string("ValueBuffer<") + Sample<T>::kName +
                                                      ">::Set Index (5) Out of Bounds\n"});
}

// For int the elements go 7, 7, -8, then 7, then 7, 7, 7. The -8 must not return, even if its
// bytes are still in the buffer after the shrink.
TYPED_TEST(ValueBufferOfEveryType, ShrinkingThenGrowingDoesNotBringOldValuesBack)
{
    using T = TypeParam;
    ValueBuffer<T> value(this->context, 3, true, Sample<T>::a());
    ASSERT_TRUE(value.Set(Sample<T>::b(), 2));
    ASSERT_TRUE(value.SetLength(1));
    ASSERT_TRUE(value.SetLength(3));
    EXPECT_TRUE(Same(value.Get(2), Sample<T>::a()));
}

TEST_F(ValueBufferTest, AnEmptyValueStillHasRoomForOneElement)
{
    ValueBuffer<float> value(context, 0, false, 1.5f);
    ASSERT_NE(value.GetBuffer(), nullptr);
    // Four bytes is one float, although the length is 0. That room is not an element: writing or
    // reading index 0 is still refused below.
    EXPECT_EQ(value.GetBuffer()->GetSize(), 4u);
    std::string out = "kept";
    EXPECT_FALSE(value.Set(2.0f, 0));
    EXPECT_FALSE(value.GetValueAsString(out, 0));
    EXPECT_FALSE(value.SetLength(1));
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ValueBuffer<float>::Set Index (0) Out of Bounds\n",
                                                 "ValueBuffer<T>::GetValueAsString Index Out of Bounds\n",
                                                 "ValueBuffer<float>::SetLength Not Resizable\n"}));
}

TEST_F(ValueBufferTest, SetArrayChecksCountPlusOffset)
{
    ValueBuffer<int> value(context, 4, false, 0);
    const int three[] = {1, 2, 3};
    // Three elements would fit from offset 0, but 3 + 2 is 5 and the length is 4, so the count
    // alone is not enough to decide.
    EXPECT_FALSE(value.SetArray(three, 3, 2));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ValueBuffer<T>::SetArray Length Overflow\n"});
    EXPECT_TRUE(value.SetArray(three, 2, 2));
    EXPECT_EQ(As<int32_t>(Bytes(&value)), (std::vector<int32_t>{0, 0, 1, 2}));
    // Without an offset the write starts at element 0 and touches only that one, leaving 0, 1, 2
    // behind it.
    EXPECT_TRUE(value.SetArray(three, 1));
    EXPECT_EQ(As<int32_t>(Bytes(&value)), (std::vector<int32_t>{1, 0, 1, 2}));
    // Here count plus offset is 0, which passes the upper bound, so a negative offset has to be
    // refused on its own.
    EXPECT_FALSE(value.SetArray(three, 1, -1));
}

TEST_F(ValueBufferTest, BoolsAreStoredAsInts)
{
    ValueBuffer<bool> value(context, 3, false, false);
    EXPECT_TRUE(value.Set(true, 1));
    // Each bool fills four bytes, so three of them read back as three int32 values.
    EXPECT_EQ(As<int32_t>(Bytes(&value)), (std::vector<int32_t>{0, 1, 0}));
    EXPECT_TRUE(value.Get(1));
    const bool all[] = {true, false, true};
    // The host array has a different element size from the buffer, so SetArray has to convert
    // element by element instead of copying the block.
    EXPECT_TRUE(value.SetArray(all, 3));
    EXPECT_EQ(As<int32_t>(Bytes(&value)), (std::vector<int32_t>{1, 0, 1}));
    std::string text;
    EXPECT_TRUE(value.GetValueAsString(text, 2));
    EXPECT_EQ(text, "1");
}

TEST_F(ValueBufferTest, VectorsArePackedWithoutPadding)
{
    ValueBuffer<Vector3f> value(context, 2, false, Vector3f());
    const Vector3f both[] = {Vector3f(1, 2, 3), Vector3f(4, 5, 6)};
    EXPECT_TRUE(value.SetArray(both, 2));
    // Two vectors of three floats make 2 * 3 * 4 = 24 bytes; the second starts at byte 12, with no
    // fourth float between them.
    EXPECT_EQ(value.GetBuffer()->GetSize(), 24u);
    EXPECT_EQ(As<float>(Bytes(&value)), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ValueBufferTest, MatricesAreStoredTransposed)
{
    ValueBuffer<Matrix33f> value(context, 1, false, Matrix33f());
    EXPECT_TRUE(value.Set(Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9), 0));
    // The matrix must not be symmetric, or a missing transposition would go unseen: 1 to 9 is
    // stored as 1, 4, 7, 2, 5, 8, 3, 6, 9. Get has to turn it back, as the next check shows.
    EXPECT_EQ(As<float>(Bytes(&value)), (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_TRUE(Same(value.Get(0), Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9)));

    ValueBuffer<Matrix44f> m4(context, 1, false, Matrix44f());
    const Matrix44f rows(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Uses SetArray where the smaller matrix used Set, so both ways of writing are held to the
    // same layout.
    EXPECT_TRUE(m4.SetArray(&rows, 1));
    EXPECT_EQ(As<float>(Bytes(&m4)), (std::vector<float>{1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));
    EXPECT_TRUE(Same(m4.Get(0), rows));
}

TEST_F(ValueBufferTest, TexturesTakeEightBytesEach)
{
    ValueBuffer<BKtexture> value(context, 2, false, nullptr);
    // All eight bytes of the handle differ, so a cut to four bytes or a swapped order would show.
    // The handle is only compared, not used as a texture.
    const BKtexture handle = reinterpret_cast<BKtexture>(uintptr_t{0x1122334455667788});
    EXPECT_TRUE(value.Set(handle, 1));
    const std::vector<unsigned char> bytes = Bytes(&value);
    // Has to stop the test on a wrong size, because the copy below reads 16 bytes.
    ASSERT_EQ(bytes.size(), 16u);
    BKtexture stored[2];
    std::memcpy(stored, bytes.data(), 16);
    EXPECT_EQ(stored[0], nullptr);
    EXPECT_EQ(stored[1], handle);
}

TEST_F(ValueBufferTest, ARefusedGrowthKeepsTheLength)
{
    ValueBuffer<float> value(context, 2, true, 0.0f);
    ASSERT_TRUE(value.Set(3.0f, 1));
    // The failure setting is put back to 0 straight after the growth, so it does not reach later
    // allocations.
    bkTestFailAllocations(1);
    EXPECT_FALSE(value.SetLength(1000));
    bkTestFailAllocations(0);
    EXPECT_EQ(value.GetLength(), 2);
    EXPECT_EQ(value.Get(1), 3.0f);
    const std::vector<std::string> lines = Lines();
    // Searched for rather than compared as a whole, since other lines may be logged around the
    // failure.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ValueBuffer<T>::_SetLength Buffer Init\n"), lines.end());
}

TEST_F(ValueBufferTest, WithoutAContextThereIsNoBufferAndNothingIsWritten)
{
    ValueBuffer<float> value(nullptr, 3, true, 1.0f);
    EXPECT_EQ(value.GetBuffer(), nullptr);
    // Three elements were asked for, but without a buffer the length stays 0, so Set refuses even
    // index 0. Get still answers, with the initial value.
    EXPECT_EQ(value.GetLength(), 0);
    EXPECT_FALSE(value.Set(2.0f, 0));
    EXPECT_EQ(value.Get(0), 1.0f);
    std::string out;
    EXPECT_FALSE(value.GetValueAsString(out));
    // The constructor logs first; the refused calls after it may add lines of their own.
    EXPECT_EQ(Lines().front(), "ValueBuffer<T>::_SetLength CreateBuffer\n");
}

TEST_F(ValueBufferTest, TheFactoryNeedsAManagerWithAContext)
{
    ParameterTests::FakeMgrEffects noContext;
    EXPECT_EQ(CreateValueBuffer(&noContext, kType_Float, 2, true), nullptr);
    EXPECT_EQ(CreateValueBuffer(nullptr, kType_Float, 2, true), nullptr);
    EXPECT_EQ(AssertExpressions(), (std::vector<std::string>{"pContext != NULL", "pContext != NULL"}));

    // Drops the two reports above, so the negative count is checked by its own report alone.
    asserts.reports.clear();
    EXPECT_EQ(CreateValueBuffer(&effects, kType_Float, -1, true), nullptr);
    EXPECT_EQ(AssertExpressions(), std::vector<std::string>{"nValues >=0"});
}

TEST_F(ValueBufferTest, TheFactoryMakesTheElementTypeOfEachDeclaredType)
{
    struct Case
    {
        TypeSpecifier type;
        const char* name;
    };
    const Case cases[] = {
        {kType_Float, "float"},       {kType_Int, "int"},           {kType_Bool, "bool"},
        {kType_Vec2, "Vector2f"},     {kType_Vec3, "Vector3f"},     {kType_Vec4, "Vector4f"},
        {kType_IVec2, "Vector2i"},    {kType_IVec3, "Vector3i"},    {kType_IVec4, "Vector4i"},
        {kType_Mat3, "Matrix33f"},    {kType_Mat4, "Matrix44f"},    {kType_Sampler2D, "BKtexture"},
        {kType_Primitive, "BKprimitive"}, {kType_Mat2, nullptr},    {kType_BVec3, nullptr},
        {kType_Sampler3D, nullptr},   {kType_Void, nullptr},        {kType_UserDefined, nullptr},
    };
    // A null name marks a declared type the factory has no buffer for, where it must return null.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(TypeSpecifierToString(c.type));
        std::unique_ptr<IValueBuffer> value(CreateValueBuffer(&effects, c.type, 1, false));
        if (!c.name)
        {
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value->GetTypeName(), c.name);
        EXPECT_NE(value->GetBuffer(), nullptr);
        EXPECT_FALSE(value->IsResizable());
    }
    std::unique_ptr<IValueBuffer> matrix(CreateValueBuffer(&effects, kType_Mat4, 1, false));
    // The cast relies on the loop above having shown that kType_Mat4 gives Matrix44f elements. A
    // new element holds the default matrix.
    EXPECT_TRUE(Same(static_cast<ValueBuffer<Matrix44f>*>(matrix.get())->Get(0), Matrix44f()));
}

}
}
