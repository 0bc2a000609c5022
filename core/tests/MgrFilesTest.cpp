/*
 * Checks the file manager against real files in a temporary folder. Opening a path gives a file
 * object that is shared by everyone who opens the same path and counted, so each successful open
 * needs its own CloseFile. ReadFile goes through the same sharing and returns a buffer that the
 * caller gives back with FreeBuffer. Failed opens leave an error code that later successes do not
 * clear. The remaining tests cover seeking, text reading, listing, path encoding and the calls
 * whose result lands in a caller's 260 character array.
 */
#include "core/MgrFiles.h"
#include "core/Utf8Util.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using Corvane::IFileObj;
using Corvane::IMgrFiles;
using Corvane::MgrFiles;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

TEST(MgrFiles, OpenWriteReadBack)
{
    TempDir dir;
    MgrFiles files;
    const std::string path = dir.File("data.bin");
    IFileObj* file = files.OpenFile(path, IMgrFiles::ModeReadWrite);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetOpened(), 1);
    EXPECT_STREQ(file->GetFilename(), path.c_str());
    EXPECT_EQ(file->GetFilenameLength(), path.size());
    EXPECT_EQ(file->Reserved(), 0);

    const char text[] = "12 345 2.5 word\nsecond line\n";
    // The size leaves out the terminating zero: 16 bytes for the first line and 12 for the second,
    // 28 in all.
    EXPECT_EQ(file->Write(text, sizeof(text) - 1), sizeof(text) - 1);
    EXPECT_EQ(file->Flush(), 0);
    EXPECT_EQ(file->Tell(), static_cast<int>(sizeof(text) - 1));
    EXPECT_EQ(file->GetSize(), static_cast<int>(sizeof(text) - 1));
    EXPECT_EQ(file->Tell(), static_cast<int>(sizeof(text) - 1)) << "GetSize keeps the position";

    // Origin 1 counts from the start of the file, so the reads below begin at the first byte
    // written.
    ASSERT_TRUE(file->Seek(0, 1));
    unsigned u = 0;
    unsigned long ul = 0;
    float f = 0;
    // ReadString gets no size, so the caller has to supply room for 260 characters, its limit
    // including the terminator.
    char word[260] = {};
    EXPECT_EQ(file->ReadUInt(&u), 1);
    EXPECT_EQ(file->ReadULong(&ul), 1);
    EXPECT_EQ(file->ReadFloat(&f), 1);
    EXPECT_EQ(file->ReadString(word), 1);
    EXPECT_EQ(u, 12u);
    EXPECT_EQ(ul, 345ul);
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_STREQ(word, "word");

    char line[64];
    ASSERT_TRUE(file->ReadLine(line, sizeof(line)));
    // ReadString stops before the white space that follows the word, so the rest of the first line
    // is just its line break.
    EXPECT_STREQ(line, "\n");
    ASSERT_TRUE(file->ReadLine(line, sizeof(line)));
    EXPECT_STREQ(line, "second line\n");
    // At the end of the file ReadLine reports false instead of giving an empty line.
    EXPECT_FALSE(file->ReadLine(line, sizeof(line)));
    EXPECT_TRUE(files.CloseFile(file));
    EXPECT_EQ(ReadFileText(path), text);
}

TEST(MgrFiles, SeekOrigins)
{
    TempDir dir;
    WriteFileText(dir.File("s"), "0123456789");
    MgrFiles files;
    IFileObj* file = files.OpenFile(dir.File("s"), IMgrFiles::ModeRead);
    ASSERT_NE(file, nullptr);

    struct Step
    {
        int offset;
        int origin;
        bool ok;
        int position;
    };
    // Each step starts where the previous one ended. Origin 0 counts from the current position, 1
    // from the start and 2 from the end: after position 4, an offset of 2 gives 6, and -3 from the
    // end of the ten bytes gives 7. An unknown origin or a target before the start is refused and
    // leaves the position at 10.
    const Step steps[] = {
        {4, 1, true, 4},  {0, 0, true, 4},  {2, 0, true, 6}, {0, 1, true, 0},
        {-3, 2, true, 7}, {0, 2, true, 10}, {1, 3, false, 10}, {-1, -1, false, 10},
        {-20, 1, false, 10},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(file->Seek(step.offset, step.origin), step.ok) << step.offset << "," << step.origin;
        EXPECT_EQ(file->Tell(), step.position) << step.offset << "," << step.origin;
    }
    files.CloseFile(file);
}

