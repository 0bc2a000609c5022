#pragma once

#include "effects/shaders/IEffect.h"
#include "effects/language/SyntaxEnumerations.h"

#include <cstdint>
#include <map>
#include <string>

namespace Corvane {
class IBKProgram;
class IBKShader;
}

namespace Corvane::Effects {

class IAttributeVertex;
class IMgrEffects;

// The vertex stage of a surface effect: the named vertex attributes (always "Position" and
// "Normal", plus the texture coordinates the shader network asks for) and the API vertex shader
// whose generated "main" reads each attribute and passes it on to the ray programs. Attributes
// are counted: one entry per name, held until its last holder releases it; the built-in two are
// never released.
class ShaderVertex
{
public:
    using VisitorAttribute = IEffect::VisitorAttribute;

    ShaderVertex() = default;
    ~ShaderVertex();
    ShaderVertex(const ShaderVertex&) = delete;
    ShaderVertex& operator=(const ShaderVertex&) = delete;

    // False when the context makes no vertex shader. The program is not used.
    bool Init(IMgrEffects* manager, IBKProgram* program);
    void Shutdown();

    bool AcquireAttribute(TypeSpecifier type, const std::string& name, TransformationCoord transformation);
    // Names that are not held change nothing; always true.
    bool ReleaseAttribute(const std::string& name);
    // In byte-wise name order; stops at the first false.
    bool VisitAttributes(VisitorAttribute& visitor);
    bool Compile();
    // After a link: every attribute caches its location; false at the first without one.
    bool OnProgramChange(IBKProgram* program);
    bool SetName(const std::string& name);
    IBKShader* GetBKShader() const { return _shader; }
    bool IsCompiled() const { return _compiled; }

private:
    struct Entry
    {
        IAttributeVertex* attribute;
        int32_t holders;
    };

    IMgrEffects* _manager = nullptr;
    IBKShader* _shader = nullptr;
    bool _compiled = false;
    std::map<std::string, Entry> _attributes;
};

}
