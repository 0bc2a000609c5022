#include "effects/language/NodeArena.h"
#include "testsupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace Corvane::Effects;

namespace {

template <size_t Size>
struct Payload : ArenaAllocated
{
    explicit Payload(uint8_t fill) { std::memset(bytes, fill, Size); }
    virtual ~Payload() = default;
    bool Holds(uint8_t fill) const
    {
        for (uint8_t byte : bytes)
        {
            if (byte != fill)
                return false;
        }
        return true;
    }
    uint8_t bytes[Size];
};

using Small = Payload<40>;
// Larger than a quarter of a block: it gets a block of its own.
using Large = Payload<20000>;

bool Aligned(const void* object)
{
    return reinterpret_cast<uintptr_t>(object) % __STDCPP_DEFAULT_NEW_ALIGNMENT__ == 0;
}

}

// Run under AddressSanitizer too: overlapping objects, a block given back too early and a block
// never given back all show there.
TEST(NodeArena, ObjectsKeepTheirOwnMemoryAcrossBlocks)
{
    auto* arena = new NodeArena();
    std::vector<Small*> small;
    std::vector<Large*> large;
    for (int i = 0; i < 3000; ++i)
    {
        small.push_back(new (*arena) Small(static_cast<uint8_t>(i)));
        if (i % 500 == 0)
            large.push_back(new (*arena) Large(static_cast<uint8_t>(i / 500)));
    }
    Small* heap = new Small(0xAB);
    for (size_t i = 0; i < small.size(); ++i)
    {
        EXPECT_TRUE(Aligned(small[i]));
        EXPECT_TRUE(small[i]->Holds(static_cast<uint8_t>(i))) << i;
    }
    for (size_t i = 0; i < large.size(); ++i)
    {
        EXPECT_TRUE(Aligned(large[i]));
        EXPECT_TRUE(large[i]->Holds(static_cast<uint8_t>(i))) << i;
    }
    EXPECT_TRUE(heap->Holds(0xAB));

    // Objects go one by one through delete, from the arena or from the heap alike.
    for (Small* object : small)
        delete object;
    for (Large* object : large)
        delete object;
    delete heap;
    arena->Release();
}

TEST(NodeArena, ObjectsOutliveTheReleaseOfTheirArena)
{
    auto* arena = new NodeArena();
    Small* first = new (*arena) Small(1);
    Large* second = new (*arena) Large(2);
    arena->Release();
    // Released, but its objects are alive: their memory stays until the last one goes.
    EXPECT_TRUE(first->Holds(1));
    delete first;
    EXPECT_TRUE(second->Holds(2));
    delete second;

    // An arena that never held anything goes at once.
    (new NodeArena())->Release();
}

#ifdef CORVANE_TEST_ASAN
TEST(NodeArenaDeathTest, ReadingADeletedObjectIsReported)
{
    auto* arena = new NodeArena();
    Small* kept = new (*arena) Small(1);
    Small* deleted = new (*arena) Small(2);
    delete deleted;
    volatile const uint8_t* bytes = deleted->bytes;
    EXPECT_DEATH((void)bytes[0], "use-after-poison");
    delete kept;
    arena->Release();
}
#endif
