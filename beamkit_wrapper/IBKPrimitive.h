#pragma once

#include "beamkit/bk.h"
#include "core/Matrix.h"
#include "core/Vector.h"

#include <cstddef>
#include <string>

namespace Corvane {

class IBeamkitContext;
class IBKBuffer;

// One runtime primitive: geometry, the program that shades it and that program's uniform values.
// Every SetUniform binds the primitive (and leaves it bound), hands the values to the runtime at
// `location` and answers false, with an Error line naming the uniform, when the runtime refuses.
// `name` only serves messages and traces.
class IBKPrimitive
{
public:
    virtual void SetName(const std::string& name) = 0;
    virtual std::string GetName() = 0;
    virtual bool Bind() = 0;
    virtual BKprimitive GetHandle() = 0;
    virtual IBeamkitContext* GetBKContext() const = 0;
    virtual bool SetUniform(const std::string& name, int location, size_t count,
                            const BKprimitive* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, BKprimitive value) = 0;
    virtual bool SetUniform(const std::string& name, int location, size_t count,
                            const BKtexture* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, BKtexture value) = 0;
    // components (1 to 4) ints per element; anything else answers false without a uniform call.
    virtual bool SetUniform(const std::string& name, int location, int components, size_t count,
                            const int* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, int count,
                            const Vector4i* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, int count,
                            const Vector3i* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, int count,
                            const Vector2i* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, size_t count,
                            const int* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, const Vector4i& value) = 0;
    virtual bool SetUniform(const std::string& name, int location, const Vector3i& value) = 0;
    virtual bool SetUniform(const std::string& name, int location, const Vector2i& value) = 0;
    virtual bool SetUniform(const std::string& name, int location, int value) = 0;
    virtual bool SetUniform(const std::string& name, int location, size_t count,
                            const Matrix44f* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, size_t count,
                            const Matrix33f* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, int count,
                            const Vector4f* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, int count,
                            const Vector3f* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, int count,
                            const Vector2f* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, int count,
                            const float* values) = 0;
    virtual bool SetUniform(const std::string& name, int location, const Vector4f& value) = 0;
    virtual bool SetUniform(const std::string& name, int location, const Vector3f& value) = 0;
    virtual bool SetUniform(const std::string& name, int location, const Vector2f& value) = 0;
    virtual bool SetUniform(const std::string& name, int location, float value) = 0;
    virtual bool SetUniformBlock(const std::string& name, int blockIndex,
                                 const IBKBuffer* buffer) = 0;
    // Writes every uniform set on this primitive to the log at Info.
    virtual void SetTrace(bool trace) = 0;

protected:
    virtual ~IBKPrimitive() = default;
};

}
