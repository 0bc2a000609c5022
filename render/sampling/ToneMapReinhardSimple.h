#pragma once

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/IToneMapAdaptation.h"
#include "render/sampling/ToneMapAnalyze.h"
#include "render/sampling/ToneMapWorkers.h"

namespace Corvane::Render {

// The extended Reinhard curve on luminance, output doubled: a pixel whose scaled luminance equals
// the white value comes out with luminance 2.
class ToneMapWorkUnit_ReinhardMap : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    void Setup(const Color4fSSE* in, Color4fSSE* out, float scale, float white);

    const Color4fSSE* input = nullptr;
    Color4fSSE* output = nullptr;
    float scale = 1.0f;
    float whiteSquared = 1.0f;
};

// Reinhard's operator scaled by an automatic exposure measured over an elliptical region, with an
// automatic or fixed key and white point that adapt from frame to frame by "AdaptSpeed": one step
// per MapColors, or, when asked for that mapping (IToneMapAdaptation), one step for every pass with
// a pass time given to InitPass since the last MapColors.
class ToneMapReinhardSimple : public ToneMapNamed<ToneMapReinhardSimple>, public IToneMapAdaptation
{
public:
    static std::string GetStaticName() { return "ToneMapReinhardSimple"; }

    ToneMapReinhardSimple();
    ~ToneMapReinhardSimple() override;

    void InitSession(int width, int height) override;
    void InitPass(int pass, double renderMilliseconds, double passMilliseconds) override;
    void Shutdown() override;
    ParamBlock* Parameters() override { return &_params; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

    void AdaptOverPassesAtNextMap() override { _adaptOverPasses = true; }

    float GetAdaptedScale() const { return _adaptedScale; }
    float GetAdaptedWhite() const { return _adaptedWhite; }

private:
    ParamBlock _params;
    bool _firstFrame = true;
    float _adaptedScale = 0.0f;
    float _adaptedWhite = 0.0f;
    // Rendered passes since the last mapping (a read-back of the frame buffer carries no pass time
    // and is no pass), and whether the next mapping steps once for each of them.
    int _passesSinceMapped = 0;
    bool _adaptOverPasses = false;
    ToneMapWorkers<ToneMap_AnalyzeWorkUnit> _analysis;
    ToneMapWorkers<ToneMapWorkUnit_ReinhardMap> _map;
};

}
