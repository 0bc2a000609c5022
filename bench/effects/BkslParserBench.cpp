// Throughput of the shading-language front end and printer over a library-sized text.

#include "effects/language/BkslParser.h"
#include "effects/language/BkslScanner.h"
#include "effects/language/String.h"
#include "effects/language/VisitorPrintBksl.h"

#include "bench/effects/SyntheticLibrary.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Effects;

namespace {

// A library of `count` classes shaped like the shipped effect libraries.
std::string MakeLibrary(int count)
{
    // The second text closes one brace more than it opens: the class header and its opening brace
    // have to come from SyntheticLibrary. The literals vary on purpose of coverage (0.5f,
    // hexadecimal 0x10, octal 017, the exponent in -1.5e-3), and BM_Print picks out Weight by
    // name, so renaming it here would leave that benchmark nothing to print.
    return Bench::SyntheticLibrary(
        "interface IMaterial { vec3 Shade(vec3 n); float Weight(); }\n",
        "  coord vec3 P;\n"
        "  output vec4 o_color;\n"
        "  input float m_fRoughness = 0.5;\n"
        "  input vec3 m_vColor = vec3(1.0, 0.5, 0.25);\n"
        "  static const int kCount = 4;\n"
        "  // scale applied to every sample\n"
        "  float m_fScale;\n"
        "  vec3 Shade(vec3 n) {\n"
        "    vec3 c = m_vColor * max(dot(n, vec3(0.0, 0.0, 1.0)), 0.0);\n"
        "    for (int k = 0; k < kCount; k++) { c *= 0.5f; if (c.x < 0.001) break; }\n"
        "    accumulate(o_color, vec4(c, 1.0));\n"
        "    return m_fScale > 0.0 ? c * m_fScale : -c;\n"
        "  }\n"
        "  float Weight() { return (m_fRoughness + 0x10) / 017 - -1.5e-3; }\n"
        "}\n",
        count);
}

// Counts what the scanner reports and keeps none of it, so BM_Scan times scanning without the
// building of a syntax tree.
class NullReceiver : public IParser
{
public:
    void ParseConstantBool(const LocationRange&, bool) override { ++tokens; }
    // The result is the new count turned into a bool: the first token gives 1, hence true, and so
    // does every later positive count.
    bool ParseConstantInt(const LocationRange&, long) override { return ++tokens; }
    bool ParseConstantFloat(const LocationRange&, const char*, int) override { return ++tokens; }
    bool ParseKeyword(const LocationRange&, int) override { return ++tokens; }
    bool ParseIdentifier(const LocationRange&, const char*, int) override { return ++tokens; }
    // Line ends are accepted but left out of the token count.
    bool NewLine() override { return true; }
    long tokens = 0;
};

void BM_Scan(benchmark::State& state)
{
    const std::string text = MakeLibrary(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        NullReceiver receiver;
        BkslScanner scanner;
        scanner.Init(&receiver, text, 0);
        scanner.Scan();
        benchmark::DoNotOptimize(receiver.tokens);
    }
    // Bytes over all iterations, from which the library derives bytes per second: 3 iterations
    // over 1,000 bytes count as 3,000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Scan)->Arg(200);

void BM_Parse(benchmark::State& state)
{
    const std::string text = MakeLibrary(static_cast<int>(state.range(0)));
    const std::string name = "bench";
    for (auto _ : state)
    {
        // A fresh module for each iteration keeps definitions from piling up; its creation and
        // destruction fall within the measured time.
        std::unique_ptr<Module> module(Module::Create(nullptr));
        std::vector<std::string> errors;
        if (!BkslParser::Parse(module.get(), errors, name, text, 0))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(module.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Arg(200);

void BM_Print(benchmark::State& state)
{
    const std::string text = MakeLibrary(static_cast<int>(state.range(0)));
    const std::string name = "bench";
    std::unique_ptr<Module> module(Module::Create(nullptr));
    std::vector<std::string> errors;
    // Parsed once ahead of the loop, so parsing is not part of the printing time.
    BkslParser::Parse(module.get(), errors, name, text, 0);
    for (auto _ : state)
    {
        VisitorPrintBksl printer(nullptr, nullptr, false);
        // accumulate needs the index rewrite, so print the functions only.
        std::unique_ptr<Module> functions(Module::Create(nullptr));
        // Collecting and cloning run inside the loop, so the reported time covers them as well as
        // the printing.
        for (ClassDefinition* c : module->GetClassDefinitions())
        {
            for (FunctionDefinition* f : c->GetMemberFunctions())
            {
                // Shade calls accumulate, so only Weight is taken; it is cloned into the new
                // module, and the parsed one serves the next iteration again.
                if (f->GetFunctionPrototype()->GetName()->GetString() == "Weight")
                    functions->AddFunctionDefinition(f->Clone(functions.get()));
            }
        }
        printer.Visit(functions.get());
        benchmark::DoNotOptimize(printer.result().size());
    }
}
BENCHMARK(BM_Print)->Arg(200);

}
