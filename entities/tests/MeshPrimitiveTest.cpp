/*
 * Checks how MeshPrimitive turns a server's geometry into runtime buffers, binds them to programs,
 * draws them and updates them in place. Most tests feed it a small two-partition mesh through
 * SimpleMeshServer, which counts locks, unlocks and copies, and then compare buffers read back or
 * the logged runtime calls with the source data. Two rules run through the tests: a granted lock
 * is given back even when the geometry is refused, and refused data leaves no index pointing past
 * its values.
 */
#include "entities/MeshPrimitive.h"
#include "entities/tests/EntitiesFixture.h"
#include "entities/tests/MockPrimitiveInstance.h"
#include "entities/tests/SimpleMeshServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Corvane::Entities::Testing {
namespace {

using ::testing::Return;
using Semantic = IMeshPrimitive::AttributeSemantic;

// Two partitions: a quad (two faces) and one more triangle. Normals and coordinates have their
// own indices.
MeshData TwoPartitionMesh()
{
    // Partition 1 uses positions 1, 4, 2 but coordinates 1, 0, 2 and normal 1 throughout, so
    // binding one attribute's indices to another would show.
    MeshData data;
    data.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    data.normals = {{0, 0, 1}, {0, 0, -1}};
    data.positionFaces = {{{0, 1, 2}, {0, 2, 3}}, {{1, 4, 2}}};
    data.normalFaces = {{{0, 0, 0}, {0, 0, 0}}, {{1, 1, 1}}};
    CoordChannel& uv = data.channels[0];
    uv.values = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    uv.faces = {{{0, 1, 2}, {0, 2, 3}}, {{1, 0, 2}}};
    return data;
}

class MeshPrimitiveTest : public EntitiesTest
{
public:
    // The mesh's buffers belong to the context, which goes first.
    void TearDown() override
    {
        mesh.Shutdown();
        EntitiesTest::TearDown();
    }

    // The mesh owns the server; the returned pointer is for changing the data and reading the
    // counters while the mesh lives.
    SimpleMeshServer* MakeMesh(MeshData data)
    {
        auto* server = new SimpleMeshServer(std::move(data));
        EXPECT_TRUE(mesh.Init(context, server, true));
        return server;
    }

    std::vector<uint32_t> Indices(Semantic semantic, int channel, int partition)
    {
        const IndexStream* indices = mesh.GetIndexStream(semantic, channel);
        // A missing stream gives an empty vector, so a comparison fails instead of the test
        // crashing.
        return indices ? ReadBack<uint32_t>(indices->GetBuffer(partition)) : std::vector<uint32_t>{};
    }

    std::vector<Vector3f> Values(Semantic semantic, int channel)
    {
        const VertexStream* values = mesh.GetVertexStream(semantic, channel);
        return values ? ReadBack<Vector3f>(values->GetBuffer()) : std::vector<Vector3f>{};
    }

