/*
 * Checks a two-dimensional tree that answers whether a point lies within a radius, and a generator
 * of well-spread sample sequences on the square [-1, 1]^2 with its edges joined into a torus. Both
 * are compared with slow linear scans written out here. The generator comparison is exact, so the
 * reference must draw its random numbers in the same order and number as the generator does. The
 * remaining tests cover the operations on finished sequences: shifting, ordering and block
 * shuffling.
 */
#include "render/sampling/KdTree2D.h"
#include "render/sampling/MTRand.h"
#include "render/sampling/SampleSequenceGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using Corvane::Vector2f;
using Corvane::Render::KdTree2D;
using Corvane::Render::MTRand;
using Corvane::Render::SampleSequenceGenerator;

namespace {

float Uniform(MTRand& rng, float lo, float hi)
{
    return lo + static_cast<float>(rng.Rand()) * (hi - lo);
}

// The comparison is strict, so a point at exactly the radius does not count and a radius of 0
// finds nothing, not even a point at the same place. The tree must follow the same rule.
bool BruteForceWithin(const std::vector<Vector2f>& points, const Vector2f& p, float r)
{
    for (const Vector2f& q : points) {
        if ((p - q).LengthSquared() < r * r) {
            return true;
        }
    }
    return false;
}

float TorusDistance(const Vector2f& a, const Vector2f& b)
{
    float dx = std::fabs(a.x - b.x);
    float dy = std::fabs(a.y - b.y);
    dx = dx > 1.0f ? 2.0f - dx : dx;
    dy = dy > 1.0f ? 2.0f - dy : dy;
    return std::sqrt(dx * dx + dy * dy);
}

// The dart throwing written out with a linear scan instead of the tree; it also records the
// radius in force at each acceptance.
std::vector<Vector2f> ReferenceSequence(int count, uint32_t seed, std::vector<float>& radii)
{
    MTRand rng(seed);
    std::vector<Vector2f> points;
    float r = 1.0f;
    int rejected = 0;
    while (static_cast<int>(points.size()) < count) {
        // y is drawn before x, and each draw is a statement of its own so the order is fixed.
        // Swapping them would give another sequence from the same seed.
        const float y = static_cast<float>(rng.RandInt() * (1.0 / 4294967295.0)) * 2.0f - 1.0f;
        const float x = static_cast<float>(rng.RandInt() * (1.0 / 4294967295.0)) * 2.0f - 1.0f;
        bool conflict = false;
        // Copies of the candidate are tested across an edge just when its disc reaches over that
        // edge. With x = 0.9 and r = 0.3 the copy at -1.1 is tested too, and it finds a stored
        // point at -0.95. Near a corner both loops run twice, which adds the diagonal copy.
        for (int jx = x + r > 1.0f ? -1 : 0; jx <= (x - r < -1.0f ? 1 : 0); ++jx) {
            for (int jy = y + r > 1.0f ? -1 : 0; jy <= (y - r < -1.0f ? 1 : 0); ++jy) {
                conflict = conflict || BruteForceWithin(points, Vector2f(x + 2.0f * jx, y + 2.0f * jy), r);
            }
        }
        if (conflict) {
            // After 128 rejections in a row the radius shrinks by 5 percent: 1, 0.95, 0.9025 and
            // so on. Without this the loop could run forever once the square has no room left. An
            // accepted point starts the count afresh.
            if (++rejected == 128) {
                r *= 0.95f;
                rejected = 0;
            }
            continue;
        }
        points.emplace_back(x, y);
        // Pushed together with the point, so radii[i] belongs to points[i].
        radii.push_back(r);
        rejected = 0;
    }
    return points;
}

}

