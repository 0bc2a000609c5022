// Handing a script's texture file over into the server's texture folder.
#include "extension/TextureHandOver.h"

#include "server/shared/TextureFolder.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

class TextureHandOverTest : public ::testing::Test
{
protected:
    // The folder the hand-over makes (it does not exist yet), in its resolved form.
    std::string Folder() const { return fs::weakly_canonical(scratch.Path() / "textures").string(); }

    // The files in the folder (beside them stands the folder of the hand-over's kept copies).
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        if (fs::exists(Folder()))
            for (const auto& entry : fs::directory_iterator(Folder()))
                if (!entry.is_directory())
                    names.push_back(entry.path().filename().string());
        return names;
    }

    static ino_t Inode(const std::string& path)
    {
        struct stat info{};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    TempDir scratch;
    TextureHandOver handOver{(scratch.Path() / "textures").string()};
};

}

TEST_F(TextureHandOverTest, AFileIsMovedInAndTheFolderMadePrivate)
{
    const std::string texture = scratch.File("SpiderTex.jpg");
    WriteFileText(texture, "pixels");
    const ino_t inode = Inode(texture);
    std::string sent, error;
    ASSERT_TRUE(handOver.HandOver(texture, sent, error)) << error;

    EXPECT_EQ(fs::path(sent).parent_path().string(), Folder());
    EXPECT_EQ(fs::status(Folder()).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(texture));
    EXPECT_EQ(ReadFileText(sent), "pixels");
    EXPECT_EQ(Inode(sent), inode) << "renamed, not copied";
    EXPECT_EQ(fs::path(sent).extension(), ".jpg");
    // The path is one the server takes from the wire.
    EXPECT_TRUE(TextureFolder::IsResolved(Folder(), sent));
}

TEST_F(TextureHandOverTest, TheSameTextureAgainKeepsItsPathUntilTheScriptWritesItAnew)
{
    const std::string texture = scratch.File("wood.png");
    WriteFileText(texture, "first");
    std::string first, again, error;
    ASSERT_TRUE(handOver.HandOver(texture, first, error)) << error;
    ASSERT_TRUE(handOver.HandOver(texture, again, error)) << error;
    EXPECT_EQ(again, first);
    // The server consumed it: the same path still goes out, and the server keeps what it holds.
    fs::remove(first);
    ASSERT_TRUE(handOver.HandOver(texture, again, error)) << error;
    EXPECT_EQ(again, first);
    EXPECT_TRUE(TextureFolder::IsSpent(Folder(), again));

    // Exported again: a new file for the server, under a new name.
    WriteFileText(texture, "second");
    std::string fresh;
    ASSERT_TRUE(handOver.HandOver(texture, fresh, error)) << error;
    EXPECT_NE(fresh, first);
    EXPECT_EQ(ReadFileText(fresh), "second");
    EXPECT_FALSE(fs::exists(texture));
}

// The host connects to a new server after the last one read and deleted the file: the texture sent
// again goes over once more, from the copy the hand-over kept, under a new name; to that server the
// name stays the same. The kept copies go with the hand-over.
TEST_F(TextureHandOverTest, ANewServerIsGivenTheTextureAgainFromTheKeptCopy)
{
    std::string first, again, error;
    {
        TextureHandOver session{Folder()};
        const std::string texture = scratch.File("wood.png");
        WriteFileText(texture, "grain");
        ASSERT_TRUE(session.HandOver(texture, first, error)) << error;
        fs::remove(first);

        session.NewServer();
        ASSERT_TRUE(session.HandOver(texture, again, error)) << error;
        EXPECT_NE(again, first);
        EXPECT_TRUE(TextureFolder::IsResolved(Folder(), again));
        EXPECT_EQ(ReadFileText(again), "grain");
        EXPECT_FALSE(fs::exists(texture));
        fs::remove(again);
        std::string same;
        ASSERT_TRUE(session.HandOver(texture, same, error)) << error;
        EXPECT_EQ(same, again) << "the new server holds it now";
        EXPECT_TRUE(Entries().empty());
        EXPECT_FALSE(fs::is_empty(Folder())) << "the kept copy";
    }
    EXPECT_TRUE(fs::is_empty(Folder()));
}

