#pragma once

#include "effects/parameters/IParameter.h"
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
    IGraph* GetGraph() const { return _graph; }
    bool Apply(IBKPrimitive* primitive, IBKProgram* program);

protected:
    bool _OnChange(IParameter* parameter);

    IGraph* _graph = nullptr;
    ParameterValueArraySeparate* _parameter = nullptr;
};

}
