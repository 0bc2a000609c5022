#pragma once

#include <string>

class MgrToneMapPresets;

namespace Corvane::Render {
class IToneMap;
}

// What the window layer asks of the host translator, on the GUI thread: the tone-map preset and
// the camera settings the user changes in the window. None of them touches the scene: each posts a
// scene event (and tells the host where it should know), or swaps the chain's preset tone map
// under the chain's own lock.
class IHLTranslator
{
public:
    virtual ~IHLTranslator() = default;

    // Replaces the preset tone map in the session's chain; false (with the console's reason) when
    // the preset is unknown or cannot be installed, the old one then staying.
    virtual bool SetToneMapPreset(const std::string& name) = 0;
    // The preset tone map the picture is mapped with now, or null outside a session. It belongs to
    // the chain and goes with the next preset or the session's end.
    virtual Corvane::Render::IToneMap* GetPresetToneMap() = 0;
    // The named presets the translator makes its tone maps from.
    virtual MgrToneMapPresets* GetToneMapPresets() = 0;
    virtual void SetDOFEnabled(bool on) = 0;
    virtual void SetFStop(float fStop) = 0;
    virtual void SetExposureRegion(float x, float y) = 0;
    virtual void SetFocusPoint(float x, float y, bool immediate) = 0;
};
