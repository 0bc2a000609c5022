#pragma once

#include "beamkit/bk.h"
#include "entities/EntityBase.h"
#include "entities/IMeshPrimitive.h"

#include <string>

namespace Corvane {
class IBeamkitContext;
class IBKPrimitive;
}

namespace Corvane::Entities {

class IMaterial;
class IPrimitiveInstanceServer;

// One placement of a mesh in the scene: a runtime primitive per partition of the mesh, each with
// its material (or a display material that overrides it), the transform, visibility, occluder
// flags and animation hint.
class IPrimitiveInstance : public EntityBase
{
public:
    // Values outside the list are allowed and mean the default.
    enum AnimationHint : int
    {
        kAnimationHint_Default = 0,
        kAnimationHint_Dynamic = 1,
        kAnimationHint_Static = 2,
    };

    ~IPrimitiveInstance() override = default;

    virtual bool Init(IBeamkitContext* context, IPrimitiveInstanceServer* server, bool ownsServer,
                      int partitionCount) = 0;
    virtual bool ApplyPrimitives() = 0;
    virtual void Shutdown() = 0;
    virtual IPrimitiveInstanceServer* GetPrimitiveInstanceServer() const = 0;
    virtual void SetIMeshPrimitive(IMeshPrimitive* mesh) = 0;
    virtual IMeshPrimitive* GetIMeshPrimitive() const = 0;
    virtual void SetSourceName(const std::string& name, int partition) = 0;
    virtual std::string GetSourceName(int partition) = 0;
    virtual bool AssignMaterial(IMaterial* material, int partition) = 0;
    virtual bool AssignDisplayMaterial(IMaterial* material, int partition) = 0;
    virtual bool ApplyMaterials() = 0;
    virtual bool ApplyProgramAttribute(IMeshPrimitive::AttributeSemantic semantic, int channel,
                                       int partition) = 0;
    virtual bool ApplyProgramAttributes(int partition) = 0;
    virtual bool Update() = 0;
    virtual bool UpdateMaterials() = 0;
    virtual bool UpdateTransform() = 0;
    virtual void SetIsVisible(bool visible) = 0;
    virtual void SetIsOccluder(bool occluder, int partition) = 0;
    virtual void SetAnimationHint(AnimationHint hint) = 0;
    virtual bool GetIsVisible() const = 0;
    virtual bool GetIsOccluder(int partition) const = 0;
    virtual AnimationHint GetAnimationHint() = 0;
    virtual IBKPrimitive* GetIBKPrimitive(int partition) const = 0;
    virtual BKprimitive GetPrimitiveHandle(int partition) = 0;
    virtual IMaterial* GetMaterial(int partition) const = 0;
    virtual int GetPartitionCount() const = 0;
};

}
