#pragma once

#include "core/FastDelegate.h"

#include <map>
#include <string>

namespace Corvane::Render {
class IToneMap;
}

// The server's named looks: each preset names a registered tone map and values for its parameters.
class MgrToneMapPresets
{
public:
    using NameVisitor = fastdelegate::FastDelegate1<const std::string&, bool>;

    // The process-wide presets, made on the first call.
    static MgrToneMapPresets* Instance();

    // The names in byte order; stops after the first false, which it answers.
    virtual bool VisitNames(NameVisitor visitor);
    // A new tone map configured for the preset (exact name), or null. The caller releases it with
    // DeleteThis.
    Corvane::Render::IToneMap* CreateToneMap(std::string presetName);

    struct Preset
    {
        std::string toneMap;
        std::map<std::string, float> parameters;
    };
    const std::map<std::string, Preset>& GetPresets() const { return _presets; }

protected:
    MgrToneMapPresets();
    ~MgrToneMapPresets() = default;

private:
    std::map<std::string, Preset> _presets;
};
