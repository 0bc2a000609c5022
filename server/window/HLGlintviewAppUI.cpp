#include "server/window/HLGlintviewAppUI.h"

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "server/engine/HLSettings.h"
#include "server/engine/IHLTranslator.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostPlugin.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/RenderProgress.h"
#include "server/engine/RenderSize.h"
#include "server/engine/SessionStartup.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/ToneMapChain.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/IPrismhostTranslatorPlugin.h"
#include "server/engine/PrismhostConstants.h"
#include "server/shared/PhostWorkerThread.h"
#include "server/shared/TalEvents.h"
#include "server/stats/SceneChangeStats.h"
#include "server/window/BorderlessWindow.h"
#include "server/window/ExposureWindow.h"
#include "server/window/GlintviewWindow.h"
#include "server/window/HLAboutDialog.h"
#include "server/window/HLModalDialogBase.h"
#include "server/window/HLNotificationsDialog.h"
#include "server/engine/MgrPath.h"
#include "server/window/ShellHelpers.h"
#include "server/window/WindowResources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFormLayout>
#include <QPointer>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifndef CORVANE_STATS_SITE_DOMAIN
#define CORVANE_STATS_SITE_DOMAIN ""
#endif

namespace {

// Each battery notice is shown once per run of the program, however often the source changes.
std::atomic<bool> g_pinnedNoticeDue{true};
std::atomic<bool> g_lockedNoticeDue{true};

const uint32_t kBackChannelSceneLocked = 39;
const uint32_t kBackChannelSceneUnlocked = 40;
const uint32_t kBackChannelSync = 41;
const uint32_t kBackChannelCancel = 42;
const uint32_t kBackChannelPinned = 43;
const uint32_t kBackChannelFocusSplit = 47;

class SizeStatisticsEvent : public TalStats::TalStatsEvent
{
public:
    SizeStatisticsEvent(const char* reason, const std::string& size, const std::string& count)
        : TalStatsEvent("size", reason, size.c_str(), count.c_str(), 3)
    {
        MutableFields()["vp"] = size;
    }
};

}

QString GetImageErrorText(int code)
{
    static const char* const texts[] = {"OK/No error", "Bad filename", "Unsupported",  "Invalid Params",
                                        "Failed read", "Failed write", "Bad data",     "Failed resize",
                                        "Out of memory", "Failed convert"};
    if (code == -1)
        return QCoreApplication::translate("HLGlintviewAppUIQtProxy", "Unknown");
    if (code < 0 || code > 9)
        return QString();
    return QCoreApplication::translate("HLGlintviewAppUIQtProxy", texts[code]);
}

std::string ShutterLabel(int type, bool alpha)
{
    static const char* const names[] = {"exr", "png", "jpg", "tga", "bmp", "tif", "png16", "tif16"};
    std::string label = type >= 0 && type < 8 ? names[type] : "unknown";
    if (alpha && label != "jpg")
        label += "A";
    return label;
}

void HandleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* format = nullptr;
    switch (type)
    {
    case QtDebugMsg: format = "QT Debug: %s (%s:%u, %s)\n"; break;
    case QtWarningMsg: format = "QT Warning: %s (%s:%u, %s)\n"; break;
    case QtCriticalMsg: format = "QT Critical: %s (%s:%u, %s)\n"; break;
    case QtFatalMsg: format = "QT Fatal: %s (%s:%u, %s)\n"; break;
    default: return;
    }
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, format, text.constData(), context.file ? context.file : "", unsigned(context.line),
                 context.function ? context.function : "");
}

void PowerSourceCallback::PowerSourceChanged(int source) { _appUI->SetOnBattery(source == PowerSourceBattery); }

HLGlintviewAppUI::HLGlintviewAppUI() : _proxy(std::make_unique<HLGlintviewAppUIQtProxy>(this))
{
    _saves.setMaxThreadCount(1);
}

HLGlintviewAppUI::~HLGlintviewAppUI() { Shutdown(); }

void HLGlintviewAppUI::WaitForSaves() { _saves.waitForDone(); }

void HLGlintviewAppUI::ResetBatteryNotices()
{
    g_pinnedNoticeDue = true;
    g_lockedNoticeDue = true;
}

void HLGlintviewAppUI::SetSettingsStore(std::unique_ptr<HLSettings> settings) { _settings = std::move(settings); }

void HLGlintviewAppUI::SetPowerListener(std::unique_ptr<PowerStateListener> listener)
{
    _powerListener = std::move(listener);
}

void HLGlintviewAppUI::ConsoleError(const char* text)
{
    if (_server && _server->GetMgrConsole())
        _server->GetMgrConsole()->Error(L"%hs", text);
    else
        std::fputs(text, stderr);
}

