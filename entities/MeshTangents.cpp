// Tangent frames of a mesh's texture-coordinate channels.
//
// A tangent vertex is one distinct (coordinate index, normal index) pair among the mesh's face
// corners: a texture seam or a hard normal edge splits the frame, smooth continuous regions share
// and average it. Where normals and coordinates share one index stream, each pair is (c, c), so
// the coordinate vertices themselves are the tangent vertices. Everything is read back from the
// mesh's own buffers, which were checked when they were built, so the partition and face counts
// come from the mesh's index streams too.

#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "core/Assert.h"
#include "core/Vector.h"
#include "entities/MeshPrimitive.h"
#include "entities/ParallelFor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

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

// A further (coordinate, normal) pair of a coordinate vertex: the normal index and the tangent
// vertex given to the pair.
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

// Vector3f::Normalize's arithmetic, inline: it runs twice for every face and every tangent vertex.
inline void Normalize(Vector3f& v)
{
    const float s = v.x * v.x + v.y * v.y + v.z * v.z;
    if (s > 0.0f) {
        const float k = 1.0f / std::sqrt(s);
        v.x *= k;
        v.y *= k;
        v.z *= k;
    } else {
        v = Vector3f();
    }
}

// Tangent vertices one thread sums at least; a mesh up to this size is summed on the calling thread.
constexpr size_t kSumVertices = 65536;

// The lowest and highest tangent vertex of a run of kSpanFaces faces.
constexpr size_t kSpanFaces = 1024;
struct Span
{
    uint32_t low = UINT32_MAX;
    uint32_t high = 0;
};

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
    Normalize(tangent);
    Normalize(bitangent);
}

}

