#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IReferenceParameter.h"
#include "effects/shaders/IReferenceShader.h"

#include <vector>

namespace Corvane::Effects {

class IGraph;
class ParameterInterfaceArray;

// An interface array as one graph binds it: the reference in the graph of each element's shader
// (null for an empty element), one count each; applying sets the element count uniform.
class ReferenceParameterInterfaceArray : public IReferenceParameter
{
public:
    ReferenceParameterInterfaceArray() = default;
    ~ReferenceParameterInterfaceArray() override;
    ReferenceParameterInterfaceArray(const ReferenceParameterInterfaceArray&) = delete;
    ReferenceParameterInterfaceArray& operator=(const ReferenceParameterInterfaceArray&) = delete;

    bool Init(IGraph* graph, ParameterInterfaceArray* parameter);
    void Shutdown();

    bool AddListenerChangeStructure(Listener& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(Listener& listener) override { return _listenersChangeStructure.Remove(listener); }
    // Every element present and complete.
    bool IsComplete(Result* result) const override;
    // Sets the count uniform: the interface's mangled name and "_Count".
    bool Apply(IBKPrimitive* primitive, IBKProgram* program) override;
    IParameter* GetParameter() override;
    IGraph* GetGraph() const override { return _graph; }
    const std::vector<IReferenceShader*>& GetReferenceShaders() const { return _referenceShaders; }

protected:
    bool _OnChangeStructure(IParameter* parameter);
    bool _OnDeleteReferenceShader(IReferenceShader* reference);
    bool _Acquire();
    void _Release();

    IGraph* _graph = nullptr;
    ParameterInterfaceArray* _parameter = nullptr;
    std::vector<IReferenceShader*> _referenceShaders;
    ListenerSet<Listener> _listenersChangeStructure;
};

}
