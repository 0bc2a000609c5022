#include "effects/parameters/ReferenceParameterCoord.h"

#include "effects/parameters/ParameterCoord.h"

namespace Corvane::Effects {

ReferenceParameterCoord::~ReferenceParameterCoord()
{
    Shutdown();
}

bool ReferenceParameterCoord::Init(ParameterCoord* parameter, IGraph* graph)
{
    if (!parameter)
        return false;
    _parameter = parameter;
    _graph = graph;
    IParameter::Listener listener(this, &ReferenceParameterCoord::_OnChangeStructure);
    if (!parameter->AddListenerChangeStructure(listener))
        return false;
    return _OnChangeStructure(parameter);
}

void ReferenceParameterCoord::Shutdown()
{
    if (_parameter)
    {
        IParameter::Listener listener(this, &ReferenceParameterCoord::_OnChangeStructure);
        _parameter->RemoveListenerChangeStructure(listener);
    }
    _attributeName.clear();
    _parameter = nullptr;
    _graph = nullptr;
}

IParameter* ReferenceParameterCoord::GetParameter()
{
    return _parameter;
}

bool ReferenceParameterCoord::_OnChangeStructure(IParameter*)
{
    std::string text;
    if (!_parameter || !_parameter->Get(text))
        return false;
    _attributeName = text;
    return true;
}

}
