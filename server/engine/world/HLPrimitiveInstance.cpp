/*
 * Ties one placement of a mesh to the entity library's instance and answers for its materials and
 * lowest height. InitHost sets the fields and joins the mesh's references; after that SetTransform
 * writes the matrix into the instance server, from which GetLowestZ reads it back. The mesh is a
 * plain pointer that is not owned here, and its server is asked for anew at each use, since the
 * mesh replaces it when its geometry is sent again.
 */
#include "server/engine/world/HLPrimitiveInstance.h"

#include "server/engine/world/HLPrimitiveMesh.h"
#include "server/engine/world/PHMeshServer.h"

HLPrimitiveInstance::~HLPrimitiveInstance()
{
    // The primitives go while the instance server they read from is still here.
    PrimitiveInstance::Shutdown();
}

// With an instance material of 3, a partition naming 0 and 7 gives 3 and 7. A result can still be
// 0 when the instance's own material is 0.
bool HLPrimitiveInstance::GetPartitionMaterials(int partition, int& front, int& back, bool& casts,
                                                bool& receives) const
{
    PHMeshServer* server = _mesh ? _mesh->GetHostServer() : nullptr;
    if (!server || !server->GetPartitionInfo(partition, front, back, casts, receives))
        return false;
    if (front == 0)
        front = _materialId;
    if (back == 0)
        back = _materialId;
    return true;
}

bool HLPrimitiveInstance::InitHost(const HLRuntime* runtime, HLPrimitiveMesh* mesh, int instanceId, int materialId,
                                   bool castsShadows, bool receivesShadows, const std::array<float, 3>& layerColour)
{
    if (!runtime) {
        HLReportError(nullptr, "HLPrimitiveInstance", __LINE__);
        return false;
    }
    _runtime = runtime;
    if (!mesh || !mesh->GetHostServer()) {
        HLReportError(runtime, "HLPrimitiveInstance", __LINE__);
        return false;
    }
    _mesh = mesh;
    _instanceId = instanceId;
    _materialId = materialId;
    _castsShadows = castsShadows;
    _receivesShadows = receivesShadows;
    _layerColour = layerColour;
    // A refusal here shows when the instance is applied; the world counts the instance either way.
    PrimitiveInstance::Init(runtime->context, &_server, false, mesh->GetHostServer()->GetPartitionCount());
    SetIMeshPrimitive(mesh);
    // From here the mesh points back at this instance, so whoever deletes it must first take it
    // out of the mesh's references.
    mesh->AddPrimitiveInstanceReference(this);
    _lowestZValid = false;
    return true;
}

bool HLPrimitiveInstance::Reinit()
{
    if (!_runtime || !_mesh || !_mesh->GetHostServer())
        return false;
    // Read before the shutdown so that both can be set again on the new primitives. The reference
    // held by the mesh is not touched, so it is not added twice.
    const bool visible = GetIsVisible();
    const AnimationHint hint = GetAnimationHint();
    PrimitiveInstance::Shutdown();
    if (!PrimitiveInstance::Init(_runtime->context, &_server, false, _mesh->GetHostServer()->GetPartitionCount()))
        return false;
    SetIsVisible(visible);
    SetAnimationHint(hint);
    // The matrix is the same but the geometry is not, so the kept height no longer holds.
    _lowestZValid = false;
    return true;
}

void HLPrimitiveInstance::SetTransform(const float matrix[16])
{
    SetTransform(Corvane::Matrix34f(Corvane::Matrix44f(matrix)));
}

void HLPrimitiveInstance::SetTransform(const Corvane::Matrix34f& matrix)
{
    _server.SetObjToWorldMatrix(matrix);
    _lowestZValid = false;
}

bool HLPrimitiveInstance::HasPositions() const
{
    return _mesh && _mesh->GetHostServer() && _mesh->GetHostServer()->GetPositionCount() > 0;
}

float HLPrimitiveInstance::GetLowestZ(bool& valid)
{
    valid = false;
    if (_lowestZValid)
        return _lowestZ;
    // The empty value is returned without being kept, so a later call computes once the mesh has a
    // server.
    if (!_mesh || !_mesh->GetHostServer())
        return PHMeshServer::kEmptyLowestZ;
    _lowestZ = _mesh->ComputeLowestZ(_server.GetObjToWorldMatrix());
    _lowestZValid = true;
    valid = true;
    return _lowestZ;
}
