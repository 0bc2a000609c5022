#pragma once

#include "effects/parameters/IParameter.h"
#include "effects/parameters/ReferenceParameterValueSingle.h"

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
}

namespace Corvane::Effects {

class IGraph;
class ParameterValueSingle;

// A single-value parameter as one graph binds it: finds the uniform in the graph's program and
// uploads the parameter's value for a primitive, or the primitive's own local value when it has one.
class ReferenceParameterValueSingleSeparate : public ReferenceParameterValueSingle
{
public:
    ReferenceParameterValueSingleSeparate() = default;
    ~ReferenceParameterValueSingleSeparate() override;
    ReferenceParameterValueSingleSeparate(const ReferenceParameterValueSingleSeparate&) = delete;
    ReferenceParameterValueSingleSeparate& operator=(const ReferenceParameterValueSingleSeparate&) = delete;

    bool Init(IGraph* graph, ParameterValueSingle* parameter);
    IParameter* GetParameter() override;
    IMgrEffects* GetMgrEffects() override;
    IGraph* GetGraph() const override { return _graph; }
    bool Apply(IBKPrimitive* primitive, IBKProgram* program) override;
    bool IsComplete(Result* result) const override;

protected:
    bool _OnChangeValue(IParameter* parameter);

    IGraph* _graph = nullptr;
    ParameterValueSingle* _parameter = nullptr;
};

}
