/*
 * Declares the statement nodes of the syntax tree, from the abstract Statement to blocks,
 * selections, loops and jumps. Parents own their children through raw pointers; a child comes in
 * through a constructor, AddStatement or a setter. The setters go through _ReplaceChild and return
 * a bool, the shape TParentSyntaxDelegate calls to apply a replacement. Child fields can be null,
 * so callers must test what a getter returns.
 */
#pragma once

#include "effects/language/Expression.h"

#include <vector>

namespace Corvane::Effects {

// Base of the statement family.
class Statement : public Syntax
{
public:
    explicit Statement(Module* module) : _module(module) {}

    // Answers for a type known at compile time, as in TIParentSyntax<Statement>::GetSyntaxClass,
    // which reports the family; GetClass gives the class of the actual object.
    static Class ClassStatic() { return kClass_Statement; }
    Class GetClass() const override { return kClass_Statement; }
    // The caller owns the copy, whose children are copies too, made for the same target.
    virtual Statement* Clone(Module* target) const = 0;
    virtual bool Equals(const Statement* other) const = 0;
    // This slot can only tell the parent, so a const visit cannot ask for a replacement through
    // it.
    virtual bool AcceptVisitor(Visitor* visitor, TParentSyntaxConst<Statement>* parent) const = 0;
    // Through this slot the visitor may ask for another node in this one's place. Applying that
    // can destroy this node, so it has to wait until the call has returned.
    virtual bool AcceptVisitor(Visitor* visitor, TIParentSyntax<Statement>* parent) = 0;
    virtual Module* GetModule() const { return _module.Get(); }

protected:
    ModuleLink _module;
};

// Each concrete class needs a Value of its own: SameClass in Statement.cpp casts on that tag
// alone, so a shared one would let a node be cast to the wrong type. The class must still define
// Clone, Equals and both AcceptVisitor overloads.
#define CORVANE_STATEMENT_NODE(Name, Value)                                                       \
public:                                                                                           \
    static Class ClassStatic() { return Value; }                                                  \
    Class GetClass() const override { return Value; }                                             \
    Name* Clone(Module* target) const override;                                                   \
    bool Equals(const Statement* other) const override;                                           \
    bool AcceptVisitor(Visitor* visitor, TParentSyntaxConst<Statement>* parent) const override;   \
    bool AcceptVisitor(Visitor* visitor, TIParentSyntax<Statement>* parent) override;

class EmptyStatement : public Statement
{
    CORVANE_STATEMENT_NODE(EmptyStatement, kClass_EmptyStatement)
public:
    explicit EmptyStatement(Module* module) : Statement(module) {}
};

class DeclarationStatement : public Statement
{
    CORVANE_STATEMENT_NODE(DeclarationStatement, kClass_DeclarationStatement)
public:
    // Takes ownership of the declaration. There is no setter, so exchanging it means replacing the
    // whole statement.
    DeclarationStatement(Module* module, VariableDeclaration* declaration);
    ~DeclarationStatement() override;

    virtual bool operator<(const DeclarationStatement& other) const;

    VariableDeclaration* GetDeclaration() { return _declaration; }
    const VariableDeclaration* GetDeclaration() const { return _declaration; }

protected:
    VariableDeclaration* _declaration;
};

class ExpressionStatement : public Statement
{
    CORVANE_STATEMENT_NODE(ExpressionStatement, kClass_ExpressionStatement)
public:
    ExpressionStatement(Module* module, Expression* expression);
    ~ExpressionStatement() override;

    Expression* GetExpression() { return _expression; }
    const Expression* GetExpression() const { return _expression; }
    bool SetExpression(Expression* expression) { return _ReplaceChild(_expression, expression); }

protected:
    Expression* _expression;
};

class CompoundStatement : public Statement
{
    CORVANE_STATEMENT_NODE(CompoundStatement, kClass_CompoundStatement)
public:
    explicit CompoundStatement(Module* module) : Statement(module) {}
    // Appends the first statement without touching the block's range.
    CompoundStatement(Module* module, Statement* first);
    ~CompoundStatement() override;

    // The block still owns what is in the list: code that overwrites or removes an entry must
    // delete the old statement, as TParentSyntaxVectorElement does. Changes made this way do not
    // update the block's range.
    std::vector<Statement*>& GetStatements() { return _statements; }
    const std::vector<Statement*>& GetStatements() const { return _statements; }
    int GetCountStatements() const { return static_cast<int>(_statements.size()); }
    // The block's range grows to cover the statement (the first one sets it outright).
    void AddStatement(Statement* statement);

protected:
    std::vector<Statement*> _statements;
};

class SelectionStatement : public Statement
{
    CORVANE_STATEMENT_NODE(SelectionStatement, kClass_SelectionStatement)
public:
    // Starts without children; the parts come in through the setters, and _else stays null if none
    // is set.
    explicit SelectionStatement(Module* module) : Statement(module) {}
    ~SelectionStatement() override;