bool HLGlintviewAppUI::Init(IPrismhost* server, int argc, char** argv)
{
    _server = server;
    // Qt's plug-ins installed with the program come first.
    if (MgrPath* paths = _server ? _server->GetMgrPath() : nullptr)
    {
        QString folder = QString::fromStdString(paths->GetExeFolder());
        while (folder.endsWith('/'))
            folder.chop(1);
        if (!folder.isEmpty())
            QCoreApplication::addLibraryPath(folder + "/plugins");
    }
    qInstallMessageHandler(HandleQtMessage);
    QCoreApplication::setOrganizationName("Velmora Technologies");
    QCoreApplication::setApplicationName("Glintview For Hexloft");
    // The product's web domain is a build setting, shared with the statistics side (empty by default).
    QCoreApplication::setOrganizationDomain(QStringLiteral(CORVANE_STATS_SITE_DOMAIN));
    if (!_settings)
        _settings = std::make_unique<HLSettings>();
    HoldStoredSizes();
    HoldStoredChoices();
    _startupEventType = QEvent::registerEventType();
    // The application's icon comes from the window's images.
    InitWindowResources();
    if (!QCoreApplication::instance())
    {
        static int storedArgc;
        storedArgc = argc;
        _application = std::make_unique<HLApplication>(this, _startupEventType, storedArgc, argv);
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    {
        ConsoleError("Error creating QApplication\n");
        return false;
    }
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    InstallTranslations(QLocale::system());
    // The log file opens as the event loop's first piece of work.
    PostStartupEvent(StartupBeginLog, RenderSessionParams(), 2);
    _pinned = _settings->GetPinWindow();
    return true;
}

void HLGlintviewAppUI::HoldStoredSizes()
{
    // The window takes its size and its favourites from the store as they stand, and a size edited
    // by hand may be any pair of ints: a window of 100000 pixels a side had no picture to paint
    // into. They keep to the sizes the server renders, as the session's own size does.
    Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr;
    const auto hold = [console](QSize size, const char* what) {
        int width = size.width();
        int height = size.height();
        return RenderSize::Clamp(width, height, what, console) ? std::optional<QSize>() : QSize(width, height);
    };
    // A line of the settings file cut short or edited into a word ("@Size(abc") reads as no size at
    // all, (-1, -1), which held as above gave the smallest window: such a value goes, so that the
    // key reads as its default, as a size never stored does.
    const auto forgetUnreadable = [this, console](const char* key, const std::string& what,
                                                  const std::function<QSize()>& read) {
        if (!_settings->contains(key) || _settings->value(key).userType() == QMetaType::QSize)
            return;
        _settings->remove(key);
        const QSize size = read();
        if (console)
            console->Warning("%s is not a size; %dx%d is used\n", what.c_str(), size.width(), size.height());
    };
    // A size not stored reads as its default, which is in range: nothing is written for it.
    forgetUnreadable("WindowSize", "Stored window size", [this] { return _settings->GetWindowSize(); });
    if (const auto held = hold(_settings->GetWindowSize(), "Stored window size"))
        _settings->SetWindowSize(*held);
    for (int index = 0; index < 3; ++index) {
        const std::string what = "Stored favourite size " + std::to_string(index + 1);
        forgetUnreadable(("WindowSizeFav" + std::to_string(index + 1)).c_str(), what,
                         [this, index] { return _settings->GetWindowSizeFav(index); });
        if (const auto held = hold(_settings->GetWindowSizeFav(index), what.c_str()))
            _settings->SetWindowSizeFav(*held, index);
    }
}

void HLGlintviewAppUI::HoldStoredChoices()
{
    Corvane::IMgrConsole* console = _server ? _server->GetMgrConsole() : nullptr;
    // A quality edited by hand past the three the window has would leave it following none: no
    // ring chosen, no time on the task bar and "Calculating..." for good. It starts at the default.
    const int quality = _settings->GetQualitySelection();
    if (quality < QualityLow || quality > QualityHigh)
    {
        if (console)
            console->Warning("Stored quality selection %d is out of range; %d is used\n", quality, int(QualityMid));
        _settings->SetQualitySelection(QualityMid);
    }
    SessionStartup::HoldStoredPictureCount(*_settings, console);
}

void HLGlintviewAppUI::BeginLog()
{
    const std::string folder = GetUserDataFolder();
    if (folder.empty() || !_server)
        return;
    if (_server->OpenLogFile("HexloftGlintviewLog.html", folder, "Glintview for Hexloft Log"))
    {
        if (Corvane::IMgrConsole* console = _server->GetMgrConsole())
            console->Info(L"Begin logging to %hs\n", folder.c_str());
    }
}

bool HLGlintviewAppUI::InstallTranslations(const QLocale& locale)
{
    for (auto* translator : {&_qtTranslator, &_uiTranslator})
        if (*translator)
        {
            QCoreApplication::removeTranslator(translator->get());
            translator->reset();
        }
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(locale, "qt_", "", ":locale") && QCoreApplication::installTranslator(qt.get()))
        _qtTranslator = std::move(qt);
    auto ui = std::make_unique<QTranslator>();
    if (ui->load(locale, "hlglv_", "", ":locale") && QCoreApplication::installTranslator(ui.get()))
        _uiTranslator = std::move(ui);
    return _uiTranslator != nullptr;
}

void HLGlintviewAppUI::Shutdown()
{
    // A picture being written still reports to the window and the settings; one being mapped again
    // is posted to the window.
    WaitForPictures();
    if (_settings)
    {
        _settings->SetVersionMajor(kProgramVersionMajor);
        _settings->SetVersionMinor(kProgramVersionMinor);
        _settings->SetVersionBuild(kProgramVersionBuild);
    }
    _mainWindow.reset();
    _materialWindow.reset();
    _exposureWindow.reset();
    _powerListener.reset();
    _powerCallback.reset();
    _settings.reset();
    for (auto* translator : {&_qtTranslator, &_uiTranslator})
        if (*translator && QCoreApplication::instance())
            QCoreApplication::removeTranslator(translator->get());
    _qtTranslator.reset();
    _uiTranslator.reset();
    _application.reset();
}

