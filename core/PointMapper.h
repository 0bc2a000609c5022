#pragma once

#include "core/Vector.h"

namespace Corvane {

// Maps points of the square [-1, 1]^2 in place onto the unit disc or the unit sphere, for lens
// and light sampling. Every function answers true; a count of 0 or less does nothing.
class PointMapper
{
public:
    // Area-preserving concentric mapping, then a rotation by angleDegrees when that is not 0.
    static bool MapDiscConcentric(float* x, float* y, int count, float angleDegrees);
    static bool MapDiscConcentric(Vector2f* points, int count, float angleDegrees);
    static bool MapDiscPolar(float* x, float* y, int count, float angleDegrees);
    static bool MapDiscPolar(Vector2f* points, int count, float angleDegrees);
    // Uniform sphere; z is output only.
    static bool MapSphere(float* x, float* y, float* z, int count);
    static bool MapSphere(Vector3f* points, int count);
};

}
