/*
 * Exercises the settings reader and writer on real files in temporary folders. The fixture points
 * both XDG variables at those folders before each test, so the paths the code derives lead there
 * and not to the user's own settings. Most checks write through the API and then look at the
 * result twice, as a value read back and as the raw text of the file, which pins the layout as
 * well as the round trip. The last test puts pipes, links, folders and oversized files at the
 * settings path and expects reads and writes to refuse them.
 */
#include "platform/os/UserSettings.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>

using namespace Corvane::Os;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

// The variables belong to the whole process, so tests on this fixture must not run side by side in
// one process. TearDown unsets them and does not bring back earlier values.
class UserSettingsTest : public ::testing::Test
{
protected:
    // The system list ends in a folder that does not exist, so a lookup that finds nothing in the
    // first one must also get past a missing entry.
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (system.Path().string() + ":/nonexistent").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CONFIG_DIRS");
    }

    TempDir home;
    TempDir system;
};

TEST_F(UserSettingsTest, WritesAreReadBackAndKeepTheRestOfTheFile)
{
    // A missing file gives no value at all, which callers can tell from an empty one.
    EXPECT_FALSE(ReadSettingsValue(SettingsScope::User, "Org", "App", "Assembly"));
    ASSERT_TRUE(WriteSettingsValue("Org", "App", "Assembly", "0A1B2C3D-0000-4000-8000-000000000001"));
    EXPECT_EQ(ReadSettingsValue(SettingsScope::User, "Org", "App", "Assembly"),
              "0A1B2C3D-0000-4000-8000-000000000001");
    EXPECT_EQ(ReadFileText(home.File("Org/App.conf")), "[General]\nAssembly=0A1B2C3D-0000-4000-8000-000000000001\n\n");

    // A file that Qt wrote, with other sections and keys, keeps them.
    WriteFileText(home.File("Org/App.conf"), "[General]\nCollectStatsOn=false\nWindowSize=@Size(640 480)\n\n"
                                             "[Other]\nAssembly=elsewhere\n");
    // Assembly stands only in [Other], so for [General] it is new and goes after that section's
    // last key, ahead of the blank line. CollectStatsOn is already there and changes in place.
    ASSERT_TRUE(WriteSettingsValue("Org", "App", "Assembly", "X"));
    ASSERT_TRUE(WriteSettingsValue("Org", "App", "CollectStatsOn", "true"));
    EXPECT_EQ(ReadFileText(home.File("Org/App.conf")), "[General]\nCollectStatsOn=true\nWindowSize=@Size(640 480)\n"
                                                       "Assembly=X\n\n[Other]\nAssembly=elsewhere\n");
    EXPECT_EQ(ReadSettingsValue(SettingsScope::User, "Org", "App", "Assembly"), "X");
    EXPECT_FALSE(WriteSettingsValue("Org", "App", "bad=name", "1"));
    EXPECT_FALSE(WriteSettingsValue("Org", "App", "", "1"));
}

// The file is replaced through a copy beside it. A link that stands where the copy could be
// expected (the file's name with the writer's process id, as this writer once named it) is never
// written through, and the file keeps the rights its user gave it.
TEST_F(UserSettingsTest, AWriteGoesThroughNoPlantedLinkAndKeepsTheFilesRights)
{
    namespace fs = std::filesystem;
    const std::string path = home.File("Org/App.conf");
    fs::create_directories(home.Path() / "Org");
    WriteFileText(path, "[General]\nCollectStatsOn=false\n");
    // Rights narrower than a new file usually gets, so the check below can tell kept rights from
    // default ones.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const std::string victim = home.File("victim");
    WriteFileText(victim, "the user's other file");
    // Both names lead to the victim, so a writer that opened either one and followed the link
    // would overwrite its text.
    for (const std::string& name : {path + ".tmp" + std::to_string(::getpid()), path + ".tmp"})
        fs::create_symlink(victim, name);

    ASSERT_TRUE(WriteSettingsValue("Org", "App", "Assembly", "X"));
    EXPECT_EQ(ReadFileText(victim), "the user's other file");
    EXPECT_EQ(ReadFileText(path), "[General]\nCollectStatsOn=false\nAssembly=X\n");
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing of the write is left beside the file but the links that were there.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(home.Path() / "Org"))
        entries += entry.path().filename().string().rfind("App.conf", 0) == 0 ? 1 : 0;
    // App.conf and its two links make three; a copy left behind under a name starting with
    // App.conf would make four.
    EXPECT_EQ(entries, 3u);
}

