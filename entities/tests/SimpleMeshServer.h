/*
 * Answers a mesh's queries about counts, faces and vertex data from vectors held in one public
 * data object, which a test can change at any time. Counts come from an optional override if one
 * is set, else from the vectors, while face lookups and copies go by the vectors alone, so a false
 * count reaches the caller but does not cause a read outside them. Locks, unlocks and copies are
 * tallied for tests to check. Two helpers at the end build data whose attributes share one set of
 * faces.
 */
#pragma once

// A mesh server over plain arrays, for tests, benchmarks and the fuzz target. Every count and
// every face can be made to lie (negative, out of range, different from the arrays), as a host
// mesh arriving over the network might.

#include "core/Vector.h"
#include "entities/IMeshPrimitiveServer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Entities::Testing {

using Face = std::array<int, 3>;
using PartitionFaces = std::vector<std::vector<Face>>; // [partition][face]

struct CoordChannel
{
    std::vector<Vector3f> values;
    PartitionFaces faces;
    bool needsTangents = true;
    std::optional<int> count; // answered in place of values.size()
};

// The optional members change just the reported numbers. With three positions and a positionCount
// of 100, the server reports 100 but still copies at most three.
struct MeshData
{
    std::vector<Vector3f> positions;
    std::vector<Vector3f> normals;
    PartitionFaces positionFaces;
    PartitionFaces normalFaces;
    std::map<int, CoordChannel> channels;
    std::optional<int> partitionCount;    // in place of positionFaces.size()
    // May be shorter than the partition list; a missing or empty entry falls back to the real
    // size.
    std::vector<std::optional<int>> faceCounts; // per partition, in place of positionFaces[p].size()
    std::optional<int> positionCount;
    std::optional<int> normalCount;
    std::optional<int> channelCount;      // in place of one past the highest channel
};

class SimpleMeshServer : public IMeshPrimitiveServer
{
public:
    SimpleMeshServer() = default;
    explicit SimpleMeshServer(MeshData meshData, bool* deletedFlag = nullptr)
        : data(std::move(meshData)), deleted(deletedFlag)
    {
    }

    // The server must have been made with new. The flag is set before the delete, as the member
    // pointing to it is gone afterwards, and the flag itself must outlive the server.
    void DeleteThis() override
    {
        if (deleted)
            *deleted = true;
        delete this;
    }

    bool Lock(int mask) override
    {
        // The mask is logged even when the lock is set to fail.
        lockMasks.push_back(mask);
        return lockResult;
    }
    bool Unlock() override
    {
        ++unlockCalls;
        return true;
    }

    int GetPartitionCount() override
    {
        return data.partitionCount.value_or(static_cast<int>(data.positionFaces.size()));
    }
    int GetFaceCount(int partition) override
    {
        const size_t p = static_cast<size_t>(partition);
        // The sign is tested before p is used, because a negative partition turns into a huge
        // size_t. With faceCounts {empty, 7}, partition 0 reports its real size and partition 1
        // reports 7, even if positionFaces has no partition 1.
        if (partition >= 0 && p < data.faceCounts.size() && data.faceCounts[p])
            return *data.faceCounts[p];
        return partition >= 0 && p < data.positionFaces.size() ? static_cast<int>(data.positionFaces[p].size()) : 0;
    }

    int GetPositionCount() override { return data.positionCount.value_or(static_cast<int>(data.positions.size())); }
    void GetPositionFace(int face, int indices[3], int partition) override { Get(data.positionFaces, face, indices, partition); }
    void CopyPositions(void* destination, size_t bytes) override { Copy(data.positions, destination, bytes); }

    int GetNormalCount() override { return data.normalCount.value_or(static_cast<int>(data.normals.size())); }
    void GetNormalFace(int face, int indices[3], int partition) override { Get(data.normalFaces, face, indices, partition); }
    void CopyNormals(void* destination, size_t bytes) override { Copy(data.normals, destination, bytes); }

    int GetCoordChannelCount() override
    {
        // Channels may have gaps: with channels 0 and 2 the count is 3, and HasCoordChannel(1) is
        // false. The map is ordered, so its last key is the highest.
        return data.channelCount.value_or(data.channels.empty() ? 0 : data.channels.rbegin()->first + 1);
    }
    bool HasCoordChannel(int channel) override { return data.channels.count(channel) != 0; }
    int GetCoordCount(int channel) override
    {
        auto it = data.channels.find(channel);
        if (it == data.channels.end())
            return 0;
        return it->second.count.value_or(static_cast<int>(it->second.values.size()));
    }
    void GetCoordFace(int channel, int face, int indices[3], int partition) override
    {
        auto it = data.channels.find(channel);
        // An unknown channel leaves the indices as the caller had them, unlike an unknown face,
        // which is answered with -1 values.
        if (it != data.channels.end())
            Get(it->second.faces, face, indices, partition);
    }
    void CopyCoords(int channel, void* destination, size_t bytes) override
    {
        auto it = data.channels.find(channel);
        if (it != data.channels.end())
            Copy(it->second.values, destination, bytes);
    }
    bool GetNeedsTangents(int channel) override
    {
        // Uses find because operator[] would add the channel that is being asked about.
        auto it = data.channels.find(channel);
        return it != data.channels.end() && it->second.needsTangents;
    }
    bool SharesPositionFaces(IMeshPrimitive::AttributeSemantic, int) override { return sharesPositionFaces; }

