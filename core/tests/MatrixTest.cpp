/*
 * Pins down the conventions of the 3x3, 3x4 and 4x4 matrices and of the mappers that carry square
 * coordinates onto a disc or a sphere. Points are row vectors, so the translation sits in row 3
 * and in a product a * b the left matrix acts first. Several operations differ between the matrix
 * sizes, in what they do with column 3, with a singular input or with handedness, and the expected
 * numbers here record those differences. The helpers at the top compare rows, identities and
 * transformed points within a tolerance.
 */
#include "core/Matrix.h"
#include "core/PointMapper.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

using namespace Corvane;

namespace {

constexpr float HalfPi = 1.57079632679f;

void ExpectRow(const float* row, float a, float b, float c, float d, float tol = 1e-6f)
{
    EXPECT_NEAR(row[0], a, tol);
    EXPECT_NEAR(row[1], b, tol);
    EXPECT_NEAR(row[2], c, tol);
    EXPECT_NEAR(row[3], d, tol);
}

void ExpectIdentity(const Matrix44f& m, float tol)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(m.m[i][j], i == j ? 1.0f : 0.0f, tol) << i << "," << j;
        }
    }
}

// Widening to 4x4 forces column 3 to 0, 0, 0, 1, so stray values there cannot affect the result.
// With w = 1 the translation row is added to the point.
Vector3f TransformPoint(const Matrix34f& m, const Vector3f& p)
{
    const Vector4f r = Matrix44f(m) * Vector4f(p, 1.0f);
    return {r.x, r.y, r.z};
}

}

TEST(Matrix, ConstructorsAndConversions)
{
    const Matrix44f two(2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(two.m[i][i], 2.0f);
    }
    EXPECT_EQ(two.m[0][1], 0.0f);
    ExpectIdentity(Matrix44f(), 0.0f);

    // Twelve values fill four rows of three, and the constructor supplies column 3 as 0, 0, 0, 1.
    const Matrix34f t(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    ExpectRow(t.m[0], 1, 2, 3, 0);
    ExpectRow(t.m[3], 10, 11, 12, 1);

    Matrix44f raw(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const Matrix34f copied(raw);
    ExpectRow(copied.m[0], 1, 2, 3, 4); // column 3 not forced
    // Going from 3x4 to 4x4 does force column 3: the 4 in row 0 becomes 0 and the 16 in row 3
    // becomes 1.
    const Matrix44f forced(copied);
    ExpectRow(forced.m[0], 1, 2, 3, 0);
    ExpectRow(forced.m[3], 13, 14, 15, 1);

    const Matrix33f block(raw);
    EXPECT_EQ(block.m[2][2], 11.0f);
    const Matrix44f fromBlock(block);
    ExpectRow(fromBlock.m[2], 9, 10, 11, 0);
    ExpectRow(fromBlock.m[3], 0, 0, 0, 1);

    const double d[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    ExpectRow(Matrix44f(d).m[3], 5, 6, 7, 1);
    const int n[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2};
    EXPECT_EQ(Matrix44f(n).m[3][3], 2.0f);
}

TEST(Matrix, RotateZOfIdentityAndTranslationRow)
{
    Matrix44f m;
    m.RotateZ(HalfPi);
    ExpectRow(m.m[0], 0, 1, 0, 0);
    ExpectRow(m.m[1], -1, 0, 0, 0);
    ExpectRow(m.m[2], 0, 0, 1, 0);
    ExpectRow(m.m[3], 0, 0, 0, 1);

    Matrix34f a;
    a.SetTranslation(Vector3f(1, 0, 0));
    a.RotateZ(HalfPi);
    // RotateZ multiplies on the right, so the translation turns as well: (1, 0, 0) goes to (0, 1,
    // 0).
    ExpectRow(a.m[3], 0, 1, 0, 1);

    Matrix34f b;
    b.SetTranslation(Vector3f(1, 0, 0));
    b.RotateAboutAxisByAngle(Vector3f(0, 0, 1), HalfPi);
    // The axis form turns only the 3x3 block and leaves the translation row at (1, 0, 0), so it
    // cannot stand in for RotateZ on a matrix that has been moved.
    ExpectRow(b.m[3], 1, 0, 0, 1);
    ExpectRow(b.m[0], 0, 1, 0, 0);
}

TEST(Matrix, RotationsAreRightHandedForRowVectors)
{
    // Rotating x by +90 degrees about z gives y; the axis form agrees with the fixed form.
    Matrix33f fixed;
    fixed.RotateX(0.3f);
    Matrix33f axis;
    axis.CreateRotateAboutAxisByAngle(Vector3f(2, 0, 0), 0.3f); // the axis is normalised
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(fixed.m[i][j], axis.m[i][j], 1e-6f);
        }
    }
    Matrix44f y;
    y.RotateY(0.7f);
    Matrix44f yAxis;
    yAxis.CreateRotateAboutAxisByAngle(Vector3f(0, 1, 0), 0.7f);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(y.m[i][j], yAxis.m[i][j], 1e-6f);
        }
    }
    Matrix34f c;
    c.SetTranslation(Vector3f(4, 5, 6));
    c.CreateRotateAboutAxisByAngle(Vector3f(0, 0, 1), HalfPi);
    // The Create form builds the matrix afresh, so the earlier translation (4, 5, 6) is gone.
    ExpectRow(c.m[3], 0, 0, 0, 1);
}

