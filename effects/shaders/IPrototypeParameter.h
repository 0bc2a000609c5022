#pragma once

#include "effects/language/SyntaxEnumerations.h"

#include <string>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class IParameter;
class IShader;

// A non-static input of a shader class, from which every instance makes its own parameter.
class IPrototypeParameter
{
public:
    virtual ~IPrototypeParameter() = default;

    // Void for interface inputs.
    virtual TypeSpecifier GetType() = 0;
    virtual std::string GetName() const = 0;
    virtual const std::string& GetNameMangled() const = 0;
    // Null, with the reasons in result, when the parameter's Init fails.
    virtual IParameter* CreateParameter(IShader* shader, Result* result) = 0;
};

}
