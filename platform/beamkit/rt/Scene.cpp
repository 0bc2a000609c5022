#include "rt/Scene.h"

#include "api/Context.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <limits>
#include <set>
#include <new>
#include <system_error>
#include <thread>

namespace beamkit::rt {

namespace {

std::size_t IndexBytes(BKenum type)
{
    switch (type) {
    case BK_UNSIGNED_INT: return 4;
    case BK_UNSIGNED_SHORT: return 2;
    case BK_UNSIGNED_BYTE: return 1;
    default: return 0;
    }
}

// The cofactors of the upper 3x3 of a column-major 4x4 (cof[r][c] for row r, column c) and its
// determinant, in double precision.
struct Cofactors
{
    double cof[3][3];
    double det;
};

Cofactors CofactorsOf(const float m[16])
{
    auto a = [&](int r, int c) { return static_cast<double>(m[c * 4 + r]); };
    Cofactors k{{
                    {a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1), a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2), a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)},
                    {a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2), a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0), a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)},
                    {a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1), a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2), a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)},
                },
                0.0};
    k.det = a(0, 0) * k.cof[0][0] + a(0, 1) * k.cof[0][1] + a(0, 2) * k.cof[0][2];
    return k;
}

// Inverse transpose of the upper 3x3 of a column-major 4x4, column-major 3x3. A singular matrix
// gives the plain upper 3x3 (normals of a flattened object are meaningless anyway).
float NormalMatrix(const float m[16], float out[9])
{
    auto a = [&](int r, int c) { return static_cast<double>(m[c * 4 + r]); };
    const Cofactors k = CofactorsOf(m);
    const double det = k.det;
    if (std::fabs(det) < 1e-30) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                out[c * 3 + r] = static_cast<float>(a(r, c));
        return 0.0f;
    }
    // Cofactor matrix / det is the inverse transpose: entry (r, c) = cof(r, c) / det.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out[c * 3 + r] = static_cast<float>(k.cof[r][c] / det);
    return static_cast<float>(det);
}

// How far from the world origin an instance of a mesh reaching `extent` from its origin can lie
// under the transform `m` (column-major, column vectors); infinity past what the tracer can take:
// beyond kMaxSceneCoordinate, or with a matrix element past 1e12 (Embree's single-precision
// determinant would leave the range).
double WorldReach(const float m[16], double extent)
{
    auto a = [&](int r, int c) { return static_cast<double>(m[c * 4 + r]); };
    double largest = 0.0, reach = 0.0, shift = 0.0;
    for (int r = 0; r < 3; ++r) {
        double row = 0.0;
        for (int c = 0; c < 3; ++c) {
            largest = std::max(largest, std::fabs(a(r, c)));
            row += std::fabs(a(r, c));
        }
        reach = std::max(reach, row);
        shift = std::max(shift, std::fabs(a(r, 3)));
    }
    const double world = shift + reach * extent;
    if (!(largest <= 1.0e12) || !(world <= kMaxSceneCoordinate))
        return std::numeric_limits<double>::infinity();
    return world;
}

// Whether an instance under the transform `m` (within reach, above) can be traced. Embree
// transforms each ray into object space with the inverse it computes in single precision, and
// asserts on the result past 1.8e18: an instance is traced only when every ray the renderer lets
// through (components within `rayReach`) stays within kMaxSceneCoordinate in object space, with
// room for that single-precision inverse. An object scaled to nothing is not.
bool Traceable(const float m[16], double rayReach)
{
    auto a = [&](int r, int c) { return static_cast<double>(m[c * 4 + r]); };
    double shift = 0.0;
    for (int r = 0; r < 3; ++r)
        shift = std::max(shift, std::fabs(a(r, 3)));
    const Cofactors k = CofactorsOf(m);
    const auto& cof = k.cof;
    const double det = k.det;
    double volume = 1.0; // the determinant's bound for columns of these lengths
    for (int c = 0; c < 3; ++c)
        volume *= std::sqrt(a(0, c) * a(0, c) + a(1, c) * a(1, c) + a(2, c) * a(2, c));
    // A flattened transform (relative volume below 1e-6) is singular within single precision.
    if (!(std::fabs(det) > 1.0e-6 * volume))
        return false;
    // Row r of the inverse is column r of the cofactors over det.
    double inverseNorm = 0.0;
    for (int r = 0; r < 3; ++r)
        inverseNorm = std::max(inverseNorm, (std::fabs(cof[0][r]) + std::fabs(cof[1][r]) + std::fabs(cof[2][r])) / std::fabs(det));
    return inverseNorm * (rayReach + shift) <= kMaxSceneCoordinate;
}

