#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/parameters/IAccess.h"

#include <string>

namespace Corvane::Effects {

class Expression;
class Variable;

// A single value read through a plain variable: declared under the mangled name, every use of the
// declared identifier renamed in place.
class AccessVariableSeparate : public IAccess
{
public:
    // storageMode: 0 no qualifier, 1 uniform, 2 mutable uniform. The initialiser is not owned.
    bool Init(TypeSpecifier type, const std::string& name, const std::string& nameMangled, int storageMode,
              const Expression* initializer);

    bool CollectShader(Module* module) override;
    bool VisitTransformations(DelegateTransformation& delegate) override;

protected:
    bool _OnVariable(Variable* variable, TIParentSyntax<Expression>* parent);

    TypeSpecifier _type = kType_Void;
    std::string _name;
    std::string _nameMangled;
    int _storageMode = 0;
    const Expression* _initializer = nullptr;
};

}
