/*
 * Runs the asset manager against real files in a temporary folder. A request names a path and a
 * type number; a relative path is tried in the folders registered for that type, and the asset
 * found is loaded, entered in a table and shared by a reference count. A further request for the
 * same path and type returns the same object, and the release that brings the count to 0 deletes
 * it. The tests also cover failed searches and loads, paths whose hashes collide, translators and
 * what the destructor frees.
 */
#include "core/Asset.h"
#include "core/AssetDataRaw.h"
#include "core/MgrAssets.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <cctype>
#include <memory>

using namespace Corvane;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

// Opens up two pieces of inherited state: the folder lists by type and the table of held assets.
class TestMgrAssets : public MgrAssets
{
public:
    // The subscript inserts an empty list if the type has none. A type with an empty list behaves
    // differently from an unregistered one, whose relative paths are tried in the current folder.
    void RegisterEmptyList(int type) { _searchPaths[type]; }
    size_t TableSize() const { return _assets.size(); }
};

// A folder layout shared by most cases: a/ and b/ under a temporary folder.
class MgrAssetsTest : public ::testing::Test
{
protected:
    // x.dat exists only in b, while both.dat exists in a and b with different text, so the content
    // loaded tells which folder was used.
    void SetUp() override
    {
        std::filesystem::create_directories(dir.Path() / "a");
        std::filesystem::create_directories(dir.Path() / "b" / "sub");
        WriteFileText(Under("b/x.dat"), "in b");
        WriteFileText(Under("a/both.dat"), "in a");
        WriteFileText(Under("b/both.dat"), "in b");
        WriteFileText(Under("b/sub/deep.dat"), "deep");
    }

    std::string Under(const std::string& rel) const { return (dir.Path() / rel).string(); }
    // The order matters: a is searched before b.
    std::string Folders() const { return Under("a") + ";" + Under("b"); }

    // Declared before the manager and so destroyed after it, which keeps the folder in place for
    // the manager's whole life.
    TempDir dir;
    TestMgrAssets mgr;
};

}

TEST_F(MgrAssetsTest, SharedAndReleasedByCount)
{
    ASSERT_TRUE(mgr.SetSearchPaths(Folders(), 3));
    IAsset::Status status = IAsset::Unknown;
    IAsset* first = mgr.AcquireAsset(Path("x.dat"), 3, &status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(status, IAsset::Loaded);
    // The string is built with an explicit size, so this check does not need the data to end in a
    // zero.
    EXPECT_EQ(std::string(first->GetData(), first->GetDataSize()), "in b");
    // Found in b: the folder was given without a separator and got one appended.
    EXPECT_EQ(first->GetPath().AsString(), Path(Under("b/x.dat")).AsString());

    IAsset* second = mgr.AcquireAsset(Path("x.dat"), 3, &status);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 2u);

    EXPECT_TRUE(mgr.ReleaseAsset(Path("x.dat")));
    EXPECT_EQ(first->GetRefCount(), 1u);
    EXPECT_EQ(first->GetStatus(), IAsset::Loaded);
    // The count goes from 1 to 0, so the pointer must not be used after this line.
    EXPECT_TRUE(mgr.ReleaseAsset(first)); // deletes it
    EXPECT_EQ(mgr.TableSize(), 0u);
    EXPECT_FALSE(mgr.ReleaseAsset(Path("x.dat")));
}

TEST_F(MgrAssetsTest, FoldersAreSearchedInOrder)
{
    ASSERT_TRUE(mgr.SetSearchPaths(Folders(), 3));
    IAsset* both = mgr.AcquireAsset(Path("both.dat"), 3, nullptr);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(std::string(both->GetData(), both->GetDataSize()), "in a");
    IAsset* deep = mgr.AcquireAsset(Path("sub/deep.dat"), 3, nullptr);
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(mgr.ReleaseAsset(both));
    EXPECT_TRUE(mgr.ReleaseAsset(deep));
}

