#pragma once

#include <string>

class IHostWorld;
class IPrismhost;
namespace TalStats {
class SceneChangeStats;
}
using SceneChangeStats = TalStats::SceneChangeStats;
struct RenderProgress;
struct RenderSessionParams;

namespace Corvane::Render {
class IToneMap;
}

// The translator: it sets up each render session (tone-map chain, session, host world) and applies
// the queued scene events before every pass. The server deletes it.
class IPrismhostTranslatorPlugin
{
public:
    virtual ~IPrismhostTranslatorPlugin() = default;
    virtual bool Init(IPrismhost* server, int argc, char** argv) = 0;
    // Opens the render session through IPrismhost::OpenRenderSession; false on failure.
    virtual bool BeginRenderSession(const RenderSessionParams& params) = 0;
    virtual void EndRenderSession() = 0;
    // Code 2 is where the queued scene events are applied, on the render thread.
    virtual void OnRenderNotify(int code, const RenderProgress* progress) = 0;
    virtual void OnSyncBegin() = 0;
    virtual void OnSyncEnd() = 0;
    virtual void BeforeSaveImage(const std::string& path, int format, bool alpha) = 0;
    // After every save attempt, failed ones too.
    virtual void OnImageSaved() = 0;
    // The tone map (chain) saved pictures go through; may be null.
    virtual Corvane::Render::IToneMap* GetToneMap() = 0;
    virtual void OnShutdown() = 0;
    virtual SceneChangeStats* GetSceneChangeStats() = 0;

    // What the scene events' handlers reach. The host world is null outside a render session.
    virtual IHostWorld* GetWorld() { return nullptr; }
    // Kept for the window's aperture steps; the world applies them.
    virtual void RememberCameraFStop(float aperture) { (void)aperture; }
    virtual void RememberCameraDOFEnable(bool enabled) { (void)enabled; }
    // x and y clamped to [0, 1]: the auto-focus point, its sub-render marked dirty.
    virtual bool ApplyFocusPoint(float x, float y, bool immediate)
    {
        (void)x, (void)y, (void)immediate;
        return false;
    }
    // The window's render size; the size-change bracket surrounds an interactive resize so that
    // its statistics count it once. On the GUI thread.
    virtual void SetRenderSize(int width, int height) { (void)width, (void)height; }
    virtual void BeginRenderSizeChange() {}
    virtual void EndRenderSizeChange() {}
    // x and y clamped to [0, 1]: the tone maps' exposure region.
    virtual bool ApplyExposureRegion(float x, float y)
    {
        (void)x, (void)y;
        return false;
    }
};
