#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "server/engine/world/HLWorldOffset.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace Corvane {
class Date;
}

// One partition of a host mesh: the faces of one front/back material pair.
struct HostMeshPartition
{
    int32_t frontMaterialId = 0;
    int32_t backMaterialId = 0;
    uint32_t flags = 0;
    int32_t indexCount = 0;
    int32_t* indices = nullptr;
};

// A host mesh as the client sends it. The event that carries it owns every array: the value arrays
// made by AllocateHostValues, the partitions and their indices by new[]. A world may take arrays
// over instead of copying them: it frees each it takes the way it was made and leaves its pointer
// null and its count zero, and the event frees the rest.
struct HostMesh
{
    int32_t meshId = 0;
    Corvane::Vector3f* positions = nullptr;
    Corvane::Vector3f* normals = nullptr;
    Corvane::Vector3f* frontUVs = nullptr; // u, v, q
    Corvane::Vector3f* backUVs = nullptr;
    HostMeshPartition* partitions = nullptr;
    int32_t positionCount = 0;
    int32_t normalCount = 0;
    int32_t uvCount = 0;
    int32_t partitionCount = 0;
};

// Storage for `count` values, not initialised (the parser writes every value, so clearing it first
// would only cost a pass over the memory); free it with FreeHostValues.
inline Corvane::Vector3f* AllocateHostValues(size_t count)
{
    return static_cast<Corvane::Vector3f*>(::operator new[](count * sizeof(Corvane::Vector3f)));
}

inline void FreeHostValues(void* values)
{
    ::operator delete[](values);
}

struct HostInstance
{
    enum Flags : uint32_t
    {
        kVisible = 1,
        kDynamic = 2,
        kCastsShadows = 4,
        kReceivesShadows = 8,
    };
    int32_t instanceId = 0;
    int32_t meshId = 0;
    int32_t materialId = 0;
    uint32_t flags = 0;
    Corvane::Vector3f layerColour;
    Corvane::Matrix44f transform;
};

struct HostMaterial
{
    enum Kind
    {
        kColour = 0,
        kTexture = 1,
        kColourisedTexture = 2,
    };
    int32_t materialId = 0;
    std::string name;
    int32_t kind = kColour;
    Corvane::Color4f colour; // linear
    std::string texturePath;
    Corvane::Color4f secondColour;
    float scaleU = 1.0f;
    float scaleV = 1.0f;
};

// The host scene as the scene events change it: meshes, instances, materials, the camera, the
// sky and the render options. Each operation reports its own failures and answers false for them.
class IHostWorld
{
public:
    virtual ~IHostWorld() = default;

    // Target and eye in double precision, as the view message's text gave them.
    virtual bool SetCameraPosAndOrientation(const HLWorldPoint& target, const Corvane::Vector3f& up,
                                            const HLWorldPoint& eye) = 0;
    // Radians, as given.
    virtual bool SetCameraFieldOfView(float fov) = 0;
    // Radians across the height; the width's angle follows the frame buffer's aspect, again after
    // every render-size change.
    virtual bool SetCameraFieldOfViewByAspect(float fov) = 0;
    virtual bool SetCameraFormat(bool perspective, float a, float b, float c, float orthoScale) = 0;
    virtual bool SetCameraImagePlane(float offsetX, float offsetY, float scale) = 0;
    virtual bool SetCameraFStop(float aperture) = 0;
    virtual bool SetCameraDOFEnable(bool enabled) = 0;
    // The world may take the mesh's arrays over (see HostMesh).
    virtual bool NewPrimitiveMesh(HostMesh& mesh) = 0;
    virtual bool UpdatePrimitiveMesh(HostMesh& mesh) = 0;
    virtual bool NewPrimitiveInstance(const HostInstance& instance) = 0;
    // The instance keeps its mesh: instance.meshId is not read.
    virtual bool UpdatePrimitiveInstance(const HostInstance& instance) = 0;
    virtual bool SetLocation(float latitude, float longitude) = 0;
    virtual bool SetDate(const Corvane::Date& date) = 0;
    virtual bool SetSunDirection(const Corvane::Vector3f& direction) = 0;
    virtual bool SetFog(bool on, float firstDistance, float secondDistance, const Corvane::Vector3f& colour) = 0;
    virtual bool SetDefaultMaterials(const Corvane::Vector3f& front, const Corvane::Vector3f& back) = 0;
    virtual bool NewMaterial(const HostMaterial& material) = 0;
    virtual bool UpdateMaterial(const HostMaterial& material) = 0;
    virtual bool SetRenderSize(int width, int height) = 0;
    virtual bool RemovePrimitive(int meshId) = 0;
    virtual bool RemovePrimitiveInstance(int instanceId) = 0;
    virtual bool RemoveMaterial(int materialId) = 0;
    // `distance` is the plane's w in double precision.
    virtual bool UpdateSectionPlane(bool on, const Corvane::Vector4f& plane, double distance) = 0;
    virtual bool UpdateRenderingOptions(bool shadowsOnGeometry, bool shadowsOnGround, bool layerColours) = 0;
};
