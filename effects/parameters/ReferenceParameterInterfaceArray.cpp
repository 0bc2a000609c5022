/*
 * Binds an array of interface parameters to one graph by holding, slot for slot, the graph's
 * reference to each element's shader. Init subscribes to the parameter and fills the slots; a
 * structure change drops them, fills them afresh and then tells this object's own listeners. A
 * reference that gets deleted empties its slots through the delete listener. Completeness is
 * judged from the slots, while applying writes just their number to the program.
 */
#include "effects/parameters/ReferenceParameterInterfaceArray.h"

#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/ParameterInterfaceArray.h"
#include "effects/shaders/IShader.h"

#include <algorithm>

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
    // Whichever step fails, Shutdown undoes both, including the slots filled before the failing
    // one.
    if (!parameter->AddListenerChangeStructure(listener) || !_Acquire())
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
    _Release();
    _graph = nullptr;
    _parameter = nullptr;
}

IParameter* ReferenceParameterInterfaceArray::GetParameter()
{
    return _parameter;
}

bool ReferenceParameterInterfaceArray::_Acquire()
{
    const int length = _parameter ? _parameter->GetLength() : 0;
    // With every slot null at first, a failure part way leaves the failing slot null, so
    // IsComplete answers false. If element 2 of 4 fails, slots 0 and 1 may be filled while 2 and 3
    // stay null.
    _referenceShaders.assign(static_cast<size_t>(std::max(length, 0)), nullptr);
    for (int i = 0; i < length; ++i)
    {
        IShader* shader = nullptr;
        if (!_parameter->Get(shader, i))
            return false;
        // An element with no shader, or a binding with no graph, is no failure: the slot stays
        // null and keeps its index.
        if (!shader || !_graph)
            continue;
        IReferenceShader* reference = shader->AcquireReference(_graph);
        if (!reference)
            return false;
        IReferenceShader::ListenerReference onDelete(this, &ReferenceParameterInterfaceArray::_OnDeleteReferenceShader);
        reference->AddListenerDelete(onDelete);
        _referenceShaders[static_cast<size_t>(i)] = reference;
    }
    return true;
}

void ReferenceParameterInterfaceArray::_Release()
{
    // The slots are emptied before any call goes out, so a callback during release sees an empty
    // array. All delete listeners come off before the first Release, so a reference that dies from
    // it does not report back here.
    std::vector<IReferenceShader*> references;
    references.swap(_referenceShaders);
    IReferenceShader::ListenerReference onDelete(this, &ReferenceParameterInterfaceArray::_OnDeleteReferenceShader);
    for (IReferenceShader* reference : references)
    {
        if (reference)
            reference->RemoveListenerDelete(onDelete);
    }
    for (IReferenceShader* reference : references)
    {
        if (reference)
            reference->Release();
    }
}

bool ReferenceParameterInterfaceArray::_OnChangeStructure(IParameter*)
{
    _Release();
    // Listeners hear of the change only once the new slots are in place; if acquiring fails they
    // are not told.
    if (!_Acquire())
        return false;
    return _listenersChangeStructure.Fire(static_cast<IReferenceParameter*>(this));
}

bool ReferenceParameterInterfaceArray::_OnDeleteReferenceShader(IReferenceShader* reference)
{
    // The slot is emptied, not removed: later elements keep their positions (their index is what
    // the generated switch dispatches on) and the array stays incomplete until it is filled again.
    // One shader connected at several positions holds one reference in each.
    bool found = false;
    for (IReferenceShader*& entry : _referenceShaders)
    {
        if (entry == reference)
        {
            entry = nullptr;
            found = true;
        }
    }
    if (!found)
    {
        GetMgrConsole()->Debug("ReferenceParameterInterfaceArray::_OnDeleteReferenceShader Reference Not Found\n");
        return false;
    }
    return true;
}

bool ReferenceParameterInterfaceArray::IsComplete(Result* result) const
{
    // An empty array never enters the loop and counts as complete.
    for (IReferenceShader* reference : _referenceShaders)
    {
        if (!reference || !reference->IsComplete(result))
            return false;
    }
    return true;
}

bool ReferenceParameterInterfaceArray::Apply(IBKPrimitive* primitive, IBKProgram* program)
{
    if (!_parameter || !program || !primitive)
        return false;
    const std::string name = _parameter->GetInterfaceNameMangled() + "_Count";
    const int location = program->GetLocationUniform(name.c_str());
    if (location == -1)
    {
        GetMgrConsole()->Debug("ReferenceParameterInterfaceArray::Apply Count LocationUniform\n");
        return false;
    }
    // Null slots are counted too, since they keep their index: three elements with the middle one
    // empty still give 3.
    if (!primitive->SetUniform(name, location, static_cast<int>(_referenceShaders.size())))
    {
        GetMgrConsole()->Debug("ReferenceParameterInterfaceArray::Apply Count SetUniform\n");
        return false;
    }
    return true;
}

}
