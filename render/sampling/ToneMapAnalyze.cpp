#include "render/sampling/ToneMapAnalyze.h"

#include "core/IMgrConsole.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/ToneMapWorkers.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Render {

void ToneMap_AnalyzeWorkUnit::Set(const Color4fSSE* in, Color4fSSE* out, int centreX, int centreY, int radiusX,
                                  int radiusY)
{
    input = in;
    output = out;
    centre[0] = centreX;
    centre[1] = centreY;
    radius[0] = radiusX;
    radius[1] = radiusY;
    weightedSum = weightSum = logSum = logWeightSum = 0.0f;
    minimum = 1e30f;
    maximum = 0.0f;
}

void ToneMap_AnalyzeWorkUnit::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    const int width = dispatch->GetWidth();
    const int height = dispatch->GetHeight();
    const Rect2i rect = dispatch->GetWorkRect();
    int stride = 1, first = 0, end = 0;
    dispatch->GetBand(index, stride, first, end);
    const float rx = static_cast<float>(radius[0]);
    const float ry = static_cast<float>(radius[1]);
    // Summed in locals: the units lie side by side in memory, and sums kept in them would bounce
    // their cache lines between the workers on every pixel.
    float weighted = weightedSum, weights = weightSum, logs = logSum, logWeights = logWeightSum;
    float lowest = minimum, highest = maximum;
    for (int y = first; y < end && y < height; y += stride) {
        if (y < rect.min.y || y >= rect.max.y)
            continue;
        float window[16];
        int filled = 0;
        int next = 0;
        float sum = 0.0f;
        const float dy = (static_cast<float>(y) - static_cast<float>(centre[1])) / ry;
        for (int x = 0; x < rect.max.x && x < width; x += stride) {
            if (x < rect.min.x)
                continue;
            const float dx = (static_cast<float>(x) - static_cast<float>(centre[0])) / rx;
            const float w = 1.0f - (dx * dx + dy * dy);
            if (!(w > 0.0f))
                continue;
            const Color4fSSE& p = input[static_cast<size_t>(y) * width + x];
            const float lum = Luminance(ClampChannel(p.r), ClampChannel(p.g), ClampChannel(p.b));
            if (filled < 16) {
                window[filled++] = lum;
                sum += lum;
                continue;
            }
            sum += lum - window[next];
            window[next] = lum;
            next = (next + 1) & 15;
            const float m = sum / 16.0f;
            if (m > 0.0f) {
                weighted += m * w;
                weights += w;
                logWeights += w;
                logs += static_cast<float>(std::log(static_cast<double>(m) + 0.001)) * w;
                lowest = std::min(lowest, m);
                highest = std::max(highest, m);
            }
        }
    }
    weightedSum = weighted;
    weightSum = weights;
    logSum = logs;
    logWeightSum = logWeights;
    minimum = lowest;
    maximum = highest;
}

ExposureRegion::ExposureRegion(int width, int height, float centreX, float centreY, float size)
{
    const float cx = std::clamp(centreX, 0.0f, 1.0f);
    const float cy = std::clamp(centreY, 0.0f, 1.0f);
    const float s = std::clamp(size, 0.01f, 1.0f);
    const float half = 0.5f * s;
    const float w1 = static_cast<float>(width - 1);
    const float h1 = static_cast<float>(height - 1);
    rect.Set(std::max(0, static_cast<int>(w1 * (cx - half))), std::max(0, static_cast<int>(h1 * (cy - half))),
             std::min(width - 1, static_cast<int>(w1 * (cx + half))),
             std::min(height - 1, static_cast<int>(h1 * (cy + half))));
    centre[0] = static_cast<int>(w1 * cx);
    centre[1] = static_cast<int>(h1 * cy);
    radius[0] = static_cast<int>(w1 * half);
    radius[1] = static_cast<int>(h1 * half);
}

RegionStatistics AnalyzeExposureRegion(ToneMapWorkers<ToneMap_AnalyzeWorkUnit>& analysis, ParamBlock& params,
                                       const Color4fSSE* in, Color4fSSE* out)
{
    IImgOpWorkDispatch* dispatch = analysis.Dispatch();
    const ExposureRegion region(dispatch->GetWidth(), dispatch->GetHeight(), params.GetValue<float>("AERegionCenterX"),
                                params.GetValue<float>("AERegionCenterY"), params.GetValue<float>("AERegionSize"));
    dispatch->SetWorkRect(region.rect);
    for (auto& unit : analysis.Units())
        unit->Set(in, out, region.centre[0], region.centre[1], region.radius[0], region.radius[1]);
    analysis.Run();
    dispatch->ResetWorkRect();
    return CombineRegionStatistics(analysis.Units());
}

void PrintSceneIllumination(const RegionStatistics& stats)
{
    GetMgrConsole()->Debug("Scene illum: min:%f, max:%f, gAvg:%f, aAvg=%f ", stats.minimum, stats.maximum,
                           stats.geometricMean, stats.arithmeticMean);
}

}
