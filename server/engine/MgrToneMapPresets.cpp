/*
 * Keeps a table of named tone map presets and builds tone maps from it. The constructor fills the
 * table once, each entry pairing a tone map type with its parameter values. VisitNames lists the
 * names, and CreateToneMap turns a name into a new tone map with those values set.
 */
#include "server/engine/MgrToneMapPresets.h"

#include "core/IMgrConsole.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/IToneMap.h"

using Corvane::Render::IToneMap;

// The table is built on the first call. Initialisation of a local static runs once, even when
// several threads arrive together, so they all get the same object.
MgrToneMapPresets* MgrToneMapPresets::Instance()
{
    static MgrToneMapPresets* presets = [] {
        struct Owned : MgrToneMapPresets
        {
        };
        static Owned instance;
        return static_cast<MgrToneMapPresets*>(&instance);
    }();
    return presets;
}

MgrToneMapPresets::MgrToneMapPresets()
{
    _presets["Linear"] = {"ToneMapExposure", {{"Exposure", 1.0f}}};
    _presets["Reinhard"] = {"ToneMapReinhardSimple", {{"AERegionSize", 0.75f}, {"Key", 0.0f}, {"WhitePoint", 10.0f}}};

    struct Family
    {
        const char* luma;
        const char* rgb;
        float autoKeyMult, whitePoint, curvePreScale, a, b, c, d, e, f;
    };
    const Family families[] = {
        {"Film_Luma", "Film_RGB", 3.0f, 10000.0f, 8.0f, 0.15f, 0.5f, 0.1f, 0.1f, 0.3f, 2.9f},
        {"DSLR_Luma", "DSLR_RGB", 2.0f, 50.0f, 8.0f, 0.09f, 0.13f, 0.25f, 0.1f, 0.27f, 1.0f},
        {"SoftFilm_Luma", "SoftFilm_RGB", 2.0f, 10000.0f, 1.0f, 2.0f, 1.0f, 0.5f, 0.0f, 1.0f, 2.0f},
    };
    for (const Family& family : families) {
        // The two presets of a family differ only in the colour space of the curve.
        Preset scratch{"ToneMapFilmic",
                       {{"Key", 0.0f},
                        {"AutoKeyMult", family.autoKeyMult},
                        {"WhitePoint", family.whitePoint},
                        {"AERegionSize", 0.75f},
                        {"CurvePreScale", family.curvePreScale},
                        {"A", family.a},
                        {"B", family.b},
                        {"C", family.c},
                        {"D", family.d},
                        {"E", family.e},
                        {"F", family.f},
                        {"ColorSpace", 1.0f}}};
        // The assignment stores a copy, so the change below does not reach it: Film_Luma keeps
        // ColorSpace 1 and Film_RGB gets 3, with the other eleven values equal.
        _presets[family.luma] = scratch;
        scratch.parameters["ColorSpace"] = 3.0f;
        _presets[family.rgb] = scratch;
    }
}

bool MgrToneMapPresets::VisitNames(NameVisitor visitor)
{
    // A visitor that returns false ends the walk, and that false is passed on. With no presets the
    // result is true.
    bool result = true;
    for (const auto& [name, preset] : _presets) {
        if (!result)
            break;
        result = visitor(name);
    }
    return result;
}

IToneMap* MgrToneMapPresets::CreateToneMap(std::string presetName)
{
    // The name must match exactly; an unknown one gives null, as does a type the tone map manager
    // cannot create.
    auto found = _presets.find(presetName);
    if (found == _presets.end())
        return nullptr;
    IToneMap* toneMap = Corvane::Render::GetMgrToneMaps()->Create(found->second.toneMap);
    if (!toneMap)
        return nullptr;
    Corvane::Render::ParamBlock* block = toneMap->Parameters();
    // A parameter that cannot be set costs a warning, not the tone map, which is still returned
    // with the values that did take. Without a parameter block every value warns, so Reinhard
    // would give three warnings.
    for (const auto& [name, value] : found->second.parameters) {
        if (!block || !block->SetValue<float>(name, value))
            Corvane::GetMgrConsole()->Warning("Failed to set the tone map parameter %s\n", name.c_str());
    }
    return toneMap;
}
