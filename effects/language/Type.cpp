/*
 * Implements copying, comparing, visiting and cleanup for type nodes. The constructor sets a
 * clone's specifier or name and a shared helper copies the rest, so a new base field belongs in
 * that helper and in the shared comparison.
 */
#include "effects/language/Type.h"

#include "effects/language/Module.h"
#include "effects/language/SyntaxInternal.h"
#include "effects/language/Visitor.h"

namespace Corvane::Effects {

using Internal::CloneOf;
using Internal::Matching;

Type::~Type()
{
    delete _length;
}

bool Type::AcceptVisitor(Visitor* visitor) const
{
    return visitor->Visit(this);
}

bool Type::AcceptVisitor(Visitor* visitor)
{
    return visitor->Visit(this);
}

void Type::_CloneInto(Type* clone, Module* target) const
{
    clone->_precision = _precision;
    clone->_array = _array;
    if (_array && _length)
        clone->_length = _length->Clone(target);
    clone->SetRange(_range);
}

bool Type::_EqualsBase(const Type* other) const
{
    // The check of the kind also rejects null and is what makes the cast in UserType::Equals
    // valid.
    return other && other->GetClass() == GetClass() && _specifier == other->_specifier &&
           _precision == other->_precision && _array == other->_array && Matching(_length, other->_length);
}

Type* Type::Clone(Module* target) const
{
    Type* clone = new Type(target, _specifier);
    _CloneInto(clone, target);
    return clone;
}

bool Type::Equals(const Type* other) const
{
    return _EqualsBase(other);
}

UserType::~UserType()
{
    // Runs before the base destructor, so the module link is still alive.
    _module.ReleaseString(_name);
}

bool UserType::AcceptVisitor(Visitor* visitor) const
{
    return visitor->Visit(this);
}

bool UserType::AcceptVisitor(Visitor* visitor)
{
    return visitor->Visit(this);
}

void UserType::SetName(String* name)
{
    // Without this test the String would be released and then stored again as a dangling pointer.
    if (name == _name)
        return;
    _module.ReleaseString(_name);
    _name = name;
}

UserType* UserType::Clone(Module* target) const
{
    // The name is cloned too, because each type gives its own back to its module's pool.
    UserType* clone = new UserType(target, CloneOf(_name, target));
    _CloneInto(clone, target);
    return clone;
}

bool UserType::Equals(const Type* other) const
{
    // Two user types are the same type when they name the same struct, class or interface.
    return _EqualsBase(other) && Internal::SameText(_name, static_cast<const UserType*>(other)->_name);
}

}
