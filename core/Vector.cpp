/*
 * Implements the vector operations that need more than a one-line expression: lengths,
 * normalising, clamping, component selection and stream output. The 2D and 3D types share small
 * helpers for scaling, square roots and per-component fixes, so both treat zero and NaN alike. The
 * free functions simply forward to the members.
 */
#include "core/Vector.h"

#include <cmath>

namespace Corvane {

namespace {

// The sum of squares is tested with "> 0" so that a NaN sum also counts as nothing to scale.
template <typename V>
void NormalizeInPlace(V& v)
{
    // For (3,4) the sum is 25 and the factor 0.2, giving (0.6,0.8). A zero vector takes the other
    // branch and stays zero instead of being divided by zero.
    const float s = v.LengthSquared();
    if (s > 0.0f) {
        v *= 1.0f / std::sqrt(s);
    } else {
        v = V();
    }
}

float LengthOf(float sumOfSquares)
{
    return sumOfSquares > 0.0f ? std::sqrt(sumOfSquares) : 0.0f;
}

// NaN fails both comparisons and passes through unchanged, which is why ClampNaN exists
// separately. If lo exceeds hi, the second test wins and the result is hi.
void ClampComponent(float& c, float lo, float hi)
{
    if (c < lo) {
        c = lo;
    }
    if (c > hi) {
        c = hi;
    }
}

void ZeroIfNaN(float& c)
{
    if (std::isnan(c)) {
        c = 0.0f;
    }
}

}

float Vector2f::Length() const { return LengthOf(LengthSquared()); }

void Vector2f::Normalize() { NormalizeInPlace(*this); }

Vector2f Vector2f::Normalized() const
{
    Vector2f v = *this;
    v.Normalize();
    return v;
}

void Vector2f::Clamp(float lo, float hi)
{
    ClampComponent(x, lo, hi);
    ClampComponent(y, lo, hi);
}

void Vector2f::ClampNaN()
{
    ZeroIfNaN(x);
    ZeroIfNaN(y);
}

// Compares magnitudes, so (-5,3) gives 0. A tie gives 1 here and in MinComponent.
int Vector2f::MaxComponent() const { return std::fabs(x) > std::fabs(y) ? 0 : 1; }

int Vector2f::MinComponent() const { return std::fabs(y) > std::fabs(x) ? 0 : 1; }

float Vector2f::MaxAbsValue() const { return std::fabs((*this)[MaxComponent()]); }

float Vector2f::MinAbsValue() const { return std::fabs((*this)[MinComponent()]); }

float Vector3f::Length() const { return LengthOf(LengthSquared()); }

void Vector3f::Normalize() { NormalizeInPlace(*this); }

Vector3f Vector3f::Normalized() const
{
    Vector3f v = *this;
    v.Normalize();
    return v;
}

void Vector3f::Clamp(float lo, float hi)
{
    ClampComponent(x, lo, hi);
    ClampComponent(y, lo, hi);
    ClampComponent(z, lo, hi);
}

void Vector3f::ClampNaN()
{
    ZeroIfNaN(x);
    ZeroIfNaN(y);
    ZeroIfNaN(z);
}

// Returns the index of the largest magnitude, found with two comparisons. Ties go to the later
// component: (2,2,1) gives 1 and (2,2,2) gives 2.
int Vector3f::MaxComponent() const
{
    const float a = std::fabs(x);
    const float b = std::fabs(y);
    const float c = std::fabs(z);
    if (a > b) {
        return a > c ? 0 : 2;
    }
    return b > c ? 1 : 2;
}

// Mirrors MaxComponent with the same tie rule: (2,-1,3) gives 1, while (1,1,3) also gives 1
// because x must be strictly smaller to win.
int Vector3f::MinComponent() const
{
    const float a = std::fabs(x);
    const float b = std::fabs(y);
    const float c = std::fabs(z);
    if (b > a) {
        return a < c ? 0 : 2;
    }
    return b < c ? 1 : 2;
}

float Vector3f::MaxAbsValue() const { return std::fabs((*this)[MaxComponent()]); }

float Vector3f::MinAbsValue() const { return std::fabs((*this)[MinComponent()]); }

// Deliberately 0.33333 rather than one third: stored results depend on the exact factor.
float Vector3f::Average() const { return (y + x + z) * 0.33333f; }

float DotProd(const Vector2f& a, const Vector2f& b) { return a.DotProd(b); }
float LengthSquared(const Vector2f& v) { return v.LengthSquared(); }
float LengthSquared(const Vector3f& v) { return v.LengthSquared(); }
float Length(const Vector2f& v) { return v.Length(); }
float Length(const Vector3f& v) { return v.Length(); }
Vector2f Normalized(const Vector2f& v) { return v.Normalized(); }
Vector3f Normalized(const Vector3f& v) { return v.Normalized(); }

// Numbers follow the precision and format flags already set on the stream, so the text need not
// reproduce the exact floats.
std::ostream& operator<<(std::ostream& s, const Vector2f& v)
{
    s << '(' << v.x << ',' << v.y << ')';
    return s;
}

std::ostream& operator<<(std::ostream& s, const Vector3f& v)
{
    s << '(' << v.x << ',' << v.y << ',' << v.z << ')';
    return s;
}

std::ostream& operator<<(std::ostream& s, const Vector4f& v)
{
    s << '(' << v.x << ',' << v.y << ',' << v.z << ',' << v.w << ')';
    return s;
}

}
