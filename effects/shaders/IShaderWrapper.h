#pragma once

#include "effects/shaders/IShader.h"

namespace Corvane::Effects {

// A shader instance handed out in place of another one, which it presents.
class IShaderWrapper : public IShader
{
public:
    ~IShaderWrapper() override;

    // The wrapped shader; not owned by the caller. Null once it was destroyed.
    virtual IShader* GetShader() = 0;
    // Told when the wrapped shader is destroyed while the wrapper still exists.
    virtual bool OnDeleteShader() = 0;
};

}
