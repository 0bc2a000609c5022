#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace Corvane {

// Named lists of timings in milliseconds. The effects manager, its effects and graphs record how
// long their heavy operations took; the lists only grow, one value per timed call.
class Profiler
{
public:
    // Appends one value to the list of that name, creating the list on first use.
    void Add(const std::string& name, float milliseconds);

    const std::map<std::string, std::vector<float>>& GetTimings() const { return _timings; }

private:
    std::map<std::string, std::vector<float>> _timings;
};

// Adds the time from its construction to its end under its name. Reads the monotonic clock, so a
// wall-clock adjustment never shows up as a negative or huge timing. A null profiler records
// nothing.
class ProfilerScope
{
public:
    ProfilerScope(Profiler* profiler, const char* name);
    ~ProfilerScope();
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    Profiler* _profiler;
    const char* _name;
    std::chrono::steady_clock::time_point _start;
};

}
