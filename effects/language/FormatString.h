#pragma once

#include <string>

namespace Corvane::Effects {

// printf-style formatting that always writes numbers the C way ("." as the decimal separator,
// no digit grouping) whatever locale the process or thread has set: the texts become shader
// source and key names, which must not change with the user's settings.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}
