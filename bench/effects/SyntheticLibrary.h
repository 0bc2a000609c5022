#pragma once

// Library-sized effect text for the effects benchmarks: classes shaped like the shipped effect
// libraries, so the front end sees realistic volume without reading files.

#include <string>
#include <string_view>

namespace Corvane::Effects::Bench {

// `preamble`, then `classes` classes "Material<i> : IMaterial" each with `body` (everything after
// the opening line, closing brace included), then `epilogue`.
inline std::string SyntheticLibrary(std::string_view preamble, std::string_view body, int classes,
                                    std::string_view epilogue = {})
{
    std::string text(preamble);
    for (int i = 0; i < classes; ++i)
    {
        text += "class Material" + std::to_string(i) + " : IMaterial {\n";
        text += body;
    }
    text += epilogue;
    return text;
}

}
