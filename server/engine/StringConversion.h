#pragma once

#include <string>

// Text between UTF-8 and wide characters; every failure gives an empty result.
std::wstring StringToWString(const std::string& text);
std::wstring CStringToWString(const char* text);
std::string WStringToUtf8(const wchar_t* text);
