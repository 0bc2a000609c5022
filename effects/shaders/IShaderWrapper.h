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

// What an interface input keeps for a shader it is given: for a wrapper, the shader it presents,
// which outlives its wrappers (an input cannot follow a wrapper's life: the delete listeners added
// through a wrapper are the wrapped shader's); any other shader itself.
inline IShader* ShaderToKeep(IShader* shader)
{
    auto* wrapper = dynamic_cast<IShaderWrapper*>(shader);
    return wrapper ? wrapper->GetShader() : shader;
}

}
