/*
 * Supplies a client identifier and a description of the machine. The identifier is a random UUID,
 * stored as text in the user's settings and parsed strictly when read back; reading can also use
 * the system scope. The system, processor and memory queries ask the kernel afresh on each call
 * and fall back to zeros or estimates when a source fails.
 */
#include "server/shared/StatsPlatform.h"

#include "core/SystemInfo.h"
#include "platform/os/UserSettings.h"

#include <openssl/rand.h>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace TalStats {

namespace {

const char kOrganisation[] = "Velmora Technologies";
const char kIdentityApplication[] = "Glintview";

}

Uuid NewRandomUuid()
{
    Uuid uuid{};
    // RAND_bytes returns 1 only on success; otherwise every byte is drawn again from the system's
    // random device.
    if (RAND_bytes(uuid.data(), int(uuid.size())) != 1) {
        std::random_device device;
        for (uint8_t& byte : uuid)
            byte = uint8_t(device());
    }
    // The masks keep the random low bits and replace the high ones: 0xAB in byte 6 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF.
    uuid[6] = uint8_t((uuid[6] & 0x0F) | 0x40); // version 4
    uuid[8] = uint8_t((uuid[8] & 0x3F) | 0x80); // RFC 4122 variant
    return uuid;
}

std::string UuidToUpperString(const Uuid& uuid)
{
    // 32 digits, four hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", uuid[0],
                  uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9], uuid[10], uuid[11],
                  uuid[12], uuid[13], uuid[14], uuid[15]);
    return text;
}

bool ParseUuid(const std::string& text, Uuid& uuid)
{
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else {
            return false;
        }
    }
    // A shorter text can pass the loop, so the length is settled here. Until this point uuid is
    // untouched, and a refused text leaves the caller's value alone.
    if (text.size() != 36 || digits.size() != 32)
        return false;
    for (size_t i = 0; i < 16; ++i)
        uuid[i] = uint8_t(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

bool ReadClientId(Uuid& uuid, bool system)
{
    const auto text = Corvane::Os::ReadSettingsValue(
        system ? Corvane::Os::SettingsScope::System : Corvane::Os::SettingsScope::User, kOrganisation,
        kIdentityApplication, "Assembly");
    // A missing value and a malformed one both give false.
    return text && ParseUuid(*text, uuid);
}

bool WriteClientId(const Uuid& uuid)
{
    return WriteRegistryString("Assembly", UuidToUpperString(uuid));
}

bool ReadRegistryString(const std::string& name, std::string& text)
{
    const auto value =
        Corvane::Os::ReadSettingsValue(Corvane::Os::SettingsScope::User, kOrganisation, kIdentityApplication, name);
    if (!value)
        return false;
    text = value->substr(0, 255);
    return true;
}

bool WriteRegistryString(const std::string& name, const std::string& text)
{
    return !text.empty() && Corvane::Os::WriteSettingsValue(kOrganisation, kIdentityApplication, name, text);
}

std::string GetOSVersionText()
{
    utsname names{};
    int major = 0;
    int minor = 0;
    // A release of "5.15.0-generic" gives "Linux 5.15"; if uname fails, the text is "Linux 0.0".
    if (::uname(&names) == 0)
        std::sscanf(names.release, "%d.%d", &major, &minor);
    return "Linux " + std::to_string(major) + "." + std::to_string(minor);
}

bool QueryCpuSummary(CpuSummary& summary)
{
    summary = CpuSummary{};
    std::ifstream cpuinfo("/proc/cpuinfo");
    double mhz = 0.0;
    for (std::string line; std::getline(cpuinfo, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
            key.pop_back();
        // Skips the colon and the space after it; a line with nothing further gives an empty
        // value.
        const std::string value = line.size() > colon + 2 ? line.substr(colon + 2) : "";
        // The file repeats its block for each logical processor, so the first name and the first
        // nonzero clock are kept.
        if (key == "model name" && summary.name.empty())
            summary.name = value;
        else if (key == "cpu MHz" && mhz == 0.0)
            mhz = std::atof(value.c_str());
    }
    // Rounds to the nearest MHz: 2899.6 becomes 2900.
    summary.clock = int(mhz + 0.5);
    Corvane::ProcessorInfo info{};
    if (Corvane::GetProcessorInfo(info)) {
        summary.packages = info.packageCount;
        summary.cores = info.coreCount;
    }
    summary.logical = int(std::thread::hardware_concurrency());
    // Without processor information, 8 logical processors are reported as one package with 8
    // cores.
    if (summary.packages == 0 && summary.logical > 0)
        summary.packages = 1;
    if (summary.cores == 0)
        summary.cores = summary.logical;
    return !summary.name.empty() || summary.logical > 0;
}

uint64_t GetTotalMemory()
{
    struct sysinfo info{};
    if (::sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes; widening before the multiplication avoids overflow
    // where long has 32 bits.
    return uint64_t(info.totalram) * info.mem_unit;
}

}
