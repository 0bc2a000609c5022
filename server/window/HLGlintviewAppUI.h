#pragma once

// The server's window layer: the app-UI plug-in that owns the main window, its settings and the
// UI-wide state several windows share (keep-on-top, scene lock, power source). The server calls it
// from the main, request and render threads; it touches no widget from those threads but posts
// window events to the GUI thread.

#include "server/engine/IPrismhostAppUIPlugin.h"
#include "server/engine/PictureRequest.h"
#include "server/engine/RenderSessionParams.h"
#include "server/window/HLApplication.h"
#include "server/window/IGlintviewWindowServices.h"
#include "server/shared/CoalescingWorker.h"
#include "server/window/PowerStateListener.h"

#include <QCoreApplication>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ExposureWindow;
class GlintviewWindow;
class HLSettings;
class IHLTranslator;
class MaterialWindow;
class ITaskbarProgress;
class IPrismhostRPCPlugin;
class QApplication;
class QTranslator;
class QImage;
namespace Corvane::Render {
class IDisplayDataServer;
class IToneMap;
}
class QDialog;

namespace TalStats {
class PhostWorkerThread;
}

// The image library's result codes as the user reads them; empty for an unknown code.
QString GetImageErrorText(int code);
// The shutter's statistics label: the format name, with "A" for a transparent background
// (never on "jpg", which has none).
std::string ShutterLabel(int type, bool alpha);
// Qt's messages on standard error, with where they came from.
void HandleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

class HLGlintviewAppUI;

// The plug-in's Qt side: the context of the work the plug-in queues for the GUI thread, so that
// nothing queued outlives the plug-in, and the receiver of the exposure window's choices.
class HLGlintviewAppUIQtProxy : public QObject
{
    Q_OBJECT

public:
    explicit HLGlintviewAppUIQtProxy(HLGlintviewAppUI* appUI) : _appUI(appUI) {}

public slots:
    // A preset picked in the exposure window.
    void ToneMapChangedSlot(const QString& name);
    // A parameter of the edited tone map changed in the exposure window.
    void ToneParamChangedSlot();

protected:
    // Start-up events land here when the application object is not the plug-in's own (a test's).
    bool event(QEvent* event) override;

private:
    HLGlintviewAppUI* _appUI;
};

// Hands the power listener's source changes to the plug-in; 1 is the battery.
class PowerSourceCallback : public PowerStateListener::NotifyCallback
{
public:
    explicit PowerSourceCallback(HLGlintviewAppUI* appUI) : _appUI(appUI) {}
    void PowerSourceChanged(int source) override;

private:
    HLGlintviewAppUI* _appUI;
};

class HLGlintviewAppUI : public IPrismhostAppUIPlugin, public IGlintviewWindowServices
{
public:
    HLGlintviewAppUI();
    ~HLGlintviewAppUI() override;

    // IPrismhostAppUIPlugin
    bool Init(IPrismhost* server, int argc, char** argv) override;
    void Shutdown() override;
    int Run() override;
    void QueueClose() override;
    bool BeginRenderSession(const RenderSessionParams& params) override;
    bool SetServerPlugin(IPrismhostPlugin* plugin) override;
    bool SetTranslatorPlugin(IPrismhostTranslatorPlugin* translator) override;
    void SyncBegin() override;
    void SyncEnd() override;
    void ImageSaveStarted() override;
    void ImageSaved(int result, const std::string& path) override;
    IPrismhostSettings* GetSettings() override;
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
    // Queued to the GUI thread: the exposure window reads the tone map's values again there.
    void ToneParamsChanged() override;

    // Runs one piece of start-up work on the GUI thread (from the application or the proxy).
    void HandleStartupEvent(const StartupEvent& event);
    // The event type start-up work is posted as; registered by Init.
    int StartupEventType() const { return _startupEventType; }

    // The session's start on the GUI thread: rendering, the main window, the render session, the
    // power listener, then full dispatch. A failed step ends the event loop with code 1.
    void InitRenderingComponents(const RenderSessionParams& params);
    // The frame buffer's current picture to the main window, rows bottom-up as the view draws them;
    // with `onlyUnshown`, nothing when a picture mapped after the last tone-map change is posted
    // already.
    void PostDisplayImage(bool onlyUnshown = false);
    // The picture as the view takes it: rows bottom-up, from display data that is top-down; RGB32
    // when every pixel is opaque, else premultiplied ARGB32, the formats the view draws directly.
    static QImage BottomUpImage(Corvane::Render::IDisplayDataServer* display, Corvane::Render::IToneMap* toneMap);

