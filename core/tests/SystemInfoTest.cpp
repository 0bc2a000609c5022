/*
 * Checks the counting of packages, cores and NUMA nodes, the parsing of a process's memory figures
 * and the estimate of available memory. The parsers take paths or texts as arguments, so most
 * tests feed them a fake directory tree or literal strings and compare exact numbers. The
 * processor reader gets sysfs paths plus cpuinfo as its fallback, and must answer false rather
 * than give a partial count. Tests against the real machine assert relations instead, such as a
 * peak not being below the current value.
 */
#include "core/SystemInfo.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

using namespace Corvane;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

struct Cpu
{
    int index;
    int package;
    int core;
    int die = 0;
};

// Writes the part of /sys/devices/system/cpu and /sys/devices/system/node that is read.
class FakeSysfs
{
public:
    // The online text and the cpus list are independent, which lets a test describe offline
    // processors or an online one without topology. A null nodesOnline creates no node directory
    // at all.
    FakeSysfs(const std::string& online, const std::vector<Cpu>& cpus, const char* nodesOnline)
    {
        std::filesystem::create_directories(CpuRoot());
        WriteFileText(CpuRoot() + "/online", online + "\n");
        for (const Cpu& cpu : cpus) {
            const std::string topology = CpuRoot() + "/cpu" + std::to_string(cpu.index) + "/topology";
            std::filesystem::create_directories(topology);
            WriteFileText(topology + "/physical_package_id", std::to_string(cpu.package) + "\n");
            WriteFileText(topology + "/core_id", std::to_string(cpu.core) + "\n");
            WriteFileText(topology + "/die_id", std::to_string(cpu.die) + "\n");
        }
        if (nodesOnline) {
            std::filesystem::create_directories(NodeRoot());
            WriteFileText(NodeRoot() + "/online", std::string(nodesOnline) + "\n");
        }
    }

    std::string CpuRoot() const { return _dir.File("cpu"); }
    std::string NodeRoot() const { return _dir.File("node"); }
    // The constructor does not create this file, so when the sysfs part is unusable the fallback
    // finds nothing to read.
    std::string Cpuinfo() const { return _dir.File("cpuinfo"); }

private:
    TempDir _dir;
};

// Eight logical processors as four cores with two threads each.
std::vector<Cpu> FourHyperThreadedCores()
{
    std::vector<Cpu> cpus;
    // i % 4 makes 0 and 4 share a core, 1 and 5 the next, so siblings are not neighbours in the
    // numbering.
    for (int i = 0; i < 8; ++i)
        cpus.push_back({i, 0, i % 4});
    return cpus;
}

std::tuple<int, int, int, int> Counts(const ProcessorInfo& info)
{
    return {info.packageCount, info.coreCount, info.hyperThreadedCoreCount, info.numaNodeCount};
}

}

TEST(ProcessorInfo, CountsTheTopologyOfSysfs)
{
    struct Case
    {
        const char* what;
        std::string online;
        std::vector<Cpu> cpus;
        const char* nodes;
        std::tuple<int, int, int, int> expected; // packages, cores, hyper-threaded cores, nodes
    };
    // A core is identified by package, die and core number together. By core number alone, the
    // two-package row would give 2 cores instead of 4, and the two dies would merge into one
    // hyper-threaded core. In the offline row, processor 2 has topology files but is missing from
    // 0-1,3, so cores 0 and 2 remain and only core 0 has two threads.
    const Case cases[] = {
        {"four cores, all hyper-threaded", "0-7", FourHyperThreadedCores(), "0", {1, 4, 4, 1}},
        {"two packages reusing core numbers", "0-3", {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}}, "0-1", {2, 4, 0, 2}},
        {"dies of one package reusing core numbers", "0-1", {{0, 0, 0, 0}, {1, 0, 0, 1}}, "0", {1, 2, 0, 1}},
        {"offline processors do not count", "0-1,3", {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}}, "0", {1, 2, 1, 1}},
        {"a kernel without NUMA has one node", "0", {{0, 0, 0}}, nullptr, {1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSysfs sysfs(c.online, c.cpus, c.nodes);
        // -1 is no valid count, so a field the reader fails to write shows up.
        ProcessorInfo info {-1, -1, -1, -1};
        ASSERT_TRUE(SystemInfoDetail::ReadProcessorInfo(sysfs.CpuRoot(), sysfs.NodeRoot(), sysfs.Cpuinfo(), info));
        EXPECT_EQ(Counts(info), c.expected);
    }
}

