#include "platform/os/HugePages.h"
#include "testsupport/Mappings.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Corvane::Os;

namespace {

using Corvane::Testing::AdvisedHuge;
using Corvane::Testing::Mapping;
using Corvane::Testing::MappingOf;

TEST(HugePagesTest, BlocksStartOnHugePageBoundariesAreZeroedAndMarked)
{
    const std::size_t sizes[] = {1, 4096, kHugePageBytes - 1, kHugePageBytes, kHugePageBytes + 1, 5 * kHugePageBytes + 123};
    for (const std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(AllocateHugePages(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePageBytes, 0u);
        bool zero = true;
        for (std::size_t i = 0; i < bytes; i += 997)
            zero = zero && p[i] == 0;
        EXPECT_TRUE(zero && p[bytes - 1] == 0);
        // Every byte asked for is ours to write.
        for (std::size_t i = 0; i < bytes; i += 4096)
            p[i] = 1;
        p[bytes - 1] = 2;
        const std::optional<Mapping> m = MappingOf(p);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(AdvisedHuge(*m)) << m->flags;
        FreeHugePages(p, bytes);
    }
}

// The pages given back within a block read as zeros; the bytes around them keep their values,
// and a range holding no whole page gives nothing back.
TEST(HugePagesTest, ReleasingPagesWithinABlockZeroesThemAlone)
{
    const std::size_t bytes = 4 * kHugePageBytes;
    auto* p = static_cast<unsigned char*>(AllocateHugePages(bytes));
    ASSERT_NE(p, nullptr);
    std::fill(p, p + bytes, static_cast<unsigned char>(5));
    EXPECT_EQ(ReleaseHugePagesWithin(p + 1, kHugePageBytes), 0u);
    EXPECT_EQ(ReleaseHugePagesWithin(p + 10, 3 * kHugePageBytes), 2 * kHugePageBytes);
    for (std::size_t i = 0; i < bytes; i += 4096) {
        const bool released = i >= kHugePageBytes && i < 3 * kHugePageBytes;
        ASSERT_EQ(p[i], released ? 0 : 5) << "offset " << i;
    }
    EXPECT_EQ(p[kHugePageBytes - 1], 5);
    EXPECT_EQ(p[3 * kHugePageBytes], 5);
    p[kHugePageBytes] = 9;
    EXPECT_EQ(p[kHugePageBytes], 9) << "still mapped";
    FreeHugePages(p, bytes);
}

TEST(HugePagesTest, FreeingReturnsTheWholeBlockAndKeepsNeighbours)
{
    const std::size_t bytes = 3 * kHugePageBytes + 5;
    void* a = AllocateHugePages(bytes);
    void* b = AllocateHugePages(bytes);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    static_cast<char*>(b)[bytes - 1] = 7;
    FreeHugePages(a, bytes);
    // Nothing of the freed block stays mapped.
    for (std::size_t offset = 0; offset < bytes; offset += kHugePageBytes / 2)
        EXPECT_FALSE(MappingOf(static_cast<char*>(a) + offset).has_value()) << "offset " << offset;
    // ... and the other block is untouched.
    EXPECT_EQ(static_cast<char*>(b)[bytes - 1], 7);
    FreeHugePages(b, bytes);
    FreeHugePages(nullptr, bytes);
}

TEST(HugePagesTest, RefusesEmptyAndImpossibleSizes)
{
    EXPECT_EQ(AllocateHugePages(0), nullptr);
    EXPECT_EQ(AllocateHugePages(static_cast<std::size_t>(-1)), nullptr);
    EXPECT_EQ(AllocateHugePages(static_cast<std::size_t>(-1) - kHugePageBytes + 2), nullptr);
}

TEST(HugePagesTest, AllocatorPlacesLargeArraysOnHugePagesAndSmallOnesOnTheHeap)
{
    std::vector<float, HugePageAllocator<float>> small(100, 1.5f);
    std::vector<float, HugePageAllocator<float>> large(kHugePageThreshold / sizeof(float) + 1, 2.5f);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % kHugePageBytes, 0u);
    const std::optional<Mapping> m = MappingOf(large.data());
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(AdvisedHuge(*m));
    const std::optional<Mapping> s = MappingOf(small.data());
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(AdvisedHuge(*s));
    // Growing across the threshold moves the contents from the heap onto huge pages.
    for (std::size_t i = 0; small.size() * sizeof(float) < kHugePageThreshold + 64; ++i)
        small.push_back(static_cast<float>(i));
    EXPECT_EQ(small[99], 1.5f);
    EXPECT_EQ(small[100], 0.0f);
    EXPECT_EQ(small.back(), static_cast<float>(small.size() - 101));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.data()) % kHugePageBytes, 0u);
    std::vector<float, HugePageAllocator<float>> copy = large;
    EXPECT_EQ(copy, large);
    EXPECT_THROW(HugePageAllocator<double>().allocate(static_cast<std::size_t>(-1) / 4), std::bad_array_new_length);
}

