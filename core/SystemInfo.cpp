/*
 * Gathers processor counts and memory figures by parsing kernel text files. The public functions
 * pass the real paths or texts to the SystemInfoDetail parsers, which take their sources as
 * arguments. Processor topology comes from sysfs, and from cpuinfo only when that fails. The one
 * piece of shared state is an atomic peak of private memory, which GetMemoryInfo raises from call
 * to call.
 */
#include "core/SystemInfo.h"

#include <atomic>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

namespace Corvane {

namespace {

// Reads to the end of the stream rather than by file size, because files under /proc and /sys do
// not report their true length. An empty file answers true with an empty text.
bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// Digits at the start are enough, so a trailing newline does not matter. An unreadable file leaves
// value untouched, while a text without a number sets it to 0.
bool ReadInt(const std::string& path, long& value)
{
    std::string text;
    if (!ReadText(path, text))
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str();
}

// The kernel's list format: "0-3,8,10-11". Answers false on anything else.
bool ParseIndexList(const std::string& text, std::vector<int>& indices)
{
    indices.clear();
    std::string list = text;
    while (!list.empty() && (list.back() == '\n' || list.back() == ' '))
        list.pop_back();
    // An empty list is valid and gives no indices; a caller that needs at least one must check for
    // itself.
    if (list.empty())
        return true;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        char* end = nullptr;
        const long first = std::strtol(item.c_str(), &end, 10);
        if (end == item.c_str() || first < 0)
            return false;
        // A single number counts as a range of one, so "0-3,8" gives 0, 1, 2, 3 and 8.
        long last = first;
        if (*end == '-') {
            const char* start = end + 1;
            last = std::strtol(start, &end, 10);
            if (end == start || last < first)
                return false;
        }
        // Refuses leftover text after the number, and caps the span so that a malformed range
        // cannot fill memory. Indices of earlier items stay in the vector on failure, so callers
        // must go by the answer.
        if (*end != '\0' || last - first > 65536)
            return false;
        for (long i = first; i <= last; ++i)
            indices.push_back(static_cast<int>(i));
    }
    return true;
}

// Expects info zeroed: the hyper-threaded count is incremented in place, and a node count of 0 is
// taken to mean that none was read.
bool ReadFromSysfs(const std::string& cpuRoot, const std::string& nodeRoot, ProcessorInfo& info)
{
    std::string online;
    std::vector<int> cpus;
    if (!ReadText(cpuRoot + "/online", online) || !ParseIndexList(online, cpus) || cpus.empty())
        return false;

    // Logical processors per core; a core is identified by package, die and core number.
    std::map<std::tuple<long, long, long>, int> threadsPerCore;
    std::set<long> packages;
    for (int cpu : cpus) {
        const std::string topology = cpuRoot + "/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0;
        long core = 0;
        long die = 0;
        if (!ReadInt(topology + "physical_package_id", package) || !ReadInt(topology + "core_id", core))
            return false;
        // The answer is ignored because not every kernel provides die_id; die then stays 0 and the
        // package and core numbers decide.
        ReadInt(topology + "die_id", die);
        packages.insert(package);
        // Processors with the same triple share a core: 8 processors in 4 pairs give 4 entries of
        // 2, hence 4 cores, all of them hyper-threaded.
        ++threadsPerCore[{package, die, core}];
    }

    info.packageCount = static_cast<int32_t>(packages.size());
    info.coreCount = static_cast<int32_t>(threadsPerCore.size());
    for (const auto& core : threadsPerCore) {
        if (core.second > 1)
            ++info.hyperThreadedCoreCount;
    }

    std::string nodesText;
    std::vector<int> nodes;
    if (ReadText(nodeRoot + "/online", nodesText) && ParseIndexList(nodesText, nodes))
        info.numaNodeCount = static_cast<int32_t>(nodes.size());
    // A kernel without NUMA support still runs on one memory node.
    if (info.numaNodeCount == 0)
        info.numaNodeCount = 1;
    return true;
}

// /proc/cpuinfo: one block per logical processor, with "physical id" and "core id" on machines
// that report their topology; without them every processor counts as its own core.
bool ReadFromCpuinfo(const std::string& cpuinfoPath, ProcessorInfo& info)
{
    std::string text;
    if (!ReadText(cpuinfoPath, text))
        return false;

    std::map<std::pair<long, long>, int> threadsPerCore;
    std::set<long> packages;
    int processors = 0;
    long package = -1;
    long core = -1;
    bool inBlock = false;
    // Books the processor block read so far and resets the ids. The inBlock guard makes a repeated
    // call harmless, as when a blank line and then a "processor" line both end the same block.
    auto finishBlock = [&] {
        if (!inBlock)
            return;
        ++processors;
        // Without both ids the running processor number stands in for the core, which keeps the
        // keys of such processors apart within package 0.
        if (package < 0 || core < 0) {
            package = 0;
            core = processors;
        }
        packages.insert(package);
        ++threadsPerCore[{package, core}];
        package = core = -1;
        inBlock = false;
    };

    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // A line without a colon, normally the blank separator, ends the block.
        if (colon == std::string::npos) {
            finishBlock();
            continue;
        }
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        // Values that are not numbers, such as a model name, come out as 0; that does no harm
        // because value is used only for the two id keys.
        const long value = std::strtol(line.c_str() + colon + 1, nullptr, 10);
        if (key == "processor") {
            finishBlock();
            inBlock = true;
        } else if (key == "physical id") {
            package = value;
        } else if (key == "core id") {
            core = value;
        }
    }
    // The text may end without a blank line, which would leave the last processor uncounted.
    finishBlock();
    if (processors == 0)
        return false;

