/*
 * Checks the tangent frames a mesh derives from its positions, coordinates and normals: which
 * corners share a frame, how it is averaged, and what degenerate or empty input gives. Small
 * meshes go through Build, which creates a server, initialises a mesh and builds its buffers;
 * Frames and TangentIndices then read the results back. The fixture keeps the built meshes until
 * TearDown, so a test can compare an updated mesh with one built afresh from the same geometry.
 */
#include "entities/MeshPrimitive.h"
#include "entities/tests/EntitiesFixture.h"
#include "entities/tests/SimpleMeshServer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Corvane::Entities::Testing {
namespace {

// Two faces meeting along the edge from (0,0,0) to (0,1,0): face A lies in z = 0 with its s
// direction along +x, face B in x = 0 with its s direction along +z; t runs along +y on both.
// The corners on the shared edge use the same coordinate and normal indices.
MeshData Hinge()
{
    MeshData data;
    data.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    data.normals = {{0, 0, 1}, {1, 0, 0}};
    data.positionFaces = {{{0, 1, 2}, {0, 3, 2}}};
    data.normalFaces = {{{0, 0, 0}, {0, 0, 0}}};
    CoordChannel& uv = data.channels[0];
    // Values 4 and 5 repeat values 0 and 2. The seam case uses them to split corners by index
    // while the coordinates, and so the face directions, stay the same.
    uv.values = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}};
    uv.faces = {{{0, 1, 2}, {0, 3, 2}}};
    return data;
}

// The tolerance is absolute and per component. A NaN fails it too, which matters for faces without
// area.
void ExpectNear(const Vector3f& actual, const Vector3f& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-6f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-6f) << what;
}

class MeshTangentsTest : public EntitiesTest
{
public:
    void TearDown() override
    {
        // The meshes go first, before the base fixture that supplies their context is torn down.
        for (auto& mesh : meshes)
            mesh->Shutdown();
        EntitiesTest::TearDown();
    }

    // Passing server hands back the mesh's data source, so a test can edit server->data and then
    // update or rebuild the mesh.
    MeshPrimitive& Build(MeshData data, SimpleMeshServer** server = nullptr)
    {
        meshes.push_back(std::make_unique<MeshPrimitive>());
        auto* s = new SimpleMeshServer(std::move(data));
        if (server)
            *server = s;
        meshes.back()->Init(context, s, true);
        // EXPECT is used because a fatal ASSERT only compiles in a function returning void.
        EXPECT_TRUE(meshes.back()->BuildBuffers());
        return *meshes.back();
    }

    // For which, 0 gives the tangents and 1 the bitangents. A missing stream gives an empty list.
    std::vector<Vector3f> Frames(const MeshPrimitive& mesh, int which, int channel = 0)
    {
        const VertexStream* stream = mesh.GetTangentStream(channel, which);
        if (!stream)
            return {};
        std::vector<Vector3f> values = ReadBack<Vector3f>(stream->GetBuffer());
        // An empty stream still has a 12-byte buffer, which would read back as one vector; cutting
        // to the element count removes it.
        values.resize(static_cast<size_t>(stream->GetNumElements()));
        return values;
    }

    std::vector<uint32_t> TangentIndices(const MeshPrimitive& mesh, int partition, int channel = 0)
    {
        const IndexStream* indices = mesh.GetTangentIndexStream(channel);
        return indices ? ReadBack<uint32_t>(indices->GetBuffer(partition)) : std::vector<uint32_t>{};
    }

    // Held by pointer, so growth of the vector does not move the meshes and references returned by
    // Build stay valid.
    std::vector<std::unique_ptr<MeshPrimitive>> meshes;
};

