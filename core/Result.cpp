#include "core/Result.h"

#include "core/IMgrConsole.h"

#include <cstdarg>
#include <cstdio>

namespace Corvane {

bool Result::Add(const char* format, ...)
{
    if (!format)
        return true;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return true;
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    // A "%c" of 0 ends the message there, as a C string would.
    text.resize(std::char_traits<char>::length(text.c_str()));
    _messages.push_back(std::move(text));
    return true;
}

bool Result::Add(const std::string& message)
{
    _messages.push_back(message);
    return true;
}

bool Result::Add(const Result& other)
{
    // Copy first: appending a Result to itself must not read the list it is growing.
    std::vector<std::string> added = other._messages;
    _messages.insert(_messages.end(), added.begin(), added.end());
    return true;
}

bool Result::Print(IMgrConsole* console) const
{
    if (_messages.empty() || !console)
        return true;
    // Outermost context first, down to the innermost cause: "caller: callee: cause".
    std::string text;
    for (auto it = _messages.rbegin(); it != _messages.rend(); ++it) {
        if (it != _messages.rbegin())
            text += ": ";
        text += *it;
    }
    text += "\n";
    console->Error("%s", text.c_str());
    return true;
}

}