TEST(Matrix, Inverse33And34)
{
    // The 1 in row 2 makes the matrix more than a plain scale. Its inverse has the rows (0.5, 0,
    // 0), (0, 0.25, 0) and (-0.5, 0, 1).
    Matrix33f m(2, 0, 0, 0, 4, 0, 1, 0, 1);
    Matrix33f inv;
    m.Inverse(inv);
    Matrix44f prod = Matrix44f(m) * Matrix44f(inv);
    ExpectIdentity(prod, 1e-6f);

    Matrix34f t;
    t.SetTranslation(Vector3f(1, 2, 3));
    Matrix34f ti;
    t.Inverse(ti);
    ExpectRow(ti.m[3], -1, -2, -3, 1);
    ExpectRow(ti.m[0], 1, 0, 0, 0);

    // A rotated, scaled and translated transform undone by its inverse.
    Matrix34f a;
    a.RotateAboutAxisByAngle(Vector3f(1, 2, 3), 0.8f);
    // Doubling a single entry leaves the block no longer a pure rotation, so a transpose would not
    // undo it and a real inverse is needed.
    a.m[0][0] *= 2.0f;
    a.SetTranslation(Vector3f(5, -6, 7));
    a.m[0][3] = 42.0f; // column 3 of the output is rewritten regardless
    Matrix34f ai;
    a.Inverse(ai);
    // The first three values are compared with themselves, so what this line tests is the 0 in
    // column 3.
    ExpectRow(ai.m[0] , ai.m[0][0], ai.m[0][1], ai.m[0][2], 0);
    EXPECT_EQ(ai.m[3][3], 1.0f);
    const Vector3f p(0.3f, -1.5f, 2.0f);
    const Vector3f back = TransformPoint(ai, TransformPoint(a, p));
    EXPECT_NEAR(back.x, p.x, 1e-5f);
    EXPECT_NEAR(back.y, p.y, 1e-5f);
    EXPECT_NEAR(back.z, p.z, 1e-5f);
}

