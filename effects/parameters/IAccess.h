#pragma once

#include "core/FastDelegate.h"
#include "effects/language/SyntaxEnumerations.h"

namespace Corvane::Effects {

class Module;
class Visitor;

// Declares one shader input in the module being compiled and rewrites the shader source's
// references to it, according to where its values live.
class IAccess
{
public:
    using DelegateTransformation = fastdelegate::FastDelegate2<Class, Visitor*, bool>;

    virtual ~IAccess() = default;

    virtual bool CollectShader(Module* module) = 0;
    // Calls the delegate once with a node class and a visitor that rewrites nodes of that class;
    // answers the delegate's answer.
    virtual bool VisitTransformations(DelegateTransformation& delegate) = 0;
};

}
