#pragma once

// The process's memory mappings as /proc/self/smaps lists them, for checks of how memory is mapped.

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace Corvane::Testing {

struct Mapping
{
    std::uintptr_t start = 0, end = 0;
    std::string flags; // the VmFlags line
};

// The mapping of this process that holds `address`.
inline std::optional<Mapping> MappingOf(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::optional<Mapping> found;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find(':') == std::string::npos || line.find('-') < line.find(' ')) {
            if (head >> std::hex >> start >> dash >> end && dash == '-') {
                inside = start <= at && at < end;
                if (inside)
                    found = Mapping{start, end, {}};
                continue;
            }
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            found->flags = line;
    }
    return found;
}

// Marked for huge pages (MADV_HUGEPAGE).
inline bool AdvisedHuge(const Mapping& m)
{
    return m.flags.find(" hg") != std::string::npos;
}

}
