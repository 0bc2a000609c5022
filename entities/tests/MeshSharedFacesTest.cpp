/*
 * Checks when a mesh lets its normals, coordinates and tangent frames use the positions' index
 * stream, and when they need streams of their own. ReliefGrid makes the geometry, Server wraps a
 * copy of it with sharing switched on or off, and each test hands that server to a MeshPrimitive,
 * builds the buffers, then compares stream pointers and values read back. Sharing is judged by
 * pointer equality, so two streams with equal contents do not count as shared.
 */
#include "entities/MeshPrimitive.h"
#include "entities/tests/EntitiesFixture.h"
#include "entities/tests/SimpleMeshServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace Corvane::Entities::Testing {
namespace {

using Semantic = IMeshPrimitive::AttributeSemantic;

// The flag is set before Init sees the server. The data is copied, so a test can change its own
// MeshData or server->data without affecting the other.
SimpleMeshServer* Server(const MeshData& data, bool shares)
{
    auto* server = new SimpleMeshServer(data);
    server->sharesPositionFaces = shares;
    return server;
}

// A grid with relief and uneven coordinates in two channels, every attribute on the positions'
// faces, in two partitions; some coordinate values no face uses.
MeshData ReliefGrid(int side)
{
    MeshData data = GridMesh(side);
    // The relief gives neighbouring faces different planes, so directions vary over the grid. On a
    // flat, even grid a frame read from the wrong corner could still match.
    for (Vector3f& p : data.positions)
        p.z = 0.2f * std::sin(5.0f * p.x) * std::cos(3.0f * p.y);
    for (Vector3f& n : data.normals)
        n = Vector3f(0.1f, 0.2f, 0.97f);
    CoordChannel& front = data.channels[0];
    // The square makes the first coordinate uneven: (0.5, 0.5) becomes (0.25 + 0.15, 0.5) = (0.4,
    // 0.5).
    for (Vector3f& c : front.values)
        c = Vector3f(c.x * c.x + 0.3f * c.y, c.y, 1.0f);
    CoordChannel& back = data.channels[1];
    // Copied before the extra value is appended to front below, so the channels end with different
    // value counts. The loop then turns the copy: (0.4, 0.5) becomes (0.5, 0.6).
    back = front;
    for (Vector3f& c : back.values)
        c = Vector3f(c.y, 1.0f - c.x, 1.0f);
    std::vector<Face>& all = data.positionFaces[0];
    // The tail is copied out before the resize drops it. With 18 faces, the first partition keeps
    // 6 and the second gets 12.
    const std::vector<Face> second(all.begin() + static_cast<long>(all.size() / 3), all.end());
    all.resize(all.size() / 3);
    // push_back may move the partitions, so the reference all must not be used from here on.
    data.positionFaces.push_back(second);
    data.normalFaces = data.positionFaces;
    front.faces = back.faces = data.positionFaces;
    // Values past the positions' count: shared faces never reach them.
    front.values.emplace_back(9.0f, 9.0f, 9.0f);
    return data;
}

class MeshSharedFacesTest : public EntitiesTest
{
public:
    std::vector<uint32_t> Indices(const IndexStream* stream, int partition)
    {
        return ReadBack<uint32_t>(stream->GetBuffer(partition));
    }
    std::vector<Vector3f> Values(const VertexStream* stream) { return ReadBack<Vector3f>(stream->GetBuffer()); }
};

TEST_F(MeshSharedFacesTest, SharedFacesKeepOneIndexBufferAndGiveTheSameFramesAtEveryCorner)
{
    const MeshData data = ReliefGrid(30);
    MeshPrimitive shared, own;
    shared.Init(context, Server(data, true), true);
    // Both servers hold the same data, faces included. Only the flag differs, so any difference
    // between the meshes comes from sharing.
    own.Init(context, Server(data, false), true);
    ASSERT_TRUE(shared.BuildBuffers());
    ASSERT_TRUE(own.BuildBuffers());

    const IndexStream* faces = shared.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0);
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(shared.GetIndexStream(Semantic::kAttributeSemantic_Normals, 0), faces);
    for (int channel : {0, 1}) {
        EXPECT_EQ(shared.GetIndexStream(Semantic::kAttributeSemantic_TexCoords, channel), faces) << channel;
        EXPECT_EQ(shared.GetTangentIndexStream(channel), faces) << channel;
        // Without the flag the streams stay apart although the faces are equal: equal contents
        // alone do not lead to sharing.
        EXPECT_NE(own.GetTangentIndexStream(channel), own.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0));
    }
    EXPECT_NE(own.GetIndexStream(Semantic::kAttributeSemantic_Normals, 0),
              own.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0));

    // The same corners share a frame either way, so each corner reads the same frame.
    for (int channel : {0, 1}) {
        for (int which : {0, 1}) {
            const std::vector<Vector3f> sharedFrames = Values(shared.GetTangentStream(channel, which));
            const std::vector<Vector3f> ownFrames = Values(own.GetTangentStream(channel, which));
            for (int p = 0; p < 2; ++p) {
                const std::vector<uint32_t> sharedCorners = Indices(shared.GetTangentIndexStream(channel), p);
                const std::vector<uint32_t> ownCorners = Indices(own.GetTangentIndexStream(channel), p);
                ASSERT_EQ(sharedCorners.size(), ownCorners.size());
                ASSERT_EQ(sharedCorners, Indices(faces, p));
                // The two meshes may number their frames differently, so the value arrays cannot
                // be compared directly. Each corner is followed through its own mesh's index
                // instead.
                for (size_t c = 0; c < sharedCorners.size(); ++c) {
                    const Vector3f& a = sharedFrames[sharedCorners[c]];
                    const Vector3f& b = ownFrames[ownCorners[c]];
                    // Comparing bytes demands bit-identical results; even 0.0 and -0.0 would count
                    // as different.
                    ASSERT_TRUE(std::memcmp(&a, &b, sizeof(Vector3f)) == 0)
                        << "channel " << channel << " frame " << which << " partition " << p << " corner " << c;
                    ASSERT_NEAR(a.Length(), 1.0f, 1e-5f);
                }
            }
        }
    }
    EXPECT_EQ(Values(shared.GetVertexStream(Semantic::kAttributeSemantic_TexCoords, 0)),
              Values(own.GetVertexStream(Semantic::kAttributeSemantic_TexCoords, 0)));
}

