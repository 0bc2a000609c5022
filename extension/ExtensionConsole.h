#pragma once

// The extension's log. The transport and the statistics worker it shares with the server report
// through the process's console manager, which in the host's process has no back-end of its own:
// without one their error lines were lost and a script saw only false. This back-end writes the
// errors and warnings to standard error, where the host shows a plug-in's output, each line behind
// the module's name as the extension's own warnings are.

#include "core/IConsole.h"

#include <cstdio>
#include <string>

class ExtensionConsole : public Corvane::IConsole
{
public:
    explicit ExtensionConsole(std::FILE* out = stderr) : _out(out) {}

    // Errors and warnings within the console manager's verbosity; the rest is the server's detail.
    void Write(MessageType type, VerbosityLevel level, const char* text) override;

    // "GXExtension2015x64: error: " (or "warning: ") and the text, ending in one line end.
    static std::string FormatLine(VerbosityLevel level, const std::string& text);

    // Adds one to the process's console manager, once; before the extension starts any thread.
    static void Install();

private:
    std::FILE* _out;
};
