// The per-triangle records a hit reads its attributes and geometric normal from: the pictures are
// bit for bit those of reading the buffers themselves, whatever the buffers' layout, and the
// records follow the buffers when they change.

#include "SceneFixture.h"
#include "beamkit/bkTest.h"
#include "rt/HitTables.h"
#include "rt/Renderer.h"
#include "tests/SphereMesh.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace beamkit::testing {
namespace {

// Normal and a second attribute as varyings, barycentrics, geometric normal and facing, one
// attachment each.
const char* const kVertex =
    "attribute vec3 a_Position;\n"
    "attribute vec3 a_Normal;\n"
    "attribute vec3 a_Extra;\n"
    "transformed normalized varying vec3 Normal;\n"
    "varying vec3 E;\n"
    "void main()\n{\n\tNormal = a_Normal;\n\tE = a_Extra;\n\tbk_Position = vec4(a_Position,1.0);\n}\n";
const char* const kRay =
    "transformed normalized varying vec3 Normal;\n"
    "varying vec3 E;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n"
    "\taccumulate(0, vec4(Normal, 1.0));\n"
    "\taccumulate(1, vec4(E, bk_Barycentrics.x));\n"
    "\taccumulate(2, vec4(bk_GeometricNormal, ((bk_FrontFacing) ? (1.0) : (0.0))));\n"
    "}\n";
// What a hit gives a ray program besides its attributes: distance, barycentrics, position.
const char* const kRayHitInputs =
    "transformed normalized varying vec3 Normal;\n"
    "varying vec3 E;\n"
    "void setup()\n{\n}\n"
    "void main()\n{\n"
    "\taccumulate(0, vec4(Normal, bk_HitDistance));\n"
    "\taccumulate(1, vec4(E, bk_Barycentrics.y));\n"
    "\taccumulate(2, vec4(bk_HitPosition, bk_Barycentrics.x));\n"
    "}\n";

class HitTableTest : public BkSceneTest
{
public:
    void TearDown() override
    {
        bkTestUseHitTables(BK_TRUE);
        bkTestUseWideHitSteps(BK_TRUE);
        bkTestUseWidePacketHits(BK_TRUE);
        BkSceneTest::TearDown();
    }

    const rt::HitTables& Tables() { return State().renderer->HitTableState(); }

    // A bumpy 3 x 3 grid over the view, its attributes laid out unlike its positions:
    // - positions: 32-bit indices, packed;
    // - normals: interleaved after a word of padding (stride 24, offset 4), indices of their own
    //   (stride 8, offset 4), one corner of the last triangle naming a normal past the buffer;
    // - extra: indices with a stride of 12 and an offset of 8, on the first primitive only; the
    //   second (mirrored, so seen from behind) has a constant in its place.
    void BuildScene(const char* ray = kRay)
    {
        SetUpFrameBuffer(24, 18, 3);
        BKshader vs = Compile(BK_VERTEX_SHADER, kVertex);
        ASSERT_EQ(CompileStatus(vs), 1) << ShaderLog(vs);
        program = Link({Compile(BK_RAY_SHADER, ray), vs});
        ASSERT_EQ(LinkStatus(program), 1);
        std::vector<float> pos;
        std::vector<std::uint32_t> idx;
        std::vector<std::uint32_t> nidx;
        std::vector<std::uint32_t> eidx;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const float x = -1.0f + 2.0f * static_cast<float>(i) / 3.0f, y = -1.0f + 2.0f * static_cast<float>(j) / 3.0f;
                pos.insert(pos.end(), {x, y, 0.2f * std::sin(3.0f * x + 1.7f * y)});
            }
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                const std::uint32_t v = static_cast<std::uint32_t>(j * 4 + i);
                for (std::uint32_t k : {v, v + 1, v + 5, v, v + 5, v + 4})
                    idx.push_back(k);
            }
        // Normals reversed in order (a numbering of their own), extra values by triangle corner.
        for (std::uint32_t k : idx)
            nidx.insert(nidx.end(), {0xEEEEEEEEu, 15 - k});
        nidx.back() = 40;
        for (std::size_t c = 0; c < idx.size(); ++c)
            eidx.insert(eidx.end(), {0xEEEEEEEEu, 0xDDDDDDDDu, static_cast<std::uint32_t>(c % 7)});
        std::vector<float> normals; // 16 records of 6 floats: padding, normal, two spare
        for (int v = 0; v < 16; ++v)
            normals.insert(normals.end(), {-7.0f, 0.1f * static_cast<float>(v % 4) - 0.15f, 0.05f * static_cast<float>(v / 4), 1.0f, -9.0f, -9.0f});
        std::vector<float> extra;
        for (int v = 0; v < 7; ++v)
            extra.insert(extra.end(), {0.25f * static_cast<float>(v), 1.0f / static_cast<float>(v + 3), -0.5f * static_cast<float>(v)});

