/*
 * Keeps the numbers small enough for floats when a scene lies far from the origin. One group of
 * functions picks the point the world renders relative to, another takes a mesh's points off their
 * own centre, and the last two carry those shifts into instance transforms and the section plane.
 * Nothing is stored here: the centre that HLRecentrePositions answers has to come back as the mesh
 * origin of HLRenderTransform, or the mesh lands in the wrong place. Transforms and plane must
 * also be given the same offset to stay aligned.
 */
#include "server/engine/world/HLWorldOffset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// What the mesh check leaves out as never rendering (HLMeshCheck.h).
constexpr double kLargestRenderable = 1e17;

}

bool HLIsNearOrigin(const HLWorldPoint& p)
{
    // The limit itself counts as near. A NaN fails its comparison and so reads as far, which is
    // why HLChooseRenderOffset tests for finite values first.
    return std::fabs(p.x) <= kHLNearOrigin && std::fabs(p.y) <= kHLNearOrigin && std::fabs(p.z) <= kHLNearOrigin;
}

HLWorldPoint HLChooseRenderOffset(const HLWorldPoint& eye)
{
    const bool finite = std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z);
    if (!finite || HLIsNearOrigin(eye))
        return {};
    return eye;
}

HLWorldPoint HLNextRenderOffset(const HLWorldPoint& current, const HLWorldPoint& eye, const HLWorldPoint& target)
{
    const HLWorldPoint chosen = HLChooseRenderOffset(eye);
    // The view-length rule needs a far offset to measure from, so leaving the origin or returning
    // to it takes effect at once.
    if (chosen == HLWorldPoint() || current == HLWorldPoint())
        return chosen;
    const auto largest = [](const HLWorldPoint& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); };
    // With a target 10 units off on its longest axis the reach is 2560: from an offset at x =
    // 3000, an eye at 5000 keeps it and an eye at 6000 replaces it.
    const double reach = kHLViewLengthsPerOffset * largest(target - eye);
    return largest(eye - current) <= reach ? current : chosen;
}

namespace {

bool Renderable(float v)
{
    return std::fabs(v) <= float(kLargestRenderable);
}

// The bounds of the points that render. The first scan takes every number but a NaN (a comparison
// with one is false) and runs at memory speed; only points beyond +-1e17 or infinite, which never
// render, make a second, careful one.
bool RenderableBounds(const float* positions, size_t count, float low[3], float high[3])
{
    // Four points a step, each of the twelve numbers in a lane of its own: no lane waits on another.
    const float inf = std::numeric_limits<float>::infinity();
    float lanesLow[12], lanesHigh[12];
    // An axis that meets no number keeps these infinities, which are not renderable, so empty or
    // all-NaN input falls through to the careful scan and answers false there.
    std::fill(lanesLow, lanesLow + 12, inf);
    std::fill(lanesHigh, lanesHigh + 12, -inf);
    // For 10 points this is 24 floats; the remaining 6 go to the first three lanes, where i % 3 is
    // the axis because the count is a multiple of 3.
    const size_t whole = count / 4 * 12;
    for (size_t i = 0; i < whole; i += 12)
        for (int lane = 0; lane < 12; ++lane) {
            const float v = positions[i + lane];
            lanesLow[lane] = v < lanesLow[lane] ? v : lanesLow[lane];
            lanesHigh[lane] = v > lanesHigh[lane] ? v : lanesHigh[lane];
        }
    for (size_t i = whole; i < 3 * count; ++i) {
        const float v = positions[i];
        lanesLow[i % 3] = v < lanesLow[i % 3] ? v : lanesLow[i % 3];
        lanesHigh[i % 3] = v > lanesHigh[i % 3] ? v : lanesHigh[i % 3];
    }
    for (int axis = 0; axis < 3; ++axis) {
        low[axis] = lanesLow[axis];
        high[axis] = lanesHigh[axis];
        // Lanes 3, 6 and 9 past an axis hold that same axis of the other points in a step.
        for (int lane = axis + 3; lane < 12; lane += 3) {
            low[axis] = lanesLow[lane] < low[axis] ? lanesLow[lane] : low[axis];
            high[axis] = lanesHigh[lane] > high[axis] ? lanesHigh[lane] : high[axis];
        }
    }
    bool wide = false;
    for (int axis = 0; axis < 3; ++axis)
        wide = wide || !Renderable(low[axis]) || !Renderable(high[axis]);
    if (!wide)
        return count > 0 && low[0] <= high[0];
    bool any = false;
    for (int axis = 0; axis < 3; ++axis) {
        low[axis] = std::numeric_limits<float>::infinity();
        high[axis] = -std::numeric_limits<float>::infinity();
    }
    for (size_t i = 0; i < count; ++i) {
        const float* p = positions + 3 * i;
        // One bad coordinate drops the whole point, so its other two cannot stretch the bounds.
        if (!Renderable(p[0]) || !Renderable(p[1]) || !Renderable(p[2]))
            continue;
        any = true;
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    }
    return any;
}

}

HLWorldPoint HLRecentrePositions(float* positions, size_t count)
{
    float low[3], high[3];
    if (!positions || !RenderableBounds(positions, count, low, high))
        return {};
    // Bounds of 5000 and 5002 give 5001, leaving points at -1 and 1. The centre decides, not the
    // extent: a huge mesh centred on the origin is not shifted.
    const HLWorldPoint centre((double(low[0]) + high[0]) / 2, (double(low[1]) + high[1]) / 2,
                              (double(low[2]) + high[2]) / 2);
    if (HLIsNearOrigin(centre))
        return {};
    const double c[3] = {centre.x, centre.y, centre.z};
    for (size_t i = 0; i < count; ++i) {
        float* p = positions + 3 * i;
        for (int axis = 0; axis < 3; ++axis)
            if (Renderable(p[axis]))
                p[axis] = static_cast<float>(double(p[axis]) - c[axis]);
    }
    return centre;
}

Corvane::Matrix34f HLRenderTransform(const float matrix[16], const HLWorldPoint& meshOrigin, const HLWorldPoint& offset)
{
    Corvane::Matrix34f result;
    std::memcpy(result.m, matrix, sizeof(result.m));
    if (meshOrigin == HLWorldPoint() && offset == HLWorldPoint())
        return result;
    const double c[3] = {meshOrigin.x, meshOrigin.y, meshOrigin.z};
    const double o[3] = {offset.x, offset.y, offset.z};
    // Subtracting the offset before narrowing lets large terms cancel in double: with an identity
    // linear part, translation 100000, mesh origin 5001 and offset 105000 give 1. The linear part
    // stays as copied.
    for (int column = 0; column < 3; ++column) {
        double t = double(matrix[12 + column]) - o[column];
        for (int row = 0; row < 3; ++row)
            t += c[row] * double(matrix[4 * row + column]);
        result.m[3][column] = static_cast<float>(t);
    }
    return result;
}

Corvane::Vector4f HLRenderPlane(const Corvane::Vector4f& plane, double distance, const HLWorldPoint& offset)
{
    if (offset == HLWorldPoint())
        return plane;
    // A shifted point p stands for p + offset, so the normal stays and w loses normal · offset:
    // the plane x = 100010 under an offset of 100000 becomes x = 10.
    const double w = distance - (double(plane.x) * offset.x + double(plane.y) * offset.y + double(plane.z) * offset.z);
    return Corvane::Vector4f(plane.x, plane.y, plane.z, static_cast<float>(w));
}
