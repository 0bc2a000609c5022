/*
 * Runs the main thread of a server that has no window. Init makes the Qt application and the
 * settings, Run turns the event loop, and Shutdown releases both. A new session has its size and
 * pass limit settled in OnBeginRenderSession, then its set-up runs through SessionStartup, at once
 * or posted to the loop. Renderer notices count finished frames and release a picture that waited
 * for a pass. During playback a timer reads that count and the number of pending set-ups, both
 * atomic, to decide when the process ends and with which code.
 */
#include "server/engine/HeadlessAppUI.h"

#include "core/IMgrConsole.h"
#include "platform/image/ImageStatus.h"
#include "server/engine/HLSettings.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/RenderProgress.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/MgrConfig.h"
#include "server/engine/SessionStartup.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {
// Milliseconds between two looks at whether a playback has ended.
constexpr int kPlaybackEndCheckMs = 100;
}

// Defined here rather than in the header, which only forward-declares the types the unique_ptr
// members must be able to delete.
HeadlessAppUI::HeadlessAppUI() = default;

HeadlessAppUI::~HeadlessAppUI()
{
    // A second Shutdown does no harm, since resetting an empty pointer does nothing.
    Shutdown();
}

bool HeadlessAppUI::Init(IPrismhost* server, int argc, char** argv)
{
    _server = server;
    // Kept as members because QCoreApplication holds a reference to argc and needs both to stay
    // valid as long as it lives.
    _argc = argc;
    _argv = argv;
    // Set before the application and the settings are made, as Qt derives its default settings
    // location from these names.
    QCoreApplication::setOrganizationName(PrismhostSettings::kOrganisation);
    QCoreApplication::setApplicationName(PrismhostSettings::kApplication);
    // A process that already runs an application (a test) keeps it.
    if (!QCoreApplication::instance())
        _application = std::make_unique<QCoreApplication>(_argc, _argv);
    _settings = std::make_unique<HLSettings>();
    SessionStartup::HoldStoredPictureCount(*_settings, _server ? _server->GetMgrConsole() : nullptr);
    return QCoreApplication::instance() != nullptr;
}

void HeadlessAppUI::Shutdown()
{
    // Work that runs later finds _settings null and skips it. An application that was there before
    // Init is not owned, so it stays.
    _settings.reset();
    _application.reset();
}

int HeadlessAppUI::Run()
{
    if (!QCoreApplication::instance())
        return 0;
    std::string playback;
    MgrConfig* config = _server ? _server->GetMgrConfig() : nullptr;
    // Declared outside the block so that the timer lives until exec returns.
    std::unique_ptr<QTimer> endCheck;
    if (config && config->GetString("session_playback", &playback) && !playback.empty()) {
        endCheck = std::make_unique<QTimer>();
        QObject::connect(endCheck.get(), &QTimer::timeout, [this] {
            const int code = CheckPlaybackEnd();
            // -1 means the session goes on, so the timer simply asks again at its next tick.
            if (code >= 0)
                QCoreApplication::exit(code);
        });
        endCheck->start(kPlaybackEndCheckMs);
    }
    return QCoreApplication::exec();
}

void HeadlessAppUI::RendererNotify(int code, const RenderProgress* progress)
{
    // Counted for CheckPlaybackEnd, which needs at least one finished frame before it saves.
    if (code == RenderProgress::kPostRenderFrame)
        ++_framesFinished;
    // A full pass of the main picture: a picture that waited for it is taken now.
    if (code == RenderProgress::kPostRenderPass && _picture.OnPass(progress, Events()))
        PostPictureSave();
}

void HeadlessAppUI::SyncBegin()
{
    _picture.OnNewScene();
}

int HeadlessAppUI::CheckPlaybackEnd()
{
    IPrismhostRPC* rpc = _server ? _server->GetRPC() : nullptr;
    // A render session's set-up still to run on this thread may yet start the renderer.
    if (!rpc || !rpc->IsPlaybackDone() || _setUpsPending.load() != 0)
        return -1;
    // A non-null rpc came from _server, so _server needs no further check below.
    IMgrEvents* events = _server->GetMgrEvents();
    const bool waiting = events && events->GetQueuedCount() != 0;
    // The picture is final only when no event is queued, no frame is running and at least one has
    // finished in this session.
    if (events && !waiting && !_server->IsFrameInProgress() && _framesFinished.load() != 0)
        return SavePlaybackPicture();
    // Nothing further comes from the recording: the picture can only come from a renderer that
    // runs (or was started paused, as a sync's end starts it).
    const char* why = nullptr;
    // With three events queued and the renderer stopped, nothing will ever take them, so the
    // playback fails; with the renderer running, the same queue only means waiting for another
    // tick.
    if (!events)
        why = "no record began a render session";
    else if (_server->GetRenderState() == IPrismhost::kStopped && (waiting || _framesFinished.load() == 0))
        why = "the renderer was never started for the last scene (its sync has no end)";
    if (!why)
        return -1;
    // A playback cut short still ends with 1, only without a second message.
    if (!rpc->IsPlaybackCutShort())
        if (Corvane::IMgrConsole* console = _server->GetMgrConsole())
            console->Error("Session playback ended without a finished picture: %s\n", why);
    return 1;
}