// A forgotten texture's kept copy goes; the path is then as if never handed over: a file written
// there anew goes over, and nothing standing there is an error.
TEST_F(TextureHandOverTest, AForgottenTextureLosesItsKeptCopy)
{
    const std::string texture = scratch.File("wood.png");
    WriteFileText(texture, "grain");
    std::string first, error;
    ASSERT_TRUE(handOver.HandOver(texture, first, error)) << error;
    const auto keptCopies = [&] {
        int copies = 0;
        for (const auto& entry : fs::directory_iterator(Folder()))
            if (entry.is_directory())
                copies += int(std::distance(fs::directory_iterator(entry.path()), fs::directory_iterator()));
        return copies;
    };
    ASSERT_EQ(keptCopies(), 1);

    handOver.Forget(texture);
    handOver.Forget(scratch.File("never.png"));
    EXPECT_EQ(keptCopies(), 0);
    EXPECT_EQ(ReadFileText(first), "grain") << "the server's file is the server's";
    std::string again;
    EXPECT_FALSE(handOver.HandOver(texture, again, error));
    WriteFileText(texture, "grain again");
    ASSERT_TRUE(handOver.HandOver(texture, again, error)) << error;
    EXPECT_NE(again, first);
    EXPECT_EQ(ReadFileText(again), "grain again");
    EXPECT_EQ(keptCopies(), 1);
}

