/*
 * Defines the declaration nodes of the syntax tree: variables, function prototypes and
 * definitions, structs, classes and interfaces. A node is created for a module, which it keeps
 * through a link, and carries a class tag that tells at run time what it is. Nodes nest: a
 * function definition joins a prototype to a body, a class gathers definitions, an interface
 * gathers prototypes. Copying, comparing and visiting go through virtual methods that a macro
 * declares for the concrete nodes, so code holding a plain Declaration pointer reaches the right
 * override. Structs, classes and interfaces are built with just a module and then filled through
 * their setters and Add methods.
 */
#pragma once

#include "effects/language/FunctionParameter.h"
#include "effects/language/Statement.h"

#include <map>
#include <string>
#include <vector>

namespace Corvane::Effects {

// Base of the declaration family.
class Declaration : public Syntax
{
public:
    explicit Declaration(Module* module) : _module(module) {}

    // ClassStatic gives the tag of a class without an object, GetClass the tag of the object
    // behind the pointer. Comparing the two identifies a node before a downcast.
    static Class ClassStatic() { return kClass_Declaration; }
    Class GetClass() const override { return kClass_Declaration; }
    // The overrides return their own type, so a caller holding a StructDefinition gets a
    // StructDefinition back without a cast. The module of the copy is passed in and not taken from
    // this node.
    virtual Declaration* Clone(Module* target) const = 0;
    virtual bool Equals(const Declaration* other) const = 0;
    // The constness of the node selects the overload. Unlike an expression, a declaration takes no
    // parent argument when it is visited.
    virtual bool AcceptVisitor(Visitor* visitor) const = 0;
    virtual bool AcceptVisitor(Visitor* visitor) = 0;

    Module* GetModule() const { return _module.Get(); }

protected:
    ModuleLink _module;
};

// Declares the overrides that a concrete declaration owes its base, with the class tag fixed to
// Value. The expansion leaves the access level at public, and the bodies of Clone, Equals and
// AcceptVisitor still have to be written for the class. The macro is undefined at the end of the
// header, so it does not leak into includers.
#define CORVANE_DECLARATION_NODE(Name, Value)                                                     \
public:                                                                                           \
    static Class ClassStatic() { return Value; }                                                  \
    Class GetClass() const override { return Value; }                                             \
    Name* Clone(Module* target) const override;                                                   \
    bool Equals(const Declaration* other) const override;                                         \
    bool AcceptVisitor(Visitor* visitor) const override;                                          \
    bool AcceptVisitor(Visitor* visitor) override;

// The same node type also stands for struct members, class members and class coords, whose
// containers all hold VariableDeclaration pointers.
class VariableDeclaration : public Declaration
{
    CORVANE_DECLARATION_NODE(VariableDeclaration, kClass_VariableDeclaration)
public:
    // Static, const, storage and transformation are not arguments: a caller that needs something
    // other than the defaults below sets it after construction.
    VariableDeclaration(Module* module, Type* type, String* identifier, Expression* initializer);
    ~VariableDeclaration() override;

    // Takes another VariableDeclaration, not a Declaration. The base has no such operator, so a
    // mixed list of declarations cannot be sorted with it.
    virtual bool operator<(const VariableDeclaration& other) const;

    Type* GetType() { return _type; }
    const Type* GetType() const { return _type; }
    String* GetIdentifier() { return _identifier; }
    const String* GetIdentifier() const { return _identifier; }
    Expression* GetInitializer() { return _initializer; }
    const Expression* GetInitializer() const { return _initializer; }
    bool IsStatic() const { return _static; }
    bool IsConst() const { return _const; }
    StorageQualifier GetStorageQualifier() const { return _storage; }
    TransformationCoord GetTransformation() const { return _transformation; }

