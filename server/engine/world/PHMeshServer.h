#pragma once

#include "core/Matrix.h"
#include "entities/IMeshPrimitiveServer.h"
#include "server/engine/world/HLMeshData.h"

class HLPrimitiveMesh;

// Serves one host mesh's arrays to the entity library's mesh. The arrays never change after
// construction, so the face reads may come from several threads at once.
class PHMeshServer : public Corvane::Entities::IMeshPrimitiveServer
{
public:
    PHMeshServer(HLMeshArrays arrays, HLPrimitiveMesh* mesh);

    void DeleteThis() override { delete this; }
    bool Lock(int) override { return true; }
    bool Unlock() override { return true; }
    int GetPartitionCount() override { return static_cast<int>(_arrays.partitions.size()); }
    int GetFaceCount(int partition) override;
    int GetPositionCount() override { return Triples(_arrays.positions); }
    void GetPositionFace(int face, int indices[3], int partition) override;
    void CopyPositions(void* destination, size_t bytes) override;
    int GetNormalCount() override { return Triples(_arrays.normals); }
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
    // The lowest world z of the positions under the host's matrix; 1e15 without positions.
    float ComputeLowestZ(const Corvane::Matrix34f& objToWorld) const;
    HLPrimitiveMesh* GetMesh() const { return _mesh; }

    static constexpr float kEmptyLowestZ = 1e15f;

private:
    static int Triples(const HLMeshArray<float>& values) { return static_cast<int>(values.size() / 3); }
    void Face(int face, int indices[3], int partition) const;
    static void Copy(const HLMeshArray<float>& values, void* destination, size_t bytes);

    HLMeshArrays _arrays;
    HLPrimitiveMesh* _mesh;
};
