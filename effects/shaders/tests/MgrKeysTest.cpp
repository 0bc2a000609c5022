/*
 * Pins down how MgrKeys hands out keys: numbering from 1, reuse of destroyed keys, refusal of keys
 * that are not live, reset, destroy listeners and use from several threads. Each test owns its key
 * manager; the console fixture supplies the captured debug lines.
 */
#include "effects/shaders/MgrKeys.h"

#include "effects/shaders/tests/ShadersTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace Corvane::Effects::Testing {
namespace {

using MgrKeysTest = ConsoleTest;

// The free list works as a stack. Keys 2 and 3 go back in that order, so 3 comes out first, then
// 2, and only then the new key 4.
TEST_F(MgrKeysTest, GivenBackKeysComeBackLastFirstBeforeNewOnes)
{
    MgrKeys<int> keys;
    EXPECT_EQ(keys.Create(0), Key(1));
    EXPECT_EQ(keys.Create(0), Key(2));
    EXPECT_EQ(keys.Create(0), Key(3));
    EXPECT_TRUE(keys.Destroy(Key(2)));
    EXPECT_TRUE(keys.Destroy(Key(3)));
    EXPECT_EQ(keys.Create(0), Key(3));
    EXPECT_EQ(keys.Create(0), Key(2));
    EXPECT_EQ(keys.Create(0), Key(4));
}

TEST_F(MgrKeysTest, DestroyingAKeyThatIsNotLiveIsReportedAndChangesNothing)
{
    MgrKeys<int> keys;
    for (int i = 0; i < 7; ++i)
        keys.Create(0);
    EXPECT_TRUE(keys.Destroy(Key(7)));
    EXPECT_TRUE(Debugs().empty());
    EXPECT_FALSE(keys.Destroy(Key(7)));
    EXPECT_FALSE(keys.Destroy(Key(99)));
    EXPECT_EQ(Debugs(), (std::vector<std::string>{"MgrKeys::Destroy Key Not Found\n", "MgrKeys::Destroy Key Not Found\n"}));
    // Key 7 is on the free list once, not three times.
    EXPECT_EQ(keys.Create(0), Key(7));
    EXPECT_EQ(keys.Create(0), Key(8));
}

TEST_F(MgrKeysTest, ResetStartsAgainAtOne)
{
    // Key 2 is on the free list when Reset is called. Both the live keys and that list must be
    // emptied, or "c" would get 2 instead of 1.
    MgrKeys<std::string> keys;
    keys.Create("a");
    const Key b = keys.Create("b");
    keys.Destroy(b);
    keys.Reset();
    EXPECT_FALSE(keys.IsLive(Key(1)));
    EXPECT_EQ(keys.Create("c"), Key(1));
    EXPECT_EQ(keys.Create("d"), Key(2));
}

struct DestroyRecorder
{
    bool OnDestroy(const Key& key, const std::string& value)
    {
        seen.emplace_back(key.GetId(), value);
        return true;
    }
    std::vector<std::pair<uint32_t, std::string>> seen;
};

TEST_F(MgrKeysTest, DestroyListenersHearTheKeyWithItsValue)
{
    MgrKeys<std::string> keys;
    DestroyRecorder recorder;
    MgrKeys<std::string>::Listener listener(&recorder, &DestroyRecorder::OnDestroy);
    EXPECT_TRUE(keys.AddListenerDestroy(listener));
    const Key graph = keys.Create("graph");
    keys.Destroy(graph);
    EXPECT_TRUE(keys.RemoveListenerDestroy(listener));
    // The listener is removed by now, so this key, again number 1, leaves no second entry.
    keys.Destroy(keys.Create("unheard"));
    EXPECT_EQ(recorder.seen, (std::vector<std::pair<uint32_t, std::string>>{{1, "graph"}}));
}

TEST_F(MgrKeysTest, KeysMadeOnSeveralThreadsAreDistinct)
{
    MgrKeys<int> keys;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // Sized before the threads start, so each thread changes only its own inner vector and needs
    // no lock here.
    std::vector<std::vector<Key>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
            {
                made[t].push_back(keys.Create(t));
                // Every other key goes back, so reuse and new ids interleave across threads.
                if (i % 2)
                {
                    keys.Destroy(made[t].back());
                    made[t].pop_back();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<Key> all;
    for (const auto& list : made)
        all.insert(list.begin(), list.end());
    // Each thread keeps 250 of its 500 keys, 1000 together. A key given out twice while live would
    // collapse in the set and lower the count.
    EXPECT_EQ(all.size(), size_t(kThreads * kPerThread / 2));
    for (const Key& key : all)
        EXPECT_TRUE(keys.IsLive(key));
}

}
}
