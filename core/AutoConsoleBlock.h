#pragma once

#include "core/IMgrConsole.h"

#include <string>

namespace Corvane {

// Opens a log block for its lifetime. The texts are logged as they stand, never as formats.
// A copy closes one more block when it is destroyed.
class AutoConsoleBlock
{
public:
    AutoConsoleBlock(IMgrConsole* manager, IConsole::VerbosityLevel level,
                     const std::string& beginText, const std::string& endText);
    AutoConsoleBlock(const AutoConsoleBlock& other) = default;
    AutoConsoleBlock& operator=(const AutoConsoleBlock& other) = default;
    ~AutoConsoleBlock();

protected:
    IMgrConsole* _manager;
    IConsole::VerbosityLevel _level;
    std::string _endText;
};

} // namespace Corvane
