/*
 * Checks the mesh server on its own and then the mesh and instance classes on top of it, starting
 * nearly every case from the same four-corner quad. The first group hands arrays straight to
 * PHMeshServer and reads back counts, faces, partition info and heights. The HostMeshTest group
 * needs a runtime context: a mesh is started with InitHost, its buffers are made by BuildBuffers,
 * and instances attach to it and read partitions and heights through it. Shutdown followed by a
 * second InitHost replaces the arrays of the same mesh object. An instance that attached is taken
 * out of the mesh's list before the test ends.
 */
#include "server/engine/world/HLPrimitiveInstance.h"
#include "server/engine/world/HLPrimitiveMesh.h"
#include "server/engine/world/PHMeshServer.h"

#include "beamkit_wrapper/tests/WrapperFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Semantic = Corvane::Entities::IMeshPrimitive::AttributeSemantic;

// A unit quad of four corners in the plane z = 0, its two triangles split over two partitions
// (front 5 / back 6 shadows both, then front 0 / back 0 casting only).
HLMeshArrays Quad()
{
    // Twelve floats make four corners of three, and the byte counts used below (12 *
    // sizeof(float)) depend on that. Coordinates carry three floats a corner as well, with the
    // third at 1.
    HLMeshArrays a;
    a.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    a.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    a.frontUVQ = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    a.backUVQ = a.frontUVQ;
    // A partition lists its front material, back material, flags and corner indices. In the flags,
    // 1 means casts and 2 means receives, so 3 is both.
    a.partitions = {{5, 6, 3, {0, 1, 2}}, {0, 0, 1, {0, 2, 3}}};
    return a;
}

TEST(PHMeshServer, ServesTheArraysAndRefusesWrongSizes)
{
    PHMeshServer server(Quad(), nullptr);
    EXPECT_EQ(server.GetPartitionCount(), 2);
    EXPECT_EQ(server.GetPositionCount(), 4);
    EXPECT_EQ(server.GetNormalCount(), 4);
    EXPECT_EQ(server.GetCoordChannelCount(), 2);
    EXPECT_TRUE(server.HasCoordChannel(1));
    EXPECT_FALSE(server.HasCoordChannel(2));
    EXPECT_EQ(server.GetCoordCount(0), 4);
    EXPECT_EQ(server.GetCoordCount(1), 4);
    // A channel that is not there counts 0 instead of failing, and so does a partition index that
    // is too high or negative.
    EXPECT_EQ(server.GetCoordCount(2), 0);
    EXPECT_EQ(server.GetFaceCount(2), 0);
    EXPECT_EQ(server.GetFaceCount(-1), 0);

    // The -7 filler is no valid corner index, so a face that was not written can be told from one
    // that was. Face 0 of partition 1 must give that partition's own corners, 0, 2, 3.
    int face[3] = {-7, -7, -7};
    server.GetPositionFace(0, face, 1);
    EXPECT_EQ(std::vector<int>(face, face + 3), (std::vector<int>{0, 2, 3}));
    int untouched[3] = {-7, -7, -7};
    // Three refusals share one buffer: partition 2 does not exist, channel 2 does not exist, and
    // partition 0 has one face, so its face 1 is out of range. Each must leave the caller's array
    // as it was.
    server.GetNormalFace(0, untouched, 2);
    server.GetCoordFace(2, 0, untouched, 0);
    server.GetCoordFace(0, 1, untouched, 0); // past the partition's faces
    EXPECT_EQ(std::vector<int>(untouched, untouched + 3), (std::vector<int>{-7, -7, -7}));

    std::vector<float> out(12, -1.0f);
    // The byte count must match the whole array exactly. 11 floats are refused outright, with no
    // partial copy of the first 11.
    server.CopyPositions(out.data(), 11 * sizeof(float));
    EXPECT_EQ(out, std::vector<float>(12, -1.0f)) << "a wrong byte count copies nothing";
    server.CopyPositions(out.data(), 12 * sizeof(float));
    EXPECT_EQ(out, Quad().positions);
    std::vector<float> coords(12, -1.0f);
    // The size is right here but the channel is absent, so the refusal comes from the channel
    // alone.
    server.CopyCoords(2, coords.data(), 12 * sizeof(float));
    EXPECT_EQ(coords, std::vector<float>(12, -1.0f));
    server.CopyCoords(1, coords.data(), 12 * sizeof(float));
    EXPECT_EQ(coords, Quad().backUVQ);
}