int HLGlintviewAppUI::Run() { return QCoreApplication::instance() ? QCoreApplication::exec() : 0; }

void HLGlintviewAppUI::QueueClose()
{
    DropWaitingPicture();
    if (_mainWindow)
        emit _mainWindow->QueuedCloseSignal();
}

void HLGlintviewAppUI::DropWaitingPicture()
{
    _picture.DropWaiting(_server ? _server->GetMgrConsole() : nullptr);
}

bool HLGlintviewAppUI::BeginRenderSession(const RenderSessionParams&)
{
    // A save of the session before reads its frame buffer, which the new session replaces, and so
    // does a picture being mapped again.
    WaitForPictures();
    // An earlier session's passes (its renderer is gone) are no picture of this one.
    _picture.OnNewScene();
    if (_mainWindow)
        _mainWindow->OnBeginRenderSession();
    return true;
}

bool HLGlintviewAppUI::SetServerPlugin(IPrismhostPlugin* plugin)
{
    if (!plugin || !plugin->IsServerPlugin())
    {
        _rpcPlugin = nullptr;
        return true;
    }
    _rpcPlugin = dynamic_cast<IPrismhostRPCPlugin*>(plugin);
    if (!_rpcPlugin)
    {
        ConsoleError("Server plugin is of wrong type, expected HLServerRPCPlugin\n");
        return false;
    }
    return true;
}

bool HLGlintviewAppUI::SetTranslatorPlugin(IPrismhostTranslatorPlugin* translator)
{
    // A new translator builds its own chain: the exposure window lets go of the old one's tone map,
    // and a picture being mapped again through that chain is done first.
    if (translator != _translator)
        DetachExposureWindow();
    WaitForToneMapChange();
    _translator = nullptr;
    _hlTranslator = nullptr;
    if (!translator)
        return true;
    _hlTranslator = dynamic_cast<IHLTranslator*>(translator);
    if (!_hlTranslator)
    {
        ConsoleError("Translator plugin is of wrong type, expected HLTranslatorPlugin\n");
        return true;
    }
    _translator = translator;
    return true;
}

IPrismhostSettings* HLGlintviewAppUI::GetSettings() { return _settings.get(); }

void HLGlintviewAppUI::PostToWindow(int kind, int priority)
{
    if (_mainWindow)
        QCoreApplication::postEvent(_mainWindow.get(), CreateWindowEvent(kind), priority);
}

void HLGlintviewAppUI::SyncBegin()
{
    _picture.OnNewScene();
    PostToWindow(::SyncBegin);
}
void HLGlintviewAppUI::SyncEnd() { PostToWindow(::SyncEnd); }
void HLGlintviewAppUI::ImageSaveStarted() { PostToWindow(PictureFlash); }
void HLGlintviewAppUI::ShowSyncLost() { PostToWindow(SyncLost); }
void HLGlintviewAppUI::TakePicture()
{
    // Before a pass that shows the scene as the host sent it has finished, the window has no
    // picture of it: the request waits.
    if (_picture.Ask(_server ? _server->GetMgrEvents() : nullptr))
        PostToWindow(::TakePicture);
}
void HLGlintviewAppUI::TogglePin() { PostToWindow(::TogglePin, Qt::HighEventPriority); }
void HLGlintviewAppUI::ToggleSceneLock() { PostToWindow(::ToggleSceneLock, Qt::HighEventPriority); }
void HLGlintviewAppUI::ApertureStepUp() { PostToWindow(::ApertureStepUp); }
void HLGlintviewAppUI::ApertureStepDown() { PostToWindow(::ApertureStepDown); }
void HLGlintviewAppUI::ShowWindow() { PostToWindow(::ShowWindow); }
void HLGlintviewAppUI::ResetSettings() { PostToWindow(::ResetSettings); }
void HLGlintviewAppUI::ShowNotificationsDialog() { PostStartupEvent(StartupNotificationsDialog); }
void HLGlintviewAppUI::ShowAboutDialog() { PostStartupEvent(StartupAboutDialog); }

bool HLGlintviewAppUIQtProxy::event(QEvent* event)
{
    if (event->type() != QEvent::Type(_appUI->StartupEventType()))
        return QObject::event(event);
    _appUI->HandleStartupEvent(static_cast<StartupEvent&>(*event));
    event->accept();
    return true;
}

void HLGlintviewAppUI::PostStartupEvent(StartupEventKind kind, const RenderSessionParams& params, int priority)
{
    // The plug-in's own application runs them; under someone else's (a test's) the proxy does.
    QObject* target = _application ? static_cast<QObject*>(_application.get()) : _proxy.get();
    QCoreApplication::postEvent(target, new StartupEvent(_startupEventType, kind, params), priority);
}

void HLGlintviewAppUI::HandleStartupEvent(const StartupEvent& event)
{
    switch (event.kind)
    {
    case StartupBeginLog: BeginLog(); break;
    case StartupInitRendering: InitRenderingComponents(event.params); break;
    case StartupNotificationsDialog: RunNotificationsDialog(); break;
    case StartupAboutDialog: RunAboutDialog(); break;
    }
}

bool HLGlintviewAppUI::MayOpenDialog()
{
    // A modal window of someone else's (a message box the window runs itself) keeps its turn; one of
    // ours gives way to the new request.
    if (QApplication::activeModalWidget())
    {
        if (!_activeDialog)
            return false;
        _activeDialog->reject();
    }
    return true;
}

