#pragma once

#include "core/InterfaceBase.h"

namespace Corvane {

// A log back-end. The console manager hands it every message; the back-end itself decides by the
// manager's verbosity whether to write it.
class IConsole
{
public:
    enum VerbosityLevel
    {
        Silent = 0,
        Error = 1,
        Warning = 2,
        Info = 3,
        Verbose = 4,
        Debug = 5,
    };

    enum MessageType
    {
        Line = 0,
        BlockBegin = 1, // what follows is indented one step deeper
        BlockEnd = 2,   // closes the innermost block
    };

    virtual ~IConsole() = default;

    // The back-end's control interface of that kind (see InterfaceBase), or null.
    virtual InterfaceBase* GetInterface(int kind)
    {
        (void)kind;
        return nullptr;
    }

    virtual void Write(MessageType type, VerbosityLevel level, const char* text) = 0;
};

} // namespace Corvane