// The ball about the box of `count` vertices (x, y, z each) that holds all of them: centre and
// radius, in double.
void BallOf(const float* vertices, std::size_t count, double ball[4])
{
    double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
    for (std::size_t v = 0; v < count; ++v)
        for (int c = 0; c < 3; ++c) {
            const double x = vertices[v * 3 + static_cast<std::size_t>(c)];
            lo[c] = v == 0 ? x : std::min(lo[c], x);
            hi[c] = v == 0 ? x : std::max(hi[c], x);
        }
    for (int c = 0; c < 3; ++c)
        ball[c] = 0.5 * (lo[c] + hi[c]);
    double most = 0.0;
    for (std::size_t v = 0; v < count; ++v) {
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double d = vertices[v * 3 + static_cast<std::size_t>(c)] - ball[c];
            d2 += d * d;
        }
        most = std::max(most, d2);
    }
    ball[3] = std::sqrt(most);
}

// The world ball of an instance of a mesh with the ball `ball` under the transform `m`
// (column-major, column vectors). The radius grows by the transform's largest stretch, bounded
// above by the square root of the largest absolute row sum of M^T M, and then by a margin far
// above single-precision rounding: of the ball's size, of its distance from the origin (Embree
// carries rays into object space in single precision) and, per ray, of the origin's.
GroupBall WorldBall(const double ball[4], const float m[16], unsigned group)
{
    auto a = [&](int r, int c) { return static_cast<double>(m[c * 4 + r]); };
    GroupBall b{};
    for (int r = 0; r < 3; ++r)
        b.centre[r] = a(r, 0) * ball[0] + a(r, 1) * ball[1] + a(r, 2) * ball[2] + a(r, 3);
    double stretch2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        double row = 0.0;
        for (int j = 0; j < 3; ++j)
            row += std::fabs(a(0, i) * a(0, j) + a(1, i) * a(1, j) + a(2, i) * a(2, j));
        stretch2 = std::max(stretch2, row);
    }
    const double radius = std::sqrt(stretch2) * ball[3];
    const double away = std::sqrt(b.centre[0] * b.centre[0] + b.centre[1] * b.centre[1] + b.centre[2] * b.centre[2])
                      + std::fabs(a(0, 3)) + std::fabs(a(1, 3)) + std::fabs(a(2, 3));
    constexpr double kMargin = 1.0e-4;
    b.radius = radius + kMargin * (radius + away);
    b.originPad = kMargin;
    b.bits = GroupBits(group);
    return b;
}

// The inverse of the affine transform `m` (column-major, column vectors) in double precision:
// the upper 3x3 column-major, then the translation. False for a transform without one.
bool WorldToObject(const float m[16], double out[12])
{
    const Cofactors k = CofactorsOf(m);
    if (!(std::fabs(k.det) > 0.0) || !std::isfinite(k.det))
        return false;
    // Entry (r, c) of the inverse is cof(c, r) / det.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out[c * 3 + r] = k.cof[c][r] / k.det;
    for (int r = 0; r < 3; ++r)
        out[9 + r] = -(out[r] * m[12] + out[3 + r] * m[13] + out[6 + r] * m[14]);
    return true;
}

}

Mesh::~Mesh()
{
    if (scene)
        rtcReleaseScene(scene);
}

// Embree's acceleration structures of large meshes are walked by scattered rays: on huge pages
// (which this system grants only where asked) far fewer of their reads miss the TLB.
Scene::Scene() : _device(rtcNewDevice("hugepages=1")) {}