TEST(KdTree2D, RadiusQueryAgreesWithBruteForce)
{
    MTRand rng(2024);
    struct Case
    {
        const char* name;
        int points;
        float spread;     // points lie in [-spread, spread]^2
        bool gridSnapped; // coordinates repeat, so many points sit on splitting planes
    };
    const Case cases[] = {
        {"uniform", 2000, 1.0f, false},
        {"clustered", 500, 0.05f, false},
        {"on the planes", 800, 1.0f, true},
        {"few", 3, 1.0f, false},
    };
    for (const Case& c : cases) {
        KdTree2D tree;
        tree.Reserve(c.points);
        std::vector<Vector2f> points;
        for (int i = 0; i < c.points; ++i) {
            Vector2f p(Uniform(rng, -c.spread, c.spread), Uniform(rng, -c.spread, c.spread));
            // Snapping to eighths leaves at most 17 * 17 = 289 places for 800 points, so repeats
            // are certain.
            if (c.gridSnapped) {
                p = Vector2f(std::round(p.x * 8.0f) / 8.0f, std::round(p.y * 8.0f) / 8.0f);
            }
            tree.Insert(p);
            points.push_back(p);
        }
        ASSERT_EQ(tree.Size(), c.points);
        int hits = 0;
        for (int q = 0; q < 5000; ++q) {
            // Queries reach 20 percent beyond the points, so some come from outside the region the
            // tree covers.
            const float reach = 1.2f * c.spread;
            const Vector2f p(Uniform(rng, -reach, reach), Uniform(rng, -reach, reach));
            const float r = Uniform(rng, 0.0f, 0.3f) * c.spread;
            const bool expected = BruteForceWithin(points, p, r);
            ASSERT_EQ(tree.AnyWithinRadius(p, r), expected) << c.name << " query " << q;
            hits += expected ? 1 : 0;
        }
        // Both answers must be exercised for the comparison to mean anything.
        EXPECT_GT(hits, 100) << c.name;
        EXPECT_LT(hits, 4900) << c.name;
    }
}

TEST(KdTree2D, DistanceExactlyTheRadiusIsNoConflict)
{
    KdTree2D tree;
    // An empty tree has nothing to find and must answer false without looking at a root.
    EXPECT_FALSE(tree.AnyWithinRadius(Vector2f(0, 0), 1.0f));
    tree.Insert(Vector2f(0.5f, 0.0f));
    tree.Insert(Vector2f(0.0f, 0.0f));
    // These values are exact in binary, so the distance to (0.5, 0) is precisely 0.5 and the
    // strict comparison is really put to the test.
    EXPECT_FALSE(tree.AnyWithinRadius(Vector2f(0.5f, 0.5f), 0.5f));
    EXPECT_TRUE(tree.AnyWithinRadius(Vector2f(0.5f, 0.49f), 0.5f));
    EXPECT_TRUE(tree.AnyWithinRadius(Vector2f(0.0f, 0.0f), 1e-6f));
}

TEST(SampleSequenceGenerator, SequenceMatchesTheLinearScanReference)
{
    // One generator serves the three seeds, so anything left over from an earlier sequence would
    // show as a mismatch.
    SampleSequenceGenerator generator;
    for (uint32_t seed : {0u, 5u, 127u}) {
        std::vector<float> radii;
        const std::vector<Vector2f> expected = ReferenceSequence(600, seed, radii);
        std::vector<Vector2f> points(600);
        ASSERT_TRUE(generator.GenerateSequence2D(points.data(), 600, static_cast<int>(seed), 0));
        for (size_t i = 0; i < points.size(); ++i) {
            ASSERT_EQ(points[i], expected[i]) << "seed " << seed << " point " << i;
        }
        // Every point keeps the radius of its acceptance from all earlier points, on the torus.
        for (size_t i = 1; i < points.size(); ++i) {
            // The radius only shrinks, so a later point was accepted under the smaller one of the
            // pair, and radii[i] is the distance that holds. The factor 0.99999 allows for
            // rounding, since the acceptance test shifted the point instead of folding the
            // difference.
            for (size_t j = 0; j < i; ++j) {
                ASSERT_GE(TorusDistance(points[i], points[j]), radii[i] * 0.99999f) << i << " " << j;
            }
        }
    }
}

TEST(SampleSequenceGenerator, SeedIsIndexPlusOffset)
{
    SampleSequenceGenerator generator;
    std::vector<Vector2f> a(256), b(256), c(256);
    generator.GenerateSequence2D(a.data(), 256, 3, 0);
    generator.GenerateSequence2D(b.data(), 256, 0, 3);
    generator.GenerateSequence2D(c.data(), 256, 3, 0);
    // 3 + 0 and 0 + 3 must be the same seed, and repeating a call on the same generator must
    // repeat its result.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    generator.GenerateSequence2D(c.data(), 256, 4, 0);
    EXPECT_NE(a, c);
}

