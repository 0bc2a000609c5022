#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"
#include "entities/EntityBase.h"

namespace Corvane {
class IBeamkitContext;
}

namespace Corvane::Entities {

class IMeshPrimitiveServer;
class IPrimitiveInstance;

// Sets the constant value of an attribute that has no stream.
class AttributeDefault
{
public:
    virtual void SetDefault(int location) = 0;

protected:
    virtual ~AttributeDefault() = default;
};

// A mesh of the scene in runtime buffers, drawn by the instances that place it. Geometry is
// multi-indexed: every attribute has its own vertex buffer and, per partition, its own index
// buffer; all index buffers of a partition have the same length, three indices per triangle.
class IMeshPrimitive : public EntityBase
{
public:
    // A fixed underlying type: callers may pass values outside the list, which select nothing.
    enum AttributeSemantic : int
    {
        kAttributeSemantic_Positions = 0,
        kAttributeSemantic_Normals = 1,
        kAttributeSemantic_TexCoords = 2,
    };

    using VisitorInstance = fastdelegate::FastDelegate1<IPrimitiveInstance*, bool>;

    ~IMeshPrimitive() override = default;

    virtual bool Init(IBeamkitContext* context, IMeshPrimitiveServer* server, bool ownsServer) = 0;
    virtual void Shutdown() = 0;
    virtual IMeshPrimitiveServer* GetMeshPrimitiveServer() = 0;
    virtual bool BuildBuffers() = 0;
    virtual bool UpdateBuffers(AttributeSemantic semantic, int channel, bool applyDependents,
                               bool withFaces) = 0;
    virtual bool ApplyPrimitive(int partition) = 0;
    virtual bool DependentsApplyPrimitive() = 0;
    virtual bool ApplyAttribute(AttributeSemantic semantic, int channel, int location,
                                AttributeDefault* defaultValue, int partition) = 0;
    virtual bool ApplyProgramAttribute(BKprogram program, AttributeSemantic semantic, int channel,
                                       int partition) = 0;
    virtual bool ApplyProgramAttributes(BKprogram program, int partition) = 0;
    virtual bool DependentsApplyProgramAttribute(AttributeSemantic semantic, int channel) = 0;
    virtual bool DependentsApplyProgramAttributes() = 0;
    virtual void AddPrimitiveInstanceReference(IPrimitiveInstance* instance) = 0;
    virtual void RemovePrimitiveInstanceReference(IPrimitiveInstance* instance) = 0;
    virtual void ClearPrimitiveInstanceReferences() = 0;
    virtual int GetReferenceCount() = 0;
    virtual bool HasReferences() = 0;
    virtual IPrimitiveInstance* GetHeadPrimitiveInstanceReference() = 0;
    virtual bool VisitPrimitiveInstanceReferences(VisitorInstance& visitor) = 0;
    virtual int GetPartitionCount() = 0;
    virtual int GetFaceCount(int partition) = 0;
};

}
