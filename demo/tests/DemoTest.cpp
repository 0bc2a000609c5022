/*
 * Runs the finished demo program as a child process and checks what a user would see: exit code,
 * console text, log file and picture. Each test makes its own temporary folder and passes extra
 * arguments to RunDemo, which puts them after defaults for a tiny, quick rendering. The expected
 * strings repeat the demo's messages with their level tag and indentation, so a change of wording
 * or nesting there has to be followed here.
 */
#include "ReadPng.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>

using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;

namespace {

struct DemoRun
{
    // The demo's own exit code, or -1 when the command did not end with a normal exit.
    int exitCode;
    std::string out;
};

// Runs the demo with the given arguments (already quoted), its standard output and error
// captured in a file.
DemoRun RunDemo(const TempDir& dir, const std::string& arguments)
{
    // The demo is built into the same folder as this test program.
    const std::string demo = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "corvane-demo").string();
    const std::string output = dir.File("out.txt");
    // Every run renders a tiny picture and logs into the test's folder unless the arguments say
    // otherwise (a later option wins).
    const std::string tiny =
        "--size 8x6 --passes 1 --out '" + dir.File("tiny.png") + "' --log '" + dir.File("run.html") + "' ";
    // The extra arguments come after the defaults so that they win. Standard error is redirected
    // after standard output, so both end up in the one file; the other way round, usage errors
    // would miss it. Each run overwrites the file of the run before.
    const std::string command = std::string("'") + demo + "' " + tiny + arguments + " >'" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status and not the exit code itself, so the code has to be
    // unpacked. The output is complete by now, because the call waits for the command to end.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileText(output)};
}

} // namespace

TEST(Demo, LogsToStandardOutputAndAnHtmlFile)
{
    TempDir dir;
    const std::string log = dir.File("demo.html");
    const DemoRun run = RunDemo(dir, "--log '" + log + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // No indentation after the tag: the version line is logged outside any console block.
    EXPECT_NE(run.out.find("[I] Tundral SDK 1.4.100.673\n"), std::string::npos) << run.out;
    // The literal is split before the "e" because e is a hexadecimal digit and would otherwise
    // become part of the \x9f escape.
    EXPECT_NE(run.out.find("[I]     Wide message: Gr\xc3\xbc\xc3\x9f" "e aus dem Renderer\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[D]"), std::string::npos) << "no debug lines at the default verbosity";
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\[I\]     Logical processors: [1-9][0-9]*\n)"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\[I\]     Working set: [1-9][0-9]* KiB \(peak [1-9][0-9]* KiB\)\n)")))
        << run.out;

    const std::string html = ReadFileText(log);
    // The match ends at the start of the session line, which leaves whatever follows it free to
    // vary from run to run.
    EXPECT_TRUE(std::regex_search(html, std::regex("^<html><head><title>Corvane Demo Log</title></head><body><h2>Session started: ")))
        << html;
    // Markup characters must arrive as entities, while the two UTF-8 bytes of the ü pass through
    // unchanged.
    EXPECT_NE(html.find("Material &quot;Glas &lt;blau&gt; &amp; gr\xc3\xbcn&quot;"), std::string::npos) << html;
    EXPECT_NE(html.find("<font color=#FF00FF>&emsp;Rejected input: Invalid UTF-8 sequence found in input string.\n</font><br>"),
              std::string::npos)
        << html;
}

TEST(Demo, DebugVerbosityAndTextLog)
{
    TempDir dir;
    const std::string log = dir.File("demo.txt");
    const DemoRun run = RunDemo(dir, "--verbosity 5 --log '" + log + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("[D]     Debug detail"), std::string::npos) << run.out;
    // The name lacks ".html", so the log is plain text: a tab for the indentation, and a carriage
    // return and line feed after the message's own newline.
    EXPECT_NE(ReadFileText(log).find("[D] \tDebug detail is written only at verbosity 5\n\r\n"), std::string::npos);
}

TEST(Demo, BadOptionsAndUnwritableLogFail)
{
    TempDir dir;
    struct Case
    {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // Code 2 marks a command line refused before anything is rendered, code 1 a run that failed
    // later. "0x24" is a width of 0 and not a hexadecimal number. With the log in a missing folder
    // the tiny picture still renders, yet the run must fail.
    const Case cases[] = {
        {"--verbosity 9", 2, "--verbosity takes a level from 0 to 5"},
        {"--verbosity", 2, "needs a value"},
        {"--frobnicate", 2, "unknown option"},
        {"--log ''", 2, "--log needs a file name"},
        {"--passes 0", 2, "--passes takes a number from 1 to 100000, not \"0\""},
        {"--passes 12a", 2, "--passes takes a number"},
        {"--passes 100001", 2, "--passes takes a number"},
        {"--size 32", 2, "--size takes WIDTHxHEIGHT, each from 1 to 16384, not \"32\""},
        {"--size 0x24", 2, "--size takes WIDTHxHEIGHT"},
        {"--size 32x", 2, "--size takes WIDTHxHEIGHT"},
        {"--size 32x-24", 2, "--size takes WIDTHxHEIGHT"},
        {"--size 99999x2", 2, "--size takes WIDTHxHEIGHT"},
        {"--out ''", 2, "--out needs a file name"},
        {"--log '" + dir.File("missing/x.html") + "'", 1, "could not be written"},
        {"--out '" + dir.File("missing/x.png") + "'", 1,
         "[E]     The picture could not be written to " + dir.File("missing/x.png") + ": "},
    };
    for (const Case& c : cases) {
        const DemoRun run = RunDemo(dir, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.arguments << "\n" << run.out;
    }
}

TEST(Demo, RendersTheSampleSceneProgressivelyIntoAPng)
{
    TempDir dir;
    const std::string png = dir.File("scene.png");
    // Two full passes, so that the order and numbering of more than one can be checked.
    const DemoRun run = RunDemo(dir, "--size 32x24 --passes 2 --out '" + png + "' --log '" + dir.File("demo.html") + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The fractional passes first, then the full ones, each with its time.
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\[I\]     Fractional pass -2: [0-9]+\.[0-9]{2} ms\n)"
                                                      R"(\[I\]     Fractional pass -1: [0-9]+\.[0-9]{2} ms\n)"
                                                      R"(\[I\]     Pass 1: [0-9]+\.[0-9]{2} ms \(frame [0-9.]+ ms\)\n)"
                                                      R"(\[I\]     Pass 2: )")))
        << run.out;
    EXPECT_NE(run.out.find("[I]     Picture written to " + png + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("possible memory leak"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[E]"), std::string::npos) << run.out;

    const Corvane::Demo::Testing::RgbPicture picture = Corvane::Demo::Testing::ReadPngRgb8(png);
    ASSERT_TRUE(picture.read) << picture.error;
    ASSERT_EQ(picture.width, 32);
    ASSERT_EQ(picture.height, 24);
    // Sky in the top corners, the red sphere in the middle.
    const std::uint8_t* sky = picture.Pixel(0, 0);
    // Column 16 of 32 and row 12 of 24 is the middle of the picture. The camera aims at height
    // 0.8, inside the sphere that reaches from 0 to 2, so this pixel shows the sphere.
    const std::uint8_t* sphere = picture.Pixel(16, 12);
    EXPECT_GT(sky[2], sky[0]) << "blue sky";
    // The margin of 60 of 255 levels asks for a clear red, which a grey or slightly tinted pixel
    // would not reach.
    EXPECT_GT(sphere[0], sphere[2] + 60) << "red sphere";
}
