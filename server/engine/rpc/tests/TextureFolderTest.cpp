/*
 * Checks against the real file system which folders Prepare accepts, and how DefaultPath derives
 * its result from the environment. The fixture supplies a scratch folder under the system's temp
 * directory; the path test leaves it alone and changes a process-wide variable instead, putting it
 * back at the end.
 */
#include "server/engine/rpc/TextureFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TextureFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of one another's
        // folders.
        root = fs::temp_directory_path() / ("texture-folder-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

}

TEST_F(TextureFolderTest, PrepareMakesAPrivateFolderAndRefusesWhatIsNotOne)
{
    std::string error;
    const fs::path folder = root / "textures";
    ASSERT_TRUE(TextureFolder::Prepare(folder.string(), error)) << error;
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    // A second start finds it as it left it.
    EXPECT_TRUE(TextureFolder::Prepare(folder.string(), error)) << error;

    // Opened to others: closed again.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    EXPECT_TRUE(TextureFolder::Prepare(folder.string(), error)) << error;
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

    // The link's target has just passed Prepare, so the refusal has to come from the link itself.
    fs::create_directory_symlink(folder, root / "link");
    EXPECT_FALSE(TextureFolder::Prepare((root / "link").string(), error));
    EXPECT_NE(error.find("link"), std::string::npos);

    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(TextureFolder::Prepare((root / "file").string(), error));
    EXPECT_FALSE(TextureFolder::Prepare("relative/folder", error));
    // The parent does not exist either: Prepare is expected to refuse, not to build the whole
    // chain.
    EXPECT_FALSE(TextureFolder::Prepare((root / "missing" / "deeper").string(), error));
}

TEST_F(TextureFolderTest, DefaultPathFollowsTheRuntimeFolder)
{
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards previous serves
    // just as a was-it-set flag.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(TextureFolder::DefaultPath(), "/run/user/1234/prismhost-textures");
    // A relative runtime folder is not trusted.
    ::setenv("XDG_RUNTIME_DIR", "run", 1);
    EXPECT_NE(TextureFolder::DefaultPath().find("prismhost-textures-" + std::to_string(::getuid())),
              std::string::npos);
    ::unsetenv("XDG_RUNTIME_DIR");
    // Comparing from the last slash on keeps the check independent of the fallback's parent
    // directory.
    EXPECT_EQ(TextureFolder::DefaultPath().substr(TextureFolder::DefaultPath().rfind('/')),
              "/prismhost-textures-" + std::to_string(::getuid()));
    if (previous)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
