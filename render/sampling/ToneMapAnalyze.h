#pragma once

#include "core/Color.h"
#include "core/Rect2.h"
#include "render/pipeline/IImgOpWorkDispatch.h"
#include "render/sampling/ToneMapWorkers.h"

#include <cmath>
#include <memory>

namespace Corvane::Render {

// Luminance statistics of the exposure region, combined from all analysis units.
struct RegionStatistics
{
    float arithmeticMean = 0.0f;
    float weightedSum = 0.0f;
    float weightSum = 0.0f;
    float geometricMean = 0.0f;
    float logSum = 0.0f;
    float logWeightSum = 0.0f;
    float minimum = 1e30f;
    float maximum = 0.0f;
};

struct ExposureRows;

// Measures the luminance inside an ellipse over the dispatcher's work rectangle, for its band.
// Each row's luminance is smoothed over a window of the last 16 in-ellipse pixels; a row gives
// samples from its 17th in-ellipse pixel on, each weighted by how deep inside the ellipse it lies.
//
// The region covers few of the bands, and its logarithms are most of the work: with `rows` set
// (a full-resolution pass) the units take the region's rows one at a time from a counter they
// share, keep each row's samples, and whoever finishes a band's last row adds its samples up into
// that band's unit in row order, so every band's sums are those of its own unit alone.
class ToneMap_AnalyzeWorkUnit : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    void Set(const Color4fSSE* in, Color4fSSE* out, int centreX, int centreY, int radiusX, int radiusY);

    // Shared by all units of the analysis; null to measure the unit's own band alone.
    std::shared_ptr<ExposureRows> rows;

    const Color4fSSE* input = nullptr;
    Color4fSSE* output = nullptr;
    float weightedSum = 0.0f;
    float weightSum = 0.0f;
    float logSum = 0.0f;
    float logWeightSum = 0.0f;
    float minimum = 1e30f;
    float maximum = 0.0f;
    int centre[2] = {0, 0};
    int radius[2] = {0, 0};
    // Whether full-resolution rows may be measured sixteen pixels at a time (the processor has the
    // lanes); the same bits either way.
    bool wide = HasWideVectors();
};

// Adds up the units' partial sums.
template <class Units>
RegionStatistics CombineRegionStatistics(Units& units)
{
    RegionStatistics s;
    for (auto& unit : units) {
        s.weightedSum += unit->weightedSum;
        s.weightSum += unit->weightSum;
        s.logSum += unit->logSum;
        s.logWeightSum += unit->logWeightSum;
        s.minimum = unit->minimum < s.minimum ? unit->minimum : s.minimum;
        s.maximum = unit->maximum > s.maximum ? unit->maximum : s.maximum;
    }
    s.arithmeticMean = s.weightSum == 0.0f ? s.weightedSum : s.weightedSum / s.weightSum;
    s.geometricMean = std::exp(s.logWeightSum == 0.0f ? s.logSum : s.logSum / s.logWeightSum);
    return s;
}

// The exposure region of an image: the work rectangle and the ellipse inside it, from the centre
// (fractions of the size, clamped to [0, 1]) and the size (clamped to [0.01, 1]).
struct ExposureRegion
{
    ExposureRegion(int width, int height, float centreX, float centreY, float size);
    Rect2i rect;
    int centre[2];
    int radius[2];
};

class ParamBlock;

// Measures the exposure region that the block's "AERegionCenterX", "AERegionCenterY" and
// "AERegionSize" name, on the analysis units' dispatcher; its work rectangle is whole again after.
RegionStatistics AnalyzeExposureRegion(ToneMapWorkers<ToneMap_AnalyzeWorkUnit>& analysis, ParamBlock& params,
                                       const Color4fSSE* in, Color4fSSE* out);
// The same for the region of those three values, as read from such a block.
RegionStatistics AnalyzeExposureRegion(ToneMapWorkers<ToneMap_AnalyzeWorkUnit>& analysis, float centreX,
                                       float centreY, float size, const Color4fSSE* in, Color4fSSE* out);

// The first statistics line of the tone maps that print them.
void PrintSceneIllumination(const RegionStatistics& stats);

}
