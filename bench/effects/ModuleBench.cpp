// Building and tearing down modules must stay linear in their size: the parser and the effect
// compilers make one String per identifier, and every destroyed node gives its Strings back.

#include "effects/language/Module.h"
#include "effects/language/String.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Corvane::Effects;

namespace {

// n global declarations "float gI = vI;", each with two names from the pool.
Module* BuildModule(int64_t count)
{
    Module* module = Module::Create(nullptr);
    for (int64_t i = 0; i < count; ++i)
    {
        std::string index = std::to_string(i);
        VariableDeclaration* declaration = module->CreateVariableDeclaration(
            module->CreateType(kType_Float), module->CreateString(("g" + index).c_str()),
            module->CreateVariable(module->CreateString(("v" + index).c_str())));
        module->AddVariableDeclaration(module->CreateDeclarationStatement(declaration));
    }
    return module;
}

void BuildAndDestroyModule(benchmark::State& state)
{
    for (auto _ : state)
    {
        Module* module = BuildModule(state.range(0));
        delete module;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BuildAndDestroyModule)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

// Nodes destroyed one by one while the module lives, newest first: each gives its names back to
// the pool, the case a scan from the pool's start makes quadratic.
void DestroyNodesNewestFirst(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        Module* module = BuildModule(state.range(0));
        std::vector<DeclarationStatement*> globals = module->GetVariableDeclarations();
        module->GetVariableDeclarations().clear();
        state.ResumeTiming();
        for (auto it = globals.rbegin(); it != globals.rend(); ++it)
            delete *it;
        state.PauseTiming();
        delete module;
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(DestroyNodesNewestFirst)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

void CloneModule(benchmark::State& state)
{
    Module* source = BuildModule(state.range(0));
    for (auto _ : state)
    {
        Module* target = Module::Create(nullptr);
        source->Clone(target);
        delete target;
    }
    delete source;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(CloneModule)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

}