    info.packageCount = static_cast<int32_t>(packages.size());
    info.coreCount = static_cast<int32_t>(threadsPerCore.size());
    for (const auto& entry : threadsPerCore) {
        if (entry.second > 1)
            ++info.hyperThreadedCoreCount;
    }
    info.numaNodeCount = 1;
    return true;
}

// Value of a "Key:   1234 kB" line of /proc/<pid>/status.
bool StatusField(const std::string& status, const char* key, uint64_t& value)
{
    // The colon stops a key from matching a longer one that begins with it, and the comparison is
    // made only at line starts.
    const std::string prefix = std::string(key) + ":";
    size_t at = 0;
    while (at < status.size()) {
        size_t end = status.find('\n', at);
        if (end == std::string::npos)
            end = status.size();
        if (status.compare(at, prefix.size(), prefix) == 0) {
            const char* start = status.c_str() + at + prefix.size();
            char* stop = nullptr;
            // strtoull skips the padding and stops before the unit, so the number is returned in
            // whatever unit the line uses.
            value = std::strtoull(start, &stop, 10);
            return stop != start;
        }
        at = end + 1;
    }
    return false;
}

// Highest private memory seen so far, in kB, shared by all threads that call GetMemoryInfo; it
// only grows.
std::atomic<uint64_t> g_peakPrivateKB {0};

}

