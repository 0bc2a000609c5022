#pragma once

#include "effects/language/IParser.h"
#include "effects/language/Module.h"
#include "effects/language/Token.h"

#include <string>
#include <vector>

namespace Corvane::Effects {

// Turns the text of one effect library into syntax-tree nodes inside a caller's module: the
// scanner pushes tokens in, each goes straight into the table-driven LALR(1) engine generated from
// the grammar, whose actions call the node-building operations below.
class BkslParser : public IParser
{
public:
    BkslParser() = default;
    ~BkslParser();
    BkslParser(const BkslParser&) = delete;
    BkslParser& operator=(const BkslParser&) = delete;

    // One whole parse with a parser of its own. On failure the errors are replaced by the
    // messages of the parse; on success they are left untouched. sourceName must outlive the
    // module's nodes (their ranges point at it).
    static bool Parse(Module* module, std::vector<std::string>& errors, const std::string& sourceName,
                      const std::string& text, int firstLine);

    bool Init();
    bool Shutdown();
    bool Parse(Module* module, const std::string& sourceName, const std::string& text, int firstLine);

    const std::vector<std::string>& GetErrors() const { return _errors; }
    int GetErrorCount() const { return _errorCount; }

    // IParser
    void ParseConstantBool(const LocationRange& range, bool value) override;
    bool ParseConstantInt(const LocationRange& range, long value) override;
    bool ParseConstantFloat(const LocationRange& range, const char* text, int length) override;
    bool ParseKeyword(const LocationRange& range, int tokenCode) override;
    bool ParseIdentifier(const LocationRange& range, const char* text, int length) override;
    bool NewLine() override;

    // For the grammar actions.
    void AddFunctionDefinition(FunctionDefinition* definition);
    bool AddStatement(Statement* statement);
    bool AddExpression(Expression* expression);
    // A definition refused as a duplicate is destroyed here.
    void AddClassDefinition(ClassDefinition* definition);
    void AddInterfaceDefinition(InterfaceDefinition* definition);
    void AddStructDefinition(StructDefinition* definition);

    Assignment* CreateAssignment(Operator op, Expression* left, Expression* right) { return _module->CreateAssignment(op, left, right); }
    BinaryOperator* CreateBinaryOperator(Operator op, Expression* left, Expression* right) { return _module->CreateBinaryOperator(op, left, right); }
    BoolConstant* CreateBoolConstant(bool value) { return _module->CreateBoolConstant(value); }
    ClassDefinition* CreateClassDefinition() { return _module->CreateClassDefinition(); }
    CompoundStatement* CreateCompoundStatement() { return _module->CreateCompoundStatement(); }
    CompoundStatement* CreateCompoundStatement(Statement* first) { return _module->CreateCompoundStatement(first); }
    Condition* CreateCondition(Declaration* declaration) { return _module->CreateCondition(declaration); }
    Condition* CreateCondition(Expression* expression) { return _module->CreateCondition(expression); }
    Conditional* CreateConditional(Expression* c, Expression* t, Expression* f) { return _module->CreateConditional(c, t, f); }
    DeclarationStatement* CreateDeclarationStatement(VariableDeclaration* d) { return _module->CreateDeclarationStatement(d); }
    DoWhileStatement* CreateDoWhileStatement(Statement* body, Expression* condition) { return _module->CreateDoWhileStatement(body, condition); }
    EmptyStatement* CreateEmptyStatement() { return _module->CreateEmptyStatement(); }
    ExpressionStatement* CreateExpressionStatement(Expression* e) { return _module->CreateExpressionStatement(e); }
    FieldSelection* CreateFieldSelection(Expression* object, String* field) { return _module->CreateFieldSelection(object, field); }
    FloatConstant* CreateFloatConstant(String* text) { return _module->CreateFloatConstant(text); }
    ForStatement* CreateForStatement(Expression* iteration) { return _module->CreateForStatement(iteration); }
    FunctionCall* CreateFunctionCall(String* name) { return _module->CreateFunctionCall(name); }
    FunctionCall* CreateFunctionCall(Type* type) { return _module->CreateFunctionCall(type); }
    FunctionDefinition* CreateFunctionDefinition(FunctionPrototype* p, CompoundStatement* body) { return _module->CreateFunctionDefinition(p, body); }
    FunctionParameter* CreateFunctionParameter(Type* type) { return _module->CreateFunctionParameter(type); }
    FunctionPrototype* CreateFunctionPrototype(FunctionQualifier q, Type* returnType, String* name) { return _module->CreateFunctionPrototype(q, returnType, name); }
    FunctionSelection* CreateFunctionSelection(Expression* object, FunctionCall* call) { return _module->CreateFunctionSelection(object, call); }
    IntConstant* CreateIntConstant(int32_t value) { return _module->CreateIntConstant(value); }
    InterfaceDefinition* CreateInterfaceDefinition() { return _module->CreateInterfaceDefinition(); }
    JumpStatement* CreateJumpStatement(JumpType type, Expression* e) { return _module->CreateJumpStatement(type, e); }
    PostOperator* CreatePostOperator(Operator op, Expression* operand) { return _module->CreatePostOperator(op, operand); }
    SelectionStatement* CreateSelectionStatement() { return _module->CreateSelectionStatement(); }
    StructDefinition* CreateStructDefinition() { return _module->CreateStructDefinition(); }
    Subscript* CreateSubscript(Expression* array, Expression* index) { return _module->CreateSubscript(array, index); }
    Type* CreateType(TypeSpecifier specifier) { return _module->CreateType(specifier); }
    UnaryOperator* CreateUnaryOperator(Operator op, Expression* operand) { return _module->CreateUnaryOperator(op, operand); }
    UserType* CreateUserType(String* name) { return _module->CreateUserType(name); }
    Variable* CreateVariable(String* identifier) { return _module->CreateVariable(identifier); }
    VariableDeclaration* CreateVariableDeclaration(Type* type, String* identifier, Expression* initializer)
    {
        return _module->CreateVariableDeclaration(type, identifier, initializer);
    }
    WhileStatement* CreateWhileStatement(Condition* condition, Statement* body) { return _module->CreateWhileStatement(condition, body); }

    // Records the message with " Near " and the current token.
    void Error(const std::string& message);
    // Records the message stamped with the source name and the current line. The line argument
    // is not used: messages always carry the line the parse has reached.
    void Error(const std::string& message, int line);
    void Accept() {}
    Token GetCurrentToken() const { return _currentToken; }

    // The spelling of a token code; the value classes by name, "Unknown" outside the table.
    static const char* TokenName(int tokenCode);

private:
    void _Feed(int code, const Token& token);

    const std::string* _sourceName = nullptr;
    const std::string* _text = nullptr;
    void* _engine = nullptr;
    Module* _module = nullptr;
    int _currentTokenCode = 0;
    Token _currentToken{};
    std::string _currentIdentifier;
    int _line = 0;
    std::vector<std::string> _errors;
    int _errorCount = 0;
};

}
