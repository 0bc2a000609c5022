/*
 * Pins down the arithmetic, tie-breaking, text form and memory layout of the vector types, and the
 * growth, containment and overlap rules of the boxes and rectangles. Each test builds its own
 * values and shares no state with the others. Several expectations fix behaviour that a tidy-up
 * could easily change, such as the order of clamping, the truncated averaging factor and the
 * unconditional first point of AddPoints.
 */
#include "core/Box.h"
#include "core/Rect2.h"
#include "core/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Corvane;

// (3, 0, 4) has length 5 and so becomes (0.6, 0, 0.8). A length of zero or NaN counts as 0, and
// normalizing then gives the zero vector instead of dividing by it.
TEST(Vector, NormalizeAndLengthTreatZeroAndNaNAsNothing)
{
    Vector3f v(3, 0, 4);
    EXPECT_FLOAT_EQ(v.Length(), 5.0f);
    v.Normalize();
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);

    EXPECT_EQ(Normalized(Vector3f()), Vector3f());
    EXPECT_EQ(Length(Vector3f()), 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Normalized(Vector3f(nan, 1, 1)), Vector3f());
    EXPECT_EQ(Vector2f(nan, 1).Length(), 0.0f);
    EXPECT_EQ(Normalized(Vector2f(0, -2)), Vector2f(0, -1));
}

TEST(Vector, ClampRaisesThenLowers)
{
    Vector3f v(0, 5, 1.5f);
    // With the bounds crossed the order shows: 0, 5 and 1.5 are raised to at least 2, then lowered
    // to at most 1, so each ends as 1. Lowering first would leave 2 in each.
    v.Clamp(2, 1);
    EXPECT_EQ(v, Vector3f(1, 1, 1));
    Vector2f w(-1, 3);
    w.Clamp(0, 2);
    EXPECT_EQ(w, Vector2f(0, 2));
    Vector3f n(std::nanf(""), 2, std::nanf(""));
    // Only the NaN components become 0; the 2 stays.
    n.ClampNaN();
    EXPECT_EQ(n, Vector3f(0, 2, 0));
}

// The searches compare absolute values and return an index, not a value. On a tie the later
// component wins: 3 and -3 give 1, and three equal components give 2.
TEST(Vector, ComponentSearchesBreakTiesAsSpecified)
{
    EXPECT_EQ(Vector2f(3, -3).MaxComponent(), 1);
    EXPECT_EQ(Vector2f(3, -3).MinComponent(), 1);
    EXPECT_EQ(Vector2f(-4, 1).MaxComponent(), 0);
    EXPECT_EQ(Vector2f(1, -4).MinComponent(), 0);
    EXPECT_EQ(Vector3f(1, 1, 1).MinComponent(), 2);
    EXPECT_EQ(Vector3f(1, 1, 1).MaxComponent(), 2);
    EXPECT_EQ(Vector3f(-4, 2, 3).MaxComponent(), 0);
    // By absolute value 2 is the smallest here; a signed comparison would pick -4 at index 0.
    EXPECT_EQ(Vector3f(-4, 2, 3).MinComponent(), 1);
    EXPECT_EQ(Vector3f(1, 5, 0.5f).MinComponent(), 2);
    EXPECT_FLOAT_EQ(Vector3f(-4, 2, 3).MaxAbsValue(), 4.0f);
    EXPECT_FLOAT_EQ(Vector3f(-4, 2, -3).MinAbsValue(), 2.0f);
    EXPECT_FLOAT_EQ(Vector2f(-4, 2).MinAbsValue(), 2.0f);
}

// The sum 6 times 0.33333 is 1.99998, not 2. The gap is far wider than the few float steps
// EXPECT_FLOAT_EQ allows, so an exact third would fail here.
TEST(Vector, AverageUsesTheTruncatedFactor)
{
    EXPECT_FLOAT_EQ(Vector3f(1, 2, 3).Average(), 1.99998f);
    EXPECT_NE(Vector3f(1, 2, 3).Average(), 2.0f);
}

