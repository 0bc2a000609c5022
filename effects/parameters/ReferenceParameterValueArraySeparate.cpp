#include "effects/parameters/ReferenceParameterValueArraySeparate.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/ParameterValueArraySeparate.h"

namespace Corvane::Effects {

ReferenceParameterValueArraySeparate::~ReferenceParameterValueArraySeparate()
{
    if (_parameter)
    {
        IParameter::Listener listener(this, &ReferenceParameterValueArraySeparate::_OnChange);
        _parameter->RemoveListenerChangeValue(listener);
        _parameter->RemoveListenerChangeLength(listener);
    }
}

bool ReferenceParameterValueArraySeparate::Init(IGraph* graph, ParameterValueArraySeparate* parameter)
{
    _graph = graph;
    _parameter = parameter;
    if (!parameter)
        return false;
    IParameter::Listener listener(this, &ReferenceParameterValueArraySeparate::_OnChange);
    parameter->AddListenerChangeValue(listener);
    parameter->AddListenerChangeLength(listener);
    return true;
}

IParameter* ReferenceParameterValueArraySeparate::GetParameter()
{
    return _parameter;
}

bool ReferenceParameterValueArraySeparate::Apply(IBKPrimitive* primitive, IBKProgram* program)
{
    if (!_parameter || !program)
        return false;
    const int lengthLocation = program->GetLocationUniform(_parameter->GetNameLengthMangled().c_str());
    const std::string name = _parameter->GetNameMangled();
    const int valueLocation = _parameter->GetLength() < 0 ? program->GetLocationUniform(name.c_str())
                                                          : program->GetLocationUniformBlock(name.c_str());
    if (lengthLocation == -1)
    {
        GetMgrConsole()->Debug("ReferenceParameterValueArraySeparate::Apply Length LocationUniform\n");
        return false;
    }
    if (valueLocation == -1)
    {
        GetMgrConsole()->Debug("ReferenceParameterValueArraySeparate::Apply Value LocationUniform\n");
        return false;
    }
    if (!_parameter->ApplyStorage(primitive, program, valueLocation))
        return false;
    return _parameter->ApplyLength(primitive, program, lengthLocation);
}

// New values and lengths reach the program at the next Apply.
bool ReferenceParameterValueArraySeparate::_OnChange(IParameter*)
{
    return true;
}

}