TEST_F(MeshTangentsTest, CornersWithTheSameCoordinateAndNormalShareTheAveragedFrame)
{
    const MeshPrimitive& mesh = Build(Hinge());
    // The (coordinate, normal) pairs run (0,0), (1,0), (2,0), (0,0), (3,0), (2,0). The repeats
    // reuse numbers 0 and 2, which leaves four frames.
    EXPECT_EQ(TangentIndices(mesh, 0), (std::vector<uint32_t>{0, 1, 2, 0, 3, 2}));
    const std::vector<Vector3f> tangents = Frames(mesh, 0);
    const std::vector<Vector3f> bitangents = Frames(mesh, 1);
    ASSERT_EQ(tangents.size(), 4u);
    // +x and +z add up to (1, 0, 1), whose length is sqrt(2), so both components become sqrt(0.5),
    // about 0.707. This is not perpendicular to the corners' normal (0, 0, 1): the normal groups
    // corners here but does not bend the expected frame.
    const float h = std::sqrt(0.5f);
    ExpectNear(tangents[0], {h, 0, h}, "shared corner: the normalised sum of +x and +z");
    ExpectNear(tangents[2], {h, 0, h}, "shared corner");
    ExpectNear(tangents[1], {1, 0, 0}, "face A alone");
    ExpectNear(tangents[3], {0, 0, 1}, "face B alone");
    for (const Vector3f& b : bitangents)
        ExpectNear(b, {0, 1, 0}, "t runs along +y everywhere");
}

