/*
 * Declares a parameter whose value is a pointer to another shader instance instead of uniform
 * data. Set and Get carry that pointer, and the questions about arrays are answered as for a
 * single element of fixed length. Changes are reported through the structure listeners alone. The
 * protected handlers have the signatures for a shader's deletion, a shader's structure change and
 * a function selection met in the syntax tree, so the connection between the two shaders has to be
 * kept up for as long as the pointer is held.
 */
#pragma once

#include "effects/language/ParentSyntax.h"
#include "effects/parameters/IParameter.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/parameters/Value.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/Key.h"

#include <string>

namespace Corvane::Effects {

class FunctionSelection;
class IMgrEffects;
class MgrEffectsImpl;
class VariableDeclaration;

// An input that holds another shader instance. Method calls on the input in the class's code
// become direct calls of the connected shader's functions, so every change of the connected
// shader changes the program's structure. A shader the initializer created is owned.
class ParameterInterfaceSingle : public IParameter
{
public:
    ParameterInterfaceSingle() = default;
    ~ParameterInterfaceSingle() override;
    // A copy would be a second owner of the key, the value and a default shader.
    ParameterInterfaceSingle(const ParameterInterfaceSingle&) = delete;
    ParameterInterfaceSingle& operator=(const ParameterInterfaceSingle&) = delete;

    // The prefix is not used.
    bool Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& prefix, Result* result);
    void Shutdown();

    // The listener is not kept and the call still succeeds, so code that registers on every
    // parameter alike need not treat this class apart. Whoever wants to hear of an exchanged
    // shader must use the structure listeners.
    bool AddListenerChangeValue(Listener&) override { return true; }
    bool RemoveListenerChangeValue(Listener&) override { return true; }
    bool AddListenerChangeStructure(Listener& delegate) override { return _listenersChangeStructure.Add(delegate); }
    bool RemoveListenerChangeStructure(Listener& delegate) override { return _listenersChangeStructure.Remove(delegate); }
    IReferenceParameter* CreateReference(IGraph* graph) override;
    bool DestroyReference(IReferenceParameter* reference) override;
    bool CollectConstructor(CompoundStatement* constructor) override;
    // Puts nothing of its own into the module and reports success, so that collecting the other
    // parameters can go on.
    bool CollectShader(Module*) override { return true; }
    bool VisitTransformations(DelegateTransformation& delegate) override;
    bool IsComplete(Result* result) const override;
    ParameterClass GetClass() override { return kClass_Interface; }
    TypeSpecifier GetTypeSpecifier() override;
    std::string GetType() override;
    std::string GetName() override;
    bool IsArray() const override { return false; }
    int GetLength() const override { return 1; }
    // Refuses every length, even the current length of 1, so a false answer does not mean that the
    // length differs.
    bool SetLength(int) override { return false; }
    bool IsResizable() const override { return false; }
    // Index 0 is the one element there is. Index 1 or -1 answers false even while the default
    // shader is in use.
    bool IsDefault(int index) const override { return index == 0 && _default; }
    bool IsDefault() const override { return _default; }
    bool GetAsString(std::string& out, int index) const override;
    bool GetAsString(std::string& out) const override;

    using IParameter::Get;
    using IParameter::Set;
    // Declaring Set and Get here would hide the base's overloads for the other value types; the
    // using lines above keep them callable.
    bool Set(IShader* shader) override;
    bool Set(IShader* shader, int index) override;
    bool Get(IShader*& out) override;
    bool Get(IShader*& out, int index) override;

    // These return references to members, so a caller that needs the text beyond the life of the
    // parameter must copy it.
    const std::string& GetInterfaceNameMangled() const { return _interfaceName; }
    const std::string& GetIndexName() const { return _indexName; }
    const Key& GetKey() const { return _key; }

protected:
    bool _InitInitializer(Result* result);
    void _Connect(IShader* shader);
    void _Disconnect(IShader* shader);
    bool _OnDeleteShader(IShader* shader);
    bool _OnChangeStructureShader(IShader* shader);
    bool _OnFunctionSelection(FunctionSelection* selection, TIParentSyntax<Expression>* parent);
    MgrEffectsImpl* _Impl() const;

    IMgrEffects* _mgr = nullptr;
    const VariableDeclaration* _pDecl = nullptr;
    Key _key;
    std::string _interfaceName;
    std::string _indexName;
    Value<IShader*>* _pValue = nullptr;
    bool _default = false;
    ListenerSet<Listener> _listenersChangeStructure;
};

}
