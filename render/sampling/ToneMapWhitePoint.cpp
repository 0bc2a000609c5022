/*
 * Copies the picture through unchanged on the worker pool, each unit taking the pixels of its own
 * band.
 */
#include "render/sampling/ToneMapWhitePoint.h"

#include "render/sampling/IMgrToneMaps.h"

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapWhitePoint = RegisterToneMap<ToneMapWhitePoint>();

void WhitePointWorkUnit::Setup(const Color4fSSE* in, Color4fSSE* out, float whiteX, float whiteY)
{
    input = in;
    output = out;
    white[0] = whiteX;
    white[1] = whiteY;
}

void WhitePointWorkUnit::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    // At a stride of 4 only columns 0, 4, 8... of every fourth row are written.
    ForBandPixels(dispatch, index, [this](size_t i, int, int) { output[i] = input[i]; });
}

ToneMapWhitePoint::ToneMapWhitePoint()
{
    _params.AddParam<float>("TargetWhitePoint_x", 0.0f, 1.0f, 1.0f);
    _params.AddParam<float>("TargetWhitePoint_y", 0.0f, 1.0f, 1.0f);
}

void ToneMapWhitePoint::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    // Before a session starts there are no units, so nothing is set up and `out` stays untouched.
    for (auto& unit : _workers.Units())
        unit->Setup(in, out, 0.33f, 0.33f);
    _workers.Run();
}

}