void HLGlintviewAppUI::RunDialog(QDialog& dialog)
{
    _activeDialog = &dialog;
    dialog.exec();
    _activeDialog = nullptr;
    if (!_mainWindow)
        quitProgram();
}

void HLGlintviewAppUI::RunAboutDialog()
{
    if (!MayOpenDialog())
        return;
    RestoreMainWindow();
    MgrPath* paths = _server ? _server->GetMgrPath() : nullptr;
    const QString folder = paths ? QString::fromStdString(paths->GetCorvaneBinPath())
                                 : QCoreApplication::applicationDirPath();
    HLAboutDialog dialog(folder, _mainWindow.get());
    RunDialog(dialog);
}

void HLGlintviewAppUI::RunNotificationsDialog()
{
    if (!MayOpenDialog() || !_settings)
        return;
    RestoreMainWindow();
    const bool updates = _settings->GetUpdateNoticesOn();
    const bool announcements = _settings->GetAnnouncementsOn();
    const bool stats = _settings->GetCollectStatsOn();
    // The page of the configured site, with the link query; none without a site.
    TalStats::PhostWorkerThread* worker = _stats;
    HLNotificationsDialog dialog(_settings.get(), updates, announcements, stats, _mainWindow.get(), [worker] {
        return SitePageUrl(worker, "/api/v1/config/hexloft/download/", true).toString(QUrl::FullyEncoded).toStdString();
    });
    _activeDialog = &dialog;
    dialog.exec();
    _activeDialog = nullptr;
    const bool statsNow = dialog.IsCollectStatsChecked();
    if (statsNow != stats)
    {
        // Turning statistics off still tells the statistics site once; the stored opt-out then
        // stops everything after it.
        if (statsNow)
            _settings->SetCollectStatsOn(true);
        PostStatistics("userprefs", "statistics", "", statsNow ? "1" : "0");
        if (!statsNow)
            _settings->SetCollectStatsOn(false);
    }
    if (dialog.IsAutoUpdateChecked() != updates)
    {
        PostStatistics("userprefs", "updates", "", dialog.IsAutoUpdateChecked() ? "1" : "0");
        _settings->SetUpdateNoticesOn(dialog.IsAutoUpdateChecked());
    }
    if (dialog.IsAnnouncementsChecked() != announcements)
    {
        PostStatistics("userprefs", "notifications", "", dialog.IsAnnouncementsChecked() ? "1" : "0");
        _settings->SetAnnouncementsOn(dialog.IsAnnouncementsChecked());
    }
    if (!_mainWindow)
        quitProgram();
}

void HLGlintviewAppUI::StartTutorial()
{
    if (!_mainWindow)
        return;
    QMetaObject::invokeMethod(_mainWindow.get(), [this] { RestoreMainWindow(); }, Qt::QueuedConnection);
    PostToWindow(::StartTutorial);
}

void HLGlintviewAppUI::SetHostViewSize(int width, int height)
{
    if (!_mainWindow)
        return;
    GlintviewWindowEvent* event = CreateWindowEvent(HostViewSize);
    event->hostViewSize = QSize(width, height);
    PostWindowEvent(_mainWindow.get(), event);
}

void HLGlintviewAppUI::SetProgressValue(int percent)
{
    if (!_mainWindow)
        return;
    GlintviewWindowEvent* event = CreateWindowEvent(ProgressValue);
    event->progressValue = percent;
    PostWindowEvent(_mainWindow.get(), event);
}

void HLGlintviewAppUI::SetCameraState(const void* payload, uint32_t length)
{
    // Aperture, focus x and y, exposure x and y (five f32) and the linkage byte.
    if (!_mainWindow || !payload || length < 21)
        return;
    const auto* bytes = static_cast<const unsigned char*>(payload);
    float values[5];
    std::memcpy(values, bytes, sizeof(values));
    GlintviewWindowEvent* event = CreateWindowEvent(CameraState);
    event->aperture = values[0];
    event->focusPoint = QPointF(values[1], values[2]);
    event->exposurePoint = QPointF(values[3], values[4]);
    event->linked = bytes[20] != 0;
    PostWindowEvent(_mainWindow.get(), event);
}

void HLGlintviewAppUI::OnBeginRenderSession(const RenderSessionParams& params)
{
    DropWaitingPicture();
    const RenderSessionParams session = SessionStartup::AtStoredSize(params, _settings.get());
    SessionStartup::Schedule(
        _server, _rpcPlugin != nullptr, [this, session] { InitRenderingComponents(session); },
        [this, session] { PostStartupEvent(StartupInitRendering, session, 2); });
}

void HLGlintviewAppUI::InitRenderingComponents(const RenderSessionParams& params)
{
    // A session that starts again first puts the old one away, its frame buffer with it: a picture
    // asked for before is written first, as at a close (a host that took a picture and opened its
    // next model at once had the save fail with "no render session" and a "Could not save image").
    // A picture being mapped again reads the old session's display the same way.
    WaitForPictures();
    // A session that starts again rebuilds the chain: nothing may edit the old one's tone map.
    DetachExposureWindow();
    // A step that fails ends the server rather than leaving the dispatch paused with a growing queue.
    if (!SessionStartup::Run(
            _server, _rpcPlugin != nullptr, params, [this] { return CreateMaterialWindow() && CreateMainWindow(); },
            [this] { return CreateExposureWindow() && CreatePowerListener(); }))
        QCoreApplication::exit(1);
}

