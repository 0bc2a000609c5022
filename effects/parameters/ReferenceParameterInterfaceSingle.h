#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IReferenceParameter.h"
#include "effects/shaders/IReferenceShader.h"

namespace Corvane::Effects {

class IGraph;
class IShader;
class ParameterInterfaceSingle;

// A single interface input as one graph binds it: holds the connected shader's reference in the
// graph (one count), follows which shader is connected, and relays that shader's value changes.
class ReferenceParameterInterfaceSingle : public IReferenceParameter
{
public:
    ReferenceParameterInterfaceSingle() = default;
    ~ReferenceParameterInterfaceSingle() override;
    ReferenceParameterInterfaceSingle(const ReferenceParameterInterfaceSingle&) = delete;
    ReferenceParameterInterfaceSingle& operator=(const ReferenceParameterInterfaceSingle&) = delete;

    bool Init(IGraph* graph, ParameterInterfaceSingle* parameter);
    void Shutdown();

    bool AddListenerChangeValue(Listener& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(Listener& listener) override { return _listenersChangeValue.Remove(listener); }
    bool AddListenerChangeStructure(Listener& listener) override { return _listenersChangeStructure.Add(listener); }
    bool RemoveListenerChangeStructure(Listener& listener) override { return _listenersChangeStructure.Remove(listener); }
    // Complete while a connected shader is held and complete.
    bool IsComplete(Result* result) const override;
    IParameter* GetParameter() override;
    IGraph* GetGraph() const override { return _graph; }
    IShader* GetShader() const { return _shader; }
    IReferenceShader* GetReferenceShader() const { return _referenceShader; }

protected:
    bool _OnChangeStructure(IParameter* parameter);
    bool _OnChangeValueShader(IReferenceShader* reference);
    bool _OnDeleteShader(IReferenceShader* reference);
    // Takes the connected shader's reference in the graph; true for no shader.
    bool _Acquire();
    void _Release();

    IGraph* _graph = nullptr;
    ParameterInterfaceSingle* _parameter = nullptr;
    IShader* _shader = nullptr;
    IReferenceShader* _referenceShader = nullptr;
    ListenerSet<Listener> _listenersChangeValue;
    ListenerSet<Listener> _listenersChangeStructure;
};

}
