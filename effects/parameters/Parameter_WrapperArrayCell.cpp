/*
 * Moves a single-value view from one element of a value array to another, if wanted together with
 * its value. SetSubIndex picks the value type from the array's type specifier, and _Copy reads and
 * writes through the wrapped array parameter.
 */
#include "effects/parameters/Parameter_WrapperArrayCell.h"

#include "core/Assert.h"
#include "effects/shaders/Shader_LightShader.h"

namespace Corvane::Effects {

// The light's index is read once, here; later moves go through SetSubIndex. Without a light the
// sub-index is -1.
Parameter_WrapperArrayCell::Parameter_WrapperArrayCell(Shader_LightShader* light, IParameter* valueArray)
    : IParameterWrapper_ArrayCell(valueArray), _light(light), _subIndex(light ? light->GetIndex() : -1)
{
}

// The sub-index moves even if the copy fails: going from 2 to 5 with a failed read skips the
// write, returns false and still leaves it at 5. The source element keeps its value.
template <typename T>
bool Parameter_WrapperArrayCell::_Copy(int from, int to)
{
    T value{};
    const bool read = _pParameter->Get(value, from);
    const bool written = read && _pParameter->Set(value, to);
    _subIndex = to;
    return read && written;
}

bool Parameter_WrapperArrayCell::SetSubIndex(int index, bool copyValue)
{
    if (index == _subIndex)
        return true;
    if (!copyValue)
    {
        _subIndex = index;
        return true;
    }
    switch (_pParameter->GetTypeSpecifier())
    {
    case kType_Float: return _Copy<float>(_subIndex, index);
    case kType_Int: return _Copy<int>(_subIndex, index);
    case kType_Bool: return _Copy<bool>(_subIndex, index);
    case kType_Vec2: return _Copy<Vector2f>(_subIndex, index);
    case kType_Vec3: return _Copy<Vector3f>(_subIndex, index);
    case kType_Vec4: return _Copy<Vector4f>(_subIndex, index);
    case kType_IVec2: return _Copy<Vector2i>(_subIndex, index);
    case kType_IVec3: return _Copy<Vector3i>(_subIndex, index);
    case kType_IVec4: return _Copy<Vector4i>(_subIndex, index);
    case kType_Mat3: return _Copy<Matrix33f>(_subIndex, index);
    case kType_Mat4: return _Copy<Matrix44f>(_subIndex, index);
    // Unlike a failed copy, this leaves the sub-index where it was.
    default:
        CORVANE_ASSERT_FAIL("don't know what to do");
        return false;
    }
}

}
