/*
 * Checks the storage that keeps a parameter's elements as a plain value and uploads them through
 * the primitive's uniform calls. A store writes the elements first and then fires the value
 * listeners, a new length fires the length listeners, and a refused operation fires neither. Apply
 * picks the single or the array form of the call from the element type and the count. The first
 * group of tests inspects the calls on a recording primitive, and the second uploads to a real one
 * and reads the uniforms back from the runtime.
 */
#include "effects/parameters/ParameterStorage.h"
#include "effects/parameters/tests/EffectsTestSupport.h"
#include "effects/parameters/tests/ParameterTestSupport.h"
#include "effects/parameters/tests/RecordingPrimitive.h"
#include "effects/parameters/tests/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

using ParameterTests::RecordingPrimitive;

// Needs the captured log but no context, so these tests pass a null manager to Init.
class StorageTest : public ParameterTests::LoggedTest
{
};

// Counts its calls and answers a fixed result; instances in one array are ordered by address.
struct Listener
{
    bool OnValue()
    {
        ++values;
        return answer;
    }
    bool OnLength(int length)
    {
        lengths.push_back(length);
        return answer;
    }
    // Each call builds a new listener object bound to this instance. A test keeps it in a
    // variable, because removing it later takes the same listener.
    IStorage::ListenerChangeValue Value() { return IStorage::ListenerChangeValue(this, &Listener::OnValue); }
    IStorage::ListenerChangeLength Length() { return IStorage::ListenerChangeLength(this, &Listener::OnLength); }

    int values = 0;
    std::vector<int> lengths;
    bool answer = true;
};

// Stores the elements one at a time, applies once and returns the recorded call. The checks here
// do not stop the function, so an empty list yields a default call instead of an access past its
// end.
template <typename T>
RecordingPrimitive::Call Upload(const std::vector<T>& elements)
{
    ParameterStorage<T> storage;
    EXPECT_TRUE(storage.Init(nullptr, static_cast<int>(elements.size()), false));
    for (size_t i = 0; i < elements.size(); ++i)
        EXPECT_TRUE(storage.Set(elements[i], static_cast<int>(i)));
    RecordingPrimitive primitive;
    EXPECT_TRUE(storage.Apply(&primitive, nullptr, "m_u", 4));
    EXPECT_EQ(primitive.calls.size(), 1u);
    return primitive.calls.empty() ? RecordingPrimitive::Call{} : primitive.calls[0];
}

// One expected upload. In `values` a semicolon separates elements and a comma separates the
// components of one element.
struct FormCase
{
    const char* what;
    RecordingPrimitive::Call call;
    const char* form;
    // -1 marks the single value form, which carries no count. This keeps it apart from an array of
    // 1 or 0 elements.
    long count;
    const char* values;
};

