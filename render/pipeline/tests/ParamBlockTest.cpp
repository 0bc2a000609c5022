// Named, typed, clamped parameters with their listeners.

#include "render/pipeline/ParamBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::Render {
namespace {

// Records what it hears and answers a chosen value.
struct Listener
{
    explicit Listener(bool answer = true) : answer(answer) {}
    // The name is recorded before the answer is given, so a listener that answers false still
    // shows up in its own list.
    bool Heard(IParamBase* param)
    {
        names.push_back(param->GetName());
        return answer;
    }
    // Each call builds a new delegate from the same object and method. The duplicate and removal
    // checks below work because two such delegates count as the same listener. The delegate points
    // at this object, which must therefore live as long as it can still be called.
    ParamChangeDelegate Delegate() { return ParamChangeDelegate(this, &Listener::Heard); }

    bool answer;
    std::vector<std::string> names;
};

// Records the visited names in order. The name is stored before it is compared with stopAt, so the
// parameter that ends a visit is still in the list.
struct Visitor
{
    bool Visit(const std::string& name, IParamBase*)
    {
        names.push_back(name);
        return name != stopAt;
    }
    std::string stopAt;
    std::vector<std::string> names;
};

TEST(ParamBlockTest, RangedValuesAreClamped)
{
    ParamBlock block;
    // The arguments are minimum, maximum, then initial value: 20 lies above 10 and is stored as
    // 10.
    ASSERT_TRUE(block.AddParam<int>("n", 0, 10, 20));
    EXPECT_EQ(block.GetValue<int>("n"), 10) << "the initial value is clamped like any other";
    EXPECT_TRUE(block.SetValue("n", 20));
    EXPECT_EQ(block.GetValue<int>("n"), 10);
    EXPECT_TRUE(block.SetValue("n", -3));
    EXPECT_EQ(block.GetValue<int>("n"), 0);
    EXPECT_TRUE(block.SetValue("n", 7));
    EXPECT_EQ(block.GetValue<int>("n"), 7);

    // Bool pinned to true; a float with an inverted range ends at its maximum either way.
    ASSERT_TRUE(block.AddParam<bool>("on", true, true, true));
    EXPECT_TRUE(block.SetValue("on", false));
    EXPECT_TRUE(block.GetValue<bool>("on"));
    // The minimum 1 lies above the maximum 0. The result is as if the minimum were applied first
    // and the maximum last: -5 rises to 1 and then drops to 0, while 5 drops straight to 0.
    ASSERT_TRUE(block.AddParam<float>("inv", 1.0f, 0.0f, 0.5f));
    for (float v : {5.0f, -5.0f}) {
        EXPECT_TRUE(block.SetValue("inv", v));
        EXPECT_EQ(block.GetValue<float>("inv"), 0.0f) << v;
    }

    // Unranged numbers take their type's whole range: infinity becomes the largest float.
    ASSERT_TRUE(block.AddParam<float>("free", 1.0f));
    float lo = 0, hi = 0;
    ASSERT_TRUE(block.GetParam<float>("free")->GetRange(lo, hi));
    // For float, numeric_limits min() is the smallest positive normal value, so the lowest bound
    // is -max(). For int, min() is already the most negative value.
    EXPECT_EQ(lo, -std::numeric_limits<float>::max());
    EXPECT_EQ(hi, std::numeric_limits<float>::max());
    EXPECT_TRUE(block.SetValue("free", std::numeric_limits<float>::infinity()));
    EXPECT_EQ(block.GetValue<float>("free"), std::numeric_limits<float>::max());
    ASSERT_TRUE(block.AddParam<int>("i", -5));
    int ilo = 0, ihi = 0;
    ASSERT_TRUE(block.GetParam<int>("i")->GetRange(ilo, ihi));
    EXPECT_EQ(ilo, std::numeric_limits<int>::min());
    EXPECT_EQ(ihi, std::numeric_limits<int>::max());
}

// NaN compares false with every number, so clamping cannot bring it into a range. It is refused as
// initial value, minimum or maximum, with or without a range, and on later sets.
TEST(ParamBlockTest, NaNIsRefused)
{
    const float nan = std::nanf("");
    ParamBlock block;
    EXPECT_FALSE(block.AddParam<float>("a", 0.0f, 1.0f, nan));
    EXPECT_FALSE(block.AddParam<float>("b", nan, 1.0f, 0.5f));
    EXPECT_FALSE(block.AddParam<float>("c", 0.0f, nan, 0.5f));
    EXPECT_FALSE(block.AddParam<float>("d", nan));
    // A refused add leaves no parameter behind under that name.
    EXPECT_EQ(block.GetParamBase("a"), nullptr);

    ASSERT_TRUE(block.AddParam<float>("f", 0.0f, 1.0f, 0.25f));
    Listener listener;
    block.AddListenerChangeValue(listener.Delegate());
    EXPECT_FALSE(block.SetValue("f", nan));
    // Setting through the parameter itself is refused just as setting through the block is;
    // neither changes the 0.25 or reaches the listener.
    EXPECT_FALSE(block.GetParam<float>("f")->SetValue(nan));
    EXPECT_EQ(block.GetValue<float>("f"), 0.25f);
    EXPECT_TRUE(listener.names.empty());
}

// A name belongs to the first parameter added under it, whatever type a later add asks for. Access
// with the wrong type acts like access to a missing name: a zero or empty value, a null pointer or
// false.
TEST(ParamBlockTest, NamesAndTypesMustMatch)
{
    ParamBlock block;
    ASSERT_TRUE(block.AddParam<int>("n", 0, 10, 5));
    EXPECT_FALSE(block.AddParam<int>("n", 0, 10, 1));
    EXPECT_FALSE(block.AddParam<float>("n", 1.0f));
    EXPECT_FALSE(block.AddParam("n", "text"));
    EXPECT_EQ(block.GetValue<int>("n"), 5) << "the first parameter stays";
    EXPECT_EQ(block.GetParamBase("n")->GetTypeName(), "int");

    EXPECT_EQ(block.GetValue<float>("n"), 0.0f);
    EXPECT_EQ(block.GetParam<float>("n"), nullptr);
    // 9 would fit the range 0 to 10, but a float is not converted for an int parameter.
    EXPECT_FALSE(block.SetValue("n", 9.0f));
    EXPECT_EQ(block.GetValue<int>("n"), 5);

    EXPECT_EQ(block.GetValue<std::string>("missing"), "");
    EXPECT_EQ(block.GetValue<int>("missing"), 0);
    EXPECT_FALSE(block.GetValue<bool>("missing"));
    EXPECT_FALSE(block.SetValue("missing", 1));
    EXPECT_EQ(block.GetParamBase("missing"), nullptr);

    EXPECT_FALSE(block.AddParam<std::string>("ranged", "a", "z", "m")) << "strings have no range";
    EXPECT_EQ(block.GetParamBase("ranged"), nullptr);
}

TEST(ParamBlockTest, TypeNamesAndRanges)
{
    ParamBlock block;
    ASSERT_TRUE(block.AddParam<int>("i", 0, 4, 2));
    ASSERT_TRUE(block.AddParam<float>("f", 0.5f, 2.0f, 1.0f));
    ASSERT_TRUE(block.AddParam<bool>("b", false));
    ASSERT_TRUE(block.AddParam("s", "hello"));
    // The bool was added without a range and still reports one, as unranged numbers do; only the
    // string has none.
    const struct
    {
        const char* name;
        const char* type;
        bool ranged;
    } cases[] = {{"i", "int", true}, {"f", "float", true}, {"b", "bool", true}, {"s", "string", false}};
    for (const auto& c : cases) {
        IParamBase* param = block.GetParamBase(c.name);
        ASSERT_NE(param, nullptr) << c.name;
        EXPECT_EQ(param->GetName(), c.name);
        EXPECT_EQ(param->GetTypeName(), c.type);
        EXPECT_EQ(param->HasRange(), c.ranged) << c.name;
    }
    float lo = 0, hi = 0;
    ASSERT_TRUE(block.GetParam<float>("f")->GetRange(lo, hi));
    EXPECT_EQ(lo, 0.5f);
    EXPECT_EQ(hi, 2.0f);
    // Marker values, so that a write by the failing GetRange would show.
    std::string slo = "x", shi = "y";
    EXPECT_FALSE(block.GetParam<std::string>("s")->GetRange(slo, shi));
    EXPECT_EQ(slo, "x") << "nothing written";
    EXPECT_EQ(block.GetValue<std::string>("s"), "hello");
    EXPECT_TRUE(block.SetValue("s", "world"));
    EXPECT_EQ(block.GetParam<std::string>("s")->GetValue(), "world");
}

TEST(ParamBlockTest, ListenersHearChangesInOrderAndMayStopThem)
{
    ParamBlock block;
    ASSERT_TRUE(block.AddParam<int>("a", 0, 100, 1));
    ASSERT_TRUE(block.AddParam<int>("b", 0, 100, 1));
    Listener blockWide;
    Listener own;
    ASSERT_TRUE(block.AddListenerChangeValue(blockWide.Delegate()));
    // Were it kept twice, the two sets below would record a, a, b, b instead of a, b.
    ASSERT_TRUE(block.AddListenerChangeValue(blockWide.Delegate())) << "a duplicate is not kept";
    ASSERT_TRUE(block.GetParamBase("a")->AddListenerChangeValue(own.Delegate()));

    EXPECT_TRUE(block.SetValue("a", 5));
    EXPECT_TRUE(block.SetValue("b", 6));
    EXPECT_EQ(blockWide.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(own.names, (std::vector<std::string>{"a"}));

    // A block listener that answers false: the value is still stored and SetValue is true.
    Listener refuser(false);
    ASSERT_TRUE(block.AddListenerChangeValue(refuser.Delegate()));
    EXPECT_TRUE(block.SetValue("b", 42));
    EXPECT_EQ(block.GetValue<int>("b"), 42);

    ASSERT_TRUE(block.RemoveListenerChangeValue(refuser.Delegate()));
    ASSERT_TRUE(block.RemoveListenerChangeValue(blockWide.Delegate()));
    ASSERT_TRUE(block.RemoveListenerChangeValue(blockWide.Delegate())) << "absent: still true";
    ASSERT_TRUE(block.GetParamBase("a")->RemoveListenerChangeValue(own.Delegate()));
    // Emptied after the removals, so any name found below could only come from the set to 9.
    blockWide.names.clear();
    own.names.clear();
    EXPECT_TRUE(block.SetValue("a", 9));
    EXPECT_TRUE(blockWide.names.empty());
    EXPECT_TRUE(own.names.empty());
}

// A listener that sets another value of its own block: the lock is re-entrant.
struct Mirror
{
    ParamBlock* block;
    bool Copy(IParamBase* param)
    {
        // Setting dst calls this listener again, this time for dst; the name check ends the
        // recursion there. The new src value is already stored when the listener runs, so 3 gives
        // 6.
        if (param->GetName() == "src")
            block->SetValue("dst", block->GetValue<float>("src") * 2.0f);
        return true;
    }
};

TEST(ParamBlockTest, ListenerMaySetValuesOfItsOwnBlock)
{
    ParamBlock* block = ParamBlock::CreateParamBlock();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->AddParam<float>("src", 0.0f, 10.0f, 1.0f));
    ASSERT_TRUE(block->AddParam<float>("dst", 0.0f, 10.0f, 0.0f));
    Mirror mirror{block};
    block->AddListenerChangeValue(ParamChangeDelegate(&mirror, &Mirror::Copy));
    EXPECT_TRUE(block->SetValue("src", 3.0f));
    EXPECT_EQ(block->GetValue<float>("dst"), 6.0f);
    // Twice 8 is 16, which the range of dst cuts to 10.
    EXPECT_TRUE(block->SetValue("src", 8.0f));
    EXPECT_EQ(block->GetValue<float>("dst"), 10.0f) << "clamped";
    // The block came from CreateParamBlock as a raw pointer, so the test must release it itself,
    // after its last use.
    block->DeleteThis();
}

TEST(ParamBlockTest, VisitInNameOrderUntilFalse)
{
    ParamBlock block;
    Visitor empty;
    EXPECT_TRUE(block.VisitParams(ParamVisitDelegate(&empty, &Visitor::Visit)));
    EXPECT_TRUE(empty.names.empty());

    // Added in an order unlike the expected one, so the result shows sorting by name. Upper-case B
    // has a smaller byte value than a and comes first.
    ASSERT_TRUE(block.AddParam<int>("b", 1));
    ASSERT_TRUE(block.AddParam<int>("a", 1));
    ASSERT_TRUE(block.AddParam<int>("c", 1));
    ASSERT_TRUE(block.AddParam<int>("B", 1));
    Visitor all;
    EXPECT_TRUE(block.VisitParams(ParamVisitDelegate(&all, &Visitor::Visit)));
    EXPECT_EQ(all.names, (std::vector<std::string>{"B", "a", "b", "c"})) << "byte order";
    Visitor stopping;
    stopping.stopAt = "b";
    // The visit returns false because it was cut short: b is still recorded, c is never reached.
    EXPECT_FALSE(block.VisitParams(ParamVisitDelegate(&stopping, &Visitor::Visit)));
    EXPECT_EQ(stopping.names, (std::vector<std::string>{"B", "a", "b"}));
}

TEST(ParamBlockTest, ConcurrentSetsKeepValuesInRange)
{
    ParamBlock block;
    ASSERT_TRUE(block.AddParam<int>("n", 0, 1000, 0));
    int calls = 0;
    struct Counter
    {
        int* calls;
        bool Count(IParamBase*)
        {
            ++*calls; // guarded by the block lock
            return true;
        }
    } counter{&calls};
    block.AddListenerChangeValue(ParamChangeDelegate(&counter, &Counter::Count));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The block is shared by reference, but t is copied, since the loop changes it while the
        // threads run.
        threads.emplace_back([&block, t] {
            for (int i = 0; i < 500; ++i) {
                // The threads set 0 to 499, 600 to 1099, 1200 to 1699 and 1800 to 2299, so many
                // values must be clamped to 1000.
                block.SetValue("n", t * 600 + i);
                // Another thread may have set the value in between, so only its range can be
                // checked, not its exact number.
                const int v = block.GetValue<int>("n");
                EXPECT_TRUE(v >= 0 && v <= 1000);
            }
        });
    }
    // All threads must have ended before calls is read without the lock, and before the locals
    // they use go away.
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads times 500 sets. The last two threads set only values that clamp to 1000, so
    // listeners are also called when the stored value stays the same.
    EXPECT_EQ(calls, 2000);
}

}
}
