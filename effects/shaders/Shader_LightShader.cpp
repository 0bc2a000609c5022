#include "effects/shaders/Shader_LightShader.h"

namespace Corvane::Effects {

// Out of line, so the vtables and type information live in the library.
IShaderWrapper::~IShaderWrapper() = default;
Shader_LightShader::~Shader_LightShader() = default;

}