// The single form needs both a count of 1 and a type of int, float or bool. One vec3 goes up as an
// array of 1, and no floats at all as an array of 0. Bools travel as ints, so true, false, true
// becomes 1;0;1.
TEST_F(StorageTest, OnlyOneIntFloatOrBoolUsesTheSingleValueForm)
{
    // A made-up handle that is only passed along and printed.
    const BKtexture texture = reinterpret_cast<BKtexture>(0x40);
    std::ostringstream texturePointer;
    texturePointer << static_cast<const void*>(texture);
    // The table keeps just the c_str() pointer, so this string has to stay alive until the loop is
    // done. The expected text is printed by the stream itself, since the look of a pointer depends
    // on the platform.
    const std::string textureText = texturePointer.str();
    const FormCase cases[] = {
        {"float x1", Upload<float>({0.5f}), "float", -1, "0.5"},
        {"float x3", Upload<float>({1, 2, 3}), "float[]", 3, "1;2;3"},
        {"int x1", Upload<int>({-4}), "int", -1, "-4"},
        {"int x2", Upload<int>({1, 2}), "int[]", 2, "1;2"},
        {"bool x1", Upload<bool>({true}), "int", -1, "1"},
        {"bool x3", Upload<bool>({true, false, true}), "int[]", 3, "1;0;1"},
        {"vec3 x1", Upload<Vector3f>({Vector3f(1, 2, 3)}), "Vector3f[]", 1, "1,2,3"},
        {"vec2 x2", Upload<Vector2f>({Vector2f(1, 2), Vector2f(3, 4)}), "Vector2f[]", 2, "1,2;3,4"},
        {"vec4 x1", Upload<Vector4f>({Vector4f(1, 2, 3, 4)}), "Vector4f[]", 1, "1,2,3,4"},
        {"ivec2 x1", Upload<Vector2i>({Vector2i(5, 6)}), "Vector2i[]", 1, "5,6"},
        {"ivec3 x1", Upload<Vector3i>({Vector3i(5, 6, 7)}), "Vector3i[]", 1, "5,6,7"},
        {"ivec4 x1", Upload<Vector4i>({Vector4i(5, 6, 7, 8)}), "Vector4i[]", 1, "5,6,7,8"},
        {"mat3 x1", Upload<Matrix33f>({Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9)}), "Matrix33f[]", 1, "1,2,3,4,5,6,7,8,9"},
        {"mat4 x1", Upload<Matrix44f>({Matrix44f(2.0f)}), "Matrix44f[]", 1, "2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,2"},
        {"texture x1", Upload<BKtexture>({texture}), "BKtexture[]", 1, textureText.c_str()},
        {"primitive x1", Upload<BKprimitive>({BKprimitive{3}}), "BKprimitive[]", 1, "3"},
        {"float x0", Upload<float>({}), "float[]", 0, ""},
    };
    for (const FormCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call.form, c.form);
        EXPECT_EQ(c.call.count, c.count);
        EXPECT_EQ(c.call.values, c.values);
        EXPECT_EQ(c.call.name, "m_u");
        EXPECT_EQ(c.call.location, 4);
    }
}

TEST_F(StorageTest, ARefusedUploadIsReported)
{
    ParameterStorage<Vector3f> storage;
    ASSERT_TRUE(storage.Init(nullptr, 2, false));
    RecordingPrimitive primitive;
    primitive.answer = false;
    // The primitive's refusal comes back as the return value of Apply.
    EXPECT_FALSE(storage.Apply(&primitive, nullptr, "m_v", 0));
}

TEST_F(StorageTest, AStoreFiresTheChangeValueListenersOnce)
{
    ParameterStorage<float> storage;
    ASSERT_TRUE(storage.Init(nullptr, 2, true));
    Listener listener;
    auto value = listener.Value();
    auto length = listener.Length();
    EXPECT_TRUE(storage.AddListenerChangeValue(value));
    EXPECT_TRUE(storage.AddListenerChangeValue(value)); // already there: still one entry
    EXPECT_TRUE(storage.AddListenerChangeLength(length));

    EXPECT_TRUE(storage.Set(0.25f, 1));
    const float both[] = {1.0f, 2.0f};
    // Storing an array fires once, not once per element: 1 for the single store and 1 for this one
    // make the 2 expected below.
    EXPECT_TRUE(storage.Set(both, 2));
    EXPECT_EQ(listener.values, 2);
    EXPECT_TRUE(listener.lengths.empty());

    float out = 0;
    EXPECT_TRUE(storage.Get(out, 1));
    // Index 1 held 0.25 until the array store replaced it with 2.0.
    EXPECT_EQ(out, 2.0f);

    EXPECT_TRUE(storage.SetLength(5));
    EXPECT_EQ(listener.lengths, std::vector<int>{5});
    EXPECT_EQ(listener.values, 2); // a new length is not a value change

    // Once removed, the listener misses the next store and its count stays at 2.
    EXPECT_TRUE(storage.RemoveListenerChangeValue(value));
    EXPECT_TRUE(storage.Set(3.0f, 0));
    EXPECT_EQ(listener.values, 2);
}

