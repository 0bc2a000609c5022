/*
 * Implements destruction, copying, comparison and visiting for the expression nodes. A node owns
 * its child nodes: its destructor deletes them and gives its strings back through the module link.
 * Clone rebuilds the subtree for a target module, and Equals compares the trees recursively once
 * SameClass has confirmed that both nodes are of one class. The helpers CloneOf, Matching and
 * SameText carry copying and comparison from a node to its children and strings. The accept
 * methods send a visitor on to the overload for the concrete node.
 */
#include "effects/language/Expression.h"

#include "core/Assert.h"

#include <cstddef>
#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/language/SyntaxInternal.h"
#include "effects/language/Visitor.h"

namespace Corvane::Effects {

using Internal::CloneOf;
using Internal::Matching;
using Internal::SameText;

// Expands to the const and the mutable accept method of one node class. Inside them "this" has the
// static type Name, which lets overload resolution pick the Visit for that class; one shared body
// in the base would see just an Expression. The visitor's answer is returned unchanged.
#define CORVANE_EXPRESSION_ACCEPT(Name)                                                           \
    bool Name::AcceptVisitor(Visitor* visitor, TParentSyntaxConst<Expression>* parent) const      \
    {                                                                                             \
        return visitor->Visit(this, parent);                                                      \
    }                                                                                             \
    bool Name::AcceptVisitor(Visitor* visitor, TIParentSyntax<Expression>* parent)                \
    {                                                                                             \
        return visitor->Visit(this, parent);                                                      \
    }

// A class that uses the node macro of the header needs a line here, even if it derives from
// another node as PostOperator does. The header declares its overrides, and without the
// definitions the program does not link.
CORVANE_EXPRESSION_ACCEPT(Assignment)
CORVANE_EXPRESSION_ACCEPT(BoolConstant)
CORVANE_EXPRESSION_ACCEPT(IntConstant)
CORVANE_EXPRESSION_ACCEPT(FloatConstant)
CORVANE_EXPRESSION_ACCEPT(UnaryOperator)
CORVANE_EXPRESSION_ACCEPT(PostOperator)
CORVANE_EXPRESSION_ACCEPT(BinaryOperator)
CORVANE_EXPRESSION_ACCEPT(Conditional)
CORVANE_EXPRESSION_ACCEPT(Variable)
CORVANE_EXPRESSION_ACCEPT(FieldSelection)
CORVANE_EXPRESSION_ACCEPT(FunctionSelection)
CORVANE_EXPRESSION_ACCEPT(Subscript)
CORVANE_EXPRESSION_ACCEPT(FunctionCall)
CORVANE_EXPRESSION_ACCEPT(Condition)

// Answers the other node as this node's class, or null when the classes differ.
template <typename Node>
static const Node* SameClass(const Node* self, const Expression* other)
{
    // Compares the run-time classes exactly, so a derived node does not pass for its base. Null is
    // answered here too, which lets the Equals methods take a null argument.
    if (!other || other->GetClass() != self->GetClass())
        return nullptr;
    // Relies on the check above, as static_cast verifies nothing by itself.
    return static_cast<const Node*>(other);
}

// Assignment

Assignment::Assignment(Module* module, Operator op, Expression* left, Expression* right)
    : Expression(module), _operator(op), _left(left), _right(right)
{
}

// Both operands are owned, so a node must not be placed under two parents: it would be deleted
// twice.
Assignment::~Assignment()
{
    delete _left;
    delete _right;
}

// The operands are cloned for the same target as the node itself. The range is set afterwards
// because the constructor does not take it; the parse depth is not copied, so the clone reports 0.
Assignment* Assignment::Clone(Module* target) const
{
    Assignment* clone = new Assignment(target, _operator, CloneOf(_left, target), CloneOf(_right, target));
    clone->SetRange(_range);
    return clone;
}

// The operator counts as well as the operands: "a = b" and "a += b" are different even though both
// sides match.
bool Assignment::Equals(const Expression* other) const
{
    const Assignment* o = SameClass(this, other);
    return o && _operator == o->_operator && Matching(_left, o->_left) && Matching(_right, o->_right);
}

// BoolConstant

BoolConstant* BoolConstant::Clone(Module* target) const
{
    BoolConstant* clone = new BoolConstant(target, _value);
    clone->SetRange(_range);
    return clone;
}

bool BoolConstant::Equals(const Expression* other) const
{
    const BoolConstant* o = SameClass(this, other);
    return o && _value == o->_value;
}

// IntConstant

IntConstant* IntConstant::Clone(Module* target) const
{
    IntConstant* clone = new IntConstant(target, _value);
    clone->SetRange(_range);
    return clone;
}

// An IntConstant 1 and a FloatConstant 1.0 are not equal, because their classes already differ.
bool IntConstant::Equals(const Expression* other) const
{
    const IntConstant* o = SameClass(this, other);
    return o && _value == o->_value;
}

// FloatConstant

FloatConstant::FloatConstant(Module* module, String* text, double value)
    : Expression(module), _value(value), _text(text)
{
}

// The link is a member of the base class and therefore still alive while this body runs. The text
// goes back through it and is not deleted directly.
FloatConstant::~FloatConstant()
{
    _module.ReleaseString(_text);
}

// Text and value are both carried over, so the copy still has the literal as it was written.
FloatConstant* FloatConstant::Clone(Module* target) const
{
    FloatConstant* clone = new FloatConstant(target, CloneOf(_text, target), _value);
    clone->SetRange(_range);
    return clone;
}

// No tolerance is applied: 0.5 and 0.50 match, 0.5 and 0.5001 do not.
bool FloatConstant::Equals(const Expression* other) const
{
    // The value decides: "1.0" and "1.000000000000000" are the same constant.
    const FloatConstant* o = SameClass(this, other);
    return o && _value == o->_value;
}

// UnaryOperator and PostOperator

UnaryOperator::UnaryOperator(Module* module, Operator op, Expression* operand)
    : Expression(module), _operator(op), _operand(operand)
{
}

// Also serves PostOperator, which adds no members and has no destructor body of its own.
UnaryOperator::~UnaryOperator()
{
    delete _operand;
}

UnaryOperator* UnaryOperator::Clone(Module* target) const
{
    UnaryOperator* clone = new UnaryOperator(target, _operator, CloneOf(_operand, target));
    clone->SetRange(_range);
    return clone;
}

bool UnaryOperator::Equals(const Expression* other) const
{
    const UnaryOperator* o = SameClass(this, other);
    return o && _operator == o->_operator && Matching(_operand, o->_operand);
}

// Needed although the members are all inherited: UnaryOperator::Clone would create a
// UnaryOperator, and the copy would lose its postfix class.
PostOperator* PostOperator::Clone(Module* target) const
{
    PostOperator* clone = new PostOperator(target, _operator, CloneOf(_operand, target));
    clone->SetRange(_range);
    return clone;
}

bool PostOperator::Equals(const Expression* other) const
{
    // The inherited comparison is enough because SameClass reads the class through a virtual call.
    // Started on a PostOperator, it demands another PostOperator, so "i++" does not equal "++i".
    return UnaryOperator::Equals(other);
}

// BinaryOperator

BinaryOperator::BinaryOperator(Module* module, Operator op, Expression* left, Expression* right)
    : Expression(module), _operator(op), _left(left), _right(right)
{
}

BinaryOperator::~BinaryOperator()
{
    delete _left;
    delete _right;
}

BinaryOperator* BinaryOperator::Clone(Module* target) const
{
    BinaryOperator* clone = new BinaryOperator(target, _operator, CloneOf(_left, target), CloneOf(_right, target));
    clone->SetRange(_range);
    return clone;
}

// Compares the shape of the trees and applies no algebra: "a + b" and "b + a" are different, and
// so are "(a + b) + c" and "a + (b + c)".
bool BinaryOperator::Equals(const Expression* other) const
{
    const BinaryOperator* o = SameClass(this, other);
    return o && _operator == o->_operator && Matching(_left, o->_left) && Matching(_right, o->_right);
}

// Conditional

Conditional::Conditional(Module* module, Expression* condition, Expression* whenTrue, Expression* whenFalse)
    : Expression(module), _condition(condition), _true(whenTrue), _false(whenFalse)
{
}

Conditional::~Conditional()
{
    delete _condition;
    delete _true;
    delete _false;
}

Conditional* Conditional::Clone(Module* target) const
{
    Conditional* clone = new Conditional(target, CloneOf(_condition, target), CloneOf(_true, target), CloneOf(_false, target));
    clone->SetRange(_range);
    return clone;
}

// The three parts are compared by position, so "c ? a : b" does not equal "!c ? b : a", although
// both yield the same value.
bool Conditional::Equals(const Expression* other) const
{
    const Conditional* o = SameClass(this, other);
    return o && Matching(_condition, o->_condition) && Matching(_true, o->_true) && Matching(_false, o->_false);
}

// Variable

Variable::~Variable()
{
    // Strings are released through the module link, while child nodes are deleted.
    _module.ReleaseString(_identifier);
}

Variable* Variable::Clone(Module* target) const
{
    Variable* clone = new Variable(target, CloneOf(_identifier, target));
    clone->SetRange(_range);
    return clone;
}

// Compares names and looks up no declaration: two variables called i from different scopes are
// equal here.
bool Variable::Equals(const Expression* other) const
{
    const Variable* o = SameClass(this, other);
    return o && SameText(_identifier, o->_identifier);
}

// FieldSelection

FieldSelection::FieldSelection(Module* module, Expression* object, String* field)
    : Expression(module), _object(object), _field(field)
{
}

// Shows both kinds of ownership side by side: the object is a child node and is deleted, the field
// is a string and is released.
FieldSelection::~FieldSelection()
{
    delete _object;
    _module.ReleaseString(_field);
}

FieldSelection* FieldSelection::Clone(Module* target) const
{
    FieldSelection* clone = new FieldSelection(target, CloneOf(_object, target), CloneOf(_field, target));
    clone->SetRange(_range);
    return clone;
}

bool FieldSelection::Equals(const Expression* other) const
{
    const FieldSelection* o = SameClass(this, other);
    return o && Matching(_object, o->_object) && SameText(_field, o->_field);
}

// FunctionSelection

FunctionSelection::FunctionSelection(Module* module, Expression* object, FunctionCall* call)
    : Expression(module), _object(object), _call(call)
{
}

FunctionSelection::~FunctionSelection()
{
    delete _object;
    delete _call;
}

bool FunctionSelection::SetFunction(FunctionCall* call)
{
    // FunctionCall is declared but not yet defined where the header defines FunctionSelection;
    // here the full class is known.
    return _ReplaceChild(_call, call);
}

FunctionSelection* FunctionSelection::Clone(Module* target) const
{
    FunctionSelection* clone = new FunctionSelection(target, CloneOf(_object, target), CloneOf(_call, target));
    clone->SetRange(_range);
    return clone;
}

bool FunctionSelection::Equals(const Expression* other) const
{
    const FunctionSelection* o = SameClass(this, other);
    return o && Matching(_object, o->_object) && Matching(_call, o->_call);
}

// Subscript

Subscript::Subscript(Module* module, Expression* array, Expression* index)
    : Expression(module), _array(array), _index(index)
{
}

Subscript::~Subscript()
{
    delete _array;
    delete _index;
}

Subscript* Subscript::Clone(Module* target) const
{
    Subscript* clone = new Subscript(target, CloneOf(_array, target), CloneOf(_index, target));
    clone->SetRange(_range);
    return clone;
}

// The index is compared as a tree, not by its value: "a[0]" and "a[i]" differ even when i would
// hold 0.
bool Subscript::Equals(const Expression* other) const
{
    const Subscript* o = SameClass(this, other);
    return o && Matching(_array, o->_array) && Matching(_index, o->_index);
}

// FunctionCall

FunctionCall::FunctionCall(Module* module, String* name) : Expression(module), _name(name), _type(nullptr)
{
}

// The null name is what marks a constructor call; Clone and Equals both branch on it.
FunctionCall::FunctionCall(Module* module, Type* type) : Expression(module), _name(nullptr), _type(type)
{
}

FunctionCall::~FunctionCall()
{
    // Runs for both kinds of call: a constructor call arrives here with a null name, and a call by
    // name reaches the delete below with a null type, which delete ignores.
    _module.ReleaseString(_name);
    delete _type;
    for (Expression* argument : _arguments)
        delete argument;
}

void FunctionCall::AddParameter(Expression* pExpression)
{
    // The test below does not depend on this check, so a null stays out of the list even where
    // execution continues past the report.
    CORVANE_ASSERT(pExpression != NULL, nullptr);
    // A null argument would break every later walk, clone and comparison of the call.
    if (pExpression)
        _arguments.push_back(pExpression);
}

FunctionCall* FunctionCall::Clone(Module* target) const
{
    // The clone keeps neither the range nor the optimization mark: a copied call is a new call
    // site that the dead-function pass has not seen.
    FunctionCall* clone = _name ? new FunctionCall(target, _name->Clone(target)) : new FunctionCall(target, CloneOf(_type, target));
    // Walks the list in order, so each argument keeps its position in the clone.
    for (const Expression* argument : _arguments)
        clone->AddParameter(CloneOf(argument, target));
    return clone;
}

// Range and optimization mark do not count, so a clone, which has neither, can still equal its
// source.
bool FunctionCall::Equals(const Expression* other) const
{
    const FunctionCall* o = SameClass(this, other);
    // A null name on one side alone means a call by name against a constructor call, which are
    // different. For two constructor calls SameText gets two nulls and has to accept them, or
    // "vec3(1.0)" could not equal "vec3(1.0)".
    if (!o || (_name == nullptr) != (o->_name == nullptr) || !SameText(_name, o->_name))
        return false;
    // Past the name check both calls are of the same kind, so when this one has a type the other
    // has one as well.
    if (_type && !Matching(_type, o->_type))
        return false;
    return Internal::AllEqual(_arguments, o->_arguments);
}

// Arguments are not looked at: for a prototype f with one parameter, both "f(1)" and "f(1, 2)"
// match. A constructor call has no name and matches no prototype.
bool FunctionCall::Equals(const FunctionPrototype* prototype) const
{
    return prototype && _name && prototype->GetName() && SameText(_name, prototype->GetName());
}

// Condition

Condition::Condition(Module* module, Expression* expression)
    : Expression(module), _expression(expression), _declaration(nullptr)
{
}

Condition::Condition(Module* module, Declaration* declaration)
    : Expression(module), _expression(nullptr), _declaration(declaration)
{
}

Condition::~Condition()
{
    delete _expression;
    // Deleting through a Declaration pointer needs the complete class with its virtual destructor,
    // so this body depends on the include of Declaration.h above.
    delete _declaration;
}

Condition* Condition::Clone(Module* target) const
{
    // The expression takes precedence; the declaration is cloned when there is no expression.
    Condition* clone = _expression ? new Condition(target, CloneOf(_expression, target)) : new Condition(target, CloneOf(_declaration, target));
    clone->SetRange(_range);
    return clone;
}

bool Condition::Equals(const Expression* other) const
{
    const Condition* o = SameClass(this, other);
    if (!o)
        return false;
    // Once either side has an expression, both must have one, so a condition that tests "x" does
    // not equal one that declares a variable.
    if (_expression || o->_expression)
        return _expression && o->_expression && _expression->Equals(o->_expression);
    // Neither side has an expression at this point, so the declarations decide.
    return Matching(_declaration, o->_declaration);
}

}