TEST(SampleSequenceGenerator, EmptyAndSingleCounts)
{
    SampleSequenceGenerator generator;
    // 7 lies outside the square, so a write for a count of 0 or below could not go unnoticed. Such
    // counts succeed and leave the buffer alone.
    Vector2f sentinel(7.0f, 7.0f);
    EXPECT_TRUE(generator.GenerateSequence2D(&sentinel, 0, 1, 0));
    EXPECT_TRUE(generator.GenerateSequence2D(&sentinel, -5, 1, 0));
    EXPECT_EQ(sentinel, Vector2f(7.0f, 7.0f));
    EXPECT_TRUE(generator.GenerateSequence2D(&sentinel, 1, 1, 0));
    EXPECT_LE(std::fabs(sentinel.x), 1.0f);
    EXPECT_LE(std::fabs(sentinel.y), 1.0f);
}

TEST(SampleSequenceGenerator, OneDimensionalSequenceIsSpreadOnTheCircle)
{
    SampleSequenceGenerator generator;
    std::vector<float> a(512), b(512);
    ASSERT_TRUE(generator.GenerateSequence1D(a.data(), 512, 2, 1));
    ASSERT_TRUE(generator.GenerateSequence1D(b.data(), 512, 3, 0));
    EXPECT_EQ(a, b);
    // Well spread: every eighth of the circle holds close to an eighth of the points.
    int bins[8] = {};
    for (float x : a) {
        ASSERT_GE(x, -1.0f);
        ASSERT_LE(x, 1.0f);
        // Maps -1..1 to bins 0..7. x = 1 gives 8, which is why the index is capped at 7.
        ++bins[std::min(7, static_cast<int>((x + 1.0f) * 4.0f))];
    }
    for (int bin : bins) {
        // 512 points over eight bins make 64 each, and a deviation of 8 is one eighth of that.
        EXPECT_NEAR(bin, 64, 8);
    }
}

TEST(SampleSequenceGenerator, RandomShiftWrapsOnceAroundTheTorus)
{
    SampleSequenceGenerator generator;
    // A second generator with the same seed reveals the shift in advance. The first draw goes to y
    // and the second to x.
    MTRand probe(99);
    const auto sy = static_cast<float>(2.0 * probe.Rand() - 1.0);
    const auto sx = static_cast<float>(2.0 * probe.Rand() - 1.0);
    // The last point is chosen so that the shift carries it to about x = 1 and y = -1, right where
    // the wrap decides.
    std::vector<Vector2f> points = {{0.9f, -0.9f}, {-0.9f, 0.9f}, {0.0f, 0.0f}, {1.0f - sx, -1.0f - sy}};
    std::vector<Vector2f> shifted = points;
    MTRand rng(99);
    ASSERT_TRUE(generator.RandomShift(rng, shifted.data(), static_cast<int>(shifted.size())));
    for (size_t i = 0; i < points.size(); ++i) {
        float x = points[i].x + sx;
        float y = points[i].y + sy;
        // Landing exactly on an edge also wraps: x = 1 becomes -1 and y = -1 becomes 1. A single
        // step of 2 is enough for these points.
        x = x >= 1.0f ? x - 2.0f : (x <= -1.0f ? x + 2.0f : x);
        y = y >= 1.0f ? y - 2.0f : (y <= -1.0f ? y + 2.0f : y);
        EXPECT_EQ(shifted[i], Vector2f(x, y)) << i;
        EXPECT_LT(shifted[i].x, 1.0f);
        EXPECT_GT(shifted[i].y, -1.0f);
    }
}

