#include "effects/parameters/ListenerSet.h"

#include "core/FastDelegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::Effects {
namespace {

using Listener = fastdelegate::FastDelegate1<int, bool>;

// A listener that records its calls and may take another listener out of the set it hears.
struct Heard
{
    bool On(int value)
    {
        calls->push_back(name + std::to_string(value));
        if (removes)
            set->Remove(*removes);
        if (adds)
            set->Add(*adds);
        return answer;
    }

    std::string name;
    std::vector<std::string>* calls;
    ListenerSet<Listener>* set;
    const Listener* removes = nullptr;
    const Listener* adds = nullptr;
    bool answer = true;
};

TEST(ListenerSetTest, AListenerRemovedDuringAFiringIsNotCalledAndOneAddedWaits)
{
    std::vector<std::string> calls;
    ListenerSet<Listener> set;
    // The set's order is the delegates' own: by object address.
    Heard heard[3] = {{"a", &calls, &set}, {"b", &calls, &set}, {"c", &calls, &set}};
    const Listener a(&heard[0], &Heard::On);
    const Listener b(&heard[1], &Heard::On);
    const Listener c(&heard[2], &Heard::On);
    set.Add(a);
    set.Add(b);
    heard[0].removes = &b;
    heard[0].adds = &c;
    EXPECT_TRUE(set.Fire(1));
    EXPECT_EQ(calls, (std::vector<std::string>{"a1"}));

    calls.clear();
    heard[0].removes = nullptr;
    heard[0].adds = nullptr;
    heard[2].answer = false;
    set.Add(b);
    EXPECT_FALSE(set.Fire(2));
    EXPECT_EQ(calls, (std::vector<std::string>{"a2", "b2", "c2"}));
}

}
}
