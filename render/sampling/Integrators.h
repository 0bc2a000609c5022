#pragma once

#include "render/sampling/Integrator.h"

namespace Corvane::Render {

// The integrators of fixed domains. Each fills the class-wide array m_aSamples, so every client
// of one domain shares a single integrator. u = (x + 1) / 2 and v = (y + 1) / 2 below are a
// sequence point mapped to [0, 1]^2.

// Floats on [-1, 1]: the point's x.
class IntegratorLinear : public Integrator
{
public:
    IntegratorLinear();

protected:
    bool _Generate(const Frame& frame) override;
};

// Points of [-1, 1]^2 as they are.
class IntegratorRect : public Integrator
{
public:
    IntegratorRect();

protected:
    bool _Generate(const Frame& frame) override;
};

// Points of the unit disc, uniform in area (concentric mapping).
class IntegratorDisc : public Integrator
{
public:
    IntegratorDisc();

protected:
    bool _Generate(const Frame& frame) override;
};

// Directions uniform in solid angle over the sphere: z = 1 - 2v, phi = 2 pi u.
class IntegratorSphere : public Integrator
{
public:
    IntegratorSphere();

protected:
    bool _Generate(const Frame& frame) override;
};

// Directions uniform in solid angle over the hemisphere z >= 0: cos(theta) = v, phi = 2 pi x.
class IntegratorHemisphere : public Integrator
{
public:
    IntegratorHemisphere();

protected:
    bool _Generate(const Frame& frame) override;
};

// Directions over z >= 0 with density cos(theta) / pi in solid angle:
// theta = acos(sqrt(1 - u)), phi = 2 pi v.
class IntegratorCosineLobe : public Integrator
{
public:
    IntegratorCosineLobe();

protected:
    bool _Generate(const Frame& frame) override;
};

// The cosine-lobe directions, for shaders that narrow the lobe themselves.
class IntegratorVariableAngle : public Integrator
{
public:
    IntegratorVariableAngle();

protected:
    bool _Generate(const Frame& frame) override;
};

// Three coordinates from each pair of neighbouring sequences: both elements of a pair are
// (first.x, first.y, second.x); with an odd number of sequences the last element borrows the
// x of its row's first point.
class IntegratorCube : public Integrator
{
public:
    IntegratorCube();

protected:
    bool _Generate(const Frame& frame) override;
};

}
