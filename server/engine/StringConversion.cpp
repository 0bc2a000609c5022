/*
 * Converts text between UTF-8 and wide strings through utf8util, giving an empty string for null
 * or empty input and for a conversion that throws a std::exception.
 */
#include "server/engine/StringConversion.h"

#include "core/Utf8Util.h"

std::wstring StringToWString(const std::string& text)
{
    if (text.empty())
        return {};
    try {
        return utf8util::Utf8ToUtf16(text);
    } catch (const std::exception&) {
        return {};
    }
}

std::wstring CStringToWString(const char* text)
{
    return text ? StringToWString(std::string(text)) : std::wstring();
}

std::string WStringToUtf8(const wchar_t* text)
{
    if (!text || !*text)
        return {};
    try {
        return utf8util::Utf16ToUtf8(text);
    } catch (const std::exception&) {
        return {};
    }
}
