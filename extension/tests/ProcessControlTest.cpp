/*
 * Runs real child processes to check how the extension splits a command line, starts a program,
 * finds it by name, ends it and reaps it, and also checks the lookup of the install path and of
 * files. The process tests copy a small child program into a temporary folder under a unique name;
 * the child writes its arguments to a file named by an environment variable, and the test reads
 * that file to learn that the child is up. Reading it also removes it, so each start has to be
 * followed by its own read before the next one. Teardown ends what is left and waits until no
 * zombie remains.
 */
#include "extension/ProcessControl.h"
#include "extension/VelmRndAPIImp.h"

#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WaitUntil;
using Corvane::Testing::WriteFileText;

extern char** environ;

namespace {

TEST(CommandLineTest, SplitsOnBlanksWithQuotesAndNothingElseIsSpecial)
{
    // Quotes group blanks and vanish, and a quoted part joins the text that touches it: a"b c"d is
    // one word, and an empty pair still makes a word. A backslash counts as an escape before a
    // quote and is plain text in back\slash. A quote left open runs to the end of the line.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {" \t ", {}},
        {"server --port 7500", {"server", "--port", "7500"}},
        {"a  \tb", {"a", "b"}},
        {"\"C:/Program Files/x\" y", {"C:/Program Files/x", "y"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"back\\slash", {"back\\slash"}},
        {"$HOME * ; `id` | > x", {"$HOME", "*", ";", "`id`", "|", ">", "x"}},
        {"\"open quote", {"open quote"}},
    };
    for (const auto& [line, words] : cases)
        EXPECT_EQ(ProcessControl::SplitCommandLine(line), words) << line;
}

TEST(CommandLineTest, CountsUtf16UnitsAndRefusesBrokenUtf8)
{
    // The length is counted in UTF-16 units, not bytes: the two-byte character gives 1, the
    // four-byte one gives 2. Malformed input gives -1, which no valid text can have as its length.
    EXPECT_EQ(ProcessControl::Utf16Length("abc"), 3);
    EXPECT_EQ(ProcessControl::Utf16Length("\xC3\xA9"), 1);         // é
    EXPECT_EQ(ProcessControl::Utf16Length("\xF0\x9F\x98\x80"), 2); // an emoji: a surrogate pair
    EXPECT_EQ(ProcessControl::Utf16Length("\xC3"), -1);
    EXPECT_EQ(ProcessControl::Utf16Length("\xC0\x80"), -1);         // overlong
    EXPECT_EQ(ProcessControl::Utf16Length("\xED\xA0\x80"), -1);     // a lone surrogate
    EXPECT_EQ(ProcessControl::Utf16Length("\xFF"), -1);
}

// Every test runs its own copy of the test program under a name of its own (longer than the 15
// characters the kernel keeps as a process's short name), so that tests running side by side
// never see each other's processes.
class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps copies of the test program apart, and the counter keeps apart the
        // tests within one run.
        static std::atomic<int> counter{0};
        name = "gx_server_stand_in_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        program = folder.File(name);
        // Lookups go by the file name of the running program, not by its first argument, so a
        // private copy is what gives a test a process name of its own.
        std::filesystem::copy_file(GX_TEST_CHILD, program);
        ::chmod(program.c_str(), 0755);
        output = folder.File("argv.txt");
        ::setenv("GX_TEST_CHILD_OUT", output.c_str(), 1);
    }
    void TearDown() override
    {
        // One call ends one process, so the loop goes on until no process of that name is left,
        // even when a test stopped early with several running.
        while (ProcessControl::TerminateProcess(name)) {
        }
        for (const std::string& other : extraNames)
            while (ProcessControl::TerminateProcess(other)) {
            }
        // Reaping happens in the background after the kill. Waiting here keeps a late zombie from
        // being counted by the next test in the same process.
        EXPECT_TRUE(WaitUntil([&] { return ZombieChildren() == 0; }));
        ::unsetenv("GX_TEST_CHILD_OUT");
    }

    // Returns one entry per line the child wrote, its first argument first, or an empty list when
    // the file does not appear in time. A result that is not empty therefore also proves that the
    // child got as far as running its own code.
    std::vector<std::string> ChildArguments()
    {
        if (!WaitUntil([&] { return std::filesystem::exists(output); }))
            return {};
        std::vector<std::string> lines;
        std::istringstream text(ReadFileText(output));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        // Without this a second start would find the file of the first and return its words at
        // once.
        std::filesystem::remove(output);
        return lines;
    }

    // Counts the children of this process that have ended but have not been waited for, by reading
    // the state and parent fields of the stat files under /proc. Entries without a readable stat
    // line, such as those that are no process or one that has just gone, are skipped.
    static int ZombieChildren()
    {
        int zombies = 0;
        DIR* proc = ::opendir("/proc");
        // When /proc could not be opened the condition is null at once, and the count stays 0.
        while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string text;
            if (!std::getline(stat, text))
                continue;
            // pid (comm) state ppid ...
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            // The short name in parentheses may itself hold blanks or a closing parenthesis, so
            // the fields are read from behind the last one: "7 (a) b) Z 1" leaves "Z 1".
            std::istringstream rest(text.substr(close + 1));
            char state = 0;
            long parent = 0;
            rest >> state >> parent;
            if (state == 'Z' && parent == ::getpid())
                ++zombies;
        }
        if (proc)
            ::closedir(proc);
        return zombies;
    }

    // Signal 0 delivers nothing and only checks that the process can be signalled. A zombie still
    // passes, so waiting for this to turn false proves that the child was reaped as well as
    // killed.
    static bool IsAlive(pid_t pid) { return ::kill(pid, 0) == 0; }

    TempDir folder;
    std::string name;
    std::string program;
    std::string output;
    // Other programs a test started, ended with it.
    std::vector<std::string> extraNames;
};

