// Arbitrary bytes as shader source: every input must end in a compile result and a log, never a
// crash, a hang or unbounded recursion. Inputs that compile are also linked, alone and with a
// vertex unit, so the linker sees well-formed trees of every shape the front end accepts.

#include "bksl/Compiler.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace beamkit::bksl;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte picks the stage, so every stage's built-ins and rules get exercised.
    Stage stage = Stage::Unspecified;
    if (!text.empty()) {
        stage = static_cast<Stage>(static_cast<unsigned char>(text[0]) % 5);
        text.remove_prefix(1);
    }
    CompileOutput out = Compile(text, stage);
    if (out.ok != (out.unit != nullptr))
        __builtin_trap();
    if (!out.ok && out.log.empty())
        __builtin_trap();
    if (out.ok) {
        Link({out.unit});
        CompileOutput vertex = Compile("attribute vec3 a_Position;\nvoid main() { bk_Position = vec4(a_Position, 1.0); }\n", Stage::Vertex);
        if (stage != Stage::Vertex)
            Link({out.unit, vertex.unit});
    }
    return 0;
}
