// Cost of one log message: formatting happens for every message whether or not a console writes
// it, so the filtered case measures the floor every Debug line in a hot path pays.

#include "core/ConsoleFile.h"
#include "core/IFileConsoleInterface.h"
#include "core/MgrConsole.h"
#include "core/Utf8Util.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

using namespace Corvane;

namespace {

// A sink that does almost no work of its own, so the one-console benchmarks below time the
// manager's formatting and delivery rather than output.
class CountingConsole : public IConsole
{
public:
    // Adds 1 for each non-empty message, not its length, so `bytes` ends up as a message count.
    // Reading text[0] needs a non-null pointer.
    void Write(MessageType, VerbosityLevel, const char* text) override { bytes += text[0] != 0; }
    long bytes = 0;
};

} // namespace

static void BM_FilteredDebugMessage(benchmark::State& state)
{
    MgrConsole manager;
    manager.GetBuiltinConsole(1); // standard output, filters Debug at verbosity 3
    for (auto _ : state)
        manager.Debug("pass %d of %s: %f\n", 12, "renderer", 0.5);
}
BENCHMARK(BM_FilteredDebugMessage);

static void BM_NarrowMessageToOneConsole(benchmark::State& state)
{
    MgrConsole manager;
    CountingConsole console;
    manager.AddConsole(&console);
    for (auto _ : state)
        manager.Info("pass %d of %s: %f\n", 12, "renderer", 0.5);
    // `console` is declared after `manager` and so is destroyed first; detaching it here keeps the
    // manager from holding a pointer to a dead local.
    manager.RemoveAllConsoles(false);
}
BENCHMARK(BM_NarrowMessageToOneConsole);

static void BM_WideMessageToOneConsole(benchmark::State& state)
{
    MgrConsole manager;
    CountingConsole console;
    manager.AddConsole(&console);
    for (auto _ : state)
        manager.Info(L"pass %d of %ls: %f\n", 12, L"Renderer \u00fc", 0.5);
    manager.RemoveAllConsoles(false);
}
BENCHMARK(BM_WideMessageToOneConsole);

static void BM_HtmlFileConsoleLine(benchmark::State& state)
{
    const std::string folder = (std::filesystem::temp_directory_path() / "corvane-bench").string();
    std::filesystem::create_directories(folder);
    {
        // The inner scope destroys the manager before remove_all deletes the folder its file
        // console was pointed at.
        MgrConsole manager;
        auto* file = static_cast<IFileConsoleInterface*>(manager.GetBuiltinConsole(3)->GetInterface(1));
        file->SetDirectory(folder);
        file->SetFilename("bench.html");
        file->SetHtml(1);
        for (auto _ : state)
            manager.Info("Material <%s> & more\n", "Glass");
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HtmlFileConsoleLine);

static void BM_Utf8ToUtf16(benchmark::State& state)
{
    std::string text;
    // Mixes one-, two- and three-byte sequences: each piece is 14 bytes and becomes 11 UTF-16
    // units, so 64 of them give 896 bytes in and 704 units out.
    for (int i = 0; i < 64; ++i)
        text += "path/gr\xc3\xbcn/\xe6\x97\xa5";
    for (auto _ : state)
        benchmark::DoNotOptimize(utf8util::Utf8ToUtf16(text));
    // Throughput counts the UTF-8 input, 896 bytes an iteration, not the UTF-16 output.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToUtf16);
