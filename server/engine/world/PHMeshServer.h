#pragma once

#include "core/Matrix.h"
#include "entities/IMeshPrimitiveServer.h"
#include "server/engine/world/HLMeshData.h"

#include <vector>

class HLPrimitiveMesh;

// Serves one host mesh's arrays to the entity library's mesh. The arrays never change after
// construction, so the face reads may come from several threads at once. Once the mesh has its
// runtime buffers the values and faces are let go (ReleaseValues): a large model would otherwise
// stay in memory twice. The counts and the partitions' materials and flags stay.
class PHMeshServer : public Corvane::Entities::IMeshPrimitiveServer
{
public:
    PHMeshServer(HLMeshArrays arrays, HLPrimitiveMesh* mesh);

    void DeleteThis() override { delete this; }
    // Refused once the values are gone: a read sequence would find nothing to read.
    bool Lock(int) override { return !_released; }
    bool Unlock() override { return true; }
    int GetPartitionCount() override { return static_cast<int>(_arrays.partitions.size()); }
    int GetFaceCount(int partition) override;
    int GetPositionCount() override { return _released ? _counts.positions : Triples(_arrays.positions); }
    void GetPositionFace(int face, int indices[3], int partition) override;
    void CopyPositions(void* destination, size_t bytes) override;
    int GetNormalCount() override { return _released ? _counts.normals : Triples(_arrays.normals); }
    void GetNormalFace(int face, int indices[3], int partition) override;
    void CopyNormals(void* destination, size_t bytes) override;
    int GetCoordChannelCount() override { return 2; }
    bool HasCoordChannel(int channel) override { return channel >= 0 && channel < 2; }
    int GetCoordCount(int channel) override;
    void GetCoordFace(int channel, int face, int indices[3], int partition) override;
    void CopyCoords(int channel, void* destination, size_t bytes) override;
    bool GetNeedsTangents(int) override { return true; }
    // One index addresses every attribute of a corner, so all faces are the positions' faces.
    bool SharesPositionFaces(Corvane::Entities::IMeshPrimitive::AttributeSemantic, int) override { return true; }
    std::string GetAttributeName(Corvane::Entities::IMeshPrimitive::AttributeSemantic semantic, int channel) override;
    int GetTotalFaceCount() override;

    // The partition's materials and shadow flags, read from the partition itself; false past the count.
    bool GetPartitionInfo(int partition, int& frontId, int& backId, bool& castsShadows, bool& receivesShadows) const;
    // Frees the values and the faces, keeping the counts, materials and flags; the mesh's runtime
    // buffers hold them from now on. Nothing can be read through the server afterwards.
    void ReleaseValues();
    bool ValuesReleased() const { return _released; }
    // The host's positions (x, y, z each); null once released.
    const float* GetPositions() const { return _arrays.positions.data(); }

    // The lowest world z of `count` positions (x, y, z each) under the host's matrix; 1e15 without
    // positions.
    static float ComputeLowestZ(const float* positions, size_t count, const Corvane::Matrix34f& objToWorld);
    HLPrimitiveMesh* GetMesh() const { return _mesh; }

    static constexpr float kEmptyLowestZ = 1e15f;

private:
    static int Triples(const HLMeshArray<float>& values) { return static_cast<int>(values.size() / 3); }
    void Face(int face, int indices[3], int partition) const;
    static void Copy(const HLMeshArray<float>& values, void* destination, size_t bytes);

    HLMeshArrays _arrays;
    HLPrimitiveMesh* _mesh;
    // What the arrays held, answered once they are released.
    struct Counts
    {
        int positions = 0;
        int normals = 0;
        int coords[2] = {0, 0};
        std::vector<int> faces; // per partition
    };
    Counts _counts;
    bool _released = false;
};