Scene::~Scene()
{
    _instances.clear();
    _meshes.clear();
    if (_top)
        rtcReleaseScene(_top);
    if (_device)
        rtcReleaseDevice(_device);
}

void Scene::Problem(BKenum code, std::uint32_t id, const std::string& text)
{
    _problems.push_back(SceneProblem{code, "primitive " + std::to_string(id) + ": " + text});
}

void Scene::LeftOut(const api::Primitive& p, std::uint32_t id, const std::string& text)
{
    std::string& now = _leftOutNow[id];
    if (now.empty())
        now = "primitive " + std::to_string(id) + (p.name.empty() ? "" : " (\"" + p.name + "\")") + ": " + text;
    else
        now += "; " + text;
}

void Scene::KeepLeftOut()
{
    _leftOut.swap(_leftOutNow);
    _leftOutNow.clear();
}

void Scene::CheckAttribute(const api::Primitive& p, std::uint32_t id, const std::string& name)
{
    int location = -1;
    for (const bksl::AttributeInfo& a : p.program->attributes)
        if (a.name == name)
            location = a.location;
    auto it = p.attributes.find(location);
    if (it == p.attributes.end())
        return;
    const api::AttributeBinding& b = it->second;
    // Bindings still in the making (the draw may come before the buffers) are not judged.
    if (b.source != api::AttributeBinding::Source::Buffer || !b.vertices || !b.indices || b.vertices->deleted
        || b.indices->deleted || b.offset < 0 || b.indexOffset < 0 || b.stride < 0 || b.indexStride < 0)
        return;
    const std::size_t indexBytes = IndexBytes(b.indexType);
    if (!indexBytes || p.drawCount <= 0)
        return;
    const std::size_t elementBytes = static_cast<std::size_t>(std::clamp(b.size, 1, 4)) * 4;
    const std::size_t vbytes = b.vertices->storage.Size();
    const std::size_t voff = static_cast<std::size_t>(b.offset);
    if (vbytes < voff + elementBytes) {
        Problem(BK_INVALID_OPERATION, id, "attribute '" + name + "' starts at byte " + std::to_string(voff)
                                              + ", past the end of its " + std::to_string(vbytes) + "-byte vertex buffer");
        return;
    }
    const std::size_t istride = b.indexStride ? static_cast<std::size_t>(b.indexStride) : indexBytes;
    const std::size_t ibytes = b.indices->storage.Size();
    const std::size_t ioff = static_cast<std::size_t>(b.indexOffset);
    const std::size_t count = static_cast<std::size_t>(p.drawCount);
    if (ibytes < ioff + (count - 1) * istride + indexBytes)
        Problem(BK_INVALID_OPERATION, id, "the draw's " + std::to_string(count) + " indices reach past the end of the "
                                              + std::to_string(ibytes) + "-byte index buffer of attribute '" + name + "'");
}