TEST(PHMeshServer, AttributeNamesByChannel)
{
    PHMeshServer server(Quad(), nullptr);
    const struct
    {
        int semantic;
        int channel;
        const char* name;
    } cases[] = {{0, 0, "Position"}, {1, 0, "Normal"},    {2, 0, "FrontUVQ"},
                 {2, 1, "BackUVQ"},  {2, 7, "BackUVQ"},   {3, 0, "UnknownAttribute"}};
    // Coordinate channel 7 still gets the name BackUVQ, although HasCoordChannel already says no
    // at 2: naming does not depend on which channels the mesh holds.
    for (const auto& c : cases)
        EXPECT_EQ(server.GetAttributeName(static_cast<Semantic>(c.semantic), c.channel), c.name)
            << c.semantic << "," << c.channel;
}

TEST(PHMeshServer, OnlyWholeTrianglesCount)
{
    HLMeshArrays a = Quad();
    // Seven indices give 7 / 3 = 2 faces with one left over, and two indices give none. The total
    // has to be summed by partition: pooling all nine indices would make 3 faces out of corners
    // that do not belong together.
    a.partitions = {{1, 1, 0, {0, 1, 2, 0, 2, 3, 1}}, {1, 1, 0, {0, 1}}};
    PHMeshServer server(std::move(a), nullptr);
    EXPECT_EQ(server.GetFaceCount(0), 2);
    EXPECT_EQ(server.GetFaceCount(1), 0);
    EXPECT_EQ(server.GetTotalFaceCount(), 2);
}

TEST(PHMeshServer, PartitionsWithEqualMaterialsAndFlagsKeepTheirOwnInfo)
{
    HLMeshArrays a = Quad();
    // The first two partitions differ only in their triangles. If equal materials and flags were
    // merged or looked up by value, the third would no longer answer at index 2.
    a.partitions = {{4, 9, 2, {0, 1, 2}}, {4, 9, 2, {0, 2, 3}}, {0, 7, 1, {0, 1, 3}}};
    PHMeshServer server(std::move(a), nullptr);
    const struct
    {
        int partition;
        int front, back;
        bool casts, receives;
    } expected[] = {{0, 4, 9, false, true}, {1, 4, 9, false, true}, {2, 0, 7, true, false}};
    for (const auto& e : expected) {
        // The starting values differ from what is expected: -1 is no material in the table, and
        // one of the two flags has to turn false in each row.
        int front = -1, back = -1;
        bool casts = true, receives = true;
        ASSERT_TRUE(server.GetPartitionInfo(e.partition, front, back, casts, receives)) << e.partition;
        EXPECT_EQ(front, e.front);
        EXPECT_EQ(back, e.back);
        EXPECT_EQ(casts, e.casts);
        EXPECT_EQ(receives, e.receives);
    }
    int front = 0, back = 0;
    bool casts = false, receives = false;
    // With three partitions, index 3 is the first one past the end.
    EXPECT_FALSE(server.GetPartitionInfo(3, front, back, casts, receives));
    EXPECT_FALSE(server.GetPartitionInfo(-1, front, back, casts, receives));
}

TEST(PHMeshServer, LowestZUnderTheHostMatrix)
{
    PHMeshServer server(Quad(), nullptr);
    const float* positions = server.GetPositions();
    const size_t count = static_cast<size_t>(server.GetPositionCount());
    // Turned a quarter about x (y goes to z), raised by 2: the quad's y of 0..1 becomes z 2..3.
    const float turned[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 5, 6, 2, 1};
    // The translation sits in the last four floats, so z' = x * m[2] + y * m[6] + z * m[10] +
    // m[14]. With this matrix that is y + 2, lowest at y = 0.
    EXPECT_FLOAT_EQ(PHMeshServer::ComputeLowestZ(positions, count, Corvane::Matrix34f(Corvane::Matrix44f(turned))), 2.0f);
    // No turn here: all corners have z = 0, so the shift of -4 is the whole answer.
    const float lowered[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -4, 1};
    EXPECT_FLOAT_EQ(PHMeshServer::ComputeLowestZ(positions, count, Corvane::Matrix34f(Corvane::Matrix44f(lowered))), -4.0f);
    // With no positions the answer is 1e15, a height above any real corner, and the null pointer
    // is not read. An instance of an empty mesh gives the same number further down.
    EXPECT_EQ(PHMeshServer::ComputeLowestZ(nullptr, 0, Corvane::Matrix34f()), 1e15f);
}

