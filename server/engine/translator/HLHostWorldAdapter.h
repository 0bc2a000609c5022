#pragma once

#include "server/engine/IHostWorld.h"

class HLWorld;
struct HLMeshArrays;

// The scene events' view of the host world: each operation converts the event's records to the
// world's and returns the world's answer unchanged.
class HLHostWorldAdapter : public IHostWorld
{
public:
    explicit HLHostWorldAdapter(HLWorld* world) : _world(world) {}

    // Takes the mesh's arrays over without copying them, leaving their pointers null and their
    // counts zero (the mesh keeps its id and its partition records, which the event frees).
    static HLMeshArrays TakeMeshArrays(HostMesh& mesh);

    bool SetCameraPosAndOrientation(const HLWorldPoint& target, const Corvane::Vector3f& up,
                                    const HLWorldPoint& eye) override;
    bool SetCameraFieldOfView(float fov) override;
    bool SetCameraFieldOfViewByAspect(float fov) override;
    bool SetCameraFormat(bool perspective, float a, float b, float c, float orthoScale) override;
    bool SetCameraImagePlane(float offsetX, float offsetY, float scale) override;
    bool SetCameraFStop(float aperture) override;
    bool SetCameraDOFEnable(bool enabled) override;
    bool NewPrimitiveMesh(HostMesh& mesh) override;
    bool UpdatePrimitiveMesh(HostMesh& mesh) override;
    bool NewPrimitiveInstance(const HostInstance& instance) override;
    bool UpdatePrimitiveInstance(const HostInstance& instance) override;
    bool SetLocation(float latitude, float longitude) override;
    bool SetDate(const Corvane::Date& date) override;
    bool SetSunDirection(const Corvane::Vector3f& direction) override;
    bool SetFog(bool on, float firstDistance, float secondDistance, const Corvane::Vector3f& colour) override;
    bool SetDefaultMaterials(const Corvane::Vector3f& front, const Corvane::Vector3f& back) override;
    bool NewMaterial(const HostMaterial& material) override;
    bool UpdateMaterial(const HostMaterial& material) override;
    bool SetRenderSize(int width, int height) override;
    bool RemovePrimitive(int meshId) override;
    bool RemovePrimitiveInstance(int instanceId) override;
    bool RemoveMaterial(int materialId) override;
    bool UpdateSectionPlane(bool on, const Corvane::Vector4f& plane, double distance) override;
    bool UpdateRenderingOptions(bool shadowsOnGeometry, bool shadowsOnGround, bool layerColours) override;

private:
    HLWorld* _world;
};
