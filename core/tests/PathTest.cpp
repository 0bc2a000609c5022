/*
 * Checks how Path splits text into root, directories, stem and extension, builds the normalised
 * text from them and decides whether the path is valid. Components keeps the parsed pieces as
 * written, while Directories, ParentPath and AsString show them with "." and ".." resolved. The
 * tests reach the same state by parsing, through setters and through Concatenate, and check that
 * text cut short at a forbidden character stays marked until Set replaces it.
 */
#include "core/Path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using Corvane::Path;

namespace {

// One input with the answer expected from each accessor. `parent` is root plus directories and
// `full` adds the file name, so "C:/", "tex" and "wood.PNG" give "C:/tex" and "C:/tex/wood.PNG".
struct PathCase {
    std::string input;
    std::string root;
    std::string directories;
    std::string stem;
    std::string extension;
    std::string parent;
    std::string full;
    bool valid;
};

std::string Backslashed(std::string s)
{
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

}

TEST(Path, ParsesTheDocumentedTable)
{
    // A ".." cancels the directory before it, so "Data/../tex" becomes "tex", and "x/../.." leaves
    // a single "..". The extension starts after the last dot, and a trailing dot disappears.
    // Without a root, an input that begins with ".." is invalid, while one whose ".." is only left
    // over after cancelling is valid.
    const PathCase cases[] = {
        {"C:/Data/../tex/wood.PNG", "C:/", "tex", "wood", "PNG", "C:/tex", "C:/tex/wood.PNG", true},
        {"C:/file.txt", "C:/", "", "file", "txt", "C:/", "C:/file.txt", true},
        {"/a/b/", "/", "a/b", "", "", "/a/b", "/a/b", true},
        {"//server/share/x.kfx", "//server/", "share", "x", "kfx", "//server/share", "//server/share/x.kfx", true},
        {"../x/y.txt", "", "../x", "y", "txt", "../x", "../x/y.txt", false},
        {"x/../../y.txt", "", "..", "y", "txt", "..", "../y.txt", true},
        {"a//b/./c.d.e", "", "a/b", "c.d", "e", "a/b", "a/b/c.d.e", true},
        {"name.", "", "", "name", "", "", "name", true},
        {"plain", "", "", "plain", "", "", "plain", true},
        {"d:rel/x", "", "", "", "", "", "", false}, // colon without separator: forbidden
        {"/", "/", "", "", "", "/", "/", true},
    };
    for (const PathCase& c : cases) {
        // Both kinds of separator must give identical results, always written with forward
        // slashes.
        for (const std::string& input : {c.input, Backslashed(c.input)}) {
            SCOPED_TRACE(input);
            const Path p(input);
            EXPECT_EQ(p.Root(), c.root);
            EXPECT_EQ(p.Directories(), c.directories);
            EXPECT_EQ(p.Stem(), c.stem);
            EXPECT_EQ(p.Extension(), c.extension);
            EXPECT_EQ(p.ParentPath(), c.parent);
            EXPECT_EQ(p.AsString(), c.full);
            EXPECT_STREQ(p.AsChar(), c.full.c_str());
            EXPECT_EQ(p.IsValid(), c.valid);
            EXPECT_EQ(p.IsRelative(), c.root.empty());
            // Being a directory depends on the parsed file name, not on the normalised text:
            // "/a/b/" is one although its text ends in "/a/b".
            EXPECT_EQ(p.IsDirectory(), p.Filename().empty());
        }
    }
}

TEST(Path, KeepsStoredComponentsUnnormalised)
{
    const Path p("a//b/./c.d.e");
    // The empty entry comes from the double slash. Normalising the same input gives "a/b".
    EXPECT_EQ(p.Components(), (std::vector<std::string>{"a", "", "b", "."}));
    EXPECT_EQ(p.Filename(), "c.d.e");
    EXPECT_FALSE(Path("C:/Data/../tex/wood.PNG").IsDirectory());
    EXPECT_TRUE(Path("/a/b/").IsDirectory());
}

TEST(Path, TextCutShortAtAForbiddenCharacterIsNeverValid)
{
    // The piece with the forbidden character is dropped whole, so neither "b" nor "b<c" is kept
    // and the text ends at "C:/a".
    const Path p("C:/a/b<c/d.txt");
    EXPECT_EQ(p.Root(), "C:/");
    EXPECT_EQ(p.Components(), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(p.Filename().empty());
    EXPECT_EQ(p.AsString(), "C:/a");
    EXPECT_FALSE(p.IsValid());

    const Path badName("dir/fi|le.txt");
    EXPECT_EQ(badName.AsString(), "dir");
    EXPECT_FALSE(badName.IsValid());

    // A refresh through a setter must not make the shortened text valid again.
    Path edited("dir/a?b/c.txt");
    // Set parses new text and clears the mark; a setter only rebuilds the texts from the parts
    // already there.
    edited.SetExtension("png");
    EXPECT_FALSE(edited.IsValid());
    edited.Set("dir/c.txt");
    EXPECT_TRUE(edited.IsValid());

    // Joining onto a cut-short folder cannot produce a valid path either.
    Path folder("assets/b*d/");
    // The cut removed the last piece, so the folder has no file name and the join itself succeeds.
    // Only validity tells that something is missing.
    EXPECT_TRUE(folder.Concatenate(Path("x.png")));
    EXPECT_FALSE(folder.IsValid());
}

// A network root needs a server name closed by a separator and free of forbidden characters.
// Otherwise nothing at all is kept, not even the part after the server.
TEST(Path, NetworkRootWithoutShareIsEmptyAndInvalid)
{
    for (const char* text : {"//server", "\\\\server", "//ser:ver/x"}) {
        SCOPED_TRACE(text);
        const Path p(text);
        EXPECT_TRUE(p.Root().empty());
        EXPECT_TRUE(p.Components().empty());
        EXPECT_TRUE(p.Filename().empty());
        EXPECT_EQ(p.AsString(), "");
        EXPECT_FALSE(p.IsValid());
    }
}

TEST(Path, SettersRefreshTheTexts)
{
    Path p;
    EXPECT_FALSE(p.IsValid());
    p.SetRoot("C:/");
    // Unlike parsing, this setter drops empty pieces, so the double slash leaves no entry.
    p.SetDirectories("a\\b//c/");
    EXPECT_EQ(p.Components(), (std::vector<std::string>{"a", "b", "c"}));
    p.SetFilename("img.v2.exr");
    EXPECT_EQ(p.AsString(), "C:/a/b/c/img.v2.exr");
    EXPECT_EQ(p.Stem(), "img.v2");
    p.SetStem("other");
    p.SetExtension("");
    EXPECT_EQ(p.AsString(), "C:/a/b/c/other");
    // A file name without a dot also resets the extension, so nothing from an earlier name
    // survives.
    p.SetFilename("noext");
    EXPECT_EQ(p.Extension(), "");
    EXPECT_TRUE(p.IsValid());

    p.Clear();
    EXPECT_EQ(p.AsString(), "");
    EXPECT_EQ(p.Root(), "");
    EXPECT_EQ(p.Directories(), "");
    EXPECT_EQ(p.Filename(), "");
    EXPECT_EQ(p.ParentPath(), "");
    EXPECT_FALSE(p.IsValid());
}

// Joining works only onto a path without a file name and with a relative right side. A refusal
// returns false and leaves the left side unchanged.
TEST(Path, Concatenate)
{
    Path base("C:/assets/");
    EXPECT_TRUE(base.Concatenate(Path("tex/a.png")));
    EXPECT_EQ(base.AsString(), "C:/assets/tex/a.png");
    EXPECT_EQ(base.Components(), (std::vector<std::string>{"assets", "tex"}));

    Path file("C:/a/b.txt");
    EXPECT_FALSE(file.Concatenate(Path("x")));
    EXPECT_EQ(file.AsString(), "C:/a/b.txt");

    Path dir("C:/a/");
    EXPECT_FALSE(dir.Concatenate(Path("/x")));
    EXPECT_EQ(dir.AsString(), "C:/a");

    Path up("lib/");
    // The ".." of the right side cancels "lib" on the left, which leaves "data/t.bin".
    EXPECT_TRUE(up.Concatenate(Path("../data/t.bin")));
    EXPECT_EQ(up.AsString(), "data/t.bin");
}

TEST(Path, CopiesAreIndependent)
{
    Path a("x/y.z");
    Path b = a;
    b.SetStem("w");
    EXPECT_EQ(a.AsString(), "x/y.z");
    EXPECT_EQ(b.AsString(), "x/w.z");
    a = b;
    EXPECT_EQ(a.AsString(), "x/w.z");
}

// Each step multiplies the hash by 53 and adds the next byte: 'a' is 97, so "ab" gives 97 * 53 +
// 98 = 5239. It runs over the normalised text, so both separators hash alike, but case counts.
TEST(Path, HashOfFullText)
{
    EXPECT_EQ(Path().Hash(), 0u);
    EXPECT_EQ(Path("ab").Hash(), 97u * 53u + 98u);
    EXPECT_EQ(Path("ab").Hash(), 5239u);
    EXPECT_EQ(Path("a\\b").Hash(), Path("a/b").Hash());
    EXPECT_NE(Path("AB").Hash(), Path("ab").Hash());
    // Bytes from 128 up count as negative: "\xC3" adds -61.
    EXPECT_EQ(Path("\xC3").Hash(), static_cast<uint32_t>(-61));
    // 5141 - 61 = 5080; for the single byte above, the negative sum wraps around in 32 bits.
    EXPECT_EQ(Path("a\xC3").Hash(), 97u * 53u - 61u);
}
