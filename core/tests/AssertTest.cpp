#include "core/Assert.h"

#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;

namespace {

void CheckAtSiteA(bool condition)
{
    CORVANE_ASSERT(condition, "site A");
}

void CheckAtSiteB(bool condition)
{
    CORVANE_ASSERT(condition, "site B");
}

void FailAlways()
{
    CORVANE_ASSERT_FAIL(nullptr);
}

// Runs the standard-output dialogue over in-memory streams.
struct Dialogue
{
    int answer;
    std::string output;
};

Dialogue RunStdoutDialogue(const std::string& input, const char* expression, int line,
                           const char* file, const char* message)
{
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    if (input.empty())
        in = std::fopen("/dev/null", "r");
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    Dialogue result;
    result.answer = Corvane::AssertHandler_Stdout::ReportOn(in, out, expression, line, file, message);
    std::fclose(out);
    std::fclose(in);
    result.output.assign(buffer, size);
    std::free(buffer);
    return result;
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(Assert, IgnoreAlwaysSilencesOnlyThatSite)
{
    RecordingAssertHandler handler(1);
    ScopedAssertHandler active(&handler);

    CheckAtSiteA(false);
    CheckAtSiteA(false);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "condition");
    EXPECT_EQ(handler.reports[0].message, "site A");
    EXPECT_NE(handler.reports[0].file.find("AssertTest.cpp"), std::string::npos);
    EXPECT_GT(handler.reports[0].line, 0);

    CheckAtSiteB(false);
    EXPECT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[1].message, "site B");
}

TEST(Assert, IgnoreAndBreakKeepReportingAndExecutionContinues)
{
    // No debugger is attached under the test runner, so "break" must simply go on.
    for (int answer : {0, 2}) {
        RecordingAssertHandler handler(answer);
        ScopedAssertHandler active(&handler);
        bool reachedEnd = false;
        for (int i = 0; i < 3; ++i) {
            int evaluations = 0;
            CORVANE_ASSERT((++evaluations, false), "repeat");
            EXPECT_EQ(evaluations, 1);
        }
        reachedEnd = true;
        EXPECT_TRUE(reachedEnd);
        EXPECT_EQ(handler.reports.size(), 3u) << "answer " << answer;
    }
}

TEST(Assert, PassingCheckReportsNothingAndFailFormReportsFalse)
{
    RecordingAssertHandler handler(0);
    ScopedAssertHandler active(&handler);
    CheckAtSiteB(true);
    EXPECT_TRUE(handler.reports.empty());

    FailAlways();
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "false");
    EXPECT_TRUE(handler.reports[0].messageWasNull);
}

TEST(Assert, BuiltinHandlerSelection)
{
    RecordingAssertHandler handler;
    ScopedAssertHandler active(&handler);

    EXPECT_FALSE(Corvane::SetActiveAssertHandler(static_cast<Corvane::BuiltinAssertHandlerID>(7), nullptr));
    EXPECT_EQ(Corvane::GetActiveAssertHandler(), &handler);

    Corvane::SetActiveAssertHandler(nullptr);
    EXPECT_EQ(Corvane::GetActiveAssertHandler(), &handler) << "a null handler is refused";

    ASSERT_TRUE(Corvane::SetActiveAssertHandler(Corvane::AssertHandlerNull, nullptr));
    EXPECT_EQ(Corvane::GetActiveAssertHandler()->Report("x", 1, "f", "m"), 0);

    ASSERT_TRUE(Corvane::SetActiveAssertHandler(Corvane::AssertHandlerStdout, nullptr));
    EXPECT_NE(dynamic_cast<Corvane::AssertHandler_Stdout*>(Corvane::GetActiveAssertHandler()), nullptr);

    int parentA = 0, parentB = 0;
    ASSERT_TRUE(Corvane::SetActiveAssertHandler(Corvane::AssertHandlerBasicWin, &parentA));
    auto* basic = dynamic_cast<Corvane::AssertHandler_BasicWin*>(Corvane::GetActiveAssertHandler());
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(basic->GetParentWindow(), &parentA);

    ASSERT_TRUE(Corvane::SetActiveAssertHandler(Corvane::AssertHandlerAdvancedWin, &parentB));
    auto* advanced = dynamic_cast<Corvane::AssertHandler_AdvancedWin*>(Corvane::GetActiveAssertHandler());
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(advanced->GetParentWindow(), &parentB);
}