    MeshPrimitive mesh;
};

TEST_F(MeshPrimitiveTest, InitKeepsWhatItWasGivenAndAnswersWhetherBothAreThere)
{
    // Init stores what it can even when it returns false: the server is readable afterwards, yet
    // BuildBuffers still refuses to run without a context.
    SimpleMeshServer server;
    MeshPrimitive withoutContext;
    EXPECT_FALSE(withoutContext.Init(nullptr, &server, false));
    EXPECT_EQ(withoutContext.GetMeshPrimitiveServer(), &server);
    EXPECT_FALSE(withoutContext.BuildBuffers());
    MeshPrimitive withoutServer;
    EXPECT_FALSE(withoutServer.Init(context, nullptr, false));
    EXPECT_FALSE(withoutServer.BuildBuffers());
}

TEST_F(MeshPrimitiveTest, BuildUploadsEveryAttributeWithItsOwnIndicesPerPartition)
{
    SimpleMeshServer* server = MakeMesh(TwoPartitionMesh());
    ASSERT_TRUE(mesh.BuildBuffers());
    // One lock with all six low bits set covers the whole build; the updates further down ask for
    // subsets of them.
    EXPECT_EQ(server->lockMasks, std::vector<int>{63});
    EXPECT_EQ(server->unlockCalls, 1);

    EXPECT_EQ(mesh.GetPartitionCount(), 2);
    EXPECT_EQ(mesh.GetFaceCount(0), 2);
    EXPECT_EQ(mesh.GetFaceCount(1), 1);
    // A partition number outside the range, on either side, has no faces and is not an error.
    EXPECT_EQ(mesh.GetFaceCount(2), 0);
    EXPECT_EQ(mesh.GetFaceCount(-1), 0);

    const std::vector<Vector3f> positions = Values(IMeshPrimitive::kAttributeSemantic_Positions, 0);
    EXPECT_EQ(positions, server->data.positions);
    EXPECT_EQ(Values(IMeshPrimitive::kAttributeSemantic_Normals, 0), server->data.normals);
    EXPECT_EQ(Values(IMeshPrimitive::kAttributeSemantic_TexCoords, 0), server->data.channels[0].values);

    EXPECT_EQ(Indices(IMeshPrimitive::kAttributeSemantic_Positions, 0, 0), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(Indices(IMeshPrimitive::kAttributeSemantic_Positions, 0, 1), (std::vector<uint32_t>{1, 4, 2}));
    EXPECT_EQ(Indices(IMeshPrimitive::kAttributeSemantic_Normals, 0, 0), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Indices(IMeshPrimitive::kAttributeSemantic_Normals, 0, 1), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(Indices(IMeshPrimitive::kAttributeSemantic_TexCoords, 0, 1), (std::vector<uint32_t>{1, 0, 2}));
    // Channel 0 gets two tangent streams, numbered 0 and 1, which share one index stream.
    ASSERT_NE(mesh.GetTangentStream(0, 0), nullptr);
    ASSERT_NE(mesh.GetTangentStream(0, 1), nullptr);
    EXPECT_NE(mesh.GetTangentIndexStream(0), nullptr);

    // Built already: the server is not asked again.
    EXPECT_TRUE(mesh.BuildBuffers());
    // The second call succeeds without another lock, so the count stays at one.
    EXPECT_EQ(server->lockMasks.size(), 1u);
}

TEST_F(MeshPrimitiveTest, EmptyPositionsAndEmptyPartitionsStillGetBufferObjects)
{
    MeshData data;
    // Two partitions without a face, no positions and no coordinate channel: the smallest mesh
    // that still has a partition count.
    data.positionFaces = {{}, {}};
    data.normalFaces = {{}, {}};
    MakeMesh(data);
    ASSERT_TRUE(mesh.BuildBuffers());
    const VertexStream* positions = mesh.GetVertexStream(IMeshPrimitive::kAttributeSemantic_Positions, 0);
    ASSERT_NE(positions, nullptr);
    EXPECT_EQ(positions->GetNumElements(), 0);
    // One element is three floats of 4 bytes, so 12 bytes are reserved although the stream counts
    // no elements.
    EXPECT_EQ(positions->GetBuffer()->GetSize(), 12u) << "room for one element";
    const IndexStream* indices = mesh.GetIndexStream(IMeshPrimitive::kAttributeSemantic_Positions, 0);
    ASSERT_NE(indices, nullptr);
    ASSERT_EQ(indices->GetNumPartitions(), 2);
    ASSERT_NE(indices->GetBuffer(1), nullptr);
    EXPECT_EQ(indices->GetBuffer(1)->GetSize(), 0u) << "a buffer object without storage";
    EXPECT_EQ(mesh.GetFaceCount(1), 0);
}

// Geometry comes from the modelling host over the network: a bad count or index refuses the whole
// mesh before anything reaches the runtime.
TEST_F(MeshPrimitiveTest, BadGeometryIsRefusedBeforeAnythingIsUploaded)
{
    // A case damages a good mesh in one place and names a piece of the message that must come out.
    struct Case
    {
        const char* name;
        void (*spoil)(MeshData&);
        const char* expected;
    };
    // Index limits are taken just past the end: five positions make 5 invalid, four coordinates
    // make 4 invalid. The overflow case asks for 0x40000000 faces, whose three indices each come
    // to 3,221,225,472, more than a signed 32-bit integer holds.
    const Case cases[] = {
        {"position index past the end", [](MeshData& d) { d.positionFaces[1][0][1] = 5; }, "position index 5 of face 0 in partition 1"},
        {"negative position index", [](MeshData& d) { d.positionFaces[0][1][2] = -1; }, "position index -1 of face 1 in partition 0"},
        {"normal index past the end", [](MeshData& d) { d.normalFaces[0][0][0] = 2; }, "normal index 2"},
        {"coordinate index past the end", [](MeshData& d) { d.channels[0].faces[1][0][2] = 4; }, "texture-coordinate index 4"},
        {"more faces than the arrays hold", [](MeshData& d) { d.faceCounts = {std::nullopt, 2}; }, "index -1 of face 1 in partition 1"},
        {"negative face count", [](MeshData& d) { d.faceCounts = {-3}; }, "partition 0 has -3 faces"},
        {"face count overflowing the index count", [](MeshData& d) { d.faceCounts = {0x40000000}; }, "faces"},
        {"negative partition count", [](MeshData& d) { d.partitionCount = -1; }, "-1 partitions"},
        {"negative position count", [](MeshData& d) { d.positionCount = -4; }, "position count -4"},
        {"fewer normals than indexed", [](MeshData& d) { d.normalCount = 1; }, "normal index 1"},
        {"negative coordinate count", [](MeshData& d) { d.channels[0].count = -1; }, "texture-coordinate count -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the single error expected below belongs to this mesh.
        processLog->entries.clear();
        MeshData data = TwoPartitionMesh();
        c.spoil(data);
        MeshPrimitive refused;
        auto* server = new SimpleMeshServer(data);
        // Init accepts the server without looking at its geometry; the refusal comes from
        // BuildBuffers.
        ASSERT_TRUE(refused.Init(context, server, true));
        EXPECT_FALSE(refused.BuildBuffers());
        // The check runs to its end before the first copy, so a bad last face cannot leave earlier
        // attributes uploaded.
        EXPECT_EQ(server->Copies(), 0) << "no values were copied into the runtime";
        EXPECT_EQ(refused.GetVertexStream(IMeshPrimitive::kAttributeSemantic_Positions, 0), nullptr);
        EXPECT_EQ(refused.GetPartitionCount(), 0);
        // The lock was granted, so it is given back once even though the build was refused.
        EXPECT_EQ(server->unlockCalls, 1);
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_THAT(Errors()[0], ::testing::HasSubstr(c.expected));
        EXPECT_THAT(Errors()[0], ::testing::HasSubstr("refused"));
    }
}

TEST_F(MeshPrimitiveTest, ARefusedLockEndsTheBuildWithoutUnlock)
{
    SimpleMeshServer* server = MakeMesh(TwoPartitionMesh());
    // When the server refuses the lock there is nothing to give back; an unlock here would be one
    // too many for the server.
    server->lockResult = false;
    EXPECT_FALSE(mesh.BuildBuffers());
    EXPECT_EQ(server->unlockCalls, 0);
    EXPECT_EQ(server->Copies(), 0);
}

// A build that fails halfway must not leave a mesh that the next BuildBuffers takes for built.
TEST_F(MeshPrimitiveTest, AFailedBuildLeavesNothingAndCanBeRepeated)
{
    MakeMesh(TwoPartitionMesh());
    for (int allowed : {0, 1, 3, 5}) {
        SCOPED_TRACE(allowed);
        // Let `allowed` allocations through, then fail one.
        bkTestFailAllocations(0);
        for (int i = 0; i < allowed; ++i) {
            IBKBuffer* scratch = context->CreateIBKBuffer();
            ASSERT_TRUE(scratch->Init(IBKBuffer::kUsage_StaticDraw, 4));
            context->DestroyIBKBuffer(scratch);
        }
        bkTestFailAllocations(1000);
        EXPECT_FALSE(mesh.BuildBuffers());
        bkTestFailAllocations(0);
        context->ErrorCheck();
        // Both answers must be those of an unbuilt mesh, because BuildBuffers returns true at once
        // for one that looks built.
        EXPECT_EQ(mesh.GetVertexStream(IMeshPrimitive::kAttributeSemantic_Positions, 0), nullptr);
        EXPECT_EQ(mesh.GetPartitionCount(), 0);
    }
    // The same mesh and server build normally once allocations succeed again, with no new Init.
    EXPECT_TRUE(mesh.BuildBuffers());
    EXPECT_EQ(mesh.GetPartitionCount(), 2);
}

TEST_F(MeshPrimitiveTest, ApplyPrimitiveDrawsThePartitionsPositionIndices)
{
    MakeMesh(TwoPartitionMesh());
    ASSERT_TRUE(mesh.BuildBuffers());
    RuntimeCallLog::Start();
    // The two outer values lie outside the two partitions. They still succeed and still draw, but
    // with no indices.
    for (int partition : {-1, 0, 1, 2})
        EXPECT_TRUE(mesh.ApplyPrimitive(partition));
    const auto draws = RuntimeCallLog::Named("bkDrawVertexAttribIndices");
    ASSERT_EQ(draws.size(), 4u);
    // Three indices per face: two faces give 6 and one face gives 3.
    const long long expected[] = {0, 6, 3, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(draws[i].args[0], BK_TRIANGLES);
        EXPECT_EQ(draws[i].args[1], expected[i]) << "partition " << static_cast<int>(i) - 1;
    }
}

TEST_F(MeshPrimitiveTest, ApplyAttributeDeclaresTheStreamsOrTheDefault)
{
    MakeMesh(TwoPartitionMesh());
    ASSERT_TRUE(mesh.BuildBuffers());
    RuntimeCallLog::Start();
    // Asks for the normals of partition 1 at attribute location 3, with no default object.
    EXPECT_TRUE(mesh.ApplyAttribute(IMeshPrimitive::kAttributeSemantic_Normals, 0, 3, nullptr, 1));
    const auto& calls = RuntimeCallLog::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "bkVertexAttribBuffer");
    // Location 3, three unnormalised floats, 12 bytes from one vector to the next, starting at
    // offset 0.
    EXPECT_EQ(calls[0].args, (std::vector<long long>{3, 3, BK_FLOAT, BK_FALSE, 12, 0}));
    EXPECT_EQ(calls[0].buffer, mesh.GetVertexStream(IMeshPrimitive::kAttributeSemantic_Normals, 0)->GetBuffer()->GetBKBuffer());
    EXPECT_EQ(calls[1].name, "bkVertexAttribIndicesBuffer");
    // The indices are 32-bit, hence the step of 4 bytes. The values are shared by the partitions;
    // the index buffer belongs to partition 1.
    EXPECT_EQ(calls[1].args, (std::vector<long long>{3, BK_UNSIGNED_INT, 4, 0}));
    EXPECT_EQ(calls[1].buffer,
              mesh.GetIndexStream(IMeshPrimitive::kAttributeSemantic_Normals, 0)->GetBuffer(1)->GetBKBuffer());

    struct Case
    {
        const char* name;
        Semantic semantic;
        int channel;
        int partition;
    };
    // In each case no stream fits the request. The attribute must then be set to a constant, since
    // it could otherwise still point at a buffer bound for an earlier mesh.
    const Case fallbacks[] = {
        {"channel without streams", IMeshPrimitive::kAttributeSemantic_TexCoords, 1, 0},
        {"partition past the end", IMeshPrimitive::kAttributeSemantic_Positions, 0, 2},
        {"negative partition", IMeshPrimitive::kAttributeSemantic_Positions, 0, -1},
        {"unknown semantic", static_cast<Semantic>(7), 0, 0},
    };
    for (const Case& c : fallbacks) {
        SCOPED_TRACE(c.name);
        // Starting the log again drops the previous case's calls, so exactly one call is expected
        // each time.
        RuntimeCallLog::Start();
        EXPECT_TRUE(mesh.ApplyAttribute(c.semantic, c.channel, 5, nullptr, c.partition));
        ASSERT_EQ(RuntimeCallLog::Calls().size(), 1u);
        EXPECT_EQ(RuntimeCallLog::Calls()[0].name, "bkVertexAttrib3f");
        // Without a default object the constant is (0, 0, 0) at the requested location 5.
        EXPECT_EQ(RuntimeCallLog::Calls()[0].args, (std::vector<long long>{5, 0, 0, 0}));
    }

    // A caller's own default replaces the zero constant: it receives the location, and the mesh
    // makes no runtime call itself.
    struct Default : AttributeDefault
    {
        void SetDefault(int location) override { locations.push_back(location); }
        std::vector<int> locations;
    } defaultValue;
    RuntimeCallLog::Start();
    EXPECT_TRUE(mesh.ApplyAttribute(IMeshPrimitive::kAttributeSemantic_TexCoords, 4, 6, &defaultValue, 0));
    EXPECT_EQ(defaultValue.locations, std::vector<int>{6});
    EXPECT_TRUE(RuntimeCallLog::Calls().empty());
}

// Attributes are found in the program by "a_" and the server's names; tangent frames by the
// channel's name followed by "Tangent" and "BiTangent".
TEST_F(MeshPrimitiveTest, ProgramAttributesAreBoundByTheirServerNames)
{
    MakeMesh(TwoPartitionMesh());
    ASSERT_TRUE(mesh.BuildBuffers());
    // The order matters: the expected buffers below and the logged calls are matched to these
    // names by position.
    const std::vector<std::string> names = {"a_Position", "a_Normal", "a_FrontUVQ", "a_FrontUVQTangent",
                                            "a_FrontUVQBiTangent"};
    BKprogram program = SurfaceProgram(names, "void main()\n{\n}\n");
    ASSERT_NE(program, nullptr);
    RuntimeCallLog::Start();
    ASSERT_TRUE(mesh.ApplyProgramAttributes(program, 1));
    const auto declared = RuntimeCallLog::Named("bkVertexAttribBuffer");
    const auto indexed = RuntimeCallLog::Named("bkVertexAttribIndicesBuffer");
    ASSERT_EQ(declared.size(), names.size());
    ASSERT_EQ(indexed.size(), names.size());
    // One entry per name. The values are the same for every partition; only the index buffers that
    // follow are chosen by partition.
    const IBKBuffer* expectedValues[] = {
        mesh.GetVertexStream(IMeshPrimitive::kAttributeSemantic_Positions, 0)->GetBuffer(),
        mesh.GetVertexStream(IMeshPrimitive::kAttributeSemantic_Normals, 0)->GetBuffer(),
        mesh.GetVertexStream(IMeshPrimitive::kAttributeSemantic_TexCoords, 0)->GetBuffer(),
        mesh.GetTangentStream(0, 0)->GetBuffer(),
        mesh.GetTangentStream(0, 1)->GetBuffer(),
    };
    // Tangent and bitangent share one index stream, so the last two entries are equal.
    const IBKBuffer* expectedIndices[] = {
        mesh.GetIndexStream(IMeshPrimitive::kAttributeSemantic_Positions, 0)->GetBuffer(1),
        mesh.GetIndexStream(IMeshPrimitive::kAttributeSemantic_Normals, 0)->GetBuffer(1),
        mesh.GetIndexStream(IMeshPrimitive::kAttributeSemantic_TexCoords, 0)->GetBuffer(1),
        mesh.GetTangentIndexStream(0)->GetBuffer(1),
        mesh.GetTangentIndexStream(0)->GetBuffer(1),
    };
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // Locations are asked from the program and not assumed, as the linker may number
        // attributes in any order.
        const long long location = bkGetAttribLocation(program, names[i].c_str());
        ASSERT_GE(location, 0);
        EXPECT_EQ(declared[i].args[0], location);
        EXPECT_EQ(declared[i].buffer, expectedValues[i]->GetBKBuffer());
        EXPECT_EQ(indexed[i].args[0], location);
        EXPECT_EQ(indexed[i].buffer, expectedIndices[i]->GetBKBuffer());
    }
}

// A partition whose faces were all left out (a host face of unrenderable triangles) still has index
// buffer objects, but without storage: declaring one would leave a runtime error pending, which the
// next call that checks reports as its own failure.
TEST_F(MeshPrimitiveTest, APartitionWithoutFacesTakesTheConstantsAndLeavesNoRuntimeError)
{
    MeshData data = TwoPartitionMesh();
    // The faces are removed from all three attributes together, so that their face counts still
    // agree and the build accepts the mesh.
    data.positionFaces[1].clear();
    data.normalFaces[1].clear();
    data.channels[0].faces[1].clear();
    MakeMesh(data);
    ASSERT_TRUE(mesh.BuildBuffers());
    const std::vector<std::string> names = {"a_Position", "a_Normal", "a_FrontUVQ", "a_FrontUVQTangent",
                                            "a_FrontUVQBiTangent"};
    BKprogram program = SurfaceProgram(names, "void main()\n{\n}\n");
    ASSERT_NE(program, nullptr);
    // No error may be pending beforehand, or the checks below would blame the binding for it.
    ASSERT_EQ(bkGetError(), BK_NO_ERROR);

    RuntimeCallLog::Start();
    EXPECT_TRUE(mesh.ApplyProgramAttributes(program, 1));
    EXPECT_EQ(bkGetError(), BK_NO_ERROR);
    // No index buffer is declared for the empty partition; each of the five attributes gets a
    // constant instead.
    EXPECT_TRUE(RuntimeCallLog::Named("bkVertexAttribIndicesBuffer").empty());
    EXPECT_EQ(RuntimeCallLog::Named("bkVertexAttrib3f").size(), names.size());

    // The partition with faces keeps its streams.
    RuntimeCallLog::Start();
    EXPECT_TRUE(mesh.ApplyProgramAttributes(program, 0));
    EXPECT_EQ(bkGetError(), BK_NO_ERROR);
    EXPECT_EQ(RuntimeCallLog::Named("bkVertexAttribIndicesBuffer").size(), names.size());
}

TEST_F(MeshPrimitiveTest, ProgramAttributeResultsForMissingAttributesAndChannels)
{
    // Channel 1 copies channel 0's coordinates but asks for no tangents, so it has a vertex stream
    // and no tangent streams.
    MeshData data = TwoPartitionMesh();
    data.channels[1] = data.channels[0];
    data.channels[1].needsTangents = false;
    MakeMesh(data);
    ASSERT_TRUE(mesh.BuildBuffers());
    BKprogram positionsOnly = SurfaceProgram({"a_Position"}, "void main()\n{\n}\n");
    BKprogram withCoords = SurfaceProgram({"a_Position", "a_Normal", "a_BackUVQ"}, "void main()\n{\n}\n");
    ASSERT_NE(positionsOnly, nullptr);
    ASSERT_NE(withCoords, nullptr);
    // The -1 stands for no particular channel; for coordinates it covers whatever channels there
    // are.
    EXPECT_TRUE(mesh.ApplyProgramAttribute(positionsOnly, IMeshPrimitive::kAttributeSemantic_Positions, -1, 0));
    EXPECT_FALSE(mesh.ApplyProgramAttribute(positionsOnly, IMeshPrimitive::kAttributeSemantic_Normals, -1, 0))
        << "the program lacks a_Normal";
    EXPECT_TRUE(mesh.ApplyProgramAttribute(positionsOnly, IMeshPrimitive::kAttributeSemantic_TexCoords, -1, 0))
        << "every coordinate attribute is optional";
    // The missing normal alone is enough to fail the combined call, while missing coordinates are
    // not.
    EXPECT_FALSE(mesh.ApplyProgramAttributes(positionsOnly, 0));
    EXPECT_TRUE(mesh.ApplyProgramAttributes(withCoords, 0));
    EXPECT_TRUE(mesh.ApplyProgramAttribute(withCoords, IMeshPrimitive::kAttributeSemantic_TexCoords, 0, 0));
    // Naming a channel is stricter than passing -1: this channel fails for want of tangent
    // streams, and the next call because the channel does not exist.
    EXPECT_FALSE(mesh.ApplyProgramAttribute(withCoords, IMeshPrimitive::kAttributeSemantic_TexCoords, 1, 0))
        << "channel 1 has coordinates but no tangent streams";
    EXPECT_FALSE(mesh.ApplyProgramAttribute(withCoords, IMeshPrimitive::kAttributeSemantic_TexCoords, 2, 0))
        << "no such channel";
    EXPECT_FALSE(mesh.ApplyProgramAttribute(withCoords, static_cast<Semantic>(3), 0, 0));
}

TEST_F(MeshPrimitiveTest, InstanceReferencesKeepOrderAndDuplicates)
{
    MockPrimitiveInstance a;
    MockPrimitiveInstance b;
    // The first instance is added twice, with the other between, so both the order and the
    // duplicate can be seen.
    mesh.AddPrimitiveInstanceReference(&a);
    mesh.AddPrimitiveInstanceReference(&b);
    mesh.AddPrimitiveInstanceReference(&a);
    EXPECT_EQ(mesh.GetReferenceCount(), 3);
    EXPECT_EQ(mesh.GetHeadPrimitiveInstanceReference(), &a);
    std::vector<IPrimitiveInstance*> seen;
    struct Visitor
    {
        std::vector<IPrimitiveInstance*>* seen;
        bool Visit(IPrimitiveInstance* instance)
        {
            seen->push_back(instance);
            // Answers false on the second visit. The walk must stop there, pass the false on and
            // never reach the third entry.
            return seen->size() < 2;
        }
    } visitor{&seen};
    IMeshPrimitive::VisitorInstance delegate(&visitor, &Visitor::Visit);
    EXPECT_FALSE(mesh.VisitPrimitiveInstanceReferences(delegate));
    EXPECT_EQ(seen, (std::vector<IPrimitiveInstance*>{&a, &b}));

    // One removal takes out both entries of the instance, so the count drops from 3 to 1.
    mesh.RemovePrimitiveInstanceReference(&a);
    EXPECT_EQ(mesh.GetReferenceCount(), 1) << "every occurrence goes";
    EXPECT_EQ(mesh.GetHeadPrimitiveInstanceReference(), &b);
    mesh.ClearPrimitiveInstanceReferences();
    EXPECT_FALSE(mesh.HasReferences());
    EXPECT_EQ(mesh.GetHeadPrimitiveInstanceReference(), nullptr);
}

TEST_F(MeshPrimitiveTest, DependentsAreAppliedPerPartitionAndStopAtTheFirstFailure)
{
    MockPrimitiveInstance first;
    MockPrimitiveInstance second;
    // The instances report different partition counts on purpose: the number of calls follows each
    // instance's own count, not the two partitions of the mesh.
    EXPECT_CALL(first, GetPartitionCount()).WillRepeatedly(Return(2));
    EXPECT_CALL(second, GetPartitionCount()).WillRepeatedly(Return(1));
    EXPECT_CALL(first, ApplyProgramAttributes(0)).WillOnce(Return(true));
    EXPECT_CALL(first, ApplyProgramAttributes(1)).WillOnce(Return(true));
    EXPECT_CALL(second, ApplyProgramAttributes(0)).WillOnce(Return(true));
    MakeMesh(TwoPartitionMesh());
    mesh.AddPrimitiveInstanceReference(&first);
    mesh.AddPrimitiveInstanceReference(&second);
    EXPECT_TRUE(mesh.BuildBuffers()) << "a build lets the instances bind their attributes";

    // The first instance in the list fails, so the second must not be asked at all.
    EXPECT_CALL(first, ApplyPrimitives()).WillOnce(Return(false));
    EXPECT_CALL(second, ApplyPrimitives()).Times(0);
    EXPECT_FALSE(mesh.DependentsApplyPrimitive());

    EXPECT_CALL(first, ApplyProgramAttribute(IMeshPrimitive::kAttributeSemantic_TexCoords, 0, 0)).WillOnce(Return(true));
    // Partition 0 succeeds and partition 1 fails, so a failure in a later partition still decides
    // the result.
    EXPECT_CALL(first, ApplyProgramAttribute(IMeshPrimitive::kAttributeSemantic_TexCoords, 0, 1)).WillOnce(Return(false));
    EXPECT_FALSE(mesh.DependentsApplyProgramAttribute(IMeshPrimitive::kAttributeSemantic_TexCoords, 0));
}

TEST_F(MeshPrimitiveTest, ShutdownReleasesEverythingAndTheMeshBuildsAgain)
{
    MockPrimitiveInstance instance;
    // With no partitions, the builds have no attributes to apply through this instance.
    EXPECT_CALL(instance, GetPartitionCount()).WillRepeatedly(Return(0));
    SimpleMeshServer* server = MakeMesh(TwoPartitionMesh());
    mesh.AddPrimitiveInstanceReference(&instance);
    ASSERT_TRUE(mesh.BuildBuffers());
    mesh.Shutdown();
    // Shutdown drops what was built but keeps the server and the references, so the next build
    // needs no new Init.
    EXPECT_EQ(mesh.GetPartitionCount(), 0);
    EXPECT_EQ(mesh.GetTangentStream(0, 0), nullptr);
    EXPECT_EQ(mesh.GetReferenceCount(), 1) << "references stay";
    EXPECT_EQ(mesh.GetMeshPrimitiveServer(), server);
    ASSERT_TRUE(mesh.BuildBuffers());
    EXPECT_EQ(mesh.GetPartitionCount(), 2);
}

TEST_F(MeshPrimitiveTest, AnOwnedServerIsDeletedWithTheMesh)
{
    bool deleted = false;
    {
        MeshPrimitive owner;
        // The last argument hands over ownership; the server reports its own deletion through the
        // flag.
        owner.Init(context, new SimpleMeshServer(TwoPartitionMesh(), &deleted), true);
        ASSERT_TRUE(owner.BuildBuffers());
    }
    EXPECT_TRUE(deleted);
    bool kept = false;
    SimpleMeshServer server(TwoPartitionMesh(), &kept);
    {
        MeshPrimitive borrower;
        // The server is a local here, so deleting it would be an error; false leaves it to the
        // test.
        borrower.Init(context, &server, false);
    }
    EXPECT_FALSE(kept);
}

// ---------------------------------------------------------------------------------------------
// Updates

TEST_F(MeshPrimitiveTest, PositionUpdateOfTheSameCountRewritesTheValuesOnly)
{
    SimpleMeshServer* server = MakeMesh(TwoPartitionMesh());
    ASSERT_TRUE(mesh.BuildBuffers());
    // Changes the values but not their number, so the existing buffer still fits and the faces
    // stay valid.
    for (Vector3f& p : server->data.positions)
        p.z = 2.0f;
    // Forgets the build's lock, so that only the update's remains to be compared.
    server->lockMasks.clear();
    // The first flag asks the instances to bind the attribute again and the second includes the
    // faces; both are off here.
    EXPECT_TRUE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_Positions, 0, false, false));
    EXPECT_EQ(server->lockMasks, std::vector<int>{1});
    // One unlock for the build and one for the update.
    EXPECT_EQ(server->unlockCalls, 2);
    EXPECT_EQ(Values(IMeshPrimitive::kAttributeSemantic_Positions, 0), server->data.positions);
    EXPECT_TRUE(asserts.reports.empty());
}