int HeadlessAppUI::SavePlaybackPicture()
{
    std::string file;
    if (MgrConfig* config = _server->GetMgrConfig())
        config->GetString("render_file", &file);
    // With no file asked for, reaching the end is success enough.
    if (file.empty())
        return 0;
    // The dot is kept: "out/a.exr" gives ".exr" and type 0. A name without a dot gives an empty
    // extension and type -1.
    const size_t dot = file.rfind('.');
    const int type = ImageTypeFromExtension(dot == std::string::npos ? std::string() : file.substr(dot));
    if (type < 0) {
        if (Corvane::IMgrConsole* console = _server->GetMgrConsole())
            console->Error("Cannot save %s: the name ends in none of .png, .jpg, .jpeg, .exr\n", file.c_str());
        return 1;
    }
    // Transparency is off here whatever the stored setting says; PostPictureSave follows the
    // setting.
    return _server->SaveImage(file, type, false) == 0 ? 0 : 1;
}

// Queued even when called on the main thread, so the work runs after the caller has returned and
// must capture what it needs by value. Without an application the work is dropped.
template <class Work>
void HeadlessAppUI::Post(Work work)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

void HeadlessAppUI::QueueClose()
{
    DropWaitingPicture();
    // Posted rather than called, so that work queued earlier, such as a picture save, runs before
    // the loop ends.
    Post([] { QCoreApplication::exit(0); });
}

void HeadlessAppUI::DropWaitingPicture()
{
    _picture.DropWaiting(_server ? _server->GetMgrConsole() : nullptr);
}

bool HeadlessAppUI::BeginRenderSession(const RenderSessionParams& params)
{
    // The frames and passes of an earlier session (its renderer is gone) are no picture of this one.
    _framesFinished = 0;
    _picture.OnNewScene();
    if (Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr)
        console->Info("Rendering %d x %d without a window\n", params.width, params.height);
    return true;
}

bool HeadlessAppUI::SetServerPlugin(IPrismhostPlugin* plugin)
{
    // Null or a disabled plug-in clears the current one and counts as success; one of the wrong
    // type is refused and the current one stays.
    if (!plugin || !plugin->IsEnabled()) {
        _rpcPlugin = nullptr;
        return true;
    }
    auto* rpcPlugin = dynamic_cast<IPrismhostRPCPlugin*>(plugin);
    if (!rpcPlugin || !rpcPlugin->IsServerPlugin()) {
        if (Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr)
            console->Error("Server plugin is of wrong type, expected HLServerRPCPlugin\n");
        return false;
    }
    _rpcPlugin = rpcPlugin;
    return true;
}

bool HeadlessAppUI::SetTranslatorPlugin(IPrismhostTranslatorPlugin* translator)
{
    _translator = translator;
    return true;
}

IPrismhostSettings* HeadlessAppUI::GetSettings()
{
    // Still owned here: null before Init and after Shutdown.
    return _settings.get();
}

void HeadlessAppUI::ImageSaved(int status, const std::string& path)
{
    Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr;
    // Zero is success. A failed save leaves the count and the last path as they were.
    if (status != 0) {
        if (console)
            console->Error("Could not save image %s: %s\n", path.c_str(), Corvane::Image::StatusText(status));
        return;
    }
    if (console)
        console->Info("Picture saved to %s\n", path.c_str());
    // The settings belong to the main thread; a save made by an event handler reports from the
    // render thread.
    auto remember = [this, path] {
        // Tested when the work runs, since Shutdown may have come between.
        if (_settings) {
            _settings->IncrementImageSaveCount();
            _settings->SetLastSavedImagePath(QString::fromStdString(path));
        }
    };
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application there is no loop to post to, so the work runs here.
    if (!application || QThread::currentThread() == application->thread())
        remember();
    else
        Post(remember);
}

