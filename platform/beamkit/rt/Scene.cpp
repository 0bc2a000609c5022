#include "rt/Scene.h"

#include "api/Context.h"

#include <cmath>
#include <cstring>
#include <set>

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

// Inverse transpose of the upper 3x3 of a column-major 4x4, column-major 3x3. A singular matrix
// gives the plain upper 3x3 (normals of a flattened object are meaningless anyway).
float NormalMatrix(const float m[16], float out[9])
{
    auto a = [&](int r, int c) { return static_cast<double>(m[c * 4 + r]); };
    const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    const double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    const double c10 = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
    const double c11 = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
    const double c12 = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
    const double c20 = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
    const double c21 = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
    const double c22 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    const double det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
    if (std::fabs(det) < 1e-30) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                out[c * 3 + r] = static_cast<float>(a(r, c));
        return 0.0f;
    }
    // Cofactor matrix / det is the inverse transpose: entry (r, c) = cof(r, c) / det.
    const double cof[3][3] = {{c00, c01, c02}, {c10, c11, c12}, {c20, c21, c22}};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out[c * 3 + r] = static_cast<float>(cof[r][c] / det);
    return static_cast<float>(det);
}

}

Mesh::~Mesh()
{
    if (scene)
        rtcReleaseScene(scene);
}

Scene::Scene() : _device(rtcNewDevice(nullptr)) {}

Scene::~Scene()
{
    _instances.clear();
    _meshes.clear();
    if (_top)
        rtcReleaseScene(_top);
    if (_device)
        rtcReleaseDevice(_device);
}

std::shared_ptr<Mesh> Scene::MeshFor(api::Primitive& p)
{
    if (!p.program || !p.program->linked)
        return nullptr;
    int location = -1;
    for (const bksl::AttributeInfo& a : p.program->attributes)
        if (a.name == "a_Position")
            location = a.location;
    auto it = p.attributes.find(location);
    if (it == p.attributes.end())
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
    const std::size_t ibytes = b.indices->storage.Size();
    const std::size_t voff = static_cast<std::size_t>(b.offset);
    const std::size_t ioff = static_cast<std::size_t>(b.indexOffset);
    const std::size_t triangles = static_cast<std::size_t>(p.drawCount) / 3;
    if (stride < 12 || istride < indexBytes || triangles == 0 || vbytes < voff + 12)
        return nullptr;
    const std::size_t indexCount = triangles * 3;
    if (ibytes < ioff + (indexCount - 1) * istride + indexBytes)
        return nullptr;

    const MeshKey key{b.vertices, b.vertices->version, b.indices, b.indices->version, b.offset, b.stride,
                      b.indexOffset, b.indexStride, static_cast<long long>(b.indexType) << 32 | static_cast<long long>(p.drawCount)};
    if (auto found = _meshes.find(key); found != _meshes.end())
        return found->second;

    auto mesh = std::make_shared<Mesh>();
    mesh->vertexCount = (vbytes - voff - 12) / stride + 1;
    // Embree reads vertices with 16-byte loads: one float of padding after the last.
    mesh->vertices.resize(mesh->vertexCount * 3 + 1);
    const std::byte* vsrc = b.vertices->storage.Data() + voff;
    for (std::size_t v = 0; v < mesh->vertexCount; ++v)
        std::memcpy(&mesh->vertices[v * 3], vsrc + v * stride, 12);
    mesh->indices.resize(indexCount);
    const std::byte* isrc = b.indices->storage.Data() + ioff;
    for (std::size_t t = 0; t < triangles; ++t) {
        std::uint32_t tri[3];
        bool ok = true;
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
            ok = ok && v < mesh->vertexCount;
            tri[k] = v;
        }
        // A triangle naming a vertex the buffer does not hold is left out (degenerate).
        for (int k = 0; k < 3; ++k)
            mesh->indices[t * 3 + static_cast<std::size_t>(k)] = ok ? tri[k] : 0;
    }
    mesh->scene = rtcNewScene(_device);
    RTCGeometry g = rtcNewGeometry(_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, mesh->vertices.data(), 0, 12, mesh->vertexCount);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, mesh->indices.data(), 0, 12, triangles);
    rtcCommitGeometry(g);
    rtcAttachGeometry(mesh->scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(mesh->scene);
    ++_builds;
    _meshes.emplace(key, mesh);
    return mesh;
}

void Scene::Update(api::Context& context)
{
    if (!_device)
        return;
    std::vector<Instance> instances;
    std::vector<float> signature;
    for (std::size_t id = 0; id < context.primitives.size(); ++id) {
        api::Primitive& p = *context.primitives[id];
        if (!p.live || !p.visible || p.drawCount < 3 || p.drawMode != BK_TRIANGLES)
            continue;
        std::shared_ptr<Mesh> mesh = MeshFor(p);
        if (!mesh)
            continue;
        Instance inst;
        inst.primitive = static_cast<std::uint32_t>(id);
        inst.mesh = mesh;
        std::memcpy(inst.objectToWorld, p.objectToWorld, sizeof inst.objectToWorld);
        const float det = NormalMatrix(inst.objectToWorld, inst.normalMatrix);
        // World winding = object winding times the sign of det; front is counter-clockwise in
        // world space unless the primitive says clockwise.
        inst.flipNormal = (det < 0.0f) != (p.frontFace == BK_CW);
        signature.push_back(static_cast<float>(id));
        const auto bits = reinterpret_cast<std::uintptr_t>(mesh.get());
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
        const api::Primitive& p = *context.primitives[inst.primitive];
        rtcSetGeometryMask(g, kMaskVisible | (p.occluder ? kMaskOccluder : 0u));
        rtcCommitGeometry(g);
        rtcAttachGeometryByID(_top, g, static_cast<unsigned>(i));
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(_top);
    ++_builds;
    _instances = std::move(instances);
    _signature = std::move(signature);
}

}
