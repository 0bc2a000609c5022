/*
 * Applies an array parameter's values and length to a graph's program. Changes of value and of
 * length arrive through separate listeners; each is relayed to this object's matching listener set
 * and then queues Apply with the graph. Apply looks up both locations by mangled name on each call
 * and leaves the writing itself to the parameter.
 */
#include "effects/parameters/ReferenceParameterValueArraySeparate.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/ParameterValueArraySeparate.h"

#include "effects/shaders/IGraph.h"

namespace Corvane::Effects {

ReferenceParameterValueArraySeparate::~ReferenceParameterValueArraySeparate()
{
    // The parameter's listeners are bound to this object, so they must come off before it goes, or
    // a later change would call into a destroyed object.
    if (_parameter)
    {
        IParameter::Listener listener(this, &ReferenceParameterValueArraySeparate::_OnChange);
        IParameter::Listener onLength(this, &ReferenceParameterValueArraySeparate::_OnChangeLength);
        _parameter->RemoveListenerChangeValue(listener);
        _parameter->RemoveListenerChangeLength(onLength);
    }
}

bool ReferenceParameterValueArraySeparate::Init(IGraph* graph, ParameterValueArraySeparate* parameter)
{
    _graph = graph;
    _parameter = parameter;
    if (!parameter)
        return false;
    IParameter::Listener listener(this, &ReferenceParameterValueArraySeparate::_OnChange);
    IParameter::Listener onLength(this, &ReferenceParameterValueArraySeparate::_OnChangeLength);
    parameter->AddListenerChangeValue(listener);
    parameter->AddListenerChangeLength(onLength);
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
    // A negative length means the values sit in a plain uniform; zero or more means a uniform
    // block. A length of -1 is looked up with GetLocationUniform, a length of 8 with
    // GetLocationUniformBlock.
    const int valueLocation = _parameter->GetLength() < 0 ? program->GetLocationUniform(name.c_str())
                                                          : program->GetLocationUniformBlock(name.c_str());
    // Both locations are checked before either is applied, so a missing one stops the call with
    // nothing written.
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

bool ReferenceParameterValueArraySeparate::IsComplete(Result* result) const
{
    return _parameter && _parameter->IsComplete(result);
}

bool ReferenceParameterValueArraySeparate::_OnChange(IParameter*)
{
    const bool told = _listenersChangeValue.Fire(static_cast<IReferenceParameter*>(this));
    // _Update stands first because && would skip it whenever a listener had failed.
    return _Update() && told;
}

bool ReferenceParameterValueArraySeparate::_OnChangeLength(IParameter*)
{
    const bool told = _listenersChangeLength.Fire(static_cast<IReferenceParameter*>(this));
    return _Update() && told;
}

// Hands the graph this reference's apply as a pending update.
bool ReferenceParameterValueArraySeparate::_Update()
{
    IGraph::DelegateApply update(this, &ReferenceParameterValueArraySeparate::Apply);
    // With no graph there is nothing to queue, which counts as success.
    return !_graph || _graph->AddDelegateUpdate(update);
}

}
