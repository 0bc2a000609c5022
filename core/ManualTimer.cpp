/*
 * Keeps one start time, taken at construction and again by Reset, and measures elapsed time
 * against it.
 */
#include "core/ManualTimer.h"

#include <chrono>

namespace Corvane {

namespace {

int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}

ManualTimer::ManualTimer() : _start(NowNanoseconds()) {}

void ManualTimer::Reset()
{
    _start = NowNanoseconds();
}

double ManualTimer::Elapsed() const
{
    // 1500000 ns gives 1.5 ms.
    return static_cast<double>(NowNanoseconds() - _start) / 1.0e6;
}

}