TEST(SampleSequenceGenerator, SortSamplesIsAFarthestPointOrder)
{
    SampleSequenceGenerator generator;
    std::vector<Vector2f> points(64);
    generator.GenerateSequence2D(points.data(), 64, 9, 0);
    std::vector<Vector2f> sorted = points;
    MTRand rng(1);
    ASSERT_TRUE(generator.SortSamples(rng, sorted.data(), 64));
    EXPECT_TRUE(std::is_permutation(sorted.begin(), sorted.end(), points.begin(),
                                    [](const Vector2f& a, const Vector2f& b) { return a == b; }));
    // Squared distance from point k to the nearest of the first `taken` points. It is measured
    // directly, without wrapping over the edges.
    auto minDistance = [&](size_t k, size_t taken) {
        float best = 1e30f;
        for (size_t j = 0; j < taken; ++j) {
            best = std::min(best, (sorted[k] - sorted[j]).LengthSquared());
        }
        return best;
    };
    // At each place the chosen point must be at least as far from those already placed as any
    // point that comes later. Place 0 has no predecessors, so the check starts at 1.
    for (size_t k = 1; k < sorted.size(); ++k) {
        for (size_t later = k + 1; later < sorted.size(); ++later) {
            ASSERT_GE(minDistance(k, k), minDistance(later, k)) << k << " " << later;
        }
    }
}

TEST(SampleSequenceGenerator, SortSamplesRefusesRepeatedPoints)
{
    SampleSequenceGenerator generator;
    for (uint32_t seed = 0; seed < 4; ++seed) {
        std::vector<Vector2f> points = {{0.25f, 0.5f}, {0.25f, 0.5f}};
        MTRand rng(seed);
        // A repeated point has distance 0 to its twin, and the sort answers false. With both
        // entries equal, the checks below show that neither was overwritten.
        EXPECT_FALSE(generator.SortSamples(rng, points.data(), 2));
        EXPECT_EQ(points[0], Vector2f(0.25f, 0.5f));
        EXPECT_EQ(points[1], Vector2f(0.25f, 0.5f));
    }
    MTRand rng(0);
    // An empty input succeeds, and its pointer may be null.
    EXPECT_TRUE(generator.SortSamples(rng, nullptr, 0));
}

TEST(SampleSequenceGenerator, RelaxedSortOrders)
{
    SampleSequenceGenerator generator;
    struct Case
    {
        std::vector<Vector2f> in;
        int toroidal;
        std::vector<Vector2f> expected;
    };
    // The first input point stays first in these cases, and the farthest from those placed
    // follows: from 0 that is 0.9, then 0.1. The second and third rows use the same points, and
    // without the torus 0.95 is 1.9 away and moves ahead of 0.5.
    const Case cases[] = {
        {{{0, 0}, {0.1f, 0}, {0.9f, 0}}, 0, {{0, 0}, {0.9f, 0}, {0.1f, 0}}},
        // On the torus (-0.95, 0) and (0.95, 0) are only 0.1 apart, so (0.5, 0) comes first.
        {{{-0.95f, 0}, {0.95f, 0}, {0.5f, 0}}, 1, {{-0.95f, 0}, {0.5f, 0}, {0.95f, 0}}},
        {{{-0.95f, 0}, {0.95f, 0}, {0.5f, 0}}, 0, {{-0.95f, 0}, {0.95f, 0}, {0.5f, 0}}},
        // Repeated points are still all placed: the threshold falls until they qualify.
        {{{0.5f, 0.5f}, {0.5f, 0.5f}}, 0, {{0.5f, 0.5f}, {0.5f, 0.5f}}},
    };
    for (const Case& c : cases) {
        std::vector<Vector2f> points = c.in;
        ASSERT_TRUE(generator.RelaxedSortSamples(points.data(), static_cast<int>(points.size()), c.toroidal));
        EXPECT_EQ(points, c.expected);
    }
}

TEST(SampleSequenceGenerator, BlockShufflesChangeNothing)
{
    SampleSequenceGenerator generator;
    MTRand rng(3);
    std::vector<Vector2f> points = {{0.1f, 0.2f}, {0.3f, 0.4f}};
    std::vector<float> values = {0.5f, -0.5f};
    // The calls report success while points and values stay in their order, so callers cannot
    // count on any mixing from them.
    EXPECT_TRUE(generator.BlockShuffleSamples2D(rng, points.data(), 2, 1));
    EXPECT_TRUE(generator.BlockShuffleSamples1D(rng, values.data(), 2, 1));
    EXPECT_EQ(points, (std::vector<Vector2f>{{0.1f, 0.2f}, {0.3f, 0.4f}}));
    EXPECT_EQ(values, (std::vector<float>{0.5f, -0.5f}));
}
