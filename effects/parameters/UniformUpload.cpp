/*
 * Sends host arrays to a primitive's uniforms, with the overload picked by the element type. The
 * functions share no state and return whatever the primitive's call returns. Bools are converted
 * on the way; the other types are handed on as they are. The caller must supply at least count
 * elements, and with a count of 1 the int, float and bool forms read data[0] themselves, so the
 * pointer cannot be null then.
 */
#include "effects/parameters/UniformUpload.h"

#include "beamkit_wrapper/IBKPrimitive.h"

#include <vector>

namespace Corvane::Effects {

namespace {

// Turns a negative count into 0 before it becomes unsigned: -1 cast straight to size_t would be
// the largest value the type can hold. So -1 gives 0, and 5 stays 5.
size_t Count(int count) { return static_cast<size_t>(count < 0 ? 0 : count); }

}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const int* data, int count)
{
    if (count == 1)
        return primitive->SetUniform(name, location, data[0]);
    return primitive->SetUniform(name, location, Count(count), data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const float* data, int count)
{
    if (count == 1)
        return primitive->SetUniform(name, location, data[0]);
    return primitive->SetUniform(name, location, count, data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const bool* data, int count)
{
    if (count == 1)
        return primitive->SetUniform(name, location, data[0] ? 1 : 0);
    // An array of bool cannot be read as an array of int, so a converted copy is built: {true,
    // false, true} goes out as 1, 0, 1. The copy lives only until this function returns.
    std::vector<int> ints(Count(count));
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = data[i] ? 1 : 0;
    return primitive->SetUniform(name, location, ints.size(), ints.data());
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const BKprimitive* data, int count)
{
    return primitive->SetUniform(name, location, Count(count), data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const BKtexture* data, int count)
{
    return primitive->SetUniform(name, location, Count(count), data);
}

// Both matrix forms pass the elements in their host layout; nothing is transposed here.
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Matrix33f* data, int count)
{
    return primitive->SetUniform(name, location, Count(count), data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Matrix44f* data, int count)
{
    return primitive->SetUniform(name, location, Count(count), data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector2f* data, int count)
{
    return primitive->SetUniform(name, location, count, data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector3f* data, int count)
{
    return primitive->SetUniform(name, location, count, data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector4f* data, int count)
{
    return primitive->SetUniform(name, location, count, data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector2i* data, int count)
{
    return primitive->SetUniform(name, location, count, data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector3i* data, int count)
{
    return primitive->SetUniform(name, location, count, data);
}

bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector4i* data, int count)
{
    return primitive->SetUniform(name, location, count, data);
}

}
