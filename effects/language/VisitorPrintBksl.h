#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/language/Visitor.h"

#include <set>
#include <string>
#include <vector>

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class IMgrEffects;

// Prints a finished module as BKSL program text and remembers, for every line of that text, the
// node that produced it, so that the ray-tracing compiler's messages can be traced back to the
// source. While printing it turns what the dead-function pass marked into comments, and (when
// asked to) rewrites accumulate(output, value) to pass the output's attachment-index uniform.
class VisitorPrintBksl : public Visitor
{
public:
    VisitorPrintBksl(Result* result, IMgrEffects* mgrEffects, bool useOutputAttachmentIndex);
    VisitorPrintBksl(const VisitorPrintBksl&) = default;
    VisitorPrintBksl& operator=(const VisitorPrintBksl&) = default;
    ~VisitorPrintBksl() override;

    // Line numbers count from 1; outside the map the module stands for every line.
    Syntax* GetSyntaxForLine(int line) const;
    std::string& result() { return _text; }
    const std::set<std::string>& GetOutputsUsed() const { return _outputsUsed; }

    using Visitor::Visit;
    bool Visit(Module* node) override;
    bool Visit(ClassDefinition* node) override;
    bool Visit(StructDefinition* node) override;
    bool Visit(FunctionParameter* node) override;
    bool Visit(FunctionDefinition* node) override;
    bool Visit(FunctionPrototype* node) override;
    bool Visit(VariableDeclaration* node) override;
    bool Visit(UserType* node) override;
    bool Visit(Type* node) override;
    bool Visit(JumpStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(ForStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(DoWhileStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(WhileStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(SelectionStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(CompoundStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(ExpressionStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(DeclarationStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(EmptyStatement* node, TIParentSyntax<Statement>* parent) override;
    bool Visit(Condition* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(FunctionCall* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(Subscript* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(FunctionSelection* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(FieldSelection* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(Variable* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(Conditional* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(BinaryOperator* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(PostOperator* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(UnaryOperator* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(FloatConstant* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(IntConstant* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(BoolConstant* node, TIParentSyntax<Expression>* parent) override;
    bool Visit(Assignment* node, TIParentSyntax<Expression>* parent) override;

private:
    // Where an expression is printed, as far as its text could be read back differently.
    enum Context
    {
        kContext_Free,    // after " = ", "(", ", " and the like: any expression reads back whole
        kContext_Operand, // operand of an operator: an assignment or conditional needs parentheses
        kContext_Postfix, // in front of "[", ".", "++" or "--": only a postfix expression reads back
    };

    void StartNewLine(Syntax* node);
    void EndLine(Syntax* node);
    void _Indent();
    bool _Print(Expression* node, Context context = kContext_Free);
    bool _Print(Statement* node);
    bool _PrintRemovedCall(FunctionCall* node);

    Result* _result;
    IMgrEffects* _mgrEffects;
    bool _useOutputAttachmentIndex;
    Module* _module = nullptr;
    std::string _text;
    int _indentation = 0;
    std::vector<Syntax*> _lineMap;
    std::set<std::string> _outputsUsed;
    TParentSyntaxNull<Expression> _nullExpressionSlot;
    TParentSyntaxNull<Statement> _nullStatementSlot;
};

}
