/*
 * Works in two passes: the wide characters are first encoded as UTF-8 into a scratch string, then
 * its bytes are copied or escaped behind the prefix. The output is cleared at the start and
 * assigned only after the length check, so a false answer leaves it empty.
 */
#include "core/SharedObjectName.h"

#include <climits>
#include <cstdint>
#include <type_traits>

namespace Corvane {

namespace {

bool AppendUtf8(char32_t c, std::string& out)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
}

bool IsPlain(unsigned char c)
{
    // '%' itself is not plain and becomes %25, so an escape can never be confused with literal
    // text.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}

bool SharedObjectName(const char* kind, const wchar_t* name, std::string& shmName)
{
    shmName.clear();
    if (!kind || !name || !*name)
        return false;

    std::string utf8;
    for (const wchar_t* p = name; *p; ++p) {
        if (!AppendUtf8(static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(*p)), utf8))
            return false;
    }

    static const char hex[] = "0123456789ABCDEF";
    std::string result = std::string("/corvane.") + kind + ".";
    // The unsigned type keeps bytes from 0x80 up positive, as the index into hex needs; 0xC3 gives
    // %C3.
    for (unsigned char c : utf8) {
        if (IsPlain(c)) {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 0x0F];
        }
    }
    // The part after the leading slash becomes one file name under /dev/shm.
    if (result.size() - 1 > NAME_MAX)
        return false;
    shmName = std::move(result);
    return true;
}

}
