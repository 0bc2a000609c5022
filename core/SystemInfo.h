#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

struct ProcessorInfo
{
    int32_t packageCount;
    int32_t coreCount;
    // Cores that run more than one logical processor.
    int32_t hyperThreadedCoreCount;
    int32_t numaNodeCount;
};

struct MemoryInfo
{
    uint64_t workingSetSizeKB;     // resident set
    uint64_t peakWorkingSetSizeKB; // its high-water mark
    // Private memory the process has committed (data, heap, anonymous mappings and stack). The
    // kernel keeps no high-water mark of it, so the peak is the largest value this process's
    // calls have seen.
    uint64_t pagefileUsageKB;
    uint64_t peakPagefileUsageKB;
    uint64_t pageFaultCount; // minor and major faults
};

// Processor counts of the machine, read from /sys (or /proc/cpuinfo when the topology is not
// there). All four counts are 0 when the answer is false.
bool GetProcessorInfo(ProcessorInfo& info);
// The current process's memory figures, from /proc/self.
bool GetMemoryInfo(MemoryInfo& info);
// Bytes that new allocations can still have without the system swapping or the process's container
// refusing them: the kernel's estimate (MemAvailable of /proc/meminfo), and no more than the
// memory limit of the control group the process runs in leaves (cgroup v2 memory.max less
// memory.current, or v1 memory.limit_in_bytes less memory.usage_in_bytes, as the container sees
// them at /sys/fs/cgroup). False when not even the kernel's estimate can be read.
bool GetAvailableMemory(uint64_t& bytes);

namespace SystemInfoDetail {

// The parsers behind the two functions above, with their sources passed in so that any machine
// can be described. cpuRoot stands for /sys/devices/system/cpu, nodeRoot for
// /sys/devices/system/node, cpuinfoPath for /proc/cpuinfo.
bool ReadProcessorInfo(const std::string& cpuRoot, const std::string& nodeRoot, const std::string& cpuinfoPath,
                       ProcessorInfo& info);
// status: the text of /proc/<pid>/status; stat: the text of /proc/<pid>/stat. The peak of the
// private memory is not filled (it is the caller's running maximum).
bool ParseMemoryInfo(const std::string& status, const std::string& stat, MemoryInfo& info);
// meminfo: the text of /proc/meminfo; limit and usage: the texts of the control group's limit and
// usage files (empty when there are none; "max" or a limit past the machine's memory is none).
bool ParseAvailableMemory(const std::string& meminfo, const std::string& limit, const std::string& usage,
                          uint64_t& bytes);

}

}
