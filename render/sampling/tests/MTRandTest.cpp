#include "render/sampling/MTRand.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

using Corvane::Render::CreateMTRand;
using Corvane::Render::MTRand;

TEST(MTRand, SingleSeedMatchesTheStandardGenerator)
{
    for (uint32_t seed : {0u, 1u, 5489u, 0x477434B1u, 0xFFFFFFFFu}) {
        std::unique_ptr<MTRand> rng(CreateMTRand(seed));
        std::mt19937 reference(seed);
        // Past two state regenerations, so the twist of every word is exercised twice.
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(rng->RandInt(), reference()) << "seed " << seed << " draw " << i;
        }
    }
}

TEST(MTRand, DefaultSeedGivesThePublishedTenThousandthValue)
{
    MTRand rng;
    uint32_t value = 0;
    for (int i = 0; i < 10000; ++i) {
        value = rng.RandInt();
    }
    EXPECT_EQ(value, 4123659995u);
}

TEST(MTRand, ArraySeedGivesThePublishedSequence)
{
    const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
    std::unique_ptr<MTRand> rng(CreateMTRand(key, 4));
    const uint32_t expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
    for (uint32_t value : expected) {
        EXPECT_EQ(rng->RandInt(), value);
    }
}

TEST(MTRand, RealsCoverBothEnds)
{
    MTRand rng(7);
    MTRand same(7);
    for (int i = 0; i < 1000; ++i) {
        const double r = rng.Rand();
        EXPECT_DOUBLE_EQ(r, same.RandInt() / 4294967295.0);
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 1.0);
    }
}

TEST(MTRand, BoundedIntegersStayInRangeAndReachEveryValue)
{
    MTRand rng(11);
    for (uint32_t n : {0u, 1u, 5u, 127u, 128u}) {
        std::set<uint32_t> seen;
        for (int i = 0; i < 4000; ++i) {
            const uint32_t v = rng.RandInt(n);
            ASSERT_LE(v, n);
            seen.insert(v);
        }
        EXPECT_EQ(seen.size(), n + 1) << n;
    }
    // The widest bound covers the whole range: some of 64 draws have the top bit set.
    uint32_t any = 0;
    for (int i = 0; i < 64; ++i) {
        any |= rng.RandInt(0xFFFFFFFFu);
    }
    EXPECT_NE(any & 0x80000000u, 0u);
}

TEST(MTRand, TimeHashMixesTimeBytesAndCountsItsUses)
{
    // Time 1 is the byte sequence 01 00 .. 00, so its hash is 257^7; clock 0 hashes to 0 and the
    // process-wide counter adds one per use.
    uint32_t h1 = 1;
    for (int i = 0; i < 7; ++i) {
        h1 *= 257u;
    }
    const uint32_t first = MTRand::Hash(1, 0);
    const uint32_t second = MTRand::Hash(1, 0);
    EXPECT_EQ(second - first, 1u);
    EXPECT_LT(first - h1, 1000u);
    // The clock's part is XORed in: clock 1 is the bytes 01 00 00 00 and hashes to 257^3.
    const uint32_t third = MTRand::Hash(1, 1);
    EXPECT_EQ(third ^ (257u * 257u * 257u), second + 1u);
}

TEST(MTRand, AutomaticSeedsDiffer)
{
    std::unique_ptr<MTRand> a(CreateMTRand());
    std::unique_ptr<MTRand> b(CreateMTRand());
    ASSERT_TRUE(a && b);
    bool differ = false;
    for (int i = 0; i < 4 && !differ; ++i) {
        differ = a->RandInt() != b->RandInt();
    }
    EXPECT_TRUE(differ);
}
