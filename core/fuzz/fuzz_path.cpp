// Path parsing takes text from configuration files, command lines and the host's scene data.
#include "core/Path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t split = size > 0 ? data[0] % (size + 1) : 0;
    Corvane::Path a(text.substr(0, split));
    const Corvane::Path b(text.substr(split));

    // Every produced text uses "/" only.
    if (a.AsString().find('\\') != std::string::npos) {
        std::abort();
    }
    (void)a.Hash();
    const bool joined = a.Concatenate(b);
    if (joined && !b.Root().empty()) {
        std::abort();
    }
    a.SetFilename(b.Filename());
    a.SetDirectories(text);
    (void)a.ParentPath();
    (void)a.IsValid();
    return 0;
}
