#include "platform/os/UserSettings.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Corvane::Os;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

class UserSettingsTest : public ::testing::Test
{
protected:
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
    EXPECT_FALSE(ReadSettingsValue(SettingsScope::User, "Org", "App", "Assembly"));
    ASSERT_TRUE(WriteSettingsValue("Org", "App", "Assembly", "0A1B2C3D-0000-4000-8000-000000000001"));
    EXPECT_EQ(ReadSettingsValue(SettingsScope::User, "Org", "App", "Assembly"),
              "0A1B2C3D-0000-4000-8000-000000000001");
    EXPECT_EQ(ReadFileText(home.File("Org/App.conf")), "[General]\nAssembly=0A1B2C3D-0000-4000-8000-000000000001\n\n");

    // A file that Qt wrote, with other sections and keys, keeps them.
    WriteFileText(home.File("Org/App.conf"), "[General]\nCollectStatsOn=false\nWindowSize=@Size(640 480)\n\n"
                                             "[Other]\nAssembly=elsewhere\n");
    ASSERT_TRUE(WriteSettingsValue("Org", "App", "Assembly", "X"));
    ASSERT_TRUE(WriteSettingsValue("Org", "App", "CollectStatsOn", "true"));
    EXPECT_EQ(ReadFileText(home.File("Org/App.conf")), "[General]\nCollectStatsOn=true\nWindowSize=@Size(640 480)\n"
                                                       "Assembly=X\n\n[Other]\nAssembly=elsewhere\n");
    EXPECT_EQ(ReadSettingsValue(SettingsScope::User, "Org", "App", "Assembly"), "X");
    EXPECT_FALSE(WriteSettingsValue("Org", "App", "bad=name", "1"));
    EXPECT_FALSE(WriteSettingsValue("Org", "App", "", "1"));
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
    EXPECT_FALSE(ReadSettingsValue(SettingsScope::User, "Org", "App", "Path"));
}

}
