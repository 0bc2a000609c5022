#pragma once

#include "effects/shaders/IReferenceParameter.h"

#include <map>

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
    ILocalParameter* AcquireLocal(IBKPrimitive* primitive);
    void ReleaseLocal(ILocalParameter* local);
    LocalParameterValueSingle* FindLocal(IBKPrimitive* primitive) const;

protected:
    void _ShutdownLocals();

    std::map<IBKPrimitive*, LocalParameterValueSingle*> _locals;
};

}