TEST_F(MeshSharedFacesTest, AnAttributeWithFewerValuesThanPositionsReadsAndChecksItsOwnFaces)
{
    MeshData data = ReliefGrid(4);
    // With a single normal, a position index such as 5 would reach past the end, so the normals
    // cannot use the positions' faces even though the server's flag is on.
    data.normals = {{0, 0, 1}};
    for (auto& partition : data.normalFaces)
        for (Face& face : partition)
            face = {0, 0, 0};
    MeshPrimitive mesh;
    mesh.Init(context, Server(data, true), true);
    ASSERT_TRUE(mesh.BuildBuffers());
    const IndexStream* normals = mesh.GetIndexStream(Semantic::kAttributeSemantic_Normals, 0);
    EXPECT_NE(normals, mesh.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0));
    EXPECT_EQ(Indices(normals, 1), std::vector<uint32_t>(data.normalFaces[1].size() * 3, 0));
    EXPECT_EQ(mesh.GetIndexStream(Semantic::kAttributeSemantic_TexCoords, 0),
              mesh.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0));
    mesh.Shutdown();

    // One bad corner in the second partition must fail the whole build and leave not even the
    // positions' index stream behind.
    data.normalFaces[1][3] = {0, 1, 0};
    MeshPrimitive bad;
    bad.Init(context, Server(data, true), true);
    EXPECT_FALSE(bad.BuildBuffers()) << "the normal index 1 is outside the one normal";
    EXPECT_EQ(bad.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0), nullptr);
}

TEST_F(MeshSharedFacesTest, NewFacesOfASharingAttributeAreItsOwnAndLeaveTheOthers)
{
    const MeshData data = ReliefGrid(6);
    SimpleMeshServer* server = Server(data, true);
    MeshPrimitive mesh;
    mesh.Init(context, server, true);
    ASSERT_TRUE(mesh.BuildBuffers());
    const IndexStream* faces = mesh.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0);
    // Copied before the update, because an unchanged pointer alone would not reveal a rewrite in
    // place.
    const std::vector<uint32_t> before = Indices(faces, 0);

    // Every normal face turned once: same topology, other corners.
    for (auto& partition : server->data.normalFaces)
        for (Face& face : partition)
            face = {face[1], face[2], face[0]};
    ASSERT_TRUE(mesh.UpdateBuffers(Semantic::kAttributeSemantic_Normals, 0, false, true));
    const IndexStream* normals = mesh.GetIndexStream(Semantic::kAttributeSemantic_Normals, 0);
    EXPECT_NE(normals, faces);
    EXPECT_EQ(mesh.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0), faces);
    EXPECT_EQ(Indices(faces, 0), before) << "the positions' faces are not rewritten";
    // A face {a, b, c} was turned to {b, c, a}, so the first normal index is now the old second
    // corner.
    EXPECT_EQ(Indices(normals, 0)[0], before[1]);
    EXPECT_EQ(mesh.GetIndexStream(Semantic::kAttributeSemantic_TexCoords, 0), faces);
    // Coordinate and normal corners no longer pair one to one: the frames have their own faces.
    EXPECT_NE(mesh.GetTangentIndexStream(0), faces);
    EXPECT_GT(mesh.GetTangentStream(0, 0)->GetNumElements(), 0);
}

}
}