void HeadlessAppUI::OnBeginRenderSession(const RenderSessionParams& params)
{
    // A stored window size (the size the user last had in the window, or one set for this run) wins,
    // as at the window's start; with none stored, or an empty one, the session's own size stands.
    RenderSessionParams session = params;
    // The key is tested first because GetWindowSize answers 640 x 480 when nothing is stored,
    // which would replace the session's size.
    if (_settings && _settings->contains("WindowSize") && !_settings->GetWindowSize().isEmpty())
        session = SessionStartup::AtStoredSize(params, _settings.get());
    // A host session asks for far more passes than a played-back one wants to wait for.
    MgrConfig* config = _server ? _server->GetMgrConfig() : nullptr;
    int maxPasses = 0;
    // The option can only lower the limit: a session of 1000 passes becomes 50 with 50, and stays
    // 1000 with 5000.
    if (config && config->IsGiven("max_passes") && config->GetInt("max_passes", &maxPasses)) {
        // No pass at all is no cap: it would end every frame before its first pass.
        if (maxPasses > 0)
            session.maxPasses = std::min(session.maxPasses, maxPasses);
        else if (Corvane::IMgrConsole* console = _server->GetMgrConsole())
            console->Warning("Option max_passes %d is out of range; the session's %d passes are used\n", maxPasses,
                             session.maxPasses);
    }
    DropWaitingPicture();
    // Raised before scheduling, because the set-up may run inside Schedule and lower it again.
    ++_setUpsPending;
    SessionStartup::Schedule(
        _server, _rpcPlugin != nullptr, [this, session] { InitRenderingComponents(session); },
        [this, session] { Post([this, session] { InitRenderingComponents(session); }); });
}

void HeadlessAppUI::InitRenderingComponents(const RenderSessionParams& params)
{
    const bool started = SessionStartup::Run(_server, _rpcPlugin != nullptr, params, nullptr, nullptr);
    // Lowered only after the set-up has run, and on failure too, so CheckPlaybackEnd cannot judge
    // a session that is half set up.
    --_setUpsPending;
    if (!started)
        QCoreApplication::exit(1);
}

void HeadlessAppUI::Ignored(const char* command)
{
    if (Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr)
        console->Verbose("%s: no window to show it in\n", command);
}

void HeadlessAppUI::SetCameraState(const void*, uint32_t) { Ignored("SetCameraState"); }
void HeadlessAppUI::ShowSyncLost() { Ignored("ShowSyncLost"); }
void HeadlessAppUI::ShowNotificationsDialog() { Ignored("ShowNotificationsDialog"); }
void HeadlessAppUI::TogglePin() { Ignored("TogglePin"); }
void HeadlessAppUI::ToggleSceneLock() { Ignored("ToggleSceneLock"); }
void HeadlessAppUI::ApertureStepUp() { Ignored("ApertureStepUp"); }
void HeadlessAppUI::ApertureStepDown() { Ignored("ApertureStepDown"); }
void HeadlessAppUI::ShowWindow() { Ignored("ShowWindow"); }
void HeadlessAppUI::ShowAboutDialog() { Ignored("ShowAboutDialog"); }
void HeadlessAppUI::StartTutorial() { Ignored("StartTutorial"); }
// The stored settings stay as they are.
void HeadlessAppUI::ResetSettings() { Ignored("ResetSettings"); }
void HeadlessAppUI::SetHostViewSize(int, int) { Ignored("SetHostViewSize"); }
void HeadlessAppUI::SetProgressValue(int) { Ignored("SetProgressValue"); }

int HeadlessAppUI::ImageTypeFromExtension(const std::string& extension)
{
    return SessionStartup::PictureTypeFromExtension(extension);
}

std::string HeadlessAppUI::NextPicturePath()
{
    std::string file;
    if (MgrConfig* config = _server ? _server->GetMgrConfig() : nullptr)
        config->GetString("render_file", &file);
    // Without settings the result may be empty, which PostPictureSave takes as nothing to do.
    if (!file.empty() || !_settings)
        return file;
    return SessionStartup::NextFreePicturePath(*_settings);
}

IMgrEvents* HeadlessAppUI::Events()
{
    return _server ? _server->GetMgrEvents() : nullptr;
}

void HeadlessAppUI::TakePicture()
{
    // When Ask answers false the request stays open, and RendererNotify posts the save after a
    // later pass.
    if (!_picture.Ask(Events())) {
        if (Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr)
            console->Verbose("The picture is taken when the scene's first pass has finished\n");
        return;
    }
    PostPictureSave();
}

void HeadlessAppUI::PostPictureSave()
{
    // The save runs on the main thread: neither the request thread nor the render thread may wait
    // for it.
    Post([this] {
        // The path is chosen when the work runs, on the thread the settings belong to.
        const std::string path = NextPicturePath();
        if (path.empty() || !_server)
            return;
        const size_t dot = path.rfind('.');
        const int type = ImageTypeFromExtension(dot == std::string::npos ? std::string() : path.substr(dot));
        _server->SaveImage(path, type, _settings && _settings->GetImageSaveAlpha());
    });
}