    // The result of _ReplaceChild is dropped here, while SetInitializer hands it back to the
    // caller.
    void SetType(Type* type) { _ReplaceChild(_type, type); }
    bool SetInitializer(Expression* initializer) { return _ReplaceChild(_initializer, initializer); }
    void SetStatic(bool value) { _static = value; }
    void SetConst(bool value) { _const = value; }
    void SetStorageQualifier(StorageQualifier storage) { _storage = storage; }
    void SetTransformation(TransformationCoord transformation) { _transformation = transformation; }

protected:
    // Static and const are kept apart from the storage qualifier, so one variable can carry both
    // flags and a qualifier at the same time.
    bool _static = false;
    bool _const = false;
    StorageQualifier _storage = kStorage_None;
    TransformationCoord _transformation = kTransformation_Coord;
    // These three have no in-class default, so the constructor has to set them.
    Type* _type;
    String* _identifier;
    Expression* _initializer;
};

// The signature of a function. It stands alone as a member of an InterfaceDefinition and serves as
// the head of a FunctionDefinition.
class FunctionPrototype : public Declaration
{
    CORVANE_DECLARATION_NODE(FunctionPrototype, kClass_FunctionPrototype)
public:
    // The parameters are not passed here; AddParameter appends them afterwards, and the order of
    // those calls is the order of the list.
    FunctionPrototype(Module* module, FunctionQualifier qualifier, Type* returnType, String* name);
    ~FunctionPrototype() override;

    virtual bool operator<(const FunctionPrototype& other) const;
    // Equals without the parameter names: the same signature.
    bool Equivalent(const Declaration* other) const;

    FunctionQualifier GetQualifier() const { return _qualifier; }
    Type* GetReturnType() { return _returnType; }
    const Type* GetReturnType() const { return _returnType; }
    String* GetName() { return _name; }
    const String* GetName() const { return _name; }
    // Hands out the live vector, so the list can be edited in place. A later AddParameter may
    // reallocate it, which invalidates iterators taken before.
    std::vector<FunctionParameter*>& GetParameters() { return _parameters; }
    const std::vector<FunctionParameter*>& GetParameters() const { return _parameters; }
    int GetCountParameters() const { return static_cast<int>(_parameters.size()); }
    // A reference to the member, so it also shows a mark set later through SetOptimization. Copy
    // the value to keep the earlier one.
    const Optimization& GetOptimization() const { return _optimization; }

    void SetQualifier(FunctionQualifier qualifier) { _qualifier = qualifier; }
    void SetReturnType(Type* returnType) { _ReplaceChild(_returnType, returnType); }
    void SetOptimization(Optimization optimization) { _optimization = optimization; }
    void AddParameter(FunctionParameter* parameter) { _parameters.push_back(parameter); }

protected:
    FunctionQualifier _qualifier;
    Type* _returnType;
    String* _name;
    std::vector<FunctionParameter*> _parameters;
    Optimization _optimization = kOptimization_None;
};

// Name, return type and parameters are not repeated in this node; they are read through
// GetFunctionPrototype.
class FunctionDefinition : public Declaration
{
    CORVANE_DECLARATION_NODE(FunctionDefinition, kClass_FunctionDefinition)
public:
    FunctionDefinition(Module* module, FunctionPrototype* prototype, CompoundStatement* body);
    ~FunctionDefinition() override;

    virtual bool operator<(const FunctionDefinition& other) const;

    // The body has a setter but the prototype has none: changing the signature means editing the
    // prototype node in place.
    FunctionPrototype* GetFunctionPrototype() { return _prototype; }
    const FunctionPrototype* GetFunctionPrototype() const { return _prototype; }
    CompoundStatement* GetCompoundStatement() { return _body; }
    const CompoundStatement* GetCompoundStatement() const { return _body; }
    const Optimization& GetOptimization() const { return _optimization; }

    bool SetCompoundStatement(CompoundStatement* body) { return _ReplaceChild(_body, body); }
    void SetOptimization(Optimization optimization) { _optimization = optimization; }

protected:
    FunctionPrototype* _prototype;
    CompoundStatement* _body;
    // Separate from the mark in the prototype; setting one leaves the other as it was.
    Optimization _optimization = kOptimization_None;
};

class StructDefinition : public Declaration
{
    CORVANE_DECLARATION_NODE(StructDefinition, kClass_StructDefinition)
public:
    // Leaves the defaults below in force: no name, not uniform, no members.
    explicit StructDefinition(Module* module) : Declaration(module) {}
    ~StructDefinition() override;

    virtual bool operator<(const StructDefinition& other) const;

    // Null until SetName has been called, so code that may see a half-built struct has to test it.
    String* GetName() { return _name; }
    const String* GetName() const { return _name; }
    // A uniform struct is printed as a uniform block.
    bool IsUniform() const { return _uniform; }
    std::vector<VariableDeclaration*>& GetMemberVariables() { return _members; }
    const std::vector<VariableDeclaration*>& GetMemberVariables() const { return _members; }
    int GetCountMemberVariables() const { return static_cast<int>(_members.size()); }

