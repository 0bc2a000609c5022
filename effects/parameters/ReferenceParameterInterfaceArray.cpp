#include "effects/parameters/ReferenceParameterInterfaceArray.h"

#include "effects/parameters/ParameterInterfaceArray.h"

namespace Corvane::Effects {

ReferenceParameterInterfaceArray::~ReferenceParameterInterfaceArray()
{
    Shutdown();
}

bool ReferenceParameterInterfaceArray::Init(IGraph* graph, ParameterInterfaceArray* parameter)
{
    if (!parameter)
        return false;
    _graph = graph;
    _parameter = parameter;
    IParameter::Listener listener(this, &ReferenceParameterInterfaceArray::_OnChangeStructure);
    if (!parameter->AddListenerChangeStructure(listener))
    {
        Shutdown();
        return false;
    }
    return true;
}

void ReferenceParameterInterfaceArray::Shutdown()
{
    if (_parameter)
    {
        IParameter::Listener listener(this, &ReferenceParameterInterfaceArray::_OnChangeStructure);
        _parameter->RemoveListenerChangeStructure(listener);
    }
    _graph = nullptr;
    _parameter = nullptr;
}

IParameter* ReferenceParameterInterfaceArray::GetParameter()
{
    return _parameter;
}

bool ReferenceParameterInterfaceArray::_OnChangeStructure(IParameter*)
{
    return true;
}

}
