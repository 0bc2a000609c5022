/*
 * Handles the lifetime, copying and comparison of one parameter, which owns its type outright but
 * keeps its name in the module's String pool. The destructor and SetName therefore hand names back
 * through the ModuleLink, while Clone gives the copy its own link to the target module.
 */
#include "effects/language/FunctionParameter.h"

#include "effects/language/Module.h"
#include "effects/language/SyntaxInternal.h"
#include "effects/language/Visitor.h"

namespace Corvane::Effects {

using Internal::CloneOf;

FunctionParameter::~FunctionParameter()
{
    delete _type;
    _module.ReleaseString(_name);
}

bool FunctionParameter::AcceptVisitor(Visitor* visitor) const
{
    return visitor->Visit(this);
}

bool FunctionParameter::AcceptVisitor(Visitor* visitor)
{
    return visitor->Visit(this);
}

void FunctionParameter::SetName(String* name)
{
    // Setting the same String again must change nothing: the release below would destroy it and
    // leave the parameter with a dangling pointer.
    if (name == _name)
        return;
    _module.ReleaseString(_name);
    _name = name;
}

FunctionParameter* FunctionParameter::Clone(Module* target) const
{
    FunctionParameter* clone = new FunctionParameter(target, CloneOf(_type, target));
    clone->SetName(CloneOf(_name, target));
    clone->SetParameterQualifier(_qualifier);
    clone->SetRange(_range);
    return clone;
}

bool FunctionParameter::Equals(const FunctionParameter* other) const
{
    return other && Internal::Matching(_type, other->_type) && Internal::SameText(_name, other->_name) &&
           _qualifier == other->_qualifier;
}

bool FunctionParameter::operator<(const FunctionParameter& other) const
{
    // A missing type counts as -1; equal specifiers fall through to the qualifier, then to the
    // name text.
    int specifier = _type ? _type->GetTypeSpecifier() : -1;
    int otherSpecifier = other._type ? other._type->GetTypeSpecifier() : -1;
    if (specifier != otherSpecifier)
        return specifier < otherSpecifier;
    if (_qualifier != other._qualifier)
        return _qualifier < other._qualifier;
    return Internal::TextOf(_name) < Internal::TextOf(other._name);
}

}
