// Large meshes are read, checked and given tangent frames on several threads; what comes out must
// be what one thread makes, byte for byte, and a bad face must be found and named the same way.

#include "entities/MeshPrimitive.h"
#include "entities/ParallelFor.h"
#include "entities/tests/EntitiesFixture.h"
#include "entities/tests/SimpleMeshServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace Corvane::Entities::Testing {
namespace {

// Checks both what ParallelFor covers and how it cuts: chunk k must run from k * grain to the
// smaller of (k + 1) * grain and the count, whatever the thread limit.
TEST(ParallelForTest, EveryItemOnceInChunksOfTheGrain)
{
    struct Case
    {
        size_t count;
        size_t grain;
        unsigned threads; // 0: one per core
    };
    // Five items with grain 4 give the chunks [0, 4) and [4, 5). A grain of 0 counts as 1, so nine
    // items make nine chunks. The 1000-item cases repeat one split under different thread limits.
    const Case cases[] = {{0, 4, 0}, {1, 4, 0}, {4, 4, 0}, {5, 4, 0}, {1000, 7, 0}, {1000, 7, 1}, {1000, 7, 3}, {9, 0, 0}};
    for (const Case& c : cases) {
        // The limit lasts for this pass of the loop.
        ScopedParallelThreadLimit limit(c.threads);
        const size_t grain = std::max<size_t>(c.grain, 1);
        std::vector<int> visits(c.count, 0);
        // One slot per chunk: each chunk writes only the slot of its own number, so the threads
        // need no lock.
        std::vector<std::pair<size_t, size_t>> ranges(ParallelChunks(c.count, c.grain), {0, 0});
        ParallelFor(c.count, c.grain, [&](size_t begin, size_t end, size_t chunk) {
            ranges[chunk] = {begin, end};
            for (size_t i = begin; i < end; ++i)
                ++visits[i];
        });
        const std::string what = std::to_string(c.count) + " items, grain " + std::to_string(c.grain);
        // Counting the ones catches both skipped and repeated items.
        EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), static_cast<long>(c.count)) << what;
        // With no items there are no chunk bounds worth checking, whatever ParallelChunks answers
        // for zero.
        for (size_t chunk = 0; chunk < ranges.size() && c.count > 0; ++chunk) {
            EXPECT_EQ(ranges[chunk].first, chunk * grain) << what;
            EXPECT_EQ(ranges[chunk].second, std::min(c.count, (chunk + 1) * grain)) << what;
        }
    }
}

