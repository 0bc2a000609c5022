/*
 * Ties one surface effect of the effects manager to the mesh partitions drawn with it. Init
 * creates the effect, and AddPrimitiveInstanceReference gives an (instance, partition) pair its
 * own reference effect. Two maps hold these and must agree: one finds the reference for Apply and
 * Update, the other finds the pair when a reference calls back through _OnApply. If the effect is
 * deleted from elsewhere, _OnDelete drops the pointers, and Apply and Update return false from
 * then on.
 */
#include "entities/MaterialEffect.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IReferenceEffect.h"
#include "entities/IPrimitiveInstance.h"

#include <vector>

namespace Corvane::Entities {

namespace {

using ListenerReference = Effects::IReferenceEffect::Listener;
using ListenerEffect = fastdelegate::FastDelegate1<Effects::IEffect*, bool>;

}

MaterialEffect::MaterialEffect() = default;

MaterialEffect::~MaterialEffect()
{
    _Teardown();
}

bool MaterialEffect::Init(Effects::IMgrEffects* mgr, Effects::IShader* root, const std::string& name)
{
    _mgr = mgr;
    if (!mgr)
        return false;
    // A second Init starts from a fresh effect; the old one and its references are given back.
    if (_effect)
    {
        ClearPrimitiveInstanceReferences();
        // Delegates compare by object and method, so this new one matches the one registered
        // earlier. It is removed before the effect is destroyed, so that _OnDelete does not hear
        // of a deletion made here.
        ListenerEffect onDelete(this, &MaterialEffect::_OnDelete);
        _effect->RemoveListenerDelete(onDelete);
        _mgr->DestroyEffectSurface(_effect);
        _effect = nullptr;
    }
    _effect = mgr->CreateEffectSurface();
    if (!_effect)
        return false;
    if (!_effect->SetName(name) || !_effect->SetRoot(root))
        return false;
    ListenerEffect onDelete(this, &MaterialEffect::_OnDelete);
    _effect->AddListenerDelete(onDelete);
    _root = root;
    return true;
}

bool MaterialEffect::_OnDelete(Effects::IEffect* effect)
{
    // A call about another effect must not clear the references of the current one.
    if (effect == _effect)
    {
        // The effect took its references with it.
        _references.clear();
        _referencesReverse.clear();
        _effect = nullptr;
    }
    return true;
}

void MaterialEffect::_Teardown()
{
    // Told once: the set is emptied before the calls, and a listener removed by an earlier one
    // (its owner gone) is not called.
    std::set<ListenerDelete> listeners;
    listeners.swap(_listenersDelete);
    for (const ListenerDelete& listener : listeners)
        listener(this);
    // The references are destroyed through the effect, so they go back while it still exists.
    ClearPrimitiveInstanceReferences();
    if (_effect)
    {
        ListenerEffect onDelete(this, &MaterialEffect::_OnDelete);
        _effect->RemoveListenerDelete(onDelete);
        Effects::IEffect* effect = _effect;
        // Forgotten before it is destroyed, so a call that comes back into this material meanwhile
        // finds no effect. It also leaves a second teardown, such as the destructor's after
        // Shutdown, nothing to destroy.
        _effect = nullptr;
        if (_mgr)
            _mgr->DestroyEffectSurface(effect);
    }
}

void MaterialEffect::Shutdown()
{
    _Teardown();
}

bool MaterialEffect::AddListenerDelete(ListenerDelete& listener)
{
    _listenersDelete.insert(listener);
    return true;
}

bool MaterialEffect::RemoveListenerDelete(ListenerDelete& listener)
{
    _listenersDelete.erase(listener);
    return true;
}

void MaterialEffect::SetStopUpdate(bool stop)
{
    if (!_effect)
        return;
    for (auto& [pair, reference] : _references)
        reference->SetStopUpdate(stop);
}

Effects::IReferenceEffect* MaterialEffect::GetReference(IPrimitiveInstance* instance, int partition) const
{
    auto found = _references.find(Pair(instance, partition));
    return found == _references.end() ? nullptr : found->second;
}

bool MaterialEffect::AddPrimitiveInstanceReference(IPrimitiveInstance* instance, int partition)
{
    if (!_effect || !instance)
        return false;
    // Adding a pair twice keeps the first reference and counts as success, so a single removal is
    // enough.
    if (_references.count(Pair(instance, partition)))
        return true;
    Effects::IReferenceEffect* reference = _effect->CreateReference(instance->GetIBKPrimitive(partition));
    if (!reference)
        return false;
    ListenerReference onApply(this, &MaterialEffect::_OnApply);
    reference->AddListenerApply(onApply);
    _references[Pair(instance, partition)] = reference;
    _referencesReverse[reference] = Pair(instance, partition);
    return true;
}

bool MaterialEffect::_OnApply(Effects::IReferenceEffect* reference)
{
    auto found = _referencesReverse.find(reference);
    if (found == _referencesReverse.end())
        return false;
    return found->second.first->ApplyProgramAttributes(found->second.second);
}

void MaterialEffect::RemovePrimitiveInstanceReference(IPrimitiveInstance* instance, int partition)
{
    auto found = _references.find(Pair(instance, partition));
    if (found == _references.end())
        return;
    Effects::IReferenceEffect* reference = found->second;
    // Both entries go before the reference is destroyed, so neither map holds a dead pointer if
    // the effect calls back.
    _references.erase(found);
    _referencesReverse.erase(reference);
    if (_effect)
        _effect->DestroyReference(reference);
}

void MaterialEffect::ClearPrimitiveInstanceReferences()
{
    _referencesReverse.clear();
    std::map<Pair, Effects::IReferenceEffect*> references;
    // The member map is empty before the first DestroyReference, so a call back that changes it
    // cannot disturb the loop below.
    references.swap(_references);
    if (!_effect)
        return;
    for (auto& [pair, reference] : references)
        _effect->DestroyReference(reference);
}

void MaterialEffect::_Report(const Result& result, bool apply)
{
    result.Print(GetMgrConsole());
    if (!apply || !_effect)
        return;
    Effects::IMgrEffects* mgr = _effect->GetMgrEffects();
    if (IBeamkitContext* context = mgr ? mgr->GetBeamkitContext() : nullptr)
        context->ErrorCheck();
}

// A pair with a reference applies that and then binds the partition's attributes through the
// instance, whose answer is returned without a report. Without a reference, the effect itself is
// applied to the partition's primitive and no attributes are bound here. A failed effect call, on
// either path, goes to _Report.
bool MaterialEffect::Apply(IPrimitiveInstance* instance, int partition)
{
    if (!_effect || !instance)
        return false;
    Result result;
    if (Effects::IReferenceEffect* reference = GetReference(instance, partition))
    {
        if (reference->Apply(&result))
            return instance->ApplyProgramAttributes(partition);
    }
    else if (_effect->Apply(instance->GetIBKPrimitive(partition), &result))
    {
        return true;
    }
    _Report(result, true);
    return false;
}

bool MaterialEffect::Apply()
{
    if (!_effect)
        return false;
    Result result;
    if (_effect->Apply(&result))
        return true;
    _Report(result, true);
    return false;
}

bool MaterialEffect::Update(IPrimitiveInstance* instance, int partition)
{
    if (!_effect)
        return false;
    Effects::IReferenceEffect* reference = GetReference(instance, partition);
    // A pair without a reference has nothing of its own to update, which is not a failure.
    if (!reference)
        return true;
    Result result;
    if (reference->Update(&result))
        return true;
    _Report(result, false);
    return false;
}

bool MaterialEffect::Update()
{
    if (!_effect)
        return false;
    Result result;
    if (_effect->Update(&result))
        return true;
    _Report(result, false);
    return false;
}

bool MaterialEffect::VisitPrimInstanceReferences(VisitorReference& visitor)
{
    // A copy: a visitor may detach an instance.
    std::vector<Pair> pairs;
    for (const auto& [pair, reference] : _references)
        pairs.push_back(pair);
    bool all = true;
    for (const Pair& pair : pairs)
    {
        // The visitor is called first and its answer combined afterwards, so a false does not stop
        // the rest: answers of true, false, true visit three pairs and return false.
        if (pair.first)
            all = visitor(pair.first, pair.second) && all;
    }
    return all;
}

// The effect is asked for one program whatever the partition, so the index is ignored. Without an
// effect or a program the result is null.
BKprogram MaterialEffect::GetBKprogram(int)
{
    IBKProgram* program = _effect ? _effect->GetBKProgram() : nullptr;
    return program ? program->GetBKProgram() : nullptr;
}

}
