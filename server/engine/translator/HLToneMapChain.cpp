#include "server/engine/translator/HLToneMapChain.h"

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IImageFilter.h"
#include "render/sampling/IMgrImageFilters.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapSpike.h"
#include "server/engine/MgrToneMapPresets.h"
#include "server/engine/RenderSessionParams.h"

#include <cstdlib>

using namespace Corvane::Render;

HLToneMapChain::HLToneMapChain(MgrToneMapPresets* presets, Reporter error, Reporter warning)
    : _presets(presets), _error(std::move(error)), _warning(std::move(warning))
{
    if (!_warning)
        _warning = [](const std::string&) {};
}

HLToneMapChain::~HLToneMapChain()
{
    Destroy();
}

float HLToneMapChain::ReadThreshold(float threshold, const char* environmentThreshold)
{
    if (!environmentThreshold)
        return threshold;
    char* end = nullptr;
    const float value = std::strtof(environmentThreshold, &end);
    return end == environmentThreshold ? 0.0f : value;
}

bool HLToneMapChain::Build(int width, int height, float threshold, const char* environmentThreshold,
                           const std::string& preset)
{
    Destroy();
    _width = width;
    _height = height;
    _chain = new ToneMapCascaded();
    threshold = ReadThreshold(threshold, environmentThreshold);
    if (threshold > 0.0f) {
        auto* spike = new (std::nothrow) ToneMapSpike();
        if (!spike) {
            _error("Failed to create denoise operator\n");
            return false;
        }
        spike->SetDenoiseThreshold(threshold);
        _chain->AddToneMap(spike);
        _chain->SetToneMapEnabled(spike, true);
    }
    _preset = _presets ? _presets->CreateToneMap(preset) : nullptr;
    // A host that never chose a tone operator sends an empty name; like the session's other
    // fields out of range, a name that is none of the presets falls back to the server's default.
    const std::string fallback = RenderSessionParams().toneOperator;
    if (!_preset && _presets && preset != fallback) {
        _warning(preset.empty() ? "No tone operator was given; \"" + fallback + "\" is used\n"
                                : "Tone operator \"" + preset + "\" is none of the presets; \"" + fallback +
                                      "\" is used\n");
        _preset = _presets->CreateToneMap(fallback);
    }
    if (!_preset) {
        _error("Failed to create tone map operator for the preset: " + preset + "\n");
        return false;
    }
    _chain->AddToneMap(_preset);
    _chain->SetToneMapEnabled(_preset, true);
    IToneMap* variance = GetMgrToneMaps()->Create("ToneMapVarianceTest");
    if (!variance) {
        _error("Failed to create variance tester\n");
        return false;
    }
    // In the chain before its parameters are set, so that a failure leaves it to Destroy.
    _chain->AddToneMap(variance);
    ParamBlock* params = variance->Parameters();
    const bool set = params && params->SetValue<bool>("debug_print_on", false) &&
                     params->SetValue<float>("norm_offset", 1e-5f) && params->SetValue<int>("var_mode_Q0", 0) &&
                     params->SetValue<float>("var_target_Q0", 0.01f) && params->SetValue<int>("var_mode_Q1", 0) &&
                     params->SetValue<float>("var_target_Q1", 0.003f) && params->SetValue<int>("var_mode_Q2", 0) &&
                     params->SetValue<float>("var_target_Q2", 0.001f);
    if (!set) {
        _error("Failed to set variance tester params\n");
        return false;
    }
    _chain->SetToneMapEnabled(variance, true);
    _chain->InitSession(width, height);
    return true;
}

bool HLToneMapChain::BuildPixelFilter()
{
    if (_filter)
        _filter->DeleteThis();
    _filter = GetMgrImageFilters()->Create("ImageFilterMitNet");
    if (!_filter)
        return false;
    ParamBlock* params = _filter->Parameters();
    return params && params->SetValue<float>("blur", 0.5f) && params->SetValue<float>("ringing", 0.0f);
}