TEST_F(ProcessTest, TheChildGetsTheSplitWordsAndNoOtherDescriptors)
{
    // A descriptor without close-on-exec, which a plain fork and exec would hand down.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which a child may rightly have; the test needs a
    // descriptor beyond them.
    ASSERT_GE(leaked, 3);
    VelmRndAPIImp api;
    // No shell stands between: $HOME, * and ; arrive as typed, the quoted pair arrives as one
    // word, and the escaped quote arrives as a plain one.
    ASSERT_TRUE(api.start_server(program.c_str(), "server $HOME * ; \"two words\" a\\\"b"));
    ::close(leaked);
    EXPECT_EQ(ChildArguments(), (std::vector<std::string>{"server", "$HOME", "*", ";", "two words", "a\"b"}));

    const int pid = ProcessControl::FindProcessIdByName(name);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(api.is_server_already_running(name.c_str()));
    EXPECT_TRUE(api.terminate_server(name.c_str()));
    // Killed and reaped: the process is gone, not a zombie.
    EXPECT_TRUE(WaitUntil([&] { return !IsAlive(pid); }));
    // Nothing of that name is left, so the search fails and a second request to end it reports
    // false.
    EXPECT_FALSE(api.is_server_already_running(name.c_str()));
    EXPECT_FALSE(api.terminate_server(name.c_str()));
}

TEST_F(ProcessTest, AnEmptyLineRunsTheProgramUnderItsPathAndAnEndedChildIsReaped)
{
    ASSERT_TRUE(ProcessControl::StartProcess(program, ""));
    // With no words to pass on, the program's path takes the place of the first argument.
    EXPECT_EQ(ChildArguments(), std::vector<std::string>{program});
    ASSERT_TRUE(ProcessControl::TerminateProcess(name));

    // No terminate call follows this start, so the wait below covers a child that ends by itself
    // rather than one that is killed.
    ASSERT_TRUE(ProcessControl::StartProcess(program, "x exit"));
    EXPECT_EQ(ChildArguments(), (std::vector<std::string>{"x", "exit"}));
    EXPECT_TRUE(WaitUntil([&] { return ZombieChildren() == 0; }));
}

