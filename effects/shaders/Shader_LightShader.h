#pragma once

#include "effects/shaders/IShaderWrapper.h"

namespace Corvane::Effects {

// One light of a vectorised light shader class: every light of the class wraps the same real
// shader and addresses its own index in the real shader's arrays. Inputs recognise it by its
// run-time class, so its type information is exported with the library.
class Shader_LightShader : public IShaderWrapper
{
public:
    ~Shader_LightShader() override;

    // The light's record index; negative before Init and after teardown.
    virtual int GetIndex() const = 0;
};

}
