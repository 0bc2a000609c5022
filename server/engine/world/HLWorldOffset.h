#pragma once

#include "core/Matrix.h"
#include "core/Vector.h"

#include <cstddef>

// A position in the host's world in double precision. A float keeps 24 bits: 1e5 from the origin
// its steps are 2^-7, so a camera there cannot tell a small model's eye from its target, and
// geometry there cannot keep a shape below a few hundredths of a unit. The world renders
// everything shifted by an offset near the camera, taken off in double precision, so that what goes
// on in floats stays small.
struct HLWorldPoint
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr HLWorldPoint() = default;
    constexpr HLWorldPoint(double x, double y, double z) : x(x), y(y), z(z) {}
    // Implicit: every float position is a world position.
    HLWorldPoint(const Corvane::Vector3f& v) : x(v.x), y(v.y), z(v.z) {}

    Corvane::Vector3f ToFloat() const
    {
        return Corvane::Vector3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    }
    friend HLWorldPoint operator-(const HLWorldPoint& a, const HLWorldPoint& b)
    {
        return {a.x - b.x, a.y - b.y, a.z - b.z};
    }
    friend bool operator==(const HLWorldPoint& a, const HLWorldPoint& b) = default;
};

// Within this distance of the origin on every axis, nothing is shifted: pictures of models there
// stay exactly as they were, and floats there still step by less than 2^-13.
constexpr double kHLNearOrigin = 1024.0;

bool HLIsNearOrigin(const HLWorldPoint& p);

// The offset the world renders relative to, for a camera whose eye is `eye`: the origin while the
// eye is near it (or not a finite point), else the eye itself.
HLWorldPoint HLChooseRenderOffset(const HLWorldPoint& eye);

// How far, in lengths of the view (eye to target), the eye may move from a far offset before the
// offset follows it: moving the offset places every instance again and works out its lowest point
// again, so a view that turns about a model or walks through it keeps the offset. The eye's place in
// floats then stays within 2^-16 of the view's length.
constexpr double kHLViewLengthsPerOffset = 256.0;

// The offset for a view from `eye` to `target` when the world renders relative to `current`: the
// origin near the origin; far from it, `current` while the eye stays within
// kHLViewLengthsPerOffset view lengths of it (on every axis), else the eye.
HLWorldPoint HLNextRenderOffset(const HLWorldPoint& current, const HLWorldPoint& eye, const HLWorldPoint& target);

// A mesh far from the origin keeps its points relative to the centre of their bounds: the
// runtime meets rays in the mesh's own space, and there floats near its points step as coarsely as
// they do far from the origin. Takes the centre off `count` points (three floats each) in place and
// answers it; a mesh near the origin (and points that are not finite, or beyond +-1e17, which never
// render) stays as it is, and the answer is the origin.
HLWorldPoint HLRecentrePositions(float* positions, size_t count);

// The object-to-render transform of an instance: the host's sixteen floats (the linear part in
// rows 0-2, the translation in elements 12-14) for a mesh whose points were taken off `meshOrigin`,
// rendered relative to `offset`. The translation, c M + t - offset, is worked out in double
// precision. With both at the origin it is the host's matrix unchanged.
Corvane::Matrix34f HLRenderTransform(const float matrix[16], const HLWorldPoint& meshOrigin, const HLWorldPoint& offset);

// A section plane (a, b, c, w) of the points where a x + b y + c z = w, its w given in double
// precision as `distance`, for points rendered relative to `offset`. With no offset it is `plane`
// as it came.
Corvane::Vector4f HLRenderPlane(const Corvane::Vector4f& plane, double distance, const HLWorldPoint& offset);
