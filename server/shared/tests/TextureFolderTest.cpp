#include "server/shared/TextureFolder.h"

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

    fs::create_directory_symlink(folder, root / "link");
    EXPECT_FALSE(TextureFolder::Prepare((root / "link").string(), error));
    EXPECT_NE(error.find("link"), std::string::npos);

    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(TextureFolder::Prepare((root / "file").string(), error));
    EXPECT_FALSE(TextureFolder::Prepare("relative/folder", error));
    EXPECT_FALSE(TextureFolder::Prepare((root / "missing" / "deeper").string(), error));
}

TEST_F(TextureFolderTest, DefaultPathFollowsTheRuntimeFolder)
{
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(TextureFolder::DefaultPath(), "/run/user/1234/prismhost-textures");
    // A relative runtime folder is not trusted.
    ::setenv("XDG_RUNTIME_DIR", "run", 1);
    EXPECT_NE(TextureFolder::DefaultPath().find("prismhost-textures-" + std::to_string(::getuid())),
              std::string::npos);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(TextureFolder::DefaultPath().substr(TextureFolder::DefaultPath().rfind('/')),
              "/prismhost-textures-" + std::to_string(::getuid()));
    if (previous)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

// Resolve takes a wire path to the file it names in the folder; IsResolved accepts only such an
// answer itself, which is how the materials judge the path they get later.
TEST_F(TextureFolderTest, OnlyAResolvedPathCountsAsResolved)
{
    std::string error;
    const fs::path folder = root / "textures";
    ASSERT_TRUE(TextureFolder::Prepare(folder.string(), error)) << error;
    fs::create_directories(root / "elsewhere");
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "brick.png") << "x";
    std::ofstream(folder / "sub" / "deep.png") << "x";
    std::ofstream(root / "elsewhere" / "secret.png") << "x";
    fs::create_symlink(root / "elsewhere" / "secret.png", folder / "out.png");
    fs::create_symlink(folder / "brick.png", folder / "alias.png");
    fs::create_directory_symlink(folder, root / "folder-link");
    const std::string f = folder.string();
    const std::string brick = f + "/brick.png";

    struct Case
    {
        const char* what;
        std::string path;
        std::string resolved; // empty: Resolve refuses it
        bool isResolved;
    };
    const Case cases[] = {
        {"a file in the folder", brick, brick, true},
        {"a file in a sub-folder", f + "/sub/deep.png", f + "/sub/deep.png", true},
        {"relative", "brick.png", brick, false},
        {"through .. and back in", f + "/../textures/brick.png", brick, false},
        {"a link in the folder to a file in it", f + "/alias.png", brick, false},
        {"through a link to the folder", (root / "folder-link" / "brick.png").string(), brick, false},
        {"a link in the folder to a file outside", f + "/out.png", "", false},
        {".. out of the folder", f + "/../elsewhere/secret.png", "", false},
        {"outside", (root / "elsewhere" / "secret.png").string(), "", false},
        {"the folder itself", f, "", false},
        {"a sub-folder", f + "/sub", "", false},
        {"missing", f + "/missing.png", "", false},
        {"empty", "", "", false},
    };
    for (const Case& c : cases) {
        std::string resolved;
        EXPECT_EQ(TextureFolder::Resolve(f, c.path, resolved), !c.resolved.empty()) << c.what;
        EXPECT_EQ(TextureFolder::IsResolved(f, c.path), c.isResolved) << c.what;
        // What Resolve answers always counts as resolved.
        if (!c.resolved.empty()) {
            EXPECT_EQ(resolved, c.resolved) << c.what;
            EXPECT_TRUE(TextureFolder::IsResolved(f, resolved)) << c.what;
        }
    }
    // A folder given through a link resolves to the same real paths, and accepts them.
    EXPECT_TRUE(TextureFolder::IsResolved((root / "folder-link").string(), brick));
    EXPECT_FALSE(TextureFolder::IsResolved("", brick));
}

// A spent texture is a plain name directly in the folder, in the resolved form, with no entry left.
TEST_F(TextureFolderTest, SpentTexturesAreNamesLeftInTheFolder)
{
    std::string error;
    const fs::path folder = root / "textures";
    ASSERT_TRUE(TextureFolder::Prepare(folder.string(), error)) << error;
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "brick.png") << "x";
    fs::create_symlink(root / "nowhere.png", folder / "dangling.png");
    fs::create_directory_symlink(folder, root / "folder-link");
    const std::string f = fs::canonical(folder).string();

    const std::pair<std::string, bool> cases[] = {
        {f + "/read.png", true},
        {f + "/brick.png", false},          // still there
        {f + "/dangling.png", false},       // an entry: a link
        {f + "/sub", false},                // a folder
        {f + "/sub/read.png", false},       // not directly in the folder
        {f + "/../textures/read.png", false},
        {(root / "folder-link" / "read.png").string(), false},
        {"read.png", false},                // relative
        {f + "/", false},
        {f + "/..", false},
        {f, false},
        {"", false},
    };
    for (const auto& [path, spent] : cases)
        EXPECT_EQ(TextureFolder::IsSpent(f, path), spent) << path;
    // The folder may be named through a link; the path must be in its resolved form.
    EXPECT_TRUE(TextureFolder::IsSpent((root / "folder-link").string(), f + "/read.png"));
    EXPECT_FALSE(TextureFolder::IsSpent("", f + "/read.png"));
}
