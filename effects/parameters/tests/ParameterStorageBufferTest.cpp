/*
 * Checks the storage that keeps a parameter's elements in a buffer object and binds it as a
 * uniform block named after its owner. Init needs a manager with a context. Set and Get work on
 * the buffer's elements, stores and length changes fire their listeners, and Apply hands the block
 * to the primitive. A recording primitive shows which call was made, and the failures come from a
 * refused allocation, a refusing primitive and a manager without a context.
 */
#include "effects/parameters/ParameterStorageBuffer.h"
#include "effects/parameters/tests/EffectsTestSupport.h"
#include "effects/parameters/tests/RecordingPrimitive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

// The array parameter as the buffer storage sees it: the name of its block.
struct BlockOwner
{
    std::string GetNameMangled() const { return "m_fWeights_k1a_k2f"; }
};

template <typename T>
using BufferStorage = ParameterStorageApplyBuffer<ParameterStorageBuffer<BlockOwner, T>>;

struct Counter
{
    // Counts before answering, so a listener that refuses is still seen to have been called.
    bool OnValue()
    {
        ++values;
        return answer;
    }
    int values = 0;
    bool answer = true;
};

class BufferStorageTest : public ParameterTests::ContextTest
{
public:
    BlockOwner owner;
};

TEST_F(BufferStorageTest, ApplyBindsTheBufferUnderTheOwnersName)
{
    BufferStorage<float> storage;
    ASSERT_TRUE(storage.Init(&effects, &owner, 100, false));
    ParameterTests::RecordingPrimitive primitive;
    // The name passed in is not used. The block goes by the owner's mangled name, while the
    // location 3 is passed on.
    EXPECT_TRUE(storage.Apply(&primitive, nullptr, "ignored", 3));
    ASSERT_EQ(primitive.calls.size(), 1u);
    EXPECT_EQ(primitive.calls[0].form, "block");
    EXPECT_EQ(primitive.calls[0].name, "m_fWeights_k1a_k2f");
    EXPECT_EQ(primitive.calls[0].location, 3);

    primitive.answer = false;
    EXPECT_FALSE(storage.Apply(&primitive, nullptr, "ignored", 3));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ParameterStorageApplyBuffer::Apply: Set Uniform Block failed (m_fWeights_k1a_k2f)\n"});
}

TEST_F(BufferStorageTest, ApplyWithoutABufferCountsAsDone)
{
    BufferStorage<Vector3f> storage;
    // Must be set before Init, which creates the buffer object, and reset right after it so that
    // later allocations work. Init still succeeds and leaves a value without a buffer.
    bkTestFailAllocations(1); // the runtime refuses the buffer object
    ASSERT_TRUE(storage.Init(&effects, &owner, 2, true));
    bkTestFailAllocations(0);
    ASSERT_NE(storage.GetValue(), nullptr);
    ClearLines();
    ParameterTests::RecordingPrimitive primitive;
    // Answers true although the primitive received no call; only the log line tells that nothing
    // was bound.
    EXPECT_TRUE(storage.Apply(&primitive, nullptr, "ignored", 0));
    EXPECT_TRUE(primitive.calls.empty());
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           "ParameterStorageApplyBuffer::Apply: Set Uniform Block impossible (m_fWeights_k1a_k2f) (NULL buffer)\n"});
    Vector3f out;
    EXPECT_FALSE(storage.Get(out, 0));
    EXPECT_FALSE(storage.Set(Vector3f(1, 2, 3), 0));
}

TEST_F(BufferStorageTest, StoresFireTheListenersAndRefusalsFireNothing)
{
    BufferStorage<int> storage;
    ASSERT_TRUE(storage.Init(&effects, &owner, 2, false));
    // Neighbours in one array, so counters[0] has the lower address and fires first, even though
    // its listener is added last.
    Counter counters[2];
    counters[0].answer = false;
    IStorage::ListenerChangeValue first(&counters[0], &Counter::OnValue);
    IStorage::ListenerChangeValue second(&counters[1], &Counter::OnValue);
    storage.AddListenerChangeValue(second);
    storage.AddListenerChangeValue(first);

    EXPECT_FALSE(storage.Set(5, 1)); // the listener's false, but the element is written
    int out = 0;
    EXPECT_TRUE(storage.Get(out, 1));
    EXPECT_EQ(out, 5);
    EXPECT_EQ(counters[0].values, 1);
    EXPECT_EQ(counters[1].values, 0);

    // The length is 2, so index 2 is one past the end, three elements are too many, and the length
    // is fixed. None of these reaches a listener: the count stays at 1.
    EXPECT_FALSE(storage.Set(6, 2));
    const int three[] = {1, 2, 3};
    EXPECT_FALSE(storage.Set(three, 3));
    EXPECT_FALSE(storage.SetLength(4));
    EXPECT_EQ(counters[0].values, 1);
    EXPECT_FALSE(storage.Set(0.5f, 0)); // another type's form
}

TEST_F(BufferStorageTest, ANewLengthReachesTheLengthListeners)
{
    BufferStorage<Matrix33f> storage;
    ASSERT_TRUE(storage.Init(&effects, &owner, 0, true));
    struct Lengths
    {
        bool On(int length)
        {
            seen.push_back(length);
            return true;
        }
        std::vector<int> seen;
    } lengths;
    IStorage::ListenerChangeLength listener(&lengths, &Lengths::On);
    storage.AddListenerChangeLength(listener);
    EXPECT_TRUE(storage.SetLength(3));
    EXPECT_EQ(lengths.seen, std::vector<int>{3});
    EXPECT_EQ(storage.GetLength(), 3);
    // Zeros first, so the 1.0 on the diagonal must come from the storage. Index 2 is the last of
    // the 3 new elements.
    Matrix33f out(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(storage.Get(out, 2));
    EXPECT_EQ(out.m[1][1], 1.0f); // a new element is the identity
}

TEST_F(BufferStorageTest, InitFailsWithoutAContext)
{
    ParameterTests::FakeMgrEffects noContext;
    BufferStorage<float> storage;
    EXPECT_FALSE(storage.Init(&noContext, &owner, 1, false));
    // A failed Init leaves no value behind, so Set refuses and the length reads 0.
    EXPECT_EQ(storage.GetValue(), nullptr);
    EXPECT_FALSE(storage.Set(1.0f, 0));
    EXPECT_EQ(storage.GetLength(), 0);
}

}
}
