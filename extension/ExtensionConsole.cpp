/*
 * Passes error and warning lines from the shared console manager to one C stream. Install
 * registers the back-end, the manager then calls Write, and Write has FormatLine build the full
 * line before it is output.
 */
#include "extension/ExtensionConsole.h"

#include "extension/StatManager.h"

#include "core/IMgrConsole.h"

void ExtensionConsole::Write(MessageType, VerbosityLevel level, const char* text)
{
    // The severity test comes first, so no verbosity setting lets other levels through.
    if (level != Error && level != Warning)
        return;
    Corvane::IMgrConsole* manager = Corvane::GetMgrConsole();
    if (manager && static_cast<int>(level) > manager->GetVerbosity())
        return;
    const std::string line = FormatLine(level, text ? text : "");
    // One write per line: the back channel's thread and a script's thread may log at once.
    std::fwrite(line.data(), 1, line.size(), _out);
    std::fflush(_out);
}

std::string ExtensionConsole::FormatLine(VerbosityLevel level, const std::string& text)
{
    std::string line = std::string(ExtensionBuild::kModuleName) + (level == Error ? ": error: " : ": warning: ") + text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    return line;
}

void ExtensionConsole::Install()
{
    // Set only when AddConsole succeeds, so a call made before the manager exists can be repeated.
    static bool installed = false;
    if (installed)
        return;
    if (Corvane::IMgrConsole* manager = Corvane::GetMgrConsole())
        installed = manager->AddConsole(new ExtensionConsole());
}