void HLGlintviewAppUI::RendererNotify(int code, const RenderProgress* progress)
{
    // The frame is marked finished before this: a change that came after its last map found it
    // under way and was left to a next pass, which may never come (the render has reached its
    // passes or its time). The GUI thread, where every re-map is asked for and where the session
    // closes after waiting for it, asks for this one too.
    if (code == RenderProgress::kPostRenderFrame)
    {
        if (_toneChanges.load() != _toneChangesShown.load())
            QMetaObject::invokeMethod(_proxy.get(), [this] { ShowUnshownToneMapChange(); }, Qt::QueuedConnection);
        return;
    }
    if (code != RenderProgress::kPostRenderPass)
        return;
    // Without a record the translator asks for the picture again (its tone map changed between
    // frames): no pass finished, so no estimate either.
    if (!progress)
    {
        PostDisplayImage();
        return;
    }
    _lastPass = progress->pass;
    PostDisplayImage();
    // A picture that waited for a full pass of the scene as the host sent it: the window has its
    // image now.
    if (_picture.OnPass(progress, _server ? _server->GetMgrEvents() : nullptr))
        PostToWindow(::TakePicture);
    QualityEstimates quality;
    if (!_mainWindow || !_translator || !ReadQualityEstimates(_translator->GetToneMap(), &quality))
        return;
    GlintviewWindowEvent* event = CreateWindowEvent(::QualityEstimates);
    for (int q = 0; q < 3; ++q)
    {
        event->estimates[q] = quality.estimates[q];
        event->reliable[q] = quality.reliable[q];
    }
    // The whole pass, as the variance test counts its elapsed time.
    event->passTime = progress->totalMs;
    PostWindowEvent(_mainWindow.get(), event);
}

bool HLGlintviewAppUI::ReadQualityEstimates(Corvane::Render::IToneMap* toneMap, QualityEstimates* out)
{
    if (!toneMap || toneMap->GetName() != "ToneMapCascaded")
        return false;
    auto* chain = dynamic_cast<Corvane::Render::ToneMapChain*>(toneMap);
    if (!chain)
        return false;
    Corvane::Render::IToneMap* variance = nullptr;
    for (int i = 0; i < chain->GetNumToneMaps() && !variance; ++i)
        if (Corvane::Render::IToneMap* entry = chain->GetToneMap(i); entry && entry->GetName() == "ToneMapVarianceTest")
            variance = entry;
    Corvane::Render::ParamBlock* params = variance ? variance->Parameters() : nullptr;
    if (!params)
        return false;
    for (int q = 0; q < 3; ++q)
    {
        const std::string n = std::to_string(q);
        const float estimate = params->GetValue<float>("ETA_Q" + n);
        out->estimates[q] = estimate;
        // Without the flag a huge estimate means "not known yet".
        out->reliable[q] = params->GetParamBase("is_ETA_reliable_Q" + n)
                               ? params->GetValue<bool>("is_ETA_reliable_Q" + n)
                               : estimate < 1e15f;
    }
    return true;
}

QImage HLGlintviewAppUI::BottomUpImage(Corvane::Render::IDisplayDataServer* display, Corvane::Render::IToneMap* toneMap)
{
    if (!display || display->GetWidth() <= 0 || display->GetHeight() <= 0)
        return QImage();
    QImage image(display->GetWidth(), display->GetHeight(), QImage::Format_ARGB32);
    if (image.isNull() || !display->GetBytes(toneMap, 0.0f, image.bits(), 3, 4))
        return QImage();
    // Mirrored in place, row pairs swapped, and the alpha looked at on the way, while the rows are
    // in the cache anyway. A picture handed over as plain ARGB32 is scanned for alpha and converted
    // by the pixmap on the window's thread (a 4K picture read and written once more there at every
    // pass); this way it arrives in the format it is drawn in.
    const int height = image.height();
    const int width = image.width();
    quint32 alpha = 0xff000000u;
    for (int top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
        auto* upper = reinterpret_cast<quint32*>(image.scanLine(top));
        auto* lower = reinterpret_cast<quint32*>(image.scanLine(bottom));
        int x = 0;
#if defined(__SSE2__)
        __m128i both = _mm_set1_epi32(-1);
        for (; x + 4 <= width; x += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + x));
            both = _mm_and_si128(both, _mm_and_si128(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(upper + x), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lower + x), a);
        }
        alignas(16) quint32 lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), both);
        alpha &= lanes[0] & lanes[1] & lanes[2] & lanes[3];
#endif
        for (; x < width; ++x) {
            const quint32 a = upper[x];
            const quint32 b = lower[x];
            alpha &= a & b;
            upper[x] = b;
            lower[x] = a;
        }
    }
    alpha &= 0xff000000u;
    // Opaque: the very bytes are RGB32 (0xffRRGGBB), drawn as a plain copy. Translucent: what the
    // pixmap made of it before, premultiplied in place.
    if (alpha == 0xff000000u) {
        image.reinterpretAsFormat(QImage::Format_RGB32);
        return image;
    }
    return std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void HLGlintviewAppUI::PostDisplayImage(bool onlyUnshown)
{
    if (!_mainWindow || !_server)
        return;
    std::lock_guard<std::mutex> hold(_mapLock);
    // Counted before the map reads the tone map: a change that lands during the map may be missed
    // by it, never counted as shown.
    const uint64_t changes = _toneChanges.load();
    if (onlyUnshown && changes == _toneChangesShown.load())
        return;
    QImage image = BottomUpImage(_server->GetImage(), _translator ? _translator->GetToneMap() : nullptr);
    if (image.isNull())
        return;
    GlintviewWindowEvent* event = CreateWindowEvent(DisplayImage);
    event->image = std::move(image);
    PostWindowEvent(_mainWindow.get(), event);
    _toneChangesShown = changes;
}

