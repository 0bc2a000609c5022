/*
 * Turns a key's number into identifier text: id 26 gives "_k1a".
 */
#include "effects/shaders/Key.h"

#include "effects/language/FormatString.h"

namespace Corvane::Effects {

const Key& Key::Null()
{
    static const Key null;
    return null;
}

std::string Key::ToString() const
{
    return FormatString("_k%x", _id);
}

}
