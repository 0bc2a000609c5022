#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/parameters/IParameter.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/parameters/Value.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/Key.h"

#include <string>
#include <vector>

namespace Corvane::Effects {

class ClassDefinition;
class FieldSelection;
class ForStatement;
class FunctionPrototype;
class FunctionSelection;
class IMgrEffects;
class InterfaceDefinition;
class MgrEffectsImpl;
class Statement;
class VariableDeclaration;

// An input that holds an array of shader instances. Which element a call addresses is often only
// known when the program runs, so calls go through generated switch functions that dispatch on
// the element index; loops over the whole array are unrolled into direct calls. Elements the
// initializer created are owned.
class ParameterInterfaceArray : public IParameter
{
public:
    ParameterInterfaceArray() = default;
    ~ParameterInterfaceArray() override;
    // A copy would be a second owner of the key, the value and the default shaders.
    ParameterInterfaceArray(const ParameterInterfaceArray&) = delete;
    ParameterInterfaceArray& operator=(const ParameterInterfaceArray&) = delete;

    // length: the declared length, 0 when none was declared (one element, resizable). The prefix
    // is not used.
    bool Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const InterfaceDefinition* interfaceType,
              const std::string& name, const std::string& prefix, int length, Result* result);
    bool Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const ClassDefinition* classType,
              const std::string& name, const std::string& prefix, int length, Result* result);
    void Shutdown();

    bool AddListenerChangeValue(Listener&) override { return true; }
    bool RemoveListenerChangeValue(Listener&) override { return true; }
    bool AddListenerChangeStructure(Listener& delegate) override { return _listenersChangeStructure.Add(delegate); }
    bool RemoveListenerChangeStructure(Listener& delegate) override { return _listenersChangeStructure.Remove(delegate); }
    IReferenceParameter* CreateReference(IGraph* graph) override;
    bool DestroyReference(IReferenceParameter* reference) override;
    bool CollectConstructor(CompoundStatement* constructor) override;
    // Fails, adding nothing, when a switch function could not be given a complete body.
    bool CollectShader(Module* module) override;
    bool VisitTransformations(DelegateTransformation& delegate) override;
    bool IsComplete(Result* result) const override;
    ParameterClass GetClass() override { return kClass_Interface; }
    TypeSpecifier GetTypeSpecifier() override;
    std::string GetType() override;
    std::string GetName() override { return _name; }
    bool IsArray() const override { return true; }
    int GetLength() const override;
    bool SetLength(int length) override;
    bool IsResizable() const override;
    bool IsDefault(int index) const override;
    bool IsDefault() const override { return false; }
    bool GetAsString(std::string& out, int index) const override;
    bool GetAsString(std::string& out) const override;

    using IParameter::Get;
    using IParameter::Set;
    // Checks every shader first; refuses a count above the length before releasing anything.
    bool Set(IShader** shaders, int count) override;
    bool Set(IShader* shader, int index) override;
    // An index outside the array gives null and false.
    bool Get(IShader*& out, int index) override;
    bool Get(const IShader*& out, int index) const;

    const std::string& GetInterfaceNameMangled() const { return _interfaceName; }
    const std::string& GetIndexName() const { return _indexName; }
    const std::string& GetCountName() const { return _countName; }
    const std::string& GetArrayName() const { return _name; }
    const Key& GetKey() const { return _key; }

protected:
    bool _Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& name, int length,
               Result* result);
    bool _InitInitializer(Result* result);
    // The class named by a constructor call of the single-form initializer; empty otherwise.
    std::string _SingleFormClass() const;
    bool _CreateDefault(int index, const std::string& className, Result* result);
    bool _IsAcceptable(IShader* shader);
    void _Listen(IShader* shader);
    void _Unlisten(IShader* shader);
    // Empties element index: listeners removed, an owned default destroyed, flag cleared.
    void _Release(int index);
    bool _OnDeleteShader(IShader* shader);
    bool _OnChangeStructureShader(IShader* shader);
    std::vector<const FunctionPrototype*> _Methods() const;
    bool _CanBuildSwitch(const FunctionPrototype* method) const;
    void _BuildSwitch(Module* module, const FunctionPrototype* method);
    bool _OnForStatement(ForStatement* loop, TIParentSyntax<Statement>* parent);
    bool _OnFunctionSelection(FunctionSelection* selection, TIParentSyntax<Expression>* parent);
    bool _OnFieldSelection(FieldSelection* selection, TIParentSyntax<Expression>* parent);
    MgrEffectsImpl* _Impl() const;

    IMgrEffects* _mgr = nullptr;
    const VariableDeclaration* _pDecl = nullptr;
    const InterfaceDefinition* _interface = nullptr;
    const ClassDefinition* _class = nullptr;
    Key _key;
    std::string _name;
    std::string _interfaceName;
    std::string _indexName;
    std::string _countName;
    Value<IShader*>* _pValue = nullptr;
    std::vector<bool> _defaults;
    ListenerSet<Listener> _listenersChangeStructure;
};

// Whether a for loop walks the whole interface array with a pre-incremented int counter from 0,
// using the counter only to address elements and as a call argument, so it can be unrolled.
class PredicateUnrollForStatementInterfaceArray
{
public:
    PredicateUnrollForStatementInterfaceArray(const std::string& arrayName, const ForStatement* loop);
    explicit operator bool() const { return _unrollable; }
    const std::string& GetVariableName() const { return _variableName; }

protected:
    bool _Check(const ForStatement* loop);

    bool _unrollable = false;
    std::string _arrayName;
    std::string _variableName;
};

// One copy of the loop body per element, each calling its element's methods directly.
class UnrollForStatementInterfaceArray
{
public:
    explicit UnrollForStatementInterfaceArray(const ParameterInterfaceArray* parameter) : _pParameter(parameter) {}
    // A new compound statement in the loop's module, or null when an element cannot be baked.
    Statement* Unroll(const ForStatement* loop);

protected:
    const ParameterInterfaceArray* _pParameter;
};

// Rewrites one copy of a loop body for one element.
class BakeForStatementIteration
{
public:
    BakeForStatementIteration(const ParameterInterfaceArray* parameter, const std::string& variableName)
        : _pParameter(parameter), _variableName(variableName)
    {
    }
    bool Bake(Statement* statement, int index);

protected:
    bool _OnFunctionSelection(FunctionSelection* selection, TIParentSyntax<Expression>* parent);

    const ParameterInterfaceArray* _pParameter;
    std::string _variableName;
    int _index = 0;
};

}
