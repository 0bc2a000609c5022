#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/parameters/IAccess.h"

#include <string>

namespace Corvane::Effects {

class Subscript;

// An array in buffer storage read through a uniform block named by the mangled name with one
// member "a". The block declares one element whatever the length: the bound buffer holds them
// all, and reads index past the declared one.
class AccessBuffer : public IAccess
{
public:
    bool Init(TypeSpecifier type, const std::string& name, const std::string& nameMangled, int length);
    bool OnChangeLength(int length);

    bool CollectShader(Module* module) override;
    bool VisitTransformations(DelegateTransformation& delegate) override;

protected:
    bool _OnSubscript(Subscript* subscript, TIParentSyntax<Expression>* parent);

    TypeSpecifier _type = kType_Void;
    std::string _name;
    std::string _nameMangled;
    int _length = 0;
};

}
