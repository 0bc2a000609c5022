/*
 * Turns option text into typed values for the int, float, bool and string kinds. Each parse first
 * trims blanks and tabs, answers the default when nothing is left, and otherwise judges the whole
 * remaining text; a refusal leaves the output untouched. CreateValue runs the type's parse and, on
 * success, allocates a value holding both the untrimmed text and the result; the string kind skips
 * the parse and keeps only the text.
 */
#include "server/engine/OptionDefinition.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

std::string TrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // Cannot fail: a character other than a blank or tab was found above.
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool OptionDefinitionInt::ParseInt(const std::string& text, int* out) const
{
    const std::string trimmed = TrimBlanks(text);
    // The default is answered without the range check below.
    if (trimmed.empty()) {
        *out = _default;
        return true;
    }
    // strtoll would skip further white space itself; a text such as "- 5" must not pass.
    if (std::isspace(static_cast<unsigned char>(trimmed[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 picks the radix from the prefix: "0x10" reads as 16 and "010" as 8.
    const long long wide = std::strtoll(trimmed.c_str(), &end, 0);
    if (end == trimmed.c_str() || *end != '\0')
        return false;
    // Saturate to 32 bits: strtoll already saturates at its own 64-bit limits.
    int value = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : static_cast<int>(wide);
    // The check sees the saturated value: "99999999999" becomes 2147483647, which passes with the
    // default maximum but is refused when the maximum is 100.
    if (value < _minimum || value > _maximum)
        return false;
    *out = value;
    return true;
}

bool OptionDefinitionInt::DefaultToText(std::string* out) const
{
    std::ostringstream stream;
    stream << _default;
    *out = stream.str();
    return true;
}

bool OptionDefinitionInt::CreateValue(const std::string& text, OptionValue** out) const
{
    int value = 0;
    if (!ParseInt(text, &value))
        return false;
    *out = new OptionValueSpecific<int>(text, value);
    return true;
}

bool OptionDefinitionFloat::ParseFloat(const std::string& text, float* out) const
{
    const std::string trimmed = TrimBlanks(text);
    if (trimmed.empty()) {
        *out = _default;
        return true;
    }
    // Trimming leaves a leading newline in place, which strtod would skip.
    if (std::isspace(static_cast<unsigned char>(trimmed[0])))
        return false;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end == trimmed.c_str() || *end != '\0')
        return false;
    *out = static_cast<float>(value);
    return true;
}

bool OptionDefinitionFloat::DefaultToText(std::string* out) const
{
    std::ostringstream stream;
    // The stream's default of six significant digits applies: 0.1234567 becomes "0.123457".
    stream << _default;
    *out = stream.str();
    return true;
}

bool OptionDefinitionFloat::CreateValue(const std::string& text, OptionValue** out) const
{
    float value = 0.0f;
    if (!ParseFloat(text, &value))
        return false;
    *out = new OptionValueSpecific<float>(text, value);
    return true;
}

namespace {

// Two or more characters that all match the beginning of `word`, ignoring case.
bool IsPrefixOf(const std::string& text, const char* word)
{
    // Only the text is upper-cased, so the word must be given in capitals. An empty text would
    // match; ParseBool deals with that case before it calls.
    size_t i = 0;
    for (; i < text.size(); ++i) {
        // Ends the match before reading past the word: "TRUEX" fails here at index 4.
        if (word[i] == '\0')
            return false;
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    }
    return true;
}

}

bool OptionDefinitionBool::ParseBool(const std::string& text, bool* out) const
{
    const std::string trimmed = TrimBlanks(text);
    if (trimmed.empty()) {
        *out = _default;
        return true;
    }
    // A lone "t" or "f" is refused, though "tr" passes below.
    if (trimmed.size() == 1) {
        if (trimmed == "0" || trimmed == "1") {
            *out = trimmed == "1";
            return true;
        }
        return false;
    }
    if (IsPrefixOf(trimmed, "TRUE")) {
        *out = true;
        return true;
    }
    if (IsPrefixOf(trimmed, "FALSE")) {
        *out = false;
        return true;
    }
    return false;
}

bool OptionDefinitionBool::DefaultToText(std::string* out) const
{
    *out = _default ? "true" : "false";
    return true;
}

bool OptionDefinitionBool::CreateValue(const std::string& text, OptionValue** out) const
{
    bool value = false;
    if (!ParseBool(text, &value))
        return false;
    *out = new OptionValueSpecific<bool>(text, value);
    return true;
}

bool OptionDefinitionString::ParseString(const std::string& text, std::string* out) const
{
    const std::string trimmed = TrimBlanks(text);
    *out = trimmed.empty() ? _default : trimmed;
    return true;
}

bool OptionDefinitionString::CreateValue(const std::string& text, OptionValue** out) const
{
    *out = new OptionValue(text);
    // Blank text is stored as it is, not replaced by the default as in ParseString.
    return true;
}
