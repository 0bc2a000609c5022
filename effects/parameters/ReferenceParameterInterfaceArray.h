#pragma once

#include "effects/parameters/IParameter.h"
#include "effects/shaders/IReferenceParameter.h"

namespace Corvane::Effects {

class IGraph;
class ParameterInterfaceArray;

// An interface array input as one graph binds it: follows the input's structure changes.
class ReferenceParameterInterfaceArray : public IReferenceParameter
{
public:
    ReferenceParameterInterfaceArray() = default;
    ~ReferenceParameterInterfaceArray() override;
    ReferenceParameterInterfaceArray(const ReferenceParameterInterfaceArray&) = delete;
    ReferenceParameterInterfaceArray& operator=(const ReferenceParameterInterfaceArray&) = delete;

    bool Init(IGraph* graph, ParameterInterfaceArray* parameter);
    void Shutdown();

    IParameter* GetParameter() override;
    IGraph* GetGraph() const { return _graph; }

protected:
    bool _OnChangeStructure(IParameter* parameter);

    IGraph* _graph = nullptr;
    ParameterInterfaceArray* _parameter = nullptr;
};

}
