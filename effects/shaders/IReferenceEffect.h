#pragma once

#include "core/FastDelegate.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
class Result;
}

namespace Corvane::Effects {

class IEffect;
class ILocalParameter;
class IShader;

// One effect bound to one API primitive: keeps the primitive's uniforms in step with the effect
// (everything again after a compile or a structure change, only the changed inputs otherwise)
// and hands out per-primitive values of single-value inputs. Made and destroyed by the effect
// (IEffect::CreateReference, IEffect::DestroyReference).
class IReferenceEffect
{
public:
    using Listener = fastdelegate::FastDelegate1<IReferenceEffect*, bool>;

    virtual ~IReferenceEffect() = default;

    // Told once, when the reference shuts down (also when its effect goes).
    virtual bool AddListenerDelete(Listener& listener) = 0;
    virtual bool RemoveListenerDelete(Listener& listener) = 0;
    // Applies the effect's program and every value to the primitive.
    virtual bool Apply(Result* result) = 0;
    virtual bool AddListenerApply(Listener& listener) = 0;
    virtual bool RemoveListenerApply(Listener& listener) = 0;
    // The full apply when one is due, else the queued value changes.
    virtual bool Update(Result* result) = 0;
    // While set, Update does nothing and answers true.
    virtual void SetStopUpdate(bool stop) = 0;
    virtual bool AddListenerUpdate(Listener& listener) = 0;
    virtual bool RemoveListenerUpdate(Listener& listener) = 0;
    // This primitive's own value of one single-value input of a shader of the effect's network;
    // null for other inputs and for shaders outside the network.
    virtual ILocalParameter* AcquireParameterLocal(IShader* shader, const std::string& name) = 0;
    virtual void ReleaseParameterLocal(ILocalParameter* local) = 0;
    virtual void ReleaseParameterLocalAll() = 0;
    virtual IEffect* GetEffect() = 0;
    virtual IBKPrimitive* GetBKPrimitive() = 0;
};

}
