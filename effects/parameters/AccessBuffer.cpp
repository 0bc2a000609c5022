/*
 * Makes a shader array readable from a bound buffer. CollectShader declares a uniform block and
 * VisitTransformations rewrites the source to read through it: with _name lights and _nameMangled
 * lights_7, lights[i] becomes lights_7.a[i]. Both halves use the names stored by Init, so Init
 * comes first, and both spell the member as "a", which has to stay the same in the two places.
 */
#include "effects/parameters/AccessBuffer.h"

#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/language/VisitorSyntaxDelegate.h"

namespace Corvane::Effects {

bool AccessBuffer::Init(TypeSpecifier type, const std::string& name, const std::string& nameMangled, int length)
{
    _type = type;
    _name = name;
    _nameMangled = nameMangled;
    _length = length;
    return true;
}

bool AccessBuffer::OnChangeLength(int length)
{
    _length = length;
    return true;
}

bool AccessBuffer::CollectShader(Module* module)
{
    if (!module)
        return false;
    Type* type = module->CreateType(_type);
    type->SetArray(true);
    type->SetLength(module->CreateIntConstant(1));
    StructDefinition* block = module->CreateStructDefinition();
    block->SetName(module->CreateString(_nameMangled.c_str()));
    block->SetUniform(true);
    block->AddMemberVariable(module->CreateVariableDeclaration(type, module->CreateString("a"), nullptr));
    module->AddStructDefinition(block);
    return true;
}

bool AccessBuffer::VisitTransformations(DelegateTransformation& delegate)
{
    using Walker = TVisitorSyntaxDelegate<Subscript, TIParentSyntax<Expression>>;
    Walker visitor(Walker::Delegate(this, &AccessBuffer::_OnSubscript));
    return delegate(kClass_Subscript, &visitor);
}

// Matches only a subscript directly on a variable called _name; other subscripts are left as they
// are.
bool AccessBuffer::_OnSubscript(Subscript* subscript, TIParentSyntax<Expression>* parent)
{
    const Expression* array = subscript->GetArray();
    if (!array || array->GetClass() != kClass_Variable || !parent)
        return true;
    const String* identifier = static_cast<const Variable*>(array)->GetIdentifier();
    if (!identifier || identifier->GetString() != _name)
        return true;
    Module* module = subscript->GetModule();
    Variable* block = module->CreateVariable(module->CreateString(_nameMangled.c_str()));
    block->SetRange(array);
    FieldSelection* field = module->CreateFieldSelection(block, module->CreateString("a"));
    field->SetRange(array);
    // The old subscript still holds its index, so the new one gets a clone; a missing index stays
    // null.
    Expression* index = subscript->GetIndex() ? subscript->GetIndex()->Clone(module) : nullptr;
    Subscript* replacement = module->CreateSubscript(field, index);
    replacement->SetRange(subscript);
    // If the parent refuses the replacement, it has no place in the tree and is deleted here.
    if (!parent->SetReplacement(replacement))
        delete replacement;
    return true;
}

}