// Pages of [p, p + bytes) that the process has touched (p on a page boundary).
std::size_t ResidentPages(const void* p, std::size_t bytes)
{
    const std::size_t page = 4096;
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    if (mincore(const_cast<void*>(p), bytes, resident.data()) != 0)
        return static_cast<std::size_t>(-1);
    std::size_t count = 0;
    for (const unsigned char r : resident)
        count += r & 1u;
    return count;
}

// A vector grown from nothing holds zeros, on the heap even where the heap gives back memory it
// has just taken from a vector of other values, and on huge pages without touching a page;
// elements given a value still get it; a vector started afresh is zero again.
TEST(HugePagesTest, ZeroedAllocatorGivesZerosWithoutTouchingThePages)
{
    using Vector = std::vector<float, ZeroedHugePageAllocator<float>>;
    for (const std::size_t n : {std::size_t{100}, std::size_t{4000}, 8 * kHugePageBytes / sizeof(float)}) {
        SCOPED_TRACE(n);
        Vector v;
        v.resize(n);
        if (n * sizeof(float) >= kHugePageThreshold) {
            EXPECT_EQ(ResidentPages(v.data(), n * sizeof(float)), 0u);
        }
        for (std::size_t i = 0; i < n; i += 1021)
            ASSERT_EQ(v[i], 0.0f) << i;
        EXPECT_EQ(v.back(), 0.0f);
        std::fill(v.begin(), v.end(), 7.0f);
        v.resize(n + 3, 2.5f);
        EXPECT_EQ(v[n - 1], 7.0f);
        EXPECT_EQ(v[n + 2], 2.5f);
        for (int round = 0; round < 2; ++round) {
            ReleaseMemory(v);
            v.resize(n);
            EXPECT_EQ(std::count(v.begin(), v.end(), 0.0f), static_cast<std::ptrdiff_t>(n));
            std::fill(v.begin(), v.end(), -1.0f);
        }
    }
}

// An array of zero bytes whatever its size, untouched until used; moved, it goes with its memory;
// an impossible size gives an empty array instead of an exception.
TEST(HugePagesTest, ZeroedArraysOwnUntouchedZeros)
{
    struct Pixel
    {
        float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    };
    for (const std::size_t n : {std::size_t{1}, std::size_t{300}, 2 * kHugePageBytes / sizeof(Pixel) + 5}) {
        SCOPED_TRACE(n);
        // Dirty the heap where a small array may land.
        {
            ZeroedHugeArray<Pixel> before(n);
            for (std::size_t i = 0; i < n; ++i)
                before[i].g = 3.0f;
        }
        ZeroedHugeArray<Pixel> a = TryAllocateZeroed<Pixel>(n);
        ASSERT_TRUE(a);
        EXPECT_EQ(a.size(), n);
        if (n * sizeof(Pixel) >= kHugePageThreshold) {
            EXPECT_EQ(ResidentPages(a.get(), n * sizeof(Pixel)), 0u);
        }
        std::size_t zero = 0;
        for (std::size_t i = 0; i < n; ++i)
            zero += a[i].r == 0.0f && a[i].g == 0.0f && a[i].b == 0.0f && a[i].a == 0.0f;
        EXPECT_EQ(zero, n);
        a[n - 1].b = 1.5f;
        Pixel* const data = a.get();
        ZeroedHugeArray<Pixel> b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(a.size(), 0u);
        EXPECT_EQ(b.get(), data);
        EXPECT_EQ(b.size(), n);
        EXPECT_EQ(b[n - 1].b, 1.5f);
        a = std::move(b);
        EXPECT_EQ(a.get(), data);
        a.reset();
        EXPECT_FALSE(a);
    }
    EXPECT_FALSE(TryAllocateZeroed<double>(static_cast<std::size_t>(-1) / 4));
    EXPECT_FALSE(TryAllocateZeroed<char>(std::size_t{1} << 62)) << "more than the system maps";
}

}
