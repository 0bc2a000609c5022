#pragma once

#include "core/Vector.h"

namespace Corvane {

// Axis-aligned boxes. The empty box is inverted (min +1e15, max -1e15) so that the first point
// added sets both bounds without a special case.
struct Box2f
{
    Vector2f min;
    Vector2f max;

    Box2f() { Init(); }
    Box2f(const Vector2f& mn, const Vector2f& mx) : min(mn), max(mx) {}
    Box2f(const float* mn, const float* mx) : min(mn[0], mn[1]), max(mx[0], mx[1]) {}
    Box2f(const double* mn, const double* mx);
    // Laid out like the Box3f constructor; both z values are ignored.
    Box2f(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
    Box2f(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);

    void Init();
    void AddPoint(const Vector2f& p);
    // The first point is always added, whatever the count.
    void AddPoints(const Vector2f* points, int count);
    void AddBox(const Box2f& b);
    bool ContainsPoint(const Vector2f& p) const;
    float PercentOverlap(const Box2f& b) const;
    float SurfaceArea() const;
};

struct Box3f
{
    Vector3f min;
    Vector3f max;

    Box3f() { Init(); }
    Box3f(const Vector3f& mn, const Vector3f& mx) : min(mn), max(mx) {}
    Box3f(const float* mn, const float* mx) : min(mn[0], mn[1], mn[2]), max(mx[0], mx[1], mx[2]) {}
    Box3f(const double* mn, const double* mx);
    Box3f(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
    Box3f(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);

    void Init();
    void AddPoint(const Vector3f& p);
    void AddPoints(const Vector3f* points, int count);
    void AddBox(const Box3f& b);
    bool ContainsPoint(const Vector3f& p) const;
    float PercentOverlap(const Box3f& b) const;
    float SurfaceArea() const;
    float Volume() const;
};

}
