/*
 * Turns a single-value member of a shader class into a separate shader variable with a mangled
 * name. Init takes a key from the effects manager, builds the name from it and creates the access
 * object, to which CollectShader and VisitTransformations are passed on. CollectConstructor adds
 * the initial assignment itself. Shutdown undoes Init and may run twice.
 */
#include "effects/parameters/MemberValueSingleSeparate.h"
#include "effects/parameters/NewReference.h"

#include "core/Assert.h"
#include "effects/language/Declaration.h"
#include "effects/language/Expression.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/String.h"
#include "effects/language/Type.h"
#include "effects/parameters/AccessVariableSeparate.h"
#include "effects/parameters/ReferenceMember.h"
#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Effects {

MemberValueSingleSeparate::~MemberValueSingleSeparate()
{
    Shutdown();
}

bool MemberValueSingleSeparate::Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& prefix,
                                     Result*)
{
    if (!mgr || !declaration || !declaration->GetType() || !declaration->GetIdentifier())
        return false;
    _mgr = mgr;
    _pDecl = declaration;
    _key = mgr->CreateKey();
    // The prefix followed by the key's text: "m_" and "7" give m_7.
    _nameMangled = prefix + _key.ToString();
    const int storageMode = declaration->IsConst() ? 2 : 0;
    // A repeated Init replaces the earlier access object instead of leaking it.
    delete _pAccess;
    _pAccess = new AccessVariableSeparate();
    _pAccess->Init(declaration->GetType()->GetTypeSpecifier(), declaration->GetIdentifier()->GetString(), _nameMangled,
                   storageMode, nullptr);
    return true;
}

void MemberValueSingleSeparate::Shutdown()
{
    delete _pAccess;
    _pAccess = nullptr;
    // The key goes back to the manager that made it. _mgr is null afterwards, so the destructor's
    // call does not return it again.
    if (_mgr)
    {
        _mgr->DestroyKey(_key);
        _key = Key::Null();
    }
    _nameMangled = "Shutdown";
    _pDecl = nullptr;
    _mgr = nullptr;
}

IReferenceMember* MemberValueSingleSeparate::CreateReference(IGraph* graph)
{
    return NewReference<ReferenceMemberValueSingleSeparate>(graph, this);
}

bool MemberValueSingleSeparate::DestroyReference(IReferenceMember* reference)
{
    // Deletes whatever reference it is given, without checking that it belongs to this member;
    // null does nothing.
    delete reference;
    return true;
}

bool MemberValueSingleSeparate::CollectConstructor(CompoundStatement* constructor)
{
    if (!_pDecl || !constructor)
        return false;
    const Expression* initializer = _pDecl->GetInitializer();
    // A member without an initialiser needs no statement, so this is success.
    if (!initializer)
        return true;
    Module* module = constructor->GetModule();
    // An initialiser of 0.5 on m_7 becomes the statement m_7 = 0.5. The expression is cloned into
    // the constructor's module, because the original stays part of the declaration.
    Expression* target = module->CreateVariable(module->CreateString(_nameMangled.c_str()));
    constructor->AddStatement(module->CreateExpressionStatement(
        module->CreateAssignment(static_cast<Operator>(0), target, initializer->Clone(module))));
    return true;
}

bool MemberValueSingleSeparate::CollectShader(Module* module)
{
    CORVANE_ASSERT(_pAccess != NULL, "");
    // The null test backs up the assert: before Init or after Shutdown the answer is false.
    return _pAccess ? _pAccess->CollectShader(module) : false;
}

bool MemberValueSingleSeparate::VisitTransformations(DelegateTransformation& delegate)
{
    CORVANE_ASSERT(_pAccess != NULL, "");
    return _pAccess ? _pAccess->VisitTransformations(delegate) : false;
}

std::string MemberValueSingleSeparate::GetType()
{
    // Empty once Shutdown has dropped the declaration, as is the name below.
    return _pDecl && _pDecl->GetType() ? TypeSpecifierToString(_pDecl->GetType()->GetTypeSpecifier()) : "";
}

std::string MemberValueSingleSeparate::GetName()
{
    return _pDecl && _pDecl->GetIdentifier() ? _pDecl->GetIdentifier()->GetString() : std::string();
}

}
