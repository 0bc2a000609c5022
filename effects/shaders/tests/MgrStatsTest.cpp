/*
 * Drives the statistics manager and compares, byte for byte, what it writes. A test creates
 * statistics, triggers them, moves the current slot and then takes the bytes that a recording
 * wrapper gathered. A trigger counts in the slot that is current when it happens, and a dump
 * covers the slots from the last dumped one up to, but not including, the current one, so the
 * order of these calls decides every expected text. The ring has 64 slots, and slot 64 is slot 0
 * again. The environment variables must be in place before a manager is constructed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "effects/shaders/IPCWrapper.h"
#include "effects/shaders/MgrStats.h"
#include "effects/shaders/Stat.h"
#include "testsupport/TempDir.h"

namespace {

// Collects what is sent, in order.
class RecordingWrapper : public IPCWrapper
{
public:
    void Unblock() override {}
    bool WaitForClient() override { return true; }
    bool Connect() override { return true; }
    int GetCountBytesAvailable() override { return 0; }
    bool Poll() override { return true; }
    void Close() override {}
    int Receive(char*, int) override { return -1; }
    // Reports the full length, so the caller sees no short write. Appending by length keeps zero
    // bytes, which both the empty dump and the binary records contain.
    int Send(const char* data, size_t length) override
    {
        sent.append(data, length);
        return static_cast<int>(length);
    }
    // Empties the record as it returns it, so each expectation sees only the bytes sent since the
    // previous Take.
    std::string Take()
    {
        std::string bytes;
        bytes.swap(sent);
        return bytes;
    }

    std::string sent;
};

// The environment decides what a manager starts; each test states what it needs.
class StatsEnvironment
{
public:
    // A null value removes the variable instead of setting it to an empty text.
    StatsEnvironment(const char* tcpip, const char* file)
    {
        Set("MGR_STATS_DUMP_TCPIP", tcpip);
        Set("MGR_STATS_DUMP_FILE", file);
    }
    // Both variables end up unset, whatever they held before, so a later test starts from the same
    // state.
    ~StatsEnvironment()
    {
        unsetenv("MGR_STATS_DUMP_TCPIP");
        unsetenv("MGR_STATS_DUMP_FILE");
    }

private:
    static void Set(const char* name, const char* value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
};

// Lowest byte first, independent of the host's byte order: 8 gives 08 00 00 00.
std::string Le32(uint32_t value)
{
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

// Sends the low half of the bit pattern first. 1.5 has the bits 3FF8000000000000, so it becomes
// six zero bytes, then F8 and 3F.
std::string Le64(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Le32(static_cast<uint32_t>(bits)) + Le32(static_cast<uint32_t>(bits >> 32));
}

class MgrStatsTest : public ::testing::Test
{
protected:
    // Members are constructed in this order: the variables must be unset before the manager
    // exists, or it could start what they ask for.
    StatsEnvironment environment{nullptr, nullptr};
    MgrStats manager;
    RecordingWrapper wire;
};

TEST_F(MgrStatsTest, EmptyDumpIsBracesAndAZeroByte)
{
    manager.DumpStats(&wire);
    // The length is given because a plain literal would end at the zero byte and compare as two
    // characters.
    EXPECT_EQ(wire.Take(), std::string("{}\0", 3));

    // Statistics change nothing while no slot has passed.
    manager.CreateNewStat(nullptr, "a", Stat::TypeHitCount)->Trigger();
    manager.DumpStats(&wire);
    EXPECT_EQ(wire.Take(), std::string("{}\0", 3));
}

TEST_F(MgrStatsTest, DumpReportsThePassedSlotsAndResetsThem)
{
    Stat* hits = manager.CreateNewStat("caller text", "hits", Stat::TypeHitCount);
    EXPECT_STREQ(hits->GetText(), "caller text");
    hits->Trigger();
    hits->Trigger();
    hits->Trigger();
    // Slot 0 can be dumped only once it has been left; its three triggers then give the single
    // value 3. Unlike the empty dump, this text has no zero byte at its end.
    manager.SetCurrentSlot(1);
    manager.DumpStats(&wire);
    EXPECT_EQ(wire.Take(), "{ \"name\" : \"hits\", \"value\":[3]}");
    EXPECT_EQ(hits->GetCount(0), 0);
    EXPECT_EQ(manager.GetLastDumpedSlot(), 1);

    // The first dump moved the last dumped slot to 1, which is still the current one, so the range
    // is empty.
    manager.DumpStats(&wire);
    EXPECT_EQ(wire.Take(), std::string("{}\0", 3));
}

TEST_F(MgrStatsTest, DumpListsNewestFirstAndWrapsAroundTheRing)
{
    Stat* a = manager.CreateNewStat(nullptr, "a", Stat::TypeHitCount);
    Stat* b = manager.CreateNewStat(nullptr, "b", Stat::TypeTime);
    EXPECT_EQ(a->GetId(), 0);
    EXPECT_EQ(b->GetId(), 1);
    EXPECT_EQ(manager.GetCount(), 2);

    // This dump only moves the start of the next range to slot 62, close enough to the end for
    // that range to wrap.
    manager.SetCurrentSlot(62);
    manager.DumpStats(&wire);
    wire.Take();

    a->Trigger();                   // slot 62
    manager.SetCurrentSlot(63);
    a->Trigger();                   // slot 63
    a->Trigger();
    b->Trigger(0.25);               // timers are dumped by their counts too
    manager.SetCurrentSlot(64);     // wraps to 0
    EXPECT_EQ(manager.GetCurrentSlot(), 0);
    a->Trigger();
    manager.SetCurrentSlot(1);
    manager.DumpStats(&wire);
    // From 62 up to 1 the range is 62, 63 and 0. The first statistic has 1, 2 and 1 triggers
    // there, the second has 0, 1 and 0, and the one created last is written first.
    EXPECT_EQ(wire.Take(), "{ \"name\" : \"b\", \"value\":[0,1,0]},{ \"name\" : \"a\", \"value\":[1,2,1]}");
}

TEST_F(MgrStatsTest, SlotTexts)
{
    Stat* stat = manager.CreateNewStat(nullptr, "t", Stat::TypeTime);
    stat->Trigger(0.1);
    stat->Trigger(0.1);
    EXPECT_EQ(stat->GetCount(0), 2);
    EXPECT_DOUBLE_EQ(stat->GetTime(0), 0.2);
    stat->Clear();
    EXPECT_EQ(stat->GetCount(0), 0);
    EXPECT_EQ(stat->GetTime(0), 0.0);

    stat->Trigger(0.1);
    stat->DumpTime(&wire, 0);
    EXPECT_EQ(wire.Take(), "0.100000");
    stat->DumpHitCount(&wire, 0);
    EXPECT_EQ(wire.Take(), "1");
    // Both were reset by their dump.
    stat->DumpTime(&wire, 0);
    stat->DumpHitCount(&wire, 0);
    // Two texts in a row: the time "0.000000" followed by the count "0".
    EXPECT_EQ(wire.Take(), "0.0000000");

    // A statistic that keeps its values, and slots outside the ring.
    std::atomic<int> slot{5};
    // The statistic reads its slot through the pointer, so the slot is declared first and outlives
    // it. Here it counts in slot 5.
    Stat keeping(nullptr, "k", false, 9, nullptr, &slot, Stat::TypeHitCount);
    keeping.Trigger();
    keeping.DumpHitCount(&wire, 5);
    keeping.DumpHitCount(&wire, 5);
    keeping.DumpHitCount(&wire, -1);
    keeping.DumpTime(&wire, 64);
    // One "1" from each dump of slot 5, as the first did not reset it. Slots -1 and 64 lie outside
    // the ring and write nothing.
    EXPECT_EQ(wire.Take(), "11");
}

TEST_F(MgrStatsTest, NewStatisticRecords)
{
    Stat* a = manager.CreateNewStat(nullptr, "a", Stat::TypeHitCount);
    manager.CreateNewStat(nullptr, "time", Stat::TypeTime);
    manager.CreateNewStat(nullptr, "", 7);

    // A record is a byte 1, the name's length, the name without a terminator, a type byte and the
    // id. The unknown type 7 is sent as type byte 0, and an empty name is allowed.
    const std::string recordA = std::string("\x01", 1) + Le32(1) + "a" + std::string("\x01", 1) + Le32(0);
    const std::string recordTime = std::string("\x01", 1) + Le32(4) + "time" + std::string("\x02", 1) + Le32(1);
    const std::string recordOther = std::string("\x01", 1) + Le32(0) + std::string("\x00", 1) + Le32(2);

    manager.SendNewStats(&wire, nullptr);
    EXPECT_EQ(wire.Take(), recordOther + recordTime + recordA);
    // Sending stops at the given statistic, so a client that already knows it gets only the newer
    // ones; null sends them all.
    manager.SendNewStats(&wire, a);
    EXPECT_EQ(wire.Take(), recordOther + recordTime);
}

TEST_F(MgrStatsTest, DataRecords)
{
    Stat* hits = manager.CreateNewStat(nullptr, "h", Stat::TypeHitCount);
    Stat* time = manager.CreateNewStat(nullptr, "t", Stat::TypeTime);
    Stat* other = manager.CreateNewStat(nullptr, "o", 5);
    manager.SetCurrentSlot(2);
    manager.DumpStats(&wire);
    hits->Trigger();
    time->Trigger(1.5);
    manager.SetCurrentSlot(3);
    hits->Trigger();
    hits->Trigger();
    wire.Take();

    // The range runs from the last dumped slot 2 up to 4, so it holds slots 2 and 3. A record is a
    // byte 2, the id, the payload's size in bytes and the values: two counts of 4 bytes make 8,
    // two times of 8 bytes make 16. A type that is neither carries no payload.
    manager.DumpStat(&wire, hits, 4);
    EXPECT_EQ(wire.Take(), std::string("\x02", 1) + Le32(0) + Le32(8) + Le32(1) + Le32(2));
    manager.DumpStat(&wire, time, 4);
    EXPECT_EQ(wire.Take(), std::string("\x02", 1) + Le32(1) + Le32(16) + Le64(1.5) + Le64(0.0));
    manager.DumpStat(&wire, other, 4);
    EXPECT_EQ(wire.Take(), std::string("\x02", 1) + Le32(2) + Le32(0));
    // An empty range, then ends the ring cannot serve.
    manager.DumpStat(&wire, hits, 2);
    EXPECT_EQ(wire.Take(), std::string("\x02", 1) + Le32(0) + Le32(0));
    // 1 lies before the last dumped slot, 65 beyond the ring, and -1 is negative. Not even a
    // record header is sent for them.
    for (int end : {1, 65, -1})
    {
        manager.DumpStat(&wire, hits, end);
        EXPECT_EQ(wire.Take(), "") << end;
    }
    // Unlike DumpStats, dumping a single statistic does not move the start of the range.
    EXPECT_EQ(manager.GetLastDumpedSlot(), 2);
}

TEST_F(MgrStatsTest, ConcurrentTriggersLoseNothing)
{
    Stat* stat = manager.CreateNewStat(nullptr, "busy", Stat::TypeTime);
    constexpr int kThreads = 4;
    constexpr int kTriggers = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([stat] {
            for (int i = 0; i < kTriggers; ++i)
                stat->Trigger(1.0);
        });
    for (std::thread& thread : threads)
        thread.join();
    // Whole numbers this small add up exactly in a double, so one lost update would show in either
    // total: both must be 80000.
    EXPECT_EQ(stat->GetCount(0), kThreads * kTriggers);
    EXPECT_EQ(stat->GetTime(0), static_cast<double>(kThreads * kTriggers));
}

TEST(MgrStatsEnvironmentTest, WithoutVariablesNothingStarts)
{
    StatsEnvironment environment(nullptr, nullptr);
    MgrStats manager;
    EXPECT_FALSE(manager.IsServerRunning());
    EXPECT_FALSE(manager.HasDumpFile());
}

TEST(MgrStatsEnvironmentTest, DumpFileReceivesTheDump)
{
    Corvane::Testing::TempDir folder;
    const std::string path = folder.File("stats.txt");
    Corvane::Testing::WriteFileText(path, "old content");
    StatsEnvironment environment(nullptr, path.c_str());
    {
        MgrStats manager;
        EXPECT_FALSE(manager.IsServerRunning());
        ASSERT_TRUE(manager.HasDumpFile());
        // Constructing the manager already empties an existing file.
        EXPECT_EQ(Corvane::Testing::ReadFileText(path), "");

        manager.Dump();
        Stat* stat = manager.CreateNewStat(nullptr, "frames", Stat::TypeHitCount);
        stat->Trigger();
        manager.SetCurrentSlot(1);
        manager.Dump();
        // Read while the manager still lives, so each dump must reach the file by itself. The
        // second dump is appended to the first, which was empty and left three bytes.
        EXPECT_EQ(Corvane::Testing::ReadFileText(path), std::string("{}\0", 3) + "{ \"name\" : \"frames\", \"value\":[1]}");
    }
}

}
