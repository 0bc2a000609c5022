#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/parameters/IAccess.h"

#include <string>

namespace Corvane::Effects {

class Expression;
class Subscript;

// An array in host storage read through a uniform array: declared with its current length (at
// least one element), and every name[i] renamed to nameMangled[i].
class AccessSubscriptSeparate : public IAccess
{
public:
    // An initialiser is accepted only without a storage qualifier (members).
    bool Init(TypeSpecifier type, const std::string& name, const std::string& nameMangled, int length, int storageMode,
              const Expression* initializer);
    // Change-length listener: the next declaration uses the new length.
    bool OnChangeLength(int length);

    bool CollectShader(Module* module) override;
    bool VisitTransformations(DelegateTransformation& delegate) override;

protected:
    bool _OnSubscript(Subscript* subscript, TIParentSyntax<Expression>* parent);

    TypeSpecifier _type = kType_Void;
    std::string _name;
    std::string _nameMangled;
    int _length = 0;
    int _storageMode = 0;
    const Expression* _initializer = nullptr;
};

}
