#pragma once

#include "core/Color.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"

namespace Corvane::Render {

// Shows the mean of red, green and blue, normalised between a black and a white point, as a
// blue-cyan-green-yellow-red ramp or as grey, on a linear or logarithmic scale. Runs on the
// calling thread; the setters take no lock.
class ToneMapFalseColor : public ToneMapNamed<ToneMapFalseColor>
{
public:
    enum FalseColorScale
    {
        LinearScale = 0,
        LogScale = 1,
    };
    enum FalseColorStyle
    {
        ColorRamp = 0,
        GrayRamp = 1,
    };

    static std::string GetStaticName() { return "ToneMapFalseColor"; }

    void InitSession(int width, int height) override;
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return &_params; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

    void SetBlackPoint(float value) { _blackPoint = value; }
    void SetWhitePoint(float value) { _whitePoint = value; }
    void SetColorStyle(FalseColorStyle style) { _style = style; }
    void SetColorScale(FalseColorScale scale) { _scale = scale; }
    // The colour of one normalised value, clamped to [0, 1].
    Color3f MapColor(float x) const;

private:
    ParamBlock _params;
    int _width = 0;
    int _height = 0;
    FalseColorScale _scale = LinearScale;
    FalseColorStyle _style = GrayRamp;
    float _whitePoint = 1.0f;
    float _blackPoint = 0.0f;
};

}
