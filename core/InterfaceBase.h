#pragma once

namespace Corvane {

// Base of the control interfaces a log back-end hands out through IConsole::GetInterface.
// Kinds: 0 console window, 1 file, 2 remote viewer.
class InterfaceBase
{
public:
    virtual ~InterfaceBase() = default;
    virtual int GetInterfaceType() = 0;
};

} // namespace Corvane
