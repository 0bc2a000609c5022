#pragma once

#include "effects/language/SyntaxEnumerations.h"

#include <string>

namespace Corvane {
class IBKProgram;
}

namespace Corvane::Effects {

class CompoundStatement;
class Module;

enum AttributeSemantic
{
    kAttributeSemantic_Position = 0,
    kAttributeSemantic_Normal = 1,
    kAttributeSemantic_Coord = 2,
};

// One vertex attribute of a surface's vertex stage: read from the API's attribute "a_<name>",
// passed to the ray stage as the varying "<name>", transformed as its kind requires.
class IAttributeVertex
{
public:
    virtual ~IAttributeVertex() = default;

    // Declarations of the vertex program.
    virtual bool CollectDeclarationsVertex(Module* module) = 0;
    // The statement of the vertex program's "main" that passes the value on.
    virtual bool CollectTransformation(Module* module, CompoundStatement* body) = 0;
    // Declarations through which ray programs see the value.
    virtual bool CollectDeclarationsRay(Module* module) = 0;
    // Reads the attribute's location from a linked program; false when it has none.
    virtual bool CacheBKLocation(IBKProgram* program) = 0;
    virtual AttributeSemantic GetSemantic() = 0;
    virtual TypeSpecifier GetType() = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetNameAttribute() = 0;
    virtual std::string GetNameVarying() = 0;
    // Negative when the program does not use the attribute.
    virtual int GetBKLocation() const = 0;
};

}
