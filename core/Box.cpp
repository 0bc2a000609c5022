/*
 * Grows axis-aligned boxes around points and other boxes and measures them, with the same logic in
 * 2D and 3D. Init sets the inverted empty state, which AddPoint and AddBox then widen through
 * plain minimum and maximum steps. The measuring methods expect a box that has been filled, since
 * they subtract min from max without checking their order.
 */
#include "core/Box.h"

#include <algorithm>

namespace Corvane {

namespace {

// These bounds are neutral only for coordinates within ±1e15; a larger one would not replace both
// of them.
constexpr float EmptyMin = 1e15f;
constexpr float EmptyMax = -1e15f;

// Two separate tests, since the first point must set both bounds: 5 is below 1e15 and above -1e15,
// so min and max both become 5. A NaN fails both tests and changes nothing.
void Grow(float& mn, float& mx, float p)
{
    if (p < mn) {
        mn = p;
    }
    if (p > mx) {
        mx = p;
    }
}

// Negative when the intervals are apart: 0 to 1 against 2 to 3 gives 1 - 2 = -1.
float Overlap(float aMin, float aMax, float bMin, float bMax)
{
    return std::min(aMax, bMax) - std::max(aMin, bMin);
}

}

Box2f::Box2f(const double* mn, const double* mx)
    : min(static_cast<float>(mn[0]), static_cast<float>(mn[1])),
      max(static_cast<float>(mx[0]), static_cast<float>(mx[1]))
{
}

Box2f::Box2f(float minX, float minY, float, float maxX, float maxY, float)
    : min(minX, minY), max(maxX, maxY)
{
}

Box2f::Box2f(double minX, double minY, double, double maxX, double maxY, double)
    : min(static_cast<float>(minX), static_cast<float>(minY)),
      max(static_cast<float>(maxX), static_cast<float>(maxY))
{
}

void Box2f::Init()
{
    min = Vector2f(EmptyMin, EmptyMin);
    max = Vector2f(EmptyMax, EmptyMax);
}

void Box2f::AddPoint(const Vector2f& p)
{
    Grow(min.x, max.x, p.x);
    Grow(min.y, max.y, p.y);
}

void Box2f::AddPoints(const Vector2f* points, int count)
{
    AddPoint(points[0]);
    for (int i = 1; i < count; ++i) {
        AddPoint(points[i]);
    }
}

// Adding an empty box changes nothing, as its inverted bounds lose every comparison with ordinary
// coordinates.
void Box2f::AddBox(const Box2f& b)
{
    min.x = std::min(min.x, b.min.x);
    min.y = std::min(min.y, b.min.y);
    max.x = std::max(max.x, b.max.x);
    max.y = std::max(max.y, b.max.y);
}

// Points on the border count as inside; an empty box contains none.
bool Box2f::ContainsPoint(const Vector2f& p) const
{
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
}

// The covered share of this box, not of b, so swapping the two can change the result. For 0..2 by
// 0..2 against 1..3 by 0..2 it is 1 * 2 / 4 = 0.5.
float Box2f::PercentOverlap(const Box2f& b) const
{
    // Separated boxes must leave here: two negative overlaps would multiply to a positive area.
    // Boxes that merely touch go on and get an overlap of 0.
    if (b.max.x < min.x || b.max.y < min.y || max.x < b.min.x || max.y < b.min.y) {
        return 0.0f;
    }
    const float covered = Overlap(min.x, max.x, b.min.x, b.max.x) * Overlap(min.y, max.y, b.min.y, b.max.y);
    return covered / ((max.x - min.x) * (max.y - min.y));
}

float Box2f::SurfaceArea() const { return (max.x - min.x) * (max.y - min.y); }

Box3f::Box3f(const double* mn, const double* mx)
    : min(static_cast<float>(mn[0]), static_cast<float>(mn[1]), static_cast<float>(mn[2])),
      max(static_cast<float>(mx[0]), static_cast<float>(mx[1]), static_cast<float>(mx[2]))
{
}

Box3f::Box3f(float minX, float minY, float minZ, float maxX, float maxY, float maxZ)
    : min(minX, minY, minZ), max(maxX, maxY, maxZ)
{
}

Box3f::Box3f(double minX, double minY, double minZ, double maxX, double maxY, double maxZ)
    : min(static_cast<float>(minX), static_cast<float>(minY), static_cast<float>(minZ)),
      max(static_cast<float>(maxX), static_cast<float>(maxY), static_cast<float>(maxZ))
{
}

void Box3f::Init()
{
    min = Vector3f(EmptyMin, EmptyMin, EmptyMin);
    max = Vector3f(EmptyMax, EmptyMax, EmptyMax);
}

void Box3f::AddPoint(const Vector3f& p)
{
    Grow(min.x, max.x, p.x);
    Grow(min.y, max.y, p.y);
    Grow(min.z, max.z, p.z);
}

// As in Box2f, points[0] is read whatever the count, so the array needs at least one point.
void Box3f::AddPoints(const Vector3f* points, int count)
{
    AddPoint(points[0]);
    for (int i = 1; i < count; ++i) {
        AddPoint(points[i]);
    }
}

void Box3f::AddBox(const Box3f& b)
{
    min.x = std::min(min.x, b.min.x);
    min.y = std::min(min.y, b.min.y);
    min.z = std::min(min.z, b.min.z);
    max.x = std::max(max.x, b.max.x);
    max.y = std::max(max.y, b.max.y);
    max.z = std::max(max.z, b.max.z);
}

bool Box3f::ContainsPoint(const Vector3f& p) const
{
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z &&
           p.z <= max.z;
}

float Box3f::PercentOverlap(const Box3f& b) const
{
    if (b.max.x < min.x || b.max.y < min.y || b.max.z < min.z || max.x < b.min.x ||
        max.y < b.min.y || max.z < b.min.z) {
        return 0.0f;
    }
    const float covered = Overlap(min.x, max.x, b.min.x, b.max.x) *
                          Overlap(min.y, max.y, b.min.y, b.max.y) *
                          Overlap(min.z, max.z, b.min.z, b.max.z);
    return covered / Volume();
}

// Each of the three face sizes occurs twice: a 1 by 2 by 3 box gives 2 * (3 + 2 + 6) = 22.
float Box3f::SurfaceArea() const
{
    const Vector3f d = max - min;
    return 2.0f * (d.z * d.x + d.y * d.x + d.z * d.y);
}

float Box3f::Volume() const
{
    const Vector3f d = max - min;
    return d.y * d.x * d.z;
}

}