// A new vertex count without new faces would leave the old faces pointing at other vertices.
TEST_F(MeshPrimitiveTest, ValueUpdatesOfAnotherCountAreRefusedAndChangeNothing)
{
    for (Semantic semantic : {IMeshPrimitive::kAttributeSemantic_Positions, IMeshPrimitive::kAttributeSemantic_Normals}) {
        SCOPED_TRACE(semantic);
        asserts.reports.clear();
        MeshPrimitive target;
        auto* server = new SimpleMeshServer(TwoPartitionMesh());
        target.Init(context, server, true);
        ASSERT_TRUE(target.BuildBuffers());
        // Read back before the change, since the server's data is no longer what the buffer holds
        // afterwards.
        const std::vector<Vector3f> before = ReadBack<Vector3f>(target.GetVertexStream(semantic, 0)->GetBuffer());
        server->data.positions.push_back({9, 9, 9});
        server->data.normals.push_back({1, 0, 0});
        // Shifting every position makes a partial overwrite visible, not just the extra element.
        for (Vector3f& p : server->data.positions)
            p.x += 1.0f;
        EXPECT_FALSE(target.UpdateBuffers(semantic, 0, false, false));
        EXPECT_EQ(server->unlockCalls, 2) << "the lock is given back";
        EXPECT_EQ(ReadBack<Vector3f>(target.GetVertexStream(semantic, 0)->GetBuffer()), before);
        ASSERT_EQ(asserts.reports.size(), 1u);
        // Six positions need 72 bytes where the buffer has 60, and three normals need 36 where it
        // has 24.
        EXPECT_EQ(asserts.reports[0].expression, "(numVerts * sizeof(Vector3f)) == bufferSize");
        // The same text is expected for both attributes, including the word "position" when
        // normals are updated.
        EXPECT_EQ(asserts.reports[0].message, "Vertex count doesn't match position buffer size");
    }
}

