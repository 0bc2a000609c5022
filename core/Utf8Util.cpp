/*
 * Converts between UTF-8 and wide text one code point at a time. The overloads of each direction
 * reduce their argument to a pointer and a length and meet in one decoder or one encoder, which
 * hands code points to an append helper that chooses how many units to write. The directions
 * differ on bad input: decoding stops with an exception at the first malformed sequence, while
 * encoding substitutes a replacement character and carries on. No state outlives a call.
 */
#include "core/Utf8Util.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace utf8util {

namespace {

constexpr char kInvalidUtf8[] = "Invalid UTF-8 sequence found in input string.";

// Expects a valid code point and does not check it; DecodeUtf8 has already ruled out surrogates
// and values above U+10FFFF.
void AppendWide(std::wstring& out, std::uint32_t codePoint)
{
    if constexpr (sizeof(wchar_t) == 2) {
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            // For U+1F600 the remainder is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its
            // lower ten, 0x200, give 0xDE00.
            out.push_back(static_cast<wchar_t>(0xD800 + (codePoint >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(codePoint));
}

std::wstring DecodeUtf8(const unsigned char* text, std::size_t size)
{
    std::wstring out;
    // A sequence never yields more wide units than it has bytes, so this is an upper bound and the
    // loop does not reallocate.
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = text[i];
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }

        // The allowed range of the second byte rules out overlong forms, surrogates and values
        // beyond U+10FFFF in one test.
        int length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        std::uint32_t codePoint;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms; they end in the
        // throwing branch, as do stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            throw utf8_conversion_error(kInvalidUtf8, 1, EILSEQ);
        }
        // Must come before the continuation bytes are read, since a sequence cut off at the end
        // would otherwise be read past size.
        if (size - i < static_cast<std::size_t>(length))
            throw utf8_conversion_error(kInvalidUtf8, 1, EILSEQ);
        for (int k = 1; k < length; ++k) {
            const unsigned char c = text[i + k];
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (c < min || c > max)
                throw utf8_conversion_error(kInvalidUtf8, 1, EILSEQ);
            // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | (c & 0x3F);
        }
        AppendWide(out, codePoint);
        i += length;
    }
    return out;
}

void AppendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

std::string EncodeUtf8(const wchar_t* text, std::size_t size)
{
    std::string out;
    // One byte per unit is just a starting size; text beyond ASCII makes the string grow.
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        std::uint32_t unit;
        // Going through the 16-bit unsigned type keeps a signed wchar_t from being sign-extended
        // into a huge value.
        if constexpr (sizeof(wchar_t) == 2)
            unit = static_cast<std::uint16_t>(text[i]);
        else
            unit = static_cast<std::uint32_t>(text[i]);

        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size) {
            std::uint32_t next;
            if constexpr (sizeof(wchar_t) == 2)
                next = static_cast<std::uint16_t>(text[i + 1]);
            else
                next = static_cast<std::uint32_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600. The extra increment
                // below skips the low half just consumed.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate without its partner arrives here too; the unit after it is then
        // examined on its own in the next round.
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF)
            unit = 0xFFFD;
        AppendUtf8(out, unit);
    }
    return out;
}

} // namespace

std::wstring Utf8ToUtf16(const std::string& text)
{
    // The string's own size is used, so embedded zero characters are converted; the pointer
    // overload stops at the first one.
    return DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::wstring Utf8ToUtf16(const char* text)
{
    if (!text)
        return std::wstring();
    return DecodeUtf8(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

std::string Utf16ToUtf8(const std::wstring& text)
{
    return EncodeUtf8(text.data(), text.size());
}

std::string Utf16ToUtf8(const wchar_t* text)
{
    if (!text)
        return std::string();
    return EncodeUtf8(text, std::wcslen(text));
}

} // namespace utf8util