TEST(Matrix, SingularMatricesKeepTheirDocumentedResults)
{
    // Row 1 is twice row 0, so the determinant is 0. Inverse then leaves its output alone, and
    // Invert leaves the matrix itself alone.
    const Matrix33f s33(1, 2, 3, 2, 4, 6, 0, 0, 1);
    Matrix33f out33(9, 9, 9, 9, 9, 9, 9, 9, 9);
    s33.Inverse(out33);
    EXPECT_EQ(out33.m[1][1], 9.0f);
    Matrix33f copy = s33;
    copy.Invert();
    EXPECT_EQ(copy.m[1][0], 2.0f);

    Matrix34f s34(Matrix33f(0, 0, 0, 0, 1, 0, 0, 0, 1));
    s34.SetTranslation(Vector3f(1, 2, 3));
    // The 3x4 copy takes column 3 as it is, so entry [3][3] starts at 7 and shows whether a failed
    // Inverse wrote to the output.
    Matrix34f o34(Matrix44f(7.0f));
    s34.Inverse(o34);
    EXPECT_EQ(o34.m[3][3], 7.0f);
    Matrix34f c34 = s34;
    c34.Invert();
    ExpectRow(c34.m[3], 1, 2, 3, 1);

    const Matrix44f s44(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    Matrix44f o44(5.0f);
    s44.Inverse(o44);
    EXPECT_EQ(o44.m[0][0], 5.0f);
    Matrix44f c44 = s44;
    c44.Invert();
    // Here the 4x4 form differs from the smaller ones: Inverse leaves the output alone, but Invert
    // turns a singular matrix into the identity. A caller that relies on the old values surviving
    // must not switch between sizes.
    ExpectIdentity(c44, 0.0f);
}

TEST(Matrix, Inverse44NeedsPivoting)
{
    // A zero on the diagonal forces a row swap.
    const Matrix44f m(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 3, 4, 5, 1);
    Matrix44f inv;
    m.Inverse(inv);
    // Both products are tested, since a right inverse and a left inverse must agree for a square
    // matrix.
    ExpectIdentity(m * inv, 1e-6f);
    ExpectIdentity(inv * m, 1e-6f);
    Matrix44f p(1, 2, 0, 1, 0, 1, 3, 0, 4, 0, 1, 2, 1, 1, 1, 1);
    Matrix44f q = p;
    q.Invert();
    ExpectIdentity(p * q, 1e-5f);
}

TEST(Matrix, TransposeForms)
{
    Matrix44f m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    m.Transpose();
    ExpectRow(m.m[0], 1, 5, 9, 13);

    Matrix34f a(Matrix44f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    a.Transpose();
    // The 3x4 form transposes only the 3x3 block: the 4 in column 3 and the whole of row 3 stay
    // where they were.
    ExpectRow(a.m[0], 1, 5, 9, 4);
    ExpectRow(a.m[3], 13, 14, 15, 16);

    Matrix34f out(Matrix44f(-1.0f));
    Matrix34f(Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9)).Transpose(out);
    ExpectRow(out.m[0], 1, 4, 7, 0);
    ExpectRow(out.m[3], 0, 0, 0, -1); // the seven values outside the block stay
}

TEST(Matrix, Parity)
{
    // Parity is true when the 3x3 block mirrors. One negated axis gives the determinant -1, and
    // the identity gives +1.
    EXPECT_FALSE(Matrix33f().Parity());
    EXPECT_TRUE(Matrix33f(-1, 0, 0, 0, 1, 0, 0, 0, 1).Parity());
    EXPECT_TRUE(Matrix34f(Matrix33f(1, 0, 0, 0, 1, 0, 0, 0, -1)).Parity());
    EXPECT_TRUE(Matrix44f(Matrix33f(1, 0, 0, 0, -1, 0, 0, 0, 1)).Parity());
    EXPECT_FALSE(Matrix44f().Parity());
}

TEST(Matrix, AlignToVector)
{
    Matrix33f m;
    // The vector goes into row 2, and the result 1 or 0 names the branch that chose row 0. Handing
    // that number back as the second argument repeats the choice, which keeps the frame from
    // jumping between neighbouring vectors.
    EXPECT_EQ(m.AlignToVector(Vector3f(0, 0, 1)), 1);
    EXPECT_EQ(Vector3f(m.m[0][0], m.m[0][1], m.m[0][2]), Vector3f(0, 1, 0));
    EXPECT_EQ(Vector3f(m.m[1][0], m.m[1][1], m.m[1][2]), Vector3f(-1, 0, 0));
    EXPECT_EQ(Vector3f(m.m[2][0], m.m[2][1], m.m[2][2]), Vector3f(0, 0, 1));

    Matrix34f a;
    a.SetTranslation(Vector3f(1, 2, 3));
    EXPECT_EQ(a.AlignToVector(Vector3f(1, 0, 0)), 0);
    ExpectRow(a.m[0], 0, 0, 1, 0);
    // The translation row survives, because only the 3x3 block is replaced.
    ExpectRow(a.m[3], 1, 2, 3, 1);

    // The flag keeps the branch of an earlier frame even where the comparison would switch.
    Matrix33f f;
    EXPECT_EQ(f.AlignToVector(Vector3f(0.6f, 0.8f, 0)), 1);
    f.AlignToVector(Vector3f(0.6f, 0.8f, 0), 0);
    EXPECT_NEAR(f.m[0][2], 1.0f, 1e-6f);
    EXPECT_NEAR(f.m[0][0], 0.0f, 1e-6f);

    Matrix44f b;
    b.AlignToVector(Vector3f(0, 0, 1));
    // The smallest component of (0, 0, 1) is y (ties go to the later axis), so n is the y axis
    // and row1 = n x v has the opposite sign to the 3x3 rule.
    ExpectRow(b.m[0], 0, 1, 0, 0);
    // These rows have the determinant -1, where the 3x3 form gives +1 for the same vector. The two
    // are therefore not interchangeable.
    ExpectRow(b.m[1], 1, 0, 0, 0);
    ExpectRow(b.m[2], 0, 0, 1, 0);
    ExpectRow(b.m[3], 0, 0, 0, 1);
}

TEST(Matrix, CreateLookAt)
{
    Matrix34f m(Matrix44f(9.0f));
    // With false, row 2 points from the eye to the target: (0, 0, 0) - (0, 0, 5) normalises to (0,
    // 0, -1). Row 0 is up x row 2 = (-1, 0, 0), and row 3 takes the eye.
    m.CreateLookAt(Vector3f(0, 0, 5), Vector3f(0, 0, 0), Vector3f(0, 1, 0), false);
    // Column 3 is left as it was.
    ExpectRow(m.m[2], 0, 0, -1, 0);
    ExpectRow(m.m[0], -1, 0, 0, 0);
    ExpectRow(m.m[1], 0, 1, 0, 0);
    ExpectRow(m.m[3], 0, 0, 5, 9);

    Matrix34f f;
    // With true, row 2 is reversed: the direction to the target is (0, 0, 1), but the row holds
    // (0, 0, -1). The up vector of length 3 still yields a unit row.
    f.CreateLookAt(Vector3f(1, 2, 3), Vector3f(1, 2, 13), Vector3f(0, 3, 0), true);
    ExpectRow(f.m[0], -1, 0, 0, 0);
    ExpectRow(f.m[1], 0, 1, 0, 0);
    ExpectRow(f.m[2], 0, 0, -1, 0);
    ExpectRow(f.m[3], 1, 2, 3, 1);
    EXPECT_FALSE(Matrix33f(m).Parity());
}

TEST(Matrix, RowsColumnsAndTranslation)
{
    Matrix44f m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2);
    Vector4f v(-1, -1, -1, -1);
    // Row 4 does not exist, so the output keeps its old values.
    m.GetRow(4, v);
    EXPECT_EQ(v, Vector4f(-1, -1, -1, -1));
    m.GetColumn(1, v);
    EXPECT_EQ(v, Vector4f(2, 6, 10, 14));
    m.SetRow(1, Vector3f(7, 7, 7));
    // A three-component row sets the fourth entry to 0, replacing the 8.
    ExpectRow(m.m[1], 7, 7, 7, 0);
    m.SetColumn(3, Vector4f(0, 0, 0, 1));
    m.SwapRows(0, 2);
    ExpectRow(m.m[0], 9, 10, 11, 0);
    ExpectRow(m.m[2], 1, 2, 3, 0);
    // An index outside the matrix is not ignored here, unlike in GetRow: the valid row receives
    // zeros.
    m.SwapRows(0, 4);
    ExpectRow(m.m[0], 0, 0, 0, 0);

    Matrix44f t(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 4, 6, 2);
    // The translation is divided by entry [3][3]: (2, 4, 6) / 2 = (1, 2, 3).
    EXPECT_EQ(t.GetTranslation(), Vector3f(1, 2, 3));
    t.NoScale();
    t.NoTranslate();
    ExpectRow(t.m[3], 0, 0, 0, 1);

    Matrix44f r;
    r.RotateZ(HalfPi);
    r.Translate(Vector3f(1, 2, 3));
    // Translate after RotateZ adds the offset unrotated, so row 3 holds exactly (1, 2, 3).
    ExpectRow(r.m[3], 1, 2, 3, 1);
    r.NoRotate();
    ExpectRow(r.m[0], 1, 0, 0, 0);
    ExpectRow(r.m[3], 1, 2, 3, 1);
}

