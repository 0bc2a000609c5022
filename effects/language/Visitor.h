#pragma once

#include "effects/language/SyntaxFwd.h"

namespace Corvane::Effects {

class Statement;
class Expression;

// Double dispatch over the node classes with a default walk of every node's children, so that a
// pass overrides only the classes it cares about; an override that wants the children walked as
// well calls the base overload. A plain Visitor walks a tree and changes nothing.
//
// The mutable walk hands every expression and statement a parent slot through which the visit
// may ask for the node to be replaced; the walker applies the replacement after the visit and
// then visits the replacement through the same slot. Every walk answers false at the first visit
// that answers false and leaves the rest unvisited.
class Visitor
{
public:
    Visitor() = default;
    virtual ~Visitor();

    virtual bool Visit(const Module* node);
    virtual bool Visit(Module* node);
    virtual bool Visit(const InterfaceDefinition* node);
    virtual bool Visit(InterfaceDefinition* node);
    virtual bool Visit(const ClassDefinition* node);
    virtual bool Visit(ClassDefinition* node);
    virtual bool Visit(const StructDefinition* node);
    virtual bool Visit(StructDefinition* node);
    virtual bool Visit(const FunctionParameter* node);
    virtual bool Visit(FunctionParameter* node);
    virtual bool Visit(const FunctionDefinition* node);
    virtual bool Visit(FunctionDefinition* node);
    virtual bool Visit(const FunctionPrototype* node);
    virtual bool Visit(FunctionPrototype* node);
    virtual bool Visit(const VariableDeclaration* node);
    virtual bool Visit(VariableDeclaration* node);
    virtual bool Visit(const UserType* node);
    virtual bool Visit(UserType* node);
    virtual bool Visit(const Type* node);
    virtual bool Visit(Type* node);
    virtual bool Visit(const JumpStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(JumpStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const ForStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(ForStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const DoWhileStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(DoWhileStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const WhileStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(WhileStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const SelectionStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(SelectionStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const CompoundStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(CompoundStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const ExpressionStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(ExpressionStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const DeclarationStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(DeclarationStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const EmptyStatement* node, TParentSyntaxConst<Statement>* parent);
    virtual bool Visit(EmptyStatement* node, TIParentSyntax<Statement>* parent);
    virtual bool Visit(const Condition* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(Condition* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const FunctionCall* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(FunctionCall* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const Subscript* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(Subscript* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const FunctionSelection* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(FunctionSelection* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const FieldSelection* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(FieldSelection* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const Variable* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(Variable* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const Conditional* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(Conditional* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const BinaryOperator* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(BinaryOperator* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const PostOperator* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(PostOperator* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const UnaryOperator* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(UnaryOperator* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const FloatConstant* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(FloatConstant* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const IntConstant* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(IntConstant* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const BoolConstant* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(BoolConstant* node, TIParentSyntax<Expression>* parent);
    virtual bool Visit(const Assignment* node, TParentSyntaxConst<Expression>* parent);
    virtual bool Visit(Assignment* node, TIParentSyntax<Expression>* parent);
};

}
