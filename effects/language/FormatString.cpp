#include "effects/language/FormatString.h"

#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <vector>

namespace Corvane::Effects {

namespace {

// Made once and kept for the life of the process; the C locale is always present.
locale_t FixedLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

std::string FormatUnderLocale(locale_t locale, const char* format, va_list args)
{
    // uselocale only affects this thread, so formatting stays safe while other threads (or the
    // host) change the process locale.
    locale_t previous = locale ? uselocale(locale) : static_cast<locale_t>(0);

    char buffer[2048];
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);

    std::string text;
    if (length > 0 && static_cast<size_t>(length) < sizeof(buffer))
    {
        text.assign(buffer, static_cast<size_t>(length));
    }
    else if (length > 0)
    {
        // Longer texts are written whole rather than cut at the buffer's size.
        std::vector<char> large(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, args);
        text.assign(large.data(), static_cast<size_t>(length));
    }

    if (locale)
        uselocale(previous);
    return text;
}

}

std::string FormatString(const char* format, ...)
{
    if (!format)
        return std::string();
    va_list args;
    va_start(args, format);
    std::string text = FormatUnderLocale(FixedLocale(), format, args);
    va_end(args);
    return text;
}

}
