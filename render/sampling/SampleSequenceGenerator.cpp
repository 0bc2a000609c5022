/*
 * Fills and rearranges caller-owned arrays of points on the square of side 2 centred at the
 * origin, whose opposite edges count as joined when points are generated or shifted. The
 * generators draw random candidates and keep those far enough from the ones already kept, relaxing
 * that distance when too many fail. The two sorts work on a copy and write back at the end,
 * putting well spread points first so that a prefix of the array covers the square well. Results
 * depend on the exact order of random draws, so reordering draws changes the points.
 */
#include "render/sampling/SampleSequenceGenerator.h"

#include "render/sampling/KdTree2D.h"
#include "render/sampling/MTRand.h"

#include <cmath>
#include <iterator>
#include <set>
#include <vector>

namespace Corvane::Render {

namespace {

constexpr int RejectionsBeforeShrink = 128;
constexpr float ShrinkFactor = 0.95f;

// A uniform coordinate in [-1, 1] from one draw, rounded the way the table was always built.
float Coordinate(MTRand& rng)
{
    // Dividing by 2^32 - 1 makes both ends reachable: a draw of 0 gives -1 and the largest 32-bit
    // draw gives 1.
    return static_cast<float>(static_cast<double>(rng.RandInt()) * (1.0 / 4294967295.0)) * 2.0f -
           1.0f;
}

// -1, 0 or +1 range of periodic images that a disc of radius r around c can reach.
void ImageRange(float c, float r, int& from, int& to)
{
    // An image is shifted by twice its index. With c = 0.5 and r = 1 the disc passes the right
    // edge, so the range is -1 to 0, and the image at -1.5 covers what reappears on the left.
    from = c + r > 1.0f ? -1 : 0;
    to = c - r < -1.0f ? 1 : 0;
}

// Expects coordinates in [-1, 1], where a difference is at most 2. For x of -0.9 and 0.9 the
// difference 1.8 becomes 0.2, the way across the edge.
float ToroidalDistanceSquared(const Vector2f& a, const Vector2f& b)
{
    float dx = std::fabs(a.x - b.x);
    float dy = std::fabs(a.y - b.y);
    if (dx > 1.0f) {
        dx = 2.0f - dx;
    }
    if (dy > 1.0f) {
        dy = 2.0f - dy;
    }
    return dx * dx + dy * dy;
}

}

bool SampleSequenceGenerator::GenerateSequence2D(Vector2f* out, int count, int sequenceIndex,
                                                 int seedOffset)
{
    KdTree2D tree;
    tree.Reserve(count);
    // Only the sum seeds the generator, so index 3 with offset 4 gives the same points as index 4
    // with offset 3.
    MTRand rng(static_cast<uint32_t>(sequenceIndex + seedOffset));
    if (count <= 0 || out == nullptr) {
        return true;
    }
    float radius = 1.0f;
    int rejected = 0;
    int accepted = 0;
    while (accepted < count) {
        // y takes the first draw and x the second; swapping them would mirror every point across
        // the diagonal.
        const float y = Coordinate(rng);
        const float x = Coordinate(rng);
        int fromX, toX, fromY, toY;
        ImageRange(x, radius, fromX, toX);
        ImageRange(y, radius, fromY, toY);
        bool conflict = false;
        // The tree holds each accepted point once, so the candidate is moved to its periodic
        // images instead of storing copies of the points.
        for (int jx = fromX; jx <= toX && !conflict; ++jx) {
            for (int jy = fromY; jy <= toY && !conflict; ++jy) {
                conflict = tree.AnyWithinRadius(
                    Vector2f(x + 2.0f * static_cast<float>(jx), y + 2.0f * static_cast<float>(jy)),
                    radius);
            }
        }
        if (conflict) {
            if (++rejected == RejectionsBeforeShrink) {
                // The radius carries over to later points and never grows back: two full runs of
                // rejections take it from 1 to 0.95 and then 0.9025.
                radius *= ShrinkFactor;
                rejected = 0;
            }
            continue;
        }
        tree.Insert(Vector2f(x, y));
        out[accepted++] = Vector2f(x, y);
        rejected = 0;
    }
    return true;
}

bool SampleSequenceGenerator::GenerateSequence1D(float* out, int count, int sequenceIndex,
                                                 int seedOffset)
{
    MTRand rng(static_cast<uint32_t>(sequenceIndex + seedOffset));
    if (count <= 0 || out == nullptr) {
        return true;
    }
    std::set<float> accepted;
    // Distance on the circle of period 2 to the nearest accepted value.
    auto nearest = [&accepted](float x) {
        // Needs a non-empty set. The neighbours wrap round at both ends: with -0.9 and 0.2
        // accepted, x = 0.95 has 0.2 below and -0.9 above, and the nearest distance is 2 - 1.85 =
        // 0.15.
        auto above = accepted.lower_bound(x);
        auto below = above == accepted.begin() ? std::prev(accepted.end()) : std::prev(above);
        if (above == accepted.end()) {
            above = accepted.begin();
        }
        auto wrap = [](float d) {
            d = std::fabs(d);
            return d > 1.0f ? 2.0f - d : d;
        };
        return std::fmin(wrap(*above - x), wrap(x - *below));
    };
    float radius = 1.0f;
    int rejected = 0;
    int written = 0;
    while (written < count) {
        const float x = Coordinate(rng);
        // The first value has no neighbours and is accepted unconditionally. A distance equal to
        // the radius also passes.
        if (!accepted.empty() && nearest(x) < radius) {
            if (++rejected == RejectionsBeforeShrink) {
                radius *= ShrinkFactor;
                rejected = 0;
            }
            continue;
        }
        accepted.insert(x);
        out[written++] = x;
        rejected = 0;
    }
    return true;
}

bool SampleSequenceGenerator::RandomShift(MTRand& rng, Vector2f* points, int count)
{
    const double a = rng.Rand();
    const double b = rng.Rand();
    const auto sy = static_cast<float>(2.0 * a - 1.0);
    const auto sx = static_cast<float>(2.0 * b - 1.0);
    // One step of 2 is enough while point and shift both lie in [-1, 1]: 0.7 shifted by 0.6 gives
    // 1.3, which becomes -0.7.
    auto wrap = [](float c) {
        if (c >= 1.0f) {
            return c - 2.0f;
        }
        if (c <= -1.0f) {
            return c + 2.0f;
        }
        return c;
    };
    for (int i = 0; i < count; ++i) {
        points[i].x = wrap(points[i].x + sx);
        points[i].y = wrap(points[i].y + sy);
    }
    return true;
}

bool SampleSequenceGenerator::SortSamples(MTRand& rng, Vector2f* points, int count)
{
    if (count <= 0) {
        return true;
    }
    std::vector<Vector2f> remaining(points, points + count);
    std::vector<Vector2f> sorted;
    sorted.reserve(static_cast<size_t>(count));
    const auto first = rng.RandInt(static_cast<uint32_t>(count - 1));
    sorted.push_back(remaining[first]);
    remaining.erase(remaining.begin() + first);
    // Each remaining point's minimum distance to the sorted points, brought up to date with every
    // point taken: the same values as a full rescan, in quadratic time.
    std::vector<float> minimum(remaining.size(), 1e30f);
    while (!remaining.empty()) {
        const Vector2f& last = sorted.back();
        // Starting at 0 with a strict comparison means a point that coincides with a sorted one
        // can't be chosen, and that the lower index wins a tie. Squared distances rank the same as
        // distances.
        float best = 0.0f;
        size_t bestIndex = remaining.size();
        for (size_t i = 0; i < remaining.size(); ++i) {
            const float d = (remaining[i] - last).LengthSquared();
            if (d < minimum[i]) {
                minimum[i] = d;
            }
            if (minimum[i] > best) {
                best = minimum[i];
                bestIndex = i;
            }
        }
        if (bestIndex == remaining.size()) {
            return false;
        }
        sorted.push_back(remaining[bestIndex]);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(bestIndex));
        // Both arrays lose the same index, so minimum[i] keeps belonging to remaining[i].
        minimum.erase(minimum.begin() + static_cast<std::ptrdiff_t>(bestIndex));
    }
    std::copy(sorted.begin(), sorted.end(), points);
    return true;
}

