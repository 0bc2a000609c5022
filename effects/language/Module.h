#pragma once

#include "effects/language/Declaration.h"
#include "effects/language/StringPoolIndex.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvane::Effects {

// One compilation unit: the factory of every node, the owner of the top-level declarations and
// of every identifier text, and the collector of the messages of the code that builds it.
class Module : public Syntax
{
public:
    using InterfaceMap = std::map<std::string, InterfaceDefinition*>;

    // The tag argument is not used.
    static Module* Create(AllocationDummy* dummy);
    ~Module() override;

    static Class ClassStatic() { return kClass_Module; }
    Class GetClass() const override { return kClass_Module; }
    // Copies the declarations into another module and answers it; null for this module itself.
    virtual Module* Clone(Module* target) const;
    virtual bool AcceptVisitor(Visitor* visitor) const;
    virtual bool AcceptVisitor(Visitor* visitor);

    // Node factories: each node starts unattached, with a cleared range and this module as its
    // module. The caller attaches it to a parent or to a top-level list.
    Assignment* CreateAssignment(Operator op, Expression* left, Expression* right);
    BinaryOperator* CreateBinaryOperator(Operator op, Expression* left, Expression* right);
    UnaryOperator* CreateUnaryOperator(Operator op, Expression* operand);
    PostOperator* CreatePostOperator(Operator op, Expression* operand);
    BoolConstant* CreateBoolConstant(bool value);
    IntConstant* CreateIntConstant(int32_t value);
    // The text is the value written with "%#.16g".
    FloatConstant* CreateFloatConstant(double value);
    // The value is the C library's conversion of the text.
    FloatConstant* CreateFloatConstant(String* text);
    FloatConstant* CreateFloatConstant(String* text, double value);
    Conditional* CreateConditional(Expression* condition, Expression* whenTrue, Expression* whenFalse);
    Variable* CreateVariable(String* identifier);
    FieldSelection* CreateFieldSelection(Expression* object, String* field);
    FunctionSelection* CreateFunctionSelection(Expression* object, FunctionCall* call);
    Subscript* CreateSubscript(Expression* array, Expression* index);
    FunctionCall* CreateFunctionCall(String* name);
    FunctionCall* CreateFunctionCall(Type* type);
    Condition* CreateCondition(Expression* expression);
    Condition* CreateCondition(Declaration* declaration);
    EmptyStatement* CreateEmptyStatement();
    DeclarationStatement* CreateDeclarationStatement(VariableDeclaration* declaration);
    ExpressionStatement* CreateExpressionStatement(Expression* expression);
    CompoundStatement* CreateCompoundStatement();
    CompoundStatement* CreateCompoundStatement(Statement* first);
    SelectionStatement* CreateSelectionStatement();
    WhileStatement* CreateWhileStatement(Condition* condition, Statement* body);
    DoWhileStatement* CreateDoWhileStatement(Statement* body, Expression* condition);
    ForStatement* CreateForStatement(Expression* iteration);
    JumpStatement* CreateJumpStatement(JumpType type, Expression* expression);
    Type* CreateType(TypeSpecifier specifier);
    UserType* CreateUserType(String* name);
    VariableDeclaration* CreateVariableDeclaration(Type* type, String* identifier, Expression* initializer);
    FunctionParameter* CreateFunctionParameter(Type* type);
    FunctionPrototype* CreateFunctionPrototype(FunctionQualifier qualifier, Type* returnType, String* name);
    FunctionDefinition* CreateFunctionDefinition(FunctionPrototype* prototype, CompoundStatement* body);
    StructDefinition* CreateStructDefinition();
    ClassDefinition* CreateClassDefinition();
    InterfaceDefinition* CreateInterfaceDefinition();

    // String pool.
    String* CreateString(const char* text);
    // Room for that many more Strings without the pool growing on the way.
    void ReserveStrings(size_t count) { _strings.reserve(_strings.size() + count); }
    // Destroys the String and nulls the pointer when the pool holds it; otherwise does nothing.
    void DestroyString(String*& string);
    // Hands the String over to the caller when the pool holds it.
    bool RemoveString(String* string);

    // Top-level lists; the module owns what they hold.
    void AddVariableDeclaration(DeclarationStatement* declaration);
    void AddFunctionDeclaration(FunctionPrototype* prototype);
    void AddFunctionDefinition(FunctionDefinition* definition);
    void AddStructDefinition(StructDefinition* definition);
    void AddClassDefinition(ClassDefinition* definition);
    // The latest interface of a name is the one the name map gives; earlier ones stay listed.
    void AddInterfaceDefinition(InterfaceDefinition* definition);
    bool AddStatement(Statement* statement);
    bool AddExpression(Expression* expression);