bool MeshPrimitive::_BuildTangents(int channel)
{
    auto coords = _coords.find(channel);
    if (coords == _coords.end() || !coords->second.vertices || !coords->second.indices || !_positions.indices)
        return false;
    TangentStreams streams;
    int tangentCount = 0;
    if (_normals.indices == coords->second.indices && _positions.vertices &&
        _positions.vertices->GetNumElements() > 0) {
        // Normals and coordinates share their faces, so every corner's pair is (c, c): the
        // coordinate vertices are the tangent vertices, and the faces serve the frames as well.
        streams.indices = coords->second.indices;
        tangentCount = coords->second.vertices->GetNumElements();
    } else {
        std::vector<int> counts(static_cast<size_t>(_positions.indices->GetNumPartitions()));
        for (size_t p = 0; p < counts.size(); ++p)
            counts[p] = _positions.indices->GetNumElements(static_cast<int>(p));
        streams.indices = std::make_shared<IndexStream>(_pContext);
        if (!streams.indices->Init(std::move(counts)))
            return false;
        if (!_BuildTangentIndexMap(coords->second, *streams.indices, tangentCount))
            return false;
    }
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

// Tangent vertices are numbered in the order their (coordinate, normal) pair first occurs,
// partition by partition and corner by corner. Most coordinate vertices meet a single normal, so
// each keeps its first pair in place and only further pairs (hard edges) go to an overflow list:
// the working memory grows with the coordinate count, not with the corner count.
bool MeshPrimitive::_BuildTangentIndexMap(const StreamPair& coords, const IndexStream& tangentIndices, int& tangentCount)
{
    tangentCount = 0;
    if (!_positions.vertices || _positions.vertices->GetNumElements() == 0)
        return true;
    if (!_normals.indices)
        return false;
    const size_t coordCount = static_cast<size_t>(coords.vertices->GetNumElements());
    const int partitions = tangentIndices.GetNumPartitions();

    struct FirstPair
    {
        int normal = -1; // -1: the coordinate vertex has not occurred yet
        int tangentVertex = 0;
        int overflow = -1; // first further pair in `more`, -1 for none
    };
    std::vector<FirstPair> first(coordCount);
    std::vector<MapEntry> more;
    std::vector<int> moreNext;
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
            const uint32_t normalIndex = normalIndices.Data()[i];
            if (c >= coordCount || normalIndex > static_cast<uint32_t>(INT_MAX) || next == INT_MAX) {
                ReportMapError();
                return false;
            }
            const int normal = static_cast<int>(normalIndex);
            FirstPair& pair = first[c];
            int vertex = -1;
            if (pair.normal == normal) {
                vertex = pair.tangentVertex;
            } else if (pair.normal < 0) {
                pair.normal = normal;
                pair.tangentVertex = vertex = next++;
            } else {
                int* link = &pair.overflow;
                while (*link >= 0 && more[static_cast<size_t>(*link)].normal != normal)
                    link = &moreNext[static_cast<size_t>(*link)];
                if (*link >= 0) {
                    vertex = more[static_cast<size_t>(*link)].tangentVertex;
                } else {
                    vertex = next++;
                    *link = static_cast<int>(more.size());
                    more.push_back({normal, vertex});
                    moreNext.push_back(-1);
                }
            }
            out.Data()[i] = static_cast<uint32_t>(vertex);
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
    ParallelFor(tangentCount, kFacesPerChunk, [&](size_t begin, size_t end, size_t) {
        std::fill(tangent + begin, tangent + end, Vector3f());
        std::fill(bitangent + begin, bitangent + end, Vector3f());
    });

    static_assert(kFacesPerChunk % kSpanFaces == 0);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t sumVertices = std::max(kSumVertices, (tangentCount + cores - 1) / cores);
    std::vector<Vector3f> faceFrames;
    for (int p = 0; p < _positions.indices->GetNumPartitions(); ++p) {
        const int n = _positions.indices->GetNumElements(p);
        if (n <= 0)
            continue;
        if (coords.indices->GetNumElements(p) != n || tangents.indices->GetNumElements(p) != n)
            return false;
        const size_t corners = static_cast<size_t>(n);
        // A buffer is mapped once however many of the three index streams share it.
        IBKBuffer* const buffers[3] = {_positions.indices->GetBuffer(p), coords.indices->GetBuffer(p),
                                       tangents.indices->GetBuffer(p)};
        std::optional<BufferView<const uint32_t>> views[3];
        const uint32_t* data[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int same = buffers[k] == buffers[0] ? 0 : buffers[k] == buffers[1] ? 1 : k;
            if (same == k) {
                views[k].emplace(buffers[k], BKBufferMapping::kAccess_ReadOnly, BKBufferMapping::kBindPoint_ElementArray);
                if (views[k]->Size() < corners)
                    return false;
                data[k] = views[k]->Data();
            } else {
                data[k] = data[same];
            }
        }
        const size_t faces = corners / 3;
        const uint32_t* positionIndex = data[0];
        const uint32_t* coordIndex = data[1];
        const uint32_t* tangentIndex = data[2];

        // The faces' own frames on all threads, a block at a time so that the frames in waiting
        // take little memory; then summed face after face for each vertex, so the sums come out
        // the same on every machine and with any number of threads.
        const size_t blockFaces = std::min(faces, kFrameBlockFaces);
        faceFrames.resize(2 * blockFaces);
        std::vector<char> badChunks(ParallelChunks(blockFaces, kFacesPerChunk), 0);
        std::vector<Span> spans(ParallelChunks(blockFaces, kSpanFaces));
        for (size_t first = 0; first < faces; first += blockFaces) {
            const size_t count = std::min(blockFaces, faces - first);
            ParallelFor(count, kFacesPerChunk, [&](size_t begin, size_t end, size_t chunk) {
                for (size_t b = begin; b < end; ++b) {
                    const size_t f = first + b;
                    // Chunks start on a span's first face, so each span has one writer.
                    Span& span = spans[b / kSpanFaces];
                    if (b % kSpanFaces == 0)
                        span = Span{};
                    Vector3f p3[3];
                    Vector3f c3[3];
                    for (size_t k = 0; k < 3; ++k) {
                        const uint32_t pk = positionIndex[3 * f + k];
                        const uint32_t ck = coordIndex[3 * f + k];
                        const uint32_t tk = tangentIndex[3 * f + k];
                        if (pk >= positionCount || ck >= coordCount || tk >= tangentCount) {
                            badChunks[chunk] = 1;
                            return;
                        }
                        span.low = std::min(span.low, tk);
                        span.high = std::max(span.high, tk);
                        p3[k] = positions.Data()[pk];
                        c3[k] = uvq.Data()[ck];
                    }
                    FaceFrame(p3, c3, s, t, faceFrames[2 * b], faceFrames[2 * b + 1]);
                }
            });
            if (std::find(badChunks.begin(), badChunks.end(), 1) != badChunks.end())
                return false;
            // Each thread sums one range of tangent vertices and reads the faces in order, so
            // each vertex's sum is made in the order one thread would make it. Neighbouring faces
            // mostly use neighbouring vertices: a thread skips the spans of faces that use none of
            // its range.
            ParallelFor(tangentCount, sumVertices, [&](size_t low, size_t high, size_t) {
                for (size_t g = 0; g * kSpanFaces < count; ++g) {
                    if (spans[g].high < low || spans[g].low >= high)
                        continue;
                    const size_t spanEnd = std::min(count, (g + 1) * kSpanFaces);
                    const uint32_t* corner = tangentIndex + 3 * (first + g * kSpanFaces);
                    for (size_t b = g * kSpanFaces; b < spanEnd; ++b) {
                        for (size_t k = 0; k < 3; ++k, ++corner) {
                            const uint32_t v = *corner;
                            if (v < low || v >= high)
                                continue;
                            tangent[v] += faceFrames[2 * b];
                            bitangent[v] += faceFrames[2 * b + 1];
                        }
                    }
                }
            });
        }
    }
    ParallelFor(tangentCount, kFacesPerChunk, [&](size_t begin, size_t end, size_t) {
        for (size_t v = begin; v < end; ++v) {
            Normalize(tangent[v]);
            Normalize(bitangent[v]);
        }
    });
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