namespace SystemInfoDetail {

bool ReadProcessorInfo(const std::string& cpuRoot, const std::string& nodeRoot, const std::string& cpuinfoPath,
                       ProcessorInfo& info)
{
    // Each source adds to counters in info, so each attempt starts from zeroes.
    info = ProcessorInfo {};
    if (ReadFromSysfs(cpuRoot, nodeRoot, info))
        return true;
    info = ProcessorInfo {};
    if (ReadFromCpuinfo(cpuinfoPath, info))
        return true;
    info = ProcessorInfo {};
    return false;
}

bool ParseMemoryInfo(const std::string& status, const std::string& stat, MemoryInfo& info)
{
    info = MemoryInfo {};
    uint64_t rss = 0;
    uint64_t hwm = 0;
    uint64_t data = 0;
    uint64_t stack = 0;
    // All four fields are required; kernel threads, for example, have no Vm lines, and the answer
    // is then false with info zeroed.
    if (!StatusField(status, "VmRSS", rss) || !StatusField(status, "VmHWM", hwm)
        || !StatusField(status, "VmData", data) || !StatusField(status, "VmStk", stack))
        return false;

    // The command name in parentheses may hold spaces and parentheses itself; the fields after
    // the last ')' are: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long long skip = 0;
    uint64_t minorFaults = 0;
    uint64_t childMinorFaults = 0;
    uint64_t majorFaults = 0;
    // The six skipped numbers run from ppid to flags; skip is signed because tpgid is -1 without a
    // terminal. A short or malformed line puts the stream in a failed state, which is tested once
    // afterwards.
    fields >> state >> skip >> skip >> skip >> skip >> skip >> skip >> minorFaults >> childMinorFaults >> majorFaults;
    if (!fields)
        return false;

    info.workingSetSizeKB = rss;
    info.peakWorkingSetSizeKB = hwm;
    info.pagefileUsageKB = data + stack;
    info.pageFaultCount = minorFaults + majorFaults;
    return true;
}

}

bool SystemInfoDetail::ParseAvailableMemory(const std::string& meminfo, const std::string& limit,
                                            const std::string& usage, uint64_t& bytes)
{
    uint64_t kb = 0;
    if (!StatusField(meminfo, "MemAvailable", kb))
        return false;
    // meminfo counts in kB, the control group files in bytes.
    uint64_t available = kb * 1024;
    char* end = nullptr;
    const unsigned long long cap = std::strtoull(limit.c_str(), &end, 10);
    // "max" and an empty text have no leading digits, so end stays at the start and the kernel's
    // estimate stands alone.
    if (end != limit.c_str()) {
        const unsigned long long used = std::strtoull(usage.c_str(), nullptr, 10);
        // The comparison avoids a wrapped unsigned difference: a cap of 500 leaves 300 with 200
        // used, and 0 with 600 used.
        available = std::min<uint64_t>(available, cap > used ? cap - used : 0);
    }
    bytes = available;
    return true;
}

bool GetAvailableMemory(uint64_t& bytes)
{
    std::string meminfo, limit, usage;
    if (!ReadText("/proc/meminfo", meminfo))
        return false;
    // Limit and usage must come from the same cgroup version. If either file of a pair cannot be
    // read, both texts are cleared, because a limit without its usage would count as wholly free.
    if (!ReadText("/sys/fs/cgroup/memory.max", limit) || !ReadText("/sys/fs/cgroup/memory.current", usage)) {
        limit.clear();
        usage.clear();
        if (!ReadText("/sys/fs/cgroup/memory/memory.limit_in_bytes", limit) ||
            !ReadText("/sys/fs/cgroup/memory/memory.usage_in_bytes", usage)) {
            limit.clear();
            usage.clear();
        }
    }
    return SystemInfoDetail::ParseAvailableMemory(meminfo, limit, usage, bytes);
}

bool GetProcessorInfo(ProcessorInfo& info)
{
    return SystemInfoDetail::ReadProcessorInfo("/sys/devices/system/cpu", "/sys/devices/system/node", "/proc/cpuinfo",
                                               info);
}

bool GetMemoryInfo(MemoryInfo& info)
{
    std::string status;
    std::string stat;
    if (!ReadText("/proc/self/status", status) || !ReadText("/proc/self/stat", stat)
        || !SystemInfoDetail::ParseMemoryInfo(status, stat, info)) {
        // When a file could not be read, the parser never ran and info still holds the caller's
        // old values.
        info = MemoryInfo {};
        return false;
    }
    uint64_t peak = g_peakPrivateKB.load();
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has stored one at least as large.
    while (info.pagefileUsageKB > peak && !g_peakPrivateKB.compare_exchange_weak(peak, info.pagefileUsageKB)) {
    }
    // After a successful exchange peak still holds the older value: with 900 before and 1000 now,
    // the maximum gives 1000.
    info.peakPagefileUsageKB = std::max(peak, info.pagefileUsageKB);
    return true;
}

}
