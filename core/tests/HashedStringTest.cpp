/*
 * Checks a case-insensitive checksum built from two running sums modulo 65521, the second one in
 * the upper 16 bits. Objects compare by that number and not by their text, so < follows the
 * checksum rather than the alphabet.
 */
#include "core/HashedString.h"

#include <gtest/gtest.h>

#include <string>

using Corvane::HashedString;

TEST(HashedString, KnownChecksums)
{
    struct Case {
        const char* name;
        uint32_t ident;
    };
    // Both sums start at 0. For "ab" the first is 97 + 98 = 195 and the second 97 + 195 = 292,
    // giving 292 * 65536 + 195 = 19136707.
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"a", 6357089},
        {"ab", 19136707},
        {"abc", 38404390},
        {"ABC", 38404390},
        {"AbC", 38404390},
        // Signed bytes: a = -61, b = -61, both wrap modulo 2^32 before the final modulo.
        {"\xC3", ((4294967235u % 65521u) << 16) + (4294967235u % 65521u)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashedString(c.name).GetIdent(), c.ident) << (c.name ? c.name : "(null)");
    }
}

TEST(HashedString, ComparesByChecksumOnly)
{
    const std::string one = "Material";
    const std::string two = "material";
    const HashedString a(one.c_str());
    const HashedString b(two.c_str());
    EXPECT_TRUE(a == b);
    // This compares addresses, not text: the object keeps the caller's pointer, so the string must
    // outlive it.
    EXPECT_EQ(a.GetStr(), one.c_str());
    EXPECT_FALSE(a < b);
    const HashedString x("a");
    const HashedString y("ab");
    EXPECT_TRUE(x < y);
    EXPECT_FALSE(y < x);
    EXPECT_TRUE(x != y);
}

TEST(HashedString, LongNamesTakeTheModuloPerBlock)
{
    // 20000 bytes of 0x7F: without a reduction every 5552 bytes the second sum would wrap
    // 32 bits and give another checksum.
    const std::string name(20000, '\x7f');
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t aEnd = 0;
    uint32_t bEnd = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        a += 127;
        b += a;
        aEnd += 127;
        bEnd += aEnd;
        if ((i + 1) % 5552 == 0 || i + 1 == name.size()) {
            a %= 65521;
            b %= 65521;
        }
    }
    const uint32_t blockwise = b * 65536 + a;
    const uint32_t endOnly = (bEnd % 65521) * 65536 + aEnd % 65521;
    // The second sum reaches 127 * 20000 * 20001 / 2 = 25401270000, past 2^32. If both results
    // agreed, this input could not tell the two methods apart.
    ASSERT_NE(blockwise, endOnly);
    EXPECT_EQ(HashedString(name.c_str()).GetIdent(), blockwise);
}
