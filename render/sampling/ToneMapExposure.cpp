/*
 * Subtracts a black point from the colour of each pixel and multiplies the pixel by one scale.
 * MapColors reads the parameters, hands every worker unit the same pointers and constants, then
 * runs the pool, where each unit works through the pixels of its band.
 */
#include "render/sampling/ToneMapExposure.h"

#include "render/sampling/IMgrToneMaps.h"

#include <algorithm>
#include <cfloat>

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapExposure = RegisterToneMap<ToneMapExposure>();

namespace {

inline float Finite(float v) { return std::clamp(v, -FLT_MAX, FLT_MAX); }
}

void ExposureWorkUnit::Setup(const Color4fSSE* in, Color4fSSE* out, float exposure, float blackPoint, float whitePoint)
{
    input = in;
    output = out;
    const float range = whitePoint - blackPoint;
    // With exposure 3, black 0.5 and white 2.5 the scale is 1.5, so an input of 1.5 maps to 1.5.
    // Equal or reversed points give 0, not a division by zero or a negative scale.
    scale = range > 0.0f ? (1.0f / range) * exposure : 0.0f;
    offset = Color4fSSE(blackPoint, blackPoint, blackPoint, 0.0f);
}

void ExposureWorkUnit::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    ForBandPixels(dispatch, index, [this](size_t i, int, int) {
        const Color4fSSE p = input[i];
        output[i] = Color4fSSE(Finite((p.r - offset.r) * scale), Finite((p.g - offset.g) * scale),
                               Finite((p.b - offset.b) * scale), Finite((p.a - offset.a) * scale));
    });
}

ToneMapExposure::ToneMapExposure()
{
    _params.AddParam<float>("Exposure", 0.0f, kLarge, 1.0f);
    _params.AddParam<float>("BlackPoint", 0.0f, kLarge, 0.0f);
    _params.AddParam<float>("WhitePoint", 0.0f, kLarge, 1.0f);
}

void ToneMapExposure::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    const float exposure = _params.GetValue<float>("Exposure");
    const float black = _params.GetValue<float>("BlackPoint");
    const float white = _params.GetValue<float>("WhitePoint");
    for (auto& unit : _workers.Units())
        unit->Setup(in, out, exposure, black, white);
    _workers.Run();
}

}