TEST_F(MeshPrimitiveTest, NormalFaceUpdateGrowsTheValuesAndRewritesTheIndices)
{
    SimpleMeshServer* server = MakeMesh(TwoPartitionMesh());
    ASSERT_TRUE(mesh.BuildBuffers());
    // Four normals replace two. That is allowed because the faces are sent along, so no old index
    // survives to point at a moved value.
    server->data.normals = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    server->data.normalFaces = {{{2, 2, 2}, {3, 3, 3}}, {{1, 2, 3}}};
    server->lockMasks.clear();
    // The last argument is true: the faces are updated together with the values.
    EXPECT_TRUE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_Normals, 0, false, true));
    EXPECT_EQ(server->lockMasks, std::vector<int>{18});
    EXPECT_EQ(Values(IMeshPrimitive::kAttributeSemantic_Normals, 0), server->data.normals);
    EXPECT_EQ(mesh.GetVertexStream(IMeshPrimitive::kAttributeSemantic_Normals, 0)->GetNumElements(), 4);
    EXPECT_EQ(Indices(IMeshPrimitive::kAttributeSemantic_Normals, 0, 0), (std::vector<uint32_t>{2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(Indices(IMeshPrimitive::kAttributeSemantic_Normals, 0, 1), (std::vector<uint32_t>{1, 2, 3}));
    // The new normal indices regroup the corners: (coordinate, normal) pairs (0,2) (1,2) (2,2)
    // (0,3) (2,3) (3,3) in partition 0, and (1,1) new in partition 1.
    EXPECT_EQ(mesh.GetTangentStream(0, 0)->GetNumElements(), 7);
    // Pairs are numbered by first appearance, 0 to 5 in partition 0. The corners of partition 1
    // are (1,1), which is new and becomes 6, then (0,2) and (2,3), which already exist as 0 and 4.
    EXPECT_EQ(ReadBack<uint32_t>(mesh.GetTangentIndexStream(0)->GetBuffer(1)), (std::vector<uint32_t>{6, 0, 4}));
}

TEST_F(MeshPrimitiveTest, FaceUpdatesThatBreakTheTopologyAreRefusedBeforeWriting)
{
    // A case changes the server's data after a good build, and the following update must be
    // refused.
    struct Case
    {
        const char* name;
        Semantic semantic;
        void (*change)(MeshData&);
        const char* assertMessage; // null: no assertion, only the refusal
    };
    // Three faces need 36 bytes of indices where 24 exist, and one face needs 12. In the last two
    // cases the sizes fit, but an index is out of range: normal 2 of two, and coordinate 3 after
    // the fourth value was removed.
    const Case cases[] = {
        {"normal faces grow", IMeshPrimitive::kAttributeSemantic_Normals,
         [](MeshData& d) { d.faceCounts = {3}; d.normalFaces[0].push_back({0, 0, 0}); },
         "Normal stream index buffer size / facecount mismatch"},
        {"normal partitions change", IMeshPrimitive::kAttributeSemantic_Normals,
         [](MeshData& d) { d.partitionCount = 3; }, "Normal stream index buffer size / facecount mismatch"},
        {"coordinate faces shrink", IMeshPrimitive::kAttributeSemantic_TexCoords,
         [](MeshData& d) { d.faceCounts = {1}; }, "Coord stream index buffer size / facecount mismatch"},
        {"normal index past the new count", IMeshPrimitive::kAttributeSemantic_Normals,
         [](MeshData& d) { d.normalFaces[1][0] = {0, 1, 2}; }, nullptr},
        {"coordinate index past the new count", IMeshPrimitive::kAttributeSemantic_TexCoords,
         [](MeshData& d) { d.channels[0].values.pop_back(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asserts.reports.clear();
        MeshPrimitive target;
        auto* server = new SimpleMeshServer(TwoPartitionMesh());
        target.Init(context, server, true);
        ASSERT_TRUE(target.BuildBuffers());
        // The stream is looked up once and read again after the update, which works because a
        // refused update does not replace it.
        const IndexStream* indices = target.GetIndexStream(c.semantic, 0);
        const std::vector<uint32_t> before = ReadBack<uint32_t>(indices->GetBuffer(0));
        const int copiesBefore = server->Copies();
        c.change(server->data);
        EXPECT_FALSE(target.UpdateBuffers(c.semantic, 0, false, true));
        // Sizes and indices are both checked before the first copy, so the old values stay
        // together with the old faces.
        EXPECT_EQ(server->Copies(), copiesBefore) << "no values were written";
        EXPECT_EQ(ReadBack<uint32_t>(indices->GetBuffer(0)), before);
        EXPECT_EQ(server->unlockCalls, 2);
        // A size that does not match raises an assertion as well, while an index out of range is
        // only logged.
        if (c.assertMessage) {
            ASSERT_EQ(asserts.reports.size(), 1u);
            EXPECT_EQ(asserts.reports[0].expression, "bufSize == reqBufSize");
            EXPECT_EQ(asserts.reports[0].message, c.assertMessage);
        } else {
            EXPECT_TRUE(asserts.reports.empty());
        }
        EXPECT_FALSE(Errors().empty());
    }
}

// A server whose answers change between the check and the write must not leave faces pointing
// past the new, smaller normal buffer.
TEST_F(MeshPrimitiveTest, AFaceUpdateThatFailsWhileWritingLeavesNoIndexPastTheValues)
{
    class ChangingServer : public SimpleMeshServer
    {
    public:
        using SimpleMeshServer::SimpleMeshServer;
        void GetNormalFace(int face, int indices[3], int partition) override
        {
            SimpleMeshServer::GetNormalFace(face, indices, partition);
            // While lieAfter is negative the second half is not evaluated, so the calls made by
            // the first build are not counted.
            if (lieAfter >= 0 && calls++ >= lieAfter)
                indices[0] = 99;
        }
        int lieAfter = -1;
        int calls = 0;
    };
    MeshData data = TwoPartitionMesh();
    // The old faces use normals 1 and 2, which no longer exist once the update shrinks the values
    // to one.
    data.normals = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}};
    data.normalFaces = {{{2, 2, 2}, {1, 1, 1}}, {{2, 1, 0}}};
    auto* server = new ChangingServer(data);
    mesh.Init(context, server, true);
    ASSERT_TRUE(mesh.BuildBuffers());
    server->data.normals = {{0, 0, 1}};
    server->data.normalFaces = {{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}}};
    // Three checking calls and the first write are honest; from the fifth call on the first index
    // becomes 99.
    server->lieAfter = 3 + 1; // every face is checked once, then the second written face lies
    EXPECT_FALSE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_Normals, 0, false, true));
    for (int p = 0; p < 2; ++p) {
        // With one normal left, 0 is the only valid index. Neither the old 1 and 2 nor the 99 may
        // remain in a buffer.
        for (uint32_t index : Indices(IMeshPrimitive::kAttributeSemantic_Normals, 0, p))
            EXPECT_EQ(index, 0u) << "partition " << p;
    }
    EXPECT_FALSE(Errors().empty());
}

