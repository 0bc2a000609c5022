#pragma once

#include "core/IConsole.h"

namespace Corvane {

class MgrConsole;

// Writes each message to standard output behind its level's prefix ("[I] " and so on), indented
// four blanks per open block.
class Console_Stdout : public IConsole
{
public:
    explicit Console_Stdout(MgrConsole* manager) : _manager(manager) {}
    void Write(MessageType type, VerbosityLevel level, const char* text) override;

protected:
    MgrConsole* _manager;
    int _depth = 0;
};

} // namespace Corvane