    std::string GetAttributeName(IMeshPrimitive::AttributeSemantic semantic, int channel) override
    {
        switch (semantic) {
        case IMeshPrimitive::kAttributeSemantic_Positions: return "Position";
        case IMeshPrimitive::kAttributeSemantic_Normals: return "Normal";
        case IMeshPrimitive::kAttributeSemantic_TexCoords: return channel == 0 ? "FrontUVQ" : "BackUVQ";
        }
        return "";
    }

    int GetTotalFaceCount() override
    {
        int total = 0;
        // Built on the reported counts, so overrides carry through: a negative partition count
        // gives 0, and a face count of -1 lowers the sum by one.
        for (int p = 0; p < GetPartitionCount(); ++p)
            total += GetFaceCount(p);
        return total;
    }

    int Copies() const { return copies; }

    MeshData data;
    bool* deleted = nullptr;
    bool lockResult = true;
    // Whether the server says its faces are the positions' (the data is not checked against it).
    bool sharesPositionFaces = false;
    std::vector<int> lockMasks;
    int unlockCalls = 0;
    int copies = 0;

private:
    // Faces the arrays do not hold are answered as (-1, -1, -1), which the mesh must refuse.
    static void Get(const PartitionFaces& faces, int face, int indices[3], int partition)
    {
        Face f = {-1, -1, -1};
        if (partition >= 0 && static_cast<size_t>(partition) < faces.size() && face >= 0 &&
            static_cast<size_t>(face) < faces[static_cast<size_t>(partition)].size())
            f = faces[static_cast<size_t>(partition)][static_cast<size_t>(face)];
        std::copy(f.begin(), f.end(), indices);
    }

    void Copy(const std::vector<Vector3f>& values, void* destination, size_t bytes)
    {
        ++copies;
        // Writes no more than the smaller of the two sizes. With ten values and room for four,
        // four are written; with room for twenty, the last ten places stay untouched. The copy is
        // counted either way.
        std::memcpy(destination, values.data(), std::min(bytes, values.size() * sizeof(Vector3f)));
    }
};

// The same faces for every attribute.
inline MeshData SharedIndexMesh(std::vector<Vector3f> positions, std::vector<Vector3f> normals,
                                std::vector<Vector3f> coords, PartitionFaces faces)
{
    MeshData data;
    data.positions = std::move(positions);
    data.normals = std::move(normals);
    // The faces are copied twice and moved last; moving them earlier would leave the later users
    // with an empty list.
    data.positionFaces = faces;
    data.normalFaces = faces;
    data.channels[0].values = std::move(coords);
    data.channels[0].faces = std::move(faces);
    return data;
}

// A square grid of side x side quads in the plane z = 0 over [0, 1]^2, two triangles a quad, one
// partition; normals +z, coordinates (x, y, 0); all attributes share the indices.
inline MeshData GridMesh(int side)
{
    std::vector<Vector3f> positions;
    std::vector<Vector3f> normals;
    std::vector<Vector3f> coords;
    // A side of 2 gives 3 x 3 = 9 vertices and 8 triangles. The side must be at least 1, since it
    // is the divisor below.
    const int n = side + 1;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(side);
            const float v = static_cast<float>(y) / static_cast<float>(side);
            positions.emplace_back(u, v, 0.0f);
            normals.emplace_back(0.0f, 0.0f, 1.0f);
            coords.emplace_back(u, v, 0.0f);
        }
    PartitionFaces faces(1);
    faces[0].reserve(static_cast<size_t>(side) * static_cast<size_t>(side) * 2);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The index of the quad's lowest corner, in rows of n vertices. With side 2, the quad
            // at x = 1, y = 1 has i = 4 and gives {4, 5, 8} and {4, 8, 7}, both counter-clockwise
            // seen from +z, in line with the normals.
            const int i = y * n + x;
            faces[0].push_back({i, i + 1, i + n + 1});
            faces[0].push_back({i, i + n + 1, i + n});
        }
    return SharedIndexMesh(std::move(positions), std::move(normals), std::move(coords), std::move(faces));
}

}