TEST_F(MeshPrimitiveTest, CoordinateUpdatesOfMissingOrTangentlessChannels)
{
    MockPrimitiveInstance instance;
    // The instance reports one partition, so an attribute is applied to it for partition 0 only.
    EXPECT_CALL(instance, GetPartitionCount()).WillRepeatedly(Return(1));
    EXPECT_CALL(instance, ApplyProgramAttributes(0)).WillRepeatedly(Return(true));
    MeshData data = TwoPartitionMesh();
    data.channels[1] = data.channels[0];
    data.channels[1].needsTangents = false;
    SimpleMeshServer* server = MakeMesh(data);
    mesh.AddPrimitiveInstanceReference(&instance);
    ASSERT_TRUE(mesh.BuildBuffers());

    // Channel 5 has no data, but with the first flag set the instance is still asked to bind that
    // attribute again.
    EXPECT_CALL(instance, ApplyProgramAttribute(IMeshPrimitive::kAttributeSemantic_TexCoords, 5, 0)).WillOnce(Return(true));
    EXPECT_TRUE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_TexCoords, 5, true, false))
        << "a channel that does not exist updates nothing and succeeds";

    // A single coordinate changes; the number of values stays at four, so the update fits the
    // buffer.
    server->data.channels[0].values[3] = {0.5f, 1.0f, 0.0f};
    server->lockMasks.clear();
    EXPECT_TRUE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_TexCoords, 0, false, false));
    EXPECT_EQ(server->lockMasks, std::vector<int>{36});
    EXPECT_EQ(Values(IMeshPrimitive::kAttributeSemantic_TexCoords, 0), server->data.channels[0].values);

    // The channel's coordinates exist, but an update of coordinates also has to redo the tangents,
    // and this channel has no streams for them.
    EXPECT_FALSE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_TexCoords, 1, false, false))
        << "channel 1 has no tangent streams to recompute";
    // One for the build and one for each of the three updates, including the one for the channel
    // that does not exist and the one that failed.
    EXPECT_EQ(server->unlockCalls, 4);
}


