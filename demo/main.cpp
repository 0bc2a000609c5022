// The main job: starts the core, logs to standard output and to an HTML log file, and reports
// the processor and memory figures of this machine and process.
//
//   corvane-demo [--log PATH] [--verbosity 0-5]

#include "core/AutoConsoleBlock.h"
#include "core/IFileConsoleInterface.h"
#include "core/IMgrConsole.h"
#include "core/IMgrFiles.h"
#include "core/SystemInfo.h"
#include "core/Utf8Util.h"
#include "core/Version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <cinttypes>

using namespace Corvane;

namespace {

struct Options
{
    std::string logPath = "corvane-demo-log.html";
    int verbosity = IConsole::Info;
};

bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option != "--log" && option != "--verbosity") {
            error = "unknown option \"" + option + "\"";
            return false;
        }
        if (i + 1 >= argc) {
            error = "option " + option + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--log") {
            if (value.empty()) {
                error = "--log needs a file name";
                return false;
            }
            options.logPath = value;
        } else {
            if (value.size() != 1 || value[0] < '0' || value[0] > '5') {
                error = "--verbosity takes a level from 0 to 5, not \"" + value + "\"";
                return false;
            }
            options.verbosity = value[0] - '0';
        }
    }
    return true;
}

// Points the built-in file console at the log path; HTML when the name says so.
bool SetUpLogFile(IMgrConsole* console, const std::string& logPath)
{
    IConsole* fileConsole = console->GetBuiltinConsole(3);
    InterfaceBase* base = fileConsole ? fileConsole->GetInterface(1) : nullptr;
    if (!base || base->GetInterfaceType() != 1)
        return false;
    auto* file = static_cast<IFileConsoleInterface*>(base);
    const std::filesystem::path path(logPath);
    file->SetDirectory(path.parent_path().string());
    file->SetFilename(path.filename().string());
    file->SetHtml(logPath.find(".html") != std::string::npos ? 1 : 0);
    file->SetTitle("Corvane Demo Log");
    return true;
}

void ReportSystem(IMgrConsole* console)
{
    AutoConsoleBlock block(console, IConsole::Info, "System", "system");

    ProcessorInfo processor{};
    if (GetProcessorInfo(processor)) {
        console->Info("Processor packages: %d, cores: %d, hyper-threaded cores: %d, NUMA nodes: %d\n",
                      processor.packageCount, processor.coreCount, processor.hyperThreadedCoreCount,
                      processor.numaNodeCount);
        // The renderer sizes its worker pool by this count.
        console->Info("Logical processors: %d\n", processor.coreCount + processor.hyperThreadedCoreCount);
    } else {
        console->Warning("Processor information is not available\n");
    }

    MemoryInfo memory{};
    if (GetMemoryInfo(memory)) {
        console->Info("Working set: %" PRIu64 " KiB (peak %" PRIu64 " KiB)\n", memory.workingSetSizeKB,
                      memory.peakWorkingSetSizeKB);
        console->Info("Private memory: %" PRIu64 " KiB (peak %" PRIu64 " KiB), page faults: %" PRIu64 "\n",
                      memory.pagefileUsageKB, memory.peakPagefileUsageKB, memory.pageFaultCount);
    } else {
        console->Warning("Memory information is not available\n");
    }
}

void ReportText(IMgrConsole* console)
{
    AutoConsoleBlock block(console, IConsole::Info, "Text", "text");
    const std::string name = "Material \"Glas <blau> & gr\xc3\xbcn\"";
    console->Info("UTF-8 name: %s (%zu bytes, %zu characters)\n", name.c_str(), name.size(),
                  utf8util::Utf8ToUtf16(name).size());
    console->Info(L"Wide message: %ls\n", L"Gr\u00fc\u00dfe aus dem Renderer");
    try {
        utf8util::Utf8ToUtf16(std::string("bad \xff byte"));
    } catch (const utf8util::utf8_conversion_error& error) {
        console->Warning("Rejected input: %s\n", error.what());
    }
    console->Debug("Debug detail is written only at verbosity 5\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "corvane-demo: %s\nusage: corvane-demo [--log PATH] [--verbosity 0-5]\n",
                     error.c_str());
        return 2;
    }

    IMgrConsole* console = GetMgrConsole();
    console->SetVerbosity(options.verbosity);
    console->ActivateBuiltinConsole(1);
    if (!SetUpLogFile(console, options.logPath)) {
        std::fprintf(stderr, "corvane-demo: the file console is not available\n");
        return 1;
    }

    console->Info("%s\n", GetCorvaneVersionString());
    console->Info("%s\n", GetCorvaneCopyrightString());
    ReportSystem(console);
    ReportText(console);

    IMgrFiles* files = GetMgrFiles();
    bool logWritten = false;
    try {
        logWritten = files && files->FileExists(options.logPath);
    } catch (const utf8util::utf8_conversion_error&) {
        logWritten = false;
    }
    if (!logWritten) {
        console->Error("The log file %s could not be written\n", options.logPath.c_str());
        return 1;
    }
    console->Info("Log written to %s\n", options.logPath.c_str());
    return 0;
}
