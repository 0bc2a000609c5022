// UTF-8 text from outside (paths, names) must either convert and round-trip exactly or be
// refused with the conversion error; wide text of any content must always convert.

#include "core/Utf8Util.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::wstring wide = utf8util::Utf8ToUtf16(text);
        if (utf8util::Utf16ToUtf8(wide) != text)
            std::abort();
    } catch (const utf8util::utf8_conversion_error& error) {
        if (error.direction() != 1)
            std::abort();
    }

    std::wstring wide;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t value = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                         uint32_t(data[i + 3]) << 24;
        wide.push_back(static_cast<wchar_t>(value));
    }
    // Whatever came in, what comes out is valid UTF-8.
    utf8util::Utf8ToUtf16(utf8util::Utf16ToUtf8(wide));
    return 0;
}