        first = Mesh(program, pos, idx);
        normalBuffer = Upload(BK_ARRAY_BUFFER, normals.data(), normals.size() * 4);
        const BKint nrm = bkGetAttribLocation(program, "a_Normal");
        bkVertexAttribBuffer(nrm, 3, BK_FLOAT, BK_FALSE, 24, 4);
        normalIndices = Upload(BK_ELEMENT_ARRAY_BUFFER, nidx.data(), nidx.size() * 4);
        bkVertexAttribIndicesBuffer(nrm, BK_UNSIGNED_INT, 8, 4);
        const BKint ext = bkGetAttribLocation(program, "a_Extra");
        Upload(BK_ARRAY_BUFFER, extra.data(), extra.size() * 4);
        bkVertexAttribBuffer(ext, 3, BK_FLOAT, BK_FALSE, 12, 0);
        Upload(BK_ELEMENT_ARRAY_BUFFER, eidx.data(), eidx.size() * 4);
        bkVertexAttribIndicesBuffer(ext, BK_UNSIGNED_INT, 12, 8);

        // The same grid shrunk and mirrored, in front of the first.
        Mesh(program, pos, idx);
        const float m[16] = {-0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.2f, 0, 1, 1};
        bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
        bkBindBuffer(BK_ARRAY_BUFFER, normalBuffer);
        bkVertexAttribBuffer(nrm, 3, BK_FLOAT, BK_FALSE, 24, 4);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, normalIndices);
        bkVertexAttribIndicesBuffer(nrm, BK_UNSIGNED_INT, 8, 4);
        bkVertexAttrib3f(ext, 0.5f, -2.0f, 3.0f);
        UseFrame(FrameFrom(kOrthoFrame), 0);
    }

    // The attachments of one frame, with the records on or off.
    std::vector<std::vector<float>> RenderWith(bool tables)
    {
        bkTestUseHitTables(tables ? BK_TRUE : BK_FALSE);
        for (auto& image : images)
            std::fill(image.begin(), image.end(), 0.0f);
        Render();
        return images;
    }

    void ExpectSameBits(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b, const char* what)
    {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].size(), b[i].size());
            for (std::size_t w = 0; w < a[i].size(); ++w)
                ASSERT_EQ(std::memcmp(&a[i][w], &b[i][w], sizeof(float)), 0)
                    << what << ": attachment " << i << ", pixel " << w / 4 << ", component " << w % 4 << ": " << a[i][w] << " against "
                    << b[i][w];
        }
    }

    BKprogram program = nullptr;
    BKprimitive first = 0;
    BKbuffer normalBuffer = nullptr;
    BKbuffer normalIndices = nullptr;
};

