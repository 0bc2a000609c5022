#include "render/sampling/ToneMapNOP.h"

#include "render/sampling/IMgrToneMaps.h"

#include <xmmintrin.h>

#include <cstring>
#include <typeinfo>

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapNOP = RegisterToneMap<ToneMapNOP>();

void CopyPixels(const Color4fSSE* in, Color4fSSE* out, int width, int height)
{
    if (in == out || !in || !out || width <= 0 || height <= 0)
        return;
    std::memmove(out, in, static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(Color4fSSE));
}

void StreamPixels(Color4fSSE* to, const Color4fSSE* from, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        _mm_stream_ps(&to[i].r, _mm_load_ps(&from[i].r));
}

bool IsIdentityToneMap(const IToneMap* toneMap)
{
    return toneMap && typeid(*toneMap) == typeid(ToneMapNOP);
}

void ToneMapNOP::InitSession(int width, int height)
{
    _width = width;
    _height = height;
}

void ToneMapNOP::MapColors(Color4fSSE* in, Color4fSSE* out) { CopyPixels(in, out, _width, _height); }

}
