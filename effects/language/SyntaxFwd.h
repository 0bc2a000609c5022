/*
 * Declares the syntax tree's classes by name, so headers that hold just pointers or references to
 * them can refer to one another without circular includes. Code that calls a member, deletes a
 * node or converts it to its base needs the full definition.
 */
#pragma once

namespace Corvane::Effects {

class Syntax;
class String;
class Module;
class Visitor;

class Expression;
class Assignment;
class BoolConstant;
class IntConstant;
class FloatConstant;
class UnaryOperator;
class PostOperator;
class BinaryOperator;
class Conditional;
class Variable;
class FieldSelection;
class FunctionSelection;
class Subscript;
class FunctionCall;
class Condition;

class Statement;
class EmptyStatement;
class DeclarationStatement;
class ExpressionStatement;
class CompoundStatement;
class SelectionStatement;
class IterationStatement;
class WhileStatement;
class DoWhileStatement;
class ForStatement;
class JumpStatement;

class Type;
class UserType;

class Declaration;
class VariableDeclaration;
class FunctionPrototype;
class FunctionDefinition;
class StructDefinition;
class ClassDefinition;
class InterfaceDefinition;

class FunctionParameter;

class IParentSyntax;
template <typename T>
class TIParentSyntax;
template <typename T>
class TParentSyntaxConst;

}
