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
    if (chosen == HLWorldPoint() || current == HLWorldPoint())
        return chosen;
    const auto largest = [](const HLWorldPoint& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); };
    const double reach = kHLViewLengthsPerOffset * largest(target - eye);
    return largest(eye - current) <= reach ? current : chosen;
}

HLWorldPoint HLRecentrePositions(float* positions, size_t count)
{
    double low[3], high[3];
    std::fill(low, low + 3, std::numeric_limits<double>::infinity());
    std::fill(high, high + 3, -std::numeric_limits<double>::infinity());
    bool any = false;
    for (size_t i = 0; positions && i < count; ++i) {
        const float* p = positions + 3 * i;
        bool usable = true;
        for (int axis = 0; axis < 3; ++axis)
            usable = usable && std::isfinite(p[axis]) && std::fabs(double(p[axis])) <= kLargestRenderable;
        if (!usable)
            continue;
        any = true;
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], double(p[axis]));
            high[axis] = std::max(high[axis], double(p[axis]));
        }
    }
    if (!any)
        return {};
    const HLWorldPoint centre((low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2);
    if (HLIsNearOrigin(centre))
        return {};
    const double c[3] = {centre.x, centre.y, centre.z};
    for (size_t i = 0; i < count; ++i) {
        float* p = positions + 3 * i;
        for (int axis = 0; axis < 3; ++axis)
            if (std::isfinite(p[axis]) && std::fabs(double(p[axis])) <= kLargestRenderable)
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
    for (int column = 0; column < 3; ++column) {
        double t = double(matrix[12 + column]) - o[column];
        for (int row = 0; row < 3; ++row)
            t += c[row] * double(matrix[4 * row + column]);
        result.m[3][column] = static_cast<float>(t);
    }
    return result;
}

Corvane::Vector4f HLRenderPlane(const Corvane::Vector4f& plane, const HLWorldPoint& offset)
{
    if (offset == HLWorldPoint())
        return plane;
    const double w = double(plane.w) - (double(plane.x) * offset.x + double(plane.y) * offset.y + double(plane.z) * offset.z);
    return Corvane::Vector4f(plane.x, plane.y, plane.z, static_cast<float>(w));
}
