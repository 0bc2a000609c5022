#pragma once

#include "beamkit/bk.h"
#include "core/Matrix.h"
#include "core/Vector.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
}

namespace Corvane::Effects {

// One uniform call per element type for a host value array of count elements. Only int, float
// and bool use the single-value call, and only for one element; bools go as ints (0 or 1)
// because the primitive has no bool form.
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const int* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const float* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const bool* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const BKprimitive* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const BKtexture* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Matrix33f* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Matrix44f* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector2f* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector3f* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector4f* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector2i* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector3i* data, int count);
bool UploadUniform(IBKPrimitive* primitive, const std::string& name, int location, const Vector4i* data, int count);

}
