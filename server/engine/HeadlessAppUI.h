#pragma once

#include "server/engine/IPrismhostAppUIPlugin.h"
#include "server/engine/PictureRequest.h"
#include "server/engine/RenderSessionParams.h"

#include <atomic>
#include <memory>
#include <string>

class HLSettings;
class IPrismhostRPCPlugin;
class QCoreApplication;

// The user interface of a server without a window: the event loop of the main thread, the user's
// settings, and the session start-up. The host's window commands are logged and otherwise ignored,
// except taking a picture, which saves to the option "render_file" or else to the next free name
// the window would choose from the settings, once the scene has a finished pass.
class HeadlessAppUI : public IPrismhostAppUIPlugin
{
public:
    HeadlessAppUI();
    ~HeadlessAppUI() override;

    bool Init(IPrismhost* server, int argc, char** argv) override;
    void Shutdown() override;
    int Run() override;
    void QueueClose() override;
    bool BeginRenderSession(const RenderSessionParams& params) override;
    bool SetServerPlugin(IPrismhostPlugin* plugin) override;
    bool SetTranslatorPlugin(IPrismhostTranslatorPlugin* translator) override;
    void ImageSaved(int status, const std::string& path) override;
    IPrismhostSettings* GetSettings() override;
    // No window maps the passes: only the saves do.
    bool MapsEveryPass() const override { return false; }

    // The session start-up: the size the user last had, dispatch paused until rendering is set up
    // on the main thread (at once on this thread during playback, which has no RPC plug-in).
    void OnBeginRenderSession(const RenderSessionParams& params) override;
    void SetCameraState(const void* payload, uint32_t length) override;
    void ShowSyncLost() override;
    void TakePicture() override;
    void ShowNotificationsDialog() override;
    void TogglePin() override;
    void ToggleSceneLock() override;
    void ApertureStepUp() override;
    void ApertureStepDown() override;
    void ShowWindow() override;
    void ShowAboutDialog() override;
    void StartTutorial() override;
    void ResetSettings() override;
    void SetHostViewSize(int width, int height) override;
    void SetProgressValue(int percent) override;
    void RendererNotify(int code, const RenderProgress* progress) override;
    void SyncBegin() override;

    // The end of a played-back session without a window: once the playback delivered its last
    // record, no event waits and the frame has finished, the picture goes to "render_file" (when
    // set). The process's exit code then, 0 or 1 by the save; -1 while the session goes on. A
    // playback that can no longer reach a finished picture (no render session began, or its
    // renderer never started) ends with 1 and one Error line saying why, unless the playback
    // already said why it stopped early.
    int CheckPlaybackEnd();

    // InitRendering and BeginRenderSession, then full dispatch; the event loop ends with code 1
    // when either fails.
    void InitRenderingComponents(const RenderSessionParams& params);
    // Where the next picture goes: "render_file", else directory + prefix + the counter in four
    // digits + extension, the counter advanced past every name already taken.
    std::string NextPicturePath();
    // The image library's format code for an extension (case ignored): .png 1, .jpg/.jpeg 2, .exr 0,
    // else -1.
    static int ImageTypeFromExtension(const std::string& extension);

private:
    void Ignored(const char* command);
    // The played-back session's picture to "render_file" (when set): the exit code, 0 or 1.
    int SavePlaybackPicture();
    // Saves the picture on the main thread, to NextPicturePath.
    void PostPictureSave();
    // A picture that still waited for its first pass when its session ended is dropped, with a word.
    void DropWaitingPicture();
    // The server's scene-event queue, or null before rendering is set up.
    IMgrEvents* Events();
    // Runs the work on the main thread's event loop.
    template <class Work>
    void Post(Work work);

    IPrismhost* _server = nullptr;
    int _argc = 0;
    char** _argv = nullptr;
    std::unique_ptr<QCoreApplication> _application;
    std::unique_ptr<HLSettings> _settings;
    IPrismhostRPCPlugin* _rpcPlugin = nullptr;
    IPrismhostTranslatorPlugin* _translator = nullptr;
    std::atomic<int> _framesFinished{0};
    // Render sessions asked for whose set-up has not run yet.
    std::atomic<int> _setUpsPending{0};
    PictureRequest _picture;
};
