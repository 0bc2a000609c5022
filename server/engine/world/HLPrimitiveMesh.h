#pragma once

#include "entities/MeshPrimitive.h"
#include "server/engine/world/HLMeshData.h"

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
    // The buffers go, then the server and the runtime; InitHost may follow with new arrays.
    void Shutdown() override;

    PHMeshServer* GetHostServer() const { return _server; }
    const HLRuntime* GetRuntime() const { return _runtime; }

private:
    const HLRuntime* _runtime = nullptr;
    PHMeshServer* _server = nullptr;
};
