#include "rt/TextureSampler.h"

#include "api/Texture.h"

#include <algorithm>
#include <cmath>

namespace beamkit::rt {

namespace {

int Wrap(int i, int n, int mode)
{
    switch (mode) {
    case BK_REPEAT: {
        const int m = i % n;
        return m < 0 ? m + n : m;
    }
    case BK_MIRRORED_REPEAT: {
        const int period = 2 * n;
        int m = i % period;
        if (m < 0)
            m += period;
        return m < n ? m : period - 1 - m;
    }
    default: return std::clamp(i, 0, n - 1);
    }
}

void Texel(const api::Texture& t, int level, int x, int y, float out[4])
{
    if (level == 0) {
        t.ReadTexel(x, y, out);
        return;
    }
    const api::TextureLevel& l = t.mipmaps[static_cast<std::size_t>(level - 1)];
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(l.width) + static_cast<std::size_t>(x)) * 4;
    for (int c = 0; c < 4; ++c)
        out[c] = l.rgba[i + static_cast<std::size_t>(c)];
}

bool Usable(const api::Texture* t) { return t && !t->deleted && t->HasImage(); }

int Levels(const api::Texture& t) { return 1 + static_cast<int>(t.mipmaps.size()); }

}

void TextureLevelSize(const api::Texture* t, int level, int& width, int& height)
{
    width = height = 0;
    if (!Usable(t) || level < 0 || level >= Levels(*t))
        return;
    if (level == 0) {
        width = t->width;
        height = t->height;
    } else {
        width = t->mipmaps[static_cast<std::size_t>(level - 1)].width;
        height = t->mipmaps[static_cast<std::size_t>(level - 1)].height;
    }
}

void FetchTexel(const api::Texture* t, int x, int y, int level, float out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    int w, h;
    TextureLevelSize(t, level, w, h);
    if (x < 0 || y < 0 || x >= w || y >= h)
        return;
    Texel(*t, level, x, y, out);
}

void SampleTexture(const api::Texture* t, float u, float v, float lod, float out[4])
{
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (!Usable(t) || !std::isfinite(u) || !std::isfinite(v))
        return;
    int level = 0;
    bool linear = t->magFilter == BK_LINEAR;
    if (lod > 0.0f) {
        const bool mip = t->minFilter != BK_NEAREST && t->minFilter != BK_LINEAR;
        if (mip)
            level = std::min(Levels(*t) - 1, static_cast<int>(std::floor(lod + 0.5f)));
        linear = t->minFilter == BK_LINEAR || t->minFilter == BK_LINEAR_MIPMAP_NEAREST || t->minFilter == BK_LINEAR_MIPMAP_LINEAR;
    }
    int w, h;
    TextureLevelSize(t, level, w, h);
    // Far outside any sensible range the coordinates lose their precision anyway; keep them
    // where the integer conversions below stay defined.
    u = std::clamp(u, -1.0e6f, 1.0e6f);
    v = std::clamp(v, -1.0e6f, 1.0e6f);
    const float x = u * static_cast<float>(w);
    const float y = v * static_cast<float>(h);
    if (!linear) {
        const int ix = Wrap(static_cast<int>(std::floor(x)), w, t->wrapS);
        const int iy = Wrap(static_cast<int>(std::floor(y)), h, t->wrapT);
        Texel(*t, level, ix, iy, out);
        return;
    }
    const float fx = x - 0.5f, fy = y - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    float c00[4], c10[4], c01[4], c11[4];
    Texel(*t, level, Wrap(x0, w, t->wrapS), Wrap(y0, h, t->wrapT), c00);
    Texel(*t, level, Wrap(x0 + 1, w, t->wrapS), Wrap(y0, h, t->wrapT), c10);
    Texel(*t, level, Wrap(x0, w, t->wrapS), Wrap(y0 + 1, h, t->wrapT), c01);
    Texel(*t, level, Wrap(x0 + 1, w, t->wrapS), Wrap(y0 + 1, h, t->wrapT), c11);
    for (int c = 0; c < 4; ++c) {
        const float top = c00[c] + (c10[c] - c00[c]) * ax;
        const float bottom = c01[c] + (c11[c] - c01[c]) * ax;
        out[c] = top + (bottom - top) * ay;
    }
    // Beside (partly) transparent texels the colours are weighted by their coverage as well, so
    // that a transparent texel's colour, often black or white, shows no fringe round a leaf or a
    // fence. The surfaces take straight colour and the coverage apart (docs/shading.md), so the
    // sum is divided back; where nothing is covered the plain blend stands.
    if (t->Channels() == 4 && (c00[3] < 1.0f || c10[3] < 1.0f || c01[3] < 1.0f || c11[3] < 1.0f)) {
        const float a00 = (1.0f - ax) * (1.0f - ay) * std::clamp(c00[3], 0.0f, 1.0f);
        const float a10 = ax * (1.0f - ay) * std::clamp(c10[3], 0.0f, 1.0f);
        const float a01 = (1.0f - ax) * ay * std::clamp(c01[3], 0.0f, 1.0f);
        const float a11 = ax * ay * std::clamp(c11[3], 0.0f, 1.0f);
        const float covered = a00 + a10 + a01 + a11;
        if (covered > 0.0f)
            for (int c = 0; c < 3; ++c)
                out[c] = (a00 * c00[c] + a10 * c10[c] + a01 * c01[c] + a11 * c11[c]) / covered;
    }
}

void DirectionToUv(float x, float y, float z, float& u, float& v)
{
    const float len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0.0f)) {
        u = v = 0.5f;
        return;
    }
    constexpr float kPi = 3.14159265358979f;
    u = 0.5f + std::atan2(x, -z) / (2.0f * kPi);
    v = std::acos(std::clamp(y / len, -1.0f, 1.0f)) / kPi;
}

}
