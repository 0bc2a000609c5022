#pragma once

#include "core/FastDelegate.h"
#include "effects/language/SyntaxEnumerations.h"
#include "effects/parameters/ListenerSet.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
class Result;
}

namespace Corvane::Effects {

class IGraph;
class IMember;
class IParameter;
class IPrototypeShader;
class IPrototypeMember;
class IPrototypeParameter;
class IReferencePrototypeMember;
class IReferencePrototypeParameter;
class IPrototypeInterface;
class IReferenceMember;
class IReferenceParameter;
class IReferenceShader;
class Module;
class PrototypeShader;

// A shader class as one graph sees it: the class's outputs in the graph, the per-graph references
// of its class-wide inputs and members, the counted references of the classes it calls
// statically, its code registered with the graph, and the structure-change relay from the class
// to the graph. Counted by its PrototypeShader, one per graph.
class ReferencePrototypeShader
{
public:
    using ListenerChangeStructure = fastdelegate::FastDelegate0<bool>;

    ReferencePrototypeShader() = default;
    ~ReferencePrototypeShader();
    ReferencePrototypeShader(const ReferencePrototypeShader&) = delete;
    ReferencePrototypeShader& operator=(const ReferencePrototypeShader&) = delete;

    // Registers with the graph and follows the class's structure changes.
    bool Init(PrototypeShader* prototype, IGraph* graph);
    // Safe to run twice.
    void Shutdown();

    bool Release();
    bool IsComplete(Result* result);
    // Class values (inputs, then members, in name order), then every instance's in the order
    // their references were added.
    bool Apply(IBKPrimitive* primitive, IBKProgram* program);
    // Adds an instance's reference in this graph; each holds one more count on this object.
    bool AddReferenceShader(IReferenceShader* reference);
    bool RemoveReferenceShader(IReferenceShader* reference);
    int GetCountReferenceShader() const { return static_cast<int>(_referenceShaders.size()); }
    PrototypeShader* GetPrototypeShader() const { return _prototype; }
    IReferenceParameter* GetParameter(const std::string& name);
    IGraph* GetGraph() const { return _graph; }
    bool HasConstructorStatic() const;
    std::string GetConstructorStatic();
    bool AddListenerChangeStructure(ListenerChangeStructure& listener) { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerChangeStructure& listener)
    {
        return _listenersChangeStructure.Remove(listener);
    }

private:
    bool _AcquireOutput(TypeSpecifier type, const std::string& name);
    bool _MakeParameterReference(const std::string& name, IParameter* parameter);
    bool _MakeMemberReference(const std::string& name, IMember* member);
    bool _AcquireStatic(IPrototypeShader* prototype);
    bool _MakePrototypeParameterReference(const std::string& name, IPrototypeParameter* parameter);
    bool _MakePrototypeMemberReference(const std::string& name, IPrototypeMember* member);
    bool _OnChangeStructureMember(IReferencePrototypeMember* member);
    bool _CollectShader(Module* module);
    bool _OnChangeStructurePrototype(PrototypeShader* prototype);

    PrototypeShader* _prototype = nullptr;
    IGraph* _graph = nullptr;
    std::map<std::string, IReferenceParameter*> _parameters;
    std::map<std::string, IReferenceMember*> _members;
    std::set<ReferencePrototypeShader*> _referencesStatic;
    std::vector<IReferenceShader*> _referenceShaders;
    std::map<std::string, IReferencePrototypeParameter*> _prototypeParameters;
    std::map<std::string, IReferencePrototypeMember*> _prototypeMembers;
    // The outputs this reference put into the graph: a failed Init gives back only these, never
    // a count another class or the manager holds under the same name.
    std::vector<std::string> _outputsAcquired;
    // Whether Init got as far as registering with the graph.
    bool _registered = false;
    ListenerSet<ListenerChangeStructure> _listenersChangeStructure;
};

// A shader interface as one graph sees it: the graph's class references that implement it.
class ReferencePrototypeInterface
{
public:
    ReferencePrototypeInterface() = default;
    ~ReferencePrototypeInterface() { Shutdown(); }
    ReferencePrototypeInterface(const ReferencePrototypeInterface&) = delete;
    ReferencePrototypeInterface& operator=(const ReferencePrototypeInterface&) = delete;

    bool Init(IPrototypeInterface* prototype, IGraph* graph);
    void Shutdown();
    bool AddReferencePrototypeShader(ReferencePrototypeShader* reference);
    bool RemoveReferencePrototypeShader(ReferencePrototypeShader* reference);
    std::string GetMethodNameMangled(const std::string& name);
    IGraph* GetGraph() const { return _graph; }
    const std::vector<ReferencePrototypeShader*>& GetReferences() const { return _references; }

private:
    IPrototypeInterface* _prototype = nullptr;
    IGraph* _graph = nullptr;
    std::vector<ReferencePrototypeShader*> _references;
};

}
