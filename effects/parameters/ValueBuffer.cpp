/*
 * Turns a run-time type specifier into a uniform buffer object of the matching C++ element type.
 * CreateValueBuffer refuses a negative length or a missing context, then picks one instantiation
 * of MakeValueBuffer, which supplies that type's default as the initial value. The caller gets an
 * object made with new, seen through the IValueBuffer interface, or null.
 */
#include "effects/parameters/ValueBuffer.h"

#include "core/Assert.h"
#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Effects {

namespace {

template <typename T>
IValueBuffer* MakeValueBuffer(IBeamkitContext* context, int nValues, bool resizable)
{
    // The object comes back even when its buffer could not be made; GetBuffer then answers null
    // and the length is 0.
    return new ValueBuffer<T>(context, nValues, resizable, ValueTraits<T>::Default_());
}

}

IValueBuffer* CreateValueBuffer(IMgrEffects* effects, TypeSpecifier type, int nValues, bool resizable)
{
    CORVANE_ASSERT(nValues >=0, "");
    // A null manager becomes a null context, so both cases meet the same refusal below.
    IBeamkitContext* pContext = effects ? effects->GetBeamkitContext() : nullptr;
    CORVANE_ASSERT(pContext != NULL, "");
    // Without a context no buffer can exist, so there is no value to hand out.
    if (nValues < 0 || !pContext)
        return nullptr;
    switch (type)
    {
    case kType_Float: return MakeValueBuffer<float>(pContext, nValues, resizable);
    case kType_Int: return MakeValueBuffer<int>(pContext, nValues, resizable);
    case kType_Bool: return MakeValueBuffer<bool>(pContext, nValues, resizable);
    case kType_Vec2: return MakeValueBuffer<Vector2f>(pContext, nValues, resizable);
    case kType_Vec3: return MakeValueBuffer<Vector3f>(pContext, nValues, resizable);
    case kType_Vec4: return MakeValueBuffer<Vector4f>(pContext, nValues, resizable);
    case kType_IVec2: return MakeValueBuffer<Vector2i>(pContext, nValues, resizable);
    case kType_IVec3: return MakeValueBuffer<Vector3i>(pContext, nValues, resizable);
    case kType_IVec4: return MakeValueBuffer<Vector4i>(pContext, nValues, resizable);
    case kType_Mat3: return MakeValueBuffer<Matrix33f>(pContext, nValues, resizable);
    case kType_Mat4: return MakeValueBuffer<Matrix44f>(pContext, nValues, resizable);
    case kType_Sampler2D: return MakeValueBuffer<BKtexture>(pContext, nValues, resizable);
    case kType_Primitive: return MakeValueBuffer<BKprimitive>(pContext, nValues, resizable);
    // Specifiers without a case, kType_UserDefined among them, get null.
    default: return nullptr;
    }
}

}
