#include "render/sampling/ToneMapNOP.h"

#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/ToneMapWorkers.h"

#include <immintrin.h>
#include <xmmintrin.h>

#include <cstdint>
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

namespace {

// Whole 64-byte lines, four pixels each, from the first pixel of `to` on a line; returns how many
// pixels it copied.
[[gnu::target("avx512f")]] size_t StreamLines(Color4fSSE* to, const Color4fSSE* from, size_t count)
{
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm512_stream_ps(&to[i].r, _mm512_loadu_ps(&from[i].r));
    return i;
}

} // namespace

void StreamPixels(Color4fSSE* to, const Color4fSSE* from, size_t count)
{
    size_t i = 0;
    if (HasWideVectors()) {
        // Up to the destination's next line one pixel at a time, then a line per store.
        for (; i < count && reinterpret_cast<uintptr_t>(&to[i]) % 64 != 0; ++i)
            _mm_stream_ps(&to[i].r, _mm_load_ps(&from[i].r));
        i += StreamLines(to + i, from + i, count - i);
    }
    for (; i < count; ++i)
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