TEST_F(MgrAssetsTest, ConflictingTypeLeavesTheCount)
{
    ASSERT_TRUE(mgr.SetSearchPaths(Folders(), 3));
    ASSERT_TRUE(mgr.SetSearchPaths(Folders(), 1));
    IAsset* asset = mgr.AcquireAsset(Path("x.dat"), 3, nullptr);
    ASSERT_NE(asset, nullptr);
    IAsset::Status status = IAsset::Unknown;
    // The file is already held as type 3, so asking for it as type 1 is refused even though type 1
    // has the same folders. The refusal must not add a reference, or the release below would not
    // free the asset.
    EXPECT_EQ(mgr.AcquireAsset(Path("x.dat"), 1, &status), nullptr);
    EXPECT_EQ(status, IAsset::ConflictingType);
    EXPECT_EQ(asset->GetRefCount(), 1u);
    EXPECT_TRUE(mgr.ReleaseAsset(asset));
}

TEST_F(MgrAssetsTest, FolderWithoutTrailingSeparatorStillFindsFiles)
{
    ASSERT_TRUE(mgr.AddSearchPath(Path(Under("b")), 2));
    IAsset* asset = mgr.AcquireAsset(Path("x.dat"), 2, nullptr);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(std::string(asset->GetData(), asset->GetDataSize()), "in b");
    Path resolved;
    EXPECT_TRUE(mgr.FindFile(Path("sub/deep.dat"), 2, &resolved));
    EXPECT_EQ(resolved.AsString(), Path(Under("b/sub/deep.dat")).AsString());
    EXPECT_TRUE(mgr.ReleaseAsset(asset));
}