    // Removal hands the node back to the caller without destroying it.
    void RemoveVariableDeclaration(DeclarationStatement* declaration);
    void RemoveFunctionDeclaration(FunctionPrototype* prototype);
    void RemoveFunctionDefinition(FunctionDefinition* definition);
    void RemoveStructDefinition(StructDefinition* definition);
    void RemoveClassDefinition(ClassDefinition* definition);
    void RemoveInterfaceDefinition(InterfaceDefinition* definition);
    void ClearFunctionDeclarations();

    std::vector<DeclarationStatement*>& GetVariableDeclarations() { return _variables; }
    const std::vector<DeclarationStatement*>& GetVariableDeclarations() const { return _variables; }
    std::vector<FunctionPrototype*>& GetFunctionDeclarations() { return _prototypes; }
    const std::vector<FunctionPrototype*>& GetFunctionDeclarations() const { return _prototypes; }
    std::vector<FunctionDefinition*>& GetFunctionDefinitions() { return _functions; }
    const std::vector<FunctionDefinition*>& GetFunctionDefinitions() const { return _functions; }
    std::vector<StructDefinition*>& GetStructDefinitions() { return _structs; }
    const std::vector<StructDefinition*>& GetStructDefinitions() const { return _structs; }
    std::vector<ClassDefinition*>& GetClassDefinitions() { return _classes; }
    const std::vector<ClassDefinition*>& GetClassDefinitions() const { return _classes; }
    InterfaceMap& GetInterfaceDefinitions() { return _interfacesByName; }
    const InterfaceMap& GetInterfaceDefinitions() const { return _interfacesByName; }
    std::vector<Statement*>& GetStatements() { return _statements; }
    std::vector<Expression*>& GetExpressions() { return _expressions; }

    int GetCountVariableDeclarations() const { return static_cast<int>(_variables.size()); }
    int GetCountFunctionDefinitions() const { return static_cast<int>(_functions.size()); }
    int GetCountStructDefinitions() const { return static_cast<int>(_structs.size()); }
    int GetCountClassDefinitions() const { return static_cast<int>(_classes.size()); }
    // Entries of the name map, not of the interface list.
    int GetCountInterfaceDefinitions() const { return static_cast<int>(_interfacesByName.size()); }
    int GetCountStatements() const { return static_cast<int>(_statements.size()); }
    int GetCountExpressions() const { return static_cast<int>(_expressions.size()); }

    // First in list order; overloads are not told apart.
    FunctionDefinition* GetFunctionDefinition(const std::string& name);
    StructDefinition* GetStructDefinition(const std::string& name);
    ClassDefinition* GetClassDefinition(const std::string& name);
    InterfaceDefinition* GetInterfaceDefinition(const std::string& name);

    void LogError(const char* text);
    void LogError(const std::string& text);
    void LogWarning(const char* text);
    void LogWarning(const std::string& text);
    const std::vector<std::string>& ErrorMessages() const { return _errors; }
    const std::vector<std::string>& WarningMessages() const { return _warnings; }

private:
    friend class ModuleLink;

    Module() = default;

    void _IndexStrings();
    void _CompactStrings();

    // The pool keeps its order through removals: a removed entry leaves a hole that a later
    // compaction closes, and the index finds an entry without a scan. The index is built on the
    // first removal: a module that is parsed and later destroyed whole never needs it.
    std::vector<String*> _strings;
    StringPoolIndex _stringIndex;
    bool _stringsIndexed = false;
    size_t _stringHoles = 0;

    std::vector<DeclarationStatement*> _variables;
    std::vector<FunctionPrototype*> _prototypes;
    std::vector<FunctionDefinition*> _functions;
    std::vector<StructDefinition*> _structs;
    std::vector<ClassDefinition*> _classes;
    std::vector<InterfaceDefinition*> _interfaces;
    InterfaceMap _interfacesByName;
    std::vector<std::string> _errors;
    std::vector<std::string> _warnings;
    std::vector<Statement*> _statements;
    std::vector<Expression*> _expressions;

    // Every live node that names this module, attached or not.
    ModuleLink* _liveNodes = nullptr;
    // Where the factories place nodes and Strings; released when the module goes.
    NodeArena* _arena = new NodeArena();
};

}
