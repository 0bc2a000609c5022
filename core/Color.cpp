/*
 * Converts and adjusts Color3f values in place and allocates arrays of the four-float pixels. The
 * conversions reuse r, g and b for HSV or XYZ and nothing records the current form, so callers
 * must keep track of it. Results are not clamped and may leave the 0 to 1 range.
 */
#include "core/Color.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Corvane {

float Color3f::Intensity() const { return (g + r + b) * 0.33333334f; }

float Color3f::Average() const { return (g + r + b) * 0.33333334f; }

// These weights differ from the Y row in RGBToXYZ, so the two brightness values are not
// interchangeable.
float Color3f::Luminance() const { return 0.299f * r + 0.587f * g + 0.114f * b; }

// Moves each channel away from or towards the average: 0 gives grey, 1 changes nothing, and 2
// turns (1, 0.5, 0) into (1.5, 0.5, -0.5).
void Color3f::Saturation(float x)
{
    const float a = Average();
    r = (r - a) * x + a;
    g = (g - a) * x + a;
    b = (b - a) * x + a;
}

void Color3f::SaturationLum(float x)
{
    const float a = Luminance();
    r = (r - a) * x + a;
    g = (g - a) * x + a;
    b = (b - a) * x + a;
}

void Color3f::Scale(float x, ScaleType type)
{
    switch (type) {
    case SCALE_RGB:
        r *= x;
        g *= x;
        b *= x;
        break;
    case SCALE_VALUE:
        RGBToHSV();
        // Between the two conversions b holds the value, not blue.
        b *= x;
        HSVToRGB();
        break;
    case SCALE_RGB_LOG:
        // Adding 1 keeps black at 0; with x = 9 a channel of 1 gives log10(10) = 1.
        r = std::log10(x * r + 1.0f);
        g = std::log10(x * g + 1.0f);
        b = std::log10(x * b + 1.0f);
        break;
    case SCALE_VALUE_LOG:
        RGBToHSV();
        b = std::log10(x * b + 1.0f);
        HSVToRGB();
        break;
    }
}

Color3f& Color3f::RGBToHSV()
{
    const float v = std::fmax(r, std::fmax(g, b));
    const float d = v - std::fmin(r, std::fmin(g, b));
    // Black leaves early because v is the divisor of the saturation.
    if (v == 0.0f) {
        *this = Color3f(0.0f, 0.0f, 0.0f);
        return *this;
    }
    const float s = d / v;
    float h;
    if (b > r && b > g) {
        h = (r - g) / d + 4.0f;
    } else if (r < g) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (g - b) / d;
    }
    h /= 6.0f;
    // Hues between magenta and red come out negative: (1, 0, 1) gives -1 / 6, which wraps to about
    // 0.833.
    if (h < 0.0f) {
        h += 1.0f;
    }
    *this = Color3f(h, s, v);
    return *this;
}

Color3f& Color3f::HSVToRGB()
{
    const float h = r;
    const float s = g;
    const float v = b;
    // Has to precede any use of the hue, which RGBToHSV computes as 0 / 0 for a grey.
    if (s == 0.0f) {
        *this = Color3f(v, v, v);
        return *this;
    }
    // i is the sector of the colour circle and f the position in it: hue 0.25 gives 1.5, so sector
    // 1 and f 0.5.
    const float i = std::floor(6.0f * h);
    const float f = 6.0f * h - i;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    // A hue outside [0, 1) selects no sector and leaves the fields as they are.
    if (i == 0.0f) {
        *this = Color3f(v, t, p);
    } else if (i == 1.0f) {
        *this = Color3f(q, v, p);
    } else if (i == 2.0f) {
        *this = Color3f(p, v, t);
    } else if (i == 3.0f) {
        *this = Color3f(p, q, v);
    } else if (i == 4.0f) {
        *this = Color3f(t, p, v);
    } else if (i == 5.0f) {
        *this = Color3f(v, p, q);
    }
    return *this;
}

Color3f& Color3f::RGBToXYZ()
{
    // Each result needs all three old values, so they are copied before r is overwritten.
    const Color3f c = *this;
    r = 0.412453f * c.r + 0.35758f * c.g + 0.180423f * c.b;
    g = 0.212671f * c.r + 0.71516f * c.g + 0.072169f * c.b;
    b = 0.019334f * c.r + 0.119193f * c.g + 0.950227f * c.b;
    return *this;
}

Color3f& Color3f::XYZToRGB()
{
    const Color3f c = *this;
    r = 3.240479f * c.r - 1.53715f * c.g - 0.498535f * c.b;
    g = -0.969256f * c.r + 1.875992f * c.g + 0.041556f * c.b;
    b = 0.055648f * c.r - 0.204043f * c.g + 1.057311f * c.b;
    return *this;
}

Color4f* Color4f::Allocate(size_t count)
{
    // Rejects counts whose byte size would overflow and yield too small a block.
    if (count > SIZE_MAX / sizeof(Color4f)) {
        return nullptr;
    }
    return static_cast<Color4f*>(std::malloc(count * sizeof(Color4f)));
}

void Color4f::Deallocate(Color4f* colors) { std::free(colors); }

void* Color4fSSE::operator new(size_t size)
{
    return ::operator new(size, std::align_val_t(16));
}

void* Color4fSSE::operator new[](size_t size)
{
    return ::operator new[](size, std::align_val_t(16));
}

// Must name the same alignment as operator new.
void Color4fSSE::operator delete(void* p) noexcept { ::operator delete(p, std::align_val_t(16)); }

void Color4fSSE::operator delete[](void* p) noexcept { ::operator delete[](p, std::align_val_t(16)); }

// The memory comes from aligned_alloc, not operator new, so delete[] must not be used on it. A
// count of 0 still requests 16 bytes.
Color4fSSE* Color4fSSE::Allocate(size_t count)
{
    if (count > SIZE_MAX / sizeof(Color4fSSE)) {
        return nullptr;
    }
    // aligned_alloc wants a size that is a multiple of the alignment, which 16-byte pixels are.
    return static_cast<Color4fSSE*>(std::aligned_alloc(16, count == 0 ? 16 : count * sizeof(Color4fSSE)));
}

void Color4fSSE::Deallocate(Color4fSSE* colors) { std::free(colors); }

}
