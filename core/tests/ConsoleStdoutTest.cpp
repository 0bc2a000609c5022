/*
 * Checks what a manager's standard-output console prints, comparing captured text byte for byte.
 * Each test builds its own MgrConsole, so verbosity and block depth start afresh, switches on
 * builtin console 1, and runs its messages inside StdoutOf. The expected strings fix three rules:
 * a level prefix on each line, a filter by verbosity, and four spaces of indent per open block.
 */
#include "core/AutoConsoleBlock.h"
#include "core/MgrConsole.h"

#include <gtest/gtest.h>

#include <string>

using Corvane::IConsole;
using Corvane::MgrConsole;

namespace {

// What the standard-output console of a fresh manager prints for one action.
template <typename Action>
std::string StdoutOf(Action action)
{
    testing::internal::CaptureStdout();
    action();
    // Text still held in the stdio buffer has to reach the capture before it is read back.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(ConsoleStdout, InfoIsWrittenAndDebugIsNotAtDefaultVerbosity)
{
    MgrConsole manager;
    ASSERT_TRUE(manager.ActivateBuiltinConsole(1));
    EXPECT_EQ(StdoutOf([&] { manager.Info("abc\n"); }), "[I] abc\n");
    EXPECT_EQ(StdoutOf([&] { manager.Debug("abc\n"); }), "");
}

TEST(ConsoleStdout, PrefixesAndVerbosityFilter)
{
    struct Case
    {
        int verbosity;
        IConsole::VerbosityLevel level;
        const char* expected;
    };
    // A message passes when its level is not above the verbosity: Error is dropped at 0 and
    // printed at 1, while Silent passes even at 0.
    const Case cases[] = {
        {0, IConsole::Silent, "[S] m\n"},   {0, IConsole::Error, ""},
        {1, IConsole::Error, "[E] m\n"},    {1, IConsole::Warning, ""},
        {2, IConsole::Warning, "[W] m\n"},  {3, IConsole::Info, "[I] m\n"},
        {3, IConsole::Verbose, ""},         {4, IConsole::Verbose, "[V] m\n"},
        {5, IConsole::Debug, "[D] m\n"},    {5, IConsole::Silent, "[S] m\n"},
    };
    for (const Case& c : cases) {
        MgrConsole manager;
        manager.GetBuiltinConsole(1);
        manager.SetVerbosity(c.verbosity);
        EXPECT_EQ(StdoutOf([&] { manager.Message(IConsole::Line, c.level, "m\n"); }), c.expected)
            << "verbosity " << c.verbosity << " level " << c.level;
    }
}

TEST(ConsoleStdout, BlocksIndentTheirContents)
{
    MgrConsole manager;
    manager.GetBuiltinConsole(1);
    const std::string out = StdoutOf([&] {
        manager.BlockBegin(IConsole::Info, "Load");
        manager.Info("x\n");
        manager.BlockBegin(IConsole::Info, "Inner");
        manager.Info("y\n");
        manager.BlockEnd(IConsole::Info, "inner done");
        manager.BlockEnd(IConsole::Info, "done");
        manager.Info("after\n");
    });
    // The closing line is printed before the depth drops, so "inner done" still has the eight
    // spaces of depth 2 and "done" the four of depth 1.
    EXPECT_EQ(out,
              "[I] Load{\n"
              "[I]     x\n"
              "[I]     Inner{\n"
              "[I]         y\n"
              "[I]         } inner done\n"
              "[I]     } done\n"
              "[I] after\n");
}

TEST(ConsoleStdout, FilteredBlocksDoNotChangeTheDepthAndDepthStaysAtZero)
{
    MgrConsole manager;
    manager.GetBuiltinConsole(1);
    const std::string out = StdoutOf([&] {
        // With no block open, the end line is printed but the depth must not go below zero, or the
        // later indents would be off.
        manager.BlockEnd(IConsole::Info, "stray");
        manager.BlockBegin(IConsole::Debug, "hidden");
        manager.Info("a\n");
        {
            // The block writes its end line when it goes out of scope, so the inner braces place
            // "end" ahead of "c".
            Corvane::AutoConsoleBlock block(&manager, IConsole::Warning, "Scope", "end");
            manager.Warning("b\n");
        }
        manager.Info("c\n");
    });
    EXPECT_EQ(out,
              "[I] } stray\n"
              "[I] a\n"
              "[W] Scope{\n"
              "[W]     b\n"
              "[W]     } end\n"
              "[I] c\n");
}
