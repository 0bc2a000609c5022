// Whatever is typed at the assertion prompt, it ends with an answer of 0, 1 or 2.

#include "core/AssertHandlers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> input(data, data + size);
    std::FILE* in = size ? fmemopen(input.data(), size, "r") : std::fopen("/dev/null", "r");
    std::FILE* out = std::fopen("/dev/null", "w");
    if (!in || !out)
        std::abort();
    const int answer = Corvane::AssertHandler_Stdout::ReportOn(in, out, "x", 1, "f", "m");
    if (answer < 0 || answer > 2)
        std::abort();
    std::fclose(in);
    std::fclose(out);
    return 0;
}
