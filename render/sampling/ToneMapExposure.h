#pragma once

#include "render/sampling/IToneMap.h"
#include "render/sampling/ToneMapWorkers.h"

namespace Corvane::Render {

// out = (in - (black, black, black, 0)) x scale on all four channels.
class ExposureWorkUnit : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    // scale = exposure / (white - black) when white is above black, else 0.
    void Setup(const Color4fSSE* in, Color4fSSE* out, float exposure, float blackPoint, float whitePoint);

    const Color4fSSE* input = nullptr;
    Color4fSSE* output = nullptr;
    float scale = 0.0f;
    Color4fSSE offset;
};

// A linear exposure between a black and a white point: "Exposure", "BlackPoint", "WhitePoint".
// Results are kept finite: a product beyond the float range ends at the largest float.
class ToneMapExposure : public ToneMapOnPool<ToneMapExposure, ExposureWorkUnit>
{
public:
    static std::string GetStaticName() { return "ToneMapExposure"; }

    ToneMapExposure();

    void MapColors(Color4fSSE* in, Color4fSSE* out) override;
};

}
