#pragma once

#include "core/Matrix.h"
#include "entities/PrimitiveInstance.h"
#include "entities/PrimitiveInstanceServerBase.h"
#include "server/engine/world/HLMeshData.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

class HLPrimitiveMesh;

// One placement of a host mesh: the entity library's instance with the host's ids, shadow flags,
// layer colour and matrix, and the lowest world height of its geometry, kept until the matrix
// changes.
class HLPrimitiveInstance : public Corvane::Entities::PrimitiveInstance
{
public:
    HLPrimitiveInstance() = default;
    ~HLPrimitiveInstance() override;

    // One runtime primitive per partition of the mesh; the instance joins the mesh's references.
    bool InitHost(const HLRuntime* runtime, HLPrimitiveMesh* mesh, int instanceId, int materialId, bool castsShadows,
                  bool receivesShadows, const std::array<float, 3>& layerColour);
    // Primitives again for the mesh's present partition count; the visibility is kept.
    bool Reinit();
    // The host's sixteen floats in the order sent.
    void SetTransform(const float matrix[16]);
    void SetTransform(const Corvane::Matrix34f& matrix);
    // The host's sixteen floats as sent, kept for placing the instance again relative to another
    // render offset; SetTransform places it.
    void SetHostMatrix(const float matrix[16]) { std::copy(matrix, matrix + 16, _hostMatrix.begin()); }
    const float* GetHostMatrix() const { return _hostMatrix.data(); }
    // The lowest world z of the mesh's positions (1e15 without positions); valid is true only when
    // it was computed by this call.
    float GetLowestZ(bool& valid);
    bool HasPositions() const;

    HLPrimitiveMesh* GetHostMesh() const { return _mesh; }
    // The ids of the materials partition `partition` renders with and its shadow flags: a side the
    // mesh leaves at 0 takes the instance's material. False without the mesh or the partition.
    bool GetPartitionMaterials(int partition, int& front, int& back, bool& casts, bool& receives) const;
    int GetInstanceId() const { return _instanceId; }
    int GetMaterialId() const { return _materialId; }
    void SetMaterialId(int id) { _materialId = id; }
    bool GetCastsShadows() const { return _castsShadows; }
    void SetCastsShadows(bool casts) { _castsShadows = casts; }
    bool GetReceivesShadows() const { return _receivesShadows; }
    void SetReceivesShadows(bool receives) { _receivesShadows = receives; }
    const std::array<float, 3>& GetLayerColour() const { return _layerColour; }
    void SetLayerColour(const std::array<float, 3>& colour) { _layerColour = colour; }
    // The material ids its partitions named when the world last counted it as their user, each
    // once: the world lets go of these, not of what the partitions name by then.
    std::vector<int32_t>& CountedMaterials() { return _countedMaterials; }
    // Beside each counted material, where the world keeps the instance among that material's users.
    std::vector<size_t>& CountedPlaces() { return _countedPlaces; }

private:
    const HLRuntime* _runtime = nullptr;
    HLPrimitiveMesh* _mesh = nullptr;
    Corvane::Entities::PrimitiveInstanceServerBase _server;
    int _instanceId = 0;
    int _materialId = 0;
    bool _castsShadows = false;
    bool _receivesShadows = false;
    std::array<float, 3> _layerColour{};
    float _lowestZ = 0.0f;
    bool _lowestZValid = false;
    std::array<float, 16> _hostMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<int32_t> _countedMaterials;
    std::vector<size_t> _countedPlaces;
};
