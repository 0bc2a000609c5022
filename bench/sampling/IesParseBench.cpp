// Parsing a photometric profile of 10,000 intensities (100 vertical by 100 horizontal angles,
// a fine type C full-circle scan). Goal: 5 ms.

#include "render/sampling/AssetTranslatorIES.h"
#include "render/sampling/IAssetDataIES.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace Corvane::Render;

namespace {

// Times the translator on a profile built in memory before the loop, so neither file reading nor
// formatting is measured. Both counts must be at least 2, because the angle steps divide by count
// minus one.
std::string Profile(int vertical, int horizontal)
{
    std::string text = "IESNA:LM-63-2002\n[TEST] bench\n[MANUFAC] Corvane\nTILT=NONE\n";
    char line[128];
    std::snprintf(line, sizeof line, "1 12000 1 %d %d 1 1 0.5 0.5 0.1\n1 1 150\n", vertical, horizontal);
    text += line;
    for (int v = 0; v < vertical; ++v) {
        // For 100 angles the step is 90/99, so the last value is exactly 90.0000.
        std::snprintf(line, sizeof line, "%.4f%c", 90.0 * v / (vertical - 1), v % 10 == 9 ? '\n' : ' ');
        text += line;
    }
    text += '\n';
    for (int h = 0; h < horizontal; ++h) {
        std::snprintf(line, sizeof line, "%.4f%c", 360.0 * h / (horizontal - 1), h % 10 == 9 ? '\n' : ' ');
        text += line;
    }
    text += '\n';
    for (int h = 0; h < horizontal; ++h) {
        for (int v = 0; v < vertical; ++v) {
            // Vertical varies fastest. The remainder keeps values repeatable, from 1000.00 to
            // 2315.20: v = 1, h = 0 gives 1000 + 13.7 * 31 = 1424.70.
            std::snprintf(line, sizeof line, "%.2f%c", 1000.0 + 13.7 * ((v * 31 + h * 17) % 97), v % 10 == 9 ? '\n' : ' ');
            text += line;
        }
    }
    return text;
}

}

static void BM_ParseIes10000(benchmark::State& state)
{
    const std::string text = Profile(100, 100);
    IAssetTranslatorIES* translator = CreateNewAssetTranslatorIES();
    for (auto _ : state) {
        // The length passed counts the terminating null.
        Corvane::IAssetData* data = translator->Translate(text.c_str(), text.size() + 1);
        if (data == nullptr) {
            state.SkipWithError("profile refused");
            break;
        }
        // Releasing each result here puts its cost inside the measured time.
        data->DeleteThis();
    }
    translator->DeleteThis();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseIes10000)->Unit(benchmark::kMillisecond);