    // The variance test's three time estimates (ms) and whether each is reliable, from a cascaded
    // tone map; false when the tone map is not cascaded or holds no variance test.
    struct QualityEstimates
    {
        double estimates[3] = {0, 0, 0};
        bool reliable[3] = {false, false, false};
    };
    static bool ReadQualityEstimates(Corvane::Render::IToneMap* toneMap, QualityEstimates* out);

    // IGlintviewWindowServices
    void ShowExposureWindow() override;
    void ShowMaterialWindow() override;
    std::string GetClientProductName() override;
    void CloseRenderSession() override;
    void PrintSceneStats() override;
    void PrintChangeEventStats() override;
    // The RPC plug-in's flag once there is one: it drops the scene's messages by it, and a new
    // client clears it.
    bool IsSceneLocked() override;
    void SetSceneLocked(bool locked) override;
    void SetPinned(bool pinned) override;
    bool RequestSync() override;
    bool RequestCancel() override;
    void SetFocusLinked(bool linked) override;
    // The save runs on the plug-in's save thread, one picture after the other: it waits there for
    // the pass under way and encodes the file there, and the window keeps drawing meanwhile.
    void SavePicture(const std::string& path, int type, bool alpha) override;
    void SetRenderSize(const QSize& size) override;
    void SendRenderSizeStatistics(const RenderSizeChange& change) override;
    void SuspendKeepOnTop() override;
    void ResumeKeepOnTop() override;
    void SetWindowActive(bool active) override;
    void SetWindowMinimised(bool minimised) override;
    int RunMessageBox(HLMessageBox& box) override;
    void SetFStop(float aperture) override;
    void SetDOFEnabled(bool on) override;
    void SetExposureRegion(double x, double y) override;
    void SetFocusPoint(double x, double y, bool dofOn) override;
    void BeginRenderSizeChange() override;
    void EndRenderSizeChange() override;

    // The tool windows, the main window and the power listener, built on the GUI thread at the
    // first session and kept for the later ones; false (with the console error) when a step fails.
    // A later session gives the exposure window the session's new tone map.
    bool CreateMaterialWindow();
    bool CreateMainWindow();
    bool CreateExposureWindow();
    bool CreatePowerListener();
    // The exposure window's preset choice: the translator installs the preset, and the window edits
    // the translator's tone map from then on (the old one when the preset failed).
    void OnToneMapPresetChosen(const QString& name);
    // The picture shown again with the changed tone map when no frame is under way to show it:
    // mapped on the plug-in's re-map thread, never on the calling one. Called on the GUI thread once
    // the change is in the tone map.
    void ShowToneMapChange();
    // A change that no posted picture shows yet, mapped on the re-map thread while no frame is under
    // way; the end of a frame asks for it, as the change may have come after the frame's last map.
    void ShowUnshownToneMapChange();
    // Returns once the picture asked for by the tone-map changes so far is posted.
    void WaitForToneMapChange() { _remap.WaitIdle(); }
    void SetOnBattery(bool onBattery);
    void UpdateRenderHold();
    void RestoreMainWindow();
    // The server's log file in the user data folder; nothing when that folder cannot be made.
    void BeginLog();
    // The stored window size and favourites held to the render sizes, each size that was not with
    // one warning.
    void HoldStoredSizes();
    // The followed quality and the picture counter held to their ranges likewise.
    void HoldStoredChoices();
    // Modal on the GUI thread, parented to the main window (none before the first session, and then
    // the program ends with the dialog).
    void RunAboutDialog() override;
    void RunNotificationsDialog() override;
    std::string GetPowerSourceName() const;

