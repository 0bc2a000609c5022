#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IPrototypeShader.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Corvane::Effects {

class FunctionCall;
class FunctionDefinition;
class IPrototypeMember;
class IPrototypeParameter;
class IGraph;
class Library;
class ReferencePrototypeShader;
class Module;
class Visitor;

// The compiled description of one shader class of a loaded library. From the class's
// declarations it builds:
// - the class-wide (static) inputs and members, one object each, shared by every instance;
// - one prototype per instance input and member, from which each instance makes its own;
// - the static module: the static methods under their global names (class + "_" + method), the
//   static constructor "__ctor_" + class and the declarations of the class-wide inputs, cloned
//   into every graph that uses the class;
// - the template module: the class's instance methods and coords, which every instance copies.
// Both modules exist only while the prototype is complete (every class-wide interface input
// connected, every statically called class complete); a structure change of a class-wide input
// drops and rebuilds them and tells the change-structure listeners (the instances).
// The prototype owns the instances of its class.
class PrototypeShader : public IPrototypeShader
{
public:
    using ListenerChangeStructure = fastdelegate::FastDelegate1<PrototypeShader*, bool>;
    using VisitorPrototypeParameter = fastdelegate::FastDelegate2<const std::string&, IPrototypeParameter*, bool>;
    using VisitorPrototypeMember = fastdelegate::FastDelegate2<const std::string&, IPrototypeMember*, bool>;
    using VisitorPrototypeShader = fastdelegate::FastDelegate1<IPrototypeShader*, bool>;

    PrototypeShader() = default;
    ~PrototypeShader() override;
    PrototypeShader(const PrototypeShader&) = delete;
    PrototypeShader& operator=(const PrototypeShader&) = delete;

    bool Init(Library* library, ClassDefinition* definition, Result* result);
    void Shutdown();

    bool AddListenerDelete(ListenerPrototype& listener) override { return _listenersDelete.Add(listener); }
    bool RemoveListenerDelete(ListenerPrototype& listener) override { return _listenersDelete.Remove(listener); }
    std::string GetClassName() override;
    IMgrEffects* GetMgrEffects() const override;
    ClassDefinition* GetDefinition() const override { return _definition; }
    ReferencePrototypeShader* AcquireReference(IGraph* graph) override;
    bool ReleaseReference(ReferencePrototypeShader* reference) override;
    bool VisitParameters(VisitorParameter& visitor) override;
    IParameter* GetParameter(const std::string& name) override;
    bool VisitMembers(VisitorMember& visitor) override;
    IMember* GetMember(const std::string& name) override;
    bool VisitCoords(VisitorCoord& visitor) override;
    bool VisitOutputs(VisitorOutput& visitor) override;
    bool HasConstructorStatic() const override { return true; }
    std::string GetConstructorStatic() override { return "__ctor_" + GetClassName(); }
    bool ReplaceStatic(FunctionSelection* selection, TIParentSyntax<Expression>* parent, Result* result) override;
    bool IsComplete(Result* result) override;

    bool SetParameter(const std::string& name, IShader** values, int count) override;
    bool SetParameter(const std::string& name, IShader* value, int index) override;
    bool SetParameter(const std::string& name, IShader* value) override;
#define CORVANE_PROTOTYPE_SET_FORMS(T, Arg)                                                        \
    bool SetParameter(const std::string& name, const T* values, int count) override;              \
    bool SetParameter(const std::string& name, Arg value, int index) override;                    \
    bool SetParameter(const std::string& name, Arg value) override;
    CORVANE_SHADER_VALUE_TYPES(CORVANE_PROTOTYPE_SET_FORMS)
#undef CORVANE_PROTOTYPE_SET_FORMS

    const IPrototypeInterface* GetInterface() const override { return _interface; }
    std::string GetInterfaceName() override;

