#pragma once

#include "core/Matrix.h"
#include "entities/MeshPrimitive.h"
#include "server/engine/world/HLMeshData.h"
#include "server/engine/world/HLWorldOffset.h"

class PHMeshServer;

// The entity library's mesh of one host mesh, served by its own PHMeshServer.
class HLPrimitiveMesh : public Corvane::Entities::MeshPrimitive
{
public:
    HLPrimitiveMesh() = default;
    ~HLPrimitiveMesh() override;

    // Takes the message's arrays; the buffers are built by BuildBuffers afterwards. A failure leaves
    // no server behind.
    bool InitHost(const HLRuntime* runtime, HLMeshArrays arrays);
    // Builds the runtime buffers from the message's arrays and then lets the arrays go (see
    // PHMeshServer::ReleaseValues): from here on the runtime holds the only copy.
    bool BuildBuffers() override;
    // The buffers go, then the server and the runtime; InitHost may follow with new arrays.
    void Shutdown() override;

    // The lowest world z of the mesh's positions under the host's matrix, from the message's
    // arrays or, once they are released, from the runtime's position buffer (the same floats);
    // PHMeshServer::kEmptyLowestZ without positions. Runs where the buffers are built.
    float ComputeLowestZ(const Corvane::Matrix34f& objToWorld);

    PHMeshServer* GetHostServer() const { return _server; }
    const HLRuntime* GetRuntime() const { return _runtime; }
    // Where the host put the mesh's points that it holds relative to (HLRecentrePositions).
    const HLWorldPoint& GetOrigin() const { return _origin; }
    void SetOrigin(const HLWorldPoint& origin) { _origin = origin; }

private:
    const HLRuntime* _runtime = nullptr;
    PHMeshServer* _server = nullptr;
    HLWorldPoint _origin;
};
