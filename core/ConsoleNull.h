/*
 * Console that drops its input before any formatting or verbosity check; the manager pointer is
 * stored but not read here.
 */
#pragma once

#include "core/IConsole.h"

namespace Corvane {

class MgrConsole;

// Swallows every message.
class Console_Null : public IConsole
{
public:
    explicit Console_Null(MgrConsole* manager) : _manager(manager) {}
    void Write(MessageType, VerbosityLevel, const char*) override {}

protected:
    MgrConsole* _manager;
};

} // namespace Corvane
