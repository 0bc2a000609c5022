/*
 * Keeps the values set on one primitive in step with one effect. Init subscribes to the effect's
 * events; these either mark a full apply or queue a single change, and Update then takes the
 * matching path. The effect can also set off both operations itself through _OnApply and
 * _OnUpdate, which end in the same Apply and Update. Apart from that, a list sorted by input holds
 * the local parameters acquired for the primitive. Shutdown undoes all of it and is also reached
 * from the destructor and from the effect's deletion.
 */
#include "effects/shaders/ReferenceEffect.h"

#include <algorithm>
#include <functional>

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IReferenceParameter.h"
#include "effects/shaders/IReferenceShader.h"
#include "effects/shaders/IShader.h"

namespace Corvane::Effects {

ReferenceEffect::~ReferenceEffect()
{
    Shutdown();
}

bool ReferenceEffect::Init(IBKPrimitive* primitive, IEffect* effect, const LookupReferenceShader& lookup)
{
    _primitive = primitive;
    _effect = effect;
    _lookup = lookup;
    // A null effect subscribes nothing and Init still returns true. Apply then fails at its first
    // test, and so does an Update that is not stopped, since the flag set below sends it there.
    if (effect)
    {
        IEffect::ListenerEffect onDelete(this, &ReferenceEffect::_OnDeleteEffect);
        IEffect::ListenerEffect onStructure(this, &ReferenceEffect::_OnChangeStructure);
        IEffect::ListenerChangeValue onValue(this, &ReferenceEffect::_OnChangeValue);
        IEffect::ListenerEffect onApply(this, &ReferenceEffect::_OnApply);
        IEffect::ListenerEffect onUpdate(this, &ReferenceEffect::_OnUpdate);
        effect->AddListenerDelete(onDelete);
        effect->AddListenerChangeStructure(onStructure);
        // A compile is handled like a structure change: everything again.
        effect->AddListenerCompile(onStructure);
        effect->AddListenerChangeValue(onValue);
        effect->AddListenerApply(onApply);
        effect->AddListenerUpdate(onUpdate);
    }
    _fullApplyNeeded = true;
    return true;
}

// Builds the delegates again from the same object and methods as Init, so that they equal the ones
// added there. A listener added in Init needs its removal here too; onStructure comes out of two
// sets. Needs a non-null _effect, which both callers test.
void ReferenceEffect::_Unsubscribe()
{
    IEffect::ListenerEffect onDelete(this, &ReferenceEffect::_OnDeleteEffect);
    IEffect::ListenerEffect onStructure(this, &ReferenceEffect::_OnChangeStructure);
    IEffect::ListenerChangeValue onValue(this, &ReferenceEffect::_OnChangeValue);
    IEffect::ListenerEffect onApply(this, &ReferenceEffect::_OnApply);
    IEffect::ListenerEffect onUpdate(this, &ReferenceEffect::_OnUpdate);
    _effect->RemoveListenerApply(onApply);
    _effect->RemoveListenerUpdate(onUpdate);
    _effect->RemoveListenerChangeValue(onValue);
    _effect->RemoveListenerCompile(onStructure);
    _effect->RemoveListenerChangeStructure(onStructure);
    _effect->RemoveListenerDelete(onDelete);
}

void ReferenceEffect::Shutdown()
{
    // Emptied before the calls: a listener that shuts the reference down again is not told twice.
    ListenerSet<Listener> listeners;
    std::swap(listeners, _listenersDelete);
    // Told first, while the primitive and the local parameters are still in place.
    listeners.Fire(static_cast<IReferenceEffect*>(this));
    if (_effect)
    {
        _Unsubscribe();
        _effect = nullptr;
    }
    ReleaseParameterLocalAll();
    _DropPending();
    _primitive = nullptr;
    _fullApplyNeeded = true;
}

bool ReferenceEffect::Apply(Result* result)
{
    // A failure leaves _fullApplyNeeded as it was, so a full apply that was due is tried again by
    // the next Update.
    if (!_effect || !_effect->Apply(_primitive, result))
        return false;
    _listenersApply.Fire(static_cast<IReferenceEffect*>(this));
    _fullApplyNeeded = false;
    return true;
}

bool ReferenceEffect::Update(Result* result)
{
    // Being stopped counts as success and touches neither flag nor queue: three changes queued
    // meanwhile are all run by the first Update after the stop is lifted. Apply ignores this
    // switch.
    if (_stopUpdate)
        return true;
    if (_fullApplyNeeded)
        return Apply(result);
    // Run in order of arrival, so the later of two changes to one input comes last. If the second
    // of three actions fails, the first has already run and will run again next time, because the
    // queue is emptied only after the loop.
    for (ActionUpdate& action : _pending)
    {
        if (!action.Run(_primitive))
            return false;
    }
    _DropPending();
    _listenersUpdate.Fire(static_cast<IReferenceEffect*>(this));
    return true;
}

bool ReferenceEffect::_OnChangeValue(IEffect*, ActionUpdate& action)
{
    if (_fullApplyNeeded)
        return true;
    CORVANE_ASSERT(_effect != nullptr, "ReferenceEffect");
    _pending.push_back(action);
    return true;
}

bool ReferenceEffect::_OnChangeStructure(IEffect*)
{
    _fullApplyNeeded = true;
    // Apply does not empty the queue, so without this the old actions would still run in the
    // Update after the full one.
    _DropPending();
    return true;
}

bool ReferenceEffect::_OnApply(IEffect* effect)
{
    // The event brings no Result along, so a local one collects the messages for the console of
    // the effect's manager.
    Result result;
    if (!Apply(&result))
    {
        IMgrEffects* manager = effect ? effect->GetMgrEffects() : nullptr;
        result.Print(manager ? manager->GetConsole() : nullptr);
        return false;
    }
    return true;
}

bool ReferenceEffect::_OnUpdate(IEffect* effect)
{
    Result result;
    if (!Update(&result))
    {
        IMgrEffects* manager = effect ? effect->GetMgrEffects() : nullptr;
        result.Print(manager ? manager->GetConsole() : nullptr);
        return false;
    }
    return true;
}

bool ReferenceEffect::_OnDeleteEffect(IEffect*)
{
    // Unsubscribed before it is forgotten: the effect keeps some of its listener sets after its
    // shutdown, and nothing of a deleted reference may stay in them.
    if (_effect)
        _Unsubscribe();
    _effect = nullptr;
    Shutdown();
    return true;
}

IParameter* ReferenceEffect::_KeyOf(ILocalParameter* local)
{
    IReferenceParameter* reference = local ? local->GetReferenceParameter() : nullptr;
    return reference ? reference->GetParameter() : nullptr;
}

std::vector<ReferenceEffect::Local>::iterator ReferenceEffect::_FindLocal(IParameter* key)
{
    // std::less orders pointers to unrelated objects, which the built-in comparison does not
    // promise. The result may be end() or an entry with a larger key, so callers compare the key
    // themselves.
    return std::lower_bound(_locals.begin(), _locals.end(), key,
                            [](const Local& entry, IParameter* k) { return std::less<IParameter*>()(entry.first, k); });
}

ILocalParameter* ReferenceEffect::AcquireParameterLocal(IShader* shader, const std::string& name)
{
    IParameter* key = shader ? shader->GetParameter(name) : nullptr;
    auto found = _FindLocal(key);
    // A repeated request gets the local already held without acquiring again, so a single
    // ReleaseParameterLocal gives it up for everyone who asked.
    if (key && found != _locals.end() && found->first == key)
        return found->second;
    IReferenceShader* referenceShader = shader && !_lookup.empty() ? _lookup(shader) : nullptr;
    IReferenceParameter* referenceParameter = referenceShader ? referenceShader->GetParameter(name) : nullptr;
    ILocalParameter* local = referenceParameter ? referenceParameter->AcquireLocal(_primitive) : nullptr;
    if (!local)
        return nullptr;
    ILocalParameter::ListenerDelete onDelete(this, &ReferenceEffect::_OnDeleteLocal);
    local->AddListenerDelete(onDelete);
    // Found again: the reference parameter may have called back into this reference meanwhile.
    found = _FindLocal(key);
    if (found != _locals.end() && found->first == key)
        found->second = local;
    else
        _locals.insert(found, Local{key, local});
    return local;
}

void ReferenceEffect::ReleaseParameterLocal(ILocalParameter* local)
{
    if (!local)
        return;
    IParameter* key = _KeyOf(local);
    auto found = _FindLocal(key);
    if (found != _locals.end() && found->first == key && found->second == local)
        _locals.erase(found);
    // The listener goes before the release, so that a deletion caused by it does not come back
    // through _OnDeleteLocal.
    ILocalParameter::ListenerDelete onDelete(this, &ReferenceEffect::_OnDeleteLocal);
    local->RemoveListenerDelete(onDelete);
    if (IReferenceParameter* reference = local->GetReferenceParameter())
        reference->ReleaseLocal(local);
}

void ReferenceEffect::ReleaseParameterLocalAll()
{
    std::vector<Local> locals;
    // Taken out first: a call back into this object during the releases finds an empty list and
    // cannot disturb the loop.
    locals.swap(_locals);
    ILocalParameter::ListenerDelete onDelete(this, &ReferenceEffect::_OnDeleteLocal);
    for (auto& [key, local] : locals)
    {
        if (!local)
            continue;
        local->RemoveListenerDelete(onDelete);
        if (IReferenceParameter* reference = local->GetReferenceParameter())
            reference->ReleaseLocal(local);
    }
}

bool ReferenceEffect::_OnDeleteLocal(ILocalParameter* local)
{
    // Found by value: the local's reference parameter is on its way out.
    auto found = std::find_if(_locals.begin(), _locals.end(), [local](const Local& entry) { return entry.second == local; });
    if (found != _locals.end())
        _locals.erase(found);
    return true;
}

// Its room goes too: every part of a model holds a reference, and its changes come seldom, each
// replayed at the next update.
void ReferenceEffect::_DropPending()
{
    std::vector<ActionUpdate>().swap(_pending);
}

}