TEST_F(TextureHandOverTest, AFileOnAnotherFileSystemIsCopiedAndTheOriginalRemoved)
{
    struct stat shm{}, folderBase{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch.Path().c_str(), &folderBase) != 0 ||
        shm.st_dev == folderBase.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string texture = "/dev/shm/gx-hand-over-" + std::to_string(::getpid()) + ".jpg";
    WriteFileText(texture, std::string(200000, 'x') + "end");
    std::string sent, error;
    const bool handed = handOver.HandOver(texture, sent, error);
    const bool originalLeft = fs::exists(texture);
    fs::remove(texture);
    ASSERT_TRUE(handed) << error;
    EXPECT_FALSE(originalLeft);
    EXPECT_EQ(fs::path(sent).parent_path().string(), Folder());
    EXPECT_EQ(ReadFileText(sent), std::string(200000, 'x') + "end");
    EXPECT_EQ(fs::status(sent).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A link names the file it points to: that file is copied and stays; the script's link goes.
TEST_F(TextureHandOverTest, ALinkHandsOverACopyOfItsFile)
{
    const std::string real = scratch.File("real.png");
    WriteFileText(real, "linked");
    const std::string link = scratch.File("link.png");
    fs::create_symlink(real, link);
    std::string sent, error;
    ASSERT_TRUE(handOver.HandOver(link, sent, error)) << error;
    EXPECT_FALSE(fs::is_symlink(sent));
    EXPECT_EQ(ReadFileText(sent), "linked");
    EXPECT_EQ(ReadFileText(real), "linked");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(TextureHandOverTest, WhatIsNoFileIsRefusedAndLeftAlone)
{
    fs::create_directories(scratch.Path() / "folder");
    fs::create_symlink(scratch.Path() / "nowhere.png", scratch.Path() / "dangling.png");
    struct Case
    {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {scratch.File("missing.png"), "No such file or directory"},
        {scratch.File("folder"), "not a file"},
        {scratch.File("folder") + "/..", "not a file"},
        {scratch.File("dangling.png"), "No such file or directory"},
        {"", "no file named"},
    };
    for (const Case& c : cases) {
        std::string sent, error;
        EXPECT_FALSE(handOver.HandOver(c.path, sent, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_TRUE(sent.empty()) << c.path;
    }
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(fs::is_directory(scratch.Path() / "folder"));
    EXPECT_TRUE(fs::is_symlink(scratch.Path() / "dangling.png"));
}

TEST_F(TextureHandOverTest, AFolderThatIsNotTheUsersOwnIsRefused)
{
    const std::string texture = scratch.File("brick.png");
    WriteFileText(texture, "brick");
    std::string sent, error;

    // A link where the folder should be.
    fs::create_directories(scratch.Path() / "elsewhere");
    fs::create_directory_symlink(scratch.Path() / "elsewhere", scratch.Path() / "textures");
    EXPECT_FALSE(handOver.HandOver(texture, sent, error));
    EXPECT_NE(error.find("a link or a file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(scratch.Path() / "elsewhere"));
    fs::remove(scratch.Path() / "textures");

    // Another user's folder.
    fs::create_directories(scratch.Path() / "textures");
    if (::chown((scratch.Path() / "textures").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here";
    EXPECT_FALSE(handOver.HandOver(texture, sent, error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(scratch.Path() / "textures"));
    EXPECT_EQ(ReadFileText(texture), "brick");
}

// The name in the folder comes from the script's file name, which may hold anything a file name
// can; it never leads out of the folder.
TEST_F(TextureHandOverTest, NamesStayInsideTheFolder)
{
    const std::vector<std::string> names = {"..\\..\\escape.png", "a b$(x);`y`.png", "\xC3\xBC\xC3\xBC.png", "..png",
                                            std::string(250, 'n') + ".tif"};
    for (const std::string& name : names) {
        const std::string texture = scratch.File(name);
        WriteFileText(texture, name);
        std::string sent, error;
        ASSERT_TRUE(handOver.HandOver(texture, sent, error)) << name << ": " << error;
        EXPECT_EQ(fs::path(sent).parent_path().string(), Folder()) << name;
        EXPECT_TRUE(TextureFolder::IsResolved(Folder(), sent)) << name;
        EXPECT_EQ(ReadFileText(sent), name);
        EXPECT_EQ(sent.find_first_of(" $;`\\", Folder().size()), std::string::npos) << sent;
        EXPECT_EQ(fs::path(sent).extension(), fs::path(name).extension()) << name;
    }
    EXPECT_EQ(Entries().size(), names.size());
    // Every file moved, and nothing landed beside the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 1);
}

namespace {

// The id of a process that has ended (and been reaped).
pid_t EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}

// A killed host leaves its folder of kept copies; the next hand-over into that texture folder
// removes it, but only what it can prove is such a folder of an ended process: the name as the
// hand-over makes it, a real folder, regular files in it. Everything else stays as it was.
TEST_F(TextureHandOverTest, KeptFoldersOfEndedHostsGoAndNothingElse)
{
    fs::create_directories(Folder());
    fs::permissions(Folder(), fs::perms::owner_all);
    const std::string ended = std::to_string(EndedProcess());
    const std::string running = std::to_string(::getppid());
    const fs::path root = Folder();
    const auto keptFolder = [&](const std::string& name, int files) {
        fs::create_directory(root / name);
        for (int i = 0; i < files; ++i)
            WriteFileText((root / name / ("gx" + ended + "-" + std::to_string(i) + "-wood.png")).string(), "pixels");
    };
    keptFolder(".gx" + ended + "-kept-AbC123", 2);
    keptFolder(".gx" + running + "-kept-Xyz789", 1);
    keptFolder(".gx" + ended + "-kept-AbC12", 1);     // not a name the hand-over makes
    keptFolder(".gx" + ended + "-kept-AbC12_", 1);
    keptFolder("gx" + ended + "-kept-AbC123", 1);
    keptFolder(".gx" + ended + "-kept-Sub456", 1);   // holds a folder: its files go, it stays
    fs::create_directory(root / (".gx" + ended + "-kept-Sub456") / "inner");
    TempDir outside;
    WriteFileText(outside.File("mine.png"), "mine");
    fs::create_directory_symlink(outside.Path(), root / (".gx" + ended + "-kept-Lnk789"));
    WriteFileText((root / ("gx" + ended + "-7-sent.png")).string(), "handed over");

    const std::string texture = scratch.File("SpiderTex.jpg");
    WriteFileText(texture, "pixels");
    std::string sent, error;
    ASSERT_TRUE(handOver.HandOver(texture, sent, error)) << error;

    EXPECT_FALSE(fs::exists(root / (".gx" + ended + "-kept-AbC123")));
    for (const std::string& stays : {".gx" + running + "-kept-Xyz789", ".gx" + ended + "-kept-AbC12",
                                     ".gx" + ended + "-kept-AbC12_", "gx" + ended + "-kept-AbC123"}) {
        EXPECT_TRUE(fs::is_directory(root / stays)) << stays;
        EXPECT_FALSE(fs::is_empty(root / stays)) << stays;
    }
    const fs::path withInner = root / (".gx" + ended + "-kept-Sub456");
    EXPECT_TRUE(fs::is_directory(withInner / "inner"));
    EXPECT_FALSE(fs::exists(withInner / ("gx" + ended + "-0-wood.png")));
    EXPECT_TRUE(fs::is_symlink(root / (".gx" + ended + "-kept-Lnk789")));
    EXPECT_EQ(ReadFileText(outside.File("mine.png")), "mine");
    EXPECT_TRUE(fs::exists(root / ("gx" + ended + "-7-sent.png"))) << "a file handed over is the server's";
    EXPECT_EQ(ReadFileText(sent), "pixels");
}
