#pragma once

// Small images and a driver for tone maps in tests.

#include "render/sampling/IToneMap.h"

#include <random>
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

// A noisy grey picture with a few bright spikes; a fixed seed per pass.
inline Image NoisyPass(int width, int height, int pass, unsigned seed = 1234)
{
    std::mt19937 random(seed + static_cast<unsigned>(pass));
    std::uniform_real_distribution<float> noise(0.3f, 0.7f);
    Image image(static_cast<size_t>(width) * height);
    for (Color4fSSE& p : image) {
        const float v = noise(random);
        p = Color4fSSE(v, v * 0.9f, v * 0.8f, 1.0f);
    }
    image[5] = Color4fSSE(50.0f, 50.0f, 50.0f, 1.0f);
    return image;
}

// Feeds the pass's own samples as the running mean a frame buffer would show.
struct ProgressiveRun
{
    ProgressiveRun(int w, int h, unsigned s = 1234)
        : width(w), height(h), seed(s), mean(static_cast<size_t>(w) * h, Color4fSSE(0, 0, 0, 0))
    {
    }
    const Image& Next(int pass)
    {
        const Image sample = NoisyPass(width, height, pass, seed);
        const float n = static_cast<float>(pass + 1);
        for (size_t i = 0; i < mean.size(); ++i) {
            mean[i].r += (sample[i].r - mean[i].r) / n;
            mean[i].g += (sample[i].g - mean[i].g) / n;
            mean[i].b += (sample[i].b - mean[i].b) / n;
            mean[i].a = 1.0f;
        }
        return mean;
    }
    int width, height;
    unsigned seed;
    Image mean;
};

inline bool Same(const Image& a, const Image& b)
{
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].a != b[i].a)
            return false;
    }
    return true;
}

}
