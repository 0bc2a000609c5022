#include "render/sampling/ToneMapDenoise.h"

#include "render/sampling/IMgrToneMaps.h"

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
}

void ToneMapDenoise::Shutdown() { _wavelet.reset(); }

void ToneMapDenoise::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    if (!_wavelet || !_wavelet->GetData())
        return;
    Color4fSSE* buffer = _wavelet->GetData();
    const int pw = _wavelet->GetPaddedWidth();
    const int ph = _wavelet->GetPaddedHeight();
    const Color4fSSE padding(0.0f, 0.0f, 0.0f, 1.0f);
    for (int y = 0; y < ph; ++y) {
        Color4fSSE* row = buffer + static_cast<size_t>(y) * pw;
        int x = 0;
        if (y < _height) {
            std::memcpy(static_cast<void*>(row), in + static_cast<size_t>(y) * _width, sizeof(Color4fSSE) * _width);
            x = _width;
        }
        std::fill(row + x, row + pw, padding);
    }
    _wavelet->Forward(_levels);
    _wavelet->SoftThreshold(_threshold, -1);
    _wavelet->Inverse(_levels);
    for (int y = 0; y < _height; ++y)
        std::memcpy(static_cast<void*>(out + static_cast<size_t>(y) * _width), buffer + static_cast<size_t>(y) * pw,
                    sizeof(Color4fSSE) * _width);
}

}
