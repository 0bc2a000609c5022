/*
 * Turns the lifetime of a scope into one float of elapsed milliseconds. The scope keeps only
 * pointers, so the profiler and the name text must both outlive it.
 */
#include "effects/shaders/Profiler.h"

namespace Corvane {

void Profiler::Add(const std::string& name, float milliseconds)
{
    _timings[name].push_back(milliseconds);
}

ProfilerScope::ProfilerScope(Profiler* profiler, const char* name)
    : _profiler(profiler), _name(name), _start(std::chrono::steady_clock::now())
{
}

ProfilerScope::~ProfilerScope()
{
    if (!_profiler)
        return;
    const std::chrono::duration<float, std::milli> elapsed = std::chrono::steady_clock::now() - _start;
    _profiler->Add(_name, elapsed.count());
}

}
