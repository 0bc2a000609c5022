/*
 * Binds delegates to members of a small Target struct and checks calls, the empty state, equality,
 * ordering and use as a set key. Target records what reached it: base feeds the returned values,
 * while touched and seen keep a trace of the calls. A delegate holds a pointer to its Target, so
 * the object must outlive it, and comparisons look at that pointer first and at the bound function
 * second.
 */
#include "core/FastDelegate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Target
{
    int Add(int a, int b) { return base + a + b; }
    // Returns true because an empty delegate with a bool result answers false, so a call that
    // reached the object can be told apart.
    bool Note(std::string text)
    {
        seen += text;
        return true;
    }
    int Get() const { return base; }
    int Other() const { return -base; }
    void Touch() { ++touched; }

    int base = 0;
    int touched = 0;
    std::string seen;
};

} // namespace

TEST(FastDelegate, CallsTheBoundMemberFunction)
{
    Target target;
    target.base = 10;
    fastdelegate::FastDelegate2<int, int, int> add(&target, &Target::Add);
    EXPECT_EQ(add(1, 2), 13);

    fastdelegate::FastDelegate1<std::string, bool> note = fastdelegate::MakeDelegate(&target, &Target::Note);
    EXPECT_TRUE(note("a"));
    EXPECT_TRUE(note("b"));
    EXPECT_EQ(target.seen, "ab");

    const Target& constTarget = target;
    fastdelegate::FastDelegate0<int> get(&constTarget, &Target::Get);
    EXPECT_EQ(get(), 10);

    fastdelegate::FastDelegate0<> touch(&target, &Target::Touch);
    touch();
    EXPECT_EQ(target.touched, 1);
}

TEST(FastDelegate, EmptyDelegateAnswersDefaultAndIsFalse)
{
    fastdelegate::FastDelegate1<int, bool> empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(static_cast<bool>(empty));
    EXPECT_FALSE(empty(3));

    Target target;
    fastdelegate::FastDelegate0<int> get(&target, &Target::Get);
    EXPECT_FALSE(get.empty());
    get.clear();
    EXPECT_TRUE(get.empty());
    EXPECT_EQ(get, fastdelegate::FastDelegate0<int>());
}

TEST(FastDelegate, EqualityNeedsSameObjectAndSameFunction)
{
    Target a, b;
    using D = fastdelegate::FastDelegate0<int>;
    EXPECT_EQ(D(&a, &Target::Get), D(&a, &Target::Get));
    EXPECT_NE(D(&a, &Target::Get), D(&b, &Target::Get));
    // With base 0 both functions return 0, so only the bound function can make these two differ.
    EXPECT_NE(D(&a, &Target::Get), D(&a, &Target::Other));
}

TEST(FastDelegate, OrderedByObjectAddressFirst)
{
    Target objects[2];
    using D = fastdelegate::FastDelegate0<int>;
    // Whatever the functions, the lower object address sorts first.
    EXPECT_LT(D(&objects[0], &Target::Other), D(&objects[1], &Target::Get));
    EXPECT_LT(D(&objects[0], &Target::Get), D(&objects[1], &Target::Other));

    D get(&objects[0], &Target::Get);
    D other(&objects[0], &Target::Other);
    // Which function sorts first is not fixed, so the test asks only that exactly one of the two
    // orders holds.
    EXPECT_TRUE((get < other) != (other < get)) << "same object: the function bytes decide";
    EXPECT_FALSE(get < get);
}

TEST(FastDelegate, SetKeepsOneOfEachAndIteratesInOrder)
{
    Target objects[3];
    using D = fastdelegate::FastDelegate0<int>;
    std::set<D> listeners;
    EXPECT_TRUE(listeners.insert(D(&objects[2], &Target::Get)).second);
    EXPECT_TRUE(listeners.insert(D(&objects[0], &Target::Get)).second);
    // The same object and function make an equivalent key under operator<, so the set refuses it
    // and its size ends at 3.
    EXPECT_FALSE(listeners.insert(D(&objects[2], &Target::Get)).second);
    EXPECT_TRUE(listeners.insert(D(&objects[1], &Target::Get)).second);
    ASSERT_EQ(listeners.size(), 3u);
    auto it = listeners.begin();
    EXPECT_EQ(it->GetObject(), &objects[0]);
    EXPECT_EQ((++it)->GetObject(), &objects[1]);
    EXPECT_EQ((++it)->GetObject(), &objects[2]);
    EXPECT_EQ(listeners.erase(D(&objects[1], &Target::Get)), 1u);
}
