#pragma once

#include "entities/EffectPrimitive.h"

namespace Corvane::Entities {

// One runtime primitive with one prefix-ray effect (named "PrefixPrimitive::" and the name) made from
// one root shader: what a render session's primary rays run first when it asks for it.
class PrefixPrimitive : public EffectPrimitive
{
public:
    PrefixPrimitive() : EffectPrimitive(kKind_Prefix, "PrefixPrimitive::") {}
};

}
