#pragma once

#include "entities/WorldStorageBase.h"
#include "server/engine/world/HLMeshData.h"
#include "server/engine/world/HLWorldOffset.h"
#include "server/engine/world/IHLWorldParts.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace TalStats {
class SceneChangeStats;
}
class HLPrimitiveMesh;
class HLPrimitiveInstance;

// The values of one host material as the material messages carry them.
struct HLMaterialValues
{
    std::string name;
    int kind = 0; // 0 solid colour, 1 texture, 2 colorized texture
    HLColor4 colour{1.0f, 1.0f, 1.0f, 1.0f};
    std::string texturePath;
    HLColor4 colorize{};
    float scaleU = 0.0f;
    float scaleV = 0.0f;
};

// The host's scene as entities of the entity library, kept by the host's ids, with the scene
// counters of the statistics. Runs on the render thread between passes and takes no lock.
//
// Every failed step writes "Error: HLWorld:<line>" and answers false; a failed new or update step
// leaves no half-built mesh or instance in the storage. Unknown instance ids and the unknown mesh
// of a new instance are warnings, answered true.
class HLWorld : public Corvane::Entities::WorldStorageBase
{
public:
    // Instance flags.
    static constexpr uint32_t kVisible = 1, kDynamic = 2, kCastsShadows = 4, kReceivesShadows = 8;

    HLWorld() = default;
    ~HLWorld() override;

    bool Init(IHLWorldHost* host, TalStats::SceneChangeStats* stats);

    bool NewPrimitiveMesh(int meshId, HLMeshArrays arrays);
    bool UpdatePrimitiveMesh(int meshId, HLMeshArrays arrays);
    bool RemovePrimitive(int meshId);
    bool NewPrimitiveInstance(int instanceId, int meshId, int materialId, uint32_t flags, const HLColor3& layerColour,
                              const float matrix[16]);
    bool UpdatePrimitiveInstance(int instanceId, int materialId, uint32_t flags, const HLColor3& layerColour,
                                 const float matrix[16]);
    // The storage's own removals by entity stay reachable beside these by host id.
    using Corvane::Entities::WorldStorageBase::RemovePrimitiveInstance;
    using Corvane::Entities::WorldStorageBase::RemoveMaterial;
    bool RemovePrimitiveInstance(int instanceId);
    bool NewMaterial(int materialId, const HLMaterialValues& values);
    bool UpdateMaterial(int materialId, const HLMaterialValues& values);
    // The material stays under its id, usable by what the host sends later, but its texture goes
    // once no partition uses it: at once, or when its last user lets go.
    bool RemoveMaterial(int materialId);
    // Colours 0-1.
    bool UpdateDefaultMaterial(const HLColor3& front, const HLColor3& back);
    bool SetFog(bool enabled, float firstDistance, float secondDistance, const HLColor3& colour);
    bool UpdateRenderingOptions(bool shadowsOnGeometry, bool shadowsOnGround, bool showLayerColours);

    // Eye and target in the host's world, in double precision; a view far from the origin moves
    // the render offset to its eye (HLChooseRenderOffset).
    bool SetCameraPosAndOrientation(const HLWorldPoint& eye, const HLWorldPoint& target, const Corvane::Vector3f& up);
    bool SetFieldOfView(float radians);
    // Held as a vertical angle: passed on as the horizontal angle of the frame's aspect, and again
    // after every SetRenderSize.
    bool SetFieldOfViewVertical(float radians);
    bool SetCameraFormat(const std::array<float, 5>& values);
    bool SetImagePlane(const std::array<float, 4>& values);
    bool SetFStop(float fStop);
    bool SetDOFEnabled(bool enabled);
    bool SetFocusDistance(float distance);
    bool SetSectionPlane(bool enabled, const Corvane::Vector4f& plane) { return SetSectionPlane(enabled, plane, plane.w); }
    // `distance` is the plane's w in double precision.
    bool SetSectionPlane(bool enabled, const Corvane::Vector4f& plane, double distance);
    bool SetRenderSize(int width, int height);
    bool SetSkyDate(const Corvane::Date& date);
    bool SetSkyLocation(float latitude, float longitude);
    bool SetSunDirection(const Corvane::Vector3f& direction);

    // Empties the scene for a full resynchronisation; camera, lighting, fog, default materials and
    // material effects stay. The host's material instances are put aside until EndSync, holding
    // their textures: the host sends a textured material again by the path of a file the server
    // has read and deleted, and only a texture still held can be handed out again by that path.
    void Reset();
    // The host has sent its scene again: the material instances the resets put aside go, and with
    // them every texture no material took again.
    void EndSync();
    // Recounts the scene counters from the storage; false when one disagreed (each named in a
    // Warning). The materials counter takes the recount.
    bool VerifySceneStats();

    // Whether some partition of a visible instance does not occlude (casts no shadow or is
    // transparent on a side).
    bool HasNonOccluders() const;
    // Works that out again and hands it to the lighting when it changed since it was last handed.
    void UpdateNonOccluders();