TEST_F(HitTableTest, RecordsGiveTheSamePicturesAsTheBuffers)
{
    BuildScene();
    const auto direct = RenderWith(false);
    EXPECT_EQ(Tables().Count(), 0u);
    const auto recorded = RenderWith(true);
    EXPECT_EQ(Tables().Count(), 2u) << "one table per drawn primitive";
    EXPECT_EQ(Tables().WithRows(), 1u) << "the second grid's normals have one value a vertex, the first's extra values do not";
    ExpectSameBits(direct, recorded, "records against buffers");

    // The scene must show what the comparison is about: interpolated values on both grids, the
    // default where a normal could not be read, and both facings.
    int defaults = 0, mirrored = 0, front = 0, back = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float* e = Pixel(x, y, 1);
            const float* g = Pixel(x, y, 2);
            mirrored += e[0] == 0.5f && e[1] == -2.0f ? 1 : 0;
            defaults += std::isnan(Pixel(x, y, 0)[0]) || Pixel(x, y, 0)[2] == 0.0f ? 1 : 0;
            front += g[3] == 1.0f ? 1 : 0;
            back += g[3] == 0.0f ? 1 : 0;
        }
    EXPECT_GT(mirrored, 0) << "the constant of the second grid";
    EXPECT_GT(defaults, 0) << "the last triangle's unreadable normal";
    EXPECT_GT(front, 0);
    EXPECT_GT(back, 0);
}

// Sixteen lanes at a time, the hit inputs give the bits of four at a time: with the records and
// without, on a grid turned about a slanted axis (so that every entry of its matrices counts) and
// on the mirrored one.
TEST_F(HitTableTest, WideStepsGiveTheSamePicturesAsFourLanesAtATime)
{
    BuildScene();
    bkBindPrimitive(BK_PRIMITIVE, first);
    const float c = std::cos(0.4f), s = std::sin(0.4f), t = 1.0f - c;
    const float a[3] = {0.48f, 0.6f, 0.64f}; // a unit axis
    float m[16] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float cross = i == j ? 0.0f : ((j == (i + 1) % 3) ? -1.0f : 1.0f) * a[3 - i - j];
            m[j * 4 + i] = t * a[i] * a[j] + (i == j ? c : s * cross);
        }
    m[14] = -0.3f;
    m[15] = 1.0f;
    bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
    for (const bool tables : {true, false}) {
        bkTestUseWideHitSteps(BK_FALSE);
        const auto four = RenderWith(tables);
        bkTestUseWideHitSteps(BK_TRUE);
        const auto sixteen = RenderWith(tables);
        ExpectSameBits(four, sixteen, tables ? "with records" : "from the buffers");
    }
    // Both facings and turned normals on screen: what the comparison is about.
    int front = 0, back = 0, turned = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float* g = Pixel(x, y, 2);
            front += g[3] == 1.0f ? 1 : 0;
            back += g[3] == 0.0f ? 1 : 0;
            turned += g[0] != 0.0f && g[1] != 0.0f ? 1 : 0;
        }
    EXPECT_GT(front, 0);
    EXPECT_GT(back, 0);
    EXPECT_GT(turned, 0);
}

// A packet's hits taken, and a batch's read, sixteen lanes at once are those taken and read lane
// by lane: on packets that mix misses with hits on two instances, with the records and without.
TEST_F(HitTableTest, WidePacketHitsGiveTheSamePicturesAsLaneByLane)
{
    BuildScene(kRayHitInputs);
    // The first grid moved right, off the left of the view.
    bkBindPrimitive(BK_PRIMITIVE, first);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.7f, 0, 0, 1};
    bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, m);
    for (const bool tables : {true, false}) {
        bkTestUseWidePacketHits(BK_FALSE);
        const auto lanes = RenderWith(tables);
        bkTestUseWidePacketHits(BK_TRUE);
        const auto wide = RenderWith(tables);
        ExpectSameBits(lanes, wide, tables ? "with records" : "from the buffers");
    }
    // Misses, hits on the grid and on the mirrored one in front of it: what the comparison is about.
    int misses = 0, near = 0, far = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The frame adds 1 to every pixel, a hit its distance.
            const bool hit = Pixel(x, y, 0)[3] > 1.0f;
            misses += hit ? 0 : 1;
            near += hit && Pixel(x, y, 2)[2] > 0.5f ? 1 : 0;
            far += hit && Pixel(x, y, 2)[2] <= 0.5f ? 1 : 0;
        }
    EXPECT_GT(misses, 0);
    EXPECT_GT(near, 0);
    EXPECT_GT(far, 0);
}

