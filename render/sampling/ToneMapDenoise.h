#pragma once

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "render/pipeline/IImgOpWorkDispatch.h"
#include "render/sampling/Wavelet.h"

#include <memory>

namespace Corvane::Render {

// Removes noise by soft-thresholding the detail coefficients of a six-level 9/7 wavelet
// transform of the image (padded with opaque black to a multiple of 64). With the threshold at
// its default 0 the picture comes back unchanged up to float rounding. The transform's lines run
// on the worker pool (the calling thread waits), which a full-HD picture needs to stay inside its
// time budget.
class ToneMapDenoise : public ToneMapNamed<ToneMapDenoise>
{
public:
    static constexpr int kLevels = 6;

    static std::string GetStaticName() { return "ToneMapDenoise"; }

    ~ToneMapDenoise() override;

    // Keeps the wavelet for the same size; without memory for its buffer the tone map has none
    // and MapColors leaves the output untouched.
    void InitSession(int width, int height) override;
    void InitPass(int, double, double) override {}
    void Shutdown() override;
    ParamBlock* Parameters() override { return &_params; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

    void SetThreshold(float threshold) { _threshold = threshold; }
    float GetThreshold() const { return _threshold; }
    IWavelet<Color4fSSE>* GetWavelet() { return _wavelet.get(); }

private:
    ParamBlock _params;
    int _width = 0;
    int _height = 0;
    std::unique_ptr<IImgOpWorkDispatch> _dispatch;
    std::unique_ptr<Wavelet_Daub97_Fast<Color4fSSE>> _wavelet;
    int _levels = kLevels;
    float _threshold = 0.0f;
};

}
