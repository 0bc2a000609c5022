#pragma once

#include "core/IAssertHandler.h"

#include <functional>

namespace Corvane {
class IMgrConsole;
}

// The assertion handler of a server without a window (option "no_ui"): nobody is there to answer a
// prompt, and a prompt in a log tells its reader nothing. Each failed check goes to the log as one
// block at Error (the report's lines) and is answered "ignore", as the prompt's default would be.
// Without a console the block goes to standard error.
class HeadlessAssertHandler : public Corvane::IAssertHandler
{
public:
    explicit HeadlessAssertHandler(std::function<Corvane::IMgrConsole*()> console) : _console(std::move(console)) {}

    int Report(const char* expression, int line, const char* file, const char* message) override;

private:
    std::function<Corvane::IMgrConsole*()> _console;
};
