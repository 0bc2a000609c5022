#include "render/sampling/ToneMapDenoise.h"

#include "render/sampling/IMgrToneMaps.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapDenoise = RegisterToneMap<ToneMapDenoise>();

ToneMapDenoise::~ToneMapDenoise() { Shutdown(); }

void ToneMapDenoise::InitSession(int width, int height)
{
    _width = width;
    _height = height;
    if (_wavelet && (_wavelet->GetWidth() != width || _wavelet->GetHeight() != height))
        _wavelet.reset();
    if (!_wavelet)
        _wavelet.reset(new (std::nothrow) Wavelet_Daub97_Fast<Color4fSSE>());
    if (_wavelet && !_wavelet->Init(width, height, _levels))
        _wavelet.reset();
    if (_wavelet) {
        _wavelet->SetDispatcher(nullptr);
        _dispatch.reset(CreateImgOpWorkDispatch(width, height));
        _wavelet->SetDispatcher(_dispatch.get());
    }
    _rows.SetDispatcher(_dispatch.get());
}

void ToneMapDenoise::Shutdown()
{
    _rows.SetDispatcher(nullptr);
    _wavelet.reset();
    _dispatch.reset();
}

void ToneMapDenoise::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    if (!_wavelet || !_wavelet->GetData())
        return;
    Color4fSSE* buffer = _wavelet->GetData();
    const int pw = _wavelet->GetPaddedWidth();
    const int ph = _wavelet->GetPaddedHeight();
    const Color4fSSE padding(0.0f, 0.0f, 0.0f, 1.0f);
    _rows.Run(ph, [&](int y) {
        Color4fSSE* row = buffer + static_cast<size_t>(y) * pw;
        int x = 0;
        if (y < _height) {
            // Within +-1e30 the transform's gain cannot carry a finite value past the float range.
            const __m128* from = reinterpret_cast<const __m128*>(in + static_cast<size_t>(y) * _width);
            __m128* to = reinterpret_cast<__m128*>(row);
            const __m128 low = _mm_set1_ps(-1e30f);
            const __m128 high = _mm_set1_ps(1e30f);
            for (; x < _width; ++x)
                to[x] = _mm_min_ps(_mm_max_ps(_mm_load_ps(reinterpret_cast<const float*>(from + x)), low), high);
        }
        std::fill(row + x, row + pw, padding);
    });
    _wavelet->Forward(_levels);
    _wavelet->SoftThreshold(_threshold, -1);
    _wavelet->Inverse(_levels);
    _rows.Run(_height, [&](int y) {
        std::memcpy(static_cast<void*>(out + static_cast<size_t>(y) * _width), buffer + static_cast<size_t>(y) * pw,
                    sizeof(Color4fSSE) * _width);
    });
}

}
