#pragma once

#include "server/engine/RenderSessionParams.h"

#include <string>

class IMgrEvents;
class IPrismhostAppUIPlugin;
class IPrismhostRPC;
class IPrismhostRPCPlugin;
class IPrismhostTranslatorPlugin;
class MgrConfig;
class MgrCorvane;
class MgrPath;

namespace Corvane {
class IMgrConsole;
namespace Render {
class IDisplayDataServer;
class IToneMap;
}
}

// The render server as its plug-ins and the other server parts see it.
class IPrismhost
{
public:
    enum RenderState
    {
        kStopped = 0,
        kRunning = 1,
        kPaused = 2,
    };

    virtual ~IPrismhost() = default;
    // The client went away: the user interface is asked to close, which ends the event loop.
    virtual void OnClientDisconnected() = 0;
    // The heavy set-up on the main thread: every SDK library, the render manager, the effects, the
    // material library, the event manager and the translator. False after its own messages.
    virtual bool InitRendering() = 0;
    virtual bool BeginRenderSession(const RenderSessionParams& params) = 0;
    // Opens the render manager's session with the tone map and registers the renderer callback.
    virtual bool OpenRenderSession(int width, int height, Corvane::Render::IToneMap* toneMap) = 0;
    virtual void CloseRenderSession() = 0;
    // A new frame; it starts paused when asked to or while a hold is in force.
    virtual void RenderFrame(bool startPaused) = 0;
    virtual void RequireRestart() = 0;
    virtual void StopRenderer() = 0;
    virtual void PauseRenderer() = 0;
    // Resumes unless a hold is in force.
    virtual void ResumeRenderer() = 0;
    virtual int GetRenderState() = 0;
    virtual bool IsFrameInProgress() = 0;
    // While held, a running renderer pauses; on release it resumes unless paused explicitly.
    virtual void SetRenderHold(bool hold) = 0;
    virtual Corvane::Render::IDisplayDataServer* GetImage() = 0;
    // format: 0 OpenEXR, 1 PNG, 2 JPEG. The image library's status (0 on success).
    virtual int SaveImage(const std::string& path, int format, bool alpha) = 0;
    // Only the first call configures the log file.
    virtual bool OpenLogFile(const std::string& fileName, const std::string& folder, const std::string& title) = 0;
    virtual MgrPath* GetMgrPath() = 0;
    virtual MgrConfig* GetMgrConfig() = 0;
    virtual MgrCorvane* GetMgrCorvane() = 0;
    virtual IMgrEvents* GetMgrEvents() = 0;
    virtual Corvane::IMgrConsole* GetMgrConsole() = 0;
    // Null when the server runs without a session endpoint.
    virtual IPrismhostRPC* GetRPC() = 0;
    virtual IPrismhostAppUIPlugin* GetAppUIPlugin() = 0;
    virtual IPrismhostRPCPlugin* GetRPCPlugin() = 0;
    virtual IPrismhostTranslatorPlugin* GetTranslatorPlugin() = 0;
    // One handler per scene-event name with the event manager, when a render session begins. Only
    // the first call registers; later sessions reuse the handlers.
    virtual bool RegisterEventHandlers(IPrismhostTranslatorPlugin* translator) = 0;

    // A texture file in `folder` that a client's message named (read or not, the message dropped
    // or not): the server owns it from then on, and what is left of it goes at the server's end.
    virtual void OwnTextureFile(const std::string& folder, const std::string& path)
    {
        (void)folder;
        (void)path;
    }
};
