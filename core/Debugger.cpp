/*
 * Detects a tracer through the Linux proc file system and raises a trap signal only when one is
 * there.
 */
#include "core/Debugger.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace Corvane {

bool IsDebuggerAttached()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    bool attached = false;
    char line[256];
    while (std::fgets(line, sizeof(line), status)) {
        // The field holds the tracer's process id, 0 when there is none.
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            long pid = 0;
            attached = std::sscanf(line + 10, "%ld", &pid) == 1 && pid != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}

void BreakIntoDebugger()
{
    if (IsDebuggerAttached())
        std::raise(SIGTRAP);
}

} // namespace Corvane