bool SampleSequenceGenerator::RelaxedSortSamples(Vector2f* points, int count, int toroidal)
{
    if (count <= 0) {
        return true;
    }
    std::vector<Vector2f> remaining(points, points + count);
    std::vector<Vector2f> sorted;
    sorted.reserve(static_cast<size_t>(count));
    float r = 0.5f;
    float threshold = r * r;
    auto distance = [toroidal](const Vector2f& a, const Vector2f& b) {
        return toroidal != 0 ? ToroidalDistanceSquared(a, b) : (a - b).LengthSquared();
    };
    while (!remaining.empty()) {
        // The scan restarts at the front for each place, so input order decides between qualifying
        // points; the very first point stays first because nothing is sorted yet.
        size_t found = remaining.size();
        while (found == remaining.size()) {
            for (size_t i = 0; i < remaining.size() && found == remaining.size(); ++i) {
                bool farEnough = true;
                for (const Vector2f& s : sorted) {
                    if (distance(remaining[i], s) < threshold) {
                        farEnough = false;
                        break;
                    }
                }
                if (farEnough) {
                    found = i;
                }
            }
            if (found == remaining.size()) {
                // r stays reduced for the following points. A repeated point has distance 0 and
                // qualifies only once r * r has underflowed to 0, which also ends the loop for
                // such input.
                r *= 0.5f;
                threshold = r * r;
            }
        }
        sorted.push_back(remaining[found]);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(found));
    }
    std::copy(sorted.begin(), sorted.end(), points);
    return true;
}

bool SampleSequenceGenerator::BlockShuffleSamples1D(MTRand&, float*, int, int) { return true; }

bool SampleSequenceGenerator::BlockShuffleSamples2D(MTRand&, Vector2f*, int, int) { return true; }

}
