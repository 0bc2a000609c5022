/*
 * Defines small float and int vectors whose components lie next to each other in memory in the
 * order x, y, z, w. That layout carries the design: the index operators step from the address of
 * x, and size assertions near the end stop the build if a type grows. Compound operators change
 * the vector in place, and the binary float operators are built on them. Simple arithmetic is
 * inline, while lengths, normalising and clamping are declared here and defined out of line.
 */
#pragma once

#include <ostream>

namespace Corvane {

// Declared early because Vector2f has a constructor taking it; that constructor's body has to wait
// until Vector3f is complete.
struct Vector3f;

// Plain, tightly packed value types: arrays of them are uploaded to the ray-tracing API as raw
// float and int arrays, so no member may be added and none may be reordered.
struct Vector2f
{
    float x = 0.0f;
    float y = 0.0f;

    Vector2f() = default;
    Vector2f(float x_, float y_) : x(x_), y(y_) {}
    // Explicit, because the conversion drops z and should not happen unnoticed in a function call.
    explicit Vector2f(const Vector3f& v);

    void Set(const Vector2f& v) { x = v.x; y = v.y; }
    // The overloads want both arguments of one type: a mixed call such as Set(1, 2.0f) is
    // ambiguous and does not compile. Integers beyond 2^24 in magnitude may be rounded when stored
    // as float.
    void Set(int x_, int y_) { x = static_cast<float>(x_); y = static_cast<float>(y_); }
    void Set(float x_, float y_) { x = x_; y = y_; }
    void Set(double x_, double y_) { x = static_cast<float>(x_); y = static_cast<float>(y_); }
    void Origin() { x = 0.0f; y = 0.0f; }

    float DotProd(const Vector2f& v) const { return x * v.x + y * v.y; }
    // Avoids the square root, so it is the cheaper choice for comparing two lengths; for (3,4) it
    // returns 25 where Length returns 5.
    float LengthSquared() const { return x * x + y * y; }
    float Length() const;
    // Changes the vector in place, whereas Normalized works on a copy. A zero vector or one with a
    // NaN component becomes the zero vector, so the result is not always of length one.
    void Normalize();
    Vector2f Normalized() const;
    void Clamp(float lo, float hi);
    void ClampNaN();
    // Returns an index usable with operator[], not a value; MaxAbsValue does that lookup and takes
    // the magnitude.
    int MaxComponent() const;
    int MinComponent() const;
    float MaxAbsValue() const;
    float MinAbsValue() const;

    // The index is not checked: the caller must pass 0 for x or 1 for y.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    Vector2f operator-() const { return {-x, -y}; }
    Vector2f& operator+=(const Vector2f& v) { x += v.x; y += v.y; return *this; }
    Vector2f& operator-=(const Vector2f& v) { x -= v.x; y -= v.y; return *this; }
    Vector2f& operator*=(float s) { x *= s; y *= s; return *this; }
    Vector2f& operator/=(float s) { x /= s; y /= s; return *this; }
    // The left operand is taken by value and serves as the accumulator, so the caller's vector
    // stays unchanged.
    friend Vector2f operator+(Vector2f a, const Vector2f& b) { return a += b; }
    friend Vector2f operator-(Vector2f a, const Vector2f& b) { return a -= b; }
    friend Vector2f operator*(Vector2f a, float s) { return a *= s; }
    friend Vector2f operator*(float s, Vector2f a) { return a *= s; }
    friend Vector2f operator/(Vector2f a, float s) { return a /= s; }
    // Compares exactly, without a tolerance: 0 equals -0, and a vector holding NaN is unequal even
    // to itself.
    friend bool operator==(const Vector2f& a, const Vector2f& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const Vector2f& a, const Vector2f& b) { return !(a == b); }
};

struct Vector3f
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vector3f() = default;
    Vector3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    void Set(float x_, float y_, float z_) { x = x_; y = y_; z = z_; }

