#include "effects/parameters/ReferenceParameterInterfaceSingle.h"

#include "effects/parameters/ParameterInterfaceSingle.h"

namespace Corvane::Effects {

ReferenceParameterInterfaceSingle::~ReferenceParameterInterfaceSingle()
{
    Shutdown();
}

bool ReferenceParameterInterfaceSingle::Init(IGraph* graph, ParameterInterfaceSingle* parameter)
{
    if (!parameter)
        return false;
    _graph = graph;
    _parameter = parameter;
    IParameter::Listener listener(this, &ReferenceParameterInterfaceSingle::_OnChangeStructure);
    if (!parameter->AddListenerChangeStructure(listener) || !_OnChangeStructure(parameter))
    {
        Shutdown();
        return false;
    }
    return true;
}

void ReferenceParameterInterfaceSingle::Shutdown()
{
    if (_parameter)
    {
        IParameter::Listener listener(this, &ReferenceParameterInterfaceSingle::_OnChangeStructure);
        _parameter->RemoveListenerChangeStructure(listener);
    }
    _graph = nullptr;
    _parameter = nullptr;
    _shader = nullptr;
}

IParameter* ReferenceParameterInterfaceSingle::GetParameter()
{
    return _parameter;
}

bool ReferenceParameterInterfaceSingle::_OnChangeStructure(IParameter*)
{
    IShader* shader = nullptr;
    if (!_parameter || !_parameter->Get(shader))
        return false;
    _shader = shader;
    return true;
}

}
