#pragma once

// A current runtime context for the entity benchmarks, and the process's memory figures.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace Corvane::Entities::Bench {

inline IBeamkitContext* Context()
{
    static IBeamkitContext* context = [] {
        static const int64_t attributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};
        IBeamkitContext* made = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), true, false, attributes);
        GetMgrBeamkit()->SetCurrentBeamkitContext(made);
        return made;
    }();
    return context;
}

// A line of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); 0 when unreadable.
inline double StatusKB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t keyLength = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':')
            return std::stod(line.substr(keyLength + 1));
    }
    return 0.0;
}

// Starts a new peak: VmHWM drops to the current resident size.
inline void ResetPeak()
{
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

}