TEST(ProcessorInfo, FallsBackToCpuinfo)
{
    struct Case
    {
        const char* what;
        const char* cpuinfo;
        std::tuple<int, int, int, int> expected;
    };
    // In the first text processors 0 and 1 share core 0 and processor 2 has core 1: two cores, one
    // hyper-threaded. The second text ends without a blank line, so the last processor must also
    // be counted at the end of the text.
    const Case cases[] = {
        {"topology given",
         "processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\n\n"
         "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 0\n\n"
         "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 1\n\n",
         {1, 2, 1, 1}},
        {"no topology: every processor is a core", "processor : 0\nBogoMIPS : 50\n\nprocessor : 1\nBogoMIPS : 50\n",
         {1, 2, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFileText(dir.File("cpuinfo"), c.cpuinfo);
        ProcessorInfo info {};
        ASSERT_TRUE(SystemInfoDetail::ReadProcessorInfo(dir.File("no-cpu"), dir.File("no-node"), dir.File("cpuinfo"), info));
        EXPECT_EQ(Counts(info), c.expected);
    }
}

TEST(ProcessorInfo, UnreadableOrMalformedSourcesAnswerFalseWithZeroCounts)
{
    // Empty, not a number, reversed, without an end and without a start. The topology and node
    // files beside them are valid, so the online text alone causes the failure.
    const char* onlineTexts[] = {"", "garbage", "3-1", "0-", "-2"};
    for (const char* online : onlineTexts) {
        SCOPED_TRACE(online);
        FakeSysfs sysfs(online, {{0, 0, 0}}, "0");
        ProcessorInfo info {-1, -1, -1, -1};
        EXPECT_FALSE(SystemInfoDetail::ReadProcessorInfo(sysfs.CpuRoot(), sysfs.NodeRoot(), sysfs.Cpuinfo(), info));
        EXPECT_EQ(Counts(info), std::make_tuple(0, 0, 0, 0));
    }

    // An online processor without its topology files is not guessed at.
    FakeSysfs missingTopology("0-1", {{0, 0, 0}}, "0");
    ProcessorInfo info {};
    EXPECT_FALSE(SystemInfoDetail::ReadProcessorInfo(missingTopology.CpuRoot(), missingTopology.NodeRoot(),
                                                     missingTopology.Cpuinfo(), info));

    TempDir dir;
    // Readable, but without a processor entry, so the fallback has nothing to count.
    WriteFileText(dir.File("cpuinfo"), "vendor : nobody\n");
    EXPECT_FALSE(SystemInfoDetail::ReadProcessorInfo(dir.File("x"), dir.File("y"), dir.File("cpuinfo"), info));
}

TEST(ProcessorInfo, ThisMachine)
{
    ProcessorInfo info {};
    ASSERT_TRUE(GetProcessorInfo(info));
    EXPECT_GE(info.packageCount, 1);
    EXPECT_GE(info.coreCount, info.packageCount);
    EXPECT_LE(info.hyperThreadedCoreCount, info.coreCount);
    EXPECT_GE(info.numaNodeCount, 1);
}

TEST(MemoryInfo, ParsesStatusAndStat)
{
    const std::string status = "Name:\tprog\nVmPeak:\t  9000 kB\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\n"
                               "VmData:\t     300 kB\nVmStk:\t     132 kB\nVmSwap:\t       0 kB\n";
    // A command name with spaces and parentheses must not shift the fields.
    const std::string stat = "4242 (we ird) (x) S 1 4242 4242 0 -1 4194560 77 5 3 0 1 1 0 0 20 0 1 0 100 2000 500\n";
    // The stat fields must be counted from the last closing parenthesis: 77 is the eighth value
    // after it and 3 the tenth. Counting from the first one would pick 4194560 and 5. The pagefile
    // figure is VmData plus VmStk, 300 + 132 = 432; VmSwap is zero here.
    MemoryInfo info {};
    ASSERT_TRUE(SystemInfoDetail::ParseMemoryInfo(status, stat, info));
    EXPECT_EQ(info.workingSetSizeKB, 1024u);
    EXPECT_EQ(info.peakWorkingSetSizeKB, 2048u);
    EXPECT_EQ(info.pagefileUsageKB, 432u);
    EXPECT_EQ(info.pageFaultCount, 80u); // minor 77 + major 3; the children's 5 do not count
}

TEST(MemoryInfo, RefusesIncompleteSources)
{
    const std::string status = "VmHWM:\t 2 kB\nVmRSS:\t 1 kB\nVmData:\t 3 kB\nVmStk:\t 4 kB\n";
    const std::string stat = "1 (p) S 1 1 1 0 -1 0 7 0 1 0\n";
    struct Case
    {
        const char* what;
        std::string status;
        std::string stat;
    };
    const Case cases[] = {
        {"no VmRSS", "VmHWM:\t 2 kB\nVmData:\t 3 kB\nVmStk:\t 4 kB\n", stat},
        {"value missing", "VmHWM:\t kB\nVmRSS:\t 1 kB\nVmData:\t 3 kB\nVmStk:\t 4 kB\n", stat},
        {"stat without command", status, "1 p S 1 1 1"},
        {"stat cut short", status, "1 (p) S 1 1 1 0 -1 0 7"},
        {"empty", "", ""},
    };
    MemoryInfo info {};
    // Proves that the unaltered pair parses, so each failure below comes from what its row
    // changes. The pair has no VmSwap line, so that line is optional. The shortened stat ends at
    // the minor faults, before the major ones.
    ASSERT_TRUE(SystemInfoDetail::ParseMemoryInfo(status, stat, info));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryInfo failed {1, 1, 1, 1, 1};
        EXPECT_FALSE(SystemInfoDetail::ParseMemoryInfo(c.status, c.stat, failed));
    }
}

TEST(MemoryInfo, ThisProcess)
{
    MemoryInfo before {};
    ASSERT_TRUE(GetMemoryInfo(before));
    EXPECT_GT(before.workingSetSizeKB, 0u);
    EXPECT_GE(before.peakWorkingSetSizeKB, before.workingSetSizeKB);
    EXPECT_GT(before.pagefileUsageKB, 0u);
    EXPECT_GE(before.peakPagefileUsageKB, before.pagefileUsageKB);
    EXPECT_GT(before.pageFaultCount, 0u);

    // Touch fresh private memory: the private figure and its peak grow, and the peak stays.
    {
        // Filling with 1 writes to every page, so the kernel has to back all 64 MiB. The checks
        // ask for 60 << 10 = 61440 KB of these 65536 KB, leaving a margin of 4096 KB.
        std::vector<char> block(64 << 20, 1);
        MemoryInfo during {};
        ASSERT_TRUE(GetMemoryInfo(during));
        EXPECT_GE(during.pagefileUsageKB, before.pagefileUsageKB + (60 << 10));
        EXPECT_GE(during.peakWorkingSetSizeKB, before.workingSetSizeKB + (60 << 10));
        EXPECT_GT(during.pageFaultCount, before.pageFaultCount);
        EXPECT_EQ(block[12345], 1);
    }
    // The block is destroyed by now, so a current figure could fall back, but the peak may not.
    MemoryInfo after {};
    ASSERT_TRUE(GetMemoryInfo(after));
    EXPECT_GE(after.peakPagefileUsageKB, before.pagefileUsageKB + (60 << 10));
}

TEST(AvailableMemory, TheKernelsEstimateWithinTheControlGroupsLimit)
{
    const std::string meminfo = "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   20000000 kB\n";
    struct Case
    {
        const char* what;
        std::string meminfo, limit, usage;
        bool read;
        uint64_t bytes;
    };
    // The result is the smaller of MemAvailable and limit minus usage. 8000000000 - 3000000000 =
    // 5000000000 is below 20480000000, so the limit wins; the huge v1 value leaves far more and
    // changes nothing. With usage above the limit an unsigned subtraction would wrap round, so the
    // answer has to be 0.
    const Case cases[] = {
        {"no control group", meminfo, "", "", true, 20000000ull * 1024},
        {"v2 without a limit", meminfo, "max\n", "5000000000\n", true, 20000000ull * 1024},
        {"v1 without a limit", meminfo, "9223372036854771712\n", "15546150912\n", true, 20000000ull * 1024},
        {"a limit that leaves less", meminfo, "8000000000\n", "3000000000\n", true, 5000000000ull},
        {"a limit used up", meminfo, "8000000000\n", "9000000000\n", true, 0},
        {"no MemAvailable line", "MemTotal: 24000000 kB\n", "", "", false, 0},
        {"a malformed MemAvailable line", "MemAvailable: many\n", "", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 7 matches no expected value, so a success that writes nothing is caught.
        uint64_t bytes = 7;
        EXPECT_EQ(SystemInfoDetail::ParseAvailableMemory(c.meminfo, c.limit, c.usage, bytes), c.read);
        if (c.read) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    uint64_t here = 0;
    ASSERT_TRUE(GetAvailableMemory(here));
    EXPECT_GT(here, 0u);
}
