/*
 * Defines the expression nodes of the syntax tree, from constants and variables through operators
 * to calls and loop conditions. Parents hold their children by plain pointer and own them; the
 * child setters go through _ReplaceChild and pass its bool answer on. A macro gives each concrete
 * class its tag and declares its overrides for copying, comparing and visiting, which work on
 * whole subtrees. Code that holds a plain Expression pointer uses GetClass to find out what it has
 * before casting.
 */
#pragma once

#include "effects/language/Syntax.h"

#include <vector>

namespace Corvane::Effects {

// Base of the expression family. Every expression knows the module that created it.
class Expression : public Syntax
{
public:
    explicit Expression(Module* module) : _module(module) {}

    // The tag names one exact class and not a family: a PostOperator answers kClass_PostOperator,
    // so a test for kClass_UnaryOperator misses it although it derives from UnaryOperator.
    static Class ClassStatic() { return kClass_Expression; }
    Class GetClass() const override { return kClass_Expression; }
    // The copy is newly allocated together with its children, and the caller becomes its owner.
    // The target becomes the module of the new nodes.
    virtual Expression* Clone(Module* target) const = 0;
    // The overrides compare class and content. The range and the parse depth of an expression do
    // not count, so the same text at two places in a source gives equal trees.
    virtual bool Equals(const Expression* other) const = 0;
    virtual bool AcceptVisitor(Visitor* visitor, TParentSyntaxConst<Expression>* parent) const = 0;
    // Expression itself stores no pointer to its parent, so whoever walks the tree passes the
    // parent along with the visitor.
    virtual bool AcceptVisitor(Visitor* visitor, TIParentSyntax<Expression>* parent) = 0;

    Module* GetModule() const { return _module.Get(); }

    // How deep the parser found the tree under this node when it built it; 0 when no parser
    // recorded it. Kept on the node so that the parser's depth limit costs no lookup.
    int GetParseDepth() const { return _parseDepth; }
    void SetParseDepth(int depth) { _parseDepth = depth; }

protected:
    // Protected because the destructors of derived nodes release their strings through it.
    ModuleLink _module;
    // No constructor here takes a depth, so a node made by Clone starts again at 0.
    int _parseDepth = 0;
};

// Declares the overrides of one concrete expression, with its tag fixed to Value. The expansion
// ends at public access, so protected members need their own label after it. Using it obliges the
// class to have bodies for Clone, for Equals and for both accept methods. Clone returns the
// concrete type, which spares callers a cast.
#define CORVANE_EXPRESSION_NODE(Name, Value)                                                      \
public:                                                                                           \
    static Class ClassStatic() { return Value; }                                                  \
    Class GetClass() const override { return Value; }                                             \
    Name* Clone(Module* target) const override;                                                   \
    bool Equals(const Expression* other) const override;                                          \
    bool AcceptVisitor(Visitor* visitor, TParentSyntaxConst<Expression>* parent) const override;  \
    bool AcceptVisitor(Visitor* visitor, TIParentSyntax<Expression>* parent) override;

// Covers plain and compound assignment in one node: "a += b" keeps a on the left and b on the
// right, with the addition held in the operator.
class Assignment : public Expression
{
    CORVANE_EXPRESSION_NODE(Assignment, kClass_Assignment)
public:
    // Operator 0 is the plain "="; any other is the binary operator of a compound assignment.
    Assignment(Module* module, Operator op, Expression* left, Expression* right);
    ~Assignment() override;

    // Test for 0 before using the result as a binary operator, since 0 stands for the plain form.
    Operator GetOperator() const { return _operator; }
    Expression* GetLeft() { return _left; }
    const Expression* GetLeft() const { return _left; }
    Expression* GetRight() { return _right; }
    const Expression* GetRight() const { return _right; }
    bool SetLeft(Expression* left) { return _ReplaceChild(_left, left); }
    bool SetRight(Expression* right) { return _ReplaceChild(_right, right); }

protected:
    Operator _operator;
    Expression* _left;
    Expression* _right;
};

// Has no setter, so turning true into false means putting a new node in its place.
class BoolConstant : public Expression
{
    CORVANE_EXPRESSION_NODE(BoolConstant, kClass_BoolConstant)
public:
    BoolConstant(Module* module, bool value) : Expression(module), _value(value) {}

    bool GetValue() const { return _value; }

protected:
    bool _value;
};

class IntConstant : public Expression
{
    CORVANE_EXPRESSION_NODE(IntConstant, kClass_IntConstant)
public:
    IntConstant(Module* module, int32_t value) : Expression(module), _value(value) {}