TEST(AssertStdoutHandler, PrintsTheBannerAndFields)
{
    const Dialogue full = RunStdoutDialogue("i\n", "p != 0", 42, "src/a.cpp", "no pointer");
    EXPECT_EQ(full.answer, 0);
    EXPECT_EQ(full.output,
              "\n=================== ASSERT =====================\n"
              "   Message : no pointer\n"
              "Expression : p != 0\n"
              "      File : src/a.cpp\n"
              "      Line : 42\n"
              "------------------------------------------------\n"
              "(I)gnore    (A)lways Ignore    (B)reak\n"
              "Choose [ I | A | B ]: "
              "================================================\n\n");

    // Empty values leave their lines out; "Line" is always there.
    const Dialogue bare = RunStdoutDialogue("i", "", 7, nullptr, nullptr);
    EXPECT_EQ(bare.output,
              "\n=================== ASSERT =====================\n"
              "      Line : 7\n"
              "------------------------------------------------\n"
              "(I)gnore    (A)lways Ignore    (B)reak\n"
              "Choose [ I | A | B ]: "
              "================================================\n\n");
}

TEST(AssertStdoutHandler, MessageIsNeverUsedAsAFormat)
{
    const Dialogue result = RunStdoutDialogue("i", "x", 1, "f", "100% %s %n");
    EXPECT_NE(result.output.find("   Message : 100% %s %n\n"), std::string::npos);
}

TEST(AssertStdoutHandler, Answers)
{
    struct Case
    {
        const char* input;
        int answer;
        int incorrect;
    };
    const Case cases[] = {
        {"i", 0, 0},       {"I\n", 0, 0},  {"a", 1, 0},       {"A", 1, 0},
        {"  \n\ta", 1, 0}, {"b", 2, 0},    {"B", 2, 0},       {"x\nb\n", 2, 1},
        {"?!c\nI", 0, 3},  {"", 0, 0},     {"zz", 0, 2},      {"   \n", 0, 0},
    };
    for (const Case& c : cases) {
        const Dialogue result = RunStdoutDialogue(c.input, "e", 1, "f", "m");
        EXPECT_EQ(result.answer, c.answer) << "input \"" << c.input << "\"";
        EXPECT_EQ(CountOf(result.output, "Incorrect input. Try again...\n"), c.incorrect)
            << "input \"" << c.input << "\"";
        EXPECT_EQ(CountOf(result.output, "Choose [ I | A | B ]: "), c.incorrect + 1)
            << "input \"" << c.input << "\"";
        EXPECT_EQ(CountOf(result.output, "================================================\n\n"), 1);
    }
}

TEST(AssertStdoutHandler, OnlyOneCharacterIsTakenPerAnswer)
{
    const std::string input = "ab";
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    std::FILE* out = std::fopen("/dev/null", "w");
    EXPECT_EQ(Corvane::AssertHandler_Stdout::ReportOn(in, out, "e", 1, "f", nullptr), 1);
    EXPECT_EQ(Corvane::AssertHandler_Stdout::ReportOn(in, out, "e", 1, "f", nullptr), 2);
    EXPECT_EQ(Corvane::AssertHandler_Stdout::ReportOn(in, out, "e", 1, "f", nullptr), 0);
    std::fclose(out);
    std::fclose(in);
}