// Gives each test its own runtime wrapped around the context of the base fixture. Meshes and
// instances are locals of the test body, so they are gone before TearDown runs and before this
// runtime is destroyed.
class HostMeshTest : public Corvane::Testing::WrapperTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run before its context is copied into the runtime, as InitHost
        // refuses a runtime without one.
        WrapperTest::SetUp();
        runtime.context = context;
    }
    HLRuntime runtime;
};

TEST_F(HostMeshTest, BuildsBothCoordinateChannelsWithTangentFrames)
{
    HLPrimitiveMesh mesh;
    // InitHost takes the arrays and BuildBuffers makes the streams from them. Both are asserted
    // because the checks below dereference what they make.
    ASSERT_TRUE(mesh.InitHost(&runtime, Quad()));
    ASSERT_TRUE(mesh.BuildBuffers());
    EXPECT_EQ(mesh.GetPartitionCount(), 2);
    for (int channel : {0, 1}) {
        ASSERT_NE(mesh.GetVertexStream(Semantic::kAttributeSemantic_TexCoords, channel), nullptr) << channel;
        EXPECT_NE(mesh.GetTangentStream(channel, 0), nullptr) << channel;
        EXPECT_NE(mesh.GetTangentStream(channel, 1), nullptr) << channel;
    }
    ASSERT_NE(mesh.GetVertexStream(Semantic::kAttributeSemantic_Positions, 0), nullptr);
    // Elements are whole corners, so the twelve floats count as 4.
    EXPECT_EQ(mesh.GetVertexStream(Semantic::kAttributeSemantic_Positions, 0)->GetNumElements(), 4);
    // One index a corner for every attribute: a single index buffer serves them all and the frames.
    const auto* faces = mesh.GetIndexStream(Semantic::kAttributeSemantic_Positions, 0);
    EXPECT_EQ(mesh.GetIndexStream(Semantic::kAttributeSemantic_Normals, 0), faces);
    for (int channel : {0, 1}) {
        EXPECT_EQ(mesh.GetIndexStream(Semantic::kAttributeSemantic_TexCoords, channel), faces) << channel;
        EXPECT_EQ(mesh.GetTangentIndexStream(channel), faces) << channel;
    }

    // Shut down and initialised again with other arrays: the new server answers.
    mesh.Shutdown();
    // Shutdown drops the server, so a pointer taken from GetHostServer earlier must not be used
    // past this point.
    EXPECT_EQ(mesh.GetHostServer(), nullptr);
    EXPECT_EQ(mesh.GetMeshPrimitiveServer(), nullptr);
    HLMeshArrays one = Quad();
    // Cutting the list to one partition makes the count fall from 2 to 1, which shows that nothing
    // of the first arrays is left.
    one.partitions.resize(1);
    ASSERT_TRUE(mesh.InitHost(&runtime, std::move(one)));
    ASSERT_TRUE(mesh.BuildBuffers());
    EXPECT_EQ(mesh.GetPartitionCount(), 1);
}