    int32_t GetValue() const { return _value; }
    // Changes the constant in place. No literal text is stored beside the value, so nothing else
    // has to be kept in step.
    void SetValue(int32_t value) { _value = value; }

protected:
    int32_t _value;
};

// The caller supplies text and value separately and has to pass a pair that agrees: the text is
// used for printing, the value for Equals.
class FloatConstant : public Expression
{
    CORVANE_EXPRESSION_NODE(FloatConstant, kClass_FloatConstant)
public:
    // The text is the literal as written; the printer prefers it to the value.
    FloatConstant(Module* module, String* text, double value);
    ~FloatConstant() override;

    double GetValue() const { return _value; }
    String* GetString() { return _text; }
    const String* GetString() const { return _text; }

protected:
    double _value;
    String* _text;
};

// Holds the prefix form, and is also the base that lends PostOperator its operator, operand and
// accessors.
class UnaryOperator : public Expression
{
    CORVANE_EXPRESSION_NODE(UnaryOperator, kClass_UnaryOperator)
public:
    UnaryOperator(Module* module, Operator op, Expression* operand);
    ~UnaryOperator() override;

    Operator GetOperator() const { return _operator; }
    Expression* GetExpression() { return _operand; }
    const Expression* GetExpression() const { return _operand; }
    bool SetExpression(Expression* operand) { return _ReplaceChild(_operand, operand); }

protected:
    Operator _operator;
    Expression* _operand;
};

// Stores the same data as its base; the class alone tells "i++" from "++i". Code that switches on
// GetClass therefore has to handle both.
class PostOperator : public UnaryOperator
{
    CORVANE_EXPRESSION_NODE(PostOperator, kClass_PostOperator)
public:
    PostOperator(Module* module, Operator op, Expression* operand) : UnaryOperator(module, op, operand) {}
};

// Grouping is expressed by nesting: in "(a + b) * c" the sum is the left child of the product.
class BinaryOperator : public Expression
{
    CORVANE_EXPRESSION_NODE(BinaryOperator, kClass_BinaryOperator)
public:
    BinaryOperator(Module* module, Operator op, Expression* left, Expression* right);
    ~BinaryOperator() override;

    Operator GetOperator() const { return _operator; }
    Expression* GetLeft() { return _left; }
    const Expression* GetLeft() const { return _left; }
    Expression* GetRight() { return _right; }
    const Expression* GetRight() const { return _right; }
    bool SetLeft(Expression* left) { return _ReplaceChild(_left, left); }
    bool SetRight(Expression* right) { return _ReplaceChild(_right, right); }

protected:
    Operator _operator;
    Expression* _left;
    Expression* _right;
};

// The choice between two values, "c ? a : b". The three children are held in that order and each
// can be replaced by itself.
class Conditional : public Expression
{
    CORVANE_EXPRESSION_NODE(Conditional, kClass_Conditional)
public:
    Conditional(Module* module, Expression* condition, Expression* whenTrue, Expression* whenFalse);
    ~Conditional() override;

    Expression* GetCondition() { return _condition; }
    const Expression* GetCondition() const { return _condition; }
    Expression* GetTrue() { return _true; }
    const Expression* GetTrue() const { return _true; }
    Expression* GetFalse() { return _false; }
    const Expression* GetFalse() const { return _false; }
    bool SetCondition(Expression* condition) { return _ReplaceChild(_condition, condition); }
    bool SetTrue(Expression* whenTrue) { return _ReplaceChild(_true, whenTrue); }
    bool SetFalse(Expression* whenFalse) { return _ReplaceChild(_false, whenFalse); }

protected:
    Expression* _condition;
    Expression* _true;
    Expression* _false;
};

// The use of a name, whereas VariableDeclaration is the place that introduces it. The node has no
// pointer to that declaration, so finding it takes a lookup by identifier.
class Variable : public Expression
{
    CORVANE_EXPRESSION_NODE(Variable, kClass_Variable)
public:
    Variable(Module* module, String* identifier) : Expression(module), _identifier(identifier) {}
    ~Variable() override;

    String* GetIdentifier() { return _identifier; }
    const String* GetIdentifier() const { return _identifier; }

protected:
    String* _identifier;
};

// In "v.x" the object is the expression v and the field is the string x. The object may be any
// expression, so "a.b.c" is a selection of c from the selection "a.b".
class FieldSelection : public Expression
{
    CORVANE_EXPRESSION_NODE(FieldSelection, kClass_FieldSelection)
public:
    FieldSelection(Module* module, Expression* object, String* field);
    ~FieldSelection() override;