TEST_F(HitTableTest, RecordsFollowTheBuffersTheyWereGatheredFrom)
{
    BuildScene();
    RenderWith(true);
    const std::uint64_t builds = Tables().Builds();
    RenderWith(true);
    EXPECT_EQ(Tables().Builds(), builds) << "nothing changed, nothing is gathered";

    // New normals: both grids read them.
    const float tilted[6] = {-7.0f, 0.6f, -0.3f, 1.0f, -9.0f, -9.0f};
    bkBindBuffer(BK_ARRAY_BUFFER, normalBuffer);
    bkBufferSubData(BK_ARRAY_BUFFER, 24 * 5, sizeof tilted, tilted);
    const auto recorded = RenderWith(true);
    EXPECT_EQ(Tables().Builds(), builds + 2);
    ExpectSameBits(RenderWith(false), recorded, "after new normal data");

    // New indices of the same size: the records are gathered again in place of the old ones. A
    // triangle whose normals could be read no longer can (its record still holds the old
    // corners, which must not show: the first corner of the left middle cell's first triangle,
    // in sight beside the second grid) and the last one, which could not, now can.
    RenderWith(true); // the tables of the frames without them are gone: gathered anew here
    const std::uint32_t unreadable = 99, readable = 3;
    bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, normalIndices);
    bkBufferSubData(BK_ELEMENT_ARRAY_BUFFER, (6 * 3 * 2 + 1) * 4, sizeof unreadable, &unreadable);
    bkBufferSubData(BK_ELEMENT_ARRAY_BUFFER, (54 * 2 - 1) * 4, sizeof readable, &readable);
    const auto reindexed = RenderWith(true);
    EXPECT_EQ(Tables().Builds(), builds + 6);
    EXPECT_EQ(Tables().WithRows(), 0u) << "the last corner's vertex now has two normals";
    ExpectSameBits(RenderWith(false), reindexed, "after new normal indices");
    ExpectSameBits(RenderWith(true), reindexed, "the records gathered again, rendered again");

    // A primitive that stops being drawn loses its table.
    RenderWith(true);
    bkBindPrimitive(BK_PRIMITIVE, first);
    bkPrimitiveParameter1i(BK_PRIMITIVE, BK_PRIMITIVE_VISIBLE, 0);
    const auto one = RenderWith(true);
    EXPECT_EQ(Tables().Count(), 1u);
    ExpectSameBits(RenderWith(false), one, "with one grid");
}


// A table that cannot have rows (the first grid's extra values are per corner, not per vertex) is
// told so before its records are allocated: each table gets one block, and a table gathered again
// at the same size keeps it, with rows or without.
TEST_F(HitTableTest, RowsAreRefusedBeforeTheRecordsAreAllocated)
{
    BuildScene();
    const auto first = RenderWith(true);
    ASSERT_EQ(Tables().Count(), 2u);
    ASSERT_EQ(Tables().WithRows(), 1u);
    EXPECT_EQ(Tables().RecordBlocks(), 2u) << "one block a table, none for rows refused";
    ExpectSameBits(RenderWith(false), first, "the first gathering");
    RenderWith(true); // the tables of the frame without them are gone: gathered anew here
    EXPECT_EQ(Tables().RecordBlocks(), 4u);

    const float tilted[6] = {-7.0f, 0.6f, -0.3f, 1.0f, -9.0f, -9.0f};
    bkBindBuffer(BK_ARRAY_BUFFER, normalBuffer);
    bkBufferSubData(BK_ARRAY_BUFFER, 24 * 5, sizeof tilted, tilted);
    const std::uint64_t builds = Tables().Builds();
    const auto again = RenderWith(true);
    EXPECT_EQ(Tables().Builds(), builds + 2);
    EXPECT_EQ(Tables().WithRows(), 1u);
    EXPECT_EQ(Tables().RecordBlocks(), 4u) << "both tables gathered again in the blocks they had";
    ExpectSameBits(RenderWith(false), again, "gathered again");
}

