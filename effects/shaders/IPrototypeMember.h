#pragma once

#include "effects/language/SyntaxEnumerations.h"

#include <string>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class IMember;
class IShader;

// A non-static member variable of a shader class, from which every instance makes its own member.
class IPrototypeMember
{
public:
    virtual ~IPrototypeMember() = default;

    virtual TypeSpecifier GetType() = 0;
    virtual std::string GetName() const = 0;
    virtual const std::string& GetNameMangled() const = 0;
    // Null, with the reasons in result, when the member's Init fails.
    virtual IMember* CreateMember(IShader* shader, Result* result) = 0;
};

}
