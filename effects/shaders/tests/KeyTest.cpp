/*
 * Pins the text form of Key, its shared null instance and its ordering.
 */
#include "effects/shaders/Key.h"

#include <gtest/gtest.h>

using Corvane::Effects::Key;

TEST(Key, TextIsLowerCaseHexadecimalWithoutLeadingZeros)
{
    EXPECT_EQ(Key(255).ToString(), "_kff");
    EXPECT_EQ(Key(26).ToString(), "_k1a");
    EXPECT_EQ(Key(0xFFFFFFFFu).ToString(), "_kffffffff");
    EXPECT_EQ(Key().ToString(), "_k0");
}

TEST(Key, NullKeyIsTheDefaultKey)
{
    EXPECT_EQ(Key::Null(), Key());
    EXPECT_EQ(&Key::Null(), &Key::Null());
    EXPECT_NE(Key(1), Key::Null());
    EXPECT_TRUE(Key(1) < Key(2));
    // As a signed int 0x80000000 would be negative, so this fails if the comparison turns signed.
    EXPECT_FALSE(Key(0x80000000u) < Key(1));
}
