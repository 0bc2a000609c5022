// Tangent frames of a mesh's texture-coordinate channels.
//
// A tangent vertex is one distinct (coordinate index, normal index) pair among the mesh's face
// corners: a texture seam or a hard normal edge splits the frame, smooth continuous regions share
// and average it. Everything is read back from the mesh's own buffers, which were checked when
// they were built, so the partition and face counts come from the mesh's index streams too.

#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "core/Assert.h"
#include "core/Vector.h"
#include "entities/MeshPrimitive.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

namespace Corvane::Entities {

namespace {

using Access = BKBufferMapping::Access;
using BindPoint = BKBufferMapping::BindPoint;

// A read-only or read-write view of a whole buffer as elements of T.
template <class T>
class BufferView
{
public:
    BufferView(IBKBuffer* buffer, Access access, BindPoint bindPoint)
        : _mapping(buffer, access, bindPoint),
          _size(buffer && _mapping.GetMap() ? buffer->GetSize() / sizeof(T) : 0)
    {
    }

    T* Data() { return static_cast<T*>(_mapping.GetMap()); }
    size_t Size() const { return _size; }

private:
    BKBufferMapping _mapping;
    size_t _size;
};

// One slot of a coordinate vertex's block: the normal index met with it and the tangent vertex
// given to that pair.
struct MapEntry
{
    int normal;
    int tangentVertex;
};

void ReportMapError()
{
    const bool found = false;
    CORVANE_ASSERT(found, "Error generating tangent index map");
}

// The frame of one face in the texture directions s and t of its corners' coordinates, each
// vector of unit length or zero.
void FaceFrame(const Vector3f p[3], const Vector3f c[3], int s, int t, Vector3f& tangent, Vector3f& bitangent)
{
    const Vector3f e0 = p[0] - p[2];
    const Vector3f e1 = p[1] - p[2];
    const float ds0 = c[0][s] - c[2][s];
    const float ds1 = c[1][s] - c[2][s];
    const float dt0 = c[0][t] - c[2][t];
    const float dt1 = c[1][t] - c[2][t];
    const float det = dt1 * ds0 - dt0 * ds1;
    if (det != 0.0f || std::isnan(det)) {
        tangent = (e0 * dt1 - e1 * dt0) / det;
        bitangent = (e1 * ds0 - e0 * ds1) / det;
    } else {
        // No texture directions on this face: any tangent in its plane will do.
        const Vector3f n = e0.CrossProd(e1);
        if (std::fabs(n.x) > std::fabs(n.y))
            tangent = Vector3f(-n.z, 0.0f, n.x) / std::sqrt(n.x * n.x + n.z * n.z);
        else
            tangent = Vector3f(0.0f, n.z, -n.y) / std::sqrt(n.y * n.y + n.z * n.z);
        bitangent = n.CrossProd(tangent);
    }
    tangent.Normalize();
    bitangent.Normalize();
}

}

bool MeshPrimitive::_BuildTangents(int channel)
{
    auto coords = _coords.find(channel);
    if (coords == _coords.end() || !coords->second.vertices || !coords->second.indices || !_positions.indices)
        return false;
    TangentStreams streams;
    std::vector<int> counts(static_cast<size_t>(_positions.indices->GetNumPartitions()));
    for (size_t p = 0; p < counts.size(); ++p)
        counts[p] = _positions.indices->GetNumElements(static_cast<int>(p));
    streams.indices = std::make_unique<IndexStream>(_pContext);
    if (!streams.indices->Init(std::move(counts)))
        return false;
    int tangentCount = 0;
    if (!_BuildTangentIndexMap(coords->second, *streams.indices, tangentCount))
        return false;
    for (auto& frame : streams.frames) {
        frame = std::make_unique<VertexStream>(_pContext);
        if (!frame->Init(tangentCount))
            return false;
    }
    if (!_ComputeTangentFrames(coords->second, streams, 0))
        return false;
    _tangents[channel] = std::move(streams);
    return true;
}

bool MeshPrimitive::_BuildTangentIndexMap(const StreamPair& coords, const IndexStream& tangentIndices, int& tangentCount)
{
    tangentCount = 0;
    if (!_positions.vertices || _positions.vertices->GetNumElements() == 0)
        return true;
    if (!_normals.indices)
        return false;
    const size_t coordCount = static_cast<size_t>(coords.vertices->GetNumElements());
    const int partitions = tangentIndices.GetNumPartitions();

    // blockStart[v] .. blockStart[v + 1] are the entries of coordinate vertex v, one per corner
    // that uses it.
    std::vector<size_t> blockStart(coordCount + 1, 0);
    for (int p = 0; p < partitions; ++p) {
        const size_t n = static_cast<size_t>(std::max(coords.indices->GetNumElements(p), 0));
        if (n == 0)
            continue;
        BufferView<const uint32_t> coordIndices(coords.indices->GetBuffer(p), BKBufferMapping::kAccess_ReadOnly,
                                                BKBufferMapping::kBindPoint_ElementArray);
        if (!coordIndices.Data() || coordIndices.Size() < n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = coordIndices.Data()[i];
            if (v >= coordCount) {
                ReportMapError();
                return false;
            }
            ++blockStart[v + 1];
        }
    }
    for (size_t v = 0; v < coordCount; ++v)
        blockStart[v + 1] += blockStart[v];

    // Entries are written before they are read (a block fills from its start), so they need no
    // clearing; at a million faces that saves a pass over tens of megabytes.
    std::unique_ptr<MapEntry[]> entries(new MapEntry[blockStart[coordCount]]);
    std::vector<uint32_t> used(coordCount, 0);
    int next = 0;
    for (int p = 0; p < partitions; ++p) {
        const int n = _normals.indices->GetNumElements(p);
        if (n <= 0)
            continue;
        if (coords.indices->GetNumElements(p) != n || tangentIndices.GetNumElements(p) != n)
            return false;
        BufferView<const uint32_t> normalIndices(_normals.indices->GetBuffer(p), BKBufferMapping::kAccess_ReadOnly,
                                                 BKBufferMapping::kBindPoint_ElementArray);
        BufferView<const uint32_t> coordIndices(coords.indices->GetBuffer(p), BKBufferMapping::kAccess_ReadOnly,
                                                BKBufferMapping::kBindPoint_ElementArray);
        BufferView<uint32_t> out(tangentIndices.GetBuffer(p), BKBufferMapping::kAccess_ReadWrite,
                                 BKBufferMapping::kBindPoint_ElementArray);
        const size_t corners = static_cast<size_t>(n);
        if (normalIndices.Size() < corners || coordIndices.Size() < corners || out.Size() < corners)
            return false;
        for (size_t i = 0; i < corners; ++i) {
            const uint32_t c = coordIndices.Data()[i];
            const int normal = static_cast<int>(normalIndices.Data()[i]);
            if (c >= coordCount) {
                ReportMapError();
                return false;
            }
            MapEntry* block = entries.get() + blockStart[c];
            const uint32_t filled = used[c];
            uint32_t e = 0;
            while (e < filled && block[e].normal != normal)
                ++e;
            if (e == filled) {
                if (filled >= blockStart[c + 1] - blockStart[c] || next == INT_MAX) {
                    ReportMapError();
                    return false;
                }
                block[e] = {normal, next++};
                ++used[c];
            }
            out.Data()[i] = static_cast<uint32_t>(block[e].tangentVertex);
        }
    }
    tangentCount = next;
    return true;
}

bool MeshPrimitive::_ComputeTangentFrames(const StreamPair& coords, TangentStreams& tangents, int component)
{
    if (!tangents.frames[0] || !tangents.frames[1] || !tangents.indices || !_positions.vertices ||
        !_positions.indices || !coords.vertices || !coords.indices)
        return false;
    const int s = component;
    const int t = (component + 1) % 3;
    const size_t tangentCount = static_cast<size_t>(tangents.frames[0]->GetNumElements());
    const size_t positionCount = static_cast<size_t>(_positions.vertices->GetNumElements());
    const size_t coordCount = static_cast<size_t>(coords.vertices->GetNumElements());

    BufferView<const Vector3f> positions(_positions.vertices->GetBuffer(), BKBufferMapping::kAccess_ReadOnly,
                                         BKBufferMapping::kBindPoint_Array);
    BufferView<const Vector3f> uvq(coords.vertices->GetBuffer(), BKBufferMapping::kAccess_ReadOnly,
                                   BKBufferMapping::kBindPoint_Array);
    BufferView<Vector3f> frames[2] = {
        {tangents.frames[0]->GetBuffer(), BKBufferMapping::kAccess_ReadWrite, BKBufferMapping::kBindPoint_Array},
        {tangents.frames[1]->GetBuffer(), BKBufferMapping::kAccess_ReadWrite, BKBufferMapping::kBindPoint_Array}};
    if (!positions.Data() || !uvq.Data() || !frames[0].Data() || !frames[1].Data() ||
        positions.Size() < positionCount || uvq.Size() < coordCount || frames[0].Size() < tangentCount ||
        frames[1].Size() < tangentCount)
        return false;
    Vector3f* tangent = frames[0].Data();
    Vector3f* bitangent = frames[1].Data();
    std::fill(tangent, tangent + tangentCount, Vector3f());
    std::fill(bitangent, bitangent + tangentCount, Vector3f());

    for (int p = 0; p < _positions.indices->GetNumPartitions(); ++p) {
        const int n = _positions.indices->GetNumElements(p);
        if (n <= 0)
            continue;
        if (coords.indices->GetNumElements(p) != n || tangents.indices->GetNumElements(p) != n)
            return false;
        const size_t corners = static_cast<size_t>(n);
        BufferView<const uint32_t> pi(_positions.indices->GetBuffer(p), BKBufferMapping::kAccess_ReadOnly,
                                      BKBufferMapping::kBindPoint_ElementArray);
        BufferView<const uint32_t> ci(coords.indices->GetBuffer(p), BKBufferMapping::kAccess_ReadOnly,
                                      BKBufferMapping::kBindPoint_ElementArray);
        BufferView<const uint32_t> ti(tangents.indices->GetBuffer(p), BKBufferMapping::kAccess_ReadOnly,
                                      BKBufferMapping::kBindPoint_ElementArray);
        if (pi.Size() < corners || ci.Size() < corners || ti.Size() < corners)
            return false;
        for (size_t f = 0; f + 2 < corners; f += 3) {
            Vector3f p3[3];
            Vector3f c3[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t pk = pi.Data()[f + k];
                const uint32_t ck = ci.Data()[f + k];
                if (pk >= positionCount || ck >= coordCount || ti.Data()[f + k] >= tangentCount)
                    return false;
                p3[k] = positions.Data()[pk];
                c3[k] = uvq.Data()[ck];
            }
            Vector3f faceTangent;
            Vector3f faceBitangent;
            FaceFrame(p3, c3, s, t, faceTangent, faceBitangent);
            for (int k = 0; k < 3; ++k) {
                tangent[ti.Data()[f + k]] += faceTangent;
                bitangent[ti.Data()[f + k]] += faceBitangent;
            }
        }
    }
    for (size_t v = 0; v < tangentCount; ++v) {
        tangent[v].Normalize();
        bitangent[v].Normalize();
    }
    return true;
}

bool MeshPrimitive::_RecomputeTangents()
{
    for (auto& [channel, streams] : _tangents) {
        if (!_RecomputeTangents(channel))
            return false;
    }
    return true;
}

bool MeshPrimitive::_RecomputeTangents(int channel)
{
    auto tangents = _tangents.find(channel);
    auto coords = _coords.find(channel);
    if (tangents == _tangents.end() || coords == _coords.end())
        return false;
    return _ComputeTangentFrames(coords->second, tangents->second, 0);
}

bool MeshPrimitive::_RebuildTangents(int channel)
{
    _tangents.erase(channel);
    return _BuildTangents(channel);
}

}
