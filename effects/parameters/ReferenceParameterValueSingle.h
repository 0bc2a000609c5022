#pragma once

#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/IReferenceParameter.h"

#include <unordered_map>

namespace Corvane {
class IBKPrimitive;
}

namespace Corvane::Effects {

class IMgrEffects;
class ILocalParameter;
class LocalParameterValueSingle;

// What the single-value references share: at most one local parameter per primitive, made on
// first demand and owned until released or until the reference goes.
class ReferenceParameterValueSingle : public IReferenceParameter
{
public:
    ReferenceParameterValueSingle() = default;
    ~ReferenceParameterValueSingle() override;
    ReferenceParameterValueSingle(const ReferenceParameterValueSingle&) = delete;
    ReferenceParameterValueSingle& operator=(const ReferenceParameterValueSingle&) = delete;

    virtual IMgrEffects* GetMgrEffects() = 0;
    // The same object to every caller for one primitive; null when it cannot be made.
    ILocalParameter* AcquireLocal(IBKPrimitive* primitive) override;
    void ReleaseLocal(ILocalParameter* local) override;
    bool AddListenerChangeValue(Listener& listener) override { return _listenersChangeValue.Add(listener); }
    bool RemoveListenerChangeValue(Listener& listener) override { return _listenersChangeValue.Remove(listener); }
    LocalParameterValueSingle* FindLocal(IBKPrimitive* primitive) const;

protected:
    void _ShutdownLocals();

    // Hashed: one entry for every part of the material, its node half a tree's.
    std::unordered_map<IBKPrimitive*, LocalParameterValueSingle*> _locals;
    ListenerSet<Listener> _listenersChangeValue;
};

}
