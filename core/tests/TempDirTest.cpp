// The tests' temporary folders, which every test program shares through testsupport/.

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

// Made once and kept for the program, like a search folder registered before the tests run.
const TempDir& ProgramFolder()
{
    static const TempDir folder;
    return folder;
}

// A death test's child is a fork of the program; one that ends through exit() destroys the statics
// it shares with the parent. The parent's folder stays: the integrator tests' samples and library
// folders went from under the rest of the program after the spike denoiser's death test, and
// every later test that read them failed or crashed.
TEST(TempDirTest, AForkedChildThatExitsLeavesTheParentsFolder)
{
    const TempDir& folder = ProgramFolder();
    WriteFileText(folder.File("kept.txt"), "kept");
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileText(folder.File("kept.txt")), "kept");
}

TEST(TempDirTest, TheFolderGoesWithEverythingInItWhenItsMakerEndsIt)
{
    std::filesystem::path path;
    {
        TempDir folder;
        path = folder.Path();
        std::filesystem::create_directory(folder.Path() / "inner");
        WriteFileText((folder.Path() / "inner" / "file.txt").string(), "text");
        ASSERT_TRUE(std::filesystem::is_directory(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}