// A grid of 16 x 16 cells (512 triangles) with a normal a vertex, indexed on its own: in one case
// the last triangle's last corner names a further normal, so that its vertex has two, found only
// by reading the whole mesh. Either way the records get one block and the pictures are those of
// the buffers.
TEST_F(HitTableTest, AVertexWithTwoNormalsFoundLateStillCostsOneBlock)
{
    struct Case
    {
        const char* name;
        bool twoNormals;
        std::size_t withRows;
    };
    for (const Case& c : {Case{"one normal a vertex", false, 1}, Case{"the last corner's vertex with two", true, 0}}) {
        SCOPED_TRACE(c.name);
        SetUpFrameBuffer(24, 18, 3);
        BKshader vs = Compile(BK_VERTEX_SHADER, kVertex);
        ASSERT_EQ(CompileStatus(vs), 1) << ShaderLog(vs);
        program = Link({Compile(BK_RAY_SHADER, kRay), vs});
        ASSERT_EQ(LinkStatus(program), 1);
        constexpr int kCells = 16;
        std::vector<float> pos, normals;
        std::vector<std::uint32_t> idx;
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i) {
                const float x = -1.0f + 2.0f * static_cast<float>(i) / kCells, y = -1.0f + 2.0f * static_cast<float>(j) / kCells;
                pos.insert(pos.end(), {x, y, 0.2f * std::sin(3.0f * x + 1.7f * y)});
                normals.insert(normals.end(), {0.3f * x, 0.2f * y, 1.0f});
            }
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const auto v = static_cast<std::uint32_t>(j * (kCells + 1) + i), w = static_cast<std::uint32_t>(kCells + 1);
                for (std::uint32_t k : {v, v + 1, v + w + 1, v, v + w + 1, v + w})
                    idx.push_back(k);
            }
        std::vector<std::uint32_t> nidx = idx;
        normals.insert(normals.end(), {-0.5f, 0.5f, 1.0f});
        if (c.twoNormals)
            nidx.back() = static_cast<std::uint32_t>(normals.size() / 3 - 1);
        Mesh(program, pos, idx);
        Upload(BK_ARRAY_BUFFER, normals.data(), normals.size() * 4);
        const BKint nrm = bkGetAttribLocation(program, "a_Normal");
        bkVertexAttribBuffer(nrm, 3, BK_FLOAT, BK_FALSE, 12, 0);
        Upload(BK_ELEMENT_ARRAY_BUFFER, nidx.data(), nidx.size() * 4);
        bkVertexAttribIndicesBuffer(nrm, BK_UNSIGNED_INT, 4, 0);
        bkVertexAttrib3f(bkGetAttribLocation(program, "a_Extra"), 0.5f, -2.0f, 3.0f);
        UseFrame(FrameFrom(kOrthoFrame), 0);

        const std::uint64_t blocks = State().renderer ? Tables().RecordBlocks() : 0; // no renderer before the first frame
        const auto recorded = RenderWith(true);
        EXPECT_EQ(Tables().Count(), 1u);
        EXPECT_EQ(Tables().WithRows(), c.withRows);
        EXPECT_EQ(Tables().RecordBlocks(), blocks + 1);
        ExpectSameBits(RenderWith(false), recorded, c.name);
    }
}

