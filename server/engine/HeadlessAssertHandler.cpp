/*
 * Sends a failed check's report to the console or standard error and answers 0 either way. The
 * console is looked up at each report, so one that appears later is used.
 */
#include "server/engine/HeadlessAssertHandler.h"

#include "core/AssertHandlers.h"
#include "core/IMgrConsole.h"

#include <cstdio>
#include <sstream>
#include <string>

int HeadlessAssertHandler::Report(const char* expression, int line, const char* file, const char* message)
{
    const std::string report = Corvane::BuildAssertReportText(expression, line, file, message);
    Corvane::IMgrConsole* console = _console ? _console() : nullptr;
    if (!console) {
        std::fprintf(stderr, "Assertion failed (ignored)\n%s", report.c_str());
        // Flushed so the text is out even if the process dies next.
        std::fflush(stderr);
        return 0;
    }
    console->BlockBegin(Corvane::IConsole::Error, "Assertion failed (ignored: the server runs without a window)");
    std::istringstream lines(report);
    // One Error call per line, blank ones skipped.
    for (std::string text; std::getline(lines, text);)
        if (!text.empty())
            console->Error("%s\n", text.c_str());
    console->BlockEnd(Corvane::IConsole::Error, "%s", "");
    return 0;
}
