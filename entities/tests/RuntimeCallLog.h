#pragma once

// Records the direct runtime calls that the entity library makes (draws, attribute declarations,
// primitive parameters, front face, transform) while still passing each on to the runtime. The
// test program defines these functions itself, so the library's calls reach the recorder first.

#include "beamkit/bk.h"

#include <string>
#include <vector>

namespace Corvane::Entities::Testing {

struct RuntimeCall
{
    RuntimeCall(std::string callName, std::vector<long long> callArgs)
        : name(std::move(callName)), args(std::move(callArgs))
    {
    }

    std::string name;
    std::vector<long long> args;
    BKprimitive primitive = 0; // bound when the call was made
    BKbuffer buffer = nullptr; // the array or element-array buffer an attribute call declared
    std::vector<float> matrix; // the sixteen floats of a transform
};

class RuntimeCallLog
{
public:
    // Recording starts empty and lasts until Stop or the next Start.
    static void Start();
    static void Stop();
    static const std::vector<RuntimeCall>& Calls();
    static std::vector<RuntimeCall> Named(const std::string& name);
};

}