    // For the render side and tests.
    HLPrimitiveMesh* FindMesh(int meshId) const;
    HLPrimitiveInstance* FindInstance(int instanceId) const;
    IHLMaterialInstance* FindMaterial(int materialId) const;
    IHLMaterialInstance* GetDefaultMaterial(bool front) const { return front ? _defaultFront.get() : _defaultBack.get(); }
    // The ground tracker's lowest value, 0 when empty; relative to the render offset.
    float GetGroundHeight() const;
    // What the world renders relative to: everything placed in the runtime has it taken off.
    const HLWorldPoint& GetRenderOffset() const { return _offset; }
    int GetMaterialEffectCount() const { return static_cast<int>(_effects.size()); }
    // How many instances the last walk for one material's change (an update, the defaults) visited.
    int GetMaterialWalkVisits() const { return _materialWalkVisits; }

private:
    bool ApplyMaterials(HLPrimitiveInstance* instance, int materialId);
    IHLMaterial* GetMaterialEffect(HLPrimitiveInstance* instance, int partition, IHLMaterialInstance* front,
                                   IHLMaterialInstance* back);
    void UpdateInstanceGroundHeight(HLPrimitiveInstance* instance);
    // The instance's host matrix, for its mesh's origin, relative to the render offset.
    void PlaceInstance(HLPrimitiveInstance* instance);
    // Everything placed in the runtime again relative to `offset`: instances, their ground
    // heights, the section plane.
    void MoveRenderOffset(const HLWorldPoint& offset);
    void DropGroundHeight(int instanceId);
    void UpdateGroundPlane();
    void MarkAutoFocusDirty();
    bool ApplyAllMaterials(int materialId);
    // The textures of removed materials that no partition uses any more go (see RemoveMaterial).
    // It looks only at those whose last user let go since it last ran: a step that touched no
    // removed material pays nothing, so every step that may let go ends with it.
    void ReleaseRemovedTextures();
    // The mapped instance's partitions count as users of the materials they name now, and no
    // longer of those they named when last counted. Called wherever its partitions take materials.
    void TakeMaterials(HLPrimitiveInstance* instance);
    // The instance counts as the user of no material any more.
    void DropMaterials(HLPrimitiveInstance* instance);
    // The user at `place` among the material's lets go.
    void DropMaterialUse(int32_t id, size_t place);
    // Takes the instance out of the storage, its mesh and the maps, and deletes it; its counts are
    // the caller's.
    bool DiscardInstance(HLPrimitiveInstance* instance);
    void DiscardMesh(HLPrimitiveMesh* mesh);
    // The mapped instances of the mesh.
    std::vector<HLPrimitiveInstance*> MeshUsers(HLPrimitiveMesh* mesh);
    void CountInstance(HLPrimitiveInstance* instance, int sign);
    bool SetMaterialValues(IHLMaterialInstance* instance, int id, const HLMaterialValues& values);
    bool Fail(int line);
    // Leaves out what of a mesh's numbers cannot render (HLMeshCheck.h), with one Warning.
    void DropUnrenderable(int meshId, HLMeshArrays& arrays);
    void Count(int counter, int amount);
    void CountEvent(int kind);

    IHLWorldHost* _host = nullptr;
    HLRuntime _runtime;
    TalStats::SceneChangeStats* _stats = nullptr;
    std::unique_ptr<IHLCamera> _camera;
    std::unique_ptr<IHLLighting> _lighting;
    std::unique_ptr<IHLMaterialInstance> _defaultFront;
    std::unique_ptr<IHLMaterialInstance> _defaultBack;
    IHLFogMedium* _fog = nullptr;
    bool _shadowsOnGeometry = false;
    bool _shadowsOnGround = false;
    bool _showLayerColours = false;
    // The accumulator's own default: right whatever the scene, only slower.
    bool _nonOccluders = true;
    float _fieldOfView = 0.0f;
    bool _fieldOfViewVertical = false;
    std::map<int32_t, HLPrimitiveMesh*> _meshes;
    std::map<HLPrimitiveMesh*, int32_t> _meshIds;
    std::map<int32_t, HLPrimitiveInstance*> _instances;
    std::map<HLPrimitiveInstance*, int32_t> _instanceIds;
    std::map<int32_t, std::unique_ptr<IHLMaterialInstance>> _materials;
    std::vector<std::unique_ptr<IHLMaterialInstance>> _resetMaterials;
    // Removed materials that still hold their textures because a partition used them at removal.
    std::set<int32_t> _removedMaterials;
    // The mapped instances that have a partition naming each material id, in no order (each keeps
    // its place beside the id it counted, so that letting go is a swap with the last); ids no
    // instance names are absent. Kept where partitions take and drop materials, so that finding a
    // removed material's last user, or the instances a material's change reaches, costs what the
    // step touches, not what the scene holds.
    std::unordered_map<int32_t, std::vector<HLPrimitiveInstance*>> _materialUses;
    int _materialWalkVisits = 0;
    // Removed materials whose last user let go since ReleaseRemovedTextures last ran: the step
    // that let go may give them to another user before it ends (an instance sent again).
    std::vector<int32_t> _unusedRemoved;
    std::map<const void*, IHLMaterial*> _effects;
    std::map<int32_t, float> _groundHeights;
    std::multiset<float> _groundValues;
    HLWorldPoint _offset;
    // The host's section plane, as sent.
    bool _sectionPlaneOn = false;
    Corvane::Vector4f _sectionPlane;
    double _sectionPlaneDistance = 0.0;
};