    Expression* GetCondition() { return _condition; }
    const Expression* GetCondition() const { return _condition; }
    Statement* GetThen() { return _then; }
    const Statement* GetThen() const { return _then; }
    Statement* GetElse() { return _else; }
    const Statement* GetElse() const { return _else; }
    bool SetCondition(Expression* condition) { return _ReplaceChild(_condition, condition); }
    bool SetThen(Statement* then) { return _ReplaceChild(_then, then); }
    bool SetElse(Statement* otherwise) { return _ReplaceChild(_else, otherwise); }

protected:
    Expression* _condition = nullptr;
    Statement* _then = nullptr;
    Statement* _else = nullptr;
};

// Abstract base of the three loops: the body.
class IterationStatement : public Statement
{
public:
    // ForStatement relies on the null default: it passes no body here and receives it later
    // through SetStatement.
    explicit IterationStatement(Module* module, Statement* body = nullptr) : Statement(module), _body(body) {}
    ~IterationStatement() override;

    static Class ClassStatic() { return kClass_IterationStatement; }
    // The three loops override this with their own values, so comparing GetClass() with
    // kClass_IterationStatement does not recognise them.
    Class GetClass() const override { return kClass_IterationStatement; }

    Statement* GetStatement() { return _body; }
    const Statement* GetStatement() const { return _body; }
    bool SetStatement(Statement* body) { return _ReplaceChild(_body, body); }

protected:
    Statement* _body;
};

class WhileStatement : public IterationStatement
{
    CORVANE_STATEMENT_NODE(WhileStatement, kClass_WhileStatement)
public:
    WhileStatement(Module* module, Condition* condition, Statement* body);
    ~WhileStatement() override;

    Condition* GetCondition() { return _condition; }
    const Condition* GetCondition() const { return _condition; }
    // Takes a Condition, not any Expression. A slot that offers an Expression must check its class
    // before casting down, as ParentExpressionPolicy does with ReplaceConditionTyped.
    bool SetCondition(Condition* condition) { return _ReplaceChild(_condition, condition); }

protected:
    Condition* _condition;
};

class DoWhileStatement : public IterationStatement
{
    CORVANE_STATEMENT_NODE(DoWhileStatement, kClass_DoWhileStatement)
public:
    DoWhileStatement(Module* module, Statement* body, Expression* condition);
    ~DoWhileStatement() override;

    // The loop test is a plain Expression here, unlike the Condition of the other two loops, so
    // replacing it needs no cast.
    Expression* GetExpression() { return _condition; }
    const Expression* GetExpression() const { return _condition; }
    bool SetExpression(Expression* condition) { return _ReplaceChild(_condition, condition); }

protected:
    Expression* _condition;
};

// All four parts are optional: for (;;) has neither condition nor iteration.
class ForStatement : public IterationStatement
{
    CORVANE_STATEMENT_NODE(ForStatement, kClass_ForStatement)
public:
    ForStatement(Module* module, Expression* iteration);
    ~ForStatement() override;

    // Typed as Statement, so it can hold a DeclarationStatement as well as an ExpressionStatement.
    Statement* GetInitialization() { return _initialization; }
    const Statement* GetInitialization() const { return _initialization; }
    Condition* GetCondition() { return _condition; }
    const Condition* GetCondition() const { return _condition; }
    Expression* GetIteration() { return _iteration; }
    const Expression* GetIteration() const { return _iteration; }
    bool SetInitialization(Statement* initialization) { return _ReplaceChild(_initialization, initialization); }
    bool SetCondition(Condition* condition) { return _ReplaceChild(_condition, condition); }
    bool SetIteration(Expression* iteration) { return _ReplaceChild(_iteration, iteration); }

protected:
    Statement* _initialization = nullptr;
    Condition* _condition = nullptr;
    Expression* _iteration;
};

class JumpStatement : public Statement
{
    CORVANE_STATEMENT_NODE(JumpStatement, kClass_JumpStatement)
public:
    // The expression is the returned value; null for continue, break and a bare return.
    JumpStatement(Module* module, JumpType type, Expression* expression);
    ~JumpStatement() override;

    // Fixed at construction: turning a break into a continue means replacing the node.
    JumpType GetType() const { return _type; }
    Expression* GetExpression() { return _expression; }
    const Expression* GetExpression() const { return _expression; }
    bool SetExpression(Expression* expression) { return _ReplaceChild(_expression, expression); }

protected:
    JumpType _type;
    Expression* _expression;
};

}

#undef CORVANE_STATEMENT_NODE