TEST_F(MgrAssetsTest, CollidingHashesNeverShareAnAsset)
{
    // "ab" and "b-" hash alike: 97 * 53 + 98 == 98 * 53 + 45.
    ASSERT_EQ(Path("ab").Hash(), Path("b-").Hash());
    WriteFileText(Under("a/ab"), "first");
    WriteFileText(Under("a/b-"), "second");
    ASSERT_TRUE(mgr.AddSearchPath(Path(Under("a") + "/"), 3));
    IAsset* one = mgr.AcquireAsset(Path("ab"), 3, nullptr);
    IAsset* two = mgr.AcquireAsset(Path("b-"), 3, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_EQ(std::string(one->GetData(), one->GetDataSize()), "first");
    EXPECT_EQ(std::string(two->GetData(), two->GetDataSize()), "second");

    // Releasing by path takes the right one.
    EXPECT_TRUE(mgr.ReleaseAsset(Path("b-")));
    EXPECT_EQ(mgr.TableSize(), 1u);
    // Getting the same pointer back shows that releasing "b-" did not remove "ab", which shares
    // its hash.
    EXPECT_EQ(mgr.AcquireAsset(Path("ab"), 3, nullptr), one);
    EXPECT_EQ(one->GetRefCount(), 2u);
    // Another type under the colliding path is no conflict with the other file.
    ASSERT_TRUE(mgr.AddSearchPath(Path(Under("a") + "/"), 1));
    // "b-" is no longer held; only "ab" is, as type 3. A type check made on the hash alone would
    // wrongly report a conflict.
    IAsset* text = mgr.AcquireAsset(Path("b-"), 1, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->GetData(), "second");
    EXPECT_TRUE(mgr.ReleaseAsset(text));
    // Two releases match the two acquisitions of this asset, and the second one empties the table.
    EXPECT_TRUE(mgr.ReleaseAsset(one));
    EXPECT_TRUE(mgr.ReleaseAsset(one));
    EXPECT_EQ(mgr.TableSize(), 0u);
}

TEST_F(MgrAssetsTest, ReleasingAForeignAssetLeavesItAlone)
{
    WriteFileText(Under("a/own.txt"), "own");
    // Lives on the stack, so a manager that deleted it would corrupt memory.
    Asset foreign;
    ASSERT_TRUE(foreign.Probe(Path(Under("a/own.txt")), 1));
    ASSERT_TRUE(foreign.Load(nullptr));
    // With the count at 1, a mistaken release would bring it to 0 and show up at once in the
    // checks below.
    foreign.AddRef();
    EXPECT_FALSE(mgr.ReleaseAsset(&foreign));
    EXPECT_EQ(foreign.GetRefCount(), 1u);
    EXPECT_STREQ(foreign.GetData(), "own");
    EXPECT_FALSE(mgr.ReleaseAsset(static_cast<IAsset*>(nullptr)));
}

TEST_F(MgrAssetsTest, SearchFailures)
{
    ASSERT_TRUE(mgr.SetSearchPaths(Folders(), 3));
    IAsset::Status status = IAsset::Unknown;
    // A relative path missing from the folders gives NotFoundOnSearchPath, while the missing
    // absolute path further down gives UnreadableFile, as no search takes place.
    EXPECT_EQ(mgr.AcquireAsset(Path("nowhere.dat"), 3, &status), nullptr);
    EXPECT_EQ(status, IAsset::NotFoundOnSearchPath);

    mgr.RegisterEmptyList(4);
    status = IAsset::Unknown;
    EXPECT_EQ(mgr.AcquireAsset(Path("x.dat"), 4, &status), nullptr);
    EXPECT_EQ(status, IAsset::NotFoundOnSearchPath);

    // A candidate that exists but cannot be probed (a folder) does not stop the search.
    std::filesystem::create_directories(dir.Path() / "a" / "x.dat");
    // a is searched first and now holds a folder named x.dat, so the search has to go on to the
    // file in b.
    IAsset* asset = mgr.AcquireAsset(Path("x.dat"), 3, &status);
    ASSERT_NE(asset, nullptr);
    EXPECT_TRUE(mgr.ReleaseAsset(asset));

    status = IAsset::Unknown;
    EXPECT_EQ(mgr.AcquireAsset(Path(Under("missing.dat")), 3, &status), nullptr);
    EXPECT_EQ(status, IAsset::UnreadableFile);

    // An invalid path leaves the status alone.
    status = IAsset::Loaded;
    // The status is preset to Loaded, a value no failure here would set, so an unwanted write
    // would be seen.
    EXPECT_EQ(mgr.AcquireAsset(Path("../x.dat"), 3, &status), nullptr);
    EXPECT_EQ(status, IAsset::Loaded);
    // The status pointer may be null.
    IAsset* again = mgr.AcquireAsset(Path("x.dat"), 3, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(mgr.TableSize(), 1u);
    EXPECT_TRUE(mgr.ReleaseAsset(again));
}

TEST_F(MgrAssetsTest, FailedLoadsAreNotEntered)
{
    std::string bad = "TNDL";
    // The zero byte is added on its own, because appending a C string stops at the first zero.
    bad += '\0';
    bad += "ENC";
    bad += std::string(16, '\x11');
    bad += "payload";
    WriteFileText(Under("a/bad.bin"), bad);
    ASSERT_TRUE(mgr.SetSearchPaths(Under("a") + "/", 3));
    // The second attempt must fail in the same way. An entry left behind by the first would be
    // found in the table instead of being loaded again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        IAsset::Status status = IAsset::Unknown;
        EXPECT_EQ(mgr.AcquireAsset(Path("bad.bin"), 3, &status), nullptr);
        EXPECT_EQ(status, IAsset::InvalidCRC);
    }
    EXPECT_EQ(mgr.TableSize(), 0u);
    EXPECT_FALSE(mgr.ReleaseAsset(Path("bad.bin")));
}

TEST_F(MgrAssetsTest, AbsolutePathsIgnoreFoldersAndRelativeOnesUseTheCurrentFolder)
{
    ASSERT_TRUE(mgr.SetSearchPaths(Under("a"), 3));
    // Type 3 knows only folder a, yet the absolute path reaches the file in b.
    IAsset* absolute = mgr.AcquireAsset(Path(Under("b/both.dat")), 3, nullptr);
    ASSERT_NE(absolute, nullptr);
    EXPECT_EQ(std::string(absolute->GetData(), absolute->GetDataSize()), "in b");

    // The current folder belongs to the whole process. It is put back before the next assertion,
    // because a failing ASSERT leaves the function and would strand later tests in a folder that
    // is about to be removed.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path() / "b");
    // Type 2 has no folders registered, so the relative path is resolved against the current
    // folder, here b.
    IAsset* relative = mgr.AcquireAsset(Path("sub/deep.dat"), 2, nullptr);
    std::filesystem::current_path(previous);
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(std::string(relative->GetData(), relative->GetDataSize()), "deep");
    EXPECT_TRUE(mgr.ReleaseAsset(absolute));
    EXPECT_TRUE(mgr.ReleaseAsset(relative));
}

TEST_F(MgrAssetsTest, TranslatorOnlyOnFirstAcquisition)
{
    struct Upper : IAssetDataTranslator {
        int calls = 0;
        IAssetData* Translate(const char* buffer, size_t size) override
        {
            ++calls;
            char* copy = new char[size];
            for (size_t i = 0; i < size; ++i) {
                // toupper is undefined for negative values other than EOF, hence the cast to
                // unsigned char first.
                copy[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(buffer[i])));
            }
            return new AssetDataRaw(copy, size);
        }
        // Does nothing because the translator is a local variable and must not be deleted.
        void DeleteThis() override {}
    } upper;
    ASSERT_TRUE(mgr.SetSearchPaths(Under("b"), 1));
    IAsset* first = mgr.AcquireAsset(Path("x.dat"), 1, &upper, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetData(), "IN B");
    // The asset is already in the table, so the held object comes back and the translator is not
    // run again. Both references stay open, and the manager's destructor frees the asset.
    EXPECT_EQ(mgr.AcquireAsset(Path("x.dat"), 1, &upper, nullptr), first);
    EXPECT_EQ(upper.calls, 1);
}

