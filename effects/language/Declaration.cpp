/*
 * Gives declaration nodes their lifetime, copying and comparison. A node owns its children: its
 * destructor deletes child nodes and hands strings back to the module it was built with, which
 * must still be alive then. Clone builds a deep copy whose parts belong to the target module.
 * Equals compares content and leaves source ranges out, with SameClass guarding the casts, while
 * operator< looks at fewer keys for sorting, so two unequal nodes may rank the same. A new owned
 * field therefore concerns the destructor, Clone and Equals together.
 */
#include "effects/language/Declaration.h"

#include "effects/language/Module.h"
#include "effects/language/SyntaxInternal.h"
#include "effects/language/Visitor.h"

namespace Corvane::Effects {

using Internal::AllEqual;
using Internal::CloneOf;
using Internal::Matching;
using Internal::SameText;
using Internal::TextOf;

// The body has to be stamped out in each class because the static type of this selects what Visit
// receives; code in a shared base would pass the base type. A new declaration class needs its own
// line below.
#define CORVANE_DECLARATION_ACCEPT(Name)                                                          \
    bool Name::AcceptVisitor(Visitor* visitor) const                                              \
    {                                                                                             \
        return visitor->Visit(this);                                                              \
    }                                                                                             \
    bool Name::AcceptVisitor(Visitor* visitor)                                                    \
    {                                                                                             \
        return visitor->Visit(this);                                                              \
    }

CORVANE_DECLARATION_ACCEPT(VariableDeclaration)
CORVANE_DECLARATION_ACCEPT(FunctionPrototype)
CORVANE_DECLARATION_ACCEPT(FunctionDefinition)
CORVANE_DECLARATION_ACCEPT(StructDefinition)
CORVANE_DECLARATION_ACCEPT(ClassDefinition)
CORVANE_DECLARATION_ACCEPT(InterfaceDefinition)

template <typename Node>
static const Node* SameClass(const Node* self, const Declaration* other)
{
    // A null node or one of another class gives null, which callers test before they read a field.
    // This check is what makes the static_cast valid, as the cast itself verifies nothing.
    if (!other || other->GetClass() != self->GetClass())
        return nullptr;
    return static_cast<const Node*>(other);
}

// Only the specifier takes part in the ordering, so types that differ elsewhere tie. The -1 lets a
// missing return type be compared without being dereferenced.
static int SpecifierOf(const Type* type)
{
    return type ? type->GetTypeSpecifier() : -1;
}

// VariableDeclaration

VariableDeclaration::VariableDeclaration(Module* module, Type* type, String* identifier, Expression* initializer)
    : Declaration(module), _type(type), _identifier(identifier), _initializer(initializer)
{
}

VariableDeclaration::~VariableDeclaration()
{
    delete _type;
    _module.ReleaseString(_identifier);
    delete _initializer;
}

// Type, name and initializer are cloned into the target because the copy's destructor will release
// its parts there. The remaining fields are not constructor arguments and are copied one by one;
// one left out could make the copy unequal to its source.
VariableDeclaration* VariableDeclaration::Clone(Module* target) const
{
    VariableDeclaration* clone =
        new VariableDeclaration(target, CloneOf(_type, target), CloneOf(_identifier, target), CloneOf(_initializer, target));
    clone->_static = _static;
    clone->_const = _const;
    clone->_storage = _storage;
    clone->_transformation = _transformation;
    clone->SetRange(_range);
    return clone;
}

bool VariableDeclaration::Equals(const Declaration* other) const
{
    const VariableDeclaration* o = SameClass(this, other);
    return o && Matching(_initializer, o->_initializer) && Matching(_type, o->_type) &&
           SameText(_identifier, o->_identifier) && _static == o->_static && _const == o->_const &&
           _storage == o->_storage && _transformation == o->_transformation;
}

// Storage decides first, then the name. Type, initializer and flags play no part, so two variables
// of the same storage and name rank the same even when Equals is false.
bool VariableDeclaration::operator<(const VariableDeclaration& other) const
{
    if (GetClass() != other.GetClass())
        return GetClass() < other.GetClass();
    if (_storage != other._storage)
        return _storage < other._storage;
    return TextOf(_identifier) < TextOf(other._identifier);
}

// FunctionPrototype

FunctionPrototype::FunctionPrototype(Module* module, FunctionQualifier qualifier, Type* returnType, String* name)
    : Declaration(module), _qualifier(qualifier), _returnType(returnType), _name(name)
{
}

FunctionPrototype::~FunctionPrototype()
{
    delete _returnType;
    _module.ReleaseString(_name);
    for (FunctionParameter* parameter : _parameters)
        delete parameter;
}

FunctionPrototype* FunctionPrototype::Clone(Module* target) const
{
    FunctionPrototype* clone = new FunctionPrototype(target, _qualifier, CloneOf(_returnType, target), CloneOf(_name, target));
    for (const FunctionParameter* parameter : _parameters)
        clone->AddParameter(CloneOf(parameter, target));
    clone->SetRange(_range);
    return clone;
}

bool FunctionPrototype::Equals(const Declaration* other) const
{
    const FunctionPrototype* o = SameClass(this, other);
    return o && _qualifier == o->_qualifier && Matching(_returnType, o->_returnType) && SameText(_name, o->_name) &&
           AllEqual(_parameters, o->_parameters);
}

// Compares signatures without parameter names: f(in vec3 a) matches f(in vec3 b) when the function
// qualifiers and return types agree too. It does not match f(out vec3 a), as the parameter
// qualifier counts.
bool FunctionPrototype::Equivalent(const Declaration* other) const
{
    const FunctionPrototype* o = SameClass(this, other);
    if (!o || _qualifier != o->_qualifier || !Matching(_returnType, o->_returnType) || !SameText(_name, o->_name) ||
        _parameters.size() != o->_parameters.size())
        return false;
    for (size_t i = 0; i < _parameters.size(); ++i)
    {
        const FunctionParameter* a = _parameters[i];
        const FunctionParameter* b = o->_parameters[i];
        if (!a || !b)
        {
            if (a != b)
                return false;
            continue;
        }
        if (a->GetParameterQualifier() != b->GetParameterQualifier() || !Matching(a->GetType(), b->GetType()))
            return false;
    }
    return true;
}

// The first key that differs decides: class, qualifier, name, return type's specifier, number of
// parameters, then the parameters from left to right. With the earlier keys equal, f(vec3) comes
// before f(float, float), since the counts 1 and 2 settle it before a parameter is looked at.
bool FunctionPrototype::operator<(const FunctionPrototype& other) const
{
    if (GetClass() != other.GetClass())
        return GetClass() < other.GetClass();
    if (_qualifier != other._qualifier)
        return _qualifier < other._qualifier;
    if (TextOf(_name) != TextOf(other._name))
        return TextOf(_name) < TextOf(other._name);
    if (SpecifierOf(_returnType) != SpecifierOf(other._returnType))
        return SpecifierOf(_returnType) < SpecifierOf(other._returnType);
    if (_parameters.size() != other._parameters.size())
        return _parameters.size() < other._parameters.size();
    // The first pair that the parameter ordering tells apart decides. A pair that differs only
    // where that ordering does not look (an array length, a precision) is passed over: deciding
    // on it would make two prototypes incomparable here yet ordered through a third, which the
    // printer's sort must never meet.
    for (size_t i = 0; i < _parameters.size(); ++i)
    {
        const FunctionParameter* a = _parameters[i];
        const FunctionParameter* b = other._parameters[i];
        if (!a || !b)
        {
            // A missing parameter ranks before a present one: a null a gives true and a null b
            // gives false, so both directions cannot be true at once.
            if (a != b)
                return !a;
            continue;
        }
        if (a->Equals(b))
            continue;
        if (*a < *b)
            return true;
        // The reverse has to be asked too, since a false *a < *b can mean either greater or tied,
        // and just a tie may move on to the next pair.
        if (*b < *a)
            return false;
    }
    // Nothing told the two apart, and a sort's comparison must answer false for elements that tie.
    return false;
}

// FunctionDefinition

FunctionDefinition::FunctionDefinition(Module* module, FunctionPrototype* prototype, CompoundStatement* body)
    : Declaration(module), _prototype(prototype), _body(body)
{
}

FunctionDefinition::~FunctionDefinition()
{
    delete _prototype;
    delete _body;
}

FunctionDefinition* FunctionDefinition::Clone(Module* target) const
{
    FunctionDefinition* clone = new FunctionDefinition(target, CloneOf(_prototype, target), CloneOf(_body, target));
    clone->SetRange(_range);
    return clone;
}

bool FunctionDefinition::Equals(const Declaration* other) const
{
    const FunctionDefinition* o = SameClass(this, other);
    return o && Matching(_prototype, o->_prototype) && Matching<Statement>(_body, o->_body);
}

bool FunctionDefinition::operator<(const FunctionDefinition& other) const
{
    // Definitions without a prototype come first and tie with each other: null against set gives
    // true, while set against null and null against null give false. Bodies play no part in the
    // ordering.
    if (!_prototype || !other._prototype)
        return !_prototype && other._prototype;
    return *_prototype < *other._prototype;
}

// StructDefinition

StructDefinition::~StructDefinition()
{
    _module.ReleaseString(_name);
    for (VariableDeclaration* member : _members)
        delete member;
}

StructDefinition* StructDefinition::Clone(Module* target) const
{
    StructDefinition* clone = new StructDefinition(target);
    clone->SetName(CloneOf(_name, target));
    clone->SetUniform(_uniform);
    for (const VariableDeclaration* member : _members)
        clone->AddMemberVariable(CloneOf(member, target));
    clone->SetRange(_range);
    return clone;
}

bool StructDefinition::Equals(const Declaration* other) const
{
    const StructDefinition* o = SameClass(this, other);
    return o && SameText(_name, o->_name) && _uniform == o->_uniform && AllEqual(_members, o->_members);
}

bool StructDefinition::operator<(const StructDefinition& other) const
{
    if (GetClass() != other.GetClass())
        return GetClass() < other.GetClass();
    // Structs are ordered by name alone, so two that tie here may still differ in the uniform flag
    // or the members.
    return TextOf(_name) < TextOf(other._name);
}

// ClassDefinition

ClassDefinition::~ClassDefinition()
{
    _module.ReleaseString(_name);
    _module.ReleaseString(_interface);
    for (FunctionDefinition* function : _functions)
        delete function;
    for (VariableDeclaration* variable : _variables)
        delete variable;
    // Only the declarations need deleting: a coord's key is the text of its identifier, and the
    // identifier itself is released by the declaration's destructor.
    for (auto& coord : _coords)
        delete coord.second;
    // An output's name has no declaration to own it; the map key is itself a String that the class
    // has to release.
    for (auto& output : _outputs)
    {
        String* name = output.first;
        _module.ReleaseString(name);
        delete output.second;
    }
}

// The first coord of a name wins. On false, for a null or a repeated name, nothing is stored and
// the class will not delete the declaration, so ownership stays with the caller.
bool ClassDefinition::AddCoord(VariableDeclaration* coord)
{
    if (!coord)
        return false;
    return _coords.emplace(TextOf(coord->GetIdentifier()), coord).second;
}

// Names are compared by text in a loop because the map is keyed by String pointer, and two objects
// spelling the same name would both get in. On false neither the type nor the name is taken over.
bool ClassDefinition::AddOutput(Type* type, String* name)
{
    if (!name)
        return false;
    for (const auto& output : _outputs)
    {
        if (SameText(output.first, name))
            return false;
    }
    return _outputs.emplace(name, type).second;
}

ClassDefinition* ClassDefinition::Clone(Module* target) const
{
    ClassDefinition* clone = new ClassDefinition(target);
    clone->SetName(CloneOf(_name, target));
    clone->SetInterface(CloneOf(_interface, target));
    for (const FunctionDefinition* function : _functions)
        clone->AddMemberFunction(CloneOf(function, target));
    for (const VariableDeclaration* variable : _variables)
        clone->AddMemberVariable(CloneOf(variable, target));
    // Coord and output names were distinct when they entered this class, so the copy is not
    // expected to refuse one and the results go unchecked.
    for (const auto& coord : _coords)
        clone->AddCoord(CloneOf(coord.second, target));
    for (const auto& output : _outputs)
        clone->AddOutput(CloneOf(output.second, target), CloneOf(output.first, target));
    clone->SetRange(_range);
    return clone;
}

// The found flag is separate because AddOutput accepts a null type; a null result alone would not
// tell such an output from a missing name.
static const Type* FindOutput(const ClassDefinition::Outputs& outputs, const String* name, bool& found)
{
    for (const auto& output : outputs)
    {
        if (SameText(output.first, name))
        {
            found = true;
            return output.second;
        }
    }
    found = false;
    return nullptr;
}

bool ClassDefinition::Equals(const Declaration* other) const
{
    const ClassDefinition* o = SameClass(this, other);
    if (!o || !SameText(_name, o->_name) || !SameText(_interface, o->_interface))
        return false;
    if (!AllEqual(_functions, o->_functions) || !AllEqual(_variables, o->_variables))
        return false;
    // Both ways: the same coord and output names on each side, so that equality is symmetric.
    if (_coords.size() != o->_coords.size() || _outputs.size() != o->_outputs.size())
        return false;
    // With equal sizes and distinct names, searching one way is enough: if each name here is found
    // there, none is left over. Without the size test, {a} would equal {a, b} but not the other
    // way round.
    for (const auto& coord : _coords)
    {
        auto match = o->_coords.find(coord.first);
        if (match == o->_coords.end() || !Matching(coord.second, match->second))
            return false;
    }
    // Outputs are matched by their name text; the map's keys are String objects, which differ
    // between any two classes even when the names are the same.
    for (const auto& output : _outputs)
    {
        bool found = false;
        const Type* type = FindOutput(o->_outputs, output.first, found);
        if (!found || !Matching<Type>(output.second, type))
            return false;
    }
    return true;
}

// InterfaceDefinition

InterfaceDefinition::~InterfaceDefinition()
{
    _module.ReleaseString(_name);
    for (FunctionPrototype* function : _functions)
        delete function;
}

// An interface holds prototypes without bodies, so cloning those and the name is enough; the
// copies are deleted with the cloned interface.
InterfaceDefinition* InterfaceDefinition::Clone(Module* target) const
{
    InterfaceDefinition* clone = new InterfaceDefinition(target);
    clone->SetName(CloneOf(_name, target));
    for (const FunctionPrototype* function : _functions)
        clone->AddMemberFunction(CloneOf(function, target));
    clone->SetRange(_range);
    return clone;
}

bool InterfaceDefinition::Equals(const Declaration* other) const
{
    const InterfaceDefinition* o = SameClass(this, other);
    return o && AllEqual(_functions, o->_functions);
}

}
