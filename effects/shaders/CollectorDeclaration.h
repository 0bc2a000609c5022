#pragma once

#include "effects/language/SyntaxEnumerations.h"

#include <string>

namespace Corvane::Effects {

class IAttributeVertex;
class Module;

// Small collectors, used as delegates of the manager's and the vertex stage's visits, that add
// one kind of declaration to a module being assembled for a root program or a graph.

// One "rayattribute" declaration per ray attribute of the manager.
class CollectorDeclarationRayAttribute
{
public:
    explicit CollectorDeclarationRayAttribute(Module* module) : _module(module) {}
    bool Collect(TypeSpecifier type, const std::string& name);

private:
    Module* _module;
};

// One plain global per global variable of the manager.
class CollectorDeclarationVariableGlobal
{
public:
    explicit CollectorDeclarationVariableGlobal(Module* module) : _module(module) {}
    bool Collect(TypeSpecifier type, const std::string& name);

private:
    Module* _module;
};

// The ray side of each vertex attribute: the varyings through which ray programs see it.
class CollectorDeclarationAttributeRay
{
public:
    explicit CollectorDeclarationAttributeRay(Module* module) : _module(module) {}
    bool Collect(const std::string& name, IAttributeVertex* attribute);

private:
    Module* _module;
};

}
