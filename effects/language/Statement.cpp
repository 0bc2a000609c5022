/*
 * Implements copying, comparison, visiting and destruction for the statement nodes. A node owns
 * its children through raw pointers and deletes them in its destructor, so deleting the root of a
 * tree takes the subtree with it. Clone hands the same target module to each child copy and sets
 * the range last, so the copy keeps the original's position. Equals checks the exact class through
 * SameClass, then compares children through the Internal helpers; the node's own range and module
 * take no part.
 */
#include "effects/language/Statement.h"

#include "effects/language/Declaration.h"
#include "effects/language/Module.h"
#include "effects/language/SyntaxInternal.h"
#include "effects/language/Visitor.h"

namespace Corvane::Effects {

using Internal::CloneOf;
using Internal::Matching;

// Written out per class because the type of `this` picks the Visit overload: a single body in
// Statement would pass a Statement and lose the concrete class.
#define CORVANE_STATEMENT_ACCEPT(Name)                                                            \
    bool Name::AcceptVisitor(Visitor* visitor, TParentSyntaxConst<Statement>* parent) const       \
    {                                                                                             \
        return visitor->Visit(this, parent);                                                      \
    }                                                                                             \
    bool Name::AcceptVisitor(Visitor* visitor, TIParentSyntax<Statement>* parent)                 \
    {                                                                                             \
        return visitor->Visit(this, parent);                                                      \
    }

CORVANE_STATEMENT_ACCEPT(EmptyStatement)
CORVANE_STATEMENT_ACCEPT(DeclarationStatement)
CORVANE_STATEMENT_ACCEPT(ExpressionStatement)
CORVANE_STATEMENT_ACCEPT(CompoundStatement)
CORVANE_STATEMENT_ACCEPT(SelectionStatement)
CORVANE_STATEMENT_ACCEPT(WhileStatement)
CORVANE_STATEMENT_ACCEPT(DoWhileStatement)
CORVANE_STATEMENT_ACCEPT(ForStatement)
CORVANE_STATEMENT_ACCEPT(JumpStatement)

template <typename Node>
static const Node* SameClass(const Node* self, const Statement* other)
{
    // Equal tags are what make the cast below valid, so the test must stay ahead of it. A null
    // other gives null here, and the Equals methods turn that into false.
    if (!other || other->GetClass() != self->GetClass())
        return nullptr;
    return static_cast<const Node*>(other);
}

// EmptyStatement

EmptyStatement* EmptyStatement::Clone(Module* target) const
{
    EmptyStatement* clone = new EmptyStatement(target);
    clone->SetRange(_range);
    return clone;
}

bool EmptyStatement::Equals(const Statement* other) const
{
    return SameClass(this, other) != nullptr;
}

// DeclarationStatement

DeclarationStatement::DeclarationStatement(Module* module, VariableDeclaration* declaration)
    : Statement(module), _declaration(declaration)
{
}

DeclarationStatement::~DeclarationStatement()
{
    delete _declaration;
}

DeclarationStatement* DeclarationStatement::Clone(Module* target) const
{
    DeclarationStatement* clone = new DeclarationStatement(target, CloneOf(_declaration, target));
    clone->SetRange(_range);
    return clone;
}

bool DeclarationStatement::Equals(const Statement* other) const
{
    const DeclarationStatement* o = SameClass(this, other);
    return o && Matching<Declaration>(_declaration, o->_declaration);
}

// Orders by class, then puts a missing declaration first, then compares the declarations. With
// null on the left and a declaration on the right the middle step gives true, and false the other
// way round; two nulls give false both ways, so they count as equivalent, as sorted containers
// need.
bool DeclarationStatement::operator<(const DeclarationStatement& other) const
{
    if (GetClass() != other.GetClass())
        return GetClass() < other.GetClass();
    if (!_declaration || !other._declaration)
        return !_declaration && other._declaration;
    return *_declaration < *other._declaration;
}

// ExpressionStatement

ExpressionStatement::ExpressionStatement(Module* module, Expression* expression)
    : Statement(module), _expression(expression)
{
}

ExpressionStatement::~ExpressionStatement()
{
    delete _expression;
}

ExpressionStatement* ExpressionStatement::Clone(Module* target) const
{
    ExpressionStatement* clone = new ExpressionStatement(target, CloneOf(_expression, target));
    clone->SetRange(_range);
    return clone;
}

bool ExpressionStatement::Equals(const Statement* other) const
{
    const ExpressionStatement* o = SameClass(this, other);
    return o && Matching(_expression, o->_expression);
}

// CompoundStatement

CompoundStatement::CompoundStatement(Module* module, Statement* first) : Statement(module)
{
    // A null here leaves the list empty, whereas AddStatement(nullptr) stores an entry.
    if (first)
        _statements.push_back(first);
}

CompoundStatement::~CompoundStatement()
{
    // The destructor is virtual, so each delete runs that of the concrete class and descends into
    // its children; null entries are harmless to delete.
    for (Statement* statement : _statements)
        delete statement;
}

void CompoundStatement::AddStatement(Statement* statement)
{
    if (statement)
    {
        // This test has to run before the push_back below; otherwise the first statement would
        // expand the range the block already had instead of replacing it.
        if (_statements.empty())
            SetRange(statement);
        else
            ExpandRange(statement);
    }
    // A null is stored too, without changing the range, so code that reads the list must expect
    // null entries.
    _statements.push_back(statement);
}

CompoundStatement* CompoundStatement::Clone(Module* target) const
{
    CompoundStatement* clone = new CompoundStatement(target);
    for (const Statement* statement : _statements)
        clone->AddStatement(CloneOf(statement, target));
    // Each AddStatement above changed the clone's range. Copying the original's range must
    // therefore come last, or a block wider than its statements would shrink to their span.
    clone->SetRange(_range);
    return clone;
}

bool CompoundStatement::Equals(const Statement* other) const
{
    const CompoundStatement* o = SameClass(this, other);
    return o && Internal::AllEqual(_statements, o->_statements);
}

// SelectionStatement

SelectionStatement::~SelectionStatement()
{
    delete _condition;
    delete _then;
    delete _else;
}

SelectionStatement* SelectionStatement::Clone(Module* target) const
{
    // The clone starts with null children, so the setters below fill empty fields and displace
    // nothing.
    SelectionStatement* clone = new SelectionStatement(target);
    clone->SetCondition(CloneOf(_condition, target));
    clone->SetThen(CloneOf(_then, target));
    clone->SetElse(CloneOf(_else, target));
    clone->SetRange(_range);
    return clone;
}

bool SelectionStatement::Equals(const Statement* other) const
{
    const SelectionStatement* o = SameClass(this, other);
    return o && Matching(_else, o->_else) && Matching(_condition, o->_condition) && Matching(_then, o->_then);
}

// Loops

IterationStatement::~IterationStatement()
{
    // Runs after the derived loop's destructor body, which deletes the other parts. The derived
    // destructors must leave _body alone, or it would be deleted twice.
    delete _body;
}

WhileStatement::WhileStatement(Module* module, Condition* condition, Statement* body)
    : IterationStatement(module, body), _condition(condition)
{
}

WhileStatement::~WhileStatement()
{
    delete _condition;
}

WhileStatement* WhileStatement::Clone(Module* target) const
{
    WhileStatement* clone = new WhileStatement(target, CloneOf(_condition, target), CloneOf(_body, target));
    clone->SetRange(_range);
    return clone;
}

bool WhileStatement::Equals(const Statement* other) const
{
    const WhileStatement* o = SameClass(this, other);
    return o && Matching<Expression>(_condition, o->_condition) && Matching(_body, o->_body);
}

DoWhileStatement::DoWhileStatement(Module* module, Statement* body, Expression* condition)
    : IterationStatement(module, body), _condition(condition)
{
}

DoWhileStatement::~DoWhileStatement()
{
    delete _condition;
}

DoWhileStatement* DoWhileStatement::Clone(Module* target) const
{
    DoWhileStatement* clone = new DoWhileStatement(target, CloneOf(_body, target), CloneOf(_condition, target));
    clone->SetRange(_range);
    return clone;
}

bool DoWhileStatement::Equals(const Statement* other) const
{
    const DoWhileStatement* o = SameClass(this, other);
    return o && Matching(_condition, o->_condition) && Matching(_body, o->_body);
}

ForStatement::ForStatement(Module* module, Expression* iteration) : IterationStatement(module), _iteration(iteration)
{
}

ForStatement::~ForStatement()
{
    delete _initialization;
    delete _condition;
    delete _iteration;
}

ForStatement* ForStatement::Clone(Module* target) const
{
    // The constructor takes the iteration only; initialization, condition and body have to follow
    // through the setters, or the copy would lack them.
    ForStatement* clone = new ForStatement(target, CloneOf(_iteration, target));
    clone->SetInitialization(CloneOf(_initialization, target));
    clone->SetCondition(CloneOf(_condition, target));
    clone->SetStatement(CloneOf(_body, target));
    clone->SetRange(_range);
    return clone;
}

bool ForStatement::Equals(const Statement* other) const
{
    const ForStatement* o = SameClass(this, other);
    return o && Matching(_initialization, o->_initialization) && Matching<Expression>(_condition, o->_condition) &&
           Matching(_iteration, o->_iteration) && Matching(_body, o->_body);
}

// JumpStatement

JumpStatement::JumpStatement(Module* module, JumpType type, Expression* expression)
    : Statement(module), _type(type), _expression(expression)
{
}

JumpStatement::~JumpStatement()
{
    delete _expression;
}

JumpStatement* JumpStatement::Clone(Module* target) const
{
    JumpStatement* clone = new JumpStatement(target, _type, CloneOf(_expression, target));
    clone->SetRange(_range);
    return clone;
}

bool JumpStatement::Equals(const Statement* other) const
{
    const JumpStatement* o = SameClass(this, other);
    // The type has to be compared as well: break and continue both carry a null expression and
    // would otherwise look the same.
    return o && _type == o->_type && Matching(_expression, o->_expression);
}

}