// Once built, the runtime's buffers hold the mesh: the message's arrays are let go, and what the
// server still answers (counts, partitions, the lowest height) comes from what it kept or from the
// runtime's positions, with the same values as before.
TEST_F(HostMeshTest, ABuiltMeshKeepsItsValuesOnlyInTheRuntime)
{
    HLPrimitiveMesh mesh;
    ASSERT_TRUE(mesh.InitHost(&runtime, Quad()));
    const float turned[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 5, 6, 2, 1};
    const Corvane::Matrix34f matrix{Corvane::Matrix44f(turned)};
    // Taken before the build, while the server still has the message's positions. The later
    // comparisons use this value.
    const float before = mesh.ComputeLowestZ(matrix);
    EXPECT_FLOAT_EQ(before, 2.0f);
    PHMeshServer* server = mesh.GetHostServer();
    ASSERT_NE(server->GetPositions(), nullptr);

    // The server object stays the same across the build, so the pointer taken above is still good;
    // only its value arrays go.
    ASSERT_TRUE(mesh.BuildBuffers());
    EXPECT_TRUE(server->ValuesReleased());
    EXPECT_EQ(server->GetPositions(), nullptr) << "the message's positions outlived the build";
    struct Count
    {
        const char* what;
        int got, expected;
    } counts[] = {{"positions", server->GetPositionCount(), 4},
                  {"normals", server->GetNormalCount(), 4},
                  {"front coordinates", server->GetCoordCount(0), 4},
                  {"back coordinates", server->GetCoordCount(1), 4},
                  {"partitions", server->GetPartitionCount(), 2},
                  {"faces of partition 0", server->GetFaceCount(0), 1},
                  {"faces of partition 1", server->GetFaceCount(1), 1},
                  {"faces past the partitions", server->GetFaceCount(2), 0},
                  {"faces", server->GetTotalFaceCount(), 2}};
    for (const Count& c : counts)
        EXPECT_EQ(c.got, c.expected) << c.what;
    int front = 0, back = 0;
    bool casts = false, receives = false;
    ASSERT_TRUE(server->GetPartitionInfo(0, front, back, casts, receives));
    EXPECT_EQ(front, 5);
    EXPECT_EQ(back, 6);
    HLPrimitiveInstance instance;
    ASSERT_TRUE(instance.InitHost(&runtime, &mesh, 1, 0, false, false, {0, 0, 0}));
    EXPECT_TRUE(instance.HasPositions());
    // Compared exactly and not within a tolerance: the positions read back must be the same
    // floats, and the same sum must be done on them.
    EXPECT_EQ(mesh.ComputeLowestZ(matrix), before) << "read back from the runtime's positions";
    instance.SetTransform(turned);
    // Starts false so that true can only come from the call, which sets it when the height was
    // worked out anew.
    bool valid = false;
    EXPECT_EQ(instance.GetLowestZ(valid), before);
    EXPECT_TRUE(valid);

    // Nothing is left to read: an update through the server is refused and the buffers keep the mesh.
    EXPECT_FALSE(mesh.UpdateBuffers(Semantic::kAttributeSemantic_Positions, 0, false, false));
    EXPECT_EQ(mesh.ComputeLowestZ(matrix), before);
    ASSERT_NE(mesh.GetVertexStream(Semantic::kAttributeSemantic_Positions, 0), nullptr);
    // The instance is declared after the mesh and so is destroyed first. It leaves the mesh's list
    // here, before the mesh is shut down and filled again.
    mesh.RemovePrimitiveInstanceReference(&instance);

    // Sent again with other values, the mesh builds from the new arrays and lets them go too.
    mesh.Shutdown();
    HLMeshArrays lowered = Quad();
    // Heights are every third float from index 2: 2, 5, 8 and 11.
    for (size_t i = 2; i < lowered.positions.size(); i += 3)
        lowered.positions[i] = -3.0f;
    ASSERT_TRUE(mesh.InitHost(&runtime, std::move(lowered)));
    ASSERT_TRUE(mesh.BuildBuffers());
    EXPECT_TRUE(mesh.GetHostServer()->ValuesReleased());
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(mesh.ComputeLowestZ(Corvane::Matrix34f(Corvane::Matrix44f(identity))), -3.0f);
}

