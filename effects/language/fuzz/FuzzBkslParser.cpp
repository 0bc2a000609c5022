// Any byte string as an effect-library text: scanning and parsing must never crash or leak, and
// whatever parses must survive the dead-function pass and the printer, and its printed functions
// must parse again.

#include "effects/language/BkslParser.h"
#include "effects/language/VisitorFindEmptyAndNeverCalledFunctions.h"
#include "effects/language/VisitorPrintBksl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane::Effects;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string name = "fuzz";
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::unique_ptr<Module> module(Module::Create(nullptr));
    std::vector<std::string> errors;
    const bool parsed = BkslParser::Parse(module.get(), errors, name, text, 0);
    if (parsed != errors.empty())
        std::abort();
    if (!parsed)
        return 0;

    // Printed functions are library text again, and must parse.
    if (module->GetCountClassDefinitions() == 0)
    {
        VisitorPrintBksl plain(nullptr, nullptr, false);
        if (plain.Visit(module.get()))
        {
            std::unique_ptr<Module> again(Module::Create(nullptr));
            std::vector<std::string> againErrors;
            if (!BkslParser::Parse(again.get(), againErrors, name, plain.result(), 0))
                std::abort();
        }
    }

    for (FunctionDefinition* definition : module->GetFunctionDefinitions())
        module->AddFunctionDeclaration(definition->GetFunctionPrototype()->Clone(module.get()));
    VisitorFindEmptyAndNeverCalledFunctions pass(nullptr);
    pass.Visit(module.get());
    VisitorPrintBksl printer(nullptr, nullptr, false);
    // With the dead functions and the calls of empty ones turned into comments, the printed
    // functions must still parse (forward declarations are no library text: they go first).
    module->ClearFunctionDeclarations();
    if (printer.Visit(module.get()) && module->GetCountClassDefinitions() == 0)
    {
        std::unique_ptr<Module> again(Module::Create(nullptr));
        std::vector<std::string> againErrors;
        if (!BkslParser::Parse(again.get(), againErrors, name, printer.result(), 0))
            std::abort();
    }
    return 0;
}
