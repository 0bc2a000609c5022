/*
 * Denoises the picture with a wavelet transform that InitSession prepares for the session's size
 * and MapColors applies. The transform is kept between sessions of the same size and made anew for
 * another.
 */
#include "render/sampling/ToneMapDenoise.h"

#include "render/sampling/IMgrToneMaps.h"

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
        // The transform holds a bare pointer to the dispatcher, so it lets go of the old one
        // before that is destroyed and replaced.
        _wavelet->SetDispatcher(nullptr);
        _dispatch.reset(CreateImgOpWorkDispatch(width, height));
        _wavelet->SetDispatcher(_dispatch.get());
    }
}

void ToneMapDenoise::Shutdown()
{
    // The transform goes first, as it still points to the dispatcher.
    _wavelet.reset();
    _dispatch.reset();
}

void ToneMapDenoise::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    if (!_wavelet || !_wavelet->GetData())
        return;
    // Within +-1e30 the transform's gain cannot carry a finite value past the float range.
    _wavelet->Denoise(in, out, _levels, _threshold, Color4fSSE(0.0f, 0.0f, 0.0f, 1.0f), 1e30f);
}

}