TEST_F(HitTableTest, PrimitivesDrawingTheSameBuffersShareOneTable)
{
    // Two instances of one model: the same position, index and normal buffers and the same
    // program, the second shrunk in front of the first. Their records are the same, so one table
    // serves both (one per instance would multiply a large model's memory by its instances).
    SetUpFrameBuffer(24, 18, 3);
    BKshader vs = Compile(BK_VERTEX_SHADER, kVertex);
    ASSERT_EQ(CompileStatus(vs), 1) << ShaderLog(vs);
    program = Link({Compile(BK_RAY_SHADER, kRay), vs});
    ASSERT_EQ(LinkStatus(program), 1);
    const float pos[] = {-1, -1, 0, 1, -1, 0.3f, 1, 1, 0, -1, 1, -0.2f};
    const std::uint32_t idx[] = {0, 1, 2, 0, 2, 3};
    const float normals[] = {0, 0, 1, 0.2f, 0, 1, 0, 0.3f, 1, -0.1f, 0.1f, 1};
    const BKbuffer indices = Upload(BK_ELEMENT_ARRAY_BUFFER, idx, sizeof idx);
    const BKbuffer positions = Upload(BK_ARRAY_BUFFER, pos, sizeof pos);
    const BKbuffer normalData = Upload(BK_ARRAY_BUFFER, normals, sizeof normals);
    const float shrunk[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.2f, 0, 1, 1};
    for (const float* transform : {static_cast<const float*>(nullptr), shrunk}) {
        BKprimitive p = NewPrimitive();
        made.push_back(p);
        bkBindPrimitive(BK_PRIMITIVE, p);
        bkUseProgram(program);
        bkDrawVertexAttribIndices(BK_TRIANGLES, 6);
        if (transform)
            bkPrimitiveParameterMatrixf(BK_PRIMITIVE, BK_PRIMITIVE_OBJECT_TO_WORLD, transform);
        bkBindBuffer(BK_ELEMENT_ARRAY_BUFFER, indices);
        for (const auto& [name, buffer] : {std::pair{"a_Position", positions}, std::pair{"a_Normal", normalData}}) {
            const BKint at = bkGetAttribLocation(program, name);
            bkBindBuffer(BK_ARRAY_BUFFER, buffer);
            bkVertexAttribBuffer(at, 3, BK_FLOAT, BK_FALSE, 12, 0);
            bkVertexAttribIndicesBuffer(at, BK_UNSIGNED_INT, 4, 0);
        }
    }
    UseFrame(FrameFrom(kOrthoFrame), 0);

    const auto direct = RenderWith(false);
    const std::uint64_t builds = Tables().Builds();
    const auto recorded = RenderWith(true);
    EXPECT_EQ(Tables().Count(), 1u);
    EXPECT_EQ(Tables().Builds(), builds + 1);
    ExpectSameBits(direct, recorded, "one table for two instances");
}