// The reapers are detached: a child that ends while the process exits is reaped by a thread that
// outlives the process's static objects. The sanitizer builds report any use of a destroyed one.
TEST(ProcessExitTest, TheProcessExitsCleanlyWhileItsChildrenAreReaped)
{
    // This style runs the test program afresh for the death test instead of going on in a bare
    // fork, which matters because a fork copies only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of static objects, so some of the 32 reaping threads may
    // still be at work while those objects go.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 32; ++i)
                ProcessControl::StartProcess("/bin/true", "true");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessTest, ProgramsThatCannotStartAndOverlongLinesGiveFalse)
{
    // The failure has to come back to the caller as false in each case: a missing file, an empty
    // path, a folder, and a path that is not valid UTF-8.
    EXPECT_FALSE(ProcessControl::StartProcess(folder.File("missing"), "x"));
    EXPECT_FALSE(ProcessControl::StartProcess("", "x"));
    EXPECT_FALSE(ProcessControl::StartProcess(folder.Path().string(), "x"));
    EXPECT_FALSE(ProcessControl::StartProcess("\xFF" + program, "x"));
    // The longest line taken is 4095 UTF-16 units, so 4096 letters are one too many.
    EXPECT_FALSE(ProcessControl::StartProcess(program, std::string(4096, 'a')));
    std::string emoji;
    // Each emoji counts as two units, so 2048 of them reach 4096 although they are far fewer than
    // 4096 characters.
    for (int i = 0; i < 2048; ++i)
        emoji += "\xF0\x9F\x98\x80";
    EXPECT_FALSE(ProcessControl::StartProcess(program, emoji)); // 4096 units
    // The line just inside the limit must arrive whole, not merely start the program.
    ASSERT_TRUE(ProcessControl::StartProcess(program, std::string(4095, 'a')));
    EXPECT_EQ(ChildArguments(), std::vector<std::string>{std::string(4095, 'a')});
}

TEST_F(ProcessTest, NamesMatchExactlyAndOnlyThisUsersProcessesOtherThanThisOne)
{
    // Beside the program under its own name: one whose file is really named with the suffix the
    // system adds to a deleted program (" (deleted)"), one whose file was deleted after it
    // started, and one whose suffixed file was deleted too.
    const std::string suffixed = name + "_s (deleted)";
    const std::string gone = name + "_g";
    const std::string suffixedGone = name + "_sg (deleted)";
    // Starts a copy of the program under another name. The name is quoted because of the blank in
    // " (deleted)", which would otherwise split it into two words. The file is removed only after
    // the child's arguments have been read, when the child is surely running from it.
    const auto start = [&](const std::string& file, bool remove) {
        std::filesystem::copy_file(program, folder.File(file));
        ASSERT_TRUE(ProcessControl::StartProcess(folder.File(file), "\"" + file + "\""));
        ASSERT_EQ(ChildArguments(), std::vector<std::string>{file});
        if (remove)
            std::filesystem::remove(folder.File(file));
    };
    // Listed before the first start, so that teardown ends them even when an assertion stops the
    // test halfway.
    extraNames = {suffixed, gone, suffixedGone};
    start(suffixed, false);
    start(gone, true);
    start(suffixedGone, true);
    ASSERT_TRUE(ProcessControl::StartProcess(program, "x"));
    ASSERT_FALSE(ChildArguments().empty());

    std::string upper = name;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // A match needs the whole file name in its exact case: a prefix, the first 15 characters, a
    // longer name and the full path all have to fail while the program is running.
    const std::pair<std::string, bool> cases[] = {
        {name, true},
        {upper, false},
        {name.substr(0, 15), false},
        {name + "x", false},
        {"", false},
        {program, false},
        {"gx", false},
        // The file's own name, suffix and all; a name that differs from it only by the suffix is
        // another program.
        {suffixed, true},
        {name + "_s", false},
        // A deleted program keeps its name; the suffix is not part of it.
        {gone, true},
        {gone + " (deleted)", false},
        {suffixedGone, true},
        {name + "_sg", false},
    };
    for (const auto& [other, found] : cases)
        EXPECT_EQ(ProcessControl::IsProcessRunning(other), found) << other;
    // The names that must not match are tried while all four programs run. A wrong match would end
    // one of them, and the checks that follow would then miss it.
    for (const auto& [other, found] : cases) {
        if (found)
            continue;
        EXPECT_FALSE(ProcessControl::TerminateProcess(other)) << other;
    }
    // Each of the three others is found and ended under its own name only.
    for (const std::string& other : {suffixed, gone, suffixedGone}) {
        // The id is taken before the kill, so the wait follows this very process instead of asking
        // for the name again.
        const int pid = ProcessControl::FindProcessIdByName(other);
        ASSERT_GT(pid, 0) << other;
        EXPECT_TRUE(ProcessControl::TerminateProcess(other)) << other;
        EXPECT_TRUE(WaitUntil([&] { return !IsAlive(pid); })) << other;
    }
    // The program under the plain name has to survive the ending of the three whose names merely
    // begin with it.
    EXPECT_TRUE(ProcessControl::IsProcessRunning(name));
}