// ---- the window's requests -----------------------------------------------------------------

void HLGlintviewAppUI::SendPinned()
{
    if (!_rpcPlugin)
        return;
    const unsigned char pinned = _pinned ? 1 : 0;
    _rpcPlugin->SendMessage(kBackChannelPinned, &pinned, 1);
}

bool HLGlintviewAppUI::IsSceneLocked() { return _rpcPlugin ? _rpcPlugin->IsDetached() : _sceneLocked; }

void HLGlintviewAppUI::SetSceneLocked(bool locked)
{
    if (locked == IsSceneLocked())
        return;
    _sceneLocked = locked;
    if (_rpcPlugin)
        _rpcPlugin->SendMessage(locked ? kBackChannelSceneLocked : kBackChannelSceneUnlocked, nullptr, 0);
    UpdateRenderHold();
}

bool HLGlintviewAppUI::RequestSync() { return _rpcPlugin && _rpcPlugin->SendMessage(kBackChannelSync, nullptr, 0); }

bool HLGlintviewAppUI::RequestCancel()
{
    return _rpcPlugin && _rpcPlugin->SendMessage(kBackChannelCancel, nullptr, 0);
}

void HLGlintviewAppUI::SetFocusLinked(bool linked)
{
    if (!_rpcPlugin)
        return;
    PostStatistics("focus", "split", linked ? "0" : "1", "");
    const unsigned char split = linked ? 0 : 1;
    _rpcPlugin->SendMessage(kBackChannelFocusSplit, &split, 1);
}

void HLGlintviewAppUI::SavePicture(const std::string& path, int type, bool alpha)
{
    PostStatistics("button", "shutter", ShutterLabel(type, alpha).c_str(), std::to_string(_lastPass.load()));
    if (!_server)
        return;
    // Off the GUI thread: the save waits for the pass under way (the render lock) and then maps,
    // converts and encodes the whole picture, seconds for a large one, while the window must keep
    // drawing and answering. The server reports the result through ImageSaved (once: the count
    // advances by one picture), which hands it to the GUI thread. The session does not close, and
    // the plug-in does not go, before the save has ended (WaitForSaves).
    IPrismhost* server = _server;
    _saves.start([server, path, type, alpha] { server->SaveImage(path, type, alpha); });
}

void HLGlintviewAppUI::ImageSaved(int result, const std::string& path)
{
    // The settings belong to the GUI thread; a save applied as an event reports from the render thread.
    auto remember = [this, path] {
        if (_settings)
        {
            _settings->IncrementImageSaveCount();
            _settings->SetLastSavedImagePath(QString::fromStdString(path));
        }
    };
    if (result == 0)
    {
        if (QThread::currentThread() == _proxy->thread())
            remember();
        else
            QMetaObject::invokeMethod(_proxy.get(), remember, Qt::QueuedConnection);
    }
    if (!_mainWindow)
        return;
    GlintviewWindowEvent* event = CreateWindowEvent(::ImageSaved);
    event->result = result;
    event->path = path;
    PostWindowEvent(_mainWindow.get(), event);
    if (result == 0)
        return;
    // The message box belongs to the GUI thread, whichever thread applied the save.
    QPointer<GlintviewWindow> window(_mainWindow.get());
    QMetaObject::invokeMethod(
        _mainWindow.get(),
        [this, window, result] {
            if (!window)
                return;
            HLMessageBox box(window, QCoreApplication::translate("HLGlintviewAppUIQtProxy", "Could not save image"));
            box.SetText(GetImageErrorText(result));
            box.GetCancelButton()->hide();
            RunMessageBox(box);
        },
        Qt::QueuedConnection);
}

void HLGlintviewAppUI::SetRenderSize(const QSize& size)
{
    if (_translator)
        _translator->SetRenderSize(size.width(), size.height());
}

void HLGlintviewAppUI::BeginRenderSizeChange()
{
    if (_translator)
        _translator->BeginRenderSizeChange();
}

void HLGlintviewAppUI::EndRenderSizeChange()
{
    if (_translator)
        _translator->EndRenderSizeChange();
}

void HLGlintviewAppUI::SendRenderSizeStatistics(const RenderSizeChange& change)
{
    if (!_translator || !_stats)
        return;
    const std::string size = std::to_string(change.size.width()) + "x" + std::to_string(change.size.height());
    _stats->PostEvent(new SizeStatisticsEvent(SizeChangeReasonName(change.reason), size,
                                              std::to_string(change.interactions)),
                      false);
}

// The camera's settings go to the host and become scene events, applied on the render thread.

void HLGlintviewAppUI::SetFStop(float aperture)
{
    if (_hlTranslator)
        _hlTranslator->SetFStop(aperture);
}

void HLGlintviewAppUI::ToneParamsChanged()
{
    // The window is only touched on its own thread, and the calling thread never waits for it; a
    // call still queued when the plug-in goes is dropped with the proxy.
    QMetaObject::invokeMethod(
        _proxy.get(),
        [this] {
            if (_exposureWindow)
                _exposureWindow->ShowParamValues();
        },
        Qt::QueuedConnection);
}

