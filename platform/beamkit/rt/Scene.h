#pragma once

// The Embree view of a context's primitives: one acceleration structure per distinct mesh
// (position vertices plus position indices), shared by every primitive that draws it, and one
// instance per visible primitive carrying its transform and its visibility/occluder mask.
// Structures are rebuilt only when the buffers they came from change; the top level only when
// the set of instances, their transforms or masks change.

#include "beamkit/bk.h"
#include "rt/RayRange.h"
#include "rt/SupportPlanes.h"

#include "platform/os/HugePages.h"

#include <embree3/rtcore.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace beamkit::api {
class Context;
struct Primitive;
struct Buffer;
}

namespace beamkit::rt {

// World and object coordinates the scene keeps to (Embree leaves out geometry past 1.8e18, and
// asserts on rays past it). Instances whose inverse could carry a ray the tracer takes
// (RayRange.h) beyond this bound are left out: an object scaled to nothing is not hit.
constexpr double kMaxSceneCoordinate = 1.0e17;
// The tracer takes rays out to this many times the scene's extent (within kMinRayReach and
// kMaxRayReach): from that far a camera sees the whole scene within a fraction of a pixel.
constexpr double kRayReachPerExtent = 1.0e4;

// Ray masks: an instance has one visible bit and, as an occluder, one occluder bit of its group.
// Closest-hit rays carry every visible bit, shadow rays every occluder bit; a ray that cannot meet
// an instance of a group of its own (group 1 and up: convex meshes, see Instance::group) leaves
// that group's bits out and Embree never enters it.
constexpr unsigned kMaskVisible = 0x0000FFFFu;
constexpr unsigned kMaskOccluder = 0xFFFF0000u;
constexpr unsigned kMaskGroups = 16;

constexpr unsigned GroupBits(unsigned group)
{
    return (1u | 1u << kMaskGroups) << group;
}

// Positions or triangles of a mesh: the block of the runtime buffer that holds them, kept while
// the mesh lives, or, where Embree cannot take the buffer as it is (another layout, triangles the
// tracer must leave out), a copy of their own on huge pages.
template <typename T>
class MeshArray
{
public:
    // A copy of `count` elements, to be written through Own().
    T* Own(std::size_t count)
    {
        _copy.resize(count);
        _kept.reset();
        _data = _copy.data();
        _size = count;
        return _copy.data();
    }
    // The `count` elements at `data`, which lies in `block`.
    void Share(std::shared_ptr<const std::byte[]> block, const T* data, std::size_t count)
    {
        decltype(_copy)().swap(_copy);
        _kept = std::move(block);
        _data = data;
        _size = count;
    }
    bool Shared() const { return _kept != nullptr; }
    const T* data() const { return _data; }
    std::size_t size() const { return _size; }
    const T& operator[](std::size_t i) const { return _data[i]; }

private:
    std::vector<T, Corvane::Os::HugePageAllocator<T>> _copy;
    std::shared_ptr<const std::byte[]> _kept;
    const T* _data = nullptr;
    std::size_t _size = 0;
};

// What Embree builds from; every hit reads its triangle's vertices from it again for the geometric
// normal, in no order: a mesh of millions of triangles lives on huge pages, as do the runtime's
// buffers it shares.
struct Mesh
{
    MeshArray<float> vertices;          // x, y, z per vertex, plus padding for wide loads
    MeshArray<std::uint32_t> indices;   // three per triangle, each checked against the vertex count
    RTCScene scene = nullptr;
    std::size_t vertexCount = 0;
    double extent = 0.0;             // largest coordinate magnitude of the triangles kept
    std::size_t missingVertices = 0; // triangles left out: an index past the vertices
    std::size_t unusableVertices = 0; // triangles left out: a vertex not a number or too far out
    std::unique_ptr<SupportPlanes> support; // which faces have the whole mesh behind them; null: not asked
    // With support: a ball about every vertex, in object space (centre, radius).
    double ball[4] = {0.0, 0.0, 0.0, 0.0};
    ~Mesh();
};

struct Instance
{
    std::uint32_t primitive = 0; // the runtime id
    std::uint32_t index = 0;     // the primitive's index in the frame (FrameData::prims)
    std::shared_ptr<Mesh> mesh;
    float objectToWorld[16]; // column-major, column vectors
    float normalMatrix[9];   // inverse transpose of the upper 3x3, column-major
    // The geometric normal is the object-space winding normal through normalMatrix, negated when
    // the front face is clockwise in world space (a mirroring transform swaps the winding).
    bool flipNormal = false;
    // The instance of a mesh with SupportPlanes has a mask group of its own (0: the group all
    // others share; 15 at most have one). A ray that leaves one of its supporting faces, starting
    // in front of the face's plane by twice the slack and not turning towards it, cannot meet it
    // and skips it. worldToObject: the inverse transform (upper 3x3 column-major, translation).
    unsigned group = 0;
    double worldToObject[12] = {};
};

// A world-space ball about every point of an instance of a group of its own, a little larger
// than the mesh's ball under its transform so that rounding in Embree's own transform and tests
// cannot reach past it: a ray whose line passes outside it, or that starts outside it and heads
// away, cannot meet the instance and leaves the group's bits out.
struct GroupBall
{
    double centre[3];
    double radius;     // of the ball, the margin for rounding the mesh and its transform included
    double originPad;  // the further margin per unit of the ray origin's distance from the world origin
    std::uint32_t bits; // GroupBits of the instance's group
};
// A primitive the frame leaves out, or draws only in part, because of the calls that made it.
// (Values the tracer cannot take are no error: they leave out what holds them, Scene::LeftOut.)
struct SceneProblem
{
    BKenum code;
    std::string text;
};

class Scene
{
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Brings the structures up to date with the frame's live primitives: `ids` ascending, and
    // `primitives` the objects behind them, which the frame holds even when its notification
    // callback has deleted one meanwhile. Positions come from the attribute named "a_Position" of
    // each primitive's program.
    void Update(const std::vector<std::uint32_t>& ids, const std::vector<api::Primitive*>& primitives);