// A tangent vertex is one distinct (coordinate, normal) pair, numbered where it first occurs,
// partition by partition.
TEST_F(MeshTangentsTest, SeamsAndHardEdgesSplitTheFrames)
{
    struct Case
    {
        const char* name;
        void (*change)(MeshData&);
        std::vector<std::vector<uint32_t>> indices; // per partition
    };
    const Case cases[] = {
        {"hard edge: one coordinate with two normals",
         [](MeshData& d) { d.normalFaces = {{{0, 0, 0}, {1, 1, 1}}}; },
         {{0, 1, 2, 3, 4, 5}}},
        {"seam: one normal with two coordinates",
         [](MeshData& d) { d.channels[0].faces = {{{0, 1, 2}, {4, 3, 5}}}; },
         {{0, 1, 2, 3, 4, 5}}},
        {"pairs first met in an earlier partition keep their number",
         [](MeshData& d) {
             // The second partition's pairs are (0,0), (3,1) and (2,1). The first already has
             // number 0; the other two are new and take 3 and 4, making five frames.
             d.positionFaces = {{{0, 1, 2}}, {{0, 3, 2}}};
             d.normalFaces = {{{0, 0, 0}}, {{0, 1, 1}}};
             d.channels[0].faces = {{{0, 1, 2}}, {{0, 3, 2}}};
         },
         {{0, 1, 2}, {0, 3, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshData data = Hinge();
        c.change(data);
        const MeshPrimitive& mesh = Build(data);
        size_t distinct = 0;
        for (size_t p = 0; p < c.indices.size(); ++p) {
            EXPECT_EQ(TangentIndices(mesh, static_cast<int>(p)), c.indices[p]);
            // Numbers are handed out without gaps, so the largest index plus one is the frame
            // count.
            for (uint32_t i : c.indices[p])
                distinct = std::max<size_t>(distinct, i + 1);
        }
        EXPECT_EQ(Frames(mesh, 0).size(), distinct);
    }
}

TEST_F(MeshTangentsTest, SharedIndicesGiveOneFrameForEveryCoordinateUsed)
{
    const MeshPrimitive& mesh = Build(GridMesh(3));
    // A grid of side 3 has 4 x 4 = 16 points, with one frame each.
    EXPECT_EQ(mesh.GetTangentStream(0, 0)->GetNumElements(), 16);
    for (const Vector3f& t : Frames(mesh, 0))
        ExpectNear(t, {1, 0, 0}, "s follows x on the grid");
    for (const Vector3f& b : Frames(mesh, 1))
        ExpectNear(b, {0, 1, 0}, "t follows y on the grid");
}

TEST_F(MeshTangentsTest, FacesWithoutTextureDirectionsGetAFrameInTheirPlaneOrNone)
{
    MeshData data;
    data.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    data.normals = {{0, 0, 1}};
    // Face 0 has area but one coordinate at all corners; face 1 has neither.
    data.positionFaces = {{{0, 1, 2}, {3, 3, 3}}};
    data.normalFaces = {{{0, 0, 0}, {0, 0, 0}}};
    // Separate coordinate indices keep the two faces' frames apart; in a shared frame, face 0
    // would hide that face 1 adds nothing.
    data.channels[0].values = {{0.5f, 0.5f, 0}, {0.25f, 0.25f, 0}};
    data.channels[0].faces = {{{0, 0, 0}, {1, 1, 1}}};
    const MeshPrimitive& mesh = Build(data);
    ASSERT_EQ(TangentIndices(mesh, 0), (std::vector<uint32_t>{0, 0, 0, 1, 1, 1}));
    const std::vector<Vector3f> tangents = Frames(mesh, 0);
    const std::vector<Vector3f> bitangents = Frames(mesh, 1);
    ASSERT_EQ(tangents.size(), 2u);
    ExpectNear(tangents[0], {0, 1, 0}, "perpendicular to the face normal +z");
    ExpectNear(bitangents[0], {-1, 0, 0}, "normal x tangent");
    // A zero sum has to stay zero, since dividing it by its own length would give NaN.
    ExpectNear(tangents[1], {0, 0, 0}, "a face without area contributes nothing");
    ExpectNear(bitangents[1], {0, 0, 0}, "a face without area contributes nothing");
}

TEST_F(MeshTangentsTest, AMeshWithoutPositionsBuildsEmptyTangentStreams)
{
    MeshData data;
    data.positionFaces = {{}};
    data.normalFaces = {{}};
    data.channels[0].faces = {{}};
    const MeshPrimitive& mesh = Build(data);
    for (int which : {0, 1}) {
        const VertexStream* stream = mesh.GetTangentStream(0, which);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->GetNumElements(), 0);
        // Room for one vector of three floats, 3 x 4 = 12 bytes, is kept even without elements.
        EXPECT_EQ(stream->GetBuffer()->GetSize(), 12u);
    }
}

TEST_F(MeshTangentsTest, RebuildingAndUpdatingGiveTheFramesOfTheCurrentGeometry)
{
    SimpleMeshServer* server = nullptr;
    MeshPrimitive& mesh = Build(Hinge(), &server);
    const std::vector<Vector3f> first = Frames(mesh, 0);
    // Init is not repeated: after Shutdown, BuildBuffers alone must bring back the same frames.
    mesh.Shutdown();
    ASSERT_TRUE(mesh.BuildBuffers());
    EXPECT_EQ(Frames(mesh, 0), first);

    // Face B folds over to z < 0, so its s direction turns to -z.
    server->data.positions[3] = {0, 0, -1};
    // Only the positions are named, yet the frames must follow because they are derived from them.
    ASSERT_TRUE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_Positions, 0, false, false));
    MeshData moved = Hinge();
    moved.positions[3] = {0, 0, -1};
    const MeshPrimitive& fresh = Build(moved);
    EXPECT_EQ(Frames(mesh, 0), Frames(fresh, 0));
    EXPECT_EQ(Frames(mesh, 1), Frames(fresh, 1));
    // Frame 3 belongs to face B alone. Had its old direction stayed in the sum, (0, 0, 1) + (0, 0,
    // -1) would cancel to zero.
    ExpectNear(Frames(mesh, 0)[3], {0, 0, -1}, "only the new positions count");

    // New coordinate faces regroup the corners: the hinge's shared corner splits.
    server->data.channels[0].faces = {{{0, 1, 2}, {4, 3, 5}}};
    ASSERT_TRUE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_TexCoords, 0, false, false));
    // Starts from moved because the server still holds the folded position.
    MeshData split = moved;
    split.channels[0].faces = {{{0, 1, 2}, {4, 3, 5}}};
    const MeshPrimitive& freshSplit = Build(split);
    // The split raises the frame count from four to six, so the update has to renew the tangent
    // indices as well as the frames.
    EXPECT_EQ(TangentIndices(mesh, 0), TangentIndices(freshSplit, 0));
    EXPECT_EQ(Frames(mesh, 0), Frames(freshSplit, 0));
}

}
}