TEST(MgrFiles, NoStreamMeansZeroEverywhere)
{
    // Made directly and not by a manager, so it has no stream behind it.
    Corvane::FileObj file;
    char buffer[8] = {};
    // Left without values on purpose of the check: the reads below report 0 items, and nothing
    // looks at the variables afterwards.
    unsigned u;
    unsigned long ul;
    float f;
    EXPECT_EQ(file.GetFile(), nullptr);
    EXPECT_EQ(file.GetOpened(), 0);
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_FALSE(file.ReadLine(buffer, 8));
    EXPECT_EQ(file.Read(buffer, 8), 0u);
    EXPECT_EQ(file.ReadString(buffer), 0);
    EXPECT_EQ(file.ReadUInt(&u), 0);
    EXPECT_EQ(file.ReadULong(&ul), 0);
    EXPECT_EQ(file.ReadFloat(&f), 0);
    EXPECT_EQ(file.Write("x", 1), 0u);
    // Flush also returns 0 when it succeeds on an open file, so this result alone does not tell
    // the two cases apart.
    EXPECT_EQ(file.Flush(), 0);
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_FALSE(file.Seek(0, 1));
}

TEST(MgrFiles, ReadStringStopsAtTheBufferLimit)
{
    TempDir dir;
    // The word is far longer than the array, so only the limit inside ReadString can end it.
    WriteFileText(dir.File("w"), std::string(1000, 'x') + " next");
    MgrFiles files;
    IFileObj* file = files.OpenFile(dir.File("w"), IMgrFiles::ModeRead);
    ASSERT_NE(file, nullptr);
    char word[260];
    // Cleared so that strlen meets a zero even if the read stores nothing.
    std::memset(word, 0, sizeof(word));
    EXPECT_EQ(file->ReadString(word), 1);
    // 259 characters and the terminator fill the 260 bytes exactly.
    EXPECT_EQ(std::strlen(word), 259u);
    files.CloseFile(file);
}

TEST(MgrFiles, SamePathIsSharedUntilItsLastUserCloses)
{
    TempDir dir;
    WriteFileText(dir.File("shared"), "abc");
    MgrFiles files;
    IFileObj* first = files.OpenFile(dir.File("shared"), IMgrFiles::ModeRead);
    ASSERT_NE(first, nullptr);
    // Another mode still gives the open object, and does not truncate.
    IFileObj* second = files.OpenFile(dir.File("shared").c_str(), IMgrFiles::ModeReadWrite);
    EXPECT_EQ(second, first);
    // A new open in this mode would have emptied the file; the unchanged text shows that the
    // existing stream was handed out.
    EXPECT_EQ(ReadFileText(dir.File("shared")), "abc");

    // Two opens gave the same pointer, so it takes two closes. The pointer must not be used after
    // the second one.
    EXPECT_TRUE(files.CloseFile(first));
    char c = 0;
    EXPECT_EQ(first->Read(&c, 1), 1u) << "still open after the first close";
    EXPECT_TRUE(files.CloseFile(first));
    EXPECT_FALSE(files.CloseFile(nullptr));

    // A fresh open after the last close is a new object reading from the start.
    IFileObj* again = files.OpenFile(dir.File("shared"), IMgrFiles::ModeRead);
    ASSERT_NE(again, nullptr);
    // The earlier object had already read one byte, so position 0 shows that its stream was not
    // reused.
    EXPECT_EQ(again->Tell(), 0);
    files.CloseFile(again);
}

TEST(MgrFiles, CloseFileRefusesObjectsItDoesNotOwn)
{
    MgrFiles files;
    Corvane::FileObj stranger;
    // The object is real but was not opened through this manager, so it is refused.
    EXPECT_FALSE(files.CloseFile(&stranger));
}

TEST(MgrFiles, ErrorCodesAreSticky)
{
    TempDir dir;
    WriteFileText(dir.File("ok"), "x");
    MgrFiles files;
    EXPECT_EQ(files.GetErrorCode(), 0);

    // The file exists, so the failure comes from the mode value alone.
    EXPECT_EQ(files.OpenFile(dir.File("ok"), 2), nullptr);
    EXPECT_EQ(files.GetErrorCode(), 1);
    IFileObj* ok = files.OpenFile(dir.File("ok"), IMgrFiles::ModeRead);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(files.GetErrorCode(), 1) << "success does not clear the error";

    EXPECT_EQ(files.OpenFile(dir.File("missing"), IMgrFiles::ModeRead), nullptr);
    // A later failure replaces the earlier code; only success leaves it as it was.
    EXPECT_EQ(files.GetErrorCode(), 5);
    // This mode creates a missing file but not the folders that lead to it.
    EXPECT_EQ(files.OpenFile(dir.File("no/such/folder/f"), IMgrFiles::ModeReadWrite), nullptr);
    // The cast picks the overload for C strings, as a bare nullptr would not say which one is
    // meant.
    EXPECT_EQ(files.OpenFile(static_cast<const char*>(nullptr), IMgrFiles::ModeRead), nullptr);
    EXPECT_EQ(files.GetErrorCode(), 5);
    files.CloseFile(ok);
}

