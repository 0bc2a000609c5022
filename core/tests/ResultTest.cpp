#include "core/Result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using Messages = std::vector<std::string>;

TEST(Result, AddFormatsAndKeepsOrder)
{
    Result result;
    EXPECT_TRUE(result.Add("Length Mismatch"));
    EXPECT_TRUE(result.Add("%s: line %d", "lib.kfx", 12));
    EXPECT_TRUE(result.Add(std::string("100% literal %s")));
    EXPECT_EQ(result.GetMessages(), (Messages {"Length Mismatch", "lib.kfx: line 12", "100% literal %s"}));
}

TEST(Result, AddKeepsTextsOfAnyLength)
{
    const std::string long_(5000, 'q');
    Result result;
    result.Add("<%s>", long_.c_str());
    result.Add("%01500d", 7);
    ASSERT_EQ(result.GetMessages().size(), 2u);
    EXPECT_EQ(result.GetMessages()[0], "<" + long_ + ">");
    EXPECT_EQ(result.GetMessages()[1], std::string(1499, '0') + "7");
}

TEST(Result, AddResultAppendsTheOthersMessagesInOrder)
{
    Result inner;
    inner.Add("a");
    inner.Add("b");
    Result outer;
    outer.Add("x");
    EXPECT_TRUE(outer.Add(inner));
    EXPECT_EQ(outer.GetMessages(), (Messages {"x", "a", "b"}));
    EXPECT_EQ(inner.GetMessages(), (Messages {"a", "b"}));

    EXPECT_TRUE(outer.Add(Result {}));
    EXPECT_EQ(outer.GetMessages().size(), 3u);

    // Appending to itself doubles the list instead of reading it while it grows.
    inner.Add(inner);
    EXPECT_EQ(inner.GetMessages(), (Messages {"a", "b", "a", "b"}));
}