TEST_F(MgrAssetsTest, FindFile)
{
    Path resolved("untouched");
    EXPECT_FALSE(mgr.FindFile(Path("x.dat"), 5, &resolved)); // no folders: tried in the current folder
    ASSERT_TRUE(mgr.SetSearchPaths(Folders(), 5));
    EXPECT_TRUE(mgr.FindFile(Path("both.dat"), 5, &resolved));
    EXPECT_EQ(resolved.AsString(), Path(Under("a/both.dat")).AsString());
    // The output pointer may be null when only the existence matters.
    EXPECT_TRUE(mgr.FindFile(Path("x.dat"), 5, nullptr));
    EXPECT_TRUE(mgr.FindFile(Path("sub/"), 5, &resolved)); // folders count
    // The trailing slash of the request does not appear in the resolved path.
    EXPECT_EQ(resolved.AsString(), Path(Under("b/sub")).AsString());
    EXPECT_FALSE(mgr.FindFile(Path("none.dat"), 5, &resolved));
    EXPECT_FALSE(mgr.FindFile(Path("../x.dat"), 5, &resolved));

    Path absolute;
    EXPECT_TRUE(mgr.FindFile(Path(Under("b/x.dat")), 5, &absolute));
    EXPECT_EQ(absolute.AsString(), Path(Under("b/x.dat")).AsString());
    EXPECT_FALSE(mgr.FindFile(Path(Under("b/none")), 5, &absolute));
}

TEST_F(MgrAssetsTest, SearchPathLists)
{
    // A list without a single non-empty item registers nothing and reports failure.
    EXPECT_FALSE(mgr.SetSearchPaths(";;;", 3));
    EXPECT_FALSE(mgr.SetSearchPaths("", 3));
    // Type 0 is refused by both calls, even with valid folders.
    EXPECT_FALSE(mgr.SetSearchPaths(Folders(), 0));
    EXPECT_FALSE(mgr.AddSearchPath(Path(Under("a")), 0));
    // Empty items are skipped; later calls add behind earlier ones.
    EXPECT_TRUE(mgr.SetSearchPaths(";" + Under("b") + ";;", 3));
    // Adds a behind b instead of replacing it, and a closing backslash is accepted. That is why
    // both.dat is read from b, the reverse of the usual order.
    EXPECT_TRUE(mgr.SetSearchPaths(Under("a") + "\\", 3));
    IAsset* both = mgr.AcquireAsset(Path("both.dat"), 3, nullptr);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(std::string(both->GetData(), both->GetDataSize()), "in b");
}

TEST(MgrAssets, ProcessWideManager)
{
    IMgrAssets* mgr = GetMgrAssets();
    ASSERT_NE(mgr, nullptr);
    // Repeated calls must return the same object, or callers would not share their assets.
    EXPECT_EQ(GetMgrAssets(), mgr);
}

TEST(MgrAssets, DestructorFreesWhatIsStillHeld)
{
    TempDir dir;
    WriteFileText(dir.File("held.txt"), "held");
    auto mgr = std::make_unique<MgrAssets>();
    // An absolute path needs no registered folder. The reference is deliberately never released,
    // so the destructor has something to free.
    ASSERT_NE(mgr->AcquireAsset(Path(dir.File("held.txt")), 1, nullptr), nullptr);
    mgr.reset(); // the sanitizer build reports a leak if the asset survives
}