    Expression* GetExpression() { return _object; }
    const Expression* GetExpression() const { return _object; }
    // The field has no setter; only the object can be exchanged.
    String* GetField() { return _field; }
    const String* GetField() const { return _field; }
    bool SetExpression(Expression* object) { return _ReplaceChild(_object, object); }

protected:
    Expression* _object;
    String* _field;
};

// A call made on an object, "t.f(x)". The call is a complete FunctionCall with its own arguments,
// and the object is kept beside it, not among them.
class FunctionSelection : public Expression
{
    CORVANE_EXPRESSION_NODE(FunctionSelection, kClass_FunctionSelection)
public:
    FunctionSelection(Module* module, Expression* object, FunctionCall* call);
    ~FunctionSelection() override;

    Expression* GetExpression() { return _object; }
    const Expression* GetExpression() const { return _object; }
    FunctionCall* GetFunction() { return _call; }
    const FunctionCall* GetFunction() const { return _call; }
    bool SetExpression(Expression* object) { return _ReplaceChild(_object, object); }
    bool SetFunction(FunctionCall* call);

protected:
    Expression* _object;
    FunctionCall* _call;
};

// One index per node: "a[i][j]" is a Subscript with index j whose array is the Subscript "a[i]".
class Subscript : public Expression
{
    CORVANE_EXPRESSION_NODE(Subscript, kClass_Subscript)
public:
    Subscript(Module* module, Expression* array, Expression* index);
    ~Subscript() override;

    Expression* GetArray() { return _array; }
    const Expression* GetArray() const { return _array; }
    Expression* GetIndex() { return _index; }
    const Expression* GetIndex() const { return _index; }
    bool SetArray(Expression* array) { return _ReplaceChild(_array, array); }
    bool SetIndex(Expression* index) { return _ReplaceChild(_index, index); }

protected:
    Expression* _array;
    Expression* _index;
};

// A call by name, or a constructor call of a type (vec3(...)): exactly one of name and type is set.
class FunctionCall : public Expression
{
    CORVANE_EXPRESSION_NODE(FunctionCall, kClass_FunctionCall)
public:
    // Each constructor sets its own field and leaves the other null. A literal nullptr fits both
    // overloads and does not compile.
    FunctionCall(Module* module, String* name);
    FunctionCall(Module* module, Type* type);
    ~FunctionCall() override;

    // Whether this call names the prototype; nothing but the names is compared.
    virtual bool Equals(const FunctionPrototype* prototype) const;

    // Null for a constructor call, just as GetType is null for a call by name. Code that handles
    // any call has to test before using either.
    String* GetName() { return _name; }
    const String* GetName() const { return _name; }
    Type* GetType() { return _type; }
    const Type* GetType() const { return _type; }
    // This is the live list: pushing into it directly goes around the null check of AddParameter.
    std::vector<Expression*>& GetParameters() { return _arguments; }
    const std::vector<Expression*>& GetParameters() const { return _arguments; }
    int GetCountParameters() const { return static_cast<int>(_arguments.size()); }
    const Optimization& GetOptimization() const { return _optimization; }

    // Only stores the pointer: the previous name stays in the pool until the module goes.
    void SetName(String* name) { _name = name; }
    // Marks this one call site; prototypes and definitions carry marks of their own.
    void SetOptimization(Optimization optimization) { _optimization = optimization; }
    // A null argument is reported to the assertion handler and not appended.
    void AddParameter(Expression* pExpression);

protected:
    // Both constructors initialize these two, so they need no in-class default.
    String* _name;
    Type* _type;
    std::vector<Expression*> _arguments;
    Optimization _optimization = kOptimization_None;
};

// The condition of a while or for loop: an expression, or a declaration whose value is tested.
class Condition : public Expression
{
    CORVANE_EXPRESSION_NODE(Condition, kClass_Condition)
public:
    // Sets the expression and leaves the declaration null; the overload below does the reverse.
    Condition(Module* module, Expression* expression);
    Condition(Module* module, Declaration* declaration);
    ~Condition() override;

    // Null when the condition was built from a declaration, so a walk over the tree has to be
    // ready for either child to be missing.
    Expression* GetExpression() { return _expression; }
    const Expression* GetExpression() const { return _expression; }
    Declaration* GetDeclaration() { return _declaration; }
    const Declaration* GetDeclaration() const { return _declaration; }
    bool SetExpression(Expression* expression) { return _ReplaceChild(_expression, expression); }

protected:
    // Clone and Equals look at the expression first and turn to the declaration when there is
    // none.
    Expression* _expression;
    Declaration* _declaration;
};

}

#undef CORVANE_EXPRESSION_NODE