TEST_F(UserSettingsTest, ValuesWithSpecialCharactersAreQuoted)
{
    const std::string values[] = {"a,b", "say \"hi\"", " padded ", "back\\slash", "semi;colon", "line\nbreak"};
    for (const std::string& value : values) {
        ASSERT_TRUE(WriteSettingsValue("Org", "App", "Class", value));
        EXPECT_EQ(ReadSettingsValue(SettingsScope::User, "Org", "App", "Class"), value);
    }
    EXPECT_EQ(UserSettingsDetail::QuoteValue("a,b"), "\"a,b\"");
    EXPECT_EQ(UserSettingsDetail::QuoteValue("plain"), "plain");
}

TEST_F(UserSettingsTest, SystemScopeReadsTheFirstFolderThatHoldsTheFile)
{
    EXPECT_EQ(SettingsFilePath(SettingsScope::System, "Org", "App"), "");
    WriteFileText(home.File("unused"), "");
    std::filesystem::create_directories(system.Path() / "Org");
    WriteFileText((system.Path() / "Org/App.conf").string(), "[General]\nPath=/opt/glintview\n");
    EXPECT_EQ(ReadSettingsValue(SettingsScope::System, "Org", "App", "Path"), "/opt/glintview");
    // The scopes do not fall back on each other: a value held only system-wide is missing for the
    // user.
    EXPECT_FALSE(ReadSettingsValue(SettingsScope::User, "Org", "App", "Path"));
}

TEST_F(UserSettingsTest, OnlyRegularFilesWithinTheLimitAreReadOrRewritten)
{
    namespace fs = std::filesystem;
    const std::string path = home.File("Org/App.conf");
    fs::create_directories(home.Path() / "Org");
    // Each case builds one kind of thing at the settings path; the logged text is what must follow
    // the path and a space in the message.
    struct Case
    {
        const char* what;
        std::function<void()> make;
        const char* logged; // empty when the file is read
        SettingsFileState state;
    };
    // The two lines take 10 + 6 = 16 bytes, so the filler brings the text to exactly the limit,
    // and one more character crosses it.
    const std::string atLimit = "[General]\nKey=v\n" + std::string(kMaxSettingsFileBytes - 16, '#');
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "is not a regular file", SettingsFileState::NotRegular},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, "is not a regular file", SettingsFileState::NotRegular},
        {"a folder", [&] { fs::create_directory(path); }, "is not a regular file", SettingsFileState::NotRegular},
        {"one byte over the limit", [&] { WriteFileText(path, atLimit + "#"); }, "is larger than the limit of 1 MiB", SettingsFileState::TooLarge},
        {"exactly at the limit", [&] { WriteFileText(path, atLimit); }, "", SettingsFileState::Readable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // For a link this removes the link itself and not what it leads to.
        fs::remove_all(path, ignored);
        c.make();
        // Looks at the link and not its target, so a write that replaced the link with a regular
        // file would show up as a changed type.
        const auto before = fs::symlink_status(path).type();
        const auto size = fs::is_regular_file(path) ? fs::file_size(path) : 0;
        EXPECT_EQ(CheckSettingsFile(path), c.state);

        ::testing::internal::CaptureStderr();
        // A reader that waits on the pipe would hang the test: a writer's open and close releases it.
        std::future<std::optional<std::string>> read = std::async(std::launch::async, [] {
            return ReadSettingsValue(SettingsScope::User, "Org", "App", "Key");
        });
        if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the reader waited on the file";
        }
        const std::optional<std::string> value = read.get();
        // Runs after the read has ended and before the capture is taken, so one log holds the
        // messages of both.
        const bool written = WriteSettingsValue("Org", "App", "Other", "1");
        const std::string log = ::testing::internal::GetCapturedStderr();

        if (*c.logged == '\0') {
            EXPECT_EQ(value, "v");
            // The write succeeds here although the added line makes the file longer than the text
            // it started from.
            EXPECT_TRUE(written);
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_FALSE(value);
        EXPECT_FALSE(written);
        EXPECT_NE(log.find(path + " " + c.logged), std::string::npos) << log;
        // Left as it was: not replaced by a fresh file that would lose what it holds.
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(fs::file_size(path), size);
        }
    }
    fs::remove_all(path);
    EXPECT_EQ(CheckSettingsFile(path), SettingsFileState::Missing);
    WriteFileText(path, "[General]\n");
    EXPECT_EQ(CheckSettingsFile(path), SettingsFileState::Readable);
}

}