    float DotProd(const Vector3f& v) const { return x * v.x + y * v.y + z * v.z; }
    // The order of the operands matters: (1,0,0) with (0,1,0) gives (0,0,1), and swapping them
    // gives the opposite direction.
    Vector3f CrossProd(const Vector3f& v) const
    {
        return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
    }
    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const;
    void Normalize();
    Vector3f Normalized() const;
    void Clamp(float lo, float hi);
    void ClampNaN();
    int MaxComponent() const;
    int MinComponent() const;
    float MaxAbsValue() const;
    float MinAbsValue() const;
    // The factor is slightly below one third, so (3,3,3) averages to about 2.99997 rather than 3.
    float Average() const;

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    Vector3f operator-() const { return {-x, -y, -z}; }
    Vector3f& operator+=(const Vector3f& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vector3f& operator-=(const Vector3f& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vector3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector3f& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    friend Vector3f operator+(Vector3f a, const Vector3f& b) { return a += b; }
    friend Vector3f operator-(Vector3f a, const Vector3f& b) { return a -= b; }
    friend Vector3f operator*(Vector3f a, float s) { return a *= s; }
    friend Vector3f operator*(float s, Vector3f a) { return a *= s; }
    friend Vector3f operator/(Vector3f a, float s) { return a /= s; }
    friend bool operator==(const Vector3f& a, const Vector3f& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
    friend bool operator!=(const Vector3f& a, const Vector3f& b) { return !(a == b); }
};

inline Vector2f::Vector2f(const Vector3f& v) : x(v.x), y(v.y) {}

// The component w takes part in arithmetic and comparison like the others: adding two vectors with
// w of 1 gives a w of 2.
struct Vector4f
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    Vector4f() = default;
    Vector4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // Extends a 3D vector; w has no default here, so the caller has to choose it.
    Vector4f(const Vector3f& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    Vector4f& operator+=(const Vector4f& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
    Vector4f& operator-=(const Vector4f& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
    Vector4f& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    friend Vector4f operator+(Vector4f a, const Vector4f& b) { return a += b; }
    friend Vector4f operator-(Vector4f a, const Vector4f& b) { return a -= b; }
    friend Vector4f operator*(Vector4f a, float s) { return a *= s; }
    friend bool operator==(const Vector4f& a, const Vector4f& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    }
    friend bool operator!=(const Vector4f& a, const Vector4f& b) { return !(a == b); }
};

// The integer vectors are field holders; they start at zero so that a forgotten initialisation
// cannot leak stack garbage into a viewport.
struct Vector2i
{
    int x = 0;
    int y = 0;

    Vector2i() = default;
    Vector2i(int x_, int y_) : x(x_), y(y_) {}
    int& operator[](int i) { return (&x)[i]; }
    int operator[](int i) const { return (&x)[i]; }
    // Plain int arithmetic, so the caller must keep the sums and differences within the range of
    // int.
    friend Vector2i operator+(const Vector2i& a, const Vector2i& b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2i operator-(const Vector2i& a, const Vector2i& b) { return {a.x - b.x, a.y - b.y}; }
    friend bool operator==(const Vector2i& a, const Vector2i& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const Vector2i& a, const Vector2i& b) { return !(a == b); }
};

// Offers indexing and comparison but no arithmetic, as does Vector4i.
struct Vector3i
{
    int x = 0;
    int y = 0;
    int z = 0;

    Vector3i() = default;
    Vector3i(int x_, int y_, int z_) : x(x_), y(y_), z(z_) {}
    int& operator[](int i) { return (&x)[i]; }
    int operator[](int i) const { return (&x)[i]; }
    friend bool operator==(const Vector3i& a, const Vector3i& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
    friend bool operator!=(const Vector3i& a, const Vector3i& b) { return !(a == b); }
};

struct Vector4i
{
    int x = 0;
    int y = 0;
    int z = 0;
    int w = 0;

    Vector4i() = default;
    Vector4i(int x_, int y_, int z_, int w_) : x(x_), y(y_), z(z_), w(w_) {}
    int& operator[](int i) { return (&x)[i]; }
    int operator[](int i) const { return (&x)[i]; }
    friend bool operator==(const Vector4i& a, const Vector4i& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    }
    friend bool operator!=(const Vector4i& a, const Vector4i& b) { return !(a == b); }
};

// Fails the build if padding or an added member changes a size, which would shift the elements of
// arrays handed over as raw numbers. Swapping two members of the same type keeps the size, so
// these checks do not notice a changed order.
static_assert(sizeof(Vector2f) == 2 * sizeof(float));
static_assert(sizeof(Vector3f) == 3 * sizeof(float));
static_assert(sizeof(Vector4f) == 4 * sizeof(float));
static_assert(sizeof(Vector2i) == 2 * sizeof(int));
static_assert(sizeof(Vector3i) == 3 * sizeof(int));
static_assert(sizeof(Vector4i) == 4 * sizeof(int));

// Free forms of the members, with identical results. DotProd is offered this way for 2D vectors
// only; for 3D the member has to be called.
float DotProd(const Vector2f& a, const Vector2f& b);
float LengthSquared(const Vector2f& v);
float LengthSquared(const Vector3f& v);
float Length(const Vector2f& v);
float Length(const Vector3f& v);
Vector2f Normalized(const Vector2f& v);
Vector3f Normalized(const Vector3f& v);

std::ostream& operator<<(std::ostream& s, const Vector2f& v);
std::ostream& operator<<(std::ostream& s, const Vector3f& v);
std::ostream& operator<<(std::ostream& s, const Vector4f& v);

}
