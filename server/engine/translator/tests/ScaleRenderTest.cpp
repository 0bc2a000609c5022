// One model at every scale a modelling file may use, and far from the origin, sent to the server as
// the client's events: the picture is the same wherever the model lies and whatever its unit. The
// model has what self-shadowing and lost contact show first: a thin table top on thin legs standing
// on the ground plane, and a box resting on the top. Far from the origin the model's points (floats,
// as the mesh message carries them) or its instance's translation place it, and the view's eye and
// target come in double precision, as the view message's text gives them.

#include "server/engine/translator/tests/PictureLikeness.h"
#include "server/engine/translator/tests/ServerRender.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Corvane::Vector3f;
using namespace ServerRendering;

constexpr float kPi = 3.14159265358979f;

// A box of sizes a x b x c along the orthonormal frame (u, v, w) from `corner`: four corners and
// two triangles a face, every face with its own outward normal.
void AddBox(std::vector<Vector3f>& points, std::vector<Vector3f>& normals, std::vector<int32_t>& indices,
            const Vector3f& corner, const Vector3f axes[3], const float size[3])
{
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // The two other axes in the order that makes the corners counter-clockwise seen from
            // outside.
            const int u = (axis + (side ? 1 : 2)) % 3, v = (axis + (side ? 2 : 1)) % 3;
            const int first = static_cast<int>(points.size());
            for (int k = 0; k < 4; ++k) {
                float at[3] = {0.0f, 0.0f, 0.0f};
                at[axis] = side ? size[axis] : 0.0f;
                at[u] = k == 1 || k == 2 ? size[u] : 0.0f;
                at[v] = k >= 2 ? size[v] : 0.0f;
                Vector3f p = corner;
                for (int e = 0; e < 3; ++e)
                    p = Vector3f(p.x + axes[e].x * at[e], p.y + axes[e].y * at[e], p.z + axes[e].z * at[e]);
                points.push_back(p);
                const float sign = side ? 1.0f : -1.0f;
                normals.push_back(Vector3f(axes[axis].x * sign, axes[axis].y * sign, axes[axis].z * sign));
            }
            indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        }
}

void AddBox(std::vector<Vector3f>& points, std::vector<Vector3f>& normals, std::vector<int32_t>& indices,
            const Vector3f& low, const Vector3f& high)
{
    const Vector3f axes[3] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
    const float size[3] = {high.x - low.x, high.y - low.y, high.z - low.z};
    AddBox(points, normals, indices, low, axes, size);
}

// The table (in centimetres at scale 1: a top of 200 x 120, 4 thick, at 74, on legs of 5 x 5), a box
// on it and a board 3 thick leaning against it from the ground, all turned by 25 degrees about z so
// that no face lies along the axes; then each point scaled by `scale` and moved by `offset`, as a
// file in other units or placed elsewhere holds them.
HostMesh TableMesh(int meshId, double scale, const HLWorldPoint& offset)
{
    std::vector<Vector3f> points, normals;
    std::vector<int32_t> indices;
    AddBox(points, normals, indices, Vector3f(-100, -60, 70), Vector3f(100, 60, 74));
    for (float lx : {-95.0f, 90.0f})
        for (float ly : {-55.0f, 50.0f})
            AddBox(points, normals, indices, Vector3f(lx, ly, 0), Vector3f(lx + 5, ly + 5, 70));
    AddBox(points, normals, indices, Vector3f(-30, -20, 74), Vector3f(10, 20, 104));
    {
        // From its foot on the ground to the top's edge, its underside on that line.
        const Vector3f foot(-137, -30, 0), top(-100, -30, 71);
        const Vector3f u = Normalized(Vector3f(top.x - foot.x, top.y - foot.y, top.z - foot.z));
        const Vector3f v(0, 1, 0);
        const Vector3f axes[3] = {u, v, u.CrossProd(v)};
        const float size[3] = {std::sqrt(37.0f * 37.0f + 71.0f * 71.0f), 60.0f, 3.0f};
        AddBox(points, normals, indices, foot, axes, size);
    }
    const float turn = 25.0f * kPi / 180.0f, c = std::cos(turn), s = std::sin(turn);
    const auto turned = [&](const Vector3f& p) { return Vector3f(c * p.x - s * p.y, s * p.x + c * p.y, p.z); };
    const int count = static_cast<int>(points.size());
    HostMesh mesh = EventPrimitiveMesh::Allocate(meshId, count, count, count, 1);
    for (int i = 0; i < count; ++i) {
        const Vector3f p = turned(points[static_cast<size_t>(i)]);
        mesh.positions[i] = Vector3f(static_cast<float>(p.x * scale + offset.x), static_cast<float>(p.y * scale + offset.y),
                                     static_cast<float>(p.z * scale + offset.z));
        mesh.normals[i] = turned(normals[static_cast<size_t>(i)]);
        mesh.frontUVs[i] = mesh.backUVs[i] = Vector3f(p.x, p.y, 1.0f);
    }
    HostMeshPartition& partition = mesh.partitions[0];
    partition.flags = 3;
    partition.frontMaterialId = partition.backMaterialId = 1;
    partition.indexCount = static_cast<int32_t>(indices.size());
    partition.indices = new int32_t[indices.size()];
    std::copy(indices.begin(), indices.end(), partition.indices);
    return mesh;
}

