/*
 * Checks how server options are defined, read from a configuration file and a command line,
 * converted to their types and reported when wrong. Most of it is table driven: a case gives the
 * file text and the arguments, and the test compares the two results, the printed messages and one
 * value read back. A registry with fresh folders is built for each case, so no value carries over.
 * Options must be defined before a file or command line is read, and messages are caught from
 * standard output. The remaining tests cover the usage text, definition errors, the order of the
 * folders, and files that must not be read.
 */
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrPath.h"
#include "server/engine/PrismhostOptions.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

// The server's whole option table over a folder service whose executable sits in a fresh folder,
// so that a configuration file there is the one read.
struct Registry
{
    TempDir exeFolder;
    TempDir workFolder;
    // The order of these members matters: both folders must exist before their paths are taken
    // here, and config, which is given a pointer to this object, is declared after it and so
    // destroyed before it.
    MgrPath paths{exeFolder.File("Prismhost"), workFolder.Path().string()};
    MgrConfig config;

    Registry()
    {
        // The named variable is meant to be unset, so it adds no folder and the file next to the
        // executable is the one found.
        EXPECT_TRUE(config.Init(&paths, "CORVANE_TEST_NO_SUCH_VARIABLE"));
        EXPECT_TRUE(DefineServerOptions(&config));
        MgrPath::DefinePathOptions(&config);
    }
};

