/*
 * Maps luminance through the extended Reinhard curve, exposed from statistics of a region of the
 * picture. InitSession starts two sets of workers, InitPass gives both the pass number and counts
 * the timed passes, and MapColors measures the region, derives a scale and a white point, blends
 * them with those of the previous mapping and runs the map with the result. The blended pair lives
 * on between calls, so a mapping depends on the ones before it. Without started workers MapColors
 * returns with the output unwritten.
 */
#include "render/sampling/ToneMapReinhardSimple.h"

#include "core/IMgrConsole.h"
#include "render/sampling/IMgrToneMaps.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapReinhardSimple = RegisterToneMap<ToneMapReinhardSimple>();

void ToneMapWorkUnit_ReinhardMap::Setup(const Color4fSSE* in, Color4fSSE* out, float scale_, float white)
{
    input = in;
    output = out;
    scale = scale_;
    whiteSquared = white * white;
}

void ToneMapWorkUnit_ReinhardMap::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    ForBandPixels(dispatch, index, [this](size_t i, int, int) {
        const Color4fSSE p = input[i];
        const float r = ClampChannel(p.r), g = ClampChannel(p.g), b = ClampChannel(p.b);
        const float lum = Luminance(r, g, b);
        // In double: a huge luminance would overflow Ls x Ls in float, and L = 0 would give 0/0.
        const double ls = static_cast<double>(lum) * scale;
        // The curve's result over L, one factor for all three channels, so their ratios stay. With
        // L = 0.5, scale 2 and white 2, Ls is 1 and f = 1 x 1.25 / 2 / 0.5 = 1.25.
        const double f = lum > 0.0f ? ls * (1.0 + ls / whiteSquared) / (1.0 + ls) / lum : 0.0;
        const float ff = FiniteOrZero(static_cast<float>(f));
        output[i] = Color4fSSE(2.0f * std::max(ff * r, 0.0f), 2.0f * std::max(ff * g, 0.0f),
                               2.0f * std::max(ff * b, 0.0f), 2.0f * ClampChannel(p.a));
    });
}

ToneMapReinhardSimple::ToneMapReinhardSimple()
{
    _params.AddParam<float>("AutoExposure", 0.0f, 1.0f, 1.0f);
    _params.AddParam<float>("ExposureCompensation", -20.0f, 20.0f, 0.0f);
    // Zero for Key or WhitePoint makes MapColors derive the value from the region.
    _params.AddParam<float>("Key", 0.0f, 2.0f, 0.18f);
    _params.AddParam<float>("WhitePoint", 0.0f, 10000.0f, 10.0f);
    _params.AddParam<float>("AERegionCenterX", 0.0f, 1.0f, 0.5f);
    _params.AddParam<float>("AERegionCenterY", 0.0f, 1.0f, 0.5f);
    _params.AddParam<float>("AERegionSize", 0.0f, 1.0f, 1.0f);
    _params.AddParam<float>("AdaptSpeed", 0.0f, 1.0f, 0.1f);
    _params.AddParam<float>("PrintStats", 0.0f, 1.0f, 0.0f);
}

ToneMapReinhardSimple::~ToneMapReinhardSimple() { Shutdown(); }

void ToneMapReinhardSimple::InitSession(int width, int height)
{
    Shutdown();
    // The map's workers start only after the analysis has; MapColors checks both.
    if (_analysis.Start(width, height))
        _map.Start(width, height);
}

void ToneMapReinhardSimple::InitPass(int pass, double, double passMilliseconds)
{
    _analysis.SetPass(pass);
    _map.SetPass(pass);
    if (passMilliseconds > 0.0)
        ++_passesSinceMapped;
}

void ToneMapReinhardSimple::Shutdown()
{
    _analysis.Stop();
    _map.Stop();
}

void ToneMapReinhardSimple::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    IImgOpWorkDispatch* dispatch = _analysis.Dispatch();
    if (!dispatch || !_map.Ready())
        return;
    const RegionStatistics stats = AnalyzeExposureRegion(_analysis, _params, in, out);

    float scale = 1.0f;
    if (_params.GetValue<float>("AutoExposure") != 0.0f) {
        float key = _params.GetValue<float>("Key");
        if (key == 0.0f) {
            const float l = std::log2(stats.minimum + 0.001f);
            const float h = std::log2(stats.maximum + 0.001f);
            const float g = std::log2(stats.geometricMean);
            // Places the geometric mean between the extremes in stops: midway gives 0.18, at the
            // maximum 0.18 x 4 = 0.72, at the minimum 0.18 / 4 = 0.045.
            key = 0.18f * std::pow(4.0f, (2.0f * g - l - h) / (h - l));
            if (!std::isfinite(key))
                key = 0.18f;
        }
        // A black region has no luminance to expose for: keep the picture black, not infinite.
        scale = stats.geometricMean > 0.0f ? FiniteOrZero(key / stats.geometricMean) : 0.0f;
    }
    float white = _params.GetValue<float>("WhitePoint");
    if (white == 0.0f) {
        const float d = std::log2(scale * stats.maximum + 0.001f) - std::log2(scale * stats.minimum + 0.001f);
        // Up to 5 stops of range keep white at 1.5; each stop beyond doubles it, so 7 stops give
        // 6.
        white = d > 5.0f ? 1.5f * std::exp2(d - 5.0f) : 1.5f;
        if (!std::isfinite(white))
            white = 1.1f;
    }
    // The first mapping has nothing to blend with and takes its values whole.
    if (!_firstFrame) {
        float a = _params.GetValue<float>("AdaptSpeed");
        // n steps of a each leave (1 - a)^n of the way.
        if (_adaptOverPasses)
            a = 1.0f - std::pow(1.0f - a, static_cast<float>(_passesSinceMapped));
        white = (1.0f - a) * _adaptedWhite + a * white;
        scale = (1.0f - a) * _adaptedScale + a * scale;
    }
    _adaptedWhite = white;
    _adaptedScale = scale;
    _passesSinceMapped = 0;
    _adaptOverPasses = false;
    // Applied after the adapted scale is stored, so a change shows at once instead of easing in;
    // +1 stop doubles the scale.
    const float stops = _params.GetValue<float>("ExposureCompensation");
    const float compensation = std::exp2(stops);
    if (_params.GetValue<float>("PrintStats") != 0.0f) {
        PrintSceneIllumination(stats);
        GetMgrConsole()->Debug("PreScale:%f, ExpComp:%f, WhitePoint:%f\n", scale, stops, white);
    }
    for (auto& unit : _map.Units())
        unit->Setup(in, out, compensation * scale, white);
    _map.Run();
    _firstFrame = false;
}

}