TEST(Matrix, ProductsWithVectors)
{
    Matrix44f t;
    t.Translate(5, 6, 7);
    // Row vector times M.
    EXPECT_EQ(t * Vector4f(1, 1, 1, 1), Vector4f(6, 7, 8, 1));
    // M times column vector.
    EXPECT_EQ(Vector4f(1, 1, 1, 1) * t, Vector4f(1, 1, 1, 19));

    Matrix44f a;
    a.Translate(1, 0, 0);
    Matrix44f b;
    b.RotateZ(HalfPi);
    // The origin moves to (1, 0, 0) and then turns to (0, 1, 0). In the order b * a it would end
    // at (1, 0, 0).
    const Vector4f p = (a * b) * Vector4f(0, 0, 0, 1); // translate, then rotate
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);

    Matrix44f proj(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1);
    // The fourth sum is z * 2 = 2 and the 1 in entry [3][3] is not added, so the input counts as
    // having w = 0. The result is then divided by 2.
    const Vector3f d = proj.VectorTransform(Vector3f(2, 4, 1));
    EXPECT_EQ(d, Vector3f(1, 2, 0.5f));
    // For the identity that fourth sum is 0, and the vector comes back undivided.
    EXPECT_EQ(Matrix44f().VectorTransform(Vector3f(2, 4, 1)), Vector3f(2, 4, 1));
}

