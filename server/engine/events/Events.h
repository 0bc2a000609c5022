#pragma once

// The fixed vocabulary of scene changes: what each carries, how urgent it is and whether a newer
// one replaces it in the queue. The RPC plug-in's parsers and the translator's setters make them.

#include "core/Color.h"
#include "core/Date.h"
#include "core/Vector.h"
#include "server/engine/IHostWorld.h"
#include "server/engine/events/IEvent.h"

#include <string>

// The name constant and effect class every event class states once.
template <int Class>
class EventOfClass : public IEvent
{
public:
    int GetEffectClass() const override { return Class; }
};

#define CORVANE_EVENT_NAME(Name)                                                                                       \
    static constexpr EventName kName{#Name};                                                                           \
    EventName GetName() const override { return kName; }

class EventSyncBegin final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventSyncBegin)
};

class EventSyncEnd final : public EventOfClass<0>
{
public:
    CORVANE_EVENT_NAME(EventSyncEnd)
};

class EventResumeRenderer final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventResumeRenderer)
};

class EventSaveImage final : public EventOfClass<0>
{
public:
    CORVANE_EVENT_NAME(EventSaveImage)
    EventSaveImage(std::string path, int format, int alpha) : path(std::move(path)), format(format), alpha(alpha) {}
    const std::string path;
    const int format;
    const int alpha;
};

class EventUpdateCameraPosAndOrientation final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateCameraPosAndOrientation)
    // Target and eye in double precision: far from the origin a float cannot tell a small model's
    // eye from its target.
    EventUpdateCameraPosAndOrientation(const HLWorldPoint& target, const Corvane::Vector3f& up, const HLWorldPoint& eye)
        : target(target), up(up), eye(eye)
    {
    }
    const HLWorldPoint target;
    const Corvane::Vector3f up;
    const HLWorldPoint eye;
};

class EventUpdateCameraFOV final : public EventOfClass<1>
{
public:
    enum Kind
    {
        kByAspect = 0,
        kAsGiven = 1,
    };
    CORVANE_EVENT_NAME(EventUpdateCameraFOV)
    EventUpdateCameraFOV(float fov, int kind) : fov(fov), kind(kind) {}
    const float fov; // radians
    const int kind;
};

class EventUpdateCameraFormat final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateCameraFormat)
    EventUpdateCameraFormat(int perspective, float a, float b, float c, float orthoScale)
        : perspective(perspective), a(a), b(b), c(c), orthoScale(orthoScale)
    {
    }
    const int perspective;
    // The host camera's perspective values, carried but not applied.
    const float a, b, c;
    const float orthoScale;
};

class EventUpdateCameraImagePlane final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateCameraImagePlane)
    EventUpdateCameraImagePlane(float offsetX, float offsetY, float scale)
        : offsetX(offsetX), offsetY(offsetY), scale(scale)
    {
    }
    const float offsetX, offsetY, scale;
};

class EventUpdateCameraFStop final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateCameraFStop)
    explicit EventUpdateCameraFStop(float aperture) : aperture(aperture) {}
    const float aperture;
};

class EventUpdateCameraDOFEnable final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateCameraDOFEnable)
    explicit EventUpdateCameraDOFEnable(int enabled) : enabled(enabled) {}
    const int enabled;
};

// Moving the focus point restarts the picture only when asked to.
class EventUpdateCameraFocusPoint final : public IEvent
{
public:
    CORVANE_EVENT_NAME(EventUpdateCameraFocusPoint)
    EventUpdateCameraFocusPoint(float x, float y, bool immediate) : x(x), y(y), immediate(immediate) {}
    int GetEffectClass() const override { return immediate ? kImmediate : kNoImageChange; }
    const float x, y;
    const bool immediate;
};

class EventUpdateExposureRegion final : public EventOfClass<0>
{
public:
    CORVANE_EVENT_NAME(EventUpdateExposureRegion)
    EventUpdateExposureRegion(float x, float y) : x(x), y(y) {}
    const float x, y;
};

// Owns the mesh's five arrays and every partition's index array; a mesh without partitions
// carries null arrays and zero counts. Its handler may take the arrays over (see HostMesh), so the
// mesh is the one part of an event that is not fixed once made; observers, which run before the
// handlers, see it whole.
class EventPrimitiveMesh : public EventOfClass<2>
{
public:
    explicit EventPrimitiveMesh(const HostMesh& mesh) : mesh(mesh) {}
    ~EventPrimitiveMesh() override;
    EventPrimitiveMesh(const EventPrimitiveMesh&) = delete;
    EventPrimitiveMesh& operator=(const EventPrimitiveMesh&) = delete;

    // The arrays in the form the mesh event frees (see HostMesh); the values are not initialised.
    static HostMesh Allocate(int32_t meshId, int32_t positionCount, int32_t normalCount, int32_t uvCount,
                             int32_t partitionCount);
    static void Free(HostMesh& mesh);
    uint64_t GetHeldBytes() const override;

