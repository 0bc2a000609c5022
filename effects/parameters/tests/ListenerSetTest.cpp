// Firing a listener set while its listeners change it.

#include "core/FastDelegate.h"
#include "effects/parameters/ListenerSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Corvane::Effects {
namespace {

using Listener = fastdelegate::FastDelegate1<int, bool>;

// A listener that records its calls and, when told to, removes (and deletes) another listener or
// adds a new one while the set fires.
struct Recorder
{
    bool Heard(int value)
    {
        heard.push_back(value);
        if (victim)
        {
            set->Remove(fastdelegate::MakeDelegate(victim->get(), &Recorder::Heard));
            victim->reset();
        }
        if (newcomer)
            set->Add(fastdelegate::MakeDelegate(newcomer, &Recorder::Heard));
        return answer;
    }

    ListenerSet<Listener>* set = nullptr;
    std::unique_ptr<Recorder>* victim = nullptr;
    Recorder* newcomer = nullptr;
    bool answer = true;
    std::vector<int> heard;
};

TEST(ListenerSetTest, ListenersRemovedDuringAFiringAreNotCalledAndNewOnesWait)
{
    ListenerSet<Listener> set;
    // Two listeners; whichever the set calls first removes and deletes the other.
    auto first = std::make_unique<Recorder>();
    auto second = std::make_unique<Recorder>();
    first->set = second->set = &set;
    first->victim = &second;
    second->victim = &first;
    set.Add(fastdelegate::MakeDelegate(first.get(), &Recorder::Heard));
    set.Add(fastdelegate::MakeDelegate(second.get(), &Recorder::Heard));
    EXPECT_TRUE(set.Fire(7));
    ASSERT_TRUE(first || second);
    EXPECT_FALSE(first && second);
    Recorder& survivor = first ? *first : *second;
    EXPECT_EQ(survivor.heard, std::vector<int>{7});

    // A listener added during a firing is called from the next one on.
    Recorder late;
    survivor.victim = nullptr;
    survivor.newcomer = &late;
    EXPECT_TRUE(set.Fire(8));
    EXPECT_TRUE(late.heard.empty());
    survivor.newcomer = nullptr;
    late.heard.clear();
    EXPECT_TRUE(set.Fire(9));
    EXPECT_EQ(late.heard, std::vector<int>{9});
}

TEST(ListenerSetTest, FiringStopsAtTheFirstRefusal)
{
    ListenerSet<Listener> set;
    Recorder a;
    Recorder b;
    a.answer = b.answer = false;
    set.Add(fastdelegate::MakeDelegate(&a, &Recorder::Heard));
    set.Add(fastdelegate::MakeDelegate(&b, &Recorder::Heard));
    EXPECT_FALSE(set.Fire(1));
    EXPECT_EQ(a.heard.size() + b.heard.size(), 1u);
}

}
}