std::shared_ptr<Mesh> Scene::MeshFor(api::Primitive& p, std::uint32_t id)
{
    int location = -1;
    for (const bksl::AttributeInfo& a : p.program->attributes)
        if (a.name == "a_Position")
            location = a.location;
    auto it = p.attributes.find(location);
    if (it == p.attributes.end())
        return nullptr;
    const std::size_t problemsBefore = _problems.size();
    CheckAttribute(p, id, "a_Position");
    if (_problems.size() != problemsBefore)
        return nullptr;
    const api::AttributeBinding& b = it->second;
    if (b.source != api::AttributeBinding::Source::Buffer || !b.vertices || !b.indices || b.vertices->deleted
        || b.indices->deleted || b.size != 3 || b.type != BK_FLOAT || b.offset < 0 || b.indexOffset < 0 || b.stride < 0
        || b.indexStride < 0)
        return nullptr;
    const std::size_t indexBytes = IndexBytes(b.indexType);
    if (!indexBytes)
        return nullptr;
    const std::size_t stride = b.stride ? static_cast<std::size_t>(b.stride) : 12;
    const std::size_t istride = b.indexStride ? static_cast<std::size_t>(b.indexStride) : indexBytes;
    const std::size_t vbytes = b.vertices->storage.Size();
    const std::size_t voff = static_cast<std::size_t>(b.offset);
    const std::size_t ioff = static_cast<std::size_t>(b.indexOffset);
    const std::size_t triangles = static_cast<std::size_t>(p.drawCount) / 3;
    if (stride < 12 || istride < indexBytes || triangles == 0)
        return nullptr;
    const std::size_t indexCount = triangles * 3;

    const MeshKey key{b.vertices, b.vertices->version, b.indices, b.indices->version, b.offset, b.stride,
                      b.indexOffset, b.indexStride, static_cast<long long>(b.indexType) << 32 | static_cast<long long>(p.drawCount)};
    // A buffer mapped for writing can change in place before its unmap makes a new version: a mesh
    // must not share it then, or Embree would read what the caller writes (indices far past the
    // vertices among it) instead of what was checked. Such a mesh is built again, as a copy.
    const auto writable = [](const api::Buffer& buffer) { return buffer.mapped && buffer.mapAccess != BK_READ_ONLY; };
    const bool verticesWritable = writable(*b.vertices);
    const bool indicesWritable = writable(*b.indices);
    auto found = _meshes.find(key);
    std::shared_ptr<Mesh> mesh = found != _meshes.end() ? found->second : nullptr;
    if (mesh && ((verticesWritable && mesh->vertices.Shared()) || (indicesWritable && mesh->indices.Shared())))
        mesh = nullptr;
    if (!mesh) {
        mesh = std::make_shared<Mesh>();
        mesh->vertexCount = (vbytes - voff - 12) / stride + 1;
        // Embree takes packed, aligned float triples and uint32 triples as they lie in the
        // buffers: those are shared, not copied (the storage's tail padding covers the 16-byte
        // load of the last vertex). The blocks stay allocated while the mesh holds them, and a
        // change of the buffers gives another key, so the mesh is built anew.
        const bool shareVertices = stride == 12 && voff % 4 == 0 && !verticesWritable;
        const bool shareIndices = indexBytes == 4 && istride == 4 && ioff % 4 == 0 && !indicesWritable;
        const std::byte* vsrc = b.vertices->storage.Data() + voff;
        if (shareVertices) {
            // With the padding float the copy would have.
            mesh->vertices.Share(b.vertices->storage.Block(), reinterpret_cast<const float*>(vsrc), mesh->vertexCount * 3 + 1);
        } else {
            // Embree reads vertices with 16-byte loads: one float of padding after the last.
            float* to = mesh->vertices.Own(mesh->vertexCount * 3 + 1);
            for (std::size_t v = 0; v < mesh->vertexCount; ++v)
                std::memcpy(&to[v * 3], vsrc + v * stride, 12);
            to[mesh->vertexCount * 3] = 0.0f;
        }
        const float* vertices = mesh->vertices.data();
        std::vector<char> usable(mesh->vertexCount);
        for (std::size_t v = 0; v < mesh->vertexCount; ++v) {
            const float* at = &vertices[v * 3];
            usable[v] = std::fabs(at[0]) <= kMaxSceneCoordinate && std::fabs(at[1]) <= kMaxSceneCoordinate
                        && std::fabs(at[2]) <= kMaxSceneCoordinate;
        }
        const std::byte* isrc = b.indices->storage.Data() + ioff;
        // The triangle t as the buffer has it; ok when Embree can take it.
        const auto read = [&](std::size_t t, std::uint32_t tri[3], bool& present, bool& ok) {
            present = ok = true;
            for (int k = 0; k < 3; ++k) {
                const std::byte* at = isrc + (t * 3 + static_cast<std::size_t>(k)) * istride;
                std::uint32_t v = 0;
                if (indexBytes == 4)
                    std::memcpy(&v, at, 4);
                else if (indexBytes == 2) {
                    std::uint16_t s;
                    std::memcpy(&s, at, 2);
                    v = s;
                } else {
                    v = static_cast<std::uint8_t>(*at);
                }
                present = present && v < mesh->vertexCount;
                ok = ok && present && usable[v];
                tri[k] = v;
            }
        };
        for (std::size_t t = 0; t < triangles; ++t) {
            std::uint32_t tri[3];
            bool present, ok;
            read(t, tri, present, ok);
            mesh->missingVertices += present ? 0 : 1;
            mesh->unusableVertices += present && !ok ? 1 : 0;
            if (ok)
                for (int k = 0; k < 3; ++k)
                    for (int c = 0; c < 3; ++c)
                        mesh->extent = std::max(mesh->extent, static_cast<double>(std::fabs(vertices[tri[k] * 3 + static_cast<std::size_t>(c)])));
        }
        if (shareIndices && !mesh->missingVertices && !mesh->unusableVertices) {
            mesh->indices.Share(b.indices->storage.Block(), reinterpret_cast<const std::uint32_t*>(isrc), indexCount);
        } else {
            std::uint32_t* to = mesh->indices.Own(indexCount);
            for (std::size_t t = 0; t < triangles; ++t) {
                std::uint32_t tri[3];
                bool present, ok;
                read(t, tri, present, ok);
                // A triangle the tracer cannot take is left out (made degenerate on vertex 0).
                for (int k = 0; k < 3; ++k)
                    to[t * 3 + static_cast<std::size_t>(k)] = ok ? tri[k] : 0;
            }
        }
        mesh->scene = rtcNewScene(_device);
        RTCGeometry g = rtcNewGeometry(_device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree only reads a triangle mesh's buffers.
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, const_cast<float*>(mesh->vertices.data()), 0, 12, mesh->vertexCount);
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, const_cast<std::uint32_t*>(mesh->indices.data()), 0, 12, triangles);
        rtcCommitGeometry(g);
        rtcAttachGeometry(mesh->scene, g);
        rtcReleaseGeometry(g);
        // Which faces have the mesh behind them is worked out beside Embree's build.
        // The check only saves tracing: without the memory or a thread for it, the mesh is traced
        // whole.
        const auto findSupport = [&mesh, triangles] {
            try {
                mesh->support = SupportPlanes::For(mesh->vertices.data(), mesh->vertexCount, mesh->indices.data(), triangles, mesh->extent);
            } catch (const std::bad_alloc&) {
                mesh->support.reset();
            }
            if (mesh->support)
                BallOf(mesh->vertices.data(), mesh->vertexCount, mesh->ball);
        };
        std::thread support;
        if (!mesh->missingVertices && !mesh->unusableVertices && triangles >= SupportPlanes::kMinTriangles) {
            try {
                support = std::thread(findSupport);
            } catch (const std::system_error&) {
            }
        }
        rtcCommitScene(mesh->scene);
        if (support.joinable())
            support.join();
        ++_builds;
        _meshes.insert_or_assign(key, mesh);
    }
    if (mesh->missingVertices)
        Problem(BK_INVALID_OPERATION, id, std::to_string(mesh->missingVertices) + " of its triangles name vertices past the "
                                              + std::to_string(mesh->vertexCount) + " of attribute 'a_Position' and are left out");
    if (mesh->unusableVertices)
        LeftOut(p, id, std::to_string(mesh->unusableVertices) + " of its " + std::to_string(triangles)
                        + " triangles have a vertex that is not a number or lies beyond +-1e17 and are left out");
    return mesh;
}

