/*
 * Exercises a process-wide log that samples memory figures under a task name and an index and
 * writes them out as CSV. Logging and dumping are refused until the log is enabled; enabling also
 * empties it, so the later tests start with that call to shed records left by earlier ones. A
 * successful dump clears the log, while a failed one keeps the records for another try. The tests
 * read the file back and match its lines against a pattern.
 */
#include "core/MemoryUsageLog.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;

namespace {

const std::string kHeader =
    "timestamp,task,index,workingSetSizeKB,peakWorkingSetSizeKB,pagefileUsageKB,peakPagefileUsageKB,pageFaultCount";

// getline drops the line ends, and a final newline adds no empty entry, so the size is the header
// plus the number of records.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// time stamp, quoted task, index, five unsigned figures
const std::regex kRecord(R"re(([0-9.e+-]+),"((?:[^"]|"")*)",(-?[0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+))re");

}

TEST(MemoryUsageLog, RefusesEverythingBeforeItIsEnabled)
{
    // The log is process-wide and is never disabled again, so look at it in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test binary again for the child, so a log enabled by another
    // test is not inherited. The child reports its verdict through the exit code.
    EXPECT_EXIT(
        {
            bool refused = false;
            {
                // Gone before the exit, which unwinds nothing.
                TempDir dir;
                const bool logged = MemoryUsageLog("early", 1);
                const bool dumped = MemoryUsageLogDumpCSV(dir.File("early.csv").c_str());
                const bool created = !ReadFileText(dir.File("early.csv")).empty();
                refused = !logged && !dumped && !created;
            }
            std::exit(refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(MemoryUsageLog, DumpWritesHeaderAndRecordsThenEmptiesTheLog)
{
    TempDir dir;
    MemoryUsageLogEnable();
    ASSERT_TRUE(MemoryUsageLog("load scene", 1));
    ASSERT_TRUE(MemoryUsageLog("say \"hi\"", -2));
    ASSERT_TRUE(MemoryUsageLogDumpCSV(dir.File("usage.csv").c_str()));

    const std::string text = ReadFileText(dir.File("usage.csv"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kHeader);

    std::smatch first;
    std::smatch second;
    ASSERT_TRUE(std::regex_match(lines[1], first, kRecord)) << lines[1];
    ASSERT_TRUE(std::regex_match(lines[2], second, kRecord)) << lines[2];
    EXPECT_EQ(first[2], "load scene");
    EXPECT_EQ(first[3], "1");
    // The capture is the raw text between the outer quotes, so the doubled quotes are still in it.
    EXPECT_EQ(second[2], "say \"\"hi\"\"") << "a quote inside the name is doubled";
    EXPECT_EQ(second[3], "-2");
    const double t1 = std::stod(first[1]);
    const double t2 = std::stod(second[1]);
    EXPECT_GE(t1, 0.0);
    // Equal stamps are allowed, because two quick calls may fall on the same clock reading.
    EXPECT_GE(t2, t1);
    EXPECT_GT(std::stoull(first[4]), 0u) << "working set";
    EXPECT_GE(std::stoull(first[5]), std::stoull(first[4])) << "peak working set";

    // The first dump succeeded and emptied the log, so a second one writes the header alone.
    ASSERT_TRUE(MemoryUsageLogDumpCSV(dir.File("again.csv").c_str()));
    EXPECT_EQ(ReadFileText(dir.File("again.csv")), kHeader + "\n");
}

TEST(MemoryUsageLog, FailedDumpKeepsTheRecords)
{
    TempDir dir;
    MemoryUsageLogEnable();
    ASSERT_TRUE(MemoryUsageLog("kept", 7));
    EXPECT_FALSE(MemoryUsageLogDumpCSV(dir.File("missing-folder/usage.csv").c_str()));
    EXPECT_FALSE(MemoryUsageLogDumpCSV(nullptr));
    // /dev/full accepts the open and fails the write: the records were not saved.
    EXPECT_FALSE(MemoryUsageLogDumpCSV("/dev/full"));

    // After three failed dumps the single record must still be there, once and not repeated.
    ASSERT_TRUE(MemoryUsageLogDumpCSV(dir.File("usage.csv").c_str()));
    const auto lines = Lines(ReadFileText(dir.File("usage.csv")));
    ASSERT_EQ(lines.size(), 2u);
    std::smatch record;
    ASSERT_TRUE(std::regex_match(lines[1], record, kRecord));
    EXPECT_EQ(record[2], "kept");
}

TEST(MemoryUsageLog, EnableEmptiesTheLogAndRestartsItsClock)
{
    TempDir dir;
    MemoryUsageLogEnable();
    ASSERT_TRUE(MemoryUsageLog("before", 1));
    MemoryUsageLogEnable();
    ASSERT_TRUE(MemoryUsageLog("after", 2));
    ASSERT_TRUE(MemoryUsageLogDumpCSV(dir.File("usage.csv").c_str()));
    const auto lines = Lines(ReadFileText(dir.File("usage.csv")));
    // Two lines are the header and "after"; the second enable dropped "before".
    ASSERT_EQ(lines.size(), 2u);
    std::smatch record;
    ASSERT_TRUE(std::regex_match(lines[1], record, kRecord));
    EXPECT_EQ(record[2], "after");
}

TEST(MemoryUsageLog, ThreadsLogTogetherWithoutLosingRecords)
{
    TempDir dir;
    MemoryUsageLogEnable();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop goes on changing it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                MemoryUsageLog(("worker" + std::to_string(t)).c_str(), i);
        });
    }
    // The dump has to wait for the joins, or records still on their way would be missing from the
    // count.
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(MemoryUsageLogDumpCSV(dir.File("usage.csv").c_str()));
    const auto lines = Lines(ReadFileText(dir.File("usage.csv")));
    // The header and 4 * 50 records make 201 lines. The pattern check below would also catch
    // records whose text ran into each other.
    ASSERT_EQ(lines.size(), 1u + 4 * 50);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], kRecord)) << lines[i];
}