HLWorldPoint Placed(const Vector3f& p, double scale, const HLWorldPoint& offset)
{
    return HLWorldPoint(p.x * scale + offset.x, p.y * scale + offset.y, p.z * scale + offset.z);
}

// Where the model's offset goes: into its points, or into its instance's translation (then a
// float's value exactly, as the instance message carries it).
enum class PlacedBy
{
    kPoints,
    kInstance,
};

// The table at this scale and place, the camera placed alike, the sun where it always is, shadows on
// the geometry and on the ground plane; `passes` full passes, each pass's estimate kept.
bool RenderTable(RenderServer& server, double scale, const HLWorldPoint& offset, int passes, Picture& picture,
                 bool withTable = true, PlacedBy placedBy = PlacedBy::kPoints)
{
    server.NewScene();
    server.Post(new EventUpdateRenderingOptions(true, true, false));
    server.Post(new EventUpdateCameraPosAndOrientation(Placed(Vector3f(0, 0, 45), scale, offset), Vector3f(0, 0, 1),
                                                       Placed(Vector3f(230, -270, 190), scale, offset)));
    server.Post(new EventUpdateCameraFOV(50.0f * kPi / 180.0f, EventUpdateCameraFOV::kAsGiven));
    server.Post(new EventPhysicalSkySetSunDirection(Normalized(Vector3f(-0.35f, -0.45f, 0.82f))));
    server.Post(new EventNewMaterial(MakeColourMaterial(1, 0xB4B4B4)));
    if (withTable && placedBy == PlacedBy::kPoints) {
        server.Post(new EventNewPrimitiveMesh(TableMesh(1, scale, offset)));
        server.Post(new EventNewPrimitiveInstance(MakeInstance(1, 1, 1)));
    } else if (withTable) {
        server.Post(new EventNewPrimitiveMesh(TableMesh(1, scale, HLWorldPoint())));
        server.Post(new EventNewPrimitiveInstance(MakeInstance(1, 1, 1, offset.ToFloat())));
    }
    return server.RenderFrame(passes, picture, true);
}

struct Placement
{
    const char* name;
    double scale;
    HLWorldPoint offset;
    PlacedBy placedBy = PlacedBy::kPoints;
};

class ScaleRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = RenderServer::Get();
        ASSERT_NE(server, nullptr);
    }

    RenderServer* server = nullptr;
};

