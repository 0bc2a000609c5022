#include "server/engine/world/HLPrimitiveMesh.h"

#include "server/engine/world/PHMeshServer.h"

#include <utility>

HLPrimitiveMesh::~HLPrimitiveMesh()
{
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

void HLPrimitiveMesh::Shutdown()
{
    MeshPrimitive::Shutdown();
    // Forget the server before it goes, so that nothing reaches it through the mesh.
    MeshPrimitive::Init(nullptr, nullptr, false);
    delete _server;
    _server = nullptr;
    _runtime = nullptr;
}
