/*
 * Keeps one graph's hold on the shader connected to a single interface input. Init subscribes to
 * the parameter and takes the reference; from then on a structure change swaps it for the new
 * shader's, and value changes of the shader are passed on to this object's listeners. The shader
 * and its reference are cleared together on release or deletion, though with no graph the shader
 * pointer is kept alone.
 */
#include "effects/parameters/ReferenceParameterInterfaceSingle.h"

#include "core/Assert.h"
#include "effects/parameters/ParameterInterfaceSingle.h"
#include "effects/shaders/IShader.h"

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
    // A failure in either step ends in Shutdown, so a failed Init leaves no listener and no
    // parameter behind.
    if (!parameter->AddListenerChangeStructure(listener) || !_Acquire())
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
    _Release();
    _graph = nullptr;
    _parameter = nullptr;
}

IParameter* ReferenceParameterInterfaceSingle::GetParameter()
{
    return _parameter;
}

bool ReferenceParameterInterfaceSingle::IsComplete(Result* result) const
{
    return _referenceShader && _referenceShader->IsComplete(result);
}

bool ReferenceParameterInterfaceSingle::_Acquire()
{
    IShader* shader = nullptr;
    if (!_parameter || !_parameter->Get(shader))
        return false;
    if (!shader)
        return true;
    // Without a graph (a reference made for inspection) no shader is bound.
    _shader = shader;
    if (!_graph)
        return true;
    _referenceShader = shader->AcquireReference(_graph);
    if (!_referenceShader)
    {
        _shader = nullptr;
        return false;
    }
    IReferenceShader::ListenerReference onDelete(this, &ReferenceParameterInterfaceSingle::_OnDeleteShader);
    IReferenceShader::ListenerReference onValue(this, &ReferenceParameterInterfaceSingle::_OnChangeValueShader);
    _referenceShader->AddListenerDelete(onDelete);
    _referenceShader->AddListenerChangeValue(onValue);
    return true;
}

void ReferenceParameterInterfaceSingle::_Release()
{
    // Both listeners come off and the member is cleared before Release, so a deletion it sets off
    // neither calls back into _OnDeleteShader nor leaves a stale pointer here.
    if (_referenceShader)
    {
        IReferenceShader::ListenerReference onDelete(this, &ReferenceParameterInterfaceSingle::_OnDeleteShader);
        IReferenceShader::ListenerReference onValue(this, &ReferenceParameterInterfaceSingle::_OnChangeValueShader);
        _referenceShader->RemoveListenerDelete(onDelete);
        _referenceShader->RemoveListenerChangeValue(onValue);
        IReferenceShader* reference = _referenceShader;
        _referenceShader = nullptr;
        reference->Release();
    }
    _shader = nullptr;
}

bool ReferenceParameterInterfaceSingle::_OnChangeStructure(IParameter*)
{
    // Going from one shader to another tells the listeners twice: once with nothing held, then
    // once with the new reference in place. A plain connect or disconnect tells them once.
    if (_referenceShader)
    {
        _Release();
        if (!_listenersChangeStructure.Fire(static_cast<IReferenceParameter*>(this)))
            return false;
    }
    // Matters without a graph, where _Release is skipped and the old shader pointer would
    // otherwise outlast a disconnect.
    _shader = nullptr;
    IShader* shader = nullptr;
    if (!_parameter || !_parameter->Get(shader))
        return false;
    if (!shader)
        return true;
    if (!_Acquire())
        return false;
    return _listenersChangeStructure.Fire(static_cast<IReferenceParameter*>(this));
}

bool ReferenceParameterInterfaceSingle::_OnChangeValueShader(IReferenceShader*)
{
    return _listenersChangeValue.Fire(static_cast<IReferenceParameter*>(this));
}

bool ReferenceParameterInterfaceSingle::_OnDeleteShader(IReferenceShader* reference)
{
    CORVANE_ASSERT(_referenceShader == reference, "ReferenceParameterInterfaceSingle");
    // The reference is already being deleted, so it is only forgotten here, with no Release and no
    // listener removal.
    _referenceShader = nullptr;
    _shader = nullptr;
    return true;
}

}