TEST_F(StorageTest, AListenerAnsweringFalseStopsTheFiringButTheValueStays)
{
    ParameterStorage<int> storage;
    ASSERT_TRUE(storage.Init(nullptr, 1, false));
    Listener listeners[2]; // the first one comes first in the set
    listeners[0].answer = false;
    auto first = listeners[0].Value();
    auto second = listeners[1].Value();
    storage.AddListenerChangeValue(second);
    // Added last but called first, because the set orders by address and not by time of adding.
    storage.AddListenerChangeValue(first);

    // The false comes from the listener and not from the store: the 9 is already in place, and the
    // second listener is never reached.
    EXPECT_FALSE(storage.Set(9, 0));
    int out = 0;
    EXPECT_TRUE(storage.Get(out, 0));
    EXPECT_EQ(out, 9);
    EXPECT_EQ(listeners[0].values, 1);
    EXPECT_EQ(listeners[1].values, 0);
}

TEST_F(StorageTest, RefusedStoresFireNothing)
{
    ParameterStorage<int> storage;
    // With length 0 even index 0 is out of bounds, and a fixed length rules out growing.
    ASSERT_TRUE(storage.Init(nullptr, 0, false));
    Listener listener;
    auto value = listener.Value();
    auto length = listener.Length();
    storage.AddListenerChangeValue(value);
    storage.AddListenerChangeLength(length);

    EXPECT_FALSE(storage.Set(1, 0));
    const int two[] = {1, 2};
    EXPECT_FALSE(storage.Set(two, 2));
    EXPECT_FALSE(storage.SetLength(3));
    // Each refusal logs one line, in the order of the three calls above.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Value::Set Index Out of Bounds\n", "Value::SetArray Array Out of Bounds\n",
                                                 "Value::SetLength Not Resizable\n"}));
    EXPECT_EQ(listener.values, 0);
    EXPECT_TRUE(listener.lengths.empty());
    EXPECT_EQ(storage.GetLength(), 0);

    // A marker value: a refused Get must leave the caller's variable as it was, for an index past
    // the end as well as a negative one.
    int out = 42;
    EXPECT_FALSE(storage.Get(out, 0));
    EXPECT_FALSE(storage.Get(out, -1));
    EXPECT_EQ(out, 42);
}

TEST_F(StorageTest, FormsOfOtherTypesAnswerFalse)
{
    ParameterStorage<int> storage;
    ASSERT_TRUE(storage.Init(nullptr, 1, false));
    Listener listener;
    auto value = listener.Value();
    storage.AddListenerChangeValue(value);
    // The base interface has a form for each type, but a storage of ints answers only the int
    // form.
    IStorage* base = &storage;
    EXPECT_FALSE(base->Set(0.5f, 0));
    EXPECT_FALSE(base->Set(Vector3f(1, 2, 3), 0));
    // The cast selects the shader form; a bare nullptr would not say which pointer type is meant.
    EXPECT_FALSE(base->Set(static_cast<IShader*>(nullptr), 0));
    float f = 7.0f;
    EXPECT_FALSE(base->Get(f, 0));
    EXPECT_EQ(f, 7.0f);
    int i = 1;
    EXPECT_TRUE(base->Get(i, 0));
    // The element still has its initial 0, so none of the refused stores left a trace.
    EXPECT_EQ(i, 0);
    EXPECT_EQ(listener.values, 0);
}

TEST_F(StorageTest, WithoutAValueEveryOperationRefuses)
{
    ParameterStorage<float> storage;
    // A negative length makes Init fail and leaves no value, so the calls below refuse and Apply
    // never reaches the primitive.
    EXPECT_FALSE(storage.Init(nullptr, -2, true));
    EXPECT_EQ(storage.GetValue(), nullptr);
    EXPECT_FALSE(storage.Set(1.0f, 0));
    EXPECT_FALSE(storage.SetLength(1));
    EXPECT_EQ(storage.GetLength(), 0);
    RecordingPrimitive primitive;
    EXPECT_FALSE(storage.Apply(&primitive, nullptr, "m_f", 0));
    EXPECT_TRUE(primitive.calls.empty());

    ParameterStorage<float> shut;
    ASSERT_TRUE(shut.Init(nullptr, 1, false));
    // Shutting down after a good Init ends in the same state as a failed one: no value, and stores
    // are refused.
    EXPECT_TRUE(shut.Shutdown());
    EXPECT_EQ(shut.GetValue(), nullptr);
    EXPECT_FALSE(shut.Set(1.0f, 0));
}

}
}

