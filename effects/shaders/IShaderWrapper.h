#pragma once

#include "effects/shaders/IShader.h"

namespace Corvane::Effects {

// A shader instance handed out in place of another one, which it presents.
class IShaderWrapper : public IShader
{
public:
    ~IShaderWrapper() override;

    // The wrapped shader; not owned by the caller.
    virtual IShader* GetShader() = 0;
};

}
