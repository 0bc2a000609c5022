#pragma once

namespace Corvane {

// Receives the failed checks of every library. Answers 0 ignore, 1 ignore always (the checking
// site stays silent afterwards), 2 break into the debugger.
class IAssertHandler
{
public:
    virtual ~IAssertHandler() = default;

    // The message may be null or empty; it is shown as it stands, never used as a format.
    virtual int Report(const char* expression, int line, const char* file, const char* message) = 0;
};

} // namespace Corvane
