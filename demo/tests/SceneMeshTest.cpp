/*
 * Checks generated meshes by their geometry rather than against stored vertices. Positions and
 * normals are flat x, y, z triples, and every three indices form a triangle. The helpers below
 * turn these into vectors, and the cross product of two triangle edges tells which way a face is
 * wound.
 */
#include "demo/SceneMesh.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Corvane::Demo;

namespace {

struct Vec
{
    float x, y, z;
};

// Vertex 2 takes floats 6 to 8. The index is not checked, so callers keep it below VertexCount().
Vec At(const std::vector<float>& values, std::uint32_t i)
{
    return {values[i * 3], values[i * 3 + 1], values[i * 3 + 2]};
}

Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}

TEST(SceneMesh, SphereLiesOnItsSurfaceWithOutwardNormalsAndWinding)
{
    const Vec centre{0.5f, 1.0f, -2.0f};
    const float radius = 1.5f;
    const SceneMesh mesh = MakeSphere(centre.x, centre.y, centre.z, radius, 6, 8);
    // 6 rings and 8 segments need 7 x 9 = 63 vertices, and 48 quads of two triangles each, 288
    // indices.
    ASSERT_EQ(mesh.VertexCount(), 7u * 9u);
    ASSERT_EQ(mesh.normals.size(), mesh.positions.size());
    ASSERT_EQ(mesh.indices.size(), 6u * 8u * 6u);
    for (std::uint32_t i = 0; i < mesh.VertexCount(); ++i) {
        const Vec offset = Sub(At(mesh.positions, i), centre);
        const Vec n = At(mesh.normals, i);
        EXPECT_NEAR(std::sqrt(Dot(offset, offset)), radius, 1e-5f) << i;
        EXPECT_NEAR(Dot(n, n), 1.0f, 1e-5f) << i;
        // With a unit normal and an offset of length 1.5, the dot product reaches 1.5 only when
        // both point the same way.
        EXPECT_NEAR(Dot(n, offset), radius, 1e-5f) << "the normal points away from the centre at " << i;
    }
    int faces = 0;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
        // Stops the test before a bad index makes At read past the end.
        for (int k = 0; k < 3; ++k)
            ASSERT_LT(mesh.indices[t + k], mesh.VertexCount());
        const Vec a = At(mesh.positions, mesh.indices[t]), b = At(mesh.positions, mesh.indices[t + 1]),
                  c = At(mesh.positions, mesh.indices[t + 2]);
        const Vec face = Cross(Sub(b, a), Sub(c, a));
        if (Dot(face, face) < 1e-12f)
            continue; // the collapsed triangles at the poles
        const Vec middle{(a.x + b.x + c.x) / 3 - centre.x, (a.y + b.y + c.y) / 3 - centre.y, (a.z + b.z + c.z) / 3 - centre.z};
        // The middle is taken relative to the centre, so a positive dot product means the face
        // looks outwards.
        EXPECT_GT(Dot(face, middle), 0.0f) << "counter-clockwise seen from outside, triangle " << t / 3;
        ++faces;
    }
    // 96 triangles less 8 collapsed ones at each pole leave 80, which also shows that the skip
    // above hid no others.
    EXPECT_EQ(faces, 6 * 8 * 2 - 2 * 8);
    EXPECT_NEAR(mesh.positions[1], centre.y + radius, 1e-5f) << "the first ring is the north pole, +y";
}

TEST(SceneMesh, SphereWithTooFewRingsOrSegmentsIsEmpty)
{
    // One argument is too small in each call: 1 ring, then 2 segments.
    EXPECT_TRUE(MakeSphere(0, 0, 0, 1, 1, 8).positions.empty());
    EXPECT_TRUE(MakeSphere(0, 0, 0, 1, 4, 2).indices.empty());
}

TEST(SceneMesh, GroundQuadFacesUp)
{
    const SceneMesh mesh = MakeGroundQuad(-0.5f, 3.0f);
    ASSERT_EQ(mesh.indices.size(), 6u);
    for (std::uint32_t i = 0; i < mesh.VertexCount(); ++i) {
        EXPECT_EQ(mesh.positions[i * 3 + 1], -0.5f);
        // The second argument is half the side: corners lie at -3 and 3.
        EXPECT_EQ(std::fabs(mesh.positions[i * 3]), 3.0f);
        EXPECT_EQ(std::fabs(mesh.positions[i * 3 + 2]), 3.0f);
        EXPECT_EQ(mesh.normals[i * 3 + 1], 1.0f);
    }
    for (std::size_t t = 0; t < 6; t += 3) {
        const Vec a = At(mesh.positions, mesh.indices[t]), b = At(mesh.positions, mesh.indices[t + 1]),
                  c = At(mesh.positions, mesh.indices[t + 2]);
        const Vec face = Cross(Sub(b, a), Sub(c, a));
        EXPECT_GT(face.y, 0.0f);
        // Exactly zero, because all corners share one height and the edges have no y part.
        EXPECT_EQ(face.x, 0.0f);
        EXPECT_EQ(face.z, 0.0f);
    }
}
