#pragma once

#include "core/FastDelegate.h"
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
class IPrototypeInterface;
class IReferenceMember;
class IReferenceParameter;
class IReferenceShader;
class Module;
class PrototypeShader;

// A shader class as one graph sees it. What the graph relies on is here: the class's static
// constructor and the structure-change relay from the class to the graph.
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

    PrototypeShader* GetPrototypeShader() const { return _prototype; }
    IGraph* GetGraph() const { return _graph; }
    bool HasConstructorStatic() const;
    std::string GetConstructorStatic();
    bool AddListenerChangeStructure(ListenerChangeStructure& listener) { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(ListenerChangeStructure& listener)
    {
        return _listenersChangeStructure.Remove(listener);
    }

private:
    bool _OnChangeStructurePrototype(PrototypeShader* prototype);

    PrototypeShader* _prototype = nullptr;
    IGraph* _graph = nullptr;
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