    // Only stores the pointer: the previous name stays in the pool until the module goes.
    void SetName(String* name) { _name = name; }
    void SetUniform(bool uniform) { _uniform = uniform; }
    // Appends without looking at the names already present; the member order is the order of the
    // calls.
    void AddMemberVariable(VariableDeclaration* member) { _members.push_back(member); }

protected:
    String* _name = nullptr;
    bool _uniform = false;
    std::vector<VariableDeclaration*> _members;
};

// Functions and variables stay in the order they were added. Coords are sorted by the text of
// their key, so adding b and then a still walks a first.
class ClassDefinition : public Declaration
{
    CORVANE_DECLARATION_NODE(ClassDefinition, kClass_ClassDefinition)
public:
    using Coords = std::map<std::string, VariableDeclaration*>;
    // Keyed by the name object, so the order is that of the String objects in memory.
    using Outputs = std::map<String*, Type*>;

    explicit ClassDefinition(Module* module) : Declaration(module) {}
    ~ClassDefinition() override;

    String* GetName() { return _name; }
    const String* GetName() const { return _name; }
    // Null when the class implements no interface.
    String* GetInterface() { return _interface; }
    const String* GetInterface() const { return _interface; }
    std::vector<FunctionDefinition*>& GetMemberFunctions() { return _functions; }
    const std::vector<FunctionDefinition*>& GetMemberFunctions() const { return _functions; }
    int GetCountMemberFunctions() const { return static_cast<int>(_functions.size()); }
    std::vector<VariableDeclaration*>& GetMemberVariables() { return _variables; }
    const std::vector<VariableDeclaration*>& GetMemberVariables() const { return _variables; }
    int GetCountMemberVariables() const { return static_cast<int>(_variables.size()); }
    Coords& GetCoords() { return _coords; }
    const Coords& GetCoords() const { return _coords; }
    int GetCountCoords() const { return static_cast<int>(_coords.size()); }
    Outputs& GetOutputs() { return _outputs; }
    const Outputs& GetOutputs() const { return _outputs; }
    int GetCountOutputs() const { return static_cast<int>(_outputs.size()); }

    // Only store the pointer: the previous name stays in the pool until the module goes.
    void SetName(String* name) { _name = name; }
    void SetInterface(String* name) { _interface = name; }
    // Unlike AddCoord and AddOutput, this has no way to refuse: two functions of the same name are
    // both kept.
    void AddMemberFunction(FunctionDefinition* function) { _functions.push_back(function); }
    void AddMemberVariable(VariableDeclaration* variable) { _variables.push_back(variable); }
    // False, storing nothing, for a name already taken; the caller then keeps what it passed.
    bool AddCoord(VariableDeclaration* coord);
    bool AddOutput(Type* type, String* name);

protected:
    // Both names stay null until their setters run, as the constructor takes just the module.
    String* _name = nullptr;
    String* _interface = nullptr;
    std::vector<FunctionDefinition*> _functions;
    std::vector<VariableDeclaration*> _variables;
    Coords _coords;
    Outputs _outputs;
};

// Mirrors ClassDefinition with signatures in place of implementations: its functions are
// prototypes, which have no body, and it holds no variables.
class InterfaceDefinition : public Declaration
{
    CORVANE_DECLARATION_NODE(InterfaceDefinition, kClass_InterfaceDefinition)
public:
    explicit InterfaceDefinition(Module* module) : Declaration(module) {}
    ~InterfaceDefinition() override;

    String* GetName() { return _name; }
    const String* GetName() const { return _name; }
    std::vector<FunctionPrototype*>& GetMemberFunctions() { return _functions; }
    const std::vector<FunctionPrototype*>& GetMemberFunctions() const { return _functions; }
    int GetCountMemberFunctions() const { return static_cast<int>(_functions.size()); }

    // Only stores the pointer: the previous name stays in the pool until the module goes.
    void SetName(String* name) { _name = name; }
    // Stores the pointer as given, without a check for null or for a signature already listed.
    void AddMemberFunction(FunctionPrototype* function) { _functions.push_back(function); }

protected:
    String* _name = nullptr;
    std::vector<FunctionPrototype*> _functions;
};

}

#undef CORVANE_DECLARATION_NODE
