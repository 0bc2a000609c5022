// Feeds arbitrary effect-library text through the preprocessor and the library loader. Files
// come from memory: "self.kfx" is the input itself (so includes and imports can loop), "defs.kfx"
// a small file of definitions and conditions; every other name is missing.

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/MgrEffects.h"
#include "effects/shaders/MgrEffectsImpl.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace Corvane;
using namespace Corvane::Effects;

class MemoryMgrEffectsImpl : public MgrEffectsImpl
{
public:
    std::string self;

    bool _ReadFile(const std::string& path, std::string& resolvedPath, std::string& text) override
    {
        resolvedPath = path;
        if (path == "self.kfx")
            text = self;
        else if (path == "defs.kfx")
            text = "#define ONE 1\n#ifndef TWO\n#define TWO ONE ONE\n#endif\nfloat f() { return 1.0; }\n";
        else
            return false;
        return !text.empty();
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        GetMgrConsole()->SetVerbosity(0);
        return true;
    }();
    (void)quiet;

    auto* impl = new MemoryMgrEffectsImpl();
    impl->self.assign(reinterpret_cast<const char*>(data), size);
    MgrEffects mgr(impl);
    mgr.Init(GetMgrConsole(), nullptr, nullptr);
    Result result;
    mgr.AddLibrary("self.kfx", &result);
    // The preprocessor alone, with definitions that a directive in the input may test.
    std::stringstream output;
    std::set<std::string> definedNames{"DEFINED"};
    MgrEffectsImpl::Definitions definitions{{"DEFINED", "x"}, {"A", "B"}, {"B", ""}};
    impl->_StreamAndProcessFile("direct.kfx", impl->self, output, definedNames, definitions, &result);
    mgr.AddLibrary("direct", output.str(), &result);
    return 0;
}
