/*
 * Reads one shader value through a variable of its own. CollectShader declares the mangled name
 * and VisitTransformations renames the uses to it, both from what Init stored, so Init comes
 * first.
 */
#include "effects/parameters/AccessVariableSeparate.h"

#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/AccessDeclarations.h"

namespace Corvane::Effects {

bool AccessVariableSeparate::Init(TypeSpecifier type, const std::string& name, const std::string& nameMangled,
                                  int storageMode, const Expression* initializer)
{
    _type = type;
    _name = name;
    _nameMangled = nameMangled;
    _storageMode = storageMode;
    // Kept as a bare pointer and cloned at each CollectShader, so it must outlive those calls.
    _initializer = initializer;
    return true;
}

bool AccessVariableSeparate::CollectShader(Module* module)
{
    if (!module)
        return false;
    Type* type = module->CreateType(_type);
    AddAccessDeclaration(module, type, _nameMangled, _storageMode, _initializer);
    return true;
}

bool AccessVariableSeparate::VisitTransformations(DelegateTransformation& delegate)
{
    TVisitorSyntaxDelegate<Variable, TIParentSyntax<Expression>> visitor(
        TVisitorSyntaxDelegate<Variable, TIParentSyntax<Expression>>::Delegate(this, &AccessVariableSeparate::_OnVariable));
    return delegate(kClass_Variable, &visitor);
}

bool AccessVariableSeparate::_OnVariable(Variable* variable, TIParentSyntax<Expression>*)
{
    // The identifier changes in place, so the node keeps its position and the parent is not
    // needed. A variable with no identifier is passed over.
    String* identifier = variable->GetIdentifier();
    if (identifier && identifier->GetString() == _name)
        identifier->SetString(_nameMangled);
    return true;
}

}
