#pragma once

#include <cstdint>

namespace Corvane {

// Millisecond stopwatch on the monotonic clock, so that wall-clock adjustments never make it jump.
class ManualTimer
{
public:
    ManualTimer();
    ManualTimer(const ManualTimer&) = default;
    ManualTimer& operator=(const ManualTimer&) = default;

    void Reset();
    // Milliseconds since construction or the last Reset.
    double Elapsed() const;

protected:
    int64_t _start; // nanoseconds of the monotonic clock
};

}