void Scene::Update(const std::vector<std::uint32_t>& ids, const std::vector<api::Primitive*>& primitives)
{
    if (!_device)
        return;
    _problems.clear();
    // The primitives that can be placed, and how far the scene reaches from the origin: the rays
    // the tracer takes follow it, and so does which instances their inverse can take.
    struct Candidate
    {
        std::uint32_t primitive;
        std::uint32_t index;
        std::shared_ptr<Mesh> mesh;
    };
    std::vector<Candidate> candidates;
    double extent = 0.0;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const std::uint32_t id = ids[index];
        api::Primitive& p = *primitives[index];
        if (!p.visible || p.drawCount < 3 || p.drawMode != BK_TRIANGLES || !p.program || !p.program->linked)
            continue;
        const auto primitive = static_cast<std::uint32_t>(id);
        std::shared_ptr<Mesh> mesh = MeshFor(p, primitive);
        for (const bksl::AttributeInfo& a : p.program->attributes)
            if (a.name != "a_Position")
                CheckAttribute(p, primitive, a.name);
        if (!mesh)
            continue;
        const double world = WorldReach(p.objectToWorld, mesh->extent);
        if (world == std::numeric_limits<double>::infinity()) {
            LeftOut(p, primitive, "its transform carries its geometry beyond +-1e17, out of the tracer's reach; it is left out");
            continue;
        }
        extent = std::max(extent, world);
        candidates.push_back(Candidate{primitive, static_cast<std::uint32_t>(index), std::move(mesh)});
    }
    KeepLeftOut();
    _rayReach = static_cast<float>(std::clamp(extent * kRayReachPerExtent, double{kMinRayReach}, double{kMaxRayReach}));
    std::vector<Instance> instances;
    std::vector<float> signature;
    unsigned groups = 1;
    std::vector<GroupBall> balls;
    for (Candidate& c : candidates) {
        const api::Primitive& p = *primitives[c.index];
        if (!Traceable(p.objectToWorld, _rayReach))
            continue;
        Instance inst;
        inst.primitive = c.primitive;
        inst.index = c.index;
        inst.mesh = std::move(c.mesh);
        std::memcpy(inst.objectToWorld, p.objectToWorld, sizeof inst.objectToWorld);
        const float det = NormalMatrix(inst.objectToWorld, inst.normalMatrix);
        // World winding = object winding times the sign of det; front is counter-clockwise in
        // world space unless the primitive says clockwise.
        inst.flipNormal = (det < 0.0f) != (p.frontFace == BK_CW);
        if (inst.mesh->support && groups < kMaskGroups && WorldToObject(inst.objectToWorld, inst.worldToObject))
            inst.group = groups++;
        if (inst.group)
            balls.push_back(WorldBall(inst.mesh->ball, inst.objectToWorld, inst.group));
        signature.push_back(static_cast<float>(c.primitive));
        const auto bits = reinterpret_cast<std::uintptr_t>(inst.mesh.get());
        signature.push_back(static_cast<float>(bits & 0xFFFFFFu));
        signature.push_back(static_cast<float>((bits >> 24) & 0xFFFFFFu));
        signature.push_back(static_cast<float>(bits >> 48));
        signature.push_back(p.occluder ? 1.0f : 0.0f);
        signature.insert(signature.end(), inst.objectToWorld, inst.objectToWorld + 16);
        instances.push_back(std::move(inst));
    }
    // Meshes no primitive draws any more are let go.
    std::set<const Mesh*> used;
    for (const Instance& i : instances)
        used.insert(i.mesh.get());
    for (auto it = _meshes.begin(); it != _meshes.end();)
        it = used.count(it->second.get()) ? std::next(it) : _meshes.erase(it);

    if (_top && signature.size() == _signature.size()
        && (signature.empty() || std::memcmp(signature.data(), _signature.data(), signature.size() * sizeof(float)) == 0)) {
        _instances = std::move(instances);
        _balls = std::move(balls);
        return;
    }
    if (_top)
        rtcReleaseScene(_top);
    _top = rtcNewScene(_device);
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const Instance& inst = instances[i];
        RTCGeometry g = rtcNewGeometry(_device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(g, inst.mesh->scene);
        rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, inst.objectToWorld);
        const api::Primitive& p = *primitives[inst.index];
        rtcSetGeometryMask(g, GroupBits(inst.group) & (p.occluder ? ~0u : kMaskVisible));
        rtcCommitGeometry(g);
        rtcAttachGeometryByID(_top, g, static_cast<unsigned>(i));
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(_top);
    ++_builds;
    _instances = std::move(instances);
    _balls = std::move(balls);
    _signature = std::move(signature);
}

}
