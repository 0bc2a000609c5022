#pragma once

#include "beamkit_wrapper/IBKShader.h"
#include "core/FastDelegate.h"
#include "effects/language/SyntaxEnumerations.h"

#include <set>
#include <string>

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
class Result;
}

namespace Corvane::Effects {

class IEffect;
class IMgrEffects;
class IPrototypeInterface;
class IPrototypeShader;
class IReferenceGraph;
class IReferenceShader;
class IShader;
class Module;
class ReferencePrototypeInterface;
class ReferencePrototypeShader;

// A network of shaders hanging from one root shader, compiled into one runtime shader of one type.
// The network's reference objects register how the graph gathers its code (collect-shader
// delegates) and sets its values on a program (apply delegates). The generated constructor
// functions are named after the graph's key: "_ctor_static" and "_ctor_instance" followed by the
// key's text.
class IGraph
{
public:
    struct Attribute
    {
        TypeSpecifier type = kType_Void;
        std::string name;
        TransformationCoord transformation = kTransformation_Coord;
    };

    using ListenerGraph = fastdelegate::FastDelegate1<IGraph*, bool>;
    using DelegateModule = fastdelegate::FastDelegate1<Module*, bool>;
    using ListenerAttribute = fastdelegate::FastDelegate1<Attribute, bool>;
    using ListenerName = fastdelegate::FastDelegate1<const std::string&, bool>;
    using ListenerOutput = fastdelegate::FastDelegate2<TypeSpecifier, const std::string&, bool>;
    using DelegateApply = fastdelegate::FastDelegate2<IBKPrimitive*, IBKProgram*, bool>;
    using ListenerChangeValue = fastdelegate::FastDelegate2<IGraph*, DelegateApply&, bool>;

    virtual ~IGraph() = default;

    virtual bool SetName(const std::string& name) = 0;
    virtual std::string GetName() = 0;
    // The name followed by the key's text.
    virtual std::string GetNameMangled() = 0;
    virtual IShader* GetShader() const = 0;
    // The reference of the shader at the root of the graph; not owned by the caller.
    virtual IReferenceShader* GetReferenceShader() const = 0;
    virtual IReferenceGraph* CreateReference(IEffect* effect) = 0;
    virtual void DestroyReference(IReferenceGraph* reference) = 0;
    virtual bool AddListenerDelete(ListenerGraph& listener) = 0;
    virtual bool RemoveListenerDelete(ListenerGraph& listener) = 0;
    virtual bool AddReferencePrototypeShader(IPrototypeShader* prototype, ReferencePrototypeShader* reference) = 0;
    virtual bool RemoveReferencePrototypeShader(IPrototypeShader* prototype) = 0;
    virtual bool AddReferencePrototypeInterface(IPrototypeInterface* prototype, ReferencePrototypeInterface* reference) = 0;
    virtual bool RemoveReferencePrototypeInterface(IPrototypeInterface* prototype) = 0;
    virtual bool AddDelegateCollectShader(DelegateModule& collect) = 0;
    virtual bool RemoveDelegateCollectShader(DelegateModule& collect) = 0;
    virtual bool AcquireAttribute(TypeSpecifier type, const std::string& name, TransformationCoord transformation) = 0;
    virtual bool ReleaseAttribute(const std::string& name) = 0;
    virtual int GetCountAttributes() = 0;
    virtual bool AddListenerAddAttribute(ListenerAttribute& listener) = 0;
    virtual bool RemoveListenerAddAttribute(ListenerAttribute& listener) = 0;
    virtual bool AddListenerRemoveAttribute(ListenerAttribute& listener) = 0;
    virtual bool RemoveListenerRemoveAttribute(ListenerAttribute& listener) = 0;
    // Every attribute in name order whatever the visitor answers; the AND of its answers.
    virtual bool VisitAttributes(ListenerAttribute& visitor) = 0;
    virtual bool AcquireOutput(TypeSpecifier type, const std::string& name) = 0;
    virtual bool ReleaseOutput(const std::string& name) = 0;
    virtual int GetCountOutputs() = 0;
    // The outputs the source of the last successful compile uses.
    virtual const std::set<std::string>& GetOutputsUsed() const = 0;
    virtual bool AddListenerAddOutput(ListenerOutput& listener) = 0;
    virtual bool RemoveListenerAddOutput(ListenerOutput& listener) = 0;
    virtual bool AddListenerRemoveOutput(ListenerName& listener) = 0;
    virtual bool RemoveListenerRemoveOutput(ListenerName& listener) = 0;
    virtual bool Compile(Result* result) = 0;
    virtual bool AddListenerCompile(ListenerGraph& listener) = 0;
    virtual bool RemoveListenerCompile(ListenerGraph& listener) = 0;
    virtual bool IsComplete(Result* result) = 0;
    virtual bool IsCompiled() = 0;
    virtual bool HasConstructorStatic() const = 0;
    virtual std::string GetConstructorStatic() = 0;
    virtual bool CollectDeclarationConstructorStatic(Module* module) const = 0;
    virtual bool HasConstructor() const = 0;
    virtual std::string GetConstructor() = 0;
    virtual bool CollectDeclarationConstructor(Module* module) const = 0;
    virtual bool AddDelegateApply(DelegateApply& apply) = 0;
    virtual bool RemoveDelegateApply(DelegateApply& apply) = 0;
    virtual bool Apply(IBKPrimitive* primitive, IBKProgram* program, Result* result) = 0;
    // Hands a value change to the graph's users when the graph is compiled; nothing otherwise.
    virtual bool AddDelegateUpdate(DelegateApply& update) = 0;
    virtual bool AddListenerChangeValue(ListenerChangeValue& listener) = 0;
    virtual bool RemoveListenerChangeValue(ListenerChangeValue& listener) = 0;
    virtual bool AddListenerChangeStructure(ListenerGraph& listener) = 0;
    virtual bool RemoveListenerChangeStructure(ListenerGraph& listener) = 0;
    virtual IMgrEffects* GetMgrEffects() = 0;
    virtual IBKShader* GetBKShader() = 0;
    virtual IBKShader::Type GetType() = 0;
};

}
