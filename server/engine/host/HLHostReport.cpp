/*
 * Reports a host failure as its module and line, followed by the messages of the result if one is
 * given, to the runtime's console or else to standard output.
 */
#include "server/engine/host/HLHostReport.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "server/engine/MgrCorvane.h"

#include <cstdio>

void HLHostError(const MgrCorvane* runtime, const char* module, int line, const Corvane::Result* result)
{
    // A null runtime is accepted, so a failure can be reported before one exists.
    Corvane::IMgrConsole* console = runtime ? runtime->GetMgrConsole() : nullptr;
    if (!console) {
        std::printf("Error: %s:%d\n", module, line);
        if (result)
            for (const std::string& message : result->GetMessages())
                std::printf("%s", message.c_str());
        return;
    }
    console->Error("Error: %s:%d\n", module, line);
    if (result)
        result->Print(console);
}