TEST(Vector, CrossAndDotProducts)
{
    EXPECT_EQ(Vector3f(1, 0, 0).CrossProd(Vector3f(0, 1, 0)), Vector3f(0, 0, 1));
    // (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3); swapped operands would flip each sign.
    EXPECT_EQ(Vector3f(1, 2, 3).CrossProd(Vector3f(4, 5, 6)), Vector3f(-3, 6, -3));
    EXPECT_FLOAT_EQ(DotProd(Vector2f(1, 2), Vector2f(3, 4)), 11.0f);
    Vector2f s;
    // Set takes doubles as well as integers and stores floats.
    s.Set(1.5, 2.5);
    EXPECT_EQ(s, Vector2f(1.5f, 2.5f));
    s.Set(3, 4);
    EXPECT_EQ(s, Vector2f(3, 4));
    // Narrowing from three components drops z.
    EXPECT_EQ(Vector2f(Vector3f(1, 2, 3)), Vector2f(1, 2));
    EXPECT_EQ(Vector4f(Vector3f(1, 2, 3), 4), Vector4f(1, 2, 3, 4));
}

TEST(Vector, TextForm)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // Generic, so one helper prints all three vector sizes through their stream operators.
    auto str = [](const auto& v) {
        std::ostringstream s;
        s << v;
        return s.str();
    };
    // Numbers follow the stream's default six significant digits, so 1234567 is shortened to
    // 1.23457e+06. There are no spaces after the commas.
    const Case cases[] = {
        {str(Vector3f(1, 0.5f, -2)), "(1,0.5,-2)"},
        {str(Vector2f(1234567, 0)), "(1.23457e+06,0)"},
        {str(Vector4f(1, 2, 3, 4)), "(1,2,3,4)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
    EXPECT_EQ(str(Vector3f(1, 0.5f, -2)).size(), 10u);
}

TEST(Vector, LayoutIsPackedForUploads)
{
    Vector3f a[2] = {{1, 2, 3}, {4, 5, 6}};
    // Counting floats from the first x, index 3 is the second vector's x and index 5 its z. Any
    // padding between the vectors would shift these values.
    const float* f = &a[0].x;
    EXPECT_EQ(f[3], 4.0f);
    EXPECT_EQ(f[5], 6.0f);
}

// An empty box is inside out, with min at 1e15 and max at -1e15. It therefore contains no point,
// and the first point added becomes both corners.
TEST(Box, EmptyBoxTakesTheFirstPoint)
{
    Box3f b;
    EXPECT_EQ(b.min, Vector3f(1e15f, 1e15f, 1e15f));
    EXPECT_EQ(b.max, Vector3f(-1e15f, -1e15f, -1e15f));
    EXPECT_FALSE(b.ContainsPoint(Vector3f()));
    b.AddPoint(Vector3f(1, 2, 3));
    EXPECT_EQ(b.min, Vector3f(1, 2, 3));
    EXPECT_EQ(b.max, Vector3f(1, 2, 3));
    EXPECT_TRUE(b.ContainsPoint(Vector3f(1, 2, 3)));
}

TEST(Box, AddPointsAlwaysAddsTheFirst)
{
    const Vector3f pts[] = {{1, 1, 1}, {-1, 5, 2}, {9, 9, 9}};
    Box3f b;
    // A count of 0 still adds pts[0], so the array must hold at least one point even then.
    b.AddPoints(pts, 0);
    EXPECT_EQ(b.min, Vector3f(1, 1, 1));
    EXPECT_EQ(b.max, Vector3f(1, 1, 1));
    // The third point lies beyond the count; had it been read, max would be 9 on each axis.
    b.AddPoints(pts, 2);
    EXPECT_EQ(b.min, Vector3f(-1, 1, 1));
    EXPECT_EQ(b.max, Vector3f(1, 5, 2));

    const Vector2f p2[] = {{0, 0}, {2, -1}};
    Box2f b2;
    b2.AddPoints(p2, 2);
    EXPECT_EQ(b2.min, Vector2f(0, -1));
    EXPECT_EQ(b2.max, Vector2f(2, 0));
}

TEST(Box, AddBoxGrowsAndIgnoresEmpty)
{
    Box3f b(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // The inside-out corners of an empty box lose each comparison, so merging it changes nothing.
    b.AddBox(Box3f());
    EXPECT_EQ(b.min, Vector3f(0, 0, 0));
    EXPECT_EQ(b.max, Vector3f(1, 1, 1));
    // The corners are merged axis by axis: x gains -1 below and y gains 3 above, while the rest
    // already lies inside.
    b.AddBox(Box3f(Vector3f(-1, 0.5f, 0.5f), Vector3f(0.5f, 3, 0.5f)));
    EXPECT_EQ(b.min, Vector3f(-1, 0, 0));
    EXPECT_EQ(b.max, Vector3f(1, 3, 1));
}

TEST(Box, ContainsPointIsInclusive)
{
    const Box2f b(Vector2f(0, 0), Vector2f(1, 1));
    EXPECT_TRUE(b.ContainsPoint(Vector2f(0, 1)));
    EXPECT_TRUE(b.ContainsPoint(Vector2f(1, 0)));
    EXPECT_FALSE(b.ContainsPoint(Vector2f(1.0001f, 0.5f)));
}

// The result is the share of the calling box that the other one covers, not a symmetric measure: a
// box that reaches far outside still counts only for the part inside.
TEST(Box, PercentOverlap)
{
    const Box3f unit(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    EXPECT_FLOAT_EQ(unit.PercentOverlap(unit), 1.0f);
    EXPECT_FLOAT_EQ(unit.PercentOverlap(Box3f(Vector3f(1, 0, 0), Vector3f(2, 1, 1))), 0.0f);
    // Only x is cut, to 0.5..1, so half of the unit volume is covered.
    EXPECT_FLOAT_EQ(unit.PercentOverlap(Box3f(Vector3f(0.5f, -1, -1), Vector3f(3, 3, 3))), 0.5f);
    // Full overlap in x and y must not hide the gap in z.
    EXPECT_FLOAT_EQ(unit.PercentOverlap(Box3f(Vector3f(0, 0, 2), Vector3f(1, 1, 3))), 0.0f);
    const Box2f sq(Vector2f(0, 0), Vector2f(2, 2));
    // The shared square is 1 by 1 out of an area of 4.
    EXPECT_FLOAT_EQ(sq.PercentOverlap(Box2f(Vector2f(1, 1), Vector2f(5, 5))), 0.25f);
    // The x extent of the overlap comes out as 2 below the start, -1 - 0 = -1; without a floor at
    // zero the result would be negative.
    EXPECT_FLOAT_EQ(sq.PercentOverlap(Box2f(Vector2f(-3, 0), Vector2f(-1, 2))), 0.0f);
}

TEST(Box, AreasAndVolume)
{
    const Box3f b(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    // 2 * (1*2 + 2*3 + 1*3) = 22. For the two-dimensional box below, SurfaceArea is the plain
    // area.
    EXPECT_FLOAT_EQ(b.SurfaceArea(), 22.0f);
    EXPECT_FLOAT_EQ(b.Volume(), 6.0f);
    EXPECT_FLOAT_EQ(Box2f(Vector2f(0, 0), Vector2f(2, 3)).SurfaceArea(), 6.0f);
}

TEST(Box, ConstructorsFromNumbers)
{
    // A flat box can be made from two three-dimensional corners; the third number of each, 99
    // here, is ignored.
    const Box2f b2(0.0f, 1.0f, 99.0f, 2.0f, 3.0f, 99.0f);
    EXPECT_EQ(b2.min, Vector2f(0, 1));
    EXPECT_EQ(b2.max, Vector2f(2, 3));
    const Box2f d2(0.0, 1.0, 99.0, 2.0, 3.0, 99.0);
    EXPECT_EQ(d2.max, Vector2f(2, 3));
    const double mn[] = {1, 2, 3};
    const double mx[] = {4, 5, 6};
    const Box3f b3(mn, mx);
    EXPECT_EQ(b3.min, Vector3f(1, 2, 3));
    EXPECT_EQ(b3.max, Vector3f(4, 5, 6));
    const Box3f f3(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f);
    EXPECT_EQ(f3.max, Vector3f(4, 5, 6));
}

TEST(Rect2, SetAndExtent)
{
    Rect2i r;
    // The order is min x, min y, max x, max y, so the width is 110 - 10 and the height 70 - 20,
    // without an extra 1 for an inclusive edge.
    r.Set(10, 20, 110, 70);
    EXPECT_EQ(r.min, Vector2i(10, 20));
    EXPECT_EQ(r.max, Vector2i(110, 70));
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 50);
    Rect2i copy;
    copy.Set(r);
    EXPECT_EQ(copy, r);
    Rect2f f;
    f.Set(0, 0, 1, 2);
    EXPECT_FLOAT_EQ(f.Height(), 2.0f);
}
