/*
 * Allocates, measures and frees the arrays a mesh event owns; the destructor frees whatever its
 * mesh still points at, so a handler that takes arrays over must null those pointers.
 */
#include "server/engine/events/Events.h"

EventPrimitiveMesh::~EventPrimitiveMesh()
{
    HostMesh owned = mesh;
    Free(owned);
}

HostMesh EventPrimitiveMesh::Allocate(int32_t meshId, int32_t positionCount, int32_t normalCount, int32_t uvCount,
                                      int32_t partitionCount)
{
    HostMesh mesh;
    mesh.meshId = meshId;
    if (partitionCount <= 0)
        return mesh;
    mesh.positions = AllocateHostValues(static_cast<size_t>(positionCount > 0 ? positionCount : 0));
    mesh.normals = AllocateHostValues(static_cast<size_t>(normalCount > 0 ? normalCount : 0));
    mesh.frontUVs = AllocateHostValues(static_cast<size_t>(uvCount > 0 ? uvCount : 0));
    mesh.backUVs = AllocateHostValues(static_cast<size_t>(uvCount > 0 ? uvCount : 0));
    // The index arrays are not made here; they must come from new[], to match the delete[] in
    // Free.
    mesh.partitions = new HostMeshPartition[static_cast<size_t>(partitionCount)];
    mesh.positionCount = positionCount;
    mesh.normalCount = normalCount;
    mesh.uvCount = uvCount;
    mesh.partitionCount = partitionCount;
    return mesh;
}

uint64_t EventPrimitiveMesh::GetHeldBytes() const
{
    // Negative counts weigh nothing. With 100 positions, 100 normals and 50 UVs the sum is 300
    // vectors, as UVs are held for front and back.
    const auto count = [](int32_t n) { return n > 0 ? uint64_t(n) : 0; };
    uint64_t bytes = kEventBytes + sizeof(Corvane::Vector3f) * (count(mesh.positionCount) + count(mesh.normalCount) +
                                                                 2 * count(mesh.uvCount));
    for (int32_t i = 0; mesh.partitions && i < mesh.partitionCount; ++i)
        bytes += sizeof(HostMeshPartition) + sizeof(int32_t) * count(mesh.partitions[i].indexCount);
    return bytes;
}

void EventPrimitiveMesh::Free(HostMesh& mesh)
{
    for (int32_t i = 0; mesh.partitions && i < mesh.partitionCount; ++i)
        delete[] mesh.partitions[i].indices;
    delete[] mesh.partitions;
    FreeHostValues(mesh.positions);
    FreeHostValues(mesh.normals);
    FreeHostValues(mesh.frontUVs);
    FreeHostValues(mesh.backUVs);
    // Clears the caller's pointers and counts, so none is left pointing at freed memory.
    mesh = HostMesh{};
}