void HLGlintviewAppUI::SetDOFEnabled(bool on)
{
    if (_hlTranslator)
        _hlTranslator->SetDOFEnabled(on);
}

void HLGlintviewAppUI::SetExposureRegion(double x, double y)
{
    if (_hlTranslator)
        _hlTranslator->SetExposureRegion(float(x), float(y));
}

void HLGlintviewAppUI::SetFocusPoint(double x, double y, bool dofOn)
{
    if (_hlTranslator)
        _hlTranslator->SetFocusPoint(float(x), float(y), dofOn);
}

int HLGlintviewAppUI::RunMessageBox(HLMessageBox& box)
{
    _activeDialog = &box;
    const int result = box.exec();
    _activeDialog = nullptr;
    return result;
}

// ---- keep-on-top ---------------------------------------------------------------------------

void HLGlintviewAppUI::ApplyKeepOnTop(bool on)
{
    SetWindowTopmost(_materialWindow.get(), on);
    SetWindowTopmost(_exposureWindow.get(), on);
    SetWindowTopmost(_mainWindow.get(), on);
}

void HLGlintviewAppUI::SetPinned(bool pinned)
{
    ApplyKeepOnTop(pinned);
    if (pinned != _pinned)
    {
        _pinned = pinned;
        UpdateRenderHold();
        SendPinned();
    }
    if (_normalWindowLevelAssertionCount == 0 && _settings)
        _settings->SetPinWindow(pinned);
}

void HLGlintviewAppUI::SuspendKeepOnTop()
{
    if (_normalWindowLevelAssertionCount == 0)
        ApplyKeepOnTop(false);
    ++_normalWindowLevelAssertionCount;
}

void HLGlintviewAppUI::ResumeKeepOnTop()
{
    --_normalWindowLevelAssertionCount;
    CORVANE_ASSERT(_normalWindowLevelAssertionCount >= 0, "keep-on-top resumed more often than suspended");
    if (_normalWindowLevelAssertionCount < 0)
        _normalWindowLevelAssertionCount = 0;
    else if (_normalWindowLevelAssertionCount == 0 && _pinned)
        ApplyKeepOnTop(true);
}

void HLGlintviewAppUI::RestoreMainWindow()
{
    if (!_mainWindow)
        return;
    _mainWindow->setWindowState(_mainWindow->windowState() & ~Qt::WindowMinimized);
    for (int i = 0; i < 2; ++i)
    {
        PostToWindow(::TogglePin, 2);
        QCoreApplication::sendPostedEvents(_mainWindow.get(), GlintviewWindowEventType());
    }
}

// ---- render hold and power -----------------------------------------------------------------

void HLGlintviewAppUI::SetWindowActive(bool active)
{
    if (active == _windowActive)
        return;
    _windowActive = active;
    UpdateRenderHold();
}

void HLGlintviewAppUI::SetWindowMinimised(bool minimised)
{
    if (minimised == _windowMinimised)
        return;
    _windowMinimised = minimised;
    UpdateRenderHold();
}

void HLGlintviewAppUI::SetOnBattery(bool onBattery)
{
    if (onBattery == _onBattery)
        return;
    _onBattery = onBattery;
    UpdateRenderHold();
    PostStatistics("state", "power_save", GetPowerSourceName().c_str(), "");
}

std::string HLGlintviewAppUI::GetPowerSourceName() const
{
    return _powerListener ? _powerListener->GetPowerSourceName() : "Unknown";
}

void HLGlintviewAppUI::UpdateRenderHold()
{
    if (!_powerListener || !_mainWindow)
        return;
    if (_onBattery && _pinned && g_pinnedNoticeDue.exchange(false))
    {
        GlintviewWindowEvent* event = CreateWindowEvent(BatteryNotice);
        event->notice = 0;
        PostWindowEvent(_mainWindow.get(), event);
    }
    if (_onBattery && IsSceneLocked() && g_lockedNoticeDue.exchange(false))
    {
        GlintviewWindowEvent* event = CreateWindowEvent(BatteryNotice);
        event->notice = 1;
        PostWindowEvent(_mainWindow.get(), event);
    }
    const bool hold = !IsSceneLocked() && (_windowMinimised || (_onBattery && !_windowActive && !_pinned));
    if (_server)
        _server->SetRenderHold(hold);
    // A change the pass under way was to show is shown now: the hold leaves no pass to show it.
    if (hold)
        ShowUnshownToneMapChange();
    PostToWindow(hold ? PowerPaused : PowerResumed);
}

bool HLGlintviewAppUI::CreateMaterialWindow()
{
    if (_materialWindow)
        return true;
    _materialWindow = std::make_unique<MaterialWindow>();
    // A tool window left open never keeps the program from ending with the main window.
    _materialWindow->setAttribute(Qt::WA_QuitOnClose, false);
    SetWindowTopmost(_materialWindow.get(), _pinned);
    return true;
}

bool HLGlintviewAppUI::CreateMainWindow()
{
    if (_mainWindow)
        return true;
    _mainWindow = std::make_unique<GlintviewWindow>();
    _mainWindow->SetTaskbar(_proxy.get(), _taskbar);
    if (!_mainWindow->Init(this, _settings.get(), _stats))
    {
        ConsoleError("Error initializing Glintview Window\n");
        _mainWindow.reset();
        return false;
    }
    SetWindowTopmost(_mainWindow.get(), _pinned);
    SendPinned();
    return true;
}

