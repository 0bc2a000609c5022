#include "platform/os/Processes.h"

#include <cerrno>
#include <climits>
#include <signal.h>
#include <sys/types.h>

namespace Corvane::Os {

bool IsProcessRunning(long pid) noexcept
{
    if (pid <= 0 || pid > long(INT_MAX))
        return false;
    // Signal 0 checks without sending; EPERM means the process exists but is another user's.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}