// The faces' answers a table keeps for a mesh with supporting faces: every face gets what the
// mesh's own check gives it, whether it supports and then the plane's normal and limit bit for
// bit, when first asked (and kept) and when asked again (read back), whichever way the sphere is
// wound and with a dent that takes some faces' planes away. A record whose winding normal is not
// its plane's (rounded apart) keeps no plane and sends its face to the mesh.
TEST(HitTableFaceAnswers, EveryFaceGetsTheMeshsOwnAnswer)
{
    for (const bool clockwise : {false, true})
        for (const bool dent : {false, true}) {
            const std::string name = std::string(clockwise ? "clockwise" : "counter-clockwise") + (dent ? ", dented" : "");
            TestMesh m = Sphere(24, 0.3f, -0.2f, 1.0f, 1.5f);
            if (clockwise)
                for (std::size_t t = 0; t < m.Triangles(); ++t)
                    std::swap(m.indices[t * 3 + 1], m.indices[t * 3 + 2]);
            if (dent) {
                const std::uint32_t v = 12 * 49 + 10; // a vertex of the middle band, pulled inwards
                const float centre[3] = {0.3f, -0.2f, 1.0f};
                for (int c = 0; c < 3; ++c)
                    m.vertices[v * 3 + static_cast<std::uint32_t>(c)] = centre[c] + (m.vertices[v * 3 + static_cast<std::uint32_t>(c)] - centre[c]) * 0.9f;
            }
            const std::unique_ptr<rt::SupportPlanes> support = m.Support(), reference = m.Support();
            ASSERT_NE(support, nullptr) << name;
            constexpr std::size_t kStride = 8;
            std::vector<float> records(m.Triangles() * kStride, 0.0f);
            for (std::size_t t = 0; t < m.Triangles(); ++t) {
                const auto corner = [&](int i) { return &m.vertices[std::size_t{m.indices[t * 3 + static_cast<std::size_t>(i)]} * 3]; };
                rt::WindingNormal(corner(0), corner(1), corner(2), &records[t * kStride + rt::HitTable::kNormal]);
            }
            // A face whose recorded normal is a bit off the plane's.
            const std::size_t offFace = m.Triangles() / 2 + 7;
            float& off = records[offFace * kStride + rt::HitTable::kNormal];
            off = std::nextafter(off, 2.0f);
            rt::HitTable table;
            table.records = records.data();
            table.stride = kStride;
            table.triangles = m.Triangles();
            table.support = support.get();
            std::size_t supporting = 0;
            for (const char* round : {"first asked", "asked again"})
                for (std::uint32_t t = 0; t < m.Triangles(); ++t) {
                    float n[3], limit, expected[3], expectedLimit;
                    const bool supports = reference->Supports(t, expected, expectedLimit);
                    ASSERT_EQ(table.Supports(t, n, limit), supports) << name << ", " << round << ", face " << t;
                    if (!supports)
                        continue;
                    supporting += 1;
                    for (int c = 0; c < 3; ++c)
                        EXPECT_EQ(std::bit_cast<std::uint32_t>(n[c]), std::bit_cast<std::uint32_t>(expected[c])) << name << ", face " << t;
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(limit), std::bit_cast<std::uint32_t>(expectedLimit)) << name << ", face " << t;
                }
            // Most faces support (all but the poles' and the dent's), and their planes are kept.
            EXPECT_GE(supporting, 2 * (m.Triangles() - 2 * 48 - 6)) << name;
            std::size_t kept = 0, noPlane = 0;
            for (std::size_t t = 0; t < m.Triangles(); ++t) {
                std::uint32_t word;
                std::memcpy(&word, &records[t * kStride + rt::HitTable::kSupport], sizeof word);
                kept += word > rt::HitTable::kAskTheMesh;
                noPlane += word == rt::HitTable::kNoPlane;
                EXPECT_NE(word, rt::HitTable::kNotAsked) << name << ", face " << t;
            }
            EXPECT_EQ(2 * kept, supporting - 2) << name << ": every supporting face but the one off keeps its plane";
            EXPECT_EQ(2 * noPlane, 2 * m.Triangles() - supporting) << name;
            std::uint32_t offWord;
            std::memcpy(&offWord, &records[offFace * kStride + rt::HitTable::kSupport], sizeof offWord);
            EXPECT_EQ(offWord, rt::HitTable::kAskTheMesh) << name;
        }
}

TEST(HugeBlockTest, BlocksAreZeroedAlignedAndReplaceable)
{
    // Small blocks stay on the heap on cache lines; from 2 MB on, blocks start on a huge page.
    struct Case { const char* name; std::size_t bytes; std::uintptr_t alignment; };
    const Case cases[] = {
        {"one record", 96, 64},
        {"just under a huge page", (std::size_t{2} << 20) - 8, 64},
        {"a huge page", std::size_t{2} << 20, std::uintptr_t{2} << 20},
        {"past two huge pages", (std::size_t{5} << 20) + 12, std::uintptr_t{2} << 20},
    };
    rt::HugeBlock block;
    for (const Case& c : cases) {
        ASSERT_TRUE(block.Allocate(c.bytes)) << c.name;
        auto* bytes = static_cast<unsigned char*>(block.Data());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % c.alignment, 0u) << c.name;
        for (std::size_t i : {std::size_t{0}, c.bytes / 2, c.bytes - 1})
            EXPECT_EQ(bytes[i], 0) << c.name << " at " << i;
        std::memset(bytes, 0xAB, c.bytes); // every byte asked for is writable
    }
    EXPECT_FALSE(block.Allocate(0));
    EXPECT_EQ(block.Data(), nullptr) << "a failed allocation leaves no block";
}

}
}
