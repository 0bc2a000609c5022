#pragma once

#include <cstdint>
#include <string>

class IPrismhost;
class IPrismhostPlugin;
class IPrismhostSettings;
class IPrismhostTranslatorPlugin;
struct RenderProgress;
struct RenderSessionParams;

// The server's user-interface layer: it owns the event loop of the main thread and the user's
// settings, shows the render session and carries out the host's window commands. Its calls come
// from the main thread, the RPC request thread and the render thread; none of them waits for the
// interface. The server deletes it.
class IPrismhostAppUIPlugin
{
public:
    virtual ~IPrismhostAppUIPlugin() = default;
    // Makes the application object and the settings store; false when the application cannot be
    // made.
    virtual bool Init(IPrismhost* server, int argc, char** argv) = 0;
    virtual void Shutdown() = 0;
    // Runs the event loop; its exit code.
    virtual int Run() = 0;
    // Ends the event loop from any thread.
    virtual void QueueClose() = 0;
    virtual bool BeginRenderSession(const RenderSessionParams& params) = 0;
    virtual void RendererNotify(int, const RenderProgress*) {}
    // A parameter of the session's tone map was written off the window's thread (the exposure
    // region of a reticle the user or the host moved): any window that shows it reads it again.
    // Any thread; returns at once.
    virtual void ToneParamsChanged() {}
    // Whether every pass's picture is mapped through the session's tone map as it comes (a window
    // that shows the passes): an adapting tone map then follows the light pass by pass, and a saved
    // picture is mapped as the next shown one would be. Otherwise the save maps it adapted over
    // every pass since the last picture it mapped.
    virtual bool MapsEveryPass() const { return true; }
    // Keeps the RPC plug-in; false for a plug-in of another kind.
    virtual bool SetServerPlugin(IPrismhostPlugin* plugin) = 0;
    virtual bool SetTranslatorPlugin(IPrismhostTranslatorPlugin* translator) = 0;
    virtual void SyncBegin() {}
    virtual void SyncEnd() {}
    virtual void ImageSaveStarted() {}
    // A non-zero status is the image library's code of the failure.
    virtual void ImageSaved(int, const std::string&) {}
    virtual IPrismhostSettings* GetSettings() = 0;

    // The host's window commands, forwarded by the RPC plug-in from the request thread.
    // The begin-render-session message: pauses dispatch and sets the rendering up on the main thread.
    virtual void OnBeginRenderSession(const RenderSessionParams& params) = 0;
    // The aperture, focus and exposure points and their linkage; never read beyond length.
    virtual void SetCameraState(const void* payload, uint32_t length) = 0;
    virtual void ShowSyncLost() = 0;
    virtual void TakePicture() = 0;
    virtual void ShowNotificationsDialog() = 0;
    virtual void TogglePin() = 0;
    virtual void ToggleSceneLock() = 0;
    virtual void ApertureStepUp() = 0;
    virtual void ApertureStepDown() = 0;
    virtual void ShowWindow() = 0;
    virtual void ShowAboutDialog() = 0;
    virtual void StartTutorial() = 0;
    virtual void ResetSettings() = 0;
    virtual void SetHostViewSize(int width, int height) = 0;
    virtual void SetProgressValue(int percent) = 0;
};
