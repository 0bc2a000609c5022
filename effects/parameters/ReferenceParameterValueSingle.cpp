/*
 * Creates, finds and deletes per-primitive local parameters, with the map as their owner.
 * Acquiring looks there before making one, and whatever is still in the map goes with this object.
 */
#include "effects/parameters/ReferenceParameterValueSingle.h"

#include "effects/parameters/LocalParameterValueSingle.h"

namespace Corvane::Effects {

ReferenceParameterValueSingle::~ReferenceParameterValueSingle()
{
    _ShutdownLocals();
}

ILocalParameter* ReferenceParameterValueSingle::AcquireLocal(IBKPrimitive* primitive)
{
    if (LocalParameterValueSingle* found = FindLocal(primitive))
        return found;
    auto* local = new LocalParameterValueSingle();
    // Only a local whose Init worked enters the map, so after a failure the next call tries again.
    if (!local->Init(primitive, this))
    {
        delete local;
        return nullptr;
    }
    _locals[primitive] = local;
    return local;
}

void ReferenceParameterValueSingle::ReleaseLocal(ILocalParameter* local)
{
    if (!local)
        return;
    // No count is kept: one release deletes the local for everyone who acquired it. A local the
    // map does not hold is left alone.
    auto found = _locals.find(local->GetBKPrimitive());
    if (found == _locals.end() || found->second != local)
        return;
    _locals.erase(found);
    delete local;
}

LocalParameterValueSingle* ReferenceParameterValueSingle::FindLocal(IBKPrimitive* primitive) const
{
    auto found = _locals.find(primitive);
    return found == _locals.end() ? nullptr : found->second;
}

void ReferenceParameterValueSingle::_ShutdownLocals()
{
    // Taken out first: a delete listener may call back into this reference.
    std::unordered_map<IBKPrimitive*, LocalParameterValueSingle*> locals;
    locals.swap(_locals);
    for (auto& [primitive, local] : locals)
        delete local;
}

}