bool HLGlintviewAppUI::CreateExposureWindow()
{
    // The preset list is the translator's; without one there is nothing to choose or edit.
    MgrToneMapPresets* presets = _hlTranslator ? _hlTranslator->GetToneMapPresets() : nullptr;
    if (!_exposureWindow && presets)
    {
        _exposureWindow = std::make_unique<ExposureWindow>(*presets);
        _exposureWindow->setAttribute(Qt::WA_QuitOnClose, false);
        QObject::connect(_exposureWindow.get(), &ExposureWindow::ToneMapChangedSignal, _proxy.get(),
                         &HLGlintviewAppUIQtProxy::ToneMapChangedSlot);
        QObject::connect(_exposureWindow.get(), &ExposureWindow::ToneParamChangedSignal, _proxy.get(),
                         &HLGlintviewAppUIQtProxy::ToneParamChangedSlot);
        SetWindowTopmost(_exposureWindow.get(), _pinned);
    }
    // Each session's tone map, the first one's as a later one's.
    DetachExposureWindow();
    if (_exposureWindow && _hlTranslator)
        _exposureWindow->SetToneMap(_hlTranslator->GetPresetToneMap());
    return true;
}

void HLGlintviewAppUI::DetachExposureWindow()
{
    if (!_exposureWindow)
        return;
    _exposureWindow->ClearToneMap();
    // The preset chosen for the old chain is not the next one's: a list that still named it lied
    // about the tone map edited below it, and picking that name again changed nothing.
    _exposureWindow->ClearPresetChoice();
}

void HLGlintviewAppUI::OnToneMapPresetChosen(const QString& name)
{
    if (!_exposureWindow)
        return;
    _exposureWindow->SetToneMap(nullptr);
    if (!_hlTranslator)
        return;
    const bool installed = _hlTranslator->SetToneMapPreset(name.toLocal8Bit().toStdString());
    _exposureWindow->SetToneMap(_hlTranslator->GetPresetToneMap());
    if (installed)
        ShowToneMapChange();
}

void HLGlintviewAppUI::ShowToneMapChange()
{
    // Counted after the change is in and before the frame is looked at; the frame's end clears its
    // flag before it looks at the count, so one of the two sees the other and the change is shown.
    ++_toneChanges;
    ShowUnshownToneMapChange();
}

void HLGlintviewAppUI::ShowUnshownToneMapChange()
{
    // A frame under way shows the change with its next pass, or its end asks again. A paused one
    // (held while the window is minimised or, on battery, left inactive; or paused by the host) has
    // no next pass until it resumes, so its last picture is mapped again as between frames.
    if (!_server || _toneChanges.load() == _toneChangesShown.load())
        return;
    if (!_server->IsFrameInProgress() || _server->GetRenderState() == IPrismhost::kPaused)
        _remap.Request();
}

void HLGlintviewAppUIQtProxy::ToneMapChangedSlot(const QString& name) { _appUI->OnToneMapPresetChosen(name); }
void HLGlintviewAppUIQtProxy::ToneParamChangedSlot() { _appUI->ShowToneMapChange(); }

namespace {

// A tool window the user asks for comes up in front, whether it was hidden or behind.
void ShowToolWindow(QWidget* window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

}

void HLGlintviewAppUI::ShowExposureWindow() { ShowToolWindow(_exposureWindow.get()); }
void HLGlintviewAppUI::ShowMaterialWindow() { ShowToolWindow(_materialWindow.get()); }

std::string HLGlintviewAppUI::GetClientProductName()
{
    const char* name = _rpcPlugin ? _rpcPlugin->GetProductName() : nullptr;
    return name ? name : "";
}

void HLGlintviewAppUI::CloseRenderSession()
{
    // A picture asked for before the close is written first; the save reads the session's frame buffer.
    WaitForPictures();
    if (_server)
        _server->CloseRenderSession();
}

void HLGlintviewAppUI::PrintSceneStats()
{
    if (SceneChangeStats* stats = _translator ? _translator->GetSceneChangeStats() : nullptr)
        stats->PrintSceneStats();
}

void HLGlintviewAppUI::PrintChangeEventStats()
{
    if (SceneChangeStats* stats = _translator ? _translator->GetSceneChangeStats() : nullptr)
        stats->PrintChangeEventStats();
}

bool HLGlintviewAppUI::CreatePowerListener()
{
    if (_powerCallback)
        return true;
    _powerCallback = std::make_unique<PowerSourceCallback>(this);
    if (!_powerListener)
        _powerListener = std::make_unique<PowerStateListener>();
    if (!_powerListener->Init(_powerCallback.get(), QCoreApplication::instance(), _mainWindow.get()))
    {
        ConsoleError("Error initializing PowerStateListener\n");
        return false;
    }
    _onBattery = _powerListener->IsOnBattery();
    UpdateRenderHold();
    PostStatistics("state", "power_save", GetPowerSourceName().c_str(), "");
    return true;
}

void HLGlintviewAppUI::PostStatistics(const char* category, const char* action, const char* label,
                                      const std::string& value)
{
    if (_stats)
        _stats->PostEvent(new TalStats::TalStatsEvent(category, action, label, value.c_str(), 3), false);
}