void HLToneMapChain::Destroy()
{
    if (_chain) {
        while (_chain->GetNumToneMaps() > 0) {
            IToneMap* front = _chain->GetToneMap(0);
            _chain->RemoveToneMap(front);
            front->DeleteThis();
        }
        _chain->DeleteThis();
        _chain = nullptr;
    } else if (_preset) {
        _preset->DeleteThis();
    }
    _preset = nullptr;
    _replaced.Finish();
    {
        // The next session's region is the one it is told.
        std::lock_guard<std::mutex> hold(_regionLock);
        _region.reset();
    }
    if (_filter) {
        _filter->DeleteThis();
        _filter = nullptr;
    }
}

IToneMap* HLToneMapChain::Find(const std::string& name) const
{
    if (!_chain)
        return nullptr;
    for (int i = 0; i < _chain->GetNumToneMaps(); ++i)
        if (IToneMap* toneMap = _chain->GetToneMap(i); toneMap && toneMap->GetName() == name)
            return toneMap;
    return nullptr;
}

namespace {

bool MetersARegion(const IToneMap* toneMap)
{
    return toneMap && (toneMap->GetName() == "ToneMapReinhardSimple" || toneMap->GetName() == "ToneMapFilmic");
}

bool PlaceRegion(IToneMap* toneMap, float x, float y)
{
    ParamBlock* params = toneMap->Parameters();
    return params && params->SetValue<float>("AERegionCenterX", x) &&
           params->SetValue<float>("AERegionCenterY", 1.0f - y);
}

}

bool HLToneMapChain::SetPreset(const std::string& name, int width, int height)
{
    IToneMap* replacement = _presets ? _presets->CreateToneMap(name) : nullptr;
    if (!replacement) {
        _error("Failed to create tone map for preset " + name + "\n");
        return false;
    }
    // Ready to map the whole picture before the render thread can reach it: a finished frame is
    // mapped again without another pass, and a frame under way maps before its next pass begins.
    if (_chain) {
        const bool sized = width > 0 && height > 0;
        replacement->InitSession(sized ? width : _width, sized ? height : _height);
        replacement->InitPass(0, 0.0, 0.0);
    }
    // The region the user (or the host) moved the exposure to stays where it is: the new preset
    // metered the picture's centre while the reticle still showed the old place. Held until the
    // hand-over, so a move that comes meanwhile reaches the new tone map too.
    std::lock_guard<std::mutex> hold(_regionLock);
    if (_region && MetersARegion(replacement) && !PlaceRegion(replacement, _region->first, _region->second))
        _warning("The exposure region could not be kept for preset " + name + "\n");
    // Handed over rather than replaced: the window's thread calls this, and a picture being mapped
    // holds the chain for hundreds of milliseconds at 4K. The old tone map goes once the chain has
    // let it go, after that picture, and not on the thread that happens to hold the chain then.
    const auto release = [this](IToneMap* old) { _replaced.Delete([old] { old->DeleteThis(); }); };
    if (!_chain || !_preset || !_chain->HandOverToneMap(_preset, replacement, release)) {
        replacement->DeleteThis();
        _error("Error replacing the existing tone map\n");
        return false;
    }
    _preset = replacement;
    return true;
}

bool HLToneMapChain::SetExposureRegion(float x, float y)
{
    if (!_chain)
        return true;
    const auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    x = clamp01(x);
    y = clamp01(y);
    std::lock_guard<std::mutex> hold(_regionLock);
    _region = {x, y};
    IToneMap* exposure = nullptr;
    for (int i = 0; !exposure && i < _chain->GetNumToneMaps(); ++i) {
        IToneMap* toneMap = _chain->GetToneMap(i);
        if (MetersARegion(toneMap))
            exposure = toneMap;
    }
    if (!exposure)
        return true;
    if (!PlaceRegion(exposure, x, y)) {
        _error("Error: HLTranslator:" + std::to_string(__LINE__) + "\n");
        return false;
    }
    return true;
}
