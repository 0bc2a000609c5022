#pragma once

#include "effects/parameters/IParameter.h"
#include "effects/shaders/IReferenceParameter.h"

namespace Corvane::Effects {

class IGraph;
class IShader;
class ParameterInterfaceSingle;

// A single interface input as one graph binds it: follows which shader is connected.
class ReferenceParameterInterfaceSingle : public IReferenceParameter
{
public:
    ReferenceParameterInterfaceSingle() = default;
    ~ReferenceParameterInterfaceSingle() override;
    ReferenceParameterInterfaceSingle(const ReferenceParameterInterfaceSingle&) = delete;
    ReferenceParameterInterfaceSingle& operator=(const ReferenceParameterInterfaceSingle&) = delete;

    bool Init(IGraph* graph, ParameterInterfaceSingle* parameter);
    void Shutdown();

    IParameter* GetParameter() override;
    IGraph* GetGraph() const { return _graph; }
    IShader* GetShader() const { return _shader; }

protected:
    bool _OnChangeStructure(IParameter* parameter);

    IGraph* _graph = nullptr;
    ParameterInterfaceSingle* _parameter = nullptr;
    IShader* _shader = nullptr;
};

}
