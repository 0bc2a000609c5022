#include "core/Version.h"

#include <gtest/gtest.h>

#include <string>

TEST(Version, BannerStrings)
{
    EXPECT_STREQ(GetCorvaneVersionString(), "Tundral SDK 1.4.100.673");
    EXPECT_FALSE(std::string(GetCorvaneCopyrightString()).empty());
}
