#pragma once

#include "effects/shaders/Shader_PassThrough.h"

#include <string>

namespace Corvane::Effects {

// The wrapper of a class that receives light shaders through indexed interface inputs: an
// interface input X with a value indexer "XRef" (an int for a single X, an ivec2 for an array) is
// presented as one input that connects the shader and fills the indexer together, and the indexer
// itself is hidden. The receiver owns the shader it wraps and destroys it with itself.
class Shader_LightShaderReceiver : public Shader_PassThrough
{
public:
    Shader_LightShaderReceiver() = default;
    ~Shader_LightShaderReceiver() override;

    // False without a shader, or when an indexer has the wrong type for its input.
    bool Init(IMgrEffects* manager, IShader* wrapped);

    bool Shutdown() override;

    IParameter* GetParameter(const std::string& name) override;
    // The indexed inputs in name order, then the passed-through ones; stops at the first false.
    bool VisitParameters(VisitorParameter& visitor) override;

    // The indexed inputs go with the wrapped shader: they reach into its inputs.
    bool OnDeleteShader() override;

protected:
    bool _InitIndexedInputs();

    // Its own are the indexed inputs, each joining an interface input with its indexer.
    WrapperInputs<IParameter> _inputs;
};

}
