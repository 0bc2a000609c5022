#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"
#include "entities/EntityBase.h"

namespace Corvane::Effects {
class IEffect;
}

namespace Corvane::Entities {

class IPrimitiveInstance;

// A surface look that instances apply to their mesh partitions: one surface effect, bound to the
// runtime primitive of every (instance, partition) that uses it.
class IMaterial : public EntityBase
{
public:
    using ListenerDelete = fastdelegate::FastDelegate1<IMaterial*, bool>;
    using VisitorReference = fastdelegate::FastDelegate2<IPrimitiveInstance*, int, bool>;

    ~IMaterial() override = default;

    virtual void Shutdown() = 0;
    // Delete listeners hear the material's deletion (its Shutdown or destructor).
    virtual bool AddListenerDelete(ListenerDelete& listener) = 0;
    virtual bool RemoveListenerDelete(ListenerDelete& listener) = 0;
    virtual void SetStopUpdate(bool stop) = 0;
    virtual bool Update(IPrimitiveInstance* instance, int partition) = 0;
    virtual bool Update() = 0;
    virtual bool Apply(IPrimitiveInstance* instance, int partition) = 0;
    virtual bool Apply() = 0;
    virtual void SetIsOccluder(bool occluder) = 0;
    virtual bool GetIsOccluder() = 0;
    virtual bool AddPrimitiveInstanceReference(IPrimitiveInstance* instance, int partition) = 0;
    virtual void RemovePrimitiveInstanceReference(IPrimitiveInstance* instance, int partition) = 0;
    virtual void ClearPrimitiveInstanceReferences() = 0;
    virtual bool HasReferences() = 0;
    virtual int GetReferenceCount() = 0;
    virtual bool VisitPrimInstanceReferences(VisitorReference& visitor) = 0;
    virtual Effects::IEffect* GetEffect() = 0;
    virtual BKprogram GetBKprogram(int partition) = 0;
};

}
