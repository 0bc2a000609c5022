/*
 * Warps sample points from the square to a disc or a sphere, overwriting the input coordinates.
 * The file-local helpers handle one point each; the public functions loop over them for separate
 * coordinate arrays or for vectors, and the disc versions then call Rotate.
 */
#include "core/PointMapper.h"

#include <cmath>

namespace Corvane {

namespace {

constexpr float Pi = 3.14159265358979323846f;
constexpr float QuarterPi = Pi / 4.0f;
constexpr float DegToRad = Pi / 180.0f;
constexpr float TwoPi = 2.0f * Pi;

// Splits the square into four triangles along its diagonals; the larger coordinate gives the
// radius and the ratio of both the angle. (0.5, 0.25) gives r = 0.5 and phi = Pi / 8, about (0.46,
// 0.19). At the origin no case matches and r stays 0, which avoids dividing by zero.
void Concentric(float& x, float& y)
{
    float r = 0.0f;
    float phi = 0.0f;
    // Later matches replace earlier ones; the order decides the shared diagonals.
    if (x >= -y && y < x && x != 0.0f) {
        phi = QuarterPi * (y / x);
        r = x;
    }
    if (y >= x && x > -y && y != 0.0f) {
        phi = QuarterPi * (2.0f - x / y);
        r = y;
    }
    if (x <= -y && y >= x && x != 0.0f) {
        phi = QuarterPi * (4.0f + y / x);
        r = -x;
    }
    if (y <= x && x <= -y && y != 0.0f) {
        phi = QuarterPi * (6.0f - x / y);
        r = -y;
    }
    x = r * std::cos(phi);
    y = r * std::sin(phi);
}

void Polar(float& x, float& y)
{
    // The square root keeps the density even over the area; a linear radius would crowd points at
    // the centre.
    const float r = std::sqrt(0.5f * x + 0.5f);
    const float phi = (0.5f * y + 0.5f) * TwoPi;
    x = r * std::cos(phi);
    y = r * std::sin(phi);
}

// A positive angle turns clockwise with y pointing up: (1, 0) by 90 degrees becomes (0, -1).
void Rotate(float& u, float& v, float angleDegrees)
{
    if (angleDegrees == 0.0f) {
        return;
    }
    const float theta = angleDegrees * DegToRad;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float nu = u * c + v * s;
    const float nv = v * c - u * s;
    u = nu;
    v = nv;
}

// Equal steps in height cover equal areas of a sphere, so y sets the height directly, z = -y, and
// x the angle around the axis. (0, 0) gives h = 0.5, q = 0.5, phi = Pi, hence (-1, 0, 0).
void Sphere(float& x, float& y, float& z)
{
    const float h = (y + 1.0f) / 2.0f;
    const float q = std::sqrt((1.0f - h) * h);
    const float phi = (x + 1.0f) / 2.0f * TwoPi;
    x = 2.0f * q * std::cos(phi);
    y = 2.0f * q * std::sin(phi);
    z = 1.0f - 2.0f * h;
}

}

bool PointMapper::MapDiscConcentric(float* x, float* y, int count, float angleDegrees)
{
    for (int i = 0; i < count; ++i) {
        Concentric(x[i], y[i]);
        Rotate(x[i], y[i], angleDegrees);
    }
    return true;
}

bool PointMapper::MapDiscConcentric(Vector2f* points, int count, float angleDegrees)
{
    for (int i = 0; i < count; ++i) {
        Concentric(points[i].x, points[i].y);
        Rotate(points[i].x, points[i].y, angleDegrees);
    }
    return true;
}

bool PointMapper::MapDiscPolar(float* x, float* y, int count, float angleDegrees)
{
    for (int i = 0; i < count; ++i) {
        Polar(x[i], y[i]);
        Rotate(x[i], y[i], angleDegrees);
    }
    return true;
}

bool PointMapper::MapDiscPolar(Vector2f* points, int count, float angleDegrees)
{
    for (int i = 0; i < count; ++i) {
        Polar(points[i].x, points[i].y);
        Rotate(points[i].x, points[i].y, angleDegrees);
    }
    return true;
}

bool PointMapper::MapSphere(float* x, float* y, float* z, int count)
{
    for (int i = 0; i < count; ++i) {
        Sphere(x[i], y[i], z[i]);
    }
    return true;
}

bool PointMapper::MapSphere(Vector3f* points, int count)
{
    for (int i = 0; i < count; ++i) {
        Sphere(points[i].x, points[i].y, points[i].z);
    }
    return true;
}

}
