#pragma once

#include "render/sampling/IToneMap.h"
#include "render/sampling/ToneMapWorkers.h"

namespace Corvane::Render {

// Copies its band; the white it is handed is not applied.
class WhitePointWorkUnit : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    void Setup(const Color4fSSE* in, Color4fSSE* out, float whiteX, float whiteY);

    float white[2] = {0.0f, 0.0f};
    const Color4fSSE* input = nullptr;
    Color4fSSE* output = nullptr;
};

// Reserved for white balancing towards "TargetWhitePoint_x" / "TargetWhitePoint_y"; the image
// passes through unchanged (copied on the pool, so fractional passes copy their rendered pixels).
class ToneMapWhitePoint : public ToneMapOnPool<ToneMapWhitePoint, WhitePointWorkUnit>
{
public:
    static std::string GetStaticName() { return "ToneMapWhitePoint"; }

    ToneMapWhitePoint();

    void MapColors(Color4fSSE* in, Color4fSSE* out) override;
};

}
