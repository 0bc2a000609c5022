#pragma once

#include "effects/parameters/ILocalParameter.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/ActionUpdate.h"
#include "effects/shaders/IReferenceEffect.h"

#include <utility>
#include <vector>

namespace Corvane::Effects {

class IParameter;
class IReferenceShader;

// The binding of one effect to one primitive. A compile or a structure change of the effect makes
// the next Update apply everything; value changes that arrive meanwhile are covered by it and not
// queued. After a full apply, each value change of the network arrives as an ActionUpdate, is
// queued, and is replayed on the primitive by the next Update, so that only changed inputs are
// set again. A replay that fails keeps the whole queue for the next Update.
class ReferenceEffect : public IReferenceEffect
{
public:
    using LookupReferenceShader = fastdelegate::FastDelegate1<IShader*, IReferenceShader*>;

    ReferenceEffect() = default;
    ~ReferenceEffect() override;
    ReferenceEffect(const ReferenceEffect&) = delete;
    ReferenceEffect& operator=(const ReferenceEffect&) = delete;

    bool Init(IBKPrimitive* primitive, IEffect* effect, const LookupReferenceShader& lookup);
    void Shutdown();

    bool AddListenerDelete(Listener& listener) override { return _listenersDelete.Add(listener); }
    bool RemoveListenerDelete(Listener& listener) override { return _listenersDelete.Remove(listener); }
    bool Apply(Result* result) override;
    bool AddListenerApply(Listener& listener) override { return _listenersApply.Add(listener); }
    bool RemoveListenerApply(Listener& listener) override { return _listenersApply.Remove(listener); }
    bool Update(Result* result) override;
    void SetStopUpdate(bool stop) override { _stopUpdate = stop; }
    bool AddListenerUpdate(Listener& listener) override { return _listenersUpdate.Add(listener); }
    bool RemoveListenerUpdate(Listener& listener) override { return _listenersUpdate.Remove(listener); }
    ILocalParameter* AcquireParameterLocal(IShader* shader, const std::string& name) override;
    void ReleaseParameterLocal(ILocalParameter* local) override;
    void ReleaseParameterLocalAll() override;
    IEffect* GetEffect() override { return _effect; }
    IBKPrimitive* GetBKPrimitive() override { return _primitive; }

    // Whether the next Update applies everything.
    bool IsFullApplyNeeded() const { return _fullApplyNeeded; }
    size_t GetCountPending() const { return _pending.size(); }
    // Changes the queue has room for (none once it is replayed or dropped).
    size_t GetPendingRoom() const { return _pending.capacity(); }

private:
    bool _OnChangeValue(IEffect* effect, ActionUpdate& action);
    bool _OnChangeStructure(IEffect* effect);
    bool _OnApply(IEffect* effect);
    bool _OnUpdate(IEffect* effect);
    bool _OnDeleteEffect(IEffect* effect);
    bool _OnDeleteLocal(ILocalParameter* local);
    void _Unsubscribe();
    void _DropPending();
    // The input a local parameter stands for.
    static IParameter* _KeyOf(ILocalParameter* local);
    using Local = std::pair<IParameter*, ILocalParameter*>;
    // The entry of `key` in _locals, or where it would go.
    std::vector<Local>::iterator _FindLocal(IParameter* key);

    IBKPrimitive* _primitive = nullptr;
    IEffect* _effect = nullptr;
    bool _fullApplyNeeded = true;
    bool _stopUpdate = false;
    LookupReferenceShader _lookup;
    // By input, sorted: every part of a model holds a score of them, made once at its binding.
    std::vector<Local> _locals;
    ListenerSet<Listener> _listenersDelete;
    ListenerSet<Listener> _listenersApply;
    ListenerSet<Listener> _listenersUpdate;
    std::vector<ActionUpdate> _pending;
};

}
