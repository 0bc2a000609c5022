#pragma once

#include "effects/language/IParser.h"
#include "effects/language/Expression.h"
#include "effects/language/Module.h"
#include "effects/language/SourceLineMap.h"
#include "effects/language/Token.h"

#include <algorithm>
#include <string>
#include <unordered_set>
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
    // With a line map, ranges and messages name the file and line each preprocessed line came
    // from; the map must outlive the module's nodes as sourceName does.
    static bool Parse(Module* module, std::vector<std::string>& errors, const std::string& sourceName,
                      const std::string& text, int firstLine, const SourceLineMap* lines = nullptr);

    bool Init();
    bool Shutdown();
    bool Parse(Module* module, const std::string& sourceName, const std::string& text, int firstLine,
               const SourceLineMap* lines = nullptr);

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

    // The expression factories also keep the depth of every expression they build (see
    // _Nested).
    Assignment* CreateAssignment(Operator op, Expression* left, Expression* right)
    {
        left = _Bounded(left);
        right = _Bounded(right);
        return _Nested(_module->CreateAssignment(op, left, right), left, right);
    }
    BinaryOperator* CreateBinaryOperator(Operator op, Expression* left, Expression* right)
    {
        left = _Bounded(left);
        right = _Bounded(right);
        return _Nested(_module->CreateBinaryOperator(op, left, right), left, right);
    }
    BoolConstant* CreateBoolConstant(bool value) { return _Nested(_module->CreateBoolConstant(value)); }
    ClassDefinition* CreateClassDefinition() { return _module->CreateClassDefinition(); }
    CompoundStatement* CreateCompoundStatement() { return _module->CreateCompoundStatement(); }
    CompoundStatement* CreateCompoundStatement(Statement* first) { return _module->CreateCompoundStatement(first); }
    Condition* CreateCondition(Declaration* declaration) { return _Nested(_module->CreateCondition(declaration)); }
    Condition* CreateCondition(Expression* expression)
    {
        expression = _Bounded(expression);
        return _Nested(_module->CreateCondition(expression), expression);
    }
    Conditional* CreateConditional(Expression* c, Expression* t, Expression* f)
    {
        c = _Bounded(c);
        t = _Bounded(t);
        f = _Bounded(f);
        return _Nested(_module->CreateConditional(c, t, f), c, t, f);
    }
    DeclarationStatement* CreateDeclarationStatement(VariableDeclaration* d) { return _module->CreateDeclarationStatement(d); }
    DoWhileStatement* CreateDoWhileStatement(Statement* body, Expression* condition) { return _module->CreateDoWhileStatement(body, condition); }
    EmptyStatement* CreateEmptyStatement() { return _module->CreateEmptyStatement(); }
    ExpressionStatement* CreateExpressionStatement(Expression* e) { return _module->CreateExpressionStatement(e); }
    FieldSelection* CreateFieldSelection(Expression* object, String* field)
    {
        object = _Bounded(object);
        return _Nested(_module->CreateFieldSelection(object, field), object);
    }
    FloatConstant* CreateFloatConstant(String* text) { return _Nested(_module->CreateFloatConstant(text)); }
    ForStatement* CreateForStatement(Expression* iteration) { return _module->CreateForStatement(iteration); }
    FunctionCall* CreateFunctionCall(String* name) { return _Nested(_module->CreateFunctionCall(name)); }
    FunctionCall* CreateFunctionCall(Type* type) { return _Nested(_module->CreateFunctionCall(type)); }
    // FunctionCall::AddParameter, keeping the call's depth.
    void AddArgument(FunctionCall* call, Expression* argument)
    {
        argument = _Bounded(argument);
        call->AddParameter(argument);
        _Nested(call, call, argument);
    }
    FunctionDefinition* CreateFunctionDefinition(FunctionPrototype* p, CompoundStatement* body) { return _module->CreateFunctionDefinition(p, body); }
    FunctionParameter* CreateFunctionParameter(Type* type) { return _module->CreateFunctionParameter(type); }
    FunctionPrototype* CreateFunctionPrototype(FunctionQualifier q, Type* returnType, String* name) { return _module->CreateFunctionPrototype(q, returnType, name); }
    FunctionSelection* CreateFunctionSelection(Expression* object, FunctionCall* call)
    {
        object = _Bounded(object);
        return _Nested(_module->CreateFunctionSelection(object, call), object, call);
    }
    IntConstant* CreateIntConstant(int32_t value) { return _Nested(_module->CreateIntConstant(value)); }
    InterfaceDefinition* CreateInterfaceDefinition() { return _module->CreateInterfaceDefinition(); }
    JumpStatement* CreateJumpStatement(JumpType type, Expression* e) { return _module->CreateJumpStatement(type, e); }
    PostOperator* CreatePostOperator(Operator op, Expression* operand)
    {
        operand = _Bounded(operand);
        return _Nested(_module->CreatePostOperator(op, operand), operand);
    }
    SelectionStatement* CreateSelectionStatement() { return _module->CreateSelectionStatement(); }
    StructDefinition* CreateStructDefinition() { return _module->CreateStructDefinition(); }
    Subscript* CreateSubscript(Expression* array, Expression* index)
    {
        array = _Bounded(array);
        index = _Bounded(index);
        return _Nested(_module->CreateSubscript(array, index), array, index);
    }
    Type* CreateType(TypeSpecifier specifier) { return _module->CreateType(specifier); }
    UnaryOperator* CreateUnaryOperator(Operator op, Expression* operand)
    {
        operand = _Bounded(operand);
        return _Nested(_module->CreateUnaryOperator(op, operand), operand);
    }
    UserType* CreateUserType(String* name) { return _module->CreateUserType(name); }
    Variable* CreateVariable(String* identifier) { return _Nested(_module->CreateVariable(identifier)); }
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

    // Deepest expression a parse builds. Left-recursive chains («a + a + ... + a») nest the tree
    // without growing the engine's stack, so its ceiling does not bound them; past this depth
    // every recursive walk of the tree (and its destruction) would run out of machine stack.
    static constexpr int kMaxExpressionDepth = 6500;

private:
    void _Feed(int code, const Token& token);
    Token _Token(const LocationRange& range) const;
    // The file and line of a line of the text (numbered as the scanner numbers it); false without
    // a line map.
    bool _Origin(int scannedLine, const std::string*& file, int& line) const;

    // A node the parser did not measure counts as a leaf.
    static int _DepthOf(const Expression* expression)
    {
        if (!expression)
            return 0;
        const int depth = expression->GetParseDepth();
        return depth > 0 ? depth : 1;
    }
    // Records the node's depth: one more than its deepest child's.
    template <typename Node, typename... Children>
    Node* _Nested(Node* node, const Children*... children)
    {
        int depth = 0;
        ((depth = std::max(depth, _DepthOf(children))), ...);
        node->SetParseDepth(depth + 1);
        return node;
    }
    // A child as deep as the limit fails the parse and is replaced by a leaf, so the tree stays
    // shallow enough to be destroyed.
    Expression* _Bounded(Expression* child);

    const std::string* _sourceName = nullptr;
    const SourceLineMap* _lines = nullptr;
    int _firstLine = 0;
    const std::string* _text = nullptr;
    void* _engine = nullptr;
    Module* _module = nullptr;
    int _currentTokenCode = 0;
    Token _currentToken{};
    std::string _currentIdentifier;
    int _line = 0;
    std::vector<std::string> _errors;
    int _errorCount = 0;
    bool _tooDeep = false;
    // Names of the module's classes, so that the duplicate check of each new class is no scan of
    // all those before it.
    std::unordered_set<std::string> _classNames;
};

}
