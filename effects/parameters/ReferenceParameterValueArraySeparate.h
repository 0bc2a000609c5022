#pragma once

#include "effects/parameters/IParameter.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IReferenceParameter.h"

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
}

namespace Corvane::Effects {

class IGraph;
class ParameterValueArraySeparate;

// An array parameter as one graph binds it: finds the value block and the length uniform in the
// graph's program and applies both for a primitive, the length only once the values are bound.
class ReferenceParameterValueArraySeparate : public IReferenceParameter
{
public:
    ReferenceParameterValueArraySeparate() = default;
    ~ReferenceParameterValueArraySeparate() override;
    ReferenceParameterValueArraySeparate(const ReferenceParameterValueArraySeparate&) = delete;
    ReferenceParameterValueArraySeparate& operator=(const ReferenceParameterValueArraySeparate&) = delete;

    bool Init(IGraph* graph, ParameterValueArraySeparate* parameter);
    IParameter* GetParameter() override;
    IGraph* GetGraph() const override { return _graph; }
    bool Apply(IBKPrimitive* primitive, IBKProgram* program) override;
    bool IsComplete(Result* result) const override;
    bool AddListenerChangeValue(Listener& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(Listener& listener) override { return _listenersChangeValue.Remove(listener); }
    bool AddListenerChangeLength(Listener& listener) { return _listenersChangeLength.Add(listener); }
    bool RemoveListenerChangeLength(Listener& listener) { return _listenersChangeLength.Remove(listener); }

protected:
    bool _OnChange(IParameter* parameter);
    bool _OnChangeLength(IParameter* parameter);
    bool _Update();
    ListenerSet<Listener> _listenersChangeValue;
    ListenerSet<Listener> _listenersChangeLength;

    IGraph* _graph = nullptr;
    ParameterValueArraySeparate* _parameter = nullptr;
};

}
