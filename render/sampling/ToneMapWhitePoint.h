#pragma once

#include "render/pipeline/ParamBlock.h"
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
class ToneMapWhitePoint : public IToneMap
{
public:
    static std::string GetStaticName() { return "ToneMapWhitePoint"; }

    ToneMapWhitePoint();
    ~ToneMapWhitePoint() override;

    void DeleteThis() override { delete this; }
    std::string GetName() const override { return GetStaticName(); }
    void InitSession(int width, int height) override;
    void InitPass(int pass, double renderMilliseconds, double passMilliseconds) override;
    void Shutdown() override;
    ParamBlock* Parameters() override { return &_params; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

private:
    ParamBlock _params;
    ToneMapWorkers<WhitePointWorkUnit> _workers;
};

}
