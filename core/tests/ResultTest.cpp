/*
 * Checks Result, a list of messages that failing calls add to from the innermost outwards. Add
 * formats text, takes a finished string or appends another Result, and Print joins the list in
 * reverse into a single error line for the consoles of an MgrConsole. Every message must survive
 * unchanged, whatever its length and whatever percent signs it has.
 */
#include "core/Result.h"

#include "core/MgrConsole.h"

#include "testsupport/RecordingConsole.h"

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
    // A std::string is taken as it stands, so its "% l" and "%s" aren't read as format directives
    // with missing arguments.
    EXPECT_TRUE(result.Add(std::string("100% literal %s")));
    EXPECT_EQ(result.GetMessages(), (Messages {"Length Mismatch", "lib.kfx: line 12", "100% literal %s"}));
}

TEST(Result, AddKeepsTextsOfAnyLength)
{
    const std::string long_(5000, 'q');
    Result result;
    result.Add("<%s>", long_.c_str());
    // Padding 7 with zeros to a width of 1500 makes 1499 zeros and the digit, a long result from a
    // short format.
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

    // An empty Result adds nothing but still answers true.
    EXPECT_TRUE(outer.Add(Result {}));
    EXPECT_EQ(outer.GetMessages().size(), 3u);

    // Appending to itself doubles the list instead of reading it while it grows.
    inner.Add(inner);
    EXPECT_EQ(inner.GetMessages(), (Messages {"a", "b", "a", "b"}));
}

// Messages are joined from last to first with ": " and end in one newline, so "A" then "B" prints
// "B: A". With no messages nothing is written at all, yet Print returns true.
TEST(Result, PrintWritesOneErrorFromTheOutermostMessageIn)
{
    struct Case
    {
        Messages added; // in the order the failing calls added them, innermost first
        Messages written;
    };
    const Case cases[] = {
        {{}, {}},
        {{"A"}, {"A\n"}},
        {{"A", "B"}, {"B: A\n"}},
        {{"Length Mismatch", "Initializer", "colors"}, {"colors: Initializer: Length Mismatch\n"}},
        {{"50% %s %d"}, {"50% %s %d\n"}}, // the messages are text, never a format
    };
    for (const Case& c : cases) {
        MgrConsole manager;
        Testing::RecordingConsole console;
        ASSERT_TRUE(manager.AddConsole(&console));
        Result result;
        for (const std::string& message : c.added)
            result.Add(message);

        EXPECT_TRUE(result.Print(&manager));
        EXPECT_EQ(console.Texts(), c.written);
        for (const auto& entry : console.entries) {
            EXPECT_EQ(entry.type, IConsole::Line);
            EXPECT_EQ(entry.level, IConsole::Error);
        }
        EXPECT_EQ(result.GetMessages(), c.added) << "printing keeps the messages";
        // The console is declared after the manager and destroyed before it, so it is taken off
        // the manager's list while it still exists.
        manager.RemoveConsole(&console, false);
    }
    Result orphan;
    orphan.Add("no console");
    // Printing without a manager is allowed and also returns true.
    EXPECT_TRUE(orphan.Print(nullptr));
}
