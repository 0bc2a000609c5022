/*
 * Reduces each pixel to the mean of its colour channels, normalises it and turns it into a ramp
 * colour or a grey. InitSession has to come first, since the size it stores decides how many
 * pixels MapColors maps.
 */
#include "render/sampling/ToneMapFalseColor.h"

#include "render/sampling/IMgrToneMaps.h"

#include <cmath>

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapFalseColor = RegisterToneMap<ToneMapFalseColor>();

void ToneMapFalseColor::InitSession(int width, int height)
{
    _width = width;
    _height = height;
}

Color3f ToneMapFalseColor::MapColor(float x) const
{
    // NaN falls to 0 like a negative value.
    x = x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
    if (_style != ColorRamp)
        return Color3f(x, x, x);
    // Each quarter of the ramp moves one channel: 0.125 gives (0, 0.5, 1), and both formulas meet
    // at (0, 1, 1) for 0.25.
    if (x < 0.25f)
        return Color3f(0.0f, 4.0f * x, 1.0f);
    if (x < 0.5f)
        return Color3f(0.0f, 1.0f, 1.0f - 4.0f * (x - 0.25f));
    if (x < 0.75f)
        return Color3f(4.0f * (x - 0.5f), 1.0f, 0.0f);
    return Color3f(1.0f, 1.0f - 4.0f * (x - 0.75f), 0.0f);
}

void ToneMapFalseColor::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    const float range = _whitePoint - _blackPoint;
    // An empty or reversed range makes the factor 0, so the whole picture takes the colour of 0.
    const float q = range > 0.0f ? 1.0f / range : 0.0f;
    const float inverseLog2 = 1.0f / std::log10(2.0f);
    const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height);
    for (size_t i = 0; i < count; ++i) {
        const Color4fSSE p = in[i];
        const float m = (p.g + p.r + p.b) * 0.33333334f;
        float v = (m - _blackPoint) * q;
        v = v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
        // This is log2(v + 1), which keeps 0 and 1 in place and lifts 0.5 to about 0.585.
        if (_scale == LogScale)
            v = std::log10(v + 1.0f) * inverseLog2;
        const Color3f c = MapColor(v);
        out[i] = Color4fSSE(c.r, c.g, c.b, 1.0f);
    }
}

}
