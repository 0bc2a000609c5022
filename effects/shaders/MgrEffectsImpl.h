#pragma once

#include "effects/shaders/IMgrEffects.h"

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

// The effects manager behind its facade. Shader operations that call into input code make the
// caller's Result the current one for their duration, so code deep below can report into it.
// The manager's own services (libraries, shaders, keys) stay abstract here.
class MgrEffectsImpl : public IMgrEffects
{
public:
    ~MgrEffectsImpl() override;

    MgrEffectsImpl* GetImplementation() override { return this; }

    // Null clears it.
    void SetResult(Result* result) { _currentResult = result; }
    Result* GetResult() const { return _currentResult; }
    // Appends every message to the current result; nothing without one.
    void AddResult(Result& messages);
    // Formats with printf rules, appends to the current result and writes the same text to the
    // console at Debug level; nothing without a current result.
    void AddResultMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    Result* _currentResult = nullptr;
};

}