namespace Corvane::Effects {
namespace {

class StorageRuntimeTest : public ParameterTests::ContextTest
{
};

// Does the same as Upload, but on a real primitive and with the location looked up in the linked
// program. The storage is gone when this returns, so what the test reads back later is held by the
// runtime.
template <typename T>
bool ApplyStorage(IBKPrimitive* primitive, BKprogram program, const char* name, const std::vector<T>& elements)
{
    ParameterStorage<T> storage;
    EXPECT_TRUE(storage.Init(nullptr, static_cast<int>(elements.size()), false));
    for (size_t i = 0; i < elements.size(); ++i)
        EXPECT_TRUE(storage.Set(elements[i], static_cast<int>(i)));
    return storage.Apply(primitive, nullptr, name, bkGetUniformLocation(program, name));
}

TEST_F(StorageRuntimeTest, TheRuntimeHoldsWhatEachStorageUploads)
{
    // The code of main uses none of the uniforms; the test is only about the values that were
    // uploaded.
    const char* source = "uniform float m_f;\nuniform bool m_b[3];\nuniform vec3 m_v;\nuniform mat3 m_m[2];\n"
                         "uniform int m_i[2];\nuniform ivec3 m_n;\n"
                         "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\nvoid main()\n{\n}\n";
    std::string log;
    BKprogram program = ParameterTests::LinkFrameProgram(source, log);
    ASSERT_NE(program, nullptr) << log;
    IBKPrimitive* primitive = context->CreateIBKPrimitive();
    ASSERT_TRUE(primitive->Bind());
    bkUseProgram(program);

    EXPECT_TRUE(ApplyStorage<float>(primitive, program, "m_f", {0.75f}));
    EXPECT_TRUE(ApplyStorage<bool>(primitive, program, "m_b", {true, false, true}));
    EXPECT_TRUE(ApplyStorage<Vector3f>(primitive, program, "m_v", {Vector3f(1, 2, 3)}));
    EXPECT_TRUE(ApplyStorage<Matrix33f>(primitive, program, "m_m",
                                        {Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9), Matrix33f()}));
    EXPECT_TRUE(ApplyStorage<int>(primitive, program, "m_i", {-3, 4}));
    EXPECT_TRUE(ApplyStorage<Vector3i>(primitive, program, "m_n", {Vector3i(7, 8, 9)}));
    // Checked once after all the uploads, so an error raised by any of them and not yet fetched
    // shows up here.
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});

    const BKprimitive handle = primitive->GetHandle();
    auto uniform = [&](const char* name) { return ParameterTests::UniformValueOf(handle, program, name); };
    ASSERT_NE(uniform("m_f"), nullptr);
    EXPECT_EQ(uniform("m_f")->floats, std::vector<float>{0.75f});
    EXPECT_EQ(uniform("m_b")->ints, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(uniform("m_v")->floats, (std::vector<float>{1, 2, 3}));
    // The first matrix was built from 1 to 9 row by row and comes back column by column: 1, 4, 7,
    // then 2, 5, 8, then 3, 6, 9. The second is the identity, which looks the same either way and
    // shows only that both elements arrived in order.
    EXPECT_EQ(uniform("m_m")->floats, (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(uniform("m_i")->ints, (std::vector<int32_t>{-3, 4}));
    EXPECT_EQ(uniform("m_n")->ints, (std::vector<int32_t>{7, 8, 9}));
    context->DestroyIBKPrimitive(primitive);
}

}
}
