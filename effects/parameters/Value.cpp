/*
 * Turns a type specifier known only at run time into a typed value array. The result is a new
 * object filled with the type's default element, and the caller owns it. A specifier outside the
 * switch gives null, as does a negative count.
 */
#include "effects/parameters/Value.h"

#include "core/Assert.h"

namespace Corvane::Effects {

namespace {

template <typename T>
IValue* MakeValue(int nValues, bool resizable)
{
    return new Value<T>(nValues, resizable, ValueTraits<T>::Default_());
}

}

IValue* CreateValue(IMgrEffects*, TypeSpecifier type, int nValues, bool resizable)
{
    CORVANE_ASSERT(nValues >=0, "");
    // A negative count has no array to stand for; the caller gets nothing rather than an empty
    // value it did not ask for.
    if (nValues < 0)
        return nullptr;
    // Each label has to agree with ValueTraits<T>::kType, because the object later reports its
    // type from the traits, not from the specifier given here. A count of 0 still makes an object,
    // with length 0.
    switch (type)
    {
    case kType_Float: return MakeValue<float>(nValues, resizable);
    case kType_Int: return MakeValue<int>(nValues, resizable);
    case kType_Bool: return MakeValue<bool>(nValues, resizable);
    case kType_Vec2: return MakeValue<Vector2f>(nValues, resizable);
    case kType_Vec3: return MakeValue<Vector3f>(nValues, resizable);
    case kType_Vec4: return MakeValue<Vector4f>(nValues, resizable);
    case kType_IVec2: return MakeValue<Vector2i>(nValues, resizable);
    case kType_IVec3: return MakeValue<Vector3i>(nValues, resizable);
    case kType_IVec4: return MakeValue<Vector4i>(nValues, resizable);
    case kType_Mat3: return MakeValue<Matrix33f>(nValues, resizable);
    case kType_Mat4: return MakeValue<Matrix44f>(nValues, resizable);
    case kType_Sampler2D: return MakeValue<BKtexture>(nValues, resizable);
    case kType_Primitive: return MakeValue<BKprimitive>(nValues, resizable);
    default: return nullptr;
    }
}

}
