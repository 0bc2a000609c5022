#pragma once

#include <cstdint>
#include <ctime>

namespace Corvane {

// Time-outs of the synchronisation classes are unsigned milliseconds; this value waits forever.
inline constexpr uint32_t kWaitWithoutLimit = 0xFFFFFFFFu;

// The CLOCK_MONOTONIC instant timeoutMs milliseconds from now, for the POSIX timed waits.
inline timespec MonotonicDeadline(uint32_t timeoutMs)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t nanoseconds = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(timeoutMs % 1000u) * 1000000;
    timespec deadline {};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000u) + static_cast<time_t>(nanoseconds / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return deadline;
}

}