    // For tests and the server's wiring.
    GlintviewWindow* GetMainWindow() const { return _mainWindow.get(); }
    MaterialWindow* GetMaterialWindow() const { return _materialWindow.get(); }
    ExposureWindow* GetExposureWindow() const { return _exposureWindow.get(); }
    HLGlintviewAppUIQtProxy* GetQtProxy() const { return _proxy.get(); }
    HLSettings* GetHLSettings() const { return _settings.get(); }
    // Where statistics go; null sends nothing. Not owned.
    void SetStatsWorker(TalStats::PhostWorkerThread* worker) { _stats = worker; }
    // The task bar the main window's progress goes to; null (the default) is the launcher entry.
    // Before the first session; not owned.
    void SetTaskbar(ITaskbarProgress* taskbar) { _taskbar = taskbar; }
    // Uses a store made elsewhere (tests keep it in a temporary folder); owned from then on.
    void SetSettingsStore(std::unique_ptr<HLSettings> settings);
    // Uses a listener made elsewhere (tests give a fake source); owned from then on.
    void SetPowerListener(std::unique_ptr<PowerStateListener> listener);
    bool IsPinned() const { return _pinned; }
    // How a dialog shown without a session ends the program; tests watch it instead.
    std::function<void()> quitProgram = [] { QCoreApplication::quit(); };
    int KeepOnTopSuspensions() const { return _normalWindowLevelAssertionCount; }
    // Whether a battery notice of each kind may still be shown in this process; tests reset them.
    static void ResetBatteryNotices();
    // Qt's own texts and the window's in the locale's language, from ":locale"; a language without
    // a catalogue keeps the English texts. True when the window's catalogue was installed.
    bool InstallTranslations(const QLocale& locale);
    // Returns once every picture handed to the save thread is written (or has failed). The render
    // session closes, a new one begins and the plug-in shuts down only after that: a save reads
    // the session's frame buffer.
    void WaitForSaves();

private:
    // The saves, then a picture being mapped again: both read the session's frame buffer and post to
    // the window, so the session is put away, replaced or the plug-in shut down only after them.
    void WaitForPictures()
    {
        WaitForSaves();
        WaitForToneMapChange();
    }
    void PostToWindow(int kind, int priority = Qt::NormalEventPriority);
    void PostStartupEvent(StartupEventKind kind, const RenderSessionParams& params = RenderSessionParams(),
                          int priority = Qt::NormalEventPriority);
    void ApplyKeepOnTop(bool on);
    void PostStatistics(const char* category, const char* action, const char* label, const std::string& value);
    void ConsoleError(const char* text);
    // A picture that still waited for its first pass when its session ended is dropped, with a word.
    void DropWaitingPicture();
    void SendPinned();
    void RunDialog(QDialog& dialog);
    bool MayOpenDialog();
    // The exposure window's rows and tone map dropped: the tone map goes with its session.
    void DetachExposureWindow();

    std::unique_ptr<HLGlintviewAppUIQtProxy> _proxy;
    std::unique_ptr<QTranslator> _qtTranslator;
    std::unique_ptr<QTranslator> _uiTranslator;
    IPrismhost* _server = nullptr;
    std::unique_ptr<QApplication> _application;
    int _startupEventType = 1000;
    std::unique_ptr<HLSettings> _settings;
    IPrismhostRPCPlugin* _rpcPlugin = nullptr;
    IPrismhostTranslatorPlugin* _translator = nullptr;
    // The same translator as the host translator the window's controls speak to.
    IHLTranslator* _hlTranslator = nullptr;
    TalStats::PhostWorkerThread* _stats = nullptr;
    ITaskbarProgress* _taskbar = nullptr;
    std::atomic<int> _lastPass{0};
    // The host's picture asked for before its scene had a finished pass waits for one.
    PictureRequest _picture;
    QDialog* _activeDialog = nullptr;
    std::unique_ptr<GlintviewWindow> _mainWindow;
    std::unique_ptr<MaterialWindow> _materialWindow;
    std::unique_ptr<ExposureWindow> _exposureWindow;
    std::unique_ptr<PowerSourceCallback> _powerCallback;
    std::unique_ptr<PowerStateListener> _powerListener;
    bool _onBattery = false;
    bool _pinned = false;
    bool _windowActive = false;
    bool _windowMinimised = false;
    bool _sceneLocked = false;
    int _normalWindowLevelAssertionCount = 0;
    // One thread: pictures are written in the order they were asked for.
    QThreadPool _saves;
    // Tone-map changes made so far, and how many of them the last posted picture had seen when its
    // map began: the pictures of the passes show changes too, and the end of a frame shows one
    // that came after its last map, so that each change is shown and none twice.
    std::atomic<uint64_t> _toneChanges{0};
    std::atomic<uint64_t> _toneChangesShown{0};
    // Held by a map of the picture and its post (render and re-map threads, never the GUI thread):
    // the pictures reach the window in the order they were mapped, the last one with the newest
    // values.
    std::mutex _mapLock;
    // Maps the picture again for a tone-map change between frames. A whole 4K picture took the
    // window's thread hundreds of milliseconds, at each step of a slider drag; here the steps that
    // come during a map fold into one more map, of the values at its start.
    Corvane::CoalescingWorker _remap{[this] { PostDisplayImage(true); }};
};
