/*
 * Copies and edits identifier text. A clone is created by the target module; without a target
 * there is none.
 */
#include "effects/language/String.h"

#include "effects/language/Module.h"

namespace Corvane::Effects {

String* String::Clone(Module* target) const
{
    return target ? target->CreateString(_text.c_str()) : nullptr;
}

void String::SetString(const std::string& text)
{
    _text.assign(text.c_str());
}

void String::AddPrefix(const char* prefix)
{
    if (prefix)
        _text.insert(0, prefix);
}

}
