#pragma once

#include "server/shared/DeletionWorker.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class MgrToneMapPresets;

namespace Corvane::Render {
class IImageFilter;
class IToneMap;
class ToneMapCascaded;
}

// The session's picture pipeline: the denoise operator (when denoising), the preset's tone map and
// the variance tester, all enabled, and the session's pixel filter. Errors and warnings go to their
// reporters.
class HLToneMapChain
{
public:
    using Reporter = std::function<void(const std::string&)>;

    HLToneMapChain(MgrToneMapPresets* presets, Reporter error, Reporter warning = {});
    ~HLToneMapChain();
    HLToneMapChain(const HLToneMapChain&) = delete;
    HLToneMapChain& operator=(const HLToneMapChain&) = delete;

    // The session's threshold, replaced by the environment's text when given (text that is no
    // number reads as 0). An empty or unknown preset name gives the server's default preset with a
    // warning. False with its message; what was built so far stays for Destroy.
    bool Build(int width, int height, float threshold, const char* environmentThreshold, const std::string& preset);
    bool BuildPixelFilter();
    // The chain emptied from its front with each tone map given back, then the chain and the filter;
    // returns once the tone maps replaced before are deleted too.
    void Destroy();

    // The preset's tone map in place of the current one, set up for the picture's size (the size
    // the chain was built with when none is given) and ready to map at once. Never waits for a
    // picture being mapped through the chain: that one ends with the old tone map, and the chain
    // maps with the new one from its next picture on. The old one is deleted on a thread of its own
    // once the chain has let it go.
    bool SetPreset(const std::string& name, int width = 0, int height = 0);
    // x and y clamped to [0, 1]; the exposure tone map's region centre at (x, 1 - y), kept for the
    // presets chosen later in the session. True without a chain or without an exposure tone map.
    bool SetExposureRegion(float x, float y);

    Corvane::Render::ToneMapCascaded* GetChain() const { return _chain; }
    Corvane::Render::IToneMap* GetPreset() const { return _preset; }
    MgrToneMapPresets* GetPresets() const { return _presets; }
    Corvane::Render::IImageFilter* GetPixelFilter() const { return _filter; }
    // The first chain member of that name, or null.
    Corvane::Render::IToneMap* Find(const std::string& name) const;

    static float ReadThreshold(float threshold, const char* environmentThreshold);

private:
    MgrToneMapPresets* _presets;
    Reporter _error;
    Reporter _warning;
    Corvane::Render::ToneMapCascaded* _chain = nullptr;
    Corvane::Render::IToneMap* _preset = nullptr;
    Corvane::Render::IImageFilter* _filter = nullptr;
    int _width = 0;
    int _height = 0;
    // The replaced presets: one that measured a 4K picture frees tens of megabytes (its exposure
    // region's samples), which took the window's thread 3-6 ms at a preset choice between frames.
    Corvane::DeletionWorker _replaced;
    // The last exposure region set (render thread), read by a preset choice (window's thread).
    std::mutex _regionLock;
    std::optional<std::pair<float, float>> _region;
};