TEST_F(HostMeshTest, WithoutTheRuntimeNothingIsMade)
{
    HLPrimitiveMesh mesh;
    // The error goes to standard output. Reading the captured text also ends the capture, so the
    // second check further down has to start a new one.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mesh.InitHost(nullptr, Quad()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: HLPrimitiveMesh:"), std::string::npos);
    EXPECT_EQ(mesh.GetHostServer(), nullptr);

    // A runtime is given this time, but its context was never set, and InitHost must fail on that
    // too.
    HLRuntime noContext;
    EXPECT_FALSE(mesh.InitHost(&noContext, Quad()));
    EXPECT_EQ(mesh.GetHostServer(), nullptr) << "a failed start keeps no server";

    HLPrimitiveInstance instance;
    testing::internal::CaptureStdout();
    // The runtime is good here, so the missing mesh is the only reason to refuse.
    EXPECT_FALSE(instance.InitHost(&runtime, nullptr, 1, 0, true, true, {0, 0, 0}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: HLPrimitiveInstance:"), std::string::npos);
}

TEST_F(HostMeshTest, AnInstanceFollowsItsMeshsPartitionsAndKeepsItsVisibility)
{
    HLPrimitiveMesh mesh;
    ASSERT_TRUE(mesh.InitHost(&runtime, Quad()));
    ASSERT_TRUE(mesh.BuildBuffers());
    HLPrimitiveInstance instance;
    ASSERT_TRUE(instance.InitHost(&runtime, &mesh, 11, 3, true, false, {0.5f, 0.25f, 1.0f}));
    // The instance takes its partition count from the mesh at InitHost and puts itself at the head
    // of the mesh's list.
    EXPECT_EQ(instance.GetPartitionCount(), 2);
    EXPECT_EQ(mesh.GetHeadPrimitiveInstanceReference(), &instance);
    EXPECT_EQ(instance.GetInstanceId(), 11);
    EXPECT_EQ(instance.GetMaterialId(), 3);
    EXPECT_TRUE(instance.GetCastsShadows());
    EXPECT_FALSE(instance.GetReceivesShadows());

    instance.SetIsVisible(false);
    instance.SetAnimationHint(Corvane::Entities::IPrimitiveInstance::kAnimationHint_Dynamic);
    // The mesh is emptied and refilled while the instance stays attached. The instance learns of
    // the new partitions only through Reinit, which must not reset the visibility and hint set
    // just above.
    mesh.Shutdown();
    HLMeshArrays three = Quad();
    three.partitions.push_back({2, 2, 0, {1, 2, 3}});
    ASSERT_TRUE(mesh.InitHost(&runtime, std::move(three)));
    // BuildBuffers has not run on the new arrays, so Reinit needs no more than the mesh's new
    // server.
    ASSERT_TRUE(instance.Reinit());
    EXPECT_EQ(instance.GetPartitionCount(), 3);
    EXPECT_FALSE(instance.GetIsVisible());
    EXPECT_EQ(instance.GetAnimationHint(), Corvane::Entities::IPrimitiveInstance::kAnimationHint_Dynamic);
    mesh.RemovePrimitiveInstanceReference(&instance);
}

TEST_F(HostMeshTest, TheLowestHeightIsKeptUntilTheMatrixChanges)
{
    HLPrimitiveMesh mesh;
    ASSERT_TRUE(mesh.InitHost(&runtime, Quad()));
    HLPrimitiveInstance instance;
    ASSERT_TRUE(instance.InitHost(&runtime, &mesh, 1, 0, false, false, {0, 0, 0}));
    // The mesh is never built in this test, so the heights come from the server's own arrays: z =
    // 0 raised by 7.
    const float raised[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 7, 1};
    instance.SetTransform(raised);
    bool valid = false;
    EXPECT_FLOAT_EQ(instance.GetLowestZ(valid), 7.0f);
    EXPECT_TRUE(valid);
    // The matrix is unchanged, so the second call repeats 7 and turns the flag to false.
    EXPECT_FLOAT_EQ(instance.GetLowestZ(valid), 7.0f);
    EXPECT_FALSE(valid) << "answered from the kept value";
    const float lowered[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};
    // Setting a matrix discards the kept height; without that the next call would still say 7.
    instance.SetTransform(lowered);
    EXPECT_FLOAT_EQ(instance.GetLowestZ(valid), -1.0f);
    EXPECT_TRUE(valid);
    mesh.RemovePrimitiveInstanceReference(&instance);

    HLPrimitiveMesh empty;
    // Empty arrays are not an error: both the mesh and its instance start, and the instance
    // reports that it has no positions.
    ASSERT_TRUE(empty.InitHost(&runtime, HLMeshArrays{}));
    HLPrimitiveInstance nowhere;
    ASSERT_TRUE(nowhere.InitHost(&runtime, &empty, 2, 0, false, false, {0, 0, 0}));
    EXPECT_FALSE(nowhere.HasPositions());
    EXPECT_EQ(nowhere.GetLowestZ(valid), 1e15f);
    empty.RemovePrimitiveInstanceReference(&nowhere);
}

}
