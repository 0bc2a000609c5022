#pragma once

#include "effects/language/SyntaxEnumerations.h"

#include <string>
#include <utility>
#include <vector>

namespace Corvane::Render {

// What a renderer needs from the effect libraries: the library files in load order, the ray
// attributes every ray carries and the global variables. The instance declares names and types
// only; the lists stay its own.
class RendererInstance
{
public:
    using Variable = std::pair<Effects::TypeSpecifier, std::string>;

    virtual ~RendererInstance() = default;
    virtual const std::vector<std::string>& GetEffectLibraries() const = 0;
    virtual const std::vector<Variable>& GetRayAttributes() const = 0;
    virtual const std::vector<Variable>& GetGlobalUniforms() const = 0;
};

// The library's standard renderer: the eighteen standard effect libraries, the ray attributes
// (the two differential attributes only when the context does not enable differentials itself,
// then as many int pad attributes as KSX_RAY_ATTRIBUTE_PAD_INTS asks for) and the ray-depth
// globals.
class Classic : public RendererInstance
{
public:
    explicit Classic(bool differentialsEnabled);

    const std::vector<std::string>& GetEffectLibraries() const override { return _libraries; }
    const std::vector<Variable>& GetRayAttributes() const override { return _rayAttributes; }
    const std::vector<Variable>& GetGlobalUniforms() const override { return _globals; }

protected:
    // A renderer of other effect libraries whose rays carry `rayAttributes` first; the
    // differentials, the pad attributes and the globals follow the standard renderer's rules.
    Classic(std::vector<std::string> libraries, std::vector<Variable> rayAttributes, bool differentialsEnabled);

private:
    std::vector<std::string> _libraries;
    std::vector<Variable> _rayAttributes;
    std::vector<Variable> _globals;
};

}
