#pragma once

// What the statistics side asks of the machine: its identity values, the system's name, processor
// and memory.

#include <array>
#include <cstdint>
#include <string>

namespace TalStats {

using Uuid = std::array<uint8_t, 16>;

// A random version-4 UUID from the system's cryptographic generator.
Uuid NewRandomUuid();
// 36 characters, 8-4-4-4-12 hexadecimal groups with dashes, upper case.
std::string UuidToUpperString(const Uuid& uuid);
bool ParseUuid(const std::string& text, Uuid& uuid);

// The statistics identity lives with the organisation's settings ("Velmora Technologies",
// "Glintview"): "Assembly" holds the client id, "Class" the user id. `system` reads the
// installation-wide file instead of the user's.
bool ReadClientId(Uuid& uuid, bool system);
bool WriteClientId(const Uuid& uuid);
bool ReadRegistryString(const std::string& name, std::string& text);
// False for an empty text.
bool WriteRegistryString(const std::string& name, const std::string& text);

struct CpuSummary
{
    std::string name;
    int clock = 0; // MHz
    int packages = 0;
    int cores = 0;
    int logical = 0;
};

// "Linux <major>.<minor>" of the running kernel.
std::string GetOSVersionText();
// From /proc/cpuinfo and the processor topology; false when no processor could be described.
bool QueryCpuSummary(CpuSummary& summary);
// Physical memory in bytes.
uint64_t GetTotalMemory();

}
