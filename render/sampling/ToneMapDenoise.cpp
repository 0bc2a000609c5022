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
            const Color4fSSE* from = in + static_cast<size_t>(y) * _width;
            for (; x < _width; ++x)
                row[x] = Color4fSSE(std::clamp(from[x].r, -1e30f, 1e30f), std::clamp(from[x].g, -1e30f, 1e30f),
                                    std::clamp(from[x].b, -1e30f, 1e30f), std::clamp(from[x].a, -1e30f, 1e30f));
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