    HostMesh mesh;
};

class EventNewPrimitiveMesh final : public EventPrimitiveMesh
{
public:
    CORVANE_EVENT_NAME(EventNewPrimitiveMesh)
    using EventPrimitiveMesh::EventPrimitiveMesh;
};

class EventUpdatePrimitiveMesh final : public EventPrimitiveMesh
{
public:
    CORVANE_EVENT_NAME(EventUpdatePrimitiveMesh)
    using EventPrimitiveMesh::EventPrimitiveMesh;
};

class EventNewPrimitiveInstance final : public EventOfClass<2>
{
public:
    CORVANE_EVENT_NAME(EventNewPrimitiveInstance)
    explicit EventNewPrimitiveInstance(const HostInstance& instance) : instance(instance) {}
    const HostInstance instance;
};

class EventUpdatePrimitiveInstance final : public EventOfClass<2>
{
public:
    CORVANE_EVENT_NAME(EventUpdatePrimitiveInstance)
    explicit EventUpdatePrimitiveInstance(const HostInstance& instance) : instance(instance) {}
    const HostInstance instance;
};

class EventPhysicalSkySetLocation final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventPhysicalSkySetLocation)
    EventPhysicalSkySetLocation(float latitude, float longitude) : latitude(latitude), longitude(longitude) {}
    const float latitude, longitude;
};

class EventPhysicalSkySetDate final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventPhysicalSkySetDate)
    explicit EventPhysicalSkySetDate(const Corvane::Date& date) : date(date) {}
    const Corvane::Date date;
};

class EventPhysicalSkySetSunDirection final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventPhysicalSkySetSunDirection)
    explicit EventPhysicalSkySetSunDirection(const Corvane::Vector3f& direction) : direction(direction) {}
    const Corvane::Vector3f direction;
};

class EventFog final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventFog)
    EventFog(int on, float firstDistance, float secondDistance, const Corvane::Vector3f& colour)
        : on(on), firstDistance(firstDistance), secondDistance(secondDistance), colour(colour)
    {
    }
    const int on;
    const float firstDistance, secondDistance;
    const Corvane::Vector3f colour; // 0-1 as given
};

class EventUpdateDefaultMaterial final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateDefaultMaterial)
    EventUpdateDefaultMaterial(const Corvane::Vector3f& front, const Corvane::Vector3f& back) : front(front), back(back)
    {
    }
    const Corvane::Vector3f front, back; // 0-1 as given
};

class EventNewMaterial final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventNewMaterial)
    explicit EventNewMaterial(HostMaterial material) : material(std::move(material)) {}
    uint64_t GetHeldBytes() const override
    {
        return kEventBytes + material.name.capacity() + material.texturePath.capacity();
    }
    const HostMaterial material;
};

class EventUpdateMaterial final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateMaterial)
    explicit EventUpdateMaterial(HostMaterial material) : material(std::move(material)) {}
    uint64_t GetHeldBytes() const override
    {
        return kEventBytes + material.name.capacity() + material.texturePath.capacity();
    }
    const HostMaterial material;
};

class EventSetRenderSize final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventSetRenderSize)
    EventSetRenderSize(int width, int height) : width(width), height(height) {}
    bool IsCoalescable() const override { return true; }
    const int width, height;
};

class EventRemovePrimitive final : public EventOfClass<2>
{
public:
    CORVANE_EVENT_NAME(EventRemovePrimitive)
    explicit EventRemovePrimitive(int meshId) : meshId(meshId) {}
    const int meshId;
};

class EventRemovePrimitiveInstance final : public EventOfClass<2>
{
public:
    CORVANE_EVENT_NAME(EventRemovePrimitiveInstance)
    explicit EventRemovePrimitiveInstance(int instanceId) : instanceId(instanceId) {}
    const int instanceId;
};

class EventRemoveMaterial final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventRemoveMaterial)
    explicit EventRemoveMaterial(int materialId) : materialId(materialId) {}
    const int materialId;
};

class EventUpdateSectionPlane final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateSectionPlane)
    EventUpdateSectionPlane(int on, const Corvane::Vector4f& plane, double distance)
        : on(on), plane(plane), distance(distance)
    {
    }
    const int on;
    const Corvane::Vector4f plane;
    // The plane's w in double precision, as the text gave it: far from the origin a float places the
    // plane no closer than its steps there.
    const double distance;
};

class EventUpdateRenderingOptions final : public EventOfClass<1>
{
public:
    CORVANE_EVENT_NAME(EventUpdateRenderingOptions)
    EventUpdateRenderingOptions(bool shadowsOnGeometry, bool shadowsOnGround, bool layerColours)
        : shadowsOnGeometry(shadowsOnGeometry), shadowsOnGround(shadowsOnGround), layerColours(layerColours)
    {
    }
    const bool shadowsOnGeometry, shadowsOnGround, layerColours;
};

#undef CORVANE_EVENT_NAME