// Statistic as in the translator's render tests: the grey value of every pixel, of each 6 x 6 block
// and of the whole picture, per pass; pass k of the table at a scale against pass k of the table
// at scale 1 (the same sample sequences), the mean difference over its standard error from the
// passes' spread, |z| > 6 an outlier. Blocks show lost shadows, a model clipped away or gone; pixels
// the speckles of a surface that shadows itself, which leave a lit face's blocks nearly as bright
// but darken single pixels far past their noise.
TEST_F(ScaleRenderTest, ThePictureIsTheSameAtEveryScaleAndFarFromTheOrigin)
{
    constexpr int kPasses = 24;
    constexpr int kBlock = 6;
    Picture reference;
    ASSERT_TRUE(RenderTable(*server, 1.0, Vector3f(0, 0, 0), kPasses, reference));
    ASSERT_EQ(reference.passes.size(), size_t(kPasses));
    const auto referenceBlocks = BlockMeansPerPass(reference, kBlock);
    const auto referencePixels = BlockMeansPerPass(reference, 1);
    // The model and its shadows cover a good part of the picture: without it, much of it changes.
    {
        Picture empty;
        ASSERT_TRUE(RenderTable(*server, 1.0, Vector3f(0, 0, 0), 4, empty, false));
        int changed = 0;
        for (int row = 0; row < reference.height; ++row)
            for (int column = 0; column < reference.width; ++column) {
                const float with = reference.GreyAt(column, row), without = empty.GreyAt(column, row);
                changed += std::fabs(with - without) > 0.25f * std::max(with, without);
            }
        ASSERT_GT(changed, reference.width * reference.height / 5) << "the table shows";
    }

    const Placement placements[] = {
        {"scale 1e-6", 1e-6, Vector3f(0, 0, 0)},   {"scale 1e-4", 1e-4, Vector3f(0, 0, 0)},
        {"scale 1e-2", 1e-2, Vector3f(0, 0, 0)},   {"scale 30", 30.0, Vector3f(0, 0, 0)},
        {"scale 1e3", 1e3, Vector3f(0, 0, 0)},     {"scale 1e5", 1e5, Vector3f(0, 0, 0)},
        {"scale 1e6", 1e6, Vector3f(0, 0, 0)},     {"scale 1e7", 1e7, Vector3f(0, 0, 0)},
        {"scale 1e8", 1e8, Vector3f(0, 0, 0)},     {"moved 1e6 from the origin", 1.0, Vector3f(5.8e5f, -5.8e5f, 5.8e5f)},
        // A model of a few hundredths, and one of a few ten-thousandths, 1e5 from the origin: their
        // instances place them, so that the floats of the messages hold their shapes.
        {"scale 1e-4, its instance 1e5 from the origin", 1e-4, HLWorldPoint(1e5, -1e5, 1e5), PlacedBy::kInstance},
        {"scale 1e-2, its instance 1e6 from the origin", 1e-2, HLWorldPoint(-5.8e5, 5.8e5, 5.8e5), PlacedBy::kInstance},
    };
    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.name);
        Picture picture;
        if (placement.placedBy == PlacedBy::kInstance) {
            ASSERT_EQ(HLWorldPoint(placement.offset.ToFloat()), placement.offset) << "a float holds the translation";
        }
        ASSERT_TRUE(RenderTable(*server, placement.scale, placement.offset, kPasses, picture, true, placement.placedBy));
        ASSERT_EQ(picture.passes.size(), size_t(kPasses));
        const Verdict blocks = Judge(referenceBlocks, BlockMeansPerPass(picture, kBlock));
        const Verdict pixels = Judge(referencePixels, BlockMeansPerPass(picture, 1));
        std::printf("%-28s blocks: %d outliers, worst z %.2f; pixels: %d outliers, worst z %.2f at (%zu, %zu)\n",
                    placement.name, blocks.outliers, blocks.worst, pixels.outliers, pixels.worst,
                    pixels.worstIndex % RenderServer::kWidth, pixels.worstIndex / RenderServer::kWidth);
        EXPECT_EQ(blocks.outliers, 0) << "blocks further apart than the noise explains; worst z " << blocks.worst;
        EXPECT_EQ(pixels.outliers, 0) << "pixels further apart than the noise explains (speckles); worst z " << pixels.worst;
    }
}

}