TEST_F(ProcessTest, WithTwoRunningTheFirstStartedIsEndedFirst)
{
    ASSERT_TRUE(ProcessControl::StartProcess(program, "first"));
    // Reading the arguments makes sure that the first child is up before the second starts, which
    // fixes their order, and clears the file for the second.
    ASSERT_EQ(ChildArguments().front(), "first");
    const int first = ProcessControl::FindProcessIdByName(name);
    ASSERT_TRUE(ProcessControl::StartProcess(program, "second"));
    ASSERT_EQ(ChildArguments().front(), "second");
    // With both running the search still gives the older one, so finding and ending agree on which
    // process is meant.
    EXPECT_EQ(ProcessControl::FindProcessIdByName(name), first);

    ASSERT_TRUE(ProcessControl::TerminateProcess(name));
    EXPECT_TRUE(WaitUntil([&] { return !IsAlive(first); }));
    const int second = ProcessControl::FindProcessIdByName(name);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(ProcessControl::IsProcessRunning(name));
}

// The process that asks is never a candidate. A copy of this test program under a name of its own
// asks for that name (other copies of the program may run beside it under the usual name).
TEST(SelfExclusionTest, AProcessNeverFindsItself)
{
    // The test plays two parts. With the variable set it is the copy, which asks for its own name
    // and returns; without it, it is the parent, which makes the copy, starts it and judges its
    // exit status.
    if (const char* self = std::getenv("GX_SELF_NAME")) {
        // Confirms that the copy really runs under the name it asks for; otherwise the two checks
        // below would hold for lack of any match.
        EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").filename().string(), self);
        EXPECT_FALSE(ProcessControl::IsProcessRunning(self));
        EXPECT_FALSE(ProcessControl::TerminateProcess(self));
        return;
    }
    TempDir folder;
    const std::string name = "gx_extension_self_" + std::to_string(::getpid());
    const std::string copy = folder.File(name);
    std::filesystem::copy_file("/proc/self/exe", copy);
    ::chmod(copy.c_str(), 0755);
    // Limits the copy to this test, so that it does not run the whole program again.
    std::string filter = "--gtest_filter=SelfExclusionTest.*";
    std::vector<char*> argv = {const_cast<char*>(copy.c_str()), filter.data(), nullptr};
    ::setenv("GX_SELF_NAME", name.c_str(), 1);
    pid_t pid = 0;
    // The copy learns its part from the environment, so the variable is set just before this call
    // and removed right after it. The call returns an error number directly, with 0 for success.
    const int spawned = ::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), environ);
    ::unsetenv("GX_SELF_NAME");
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The copy's failed expectations show up here as a non-zero exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ProcessTest, AnotherUsersProcessOfTheSameNameIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    const uid_t nobody = 65534;
    std::string uidText = std::to_string(nobody);
    std::vector<char*> argv = {name.data(), const_cast<char*>("as-user"), uidText.data(), nullptr};
    pid_t pid = 0;
    ::unsetenv("GX_TEST_CHILD_OUT");
    // Started directly rather than through ProcessControl, so no reaper waits for it; and since
    // TerminateProcess must leave it alone, teardown cannot end it either. The test has to kill it
    // and wait for it on each way out.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // The owner of a process's folder under /proc is its effective user. Until that has changed
    // the child still counts as one of ours, and the checks below would find it.
    const bool switched = WaitUntil([&] {
        struct stat info;
        return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == nobody;
    });
    if (!switched) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "the process could not take another user";
    }
    EXPECT_FALSE(ProcessControl::IsProcessRunning(name));
    EXPECT_FALSE(ProcessControl::TerminateProcess(name));
    EXPECT_TRUE(IsAlive(pid));

    // Ours of the same name is found and ended while the other user's keeps running.
    ASSERT_TRUE(ProcessControl::StartProcess(program, "mine"));
    ASSERT_TRUE(WaitUntil([&] { return ProcessControl::IsProcessRunning(name); }));
    const int mine = ProcessControl::FindProcessIdByName(name);
    // Two processes now carry the name, and the search has to pass over the older one because of
    // its owner.
    EXPECT_NE(mine, pid);
    EXPECT_TRUE(ProcessControl::TerminateProcess(name));
    EXPECT_TRUE(WaitUntil([&] { return !IsAlive(mine); }));
    EXPECT_TRUE(IsAlive(pid));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(InstallPathTest, ReadsTheInstallationWideSettings)
{
    TempDir folder;
    const char* old = std::getenv("XDG_CONFIG_DIRS");
    // Copied at once, because changing the variable may invalidate the pointer that getenv
    // returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_DIRS", folder.Path().c_str(), 1);
    const std::filesystem::path file = folder.Path() / "Velmora" / "Glintview for Hexloft" / "1.2.24.conf";

    // Three outcomes are told apart: no file or no Path entry gives the fixed text, an empty Path
    // gives an empty string, and a Path that is not valid UTF-8 gives an empty string too.
    EXPECT_EQ(ProcessControl::InstallPath(), "VELMORA GLINTVIEW INSTALL PATH UNKNOWN");
    std::filesystem::create_directories(file.parent_path());
    WriteFileText(file.string(), "[General]\nOther=1\n");
    EXPECT_EQ(ProcessControl::InstallPath(), "VELMORA GLINTVIEW INSTALL PATH UNKNOWN");
    WriteFileText(file.string(), "[General]\nPath=\n");
    EXPECT_EQ(ProcessControl::InstallPath(), "");
    WriteFileText(file.string(), "[General]\nPath=/opt/Velmora/Glintview \xC3\xA9\n");
    VelmRndAPIImp api;
    EXPECT_EQ(api.install_path(), "/opt/Velmora/Glintview \xC3\xA9");
    WriteFileText(file.string(), "[General]\nPath=/opt/\xC3\n");
    EXPECT_EQ(ProcessControl::InstallPath(), "");

    if (old)
        ::setenv("XDG_CONFIG_DIRS", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_DIRS");
}

TEST(IsFileTest, FindsFilesFoldersAndWildcardMatches)
{
    TempDir folder;
    WriteFileText(folder.File("scene.skp"), "x");
    std::filesystem::create_directory(folder.Path() / "textures");
    std::filesystem::create_directory(folder.Path() / "empty");
    const std::string base = folder.Path().string();
    // A pattern has to cover the whole last name: s*p matches scene.skp, while scene.sk without a
    // wildcard matches nothing. Folders count as found, with or without a slash at the end.
    const std::pair<std::string, bool> cases[] = {
        {base + "/scene.skp", true},
        {base + "/textures", true},
        {base + "/textures/", true},
        {base + "/missing.skp", false},
        {base + "/*.skp", true},
        {base + "/scene.sk?", true},
        {base + "/s*p", true},
        {base + "/*.png", false},
        {base + "/scene.sk", false},
        {base + "/empty/*", true}, // "." and ".." match, as the system's search finds them
        {base + "/*/x", false},
        {base + "/missing/*", false},
        {"", false},
        {base + "/scene.skp\xFF", false},
    };
    VelmRndAPIImp api;
    for (const auto& [path, found] : cases)
        EXPECT_EQ(api.is_file(path.c_str()), found) << path;
    // A null path is answered with false instead of being read.
    EXPECT_FALSE(api.is_file(nullptr));
}

}