namespace {

// The standard-output dialogue, answered from a script instead of the keyboard.
class ScriptedStdoutHandler : public Corvane::IAssertHandler
{
public:
    explicit ScriptedStdoutHandler(const std::string& script)
        : _script(script), _in(fmemopen(_script.data(), _script.size(), "r")),
          _out(open_memstream(&_buffer, &_size))
    {
    }
    ~ScriptedStdoutHandler() override
    {
        std::fclose(_in);
        std::fclose(_out);
        std::free(_buffer);
    }
    int Report(const char* expression, int line, const char* file, const char* message) override
    {
        return Corvane::AssertHandler_Stdout::ReportOn(_in, _out, expression, line, file, message);
    }
    std::string Output()
    {
        std::fflush(_out);
        return std::string(_buffer, _size);
    }

private:
    std::string _script;
    std::FILE* _in;
    char* _buffer = nullptr;
    std::size_t _size = 0;
    std::FILE* _out;
};

} // namespace

TEST(AssertStdoutHandler, AnswersDriveTheCheckingSites)
{
    ScriptedStdoutHandler handler("a\nx\ni\nb\n");
    ScopedAssertHandler active(&handler);
    auto siteOne = [](int value) { CORVANE_ASSERT(value > 0, "one"); };
    auto siteTwo = [](int value) { CORVANE_ASSERT(value > 0, "two"); };

    siteOne(0); // "a": this site is silenced
    siteOne(-1);
    siteTwo(0); // "x" is refused, then "i"
    siteTwo(0); // "b": no debugger attached, so execution simply goes on
    siteTwo(0); // end of input answers "ignore"
    siteOne(0);

    const std::string output = handler.Output();
    EXPECT_EQ(CountOf(output, "   Message : one\n"), 1);
    EXPECT_EQ(CountOf(output, "   Message : two\n"), 3);
    EXPECT_EQ(CountOf(output, "Expression : value > 0\n"), 4);
    EXPECT_EQ(CountOf(output, "Incorrect input. Try again...\n"), 1);
}

TEST(AssertReportText, Layout)
{
    EXPECT_EQ(Corvane::BuildAssertReportText("a < b", 12, "x.cpp", "bad order"),
              "\"bad order\"\n\nExpression: \"a < b\"\nFile: x.cpp\nLine: 12\n");
    EXPECT_EQ(Corvane::BuildAssertReportText("", -3, "x.cpp", nullptr), "File: x.cpp\nLine: -3\n");
}

TEST(AssertReportText, CallStackNamesFrames)
{
    const std::string stack = Corvane::CollectCallStackText();
    EXPECT_FALSE(stack.empty());
    EXPECT_EQ(stack.back(), '\n');
}

TEST(AssertAdvancedHandler, ShowsTheCallStackBeforeTheDialogue)
{
    const std::string input = "b";
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    const int answer = Corvane::AssertHandler_AdvancedWin::ReportOn(in, out, "e", 3, "f.cpp", "m");
    std::fclose(out);
    std::fclose(in);
    const std::string output(buffer, size);
    std::free(buffer);

    EXPECT_EQ(answer, 2);
    ASSERT_EQ(output.rfind("\nCall Stack\n", 0), 0u) << output;
    const std::size_t banner = output.find("=================== ASSERT =====================");
    ASSERT_NE(banner, std::string::npos);
    // At least one frame line sits between the heading and the banner.
    EXPECT_GT(CountOf(output.substr(0, banner), "\n"), 3);
    EXPECT_NE(output.find("      File : f.cpp\n"), std::string::npos);
}

// The runtime calls this for a call through a pure virtual slot; the core library supplies it.
extern "C" void __cxa_pure_virtual();

namespace {

class StderrHandler : public Corvane::IAssertHandler
{
public:
    int Report(const char* expression, int, const char*, const char* message) override
    {
        std::fprintf(stderr, "reported [%s] %s\n", expression, message);
        return 0;
    }
};

} // namespace

TEST(AssertDeathTest, PureVirtualCallIsReportedThenEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static StderrHandler handler;
            Corvane::SetActiveAssertHandler(&handler);
            __cxa_pure_virtual();
        },
        "reported \\[0\\] System Error: pure virtual call detected!");
}