// Channels update in ascending order and stop at the first failure: a later channel keeps its
// values together with the frames made from them.
TEST_F(MeshPrimitiveTest, AllChannelUpdateStopsAtTheFirstFailingChannel)
{
    MeshData data = TwoPartitionMesh();
    // Copied before channel 0's flag is cleared, so channel 1 still gets tangent streams.
    data.channels[1] = data.channels[0];
    data.channels[0].needsTangents = false;
    SimpleMeshServer* server = MakeMesh(data);
    ASSERT_TRUE(mesh.BuildBuffers());
    const std::vector<Vector3f> before = Values(IMeshPrimitive::kAttributeSemantic_TexCoords, 1);
    // Both channels change in the server, so an update that went on to channel 1 would be visible.
    for (int c : {0, 1})
        server->data.channels[c].values[1] = {0.5f, 0.5f, 0.0f};
    // A channel of -1 means all of them.
    EXPECT_FALSE(mesh.UpdateBuffers(IMeshPrimitive::kAttributeSemantic_TexCoords, -1, false, false))
        << "channel 0 has no tangent streams";
    // Channel 0's values were already written when its tangents failed and are not rolled back.
    EXPECT_EQ(Values(IMeshPrimitive::kAttributeSemantic_TexCoords, 0), server->data.channels[0].values);
    EXPECT_EQ(Values(IMeshPrimitive::kAttributeSemantic_TexCoords, 1), before);
    // One lock spans the whole update of all channels, so there is one unlock after the build's.
    EXPECT_EQ(server->unlockCalls, 2);
}

}
}