    RTCScene Handle() const { return _top; }
    // The instance behind a top-level geometry id.
    const Instance* InstanceOf(unsigned geomID) const
    {
        return geomID < _instances.size() ? &_instances[geomID] : nullptr;
    }
    std::size_t InstanceCount() const { return _instances.size(); }
    // The balls of the instances that have a group of their own.
    const std::vector<GroupBall>& Balls() const { return _balls; }
    std::size_t MeshCount() const { return _meshes.size(); }
    std::uint64_t Builds() const { return _builds; }
    // What the last Update found wrong with the primitives' calls, in primitive order.
    const std::vector<SceneProblem>& Problems() const { return _problems; }
    // Geometry the last Update left out for its values (BK_GEOMETRY_LEFT_OUT), by primitive: what
    // each leaves out, primitive named.
    const std::map<std::uint32_t, std::string>& LeftOut() const { return _leftOut; }
    // How far from the origin the rays the tracer takes may reach (RayRange.h).
    float RayReach() const { return _rayReach; }

private:
    using MeshKey = std::tuple<const void*, std::uint64_t, const void*, std::uint64_t, long long, long long, long long, long long, long long>;
    std::shared_ptr<Mesh> MeshFor(api::Primitive& primitive, std::uint32_t id);
    // Whether the buffers of a bound attribute hold what the primitive's draw reads.
    void CheckAttribute(const api::Primitive& primitive, std::uint32_t id, const std::string& name);
    void Problem(BKenum code, std::uint32_t id, const std::string& text);
    void LeftOut(const api::Primitive& primitive, std::uint32_t id, const std::string& text);
    // Ends an Update's look at the primitives: what it left out becomes LeftOut.
    void KeepLeftOut();

    RTCDevice _device = nullptr;
    RTCScene _top = nullptr;
    std::map<MeshKey, std::shared_ptr<Mesh>> _meshes;
    std::vector<Instance> _instances;
    std::vector<GroupBall> _balls;
    std::vector<float> _signature;
    std::vector<SceneProblem> _problems;
    // What each primitive had left out at the last Update, and at this one so far.
    std::map<std::uint32_t, std::string> _leftOut;
    std::map<std::uint32_t, std::string> _leftOutNow;
    float _rayReach = kMinRayReach;
    std::uint64_t _builds = 0;
};

}