// What is printed to standard output while `action` runs (the registry has no console yet).
template <class Action>
std::string Printed(Action action)
{
    // GoogleTest allows one capture of standard output at a time, so the action must not start its
    // own.
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

struct Case
{
    const char* name;
    // With null no file is written. That is no error: ReadConfigFile still returns true and prints
    // that none was loaded.
    const char* file;                // configuration file text, or null for none
    std::vector<const char*> args;   // after the program name
    bool fileOk;
    bool commandLineOk;
    // Null in the cases whose command line must fail, since no value is read back then.
    const char* option;              // checked afterwards when the command line passed
    char type;                       // 'i', 'f', 'b' or 's'
    const char* expected;            // the value as text
    std::vector<const char*> printed; // fragments that must appear in the output, in order
};

std::string ValueText(MgrConfig& config, const Case& c)
{
    // The type picks the getter, not the option's own type, so one option can be read in two ways:
    // rpc_port given as 0x1D4C is 7500 through 'i' and the given text through 's'. A getter that
    // fails yields "<fail>", which no case expects, so it shows up as a mismatch.
    switch (c.type) {
    case 'i': {
        int v = 0;
        return config.GetInt(c.option, &v) ? std::to_string(v) : "<fail>";
    }
    case 'f': {
        float v = 0;
        return config.GetFloat(c.option, &v) ? std::to_string(v) : "<fail>";
    }
    case 'b': {
        bool v = false;
        return config.GetBool(c.option, &v) ? (v ? "true" : "false") : "<fail>";
    }
    default: {
        std::string v;
        return config.GetString(c.option, &v) ? v : "<fail>";
    }
    }
}

// What the rows fix: integers take C prefixes, so 010 is 8, and clamp to 32 bits, so 2147483648
// becomes 2147483647. Booleans match in any case and may be cut short, but "t" alone is too short
// while "tr" passes. A bad command line also prints the usage. The caret row puts 19 dashes before
// the caret: 13 characters up to and including the quote, then the 6 of "render", which sets it
// under the hyphen.
const Case kCases[] = {
    {"defaults", nullptr, {}, true, true, "rpc_port", 'i', "7500", {"No config file loaded\n"}},
    {"command line name in mixed case", nullptr, {"--Render_Width", "800"}, true, true, "render_width", 'i', "800", {}},
    {"file name in upper case", "RENDER_WIDTH=800\n", {}, true, true, "render_width", 'i', "800", {}},
    {"hexadecimal", nullptr, {"--rpc_port", "0x1D4C"}, true, true, "rpc_port", 'i', "7500", {}},
    {"octal", nullptr, {"--max_passes", "010"}, true, true, "max_passes", 'i', "8", {}},
    {"string read of an int keeps the text", nullptr, {"--rpc_port", "0x1D4C"}, true, true, "rpc_port", 's', "0x1D4C",
     {}},
    {"int above 32 bits saturates", nullptr, {"--max_passes", "2147483648"}, true, true, "max_passes", 'i',
     "2147483647", {}},
    {"int below 32 bits saturates", nullptr, {"--max_passes", "-2147483649"}, true, true, "max_passes", 'i',
     "-2147483648", {}},
    {"int far beyond 64 bits saturates", nullptr, {"--max_passes", "99999999999999999999999"}, true, true,
     "max_passes", 'i', "2147483647", {}},
    {"trailing letters", nullptr, {"--rpc_port", "75x"}, true, false, nullptr, 'i', nullptr,
     {"invalid value for option \"rpc_port\": 75x\n", "Options:\n"}},
    {"rpc port above 65534", nullptr, {"--rpc_port", "65535"}, true, false, nullptr, 'i', nullptr,
     {"invalid value for option \"rpc_port\": 65535\n"}},
    {"rpc port below 0", nullptr, {"--rpc_port", "-1"}, true, false, nullptr, 'i', nullptr,
     {"invalid value for option \"rpc_port\": -1\n"}},
    {"rpc port 65534 is the last", nullptr, {"--rpc_port", "65534"}, true, true, "rpc_port", 'i', "65534", {}},
    {"missing value", nullptr, {"--max_passes"}, true, false, nullptr, 'i', nullptr,
     {"missing value for option \"max_passes\"\n", "Options:\n"}},
    {"bool t fails", nullptr, {"--hexloft_session", "t"}, true, false, nullptr, 'b', nullptr,
     {"invalid value for option \"hexloft_session\": t\n"}},
    {"bool tr", nullptr, {"--hexloft_session", "tr"}, true, true, "hexloft_session", 'b', "true", {}},
    {"bool 1", nullptr, {"--hexloft_session", "1"}, true, true, "hexloft_session", 'b', "true", {}},
    {"bool FaLs", nullptr, {"--hexloft_session", "FaLs"}, true, true, "hexloft_session", 'b', "false", {}},
    {"bool truex fails", nullptr, {"--hexloft_session", "truex"}, true, false, nullptr, 'b', nullptr, {}},
    {"bool yes fails", nullptr, {"--hexloft_session", "yes"}, true, false, nullptr, 'b', nullptr, {}},
    {"float", nullptr, {"--denoise_threshold", " 0.25 "}, true, true, "denoise_threshold", 'f', "0.250000", {}},
    {"hyphen in a name", nullptr, {"--render-width", "800"}, true, false, nullptr, 'i', nullptr,
     {"Option name \"render-width\" has invalid character. (must be alphanumeric or '_').\n"
      "-------------------^\n",
      "Options:\n"}},
    {"name without dashes", nullptr, {"render_width", "800"}, true, false, nullptr, 'i', nullptr,
     {"Invalid argument name \"render_width\": argument names must be of the form \"--identifier\"\n"}},
    {"name beginning with a digit", nullptr, {"--2x", "1"}, true, false, nullptr, 'i', nullptr,
     {"Option name \"2x\" is invalid: Name must begin with alpha character.\n"}},
    {"unknown option", nullptr, {"--Whatever", "1"}, true, false, nullptr, 'i', nullptr,
     {"Unknown option \"whatever\"\n"}},
    {"command line beats the file", "max_passes=10\n", {"--max_passes", "20"}, true, true, "max_passes", 'i', "20",
     {}},
    {"twice in the file keeps the last", "max_passes=10\nmax_passes = 11\n", {}, true, true, "max_passes", 'i', "11",
     {}},
    {"a = b = c", "tone_operator = b = c\n", {}, true, true, "tone_operator", 's', "b = c", {}},
    {"comment and blank lines", "# max_passes=1\n\n \t\nmax_passes=2\n", {}, true, true, "max_passes", 'i', "2", {}},
    {"indented hash is no comment", "  # note\nmax_passes=3\n", {}, false, true, "max_passes", 'i', "3",
     {"No \"=\" found in config file on line 1: # note\n", "Errors in config file: "}},
    {"missing name, missing value, later lines still read", "=5\nmax_passes=\nrender_height=300\n", {}, false, true,
     "render_height", 'i', "300",
     {"No option name given on line 1: =5\n", "No value given on line 2: max_passes=\n"}},
    {"blank value gives the default", "max_passes= \t\n", {}, true, true, "max_passes", 'i', "250000", {}},
    {"blank string value is empty", "session_record=  \n", {}, true, true, "session_record", 's', "", {}},
    {"unknown and invalid file lines", "nothing=1\nrpc_port=abc\n", {}, false, true, "rpc_port", 'i', "7500",
     {"Unknown option \"nothing\" on line 1: nothing=1\n",
      "Invalid value for option \"rpc_port\" on line 2: rpc_port=abc\n"}},
    {"windows line ends", "max_passes=12\r\n", {}, true, true, "max_passes", 'i', "12", {}},
};

// Test names show the case's own name.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class OptionCases : public testing::TestWithParam<Case>
{
};

TEST_P(OptionCases, ReadAsTheServerReadsThem)
{
    const Case& c = GetParam();
    Registry registry;
    // Written before ReadConfigFile is called, into the folder that stands for the executable's.
    if (c.file)
        WriteFileText(registry.exeFolder.File("glintview.cfg"), c.file);
    // The first entry stands for the program name, so the case's own arguments begin at index 1.
    std::vector<const char*> argv = {"Prismhost"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    bool fileOk = false;
    bool lineOk = false;
    // Both reads share one capture, so fragments of the file's messages and the command line's are
    // checked in a single sequence. The command line is parsed even when the file had errors. With
    // max_passes=10 in the file and 20 on the line, the result is 20.
    const std::string out = Printed([&] {
        fileOk = registry.config.ReadConfigFile("glintview.cfg");
        lineOk = registry.config.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    });
    EXPECT_EQ(fileOk, c.fileOk) << out;
    EXPECT_EQ(lineOk, c.commandLineOk) << out;
    // The search goes on from the start of the last fragment found, which enforces the order. A
    // missing fragment leaves the position alone, so the ones after it are still looked for and
    // reported.
    size_t at = 0;
    for (const char* fragment : c.printed) {
        const size_t found = out.find(fragment, at);
        EXPECT_NE(found, std::string::npos) << "missing \"" << fragment << "\" in:\n" << out;
        if (found != std::string::npos)
            at = found;
    }
    // Guards ValueText against a null option name, and skips the value when parsing failed, which
    // has been reported above.
    if (c.option && lineOk) {
        EXPECT_EQ(ValueText(registry.config, c), c.expected);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them distinct.
// "a = b = c" becomes a___b___c, so two case names that differ just in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Table, OptionCases, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char may hold.
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(MgrConfig, UsageListsEveryOptionInNameOrder)
{
    Registry registry;
    const std::string usage = Printed([&] { registry.config.PrintUsage(); });
    EXPECT_EQ(usage.rfind("Options:\n", 0), 0u);
    // The names are padded to 20 columns after the dashes: beamkit_bin_path has 16 letters and 4
    // spaces, rpc_port has 8 and 12.
    EXPECT_NE(usage.find("--beamkit_bin_path    :(string)Exact path to Beamkit dynamic libs\n"), std::string::npos);
    EXPECT_NE(usage.find("--rpc_port            :(int)User defined port for RPC\n"), std::string::npos);
    EXPECT_NE(usage.find("--tone_operator       :(string)Tone operator: DSLR_Luma, DSLR_RGB, Film_Luma, Film_RGB, "
                         "Linear, Reinhard, SoftFilm_Luma, SoftFilm_RGB\n"),
              std::string::npos);
    EXPECT_NE(usage.find("--no_ui               :(bool)Launches server but does not start UI.\n"), std::string::npos);
    // 20 options, one line each, sorted by name.
    std::vector<std::string> names;
    // A name starts 3 characters past the line break found, after the two dashes, and runs to the
    // next space. The first option is found through the break that ends "Options:", and the
    // padding provides the space.
    for (size_t at = usage.find("\n--"); at != std::string::npos; at = usage.find("\n--", at + 1))
        names.push_back(usage.substr(at + 3, usage.find(' ', at) - at - 3));
    // The count covers the server options and the path options together, so a new one in either
    // has to be added here.
    ASSERT_EQ(names.size(), 20u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(MgrConfig, TypeMismatchesAndRedefinition)
{
    Registry registry;
    // A value that no definition here uses, so that a failed read which still wrote to it would
    // show.
    int i = -1;
    const std::string out = Printed([&] {
        EXPECT_FALSE(registry.config.GetInt("tone_operator", &i));
        EXPECT_FALSE(registry.config.GetInt("no_such_option", &i));
        // Names are compared without regard to case, so this clashes with tone_operator; the
        // message keeps the spelling that was passed in.
        EXPECT_FALSE(registry.config.DefineString("Tone_Operator", "x", "again"));
        EXPECT_FALSE(registry.config.DefineInt("", 1, "help"));
        EXPECT_FALSE(registry.config.DefineInt("name", 1, nullptr));
    });
    EXPECT_EQ(i, -1) << "out is written only on success";
    EXPECT_NE(out.find("Wrong type for option \"tone_operator\"\n"), std::string::npos);
    EXPECT_NE(out.find("no option named \"no_such_option\"\n"), std::string::npos);
    EXPECT_NE(out.find("attempting to redefine option \"Tone_Operator\"\n"), std::string::npos);
    EXPECT_NE(out.find("name required for option definition\n"), std::string::npos);
    EXPECT_NE(out.find("description required for option\n"), std::string::npos);
    std::string tone;
    ASSERT_TRUE(registry.config.GetString("tone_operator", &tone));
    EXPECT_EQ(tone, "DSLR_RGB") << "the first definition stays";
    // A string read of a typed option that was never given has no text to answer.
    std::string text;
    EXPECT_FALSE(registry.config.GetString("rpc_port", &text));
}

TEST(MgrConfig, TheVariablesFolderComesFirst)
{
    Registry registry;
    TempDir other;
    // Three folders hold the same file name with a different number in each, so the value read
    // back tells which file was used: 1 for the executable's folder, 2 for the variable's, 3 for
    // the working folder.
    WriteFileText(registry.exeFolder.File("glintview.cfg"), "max_passes=1\n");
    WriteFileText(other.File("glintview.cfg"), "max_passes=2\n");
    WriteFileText(registry.workFolder.File("glintview.cfg"), "max_passes=3\n");
    ::setenv("CORVANE_TEST_CONFIG_DIR", (other.Path().string() + "/").c_str(), 1);
    // A second config is needed because the registry's own was initialised with another variable
    // name. It shares the registry's paths, which live longer, as the registry is declared first.
    MgrConfig config;
    config.Init(&registry.paths, "CORVANE_TEST_CONFIG_DIR");
    DefineServerOptions(&config);
    // The variable stays set from before Init until after this read, so the test holds whichever
    // of the two looks it up.
    EXPECT_TRUE(config.ReadConfigFile("glintview.cfg"));
    ::unsetenv("CORVANE_TEST_CONFIG_DIR");
    int passes = 0;
    ASSERT_TRUE(config.GetInt("max_passes", &passes));
    EXPECT_EQ(passes, 2);
}

// Something at the file's name that is no file of options: a pipe would hold the start for ever
// and a link to /dev/zero would be read until memory ran out. It is named, left unread, and the
// options keep their defaults.
TEST(MgrConfig, AConfigFileThatIsNoRegularFileOrTooLargeIsNotRead)
{
    struct Case
    {
        const char* what;
        // Creates the odd entry at the path it is given, in a folder that is still empty.
        std::function<void(const std::string&)> make;
        // The part of the message between the path and "; it is not read".
        const char* said;
    };
    // The oversized file is 13 bytes of a valid line plus 1048576 of '#', so 13 bytes over 1 MiB.
    // Its first line sets max_passes to 7, so a reader that took the beginning and then gave up
    // would be noticed.
    const std::vector<Case> cases = {
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "is not a regular file"},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "is not a regular file"},
        {"a file over the limit",
         [](const std::string& p) { WriteFileText(p, "max_passes=7\n" + std::string(1u << 20, '#')); },
         "is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Shared with the reading thread, whose lambda holds its own copy, so the registry and its
        // folders last as long as the read does.
        auto registry = std::make_shared<Registry>();
        const std::string path = registry->exeFolder.File("glintview.cfg");
        c.make(path);
        testing::internal::CaptureStdout();
        // The read runs on a thread of its own because opening a pipe without a writer blocks.
        // launch::async is required: a deferred call would not start during the wait and would
        // then run inside get, with no time limit.
        std::future<bool> read =
            std::async(std::launch::async, [registry] { return registry->config.ReadConfigFile("glintview.cfg"); });
        // After 10 seconds the read counts as stuck. It is then released and not abandoned, since
        // get below would otherwise wait for ever. O_NONBLOCK keeps the releasing open from
        // blocking in its turn when no reader is there.
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A writer's open and close releases a reader that waits on the pipe.
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the read waited on the file";
        }
        // get also waits for the thread to end, so it must come before the capture is closed, or
        // the message could be cut off or missed.
        EXPECT_FALSE(read.get());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Config file " + path + " " + c.said + "; it is not read"), std::string::npos)
            << printed;
        int passes = 0;
        // The option can still be read after the refusal, and any number other than 7 shows that
        // the file's line did not reach it.
        ASSERT_TRUE(registry->config.GetInt("max_passes", &passes));
        EXPECT_NE(passes, 7);
    }
}

}
