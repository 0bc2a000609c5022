/*
 * Gives a shader array a uniform or unqualified array of its own. Init stores what CollectShader
 * later declares, and VisitTransformations renames the references to match. With _name w,
 * _nameMangled w_2 and a length of 3, w[i] becomes w_2[i] against a declaration of three elements.
 */
#include "effects/parameters/AccessSubscriptSeparate.h"

#include "core/Assert.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/AccessDeclarations.h"

#include <algorithm>

namespace Corvane::Effects {

bool AccessSubscriptSeparate::Init(TypeSpecifier type, const std::string& name, const std::string& nameMangled,
                                   int length, int storageMode, const Expression* initializer)
{
    _type = type;
    _name = name;
    _nameMangled = nameMangled;
    _length = length;
    _storageMode = storageMode;
    _initializer = initializer;
    if (initializer && storageMode != 0)
    {
        CORVANE_ASSERT_FAIL("Internal error: Initializer for the access should be defined only for member values.");
        return false;
    }
    return true;
}

bool AccessSubscriptSeparate::OnChangeLength(int length)
{
    _length = length;
    return true;
}

bool AccessSubscriptSeparate::CollectShader(Module* module)
{
    if (!module)
        return false;
    Type* type = module->CreateType(_type);
    type->SetArray(true);
    // An array cannot be declared with no elements, so a _length of 0 still gives 1.
    type->SetLength(module->CreateIntConstant(std::max(_length, 1)));
    AddAccessDeclaration(module, type, _nameMangled, _storageMode, _initializer);
    return true;
}

bool AccessSubscriptSeparate::VisitTransformations(DelegateTransformation& delegate)
{
    using Walker = TVisitorSyntaxDelegate<Subscript, TIParentSyntax<Expression>>;
    // The visitor lives on the stack, so the delegate must finish with it before it returns.
    Walker visitor(Walker::Delegate(this, &AccessSubscriptSeparate::_OnSubscript));
    return delegate(kClass_Subscript, &visitor);
}

bool AccessSubscriptSeparate::_OnSubscript(Subscript* subscript, TIParentSyntax<Expression>*)
{
    Expression* array = subscript->GetArray();
    if (!array || array->GetClass() != kClass_Variable)
        return true;
    String* identifier = static_cast<Variable*>(array)->GetIdentifier();
    // Renames the identifier node itself, so the index expression stays as it is and no
    // replacement goes to the parent. The array's name without a subscript is not matched.
    if (identifier && identifier->GetString() == _name)
        identifier->SetString(_nameMangled);
    return true;
}

}
