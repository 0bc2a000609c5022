#include "effects/shaders/MgrEffectsImpl.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Corvane::Effects {

MgrEffectsImpl::~MgrEffectsImpl() = default;

void MgrEffectsImpl::AddResult(Result& messages)
{
    if (_currentResult)
        _currentResult->Add(messages);
}

void MgrEffectsImpl::AddResultMessage(const char* format, ...)
{
    if (!_currentResult || !format)
        return;
    va_list arguments;
    va_start(arguments, format);
    va_list measure;
    va_copy(measure, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (size > 0)
    {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        text.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(arguments);
    _currentResult->Add(text);
    IMgrConsole* console = GetConsole();
    if (console)
        console->Debug("%s", text.c_str());
}

}
