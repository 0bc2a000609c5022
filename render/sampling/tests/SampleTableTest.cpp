/*
 * Checks a table of precomputed sample sequences through its whole life: generating, writing,
 * parsing, finding it on the search path and loading it again. The file is a 16-byte header
 * followed by pairs of floats, and the helpers here build such files byte by byte, including ones
 * whose header and size disagree. Log messages are captured by a console registered for the length
 * of a test and compared word for word. Search folders outlast the test that adds them, so the
 * order of steps and the lifetime of the temporary folders matter.
 */
#include "render/sampling/SampleSequenceGenerator.h"
#include "render/sampling/SampleTable.h"
#include "render/sampling/tests/SamplingTestSupport.h"

#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using Corvane::Vector2f;
using Corvane::Render::SampleSequenceGenerator;
using Corvane::Render::SampleTable;
using Corvane::Testing::RecordingConsole;
using Corvane::Testing::ScopedEnv;
using Corvane::Testing::TempDir;

namespace {

// Writes four 32-bit fields with the lowest byte first, so version 2 becomes 02 00 00 00. Shifting
// makes the result independent of the byte order of the machine running the test.
std::string Header(uint32_t magic, uint32_t version, uint32_t a, uint32_t b)
{
    std::string header(16, '\0');
    const uint32_t fields[] = {magic, version, a, b};
    for (int f = 0; f < 4; ++f) {
        for (int i = 0; i < 4; ++i) {
            header[static_cast<size_t>(f * 4 + i)] = static_cast<char>(fields[f] >> (8 * i));
        }
    }
    return header;
}

// A file of the given header followed by points numbered 0, 1, 2, ... in both coordinates.
std::string File(uint32_t version, uint32_t a, uint32_t b, size_t points)
{
    std::string bytes = Header(SampleTable::Magic, version, a, b);
    // The number of points is separate from the header's fields, so a test can make the two
    // disagree. A point's value tells its position: number 159 is (159, -159).
    for (size_t i = 0; i < points; ++i) {
        const float xy[2] = {static_cast<float>(i), -static_cast<float>(i)};
        bytes.append(reinterpret_cast<const char*>(xy), sizeof xy);
    }
    return bytes;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string,
// which the size checks then catch.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Registers its console for the lifetime of the object. The destructor takes it off the manager
// before the member is destroyed, so no message can reach a dead console, and puts back the
// verbosity found at the start.
class ScopedConsole
{
public:
    ScopedConsole() : _verbosity(Corvane::GetMgrConsole()->GetVerbosity())
    {
        Corvane::GetMgrConsole()->AddConsole(&console);
        Corvane::GetMgrConsole()->SetVerbosity(5);
    }
    ~ScopedConsole()
    {
        Corvane::GetMgrConsole()->SetVerbosity(_verbosity);
        Corvane::GetMgrConsole()->RemoveConsole(&console, false);
    }
    RecordingConsole console;

private:
    int _verbosity;
};

}

TEST(SampleTable, BuiltFileHoldsTheGeneratedSequences)
{
    const std::string bytes = ReadAll(CORVANE_SAMPLES_FILE);
    // 16 header bytes plus 128 * 4096 points of 8 bytes: 16 + 4194304 = 4194320.
    ASSERT_EQ(bytes.size(), 4194320u);
    EXPECT_EQ(bytes.substr(0, 16), Header(0xBF73687Fu, 2, 128, 4096));

    SampleTable table;
    const std::string longer = bytes + '\0';
    // The size must match exactly; one byte too many is refused just like one too few.
    EXPECT_EQ(table.Parse(longer.data(), longer.size()), SampleTable::ParseResult::Damaged);
    EXPECT_EQ(table.Parse(bytes.data(), bytes.size() - 1), SampleTable::ParseResult::Damaged);
    ASSERT_EQ(table.Parse(bytes.data(), bytes.size()), SampleTable::ParseResult::Ok);
    EXPECT_EQ(table.GetNumSequences(), 128);
    EXPECT_EQ(table.GetSequenceLength(), 4096);
    // Point-major: sequence s is every 128th point starting at s.
    SampleSequenceGenerator generator;
    std::vector<Vector2f> sequence(4096);
    for (int s : {0, 1, 127}) {
        generator.GenerateSequence2D(sequence.data(), 4096, s, 0);
        for (int i = 0; i < 4096; ++i) {
            // Points with the same position in their sequences lie side by side: point 1 of
            // sequence 127 is at 1 * 128 + 127 = 255.
            ASSERT_EQ(table.GetPoints()[i * 128 + s], sequence[static_cast<size_t>(i)]) << s << " " << i;
        }
    }
}

TEST(SampleTable, ParseChecksTheSizeAgainstTheHeader)
{
    using R = SampleTable::ParseResult;
    struct Case
    {
        const char* name;
        std::string bytes;
        R expected;
    };
    const std::string exact = File(2, 128, 4096, 128 * 4096);
    // In version 1 the first field is squared: 4 and 10 mean 4 * 4 = 16 sequences of 10, so 160
    // points fit and 40 do not. A bare 16-byte header is too short, not damaged. The wrapping case
    // asks for 2^33 points or 2^36 bytes, whose low 32 bits are 0.
    const Case cases[] = {
        {"exact", exact, R::Ok},
        {"one byte more", exact + '\0', R::Damaged},
        {"one byte less", exact.substr(0, exact.size() - 1), R::Damaged},
        {"version 1 squares A", File(1, 4, 10, 160), R::Ok},
        {"version 1 read as 4 sequences", File(1, 4, 10, 40), R::Damaged},
        {"version 0", File(0, 4, 10, 40), R::Damaged},
        {"version 3", File(3, 4, 10, 40), R::Damaged},
        {"bad magic", Header(0xBF73687Eu, 2, 1, 1) + std::string(8, '\0'), R::Damaged},
        {"header only", Header(SampleTable::Magic, 2, 0, 0), R::TooShort},
        {"empty", std::string(), R::TooShort},
        {"no sequences", Header(SampleTable::Magic, 2, 0, 1) + std::string(8, '\0'), R::Damaged},
        // Sizes that wrap 32-bit arithmetic must not match a small file.
        {"wrapping size", Header(SampleTable::Magic, 2, 0x20000000u, 0x10u) + std::string(8, '\0'), R::Damaged},
        {"huge version 1", Header(SampleTable::Magic, 1, 0xFFFFFFFFu, 0xFFFFFFFFu) + std::string(8, '\0'), R::Damaged},
        {"too many sequences", File(2, 5000, 1, 5000), R::Damaged},
    };
    for (const Case& c : cases) {
        SampleTable table;
        EXPECT_EQ(table.Parse(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
        EXPECT_EQ(table.IsLoaded(), c.expected == R::Ok) << c.name;
    }

    SampleTable table;
    // The buffer is a temporary that is gone after this statement, so the points read below must
    // be the table's own copy.
    ASSERT_EQ(table.Parse(File(1, 4, 10, 160).data(), 16 + 160 * 8), R::Ok);
    EXPECT_EQ(table.GetNumSequences(), 16);
    EXPECT_EQ(table.GetSequenceLength(), 10);
    EXPECT_EQ(table.GetPoints()[159], Vector2f(159.0f, -159.0f));
    // A failed parse keeps the table it had.
    const std::string longer = File(2, 2, 2, 5);
    EXPECT_EQ(table.Parse(longer.data(), longer.size()), R::Damaged);
    // Still the 16 sequences from before: a refused file neither empties the table nor replaces
    // part of it.
    EXPECT_EQ(table.GetNumSequences(), 16);
}

TEST(SampleTable, LoadFindsTheFileAmongBinaryResources)
{
    ScopedConsole log;
    {
        TempDir dir;
        const std::string good = File(2, 4, 8, 32);
        std::ofstream(dir.File("Samples.dat"), std::ios::binary).write(good.data(), static_cast<std::streamsize>(good.size()));
        ASSERT_TRUE(Corvane::GetMgrAssets()->AddSearchPath(Corvane::Path(dir.Path().string()), 3));
        SampleTable table;
        ASSERT_TRUE(table.Load(Corvane::GetMgrConsole()));
        EXPECT_EQ(table.GetNumSequences(), 4);
        EXPECT_EQ(table.GetSequenceLength(), 8);
        EXPECT_TRUE(log.console.entries.empty());
    }
    {
        TempDir dir;
        const std::string bad = File(2, 4, 8, 32) + 'x';
        std::ofstream(dir.File("Samples.dat"), std::ios::binary).write(bad.data(), static_cast<std::streamsize>(bad.size()));
        ASSERT_TRUE(Corvane::GetMgrAssets()->AddSearchPath(Corvane::Path(dir.Path().string()), 3));
        SampleTable table;
        EXPECT_FALSE(table.Load(Corvane::GetMgrConsole()));
        EXPECT_FALSE(table.IsLoaded());
        // A damaged file produces exactly one message, naming the full path of the file that was
        // found.
        ASSERT_EQ(log.console.entries.size(), 1u);
        EXPECT_EQ(log.console.entries[0].text,
                  "Data integrity error in file '" + dir.File("Samples.dat") + "'\n");
    }
    // By now the folders of both blocks have gone with their TempDir, so although their search
    // paths remain, the next load finds no file.
    log.console.entries.clear();
    SampleTable table;
    EXPECT_FALSE(table.Load(Corvane::GetMgrConsole()));
    ASSERT_EQ(log.console.entries.size(), 1u);
    EXPECT_EQ(log.console.entries[0].level, Corvane::IConsole::Warning);
    EXPECT_EQ(log.console.entries[0].text, "Failed to read data file 'Samples.dat' (Not found on Search Path)\n");

    // The table the build placed with the binary resources, from a folder of its own: the search
    // folders stay registered for the rest of the program, and the build's folder would give a
    // table to the later tests that need there to be none.
    TempDir copy;
    std::filesystem::copy_file(CORVANE_SAMPLES_FILE, copy.File("Samples.dat"));
    ASSERT_TRUE(Corvane::GetMgrAssets()->AddSearchPath(Corvane::Path(copy.Path().string()), 3));
    ASSERT_TRUE(table.Load(Corvane::GetMgrConsole()));
    // These numbers differ from the 4 by 8 table loaded earlier, so they also show that the new
    // file was read and not an older table returned.
    EXPECT_EQ(table.GetNumSequences(), 128);
    EXPECT_EQ(table.GetSequenceLength(), 4096);
}

// A render session started again loads the table again: an unchanged file is not read again, a
// changed, broken or removed one is handled as on the first load.
TEST(SampleTable, LoadReadsTheFileAgainOnlyWhenItHasChanged)
{
    namespace fs = std::filesystem;
    ScopedConsole log;
    TempDir dir;
    const std::string path = dir.File("Samples.dat");
    // Rewritten in place (the same file, the same size), then given the time asked for.
    const auto write = [&](const std::string& bytes, fs::file_time_type time) {
        // The stream is a temporary and closes at the end of this statement. The time has to be
        // set afterwards, since the closing write would otherwise replace it with the current one.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        fs::last_write_time(path, time);
    };
    const std::string good = File(2, 4, 8, 32);
    // The same size, but no table: a load that reads it reports it.
    const std::string damaged = Header(0, 2, 4, 8) + good.substr(16);
    const std::string integrity = "Data integrity error in file '" + path + "'\n";
    // Old enough that the file does not count as just written, which would make it be read every
    // time, as the last part of this test shows.
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    write(good, anHourAgo);
    ASSERT_TRUE(Corvane::GetMgrAssets()->AddSearchPath(Corvane::Path(dir.Path().string()), 3));
    // Clears the log first, so the entries counted after a load belong to that load alone.
    const auto load = [&](SampleTable& table) {
        log.console.entries.clear();
        return table.Load(Corvane::GetMgrConsole());
    };

    SampleTable first;
    ASSERT_TRUE(load(first));
    // Unchanged by its stamp: the kept table, without reading the bytes that now differ.
    write(damaged, anHourAgo);
    SampleTable second;
    ASSERT_TRUE(load(second));
    EXPECT_TRUE(log.console.entries.empty());
    EXPECT_EQ(second.GetNumSequences(), 4);
    // The last of the 32 points, with its original value, although the file on disk now has a
    // header that would be refused.
    EXPECT_EQ(second.GetPoints()[31], Vector2f(31.0f, -31.0f));
    // A newer time: read again, and the damage reported as on a first load.
    write(damaged, anHourAgo + std::chrono::seconds(1));
    SampleTable third;
    EXPECT_FALSE(load(third));
    EXPECT_FALSE(third.IsLoaded());
    ASSERT_EQ(log.console.entries.size(), 1u);
    EXPECT_EQ(log.console.entries[0].text, integrity);
    // Mended, with another table: that one.
    write(File(2, 2, 16, 32), anHourAgo + std::chrono::seconds(2));
    // Loading into a table whose last load failed must work. 2 * 16 points take as many bytes as 4
    // * 8, so the size cannot reveal the change and the time has to.
    ASSERT_TRUE(load(third));
    EXPECT_EQ(third.GetNumSequences(), 2);
    EXPECT_EQ(third.GetSequenceLength(), 16);
    // Gone: not found, as on a first load, though a table was kept.
    fs::remove(path);
    SampleTable fourth;
    EXPECT_FALSE(load(fourth));
    ASSERT_EQ(log.console.entries.size(), 1u);
    EXPECT_EQ(log.console.entries[0].text, "Failed to read data file 'Samples.dat' (Not found on Search Path)\n");
    // A file written just now may be written again within its time's step unseen: it is read
    // every time, even with its time put back.
    write(good, fs::file_time_type::clock::now());
    ASSERT_TRUE(load(fourth));
    // Read back from the file system instead of reusing the value passed in, which may have been
    // rounded when it was stored.
    const auto justNow = fs::last_write_time(path);
    write(damaged, justNow);
    EXPECT_FALSE(load(fourth));
    ASSERT_EQ(log.console.entries.size(), 1u);
    EXPECT_EQ(log.console.entries[0].text, integrity);
    // The tables loaded before keep their points whatever came after.
    EXPECT_EQ(first.GetPoints()[31], Vector2f(31.0f, -31.0f));
    // This table came from the 2 by 16 file, and later loads, removal and damage must not reach
    // into it.
    EXPECT_EQ(third.GetPoints()[31], Vector2f(31.0f, -31.0f));
}

TEST(SampleTable, GenerateWriteAndReadBack)
{
    ScopedConsole log;
    SampleTable sequential;
    ASSERT_TRUE(sequential.Generate(Corvane::GetMgrConsole(), 40, 64));
    SampleTable parallel;
    // A null console is accepted and simply means no progress messages. The extra argument must
    // not change the outcome, so the points are compared bit for bit.
    ASSERT_TRUE(parallel.Generate(nullptr, 40, 64, 3));
    ASSERT_EQ(std::memcmp(sequential.GetPoints(), parallel.GetPoints(), 40 * 64 * sizeof(Vector2f)), 0);
    // Progress every 16th sequence.
    std::vector<std::string> progress;
    for (const auto& entry : log.console.entries) {
        progress.push_back(entry.text);
    }
    // With 40 sequences the messages come at 0, 16 and 32. The next would be 48, past the end, and
    // no closing message is expected.
    EXPECT_EQ(progress, (std::vector<std::string>{"Integrator Sequence: 0/40\n", "Integrator Sequence: 16/40\n",
                                                  "Integrator Sequence: 32/40\n"}));

    TempDir dir;
    ASSERT_TRUE(sequential.Write(nullptr, dir.File("out.dat")));
    const std::string bytes = ReadAll(dir.File("out.dat"));
    ASSERT_EQ(bytes.size(), 16u + 40 * 64 * 8);
    EXPECT_EQ(bytes.substr(0, 16), Header(SampleTable::Magic, 2, 40, 64));
    SampleTable read;
    ASSERT_EQ(read.Parse(bytes.data(), bytes.size()), SampleTable::ParseResult::Ok);
    // The header is left out of the length, so this compares the points alone: 40 * 64 * 8 = 20480
    // bytes.
    EXPECT_EQ(std::memcmp(read.GetPoints(), sequential.GetPoints(), bytes.size() - 16), 0);

    log.console.entries.clear();
    // Write does not create missing folders. It returns false and logs the path together with the
    // system's reason.
    const std::string missing = dir.File("no/such/folder/out.dat");
    EXPECT_FALSE(sequential.Write(Corvane::GetMgrConsole(), missing));
    ASSERT_EQ(log.console.entries.size(), 1u);
    EXPECT_EQ(log.console.entries[0].text,
              "Can't open integrator Sequence file to write: " + missing + " (No such file or directory)\n");

    // A table with no sequences or with sequences of no points is refused.
    EXPECT_FALSE(SampleTable().Generate(nullptr, 0, 10));
    EXPECT_FALSE(SampleTable().Generate(nullptr, 10, 0));
}

TEST(SampleTable, WrittenFileGoesToTheUserCacheFolder)
{
    TempDir dir;
    {
        ScopedEnv cache("XDG_CACHE_HOME", dir.Path().c_str());
        EXPECT_EQ(SampleTable::CacheFilePath(), dir.File("corvane/Samples.dat"));
        // Asking for the path also creates the folder, so the caller can write there straight
        // away.
        EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "corvane"));
    }
    {
        // A relative cache folder is passed over, since it would depend on the working directory.
        // The path then falls back to .cache under the home folder.
        ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
        ScopedEnv home("HOME", dir.Path().c_str());
        EXPECT_EQ(SampleTable::CacheFilePath(), dir.File(".cache/corvane/Samples.dat"));
    }
    {
        ScopedEnv cache("XDG_CACHE_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        // With neither variable to go by there is no place to write, and an empty path says so. A
        // caller has to check for it before writing.
        EXPECT_EQ(SampleTable::CacheFilePath(), "");
    }
}
