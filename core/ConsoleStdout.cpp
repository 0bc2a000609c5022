#include "core/ConsoleStdout.h"

#include "core/MgrConsole.h"

#include <cstdio>
#include <string>

namespace Corvane {

namespace {

const char* const kPrefixes[] = {"[S]", "[E]", "[W]", "[I]", "[V]", "[D]"};

} // namespace

void Console_Stdout::Write(MessageType type, VerbosityLevel level, const char* text)
{
    if (static_cast<int>(level) > _manager->GetVerbosity())
        return;
    // Levels outside 0-5 are a caller's fault; they must not index past the table.
    if (level < Silent || level > Debug)
        return;
    if (!text)
        text = "";

    std::string line = kPrefixes[level];
    line += ' ';
    line.append(static_cast<std::size_t>(_depth) * 4, ' ');

    switch (type) {
    case Line:
        line += text;
        std::fwrite(line.data(), 1, line.size(), stdout);
        // A log read while the program runs (a pipe or a file someone follows) sees each line
        // as it is written, not when a buffer fills or the program ends.
        std::fflush(stdout);
        break;
    case BlockBegin:
        line += text;
        line += "{\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        ++_depth;
        break;
    case BlockEnd:
        line += "} ";
        line += text;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        if (_depth > 0)
            --_depth;
        break;
    }
}

} // namespace Corvane
