#pragma once

// Small images and a driver for tone maps in tests.

#include "render/sampling/IToneMap.h"

#include <vector>

namespace Corvane::Render::Testing {

using Image = std::vector<Color4fSSE>;

inline Image Uniform(int width, int height, const Color4fSSE& c) { return Image(static_cast<size_t>(width) * height, c); }

inline Color4fSSE Grey(float v, float a = 1.0f) { return Color4fSSE(v, v, v, a); }

// A session of one size, then one pass: InitPass with the pass and a 100 ms pass time, MapColors.
inline Image MapPass(IToneMap& toneMap, const Image& in, int pass, double passMilliseconds = 100.0)
{
    Image out(in.size(), Color4fSSE(-7, -7, -7, -7));
    toneMap.InitPass(pass, passMilliseconds, passMilliseconds);
    toneMap.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
    return out;
}

}
