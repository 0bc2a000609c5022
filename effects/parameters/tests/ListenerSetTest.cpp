#include "effects/parameters/ListenerSet.h"

#include "core/FastDelegate.h"
#include "testsupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Heap bytes taken and not given back on this thread while counting: what a listener set holds
// (the standard containers give their blocks back with their sizes).
namespace {
thread_local bool tCounting = false;
thread_local std::size_t tBytes = 0;
}

// Under the sanitizers the library's own operators stay, so that they still tell a block given
// back through the wrong family; the bytes are counted in the other builds.
#if defined(CORVANE_TEST_ASAN) || defined(CORVANE_TEST_TSAN)
constexpr bool kCountsHeap = false;
#else
constexpr bool kCountsHeap = true;

// The pair hands malloc's blocks to free: the compiler cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
void* Take(std::size_t bytes) noexcept
{
    if (tCounting)
        tBytes += bytes;
    return std::malloc(bytes ? bytes : 1);
}
void GiveBack(void* p, std::size_t bytes) noexcept
{
    if (tCounting)
        tBytes -= bytes;
    std::free(p);
}
}

// Every form but the aligned ones, which stay the library's own pairs: the blocks of one family
// must go back through the same family (and under the address sanitizer, to the same allocator).
void* operator new(std::size_t bytes)
{
    if (void* p = Take(bytes))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t bytes) noexcept { GiveBack(p, bytes); }
void operator delete[](void* p, std::size_t bytes) noexcept { GiveBack(p, bytes); }
#pragma GCC diagnostic pop
#endif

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

TEST(ListenerSetTest, ASetHoldsItsDelegatesAndNoMore)
{
    // Every parameter value of every part of a model holds a few sets (a storage two, a part's
    // own value one more), nearly all empty or with one delegate: ten thousand parts hold some
    // seven hundred thousand of them.
    EXPECT_LE(sizeof(ListenerSet<Listener>), 3 * sizeof(void*)) << "an empty set";
    std::vector<std::string> calls;
    Heard heard[2] = {{"a", &calls, nullptr}, {"b", &calls, nullptr}};
    const Listener a(&heard[0], &Heard::On);
    const Listener b(&heard[1], &Heard::On);
    for (std::size_t count : {1u, 2u}) {
        tBytes = 0;
        tCounting = true;
        auto* set = new ListenerSet<Listener>();
        set->Add(a);
        if (count == 2)
            set->Add(b);
        set->Add(a);
        tCounting = false;
        if (kCountsHeap) {
            EXPECT_LE(tBytes, sizeof(ListenerSet<Listener>) + count * sizeof(Listener)) << count << " delegates";
        }
        EXPECT_TRUE(set->Fire(3));
        delete set;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"a3", "a3", "b3"}));
}

}
}
