#pragma once

#include <cstddef>

namespace Corvane {

// An RGB colour; in HSV form the same three fields hold hue, saturation and value.
struct Color3f
{
    enum ScaleType { SCALE_RGB = 0, SCALE_VALUE = 1, SCALE_RGB_LOG = 2, SCALE_VALUE_LOG = 3 };

    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;

    Color3f() = default;
    Color3f(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}

    float Intensity() const;
    float Average() const;
    float Luminance() const;
    void Saturation(float x);
    void SaturationLum(float x);
    void Scale(float x, ScaleType type);
    Color3f& RGBToHSV();
    Color3f& HSVToRGB();
    // Fixed sRGB/D65 matrices.
    Color3f& RGBToXYZ();
    Color3f& XYZToRGB();

    friend bool operator==(const Color3f& a, const Color3f& c) { return a.r == c.r && a.g == c.g && a.b == c.b; }
    friend bool operator!=(const Color3f& a, const Color3f& c) { return !(a == c); }
};

struct Color4f
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    Color4f() = default;
    Color4f(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}

    // Uninitialised arrays from the general heap; give them back only through Deallocate.
    static Color4f* Allocate(size_t count);
    static void Deallocate(Color4f* colors);
};

// The pixel of every image buffer: each instance and array starts on a 16-byte boundary so
// vector instructions can load it directly.
struct alignas(16) Color4fSSE
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    Color4fSSE() = default;
    Color4fSSE(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}

    static void* operator new(size_t size);
    static void* operator new[](size_t size);
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;

    // Uninitialised, 16-byte-aligned arrays; give them back only through Deallocate.
    static Color4fSSE* Allocate(size_t count);
    static void Deallocate(Color4fSSE* colors);
};

static_assert(sizeof(Color3f) == 12);
static_assert(sizeof(Color4f) == 16);
static_assert(sizeof(Color4fSSE) == 16 && alignof(Color4fSSE) == 16);

struct Color_CIE_XYZ
{
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;

    Color_CIE_XYZ() = default;
    Color_CIE_XYZ(double x, double y, double z) : X(x), Y(y), Z(z) {}
};

}
