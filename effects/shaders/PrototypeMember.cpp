/*
 * Makes the members of shader instances from a declared variable, single or array. Init takes a
 * key from the effects manager and builds the mangled name from it; CreateMember then hands the
 * manager, the declaration and that name to a new member object. The key goes back when the
 * prototype ends, so the manager must still exist then.
 */
#include "effects/shaders/PrototypeMember.h"

#include "effects/parameters/MemberValueArraySeparate.h"
#include "effects/parameters/MemberValueSingleSeparate.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/ShadersInternal.h"

namespace Corvane::Effects {

using ShadersInternal::IdentifierOf;
using ShadersInternal::MakeInitialised;
using ShadersInternal::TypeOf;

PrototypeMemberValueSingle::~PrototypeMemberValueSingle()
{
    Shutdown();
}

bool PrototypeMemberValueSingle::Init(IPrototypeShader* owner, const VariableDeclaration* declaration)
{
    // The owner must already reach its manager here, because the key is taken from there.
    _owner = owner;
    _declaration = declaration;
    _key = owner->GetMgrEffects()->CreateKey();
    _name = "PrototypeMemberValueSingle" + _key.ToString();
    return true;
}

// Clearing the owner keeps the destructor's later call from giving the key back twice, and makes
// CreateMember return null from then on.
void PrototypeMemberValueSingle::Shutdown()
{
    if (_owner && _owner->GetMgrEffects())
        _owner->GetMgrEffects()->DestroyKey(_key);
    _key = Key::Null();
    _owner = nullptr;
}

TypeSpecifier PrototypeMemberValueSingle::GetType()
{
    return TypeOf(_declaration);
}

std::string PrototypeMemberValueSingle::GetName() const
{
    return IdentifierOf(_declaration);
}

IMember* PrototypeMemberValueSingle::CreateMember(IShader*, Result* result)
{
    if (!_owner)
        return nullptr;
    return MakeInitialised<MemberValueSingleSeparate>(_owner->GetMgrEffects(), _declaration, _name, result);
}

PrototypeMemberValueArray::~PrototypeMemberValueArray()
{
    // A prototype whose Init never ran has no manager and therefore no key to return.
    if (_manager && _key != Key::Null())
        _manager->DestroyKey(_key);
}

bool PrototypeMemberValueArray::Init(IMgrEffects* manager, const VariableDeclaration* declaration)
{
    _manager = manager;
    _declaration = declaration;
    _key = manager->CreateKey();
    _name = "PrototypeMemberValueArray" + _key.ToString();
    return true;
}

TypeSpecifier PrototypeMemberValueArray::GetType()
{
    return TypeOf(_declaration);
}

std::string PrototypeMemberValueArray::GetName() const
{
    return IdentifierOf(_declaration);
}

IMember* PrototypeMemberValueArray::CreateMember(IShader*, Result* result)
{
    return MakeInitialised<MemberValueArraySeparate>(_manager, _declaration, _name, result);
}

}
