/*
 * Maps sequence points to sample values on fixed domains. Each constructor names its shader class
 * and one class-level array; _Generate computes frame.count values and hands them to _Write as
 * input 0. Apart from the disc, whose mapping is left to PointMapper, a value depends only on
 * points of its own row, so a generation written in parts gives the same array as one written at
 * once.
 */
#include "render/sampling/Integrators.h"

#include "core/PointMapper.h"
#include "render/sampling/SamplingConstants.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Corvane::Render {

namespace {

constexpr float Half = 0.5f;

// -1 gives 0, 0 gives 0.5 and 1 gives 1.
float ToUnit(float coordinate)
{
    return (coordinate + 1.0f) * Half;
}

Vector3f Direction(float theta, float phi)
{
    const float sinTheta = std::sin(theta);
    return Vector3f(std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, std::cos(theta));
}

// acos of a value that rounding may have pushed just outside [-1, 1].
float SafeAcos(float c)
{
    return std::acos(std::clamp(c, -1.0f, 1.0f));
}

// Taking the square root of a uniform number as cos(theta) is what yields the cosine density. For
// p = (0, 0), u and v are 0.5, so cos(theta) is about 0.707, theta 45 degrees and phi pi. The max
// keeps rounding from putting a negative number under the root.
Vector3f CosineLobe(const Vector2f& p)
{
    const float u = ToUnit(p.x);
    const float v = ToUnit(p.y);
    return Direction(SafeAcos(std::sqrt(std::max(1.0f - u, 0.0f))), TwoPi * v);
}

}

IntegratorLinear::IntegratorLinear() : Integrator("Linear", "IntegratorLinear", {{"m_aSamples", Level::Class}}) {}

bool IntegratorLinear::_Generate(const Frame& frame)
{
    return _GenerateMapped<float>(frame, [](const Vector2f& p) { return p.x; });
}

IntegratorRect::IntegratorRect() : Integrator("Rect", "IntegratorRect", {{"m_aSamples", Level::Class}}) {}

bool IntegratorRect::_Generate(const Frame& frame)
{
    return _Write(0, frame, frame.points);
}

IntegratorDisc::IntegratorDisc() : Integrator("Disc", "IntegratorDisc", {{"m_aSamples", Level::Class}}) {}

bool IntegratorDisc::_Generate(const Frame& frame)
{
    // The mapper works in place and the frame's points belong to the manager's table, so it gets a
    // copy.
    std::vector<Vector2f> points(frame.points, frame.points + frame.count);
    PointMapper::MapDiscConcentric(points.data(), frame.count, 0.0f);
    return _Write(0, frame, points.data());
}

IntegratorSphere::IntegratorSphere() : Integrator("Sphere", "IntegratorSphere", {{"m_aSamples", Level::Class}}) {}

bool IntegratorSphere::_Generate(const Frame& frame)
{
    return _GenerateMapped<Vector3f>(frame, [](const Vector2f& p) {
        // Slices of equal height on a sphere have equal area, so a z uniform over [-1, 1] spreads
        // the directions evenly. p = (0, 0) gives z = 0, r = 1 and phi = pi, hence (-1, 0, 0).
        const float z = 1.0f - 2.0f * ToUnit(p.y);
        const float r = std::sqrt(std::max(1.0f - z * z, 0.0f));
        const float phi = TwoPi * ToUnit(p.x);
        return Vector3f(r * std::cos(phi), r * std::sin(phi), z);
    });
}

IntegratorHemisphere::IntegratorHemisphere()
    : Integrator("Hemisphere", "IntegratorHemisphere", {{"m_aSamples", Level::Class}})
{
}

// phi uses x directly rather than u: x over [-1, 1] makes two full turns, which still covers the
// circle evenly.
bool IntegratorHemisphere::_Generate(const Frame& frame)
{
    // cos(theta) runs over [0, 1], not [-1, 1]: directions below the surface would waste half of
    // the samples and bias every estimate that assumes the upper hemisphere.
    return _GenerateMapped<Vector3f>(frame, [](const Vector2f& p) { return Direction(SafeAcos(ToUnit(p.y)), TwoPi * p.x); });
}

IntegratorCosineLobe::IntegratorCosineLobe()
    : Integrator("CosLobe", "IntegratorCosineLobe", {{"m_aSamples", Level::Class}})
{
}

bool IntegratorCosineLobe::_Generate(const Frame& frame)
{
    return _GenerateMapped<Vector3f>(frame, CosineLobe);
}

IntegratorVariableAngle::IntegratorVariableAngle()
    : Integrator("VariableAngle", "IntegratorVariableAngle", {{"m_aSamples", Level::Class}})
{
}

bool IntegratorVariableAngle::_Generate(const Frame& frame)
{
    return _GenerateMapped<Vector3f>(frame, CosineLobe);
}

IntegratorCube::IntegratorCube() : Integrator("Cube", "IntegratorCube", {{"m_aSamples", Level::Class}}) {}

bool IntegratorCube::_Generate(const Frame& frame)
{
    const int n = frame.numSequences;
    std::vector<Vector3f> values(static_cast<size_t>(frame.count));
    for (int row = 0; row < frame.rows; ++row) {
        const Vector2f* in = frame.points + static_cast<size_t>(row) * n;
        Vector3f* out = values.data() + static_cast<size_t>(row) * n;
        // With n = 5 the pairs are 0-1 and 2-3, and element 4 is left to the odd case below. With
        // n = 1 the loop does not run and the single element becomes (x, y, x).
        for (int p = 0; p + 1 < n; p += 2) {
            out[p] = out[p + 1] = Vector3f(in[p].x, in[p].y, in[p + 1].x);
        }
        if (n % 2 != 0) {
            out[n - 1] = Vector3f(in[n - 1].x, in[n - 1].y, in[0].x);
        }
    }
    return _Write(0, frame, values.data());
}

}
