#pragma once

#include <stdexcept>
#include <string>

// Conversions between UTF-8 (every string of the system) and the platform's wide text, which is
// UTF-16 where wchar_t has 16 bits and UTF-32 where it has 32 (Linux).
namespace utf8util {

class utf8_conversion_error : public std::runtime_error
{
public:
    // direction: 1 for a conversion from UTF-8, 0 for a conversion to UTF-8.
    utf8_conversion_error(const char* message, int direction, unsigned errorCode)
        : std::runtime_error(message), _direction(direction), _errorCode(errorCode)
    {
    }

    int direction() const { return _direction; }
    unsigned error_code() const { return _errorCode; }

protected:
    int _direction;
    unsigned _errorCode;
};

// Strict: any malformed, overlong, surrogate or out-of-range sequence throws
// "Invalid UTF-8 sequence found in input string.". Null or empty input gives an empty result.
std::wstring Utf8ToUtf16(const std::string& text);
std::wstring Utf8ToUtf16(const char* text);

// Lone surrogates and values beyond U+10FFFF become U+FFFD, as the system converter does by
// default; proper surrogate pairs are joined even where wchar_t has 32 bits.
std::string Utf16ToUtf8(const std::wstring& text);
std::string Utf16ToUtf8(const wchar_t* text);

} // namespace utf8util
