/*
 * Uploads a single value to one uniform of a graph's program, choosing between the shared
 * parameter and a primitive's local one. A change in the parameter reaches the listeners first and
 * then queues Apply with the graph. The uniform's location is looked up on each Apply rather than
 * stored, so it always belongs to the program passed in.
 */
#include "effects/parameters/ReferenceParameterValueSingleSeparate.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/LocalParameterValueSingle.h"
#include "effects/parameters/ParameterValue.h"
#include "effects/parameters/ParameterValueSingleStorageSeparate.h"

#include "effects/shaders/IGraph.h"

namespace Corvane::Effects {

ReferenceParameterValueSingleSeparate::~ReferenceParameterValueSingleSeparate()
{
    // Locals go while this object is still whole: once the base destructor runs, GetMgrEffects is
    // pure virtual and this class's members are gone. The base's own call then finds an empty map.
    _ShutdownLocals();
    if (_parameter)
    {
        IParameter::Listener listener(this, &ReferenceParameterValueSingleSeparate::_OnChangeValue);
        _parameter->RemoveListenerChangeValue(listener);
    }
}

bool ReferenceParameterValueSingleSeparate::Init(IGraph* graph, ParameterValueSingle* parameter)
{
    _graph = graph;
    _parameter = parameter;
    if (!parameter)
        return false;
    IParameter::Listener listener(this, &ReferenceParameterValueSingleSeparate::_OnChangeValue);
    return parameter->AddListenerChangeValue(listener);
}

IParameter* ReferenceParameterValueSingleSeparate::GetParameter()
{
    return _parameter;
}

bool ReferenceParameterValueSingleSeparate::Apply(IBKPrimitive* primitive, IBKProgram* program)
{
    if (!_parameter || !program)
        return false;
    const int location = program->GetLocationUniform(_parameter->GetNameMangled().c_str());
    if (location == -1)
    {
        GetMgrConsole()->Debug("ReferenceParameterValueSingleSeparate::Apply Value LocationUniform\n");
        return false;
    }
    // The primitive's local wins over the shared value, and its result is final: if it fails, the
    // parameter is not tried.
    if (LocalParameterValueSingle* local = FindLocal(primitive))
        return local->Apply(primitive, program, location);
    return _parameter->Apply(primitive, program, location);
}

IMgrEffects* ReferenceParameterValueSingleSeparate::GetMgrEffects()
{
    // Only this parameter type is asked for its manager; another kind, or no parameter, gives
    // null.
    auto* parameter = dynamic_cast<ParameterValueSingleStorageSeparate*>(_parameter);
    return parameter ? parameter->GetMgrEffects() : nullptr;
}

bool ReferenceParameterValueSingleSeparate::IsComplete(Result* result) const
{
    return _parameter && _parameter->IsComplete(result);
}

// Tells the listeners, and hands the graph this reference's apply as a pending update, which
// the graph passes on while it is compiled. Both steps always run.
bool ReferenceParameterValueSingleSeparate::_OnChangeValue(IParameter*)
{
    const bool told = _listenersChangeValue.Fire(static_cast<IReferenceParameter*>(this));
    IGraph::DelegateApply update(this, &ReferenceParameterValueSingleSeparate::Apply);
    // Having no graph counts as a successful update.
    const bool updated = !_graph || _graph->AddDelegateUpdate(update);
    return told && updated;
}

}
