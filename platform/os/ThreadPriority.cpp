#include "platform/os/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Corvane::Os {

namespace {

// Linux keeps a niceness per thread; PRIO_PROCESS with a thread id reads and sets that one.
long CallingThreadId() noexcept
{
    return ::syscall(SYS_gettid);
}

}

int ThreadNiceness(long threadId) noexcept
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(threadId > 0 ? threadId : CallingThreadId()));
}

bool RunAsBackgroundWorker() noexcept
{
    // The process's first thread has the process's id.
    const int target = std::min(ThreadNiceness(::getpid()) + kBackgroundWorkerNiceness, 19);
    const long self = CallingThreadId();
    if (ThreadNiceness(self) >= target)
        return true;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), target) == 0;
}

}