TEST(MgrFiles, FoldersAreNotFiles)
{
    // A folder opened for reading would report a bogus size (ReadFile then asked for gigabytes)
    // and read nothing: it fails to open like a missing file, in both modes.
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder"));
    for (const int mode : {IMgrFiles::ModeRead, IMgrFiles::ModeReadWrite}) {
        // A new manager for each mode, because the error code stays set and the second round could
        // otherwise pass on the code of the first.
        MgrFiles files;
        EXPECT_EQ(files.OpenFile(dir.File("folder"), mode), nullptr) << "mode " << mode;
        EXPECT_EQ(files.GetErrorCode(), IMgrFiles::ErrorOpenFile) << "mode " << mode;
    }
    MgrFiles files;
    // Starts at a value that cannot be the result, so the 0 below must have been written by the
    // failing call.
    size_t size = 99;
    EXPECT_EQ(files.ReadFile(dir.File("folder").c_str(), &size, true), nullptr);
    EXPECT_EQ(size, 0u);
    // The attempt to open it for writing must not have replaced or removed the folder.
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
}

TEST(MgrFiles, ModeReadWriteTruncates)
{
    TempDir dir;
    WriteFileText(dir.File("t"), "old contents");
    MgrFiles files;
    IFileObj* file = files.OpenFile(dir.File("t"), IMgrFiles::ModeReadWrite);
    ASSERT_NE(file, nullptr);
    // The old text is gone as soon as the file is open, before anything is written.
    EXPECT_EQ(file->GetSize(), 0);
    files.CloseFile(file);
    EXPECT_EQ(ReadFileText(dir.File("t")), "");
}

TEST(MgrFiles, CloseAllFilesThenOpenAgain)
{
    TempDir dir;
    WriteFileText(dir.File("a"), "a");
    WriteFileText(dir.File("b"), "b");
    MgrFiles files;
    ASSERT_NE(files.OpenFile(dir.File("a"), IMgrFiles::ModeRead), nullptr);
    ASSERT_NE(files.OpenFile(dir.File("b"), IMgrFiles::ModeRead), nullptr);
    // Closes the files whatever their number of users, so pointers from earlier opens are no
    // longer valid afterwards.
    EXPECT_TRUE(files.CloseAllFiles());
    IFileObj* fresh = files.OpenFile(dir.File("b"), IMgrFiles::ModeRead);
    ASSERT_NE(fresh, nullptr);
    char c = 0;
    // Reading a byte shows that the reopened file has a live stream and is not a leftover of the
    // closed one.
    EXPECT_EQ(fresh->Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');
    EXPECT_TRUE(files.CloseFile(fresh));
    // Only the address is of use here, since the object was given up by the close before; a
    // pointer that is not in the list is refused.
    EXPECT_FALSE(files.CloseFile(fresh)) << "the list is empty again";
}

TEST(MgrFiles, ReadFile)
{
    TempDir dir;
    WriteFileText(dir.File("ten"), "0123456789");
    WriteFileText(dir.File("empty"), "");
    MgrFiles files;

    struct Case
    {
        const char* name;
        bool terminator;
        std::size_t size;
    };
    // The reported size includes the terminator when one is asked for: ten bytes give 11 with it
    // and 10 without. An empty file gives 1 or 0, and even with size 0 the buffer is not null,
    // which keeps it apart from a failure.
    const Case cases[] = {{"ten", true, 11}, {"ten", false, 10}, {"empty", true, 1}, {"empty", false, 0}};
    for (const Case& c : cases) {
        std::size_t size = 99;
        char* data = files.ReadFile(dir.File(c.name).c_str(), &size, c.terminator);
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(size, c.size) << c.name << " terminator " << c.terminator;
        if (c.terminator) {
            EXPECT_EQ(data[size - 1], '\0');
        }
        // The terminator is left out of the comparison, so both variants are checked against the
        // same text.
        EXPECT_EQ(std::string(data, c.terminator ? size - 1 : size),
                  std::string(c.name) == "ten" ? "0123456789" : "");
        files.FreeBuffer(data);
    }

    std::size_t size = 99;
    EXPECT_EQ(files.ReadFile(dir.File("missing").c_str(), &size, true), nullptr);
    EXPECT_EQ(size, 0u);
    // Null is accepted, so the result of a failed ReadFile can be passed on without a test.
    files.FreeBuffer(nullptr);

    // A file that is already open is shared, so reading starts where its user left it; the
    // user's handle stays open afterwards.
    IFileObj* open = files.OpenFile(dir.File("ten"), IMgrFiles::ModeRead);
    // Skips six of the ten bytes, so ReadFile returns the last four and reports a size of 4.
    ASSERT_TRUE(open->Seek(6, 1));
    char* rest = files.ReadFile(dir.File("ten").c_str(), &size, false);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(std::string(rest, size), "6789");
    files.FreeBuffer(rest);
    // ReadFile closed only its own use of the shared file. One close by the user therefore
    // succeeds, and the second finds nothing left.
    EXPECT_TRUE(files.CloseFile(open));
    EXPECT_FALSE(files.CloseFile(open));
}

TEST(MgrFiles, ExistenceAndListing)
{
    TempDir dir;
    WriteFileText(dir.File("one.txt"), "1");
    WriteFileText(dir.File("two.bin"), "2");
    // The folder and the file in it must both be missing from the listing, which covers only files
    // directly in the given folder.
    std::filesystem::create_directory(dir.Path() / "sub");
    WriteFileText(dir.File("sub/inner"), "3");
    MgrFiles files;

    EXPECT_TRUE(files.DirectoryExists(dir.Path().string()));
    EXPECT_FALSE(files.DirectoryExists(dir.File("one.txt")));
    EXPECT_TRUE(files.FileExists(dir.File("one.txt").c_str()));
    EXPECT_FALSE(files.FileExists(dir.File("sub")));
    EXPECT_FALSE(files.FileExists(dir.File("nothing")));
    EXPECT_FALSE(files.FileExists(""));
    EXPECT_FALSE(files.DirectoryExists(static_cast<const char*>(nullptr)));

    // An entry is put in beforehand to show that ListFiles appends and does not clear the vector.
    std::vector<std::string> names{"kept"};
    ASSERT_TRUE(files.ListFiles(dir.Path().string(), names));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "kept");
    // The order of a folder listing is not fixed, so the new names are sorted; the entry at index
    // 0 stays out of it.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names[1], "one.txt");
    EXPECT_EQ(names[2], "two.bin");

    EXPECT_FALSE(files.ListFiles(dir.File("nothing"), names));
    // A path of 300 characters is reported as a failure like a missing folder, and neither call
    // adds to the names.
    EXPECT_FALSE(files.ListFiles(std::string(300, 'a'), names));
    EXPECT_EQ(names.size(), 3u);
}