TEST(Matrix, TextForms)
{
    std::ostringstream a;
    a << Matrix33f(1, 0, 0, 0, 0.5f, 0, 0, 0, -2);
    EXPECT_EQ(a.str(), "((1,0,0), (0,0.5,0), (0,0,-2))");
    std::ostringstream b;
    b << Matrix44f();
    EXPECT_EQ(b.str(), "((1,0,0,0), (0,1,0,0), (0,0,1,0), (0,0,0,1))");
}

TEST(Matrix, WriteToFile)
{
    Corvane::Testing::TempDir dir;
    const std::string path = dir.File("m.txt");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(Matrix33f().WriteToFile(f, 1));
    Matrix34f t;
    t.SetTranslation(Vector3f(1.5f, 2, 3));
    EXPECT_TRUE(t.WriteToFile(f, 0));
    // Closing flushes the buffered text, and the file must be complete before it is read back.
    std::fclose(f);
    EXPECT_EQ(Corvane::Testing::ReadFileText(path),
              "\t<Matrix33f>\n\t\t1 0 0\n\t\t0 1 0\n\t\t0 0 1\n\t</Matrix33f>\n"
              "<Matrix34f>\n\t1 0 0 0\n\t0 1 0 0\n\t0 0 1 0\n\t1.5 2 3 1\n</Matrix34f>\n");
    Matrix33f r;
    EXPECT_FALSE(r.ReadFromFile(nullptr));
}

