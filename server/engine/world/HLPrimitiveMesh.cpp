/*
 * Owns the server that feeds a mesh its arrays and carries it from the arrays to the built
 * buffers. InitHost moves the arrays into a new server, BuildBuffers makes the buffers and lets
 * the arrays go, and ComputeLowestZ reads whichever of the two holds the positions at the time.
 * Shutdown undoes all of it and can be called repeatedly.
 */
#include "server/engine/world/HLPrimitiveMesh.h"

#include "server/engine/world/PHMeshServer.h"

#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "entities/VertexStream.h"

#include <algorithm>
#include <utility>

HLPrimitiveMesh::~HLPrimitiveMesh()
{
    // Named with its class because a virtual call in a destructor goes no further down than this
    // class anyway.
    HLPrimitiveMesh::Shutdown();
}

bool HLPrimitiveMesh::InitHost(const HLRuntime* runtime, HLMeshArrays arrays)
{
    if (!runtime) {
        HLReportError(nullptr, "HLPrimitiveMesh", __LINE__);
        return false;
    }
    if (_server)
        Shutdown();
    _runtime = runtime;
    _server = new PHMeshServer(std::move(arrays), this);
    if (!MeshPrimitive::Init(runtime->context, _server, false)) {
        HLReportError(runtime, "HLPrimitiveMesh", __LINE__);
        Shutdown();
        return false;
    }
    return true;
}

bool HLPrimitiveMesh::BuildBuffers()
{
    if (!MeshPrimitive::BuildBuffers())
        return false;
    // Only after a successful build: until then the arrays are the only source of the values.
    if (_server)
        _server->ReleaseValues();
    return true;
}

float HLPrimitiveMesh::ComputeLowestZ(const Corvane::Matrix34f& objToWorld)
{
    if (!_server)
        return PHMeshServer::kEmptyLowestZ;
    // A negative count would turn into a huge one in the cast, so it is raised to 0 first.
    const size_t count = static_cast<size_t>(std::max(_server->GetPositionCount(), 0));
    if (!_server->ValuesReleased())
        return PHMeshServer::ComputeLowestZ(_server->GetPositions(), count, objToWorld);
    const Corvane::Entities::VertexStream* stream = GetVertexStream(kAttributeSemantic_Positions, 0);
    Corvane::IBKBuffer* buffer = stream ? stream->GetBuffer() : nullptr;
    if (!buffer || count == 0)
        return PHMeshServer::kEmptyLowestZ;
    // Read-only: the buffer's contents, and so the scene built from them, stay as they are.
    Corvane::BKBufferMapping mapping(buffer, Corvane::BKBufferMapping::kAccess_ReadOnly,
                                     Corvane::BKBufferMapping::kBindPoint_Array);
    if (!mapping.GetMap())
        return PHMeshServer::kEmptyLowestZ;
    // Three floats make 12 bytes, so a buffer of 1200 bytes gives at most 100 positions, whatever
    // the server's count says.
    return PHMeshServer::ComputeLowestZ(static_cast<const float*>(mapping.GetMap()),
                                        std::min(count, buffer->GetSize() / (3 * sizeof(float))), objToWorld);
}

void HLPrimitiveMesh::Shutdown()
{
    MeshPrimitive::Shutdown();
    // Forget the server before it goes, so that nothing reaches it through the mesh.
    MeshPrimitive::Init(nullptr, nullptr, false);
    delete _server;
    _server = nullptr;
    _runtime = nullptr;
}