    // A new instance of the class, owned by this prototype; null with the reasons in result.
    IShader* CreateShader(Result* result);
    // Removes and deletes an instance this prototype made; anything else is left alone.
    void DestroyShader(IShader* shader);
    // Clones the static module into the target; only complete prototypes have one.
    bool CollectShader(Module* target);
    // The template class; null while the prototype is incomplete.
    const ClassDefinition* GetTemplate() const;
    // "Undefined" for a name that is not a static method of the class.
    const std::string& GetStaticMethodNameMangled(const std::string& name) const;
    IPrototypeParameter* GetPrototypeParameter(const std::string& name);
    IPrototypeMember* GetPrototypeMember(const std::string& name);
    bool VisitPrototypeParameters(VisitorPrototypeParameter& visitor);
    bool VisitPrototypeMembers(VisitorPrototypeMember& visitor);
    bool VisitPrototypeShadersStatic(VisitorPrototypeShader& visitor);
    bool AddListenerChangeStructure(ListenerChangeStructure& listener) { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerChangeStructure& listener)
    {
        return _listenersChangeStructure.Remove(listener);
    }

    Library* GetLibrary() const { return _library; }
    const Module* GetStaticModule() const { return _static; }
    const std::vector<IShader*>& GetInstances() const { return _instances; }

protected:
    bool _InitPrototypeInterface(const std::string& className, const std::string& interfaceName);
    bool _ImplementsInterface(Result* result);
    void _InitMethodNameTable();
    bool _InitParameters(Result* result);
    bool _InitMembers(Result* result);
    bool _InitPrototypeParameters(Result* result);
    bool _InitPrototypeParameter(const VariableDeclaration* declaration, Result* result);
    bool _InitPrototypeMembers(Result* result);
    bool _InitStatic(Result* result);
    bool _InitTemplate(Result* result);
    // The rewrites of static calls and of the class-wide names that every built module gets.
    bool _RewriteModule(Module* module, Result* result);
    bool _ReplaceFunctionSelectionStatic(FunctionSelection* selection, TIParentSyntax<Expression>* parent);
    bool _ReplaceFunctionCallStatic(FunctionCall* call, TIParentSyntax<Expression>* parent);
    bool _ApplyTransformations(Module* module);
    bool _ApplyTransformation(Class nodeClass, Visitor* visitor);
    // A prototype by class name: the own library's, else the manager's.
    IPrototypeShader* _FindPrototypeShader(const std::string& name, Result* result);
    IPrototypeInterface* _FindPrototypeInterface(const std::string& name);
    bool _OnChangeStructureCommon();
    bool _OnChangeStructureParameter(IParameter* parameter);
    bool _OnChangeLengthMember(IMember* member);
    bool _OnDeleteReferenceStatic(IPrototypeShader* prototype);
    bool _FireChangeStructure();
    void _DropModules();

    Library* _library = nullptr;
    Module* _static = nullptr;
    Module* _template = nullptr;
    std::set<IPrototypeShader*> _prototypesStatic;
    std::map<std::string, std::string> _methodsStatic;
    std::map<std::string, IParameter*> _parameters;
    std::map<std::string, IMember*> _members;
    const IPrototypeInterface* _interface = nullptr;
    ClassDefinition* _definition = nullptr;
    std::map<std::string, IPrototypeParameter*> _prototypeParameters;
    std::map<std::string, IPrototypeMember*> _prototypeMembers;
    // One counted reference per graph; a failed one is not remembered, so the next request tries again.
    std::map<IGraph*, std::pair<ReferencePrototypeShader*, int32_t>> _references;
    std::vector<IShader*> _instances;
    ListenerSet<ListenerPrototype> _listenersDelete;
    ListenerSet<ListenerChangeStructure> _listenersChangeStructure;

    // The Result of the module build in progress, for the rewrite callbacks.
    Result* _buildResult = nullptr;
    Module* _buildModule = nullptr;
    // Set while IsComplete runs, so that a class reached again through its static calls
    // answers at once instead of asking itself without end.
    bool _askingComplete = false;
};

}