TEST(PointMapper, DiscMappings)
{
    struct Case {
        float x, y, angle, u, v;
    };
    // Columns are the input x and y, the angle in degrees and the expected point. A positive angle
    // turns clockwise, as (1, 0) at 90 goes to (0, -1). The corner (1, 1) lands on the rim at 45
    // degrees, not outside the circle.
    const Case concentric[] = {
        {0, 0, 0, 0, 0},
        {1, 0, 0, 1, 0},
        {1, 0, 90, 0, -1},
        {0, 1, 0, 0, 1},
        {-1, 0, 0, -1, 0},
        {0, -1, 0, 0, -1},
        {1, 1, 0, 0.70710678f, 0.70710678f},
    };
    for (const Case& c : concentric) {
        float x = c.x;
        float y = c.y;
        EXPECT_TRUE(PointMapper::MapDiscConcentric(&x, &y, 1, c.angle));
        EXPECT_NEAR(x, c.u, 1e-6f) << c.x << "," << c.y;
        EXPECT_NEAR(y, c.v, 1e-6f) << c.x << "," << c.y;
        Vector2f p(c.x, c.y);
        PointMapper::MapDiscConcentric(&p, 1, c.angle);
        EXPECT_NEAR(p.x, c.u, 1e-6f);
        EXPECT_NEAR(p.y, c.v, 1e-6f);
    }

    // Here x sets the distance, from the centre at -1 to the rim at 1, and y sets the angle. y =
    // -1 is 0 degrees and y = 0 is 180 degrees, so (1, 0) becomes (-1, 0).
    Vector2f polar[] = {{1, -1}, {-1, 0.3f}, {1, 0}};
    PointMapper::MapDiscPolar(polar, 3, 0);
    EXPECT_NEAR(polar[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(polar[0].y, 0.0f, 1e-6f);
    EXPECT_NEAR(polar[1].Length(), 0.0f, 1e-6f);
    EXPECT_NEAR(polar[2].x, -1.0f, 1e-6f);

    float x = 0.5f;
    float y = 0.5f;
    EXPECT_TRUE(PointMapper::MapDiscPolar(&x, &y, 0, 0)); // count 0 does nothing
    EXPECT_EQ(x, 0.5f);
}

TEST(PointMapper, SphereIgnoresInputZ)
{
    // The corner (-1, -1) maps to the +z pole and the middle (0, 0) to (-1, 0, 0) on the equator.
    // The 7 must have no influence.
    Vector3f p[] = {{-1, -1, 7}, {0, 0, 7}, {0.3f, 0.9f, 0}};
    EXPECT_TRUE(PointMapper::MapSphere(p, 3));
    EXPECT_NEAR(p[0].x, 0.0f, 1e-6f);
    EXPECT_NEAR(p[0].y, 0.0f, 1e-6f);
    EXPECT_NEAR(p[0].z, 1.0f, 1e-6f);
    EXPECT_NEAR(p[1].x, -1.0f, 1e-6f);
    EXPECT_NEAR(p[1].y, 0.0f, 1e-6f);
    EXPECT_NEAR(p[1].z, 0.0f, 1e-6f);
    EXPECT_NEAR(p[2].Length(), 1.0f, 1e-6f);

    float xs[] = {0}, ys[] = {0}, zs[] = {5};
    PointMapper::MapSphere(xs, ys, zs, 1);
    EXPECT_NEAR(xs[0], -1.0f, 1e-6f);
    EXPECT_NEAR(zs[0], 0.0f, 1e-6f);
}