TEST(MgrFiles, Utf8PathsWorkAndInvalidOnesThrow)
{
    TempDir dir;
    MgrFiles files;
    const std::string name = dir.File("caf\xc3\xa9.txt");
    IFileObj* file = files.OpenFile(name, IMgrFiles::ModeReadWrite);
    ASSERT_NE(file, nullptr);
    files.CloseFile(file);
    EXPECT_TRUE(files.FileExists(name));

    // The byte FF does not occur in valid UTF-8, so converting this path has to fail.
    const std::string bad = dir.File("bad\xff");
    // Bad encoding is reported by an exception, unlike a missing file, which gives null and an
    // error code.
    EXPECT_THROW(files.OpenFile(bad, IMgrFiles::ModeReadWrite), utf8util::utf8_conversion_error);
    EXPECT_THROW(files.FileExists(bad), utf8util::utf8_conversion_error);
    EXPECT_THROW(files.DirectoryExists(bad), utf8util::utf8_conversion_error);
    std::vector<std::string> names;
    EXPECT_THROW(files.ListFiles(bad, names), utf8util::utf8_conversion_error);
    char buffer[260];
    EXPECT_THROW(files.GetUniversalName(bad.c_str(), buffer), utf8util::utf8_conversion_error);
    // The conversion must fail before anything is created on disk.
    EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST(MgrFiles, UniversalNameAndDialogs)
{
    MgrFiles files;
    char buffer[260];
    ASSERT_TRUE(files.GetUniversalName("/data/x.txt", buffer));
    EXPECT_STREQ(buffer, "/data/x.txt");
    // 260 characters and a terminator need 261 bytes, one more than the array holds. The call
    // fails and empties the buffer, so the path from the previous call does not linger there.
    const std::string tooLong(260, 'a');
    EXPECT_FALSE(files.GetUniversalName(tooLong.c_str(), buffer));
    EXPECT_STREQ(buffer, "");

    // Filled beforehand, because a dialog that returns false has to leave the caller's path as it
    // was.
    char path[260] = "initial.png";
    EXPECT_FALSE(files.ShowOpenDialog(nullptr, path, "*.png", "png", "/tmp"));
    EXPECT_FALSE(files.ShowSaveDialog(nullptr, path, "*.png", "png", "/tmp"));
    EXPECT_STREQ(path, "initial.png");
}

TEST(MgrFiles, ProcessWideManager)
{
    IMgrFiles* files = Corvane::GetMgrFiles();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(Corvane::GetMgrFiles(), files);
}
