#pragma once

#include "entities/EffectPrimitive.h"

namespace Corvane::Entities {

// One runtime primitive shaded by one surface effect (named "DefaultPrimitive::" and the name) made
// from one root shader: lighting, sky and display modes, the shading objects that are not meshes. A
// compiled effect is applied to the primitive as soon as a root is set.
class DefaultPrimitive : public EffectPrimitive
{
public:
    DefaultPrimitive() : EffectPrimitive(kKind_Surface, "DefaultPrimitive::") {}
};

}