TEST(ParallelForTest, OneChunkStaysOnTheCaller)
{
    std::set<std::thread::id> threads;
    // A hundred items with grain 100 make a single chunk. The set is filled without a lock, which
    // holds only because that chunk runs on the calling thread.
    ParallelFor(100, 100, [&](size_t, size_t, size_t) { threads.insert(std::this_thread::get_id()); });
    EXPECT_EQ(threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

TEST(ParallelForTest, CallersOnSeveralThreadsEachGetTheirWholeRange)
{
    constexpr size_t kCount = 20000;
    // Each caller has its own counters, so a chunk run for the wrong caller would show up as a
    // wrong count.
    std::vector<std::vector<int>> visits(4, std::vector<int>(kCount, 0));
    std::vector<std::thread> callers;
    for (size_t caller = 0; caller < visits.size(); ++caller) {
        // The caller number is captured by value because the loop changes it while the threads are
        // running.
        callers.emplace_back([&, caller] {
            for (int round = 0; round < 20; ++round) {
                ParallelFor(kCount, 64, [&](size_t begin, size_t end, size_t) {
                    for (size_t i = begin; i < end; ++i)
                        ++visits[caller][i];
                });
            }
        });
    }
    // All callers must have finished before their counters are read; each item should then stand
    // at 20, one visit per round.
    for (std::thread& caller : callers)
        caller.join();
    for (const std::vector<int>& v : visits)
        EXPECT_EQ(std::count(v.begin(), v.end(), 20), static_cast<long>(kCount));
}

// A grid of 2 x side x side faces in two partitions, uneven, with texture seams (the right half
// mirrors its coordinates from a copy of the values) and hard normal edges (every fifth row of
// quads has its own face normals), so tangent vertices are shared, split and averaged.
MeshData SeamedGrid(int side)
{
    MeshData grid = GridMesh(side);
    MeshData data;
    // A row has one vertex more than it has quads. Dividing a vertex index by this gives its row,
    // and the remainder its column.
    const int n = side + 1;
    for (size_t i = 0; i < grid.positions.size(); ++i) {
        const Vector3f& p = grid.positions[i];
        // The uneven height gives the faces differing slopes, so their tangent frames are not all
        // the same.
        data.positions.emplace_back(p.x, p.y, 0.1f * std::sin(7.0f * p.x) * std::cos(5.0f * p.y));
    }
    data.normals = {{0, 0, 1}, {0.6f, 0, 0.8f}, {0, 0.6f, 0.8f}};
    CoordChannel& uv = data.channels[0];
    uv.values = grid.channels[0].values;
    // The number of original values is also the offset from a coordinate to its mirrored copy.
    const size_t mirrored = uv.values.size();
    // Walks the source grid and not uv.values, since appending to a vector while iterating over it
    // would invalidate the iterators.
    for (const Vector3f& c : grid.channels[0].values)
        uv.values.emplace_back(1.0f - c.x, c.y * c.y, 0.0f);
    data.positionFaces.resize(2);
    data.normalFaces.resize(2);
    uv.faces.resize(2);
    const std::vector<Face>& faces = grid.positionFaces[0];
    for (size_t f = 0; f < faces.size(); ++f) {
        // The first tenth of the faces goes to partition 0: with side 200, 8,000 of 80,000,
        // leaving 72,000 for partition 1.
        const size_t p = f < faces.size() / 10 ? 0 : 1;
        const Face& face = faces[f];
        data.positionFaces[p].push_back(face);
        const int row = face[0] / n;
        // On every fifth row the two triangles of a quad alternate between normals 1 and 2;
        // elsewhere all faces share normal 0.
        const int normal = row % 5 == 0 ? 1 + static_cast<int>(f % 2) : 0;
        data.normalFaces[p].push_back({normal, normal, normal});
        Face coord = face;
        // Faces whose first corner lies in the right half move as a whole to the mirrored copies,
        // so the seam runs between columns and never through a face.
        if (face[0] % n >= side / 2) {
            for (int& index : coord)
                index += static_cast<int>(mirrored);
        }
        uv.faces[p].push_back(coord);
    }
    return data;
}

class MeshParallelTest : public EntitiesTest
{
public:
    // Every buffer of the mesh, as bytes, in a fixed order.
    std::vector<std::vector<uint8_t>> Buffers(const MeshPrimitive& mesh)
    {
        // Gathers 13 buffers: values and two index buffers for each of three attributes, two
        // tangent streams, and two tangent index buffers. The mesh must be built, as the streams
        // are used without a null check.
        std::vector<IBKBuffer*> buffers;
        const IMeshPrimitive::AttributeSemantic kinds[] = {IMeshPrimitive::kAttributeSemantic_Positions,
                                                            IMeshPrimitive::kAttributeSemantic_Normals,
                                                            IMeshPrimitive::kAttributeSemantic_TexCoords};
        for (auto kind : kinds) {
            buffers.push_back(mesh.GetVertexStream(kind, 0)->GetBuffer());
            for (int p = 0; p < 2; ++p)
                buffers.push_back(mesh.GetIndexStream(kind, 0)->GetBuffer(p));
        }
        for (int which = 0; which < 2; ++which)
            buffers.push_back(mesh.GetTangentStream(0, which)->GetBuffer());
        for (int p = 0; p < 2; ++p)
            buffers.push_back(mesh.GetTangentIndexStream(0)->GetBuffer(p));
        std::vector<std::vector<uint8_t>> bytes;
        for (IBKBuffer* buffer : buffers)
            bytes.push_back(ReadBack<uint8_t>(buffer));
        return bytes;
    }
};

TEST_F(MeshParallelTest, ALargeMeshBuildsTheSameOnOneThreadAndOnAll)
{
    // 145,800 faces: several chunks per partition, and more than one block of tangent frames.
    const MeshData data = SeamedGrid(270);
    std::vector<std::vector<uint8_t>> built[2];
    int tangentVertices[2] = {0, 0};
    // The first run is held to one thread; the 0 of the second lifts the limit to one per core.
    const unsigned limits[2] = {1, 0};
    for (int run = 0; run < 2; ++run) {
        ScopedParallelThreadLimit limit(limits[run]);
        MeshPrimitive mesh;
        mesh.Init(context, new SimpleMeshServer(data), true);
        ASSERT_TRUE(mesh.BuildBuffers());
        // The bytes and the vertex count are taken before Shutdown releases the streams.
        built[run] = Buffers(mesh);
        tangentVertices[run] = mesh.GetTangentStream(0, 0)->GetNumElements();
        mesh.Shutdown();
    }
    // Seams and hard edges give more tangent vertices than coordinates.
    EXPECT_GT(tangentVertices[0], static_cast<int>(data.channels.at(0).values.size()) / 2 + 271 * 271 / 2);
    EXPECT_EQ(tangentVertices[0], tangentVertices[1]);
    ASSERT_EQ(built[0].size(), built[1].size());
    for (size_t b = 0; b < built[0].size(); ++b) {
        // Two empty buffers would compare equal, so emptiness is ruled out first.
        EXPECT_FALSE(built[0][b].empty()) << "buffer " << b;
        EXPECT_TRUE(built[0][b] == built[1][b]) << "buffer " << b << " differs between one thread and all";
    }
}

TEST_F(MeshParallelTest, ALargeMeshWithSeveralBadFacesNamesTheFirstAndBuildsNothing)
{
    MeshData data = SeamedGrid(200);
    // The grid has three normals, so 2 is the last valid index and 3 is just past the end.
    // Partition 1 has 72,000 faces, so the faces spoiled here exist.
    data.normalFaces[1][40000][2] = 3; // a bad face in a late chunk
    data.normalFaces[1][50000][0] = -1;
    data.normalFaces[1][20][1] = 1 << 20; // an earlier face of the same partition is the first
    std::vector<std::string> errors[2];
    const unsigned limits[2] = {1, 0};
    for (int run = 0; run < 2; ++run) {
        ScopedParallelThreadLimit limit(limits[run]);
        // The log keeps growing over both runs, so each run's messages are cut out from this
        // position on.
        const size_t before = Errors().size();
        MeshPrimitive mesh;
        mesh.Init(context, new SimpleMeshServer(data), true);
        EXPECT_FALSE(mesh.BuildBuffers());
        EXPECT_EQ(mesh.GetVertexStream(IMeshPrimitive::kAttributeSemantic_Positions, 0), nullptr);
        const std::vector<std::string> all = Errors();
        errors[run].assign(all.begin() + static_cast<long>(before), all.end());
    }
    // Three faces are bad but a single message is expected, naming face 20 with its index 1 << 20
    // = 1048576. The threaded run must not report whichever bad face it happened to reach first.
    ASSERT_EQ(errors[0].size(), 1u);
    EXPECT_NE(errors[0][0].find("normal index 1048576 of face 20 in partition 1"), std::string::npos) << errors[0][0];
    EXPECT_EQ(errors[0], errors[1]);
}

}
}
