/*
 * Holds a rectangle as two corner points and derives its size from them, for integer or float
 * coordinates.
 */
#pragma once

#include "core/Vector.h"

namespace Corvane {

// A rectangle by its two opposite corners; the API receives origin min and size max - min.
template <typename Point, typename Scalar>
struct Rect2
{
    Point min;
    Point max;

    Rect2() = default;
    Rect2(const Point& mn, const Point& mx) : min(mn), max(mx) {}

    void Set(const Rect2& r) { *this = r; }
    void Set(int x0, int y0, int x1, int y1)
    {
        min = Point(static_cast<Scalar>(x0), static_cast<Scalar>(y0));
        max = Point(static_cast<Scalar>(x1), static_cast<Scalar>(y1));
    }
    // Corners are not put in order: x from 10 to 110 gives 100, while swapped corners give -100.
    Scalar Width() const { return max.x - min.x; }
    Scalar Height() const { return max.y - min.y; }

    // Compares corners, so swapped corners make an unequal rectangle.
    friend bool operator==(const Rect2& a, const Rect2& b) { return a.min == b.min && a.max == b.max; }
    friend bool operator!=(const Rect2& a, const Rect2& b) { return !(a == b); }
};

using Rect2i = Rect2<Vector2i, int>;
using Rect2f = Rect2<Vector2f, float>;

}
