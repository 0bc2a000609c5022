/*
 * Runs the render window: a frameless widget around a GraphicsView, with its own edge resizing,
 * dragging, maximising and fading overlay. Signals from the view become calls on the services
 * object and writes to the settings, while other code reaches the window through posted
 * GlintviewWindowEvents, which HandleWindowEvent turns into updates of the view, the progress
 * models and the task bar. Init has to follow the constructor, since it stores the services and
 * settings and builds the view; a null view marks a window that is not set up. Size changes meet
 * in resizeEvent, which forwards them to the renderer, stores them and gathers them into one
 * delayed statistics record. The scene lock, the maximised state and the picture under way are
 * flags that many methods check, so the order in which they change matters.
 */
#include "server/window/GlintviewWindow.h"
#include "server/window/ProgressViewTaskbar.h"

#include "server/engine/HLSettings.h"
#include "server/engine/PrismhostConstants.h"
#include "server/engine/SessionStartup.h"
#include "server/shared/PhostWorkerThread.h"
#include "server/shared/TalEvents.h"
#include "server/stats/PhStats.h"
#include "server/window/HLModalDialogBase.h"
#include "server/window/HLRenderSizeWindow.h"
#include "server/window/ShellHelpers.h"
#include "server/window/WindowResources.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QStandardPaths>

#include <iterator>

namespace {

// Width in pixels of the border left around the view. HitTestEdges takes it as the grab zone for
// resizing, and ViewSize subtracts it on both sides, so the layout margins have to agree with it;
// maximised, the border is 0.
const int kMargin = 5;

// A statistics event with the view size as one more field.
class SizeStatsEvent : public TalStats::TalStatsEvent
{
public:
    SizeStatsEvent(const char* label, const QSize& size) : TalStatsEvent("button", "size", label, "", 3)
    {
        // The size travels as text, so a 640 by 480 view is sent as "640x480".
        MutableFields()["vp"] = QString("%1x%2").arg(size.width()).arg(size.height()).toStdString();
    }
};

// Either kind of slash counts as an ending, so a path that already has one is not given a second.
QString EnsureTrailingSeparator(QString path)
{
    if (!path.endsWith('/') && !path.endsWith('\\'))
        path += '/';
    return path;
}

// The centre of the window decides, so a window lying across two screens belongs to the one under
// its middle. With the centre off every screen the primary one is used, which can itself be null,
// hence the checks at the callers.
QScreen* ScreenOf(const QWidget* window)
{
    QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
    return screen ? screen : QGuiApplication::primaryScreen();
}

}

QEvent::Type GlintviewWindowEventType()
{
    // Registered once, on the first call, and kept in the static; a second registration would give
    // another number, and events made with the first would no longer be recognised by event().
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// The caller may fill in the fields that belong to the kind before posting. Once posted, the event
// belongs to Qt's event queue.
GlintviewWindowEvent* CreateWindowEvent(int kind)
{
    return new GlintviewWindowEvent(GlintviewWindowEventType(), kind);
}

// Returns before the window has handled the event, and Qt deletes the event after delivery. It
// must therefore come from the heap and must not be touched by the caller afterwards.
void PostWindowEvent(QObject* window, GlintviewWindowEvent* event)
{
    QCoreApplication::postEvent(window, event, Qt::NormalEventPriority);
}

void PostWindowEvent(QObject* window, int kind)
{
    PostWindowEvent(window, CreateWindowEvent(kind));
}

// Names for the statistics; SizeChangeUnknown and any number outside the list both come out as
// "unknown".
const char* SizeChangeReasonName(int reason)
{
    switch (reason)
    {
    case SizeChangeInitial: return "initial";
    case SizeChangeAspectShift: return "aspectshift";
    case SizeChangeAspect: return "aspect";
    case SizeChangeCustom: return "custom";
    case SizeChangePreset: return "preset";
    case SizeChangeTutorial: return "tutorial";
    case SizeChangeDragging: return "dragging";
    default: return "unknown";
    }
}

int ImageTypeFromExtension(const QString& extension)
{
    return SessionStartup::PictureTypeFromExtension(extension.toStdString());
}

// Without a worker the result is an empty URL, the same answer as for an address that is no web
// page, so OpenSitePage needs just one isEmpty test.
QUrl SitePageUrl(TalStats::PhostWorkerThread* worker, const char* path, bool withLinkQuery)
{
    if (!worker)
        return QUrl();
    // The server's worker adds the link query itself; a plain worker knows only the address.
    auto* stats = dynamic_cast<TalStats::PhStats*>(worker);
    const std::string address = withLinkQuery && stats ? stats->GetSiteURL(path, true) : worker->MakeSiteURL(path);
    // Only a page of a configured web site: nothing for an empty host or another scheme.
    return WebPageUrl(QString::fromStdString(address));
}

// Sets up what needs neither services nor settings. The view does not exist until Init, which is
// why methods that Qt can call earlier test _view first.
GlintviewWindow::GlintviewWindow() : QWidget(nullptr)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setFocusPolicy(Qt::ClickFocus);

    // The group plays the hold and then the fade. Both write the same property by its name, so
    // renaming the property means changing these strings too.
    _overlayAnimation = new QSequentialAnimationGroup(this);
    _holdAnimation = new QPropertyAnimation(this, "OverlayOpacity", _overlayAnimation);
    // Start and end are both 1, so this part keeps the overlay fully visible for its duration. A
    // plain fade sets the duration to 0, and ShowOverlayFor sets the wanted time.
    _holdAnimation->setStartValue(1.0f);
    _holdAnimation->setEndValue(1.0f);
    _holdAnimation->setDuration(0);
    _fadeAnimation = new QPropertyAnimation(this, "OverlayOpacity", _overlayAnimation);
    _fadeAnimation->setDuration(1000);
    _fadeAnimation->setEasingCurve(QEasingCurve::OutCubic);
    _overlayAnimation->addAnimation(_holdAnimation);
    _overlayAnimation->addAnimation(_fadeAnimation);

    // Each resize restarts this timer, so a drag with hundreds of steps ends in one statistics
    // record, sent once the size has been still for three seconds.
    _sizeTimer.setInterval(3000);
    _sizeTimer.setSingleShot(true);
    connect(&_sizeTimer, &QTimer::timeout, this, &GlintviewWindow::_viewSizeTimerStoppedSlot);
    GlintviewWindowEventType();
}

GlintviewWindow::~GlintviewWindow() = default;

void GlintviewWindow::setOverlayOpacity(float opacity)
{
    // An unchanged value costs no repaint; the animations can deliver the same opacity many times
    // in a row.
    if (opacity == _overlayOpacity)
        return;
    _overlayOpacity = opacity;
    if (_view)
    {
        _view->setBarsOpacity(opacity);
        _view->setReticlesOpacity(opacity);
    }
    update();
}

// Returns false when services or settings are null. The progress models and the close shortcut
// exist by then but the view does not, and HandleWindowEvent drops window events in that state.
// The statistics worker may be null, as PostStatistics and SendSizeButtonStatistics check for it.
bool GlintviewWindow::Init(IGlintviewWindowServices* services, HLSettings* settings,
                           TalStats::PhostWorkerThread* stats)
{
    _services = services;
    _settings = settings;
    _stats = stats;
    // One model per render quality, indexed by the same 0 to 2 as _selectedQuality and the
    // estimates in a QualityEstimates event.
    for (auto& model : _quality)
        model = new ProgressModelRender(this);
    _sync = new ProgressModel(this);
    _taskbarView = new ProgressViewTaskbar(this, _taskbarAppUI, _taskbar);
    _taskbarView->SetSyncModel(_sync);
    connect(_taskbarView, &ProgressViewDockBar::indeterminateChanged, this,
            &GlintviewWindow::_IndeterminateProgressChangedSlot);
    auto* closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence::Close);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
    if (!_services || !_settings)
        return false;

    setWindowTitle("Glintview");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMouseTracking(true);
    _edgeResizingEnabled = true;

    const QSize stored = _settings->GetWindowSize();
    int preset = 0;
    for (size_t i = 0; i < std::size(kRenderSizePresets); ++i)
        if (QSize(kRenderSizePresets[i].width, kRenderSizePresets[i].height) == stored)
            preset = int(i);
    SendSizeButtonStatistics(stored, preset);

    _view = new GraphicsView(this);
    _view->setStatsWorker(_stats);
    _sync->setIndeterminate(false);
    _sync->setMaximum(100);
    _sync->setCurrentValue(0);
    _view->initItems(_quality[0], _quality[1], _quality[2], _sync);
    // Lets eventFilter see the pointer enter and leave the view, which is how the resize cursor is
    // dropped and picked up again at the border.
    _view->installEventFilter(this);
    for (int i = 0; i < 3; ++i)
        _view->setSizeFavourite(_settings->GetWindowSizeFav(i), i);
    const bool pinned = _settings->GetPinWindow();
    _view->setPinned(pinned);
    PostStatistics("button", "pin", pinned ? "1" : "0");
    _view->setApertureRange(0, 40);
    _view->setApertureValue(0);

    // Connected after the pin state and the aperture have been set, so a signal raised by those
    // first values reaches no slot and is not echoed to the services as a user's action.
    connect(_view, &GraphicsView::apertureChanged, this, &GlintviewWindow::CameraApertureChanged);
    connect(_view, &GraphicsView::exposureChanged, this, &GlintviewWindow::ExposureRegionChanged);
    connect(_view, &GraphicsView::focusChanged, this, &GlintviewWindow::FocusRegionChanged);
    connect(_view, &GraphicsView::shutterClicked, this, &GlintviewWindow::_ShutterClicked);
    connect(_view, &GraphicsView::folderClicked, this, &GlintviewWindow::_FolderButtonClicked);
    connect(_view, &GraphicsView::folderChooserClicked, this, &GlintviewWindow::_FolderChooserButtonClicked);
    connect(_view, &GraphicsView::pinClicked, this, &GlintviewWindow::_PinButtonClicked);
    connect(_view, &GraphicsView::announcementClicked, this, &GlintviewWindow::_AnnouncementButtonClicked);
    connect(_view, &GraphicsView::renderLockClicked, this, &GlintviewWindow::_RenderLockButtonClicked);
    connect(_view, &GraphicsView::syncClicked, this, &GlintviewWindow::_SyncButtonClicked);
    connect(_view, &GraphicsView::escapeKeyPressed, this, &GlintviewWindow::_escapeKeyPressedSlot);
    connect(_view, &GraphicsView::closeClicked, this, &QWidget::close);
    connect(_view, &GraphicsView::minimizeClicked, this, &GlintviewWindow::_MinimizeClickedSlot);
    connect(_view, &GraphicsView::maximizeClicked, this, &GlintviewWindow::_MaximizeClickedSlot);
    connect(_view, &GraphicsView::zoomClicked, this, &GlintviewWindow::_ZoomClickedSlot);
    connect(_view, &GraphicsView::expCompClicked, this, &GlintviewWindow::ExposureEditorButtonPressed);
    connect(_view, &GraphicsView::titleBarDoubleClicked, this, &GlintviewWindow::_TitleBarDoubleClickedSlot);
    connect(_view, &GraphicsView::infoBubbleDismissed, this, &GlintviewWindow::_InfoBubbleDismissedSlot);
    connect(_view, &GraphicsView::reticleLinkageChanged, this, &GlintviewWindow::_ReticleLinkageChangedSlot);
    connect(_view, &GraphicsView::hexLoftAspectButtonClicked, this,
            &GlintviewWindow::_MatchHexloftAspectRatioButtonClickedSlot);
    connect(_view, &GraphicsView::sizeFavButtonClicked, this, &GlintviewWindow::_SizeFavButtonClickedSlot);
    connect(_view, &GraphicsView::sizeSetFavButtonClicked, this, &GlintviewWindow::_SizeSetFavButtonClickedSlot);
    connect(_view, &GraphicsView::customSizeButtonClicked, this, &GlintviewWindow::_CustomSizeButtonClickedSlot);
    connect(_view, &GraphicsView::renderQualitySelected, this, &GlintviewWindow::_RenderQualitySelectedSlot);
    // Stored before the view is told, so if setRenderQuality raises renderQualitySelected,
    // _RenderQualitySelectedSlot finds the same number and returns.
    _selectedQuality = _settings->GetQualitySelection();
    _view->setRenderQuality(static_cast<QualityMode>(_selectedQuality));
    ShowQualityOnTaskbar();
    // Matches the aperture of 0 set above; CameraApertureChanged compares against this flag to
    // find out when focus blur has to be switched.
    _dofOn = false;

    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    _layout->setSpacing(0);
    _layout->addWidget(_view);
    // Gives the window a known size first, because ResizeView works from the difference to the
    // present one. At 240x180 the view is 230x170; a stored 640x480 then gives a difference of
    // 410x310 and a window of 650x490.
    setGeometry(QRect(pos(), QSize(240, 180)));
    _layout->activate();
    _view->resize(240 - 2 * kMargin, 180 - 2 * kMargin);
    ResizeView(stored, SizeChangeInitial);

    // Screens present now are watched here, later ones as they are added. Adding or removing a
    // screen can also change the work area, so a maximised window is fitted again in both cases.
    for (QScreen* screen : QGuiApplication::screens())
        WatchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        WatchScreen(screen);
        _refitMaximisedSlot();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &GlintviewWindow::_refitMaximisedSlot);
    // Queued, so the slot runs from the event loop after the emitting code has returned. It closes
    // dialogs and the window, which should not happen in the middle of the emitter's own work.
    connect(this, &GlintviewWindow::QueuedCloseSignal, this, &GlintviewWindow::_HostLeftSlot, Qt::QueuedConnection);
    _InitTutorial();
    // changeEvent reports changes alone, so the services get the starting state once here.
    _services->SetWindowActive(isActiveWindow());
    _services->SetWindowMinimised(isMinimized());
    if (_settings->GetAnnouncementsOn())
        _view->setAnnouncementCount(_settings->GetNewAnnouncements());
    return true;
}

void GlintviewWindow::OnBeginRenderSession()
{
    ShowAtSavedPlace();
    // The flag is set after the window has been placed. Until then closeEvent saves no position,
    // so a window that was never placed does not overwrite the stored one.
    _sessionShown = true;
    // Once the session's start has returned: asked in it, the modal notice held the start until it
    // was answered, so nothing rendered behind it and the host's leaving went unheard meanwhile
    // (the server stayed, its window black under "Syncing...").
    QMetaObject::invokeMethod(this, [this] { OfferNewVersion(); }, Qt::QueuedConnection);
    // A later session shows the window again; quitting still closes the session once.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &GlintviewWindow::_AboutToQuit, Qt::UniqueConnection);
}

// Returns true when the notice was shown, whatever the answer, and false when there was nothing to
// offer. The caller queues it, because RunMessageBox does not return before the user has answered.
bool GlintviewWindow::OfferNewVersion()
{
    // Only what the statistics worker stored after its last configuration download is read here.
    // One notice at a time: a session started again while it is open adds none.
    if (_offeringNewVersion || !_settings->IsVersionCheckDue() || !_settings->IsNewVersionAvailable())
        return false;
    // Set before the message box opens, since its nested event loop can start another session and
    // come back here while the box is still up.
    _offeringNewVersion = true;
    QString name = QString::fromStdString(_services->GetClientProductName());
    if (name.isEmpty())
        name = tr("Unknown");
    HLMessageBox box(this, tr("A new version of %1 is available").arg(name));
    box.setWindowTitle(QString());
    box.SetText(tr("Version %1 is available. You have version %2")
                    .arg(_settings->GetNewVersionAvailable(), ProgramVersionText()));
    box.GetOKButton()->setText(tr("Download", "New version notification \"download\" button"));
    box.GetCancelButton()->setText(tr("Remind me later", "New version notification \"remind me\" button"));
    box.GetCancelButton()->show();
    const int answer = _services->RunMessageBox(box);
    _offeringNewVersion = false;
    if (answer == QDialog::Accepted)
        OpenSitePage("/api/v1/config/hexloft/download/");
    // Both answers record the time, so choosing the download counts as having been asked just as
    // "Remind me later" does.
    _settings->SetLastVersionCheckNow();
    return true;
}

void GlintviewWindow::ShowAtSavedPlace()
{
    if (_settings->GetWindowIsFullscreen())
    {
        // The window is still hidden, so ToggleMaximised will not take its geometry as the one to
        // restore. The stored place is put there now, giving a later un-maximise somewhere to
        // return to.
        _restoreGeometry = QRect(_settings->GetWindowPosition(), _settings->GetWindowSize());
        ToggleMaximised();
        return;
    }
    const int index = _settings->GetWindowScreenIndex();
    const auto screens = QGuiApplication::screens();
    // Any index that names no screen, a hand-edited negative one too, leaves the place to the system.
    if (index >= 0 && index < screens.size())
    {
        // Only the top left 50 by 50 pixels have to lie on the stored screen. On a 1920 pixel wide
        // screen starting at 0, x = 1860 passes, as the square ends at 1909, while x = 1880 ends
        // at 1929 and the system places the window instead.
        const QRect square(_settings->GetWindowPosition(), QSize(50, 50));
        if (screens[index]->geometry().contains(square))
            move(_settings->GetWindowPosition());
    }
    show();
}

// Clears just the minimised bit, so the other window state bits survive.
void GlintviewWindow::ShowIfHidden()
{
    if (isHidden() || !isVisible())
        show();
    // The host asks to see the window: a minimised one comes back as it was (maximised or not).
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
}

// ---- events -------------------------------------------------------------------------------

bool GlintviewWindow::event(QEvent* event)
{
    // The registered number identifies the window's own events and is what justifies the
    // static_cast below; everything else goes to QWidget, including the resize and mouse events
    // handled further down.
    if (event->type() != GlintviewWindowEventType())
        return QWidget::event(event);
    HandleWindowEvent(static_cast<GlintviewWindowEvent*>(event));
    event->accept();
    return true;
}

void GlintviewWindow::HandleWindowEvent(GlintviewWindowEvent* e)
{
    // Without a view there is nothing to update, so the event is dropped, and event() still
    // reports it as handled.
    if (!_view)
        return;
    switch (e->kind)
    {
    // The event's picture is nobody else's: the view takes its pixels over instead of copying them.
    case DisplayImage: _view->setImage(std::move(e->image)); break;
    case SyncBegin: OnSyncBegin(); break;
    case SyncEnd: OnSyncEnd(); break;
    case ProgressValue: _sync->setCurrentValue(e->progressValue); break;
    // Takes the same road as the shutter button, so the folder checks and the queue for
    // overlapping pictures apply to pictures asked for from outside too.
    case TakePicture: _ShutterClicked(); break;
    // Shows the save animation alone: nothing is saved and _pictureUnderWay stays as it is.
    case PictureFlash:
        ShowOverlayFor(500);
        _view->playImageSaveTween();
        break;
    case ImageSaved: OnImageSaved(e->result, e->path); break;
    case ShowWindow: ShowIfHidden(); break;
    case PowerPaused: _taskbarView->Paused(); break;
    // The next progress update redraws the task bar.
    case PowerResumed: break;
    case BatteryNotice:
        _view->showBatteryWarning(e->notice == 1);
        ShowOverlayFor(4000);
        break;
    case ToggleSceneLock: _view->toggleSceneLock(); break;
    case TogglePin: _view->togglePin(); break;
    case ApertureStepUp: _view->stepApertureUp(); break;
    case ApertureStepDown: _view->stepApertureDown(); break;
    // The host's camera is copied to the view first. CameraApertureChanged then switches focus
    // blur in the services if the aperture crossed zero, and passes the value on.
    case CameraState:
        _view->setApertureValue(e->aperture);
        _view->setReticlesLinked(e->linked);
        _view->setExposureCenter(e->exposurePoint);
        _view->setFocusCenter(e->focusPoint);
        CameraApertureChanged(e->aperture);
        // Taken from the view rather than the event, because the view's value is the one the user
        // sees and changes. Focus is set here in every case, since CameraApertureChanged touches
        // it just when the flag flips.
        _dofOn = _view->apertureValue() > 0;
        _view->setFocusEnabled(_dofOn);
        break;
    case SyncLost: _view->setStatus(tr("Sync Lost")); break;
    case StartTutorial: _StartTutorial(); break;
    case ResetSettings: _settings->ClearAll(); break;
    case QualityEstimates:
        for (int q = 0; q < 3; ++q)
        {
            // The reset comes before the new values, so it cannot wipe out the remaining and
            // elapsed times set below it.
            if (!e->reliable[q])
                _quality[q]->reset();
            _quality[q]->setIndeterminate(!e->reliable[q]);
            // The event's times are divided by 1000 for the model: an estimate of 2500 arrives as
            // 2.5.
            _quality[q]->setRemaining(e->estimates[q] / 1000.0);
            _quality[q]->addElapsed(e->passTime / 1000.0);
        }
        break;
    case HostViewSize: _hostViewSize = e->hostViewSize; break;
    case EnterMaximisedKind: EnterMaximised(); break;
    case LeaveMaximisedKind: LeaveMaximised(); break;
    case RestoreLockedSize:
        // The lock may have been released between posting and delivery, and an unlocked window
        // should keep the size the user gives it.
        if (_services->IsSceneLocked())
            _restoreSizeForLockSlot();
        break;
    case BeginEdgeResizeKind: BeginEdgeResize(); break;
    case EndEdgeResizeKind: EndEdgeResize(); break;
    default: break;
    }
}

void GlintviewWindow::OnSyncBegin()
{
    _sync->setIndeterminate(false);
    _sync->setMaximum(100);
    _sync->reset();
    // Estimates from before the sync no longer count, so each quality stays indeterminate until a
    // QualityEstimates event marks it reliable again.
    for (auto* model : _quality)
        model->setIndeterminate(true);
    _taskbarView->SetSyncing(true);
    _view->setSyncing(true);
}

void GlintviewWindow::OnSyncEnd()
{
    // Finished while the task bar still shows the sync: no attention request for a sync.
    _sync->setCurrentValue(100);
    _taskbarView->SetSyncing(false);
    _view->setSyncing(false);
    // The followed quality may have had its reliable estimate before the sync ended (the passes
    // go on while the host syncs): no change of its state is left to clear the status then.
    const bool known = _selectedQuality >= 0 && _selectedQuality < 3 && !_quality[_selectedQuality]->isIndeterminate();
    _view->setStatus(known ? QString() : tr("Calculating..."));
}

void GlintviewWindow::OnImageSaved(int result, const std::string& path)
{
    // Cleared before the queue is looked at, as _ShutterClicked would otherwise see a picture
    // still under way and put the request back. This runs for failed saves too, so one failure
    // does not block the shutter.
    _pictureUnderWay = false;
    _view->setShutterEnabled(true);
    if (result == 0)
    {
        _view->showFolderBubble(QString::fromStdString(path), 2000);
        ShowOverlayFor(2000);
    }
    // The stored count has taken this save by now (the plug-in counts it before it reports).
    if (_picturesAskedMeanwhile > 0)
    {
        // One waiting picture is started per report. If two more are asked for during the first
        // save, the count is 2; the first report lowers it to 1 and starts the second, whose
        // report lowers it to 0 and starts the third.
        --_picturesAskedMeanwhile;
        _ShutterClicked();
    }
}

// ---- overlay ------------------------------------------------------------------------------

void GlintviewWindow::enterEvent(QEvent* event)
{
    FadeOverlay(true);
    // Remembered even when FadeOverlay refuses to act during a timed hold, so ShowOverlayExpired
    // can fade to the state that suits the pointer by then.
    _hovered = true;
    QWidget::enterEvent(event);
}

void GlintviewWindow::leaveEvent(QEvent* event)
{
    FadeOverlay(false);
    _hovered = false;
    QWidget::leaveEvent(event);
}

void GlintviewWindow::FadeOverlay(bool show)
{
    // A running timed hold blocks fading in both directions. Open tutorial layers block hiding
    // alone, so the overlay can still be brought up for them.
    if (_overlayHoldTime != 0 || (!show && _overlayHolders > 0))
        return;
    _overlayAnimation->stop();
    _holdAnimation->setDuration(0);
    // Starting from the present opacity lets a fade be reversed halfway without a jump: leaving at
    // 0.4 fades from 0.4 to 0.
    _fadeAnimation->setStartValue(_overlayOpacity);
    _fadeAnimation->setEndValue(show ? 1.0f : 0.0f);
    _overlayAnimation->start();
}

// Shows the overlay fully for the given time, then lets ShowOverlayExpired decide what follows.
// The latest call wins even when it is shorter: a 500 ms picture flash during a 4000 ms battery
// notice cuts the hold to 500 ms from now.
void GlintviewWindow::ShowOverlayFor(int milliseconds)
{
    _overlayAnimation->stop();
    _holdAnimation->setDuration(milliseconds);
    _overlayHoldTime = milliseconds;
    // Several calls can come before the hold ends; the unique connection keeps them from running
    // ShowOverlayExpired more than once for it.
    connect(_holdAnimation, &QAbstractAnimation::finished, this, &GlintviewWindow::ShowOverlayExpired,
            Qt::UniqueConnection);
    _fadeAnimation->setStartValue(1.0f);
    _fadeAnimation->setEndValue(0.0f);
    _overlayAnimation->start();
}

void GlintviewWindow::ShowOverlayExpired()
{
    // Has to be zero before FadeOverlay is called, whose first test would otherwise return at
    // once.
    _overlayHoldTime = 0;
    // FadeOverlay restarts the group with a hold of length zero, and that hold finishes as well.
    // Still connected, it would call this method again and start the fade over and over.
    disconnect(_holdAnimation, &QAbstractAnimation::finished, this, &GlintviewWindow::ShowOverlayExpired);
    FadeOverlay(_hovered);
}

// Dismissing the bubble ends the hold early, along the same path as its running out.
void GlintviewWindow::_InfoBubbleDismissedSlot() { ShowOverlayExpired(); }

// ---- camera -------------------------------------------------------------------------------

void GlintviewWindow::CameraApertureChanged(float newAperture)
{
    // Focus blur is switched when the aperture crosses zero and left alone otherwise. Going from 0
    // to 2.8 enables it and sends the f-stop; going on to 4 sends the f-stop alone.
    if (newAperture <= 0 && _dofOn)
    {
        _dofOn = false;
        _services->SetDOFEnabled(false);
        _view->setFocusEnabled(false);
    }
    else if (newAperture > 0 && !_dofOn)
    {
        _dofOn = true;
        _services->SetDOFEnabled(true);
        _view->setFocusEnabled(true);
    }
    _services->SetFStop(newAperture);
}

void GlintviewWindow::ExposureRegionChanged(QPointF center) { _services->SetExposureRegion(center.x(), center.y()); }

void GlintviewWindow::FocusRegionChanged(QPointF center)
{
    // A locked scene keeps its focus point, whereas ExposureRegionChanged forwards the exposure
    // point whether or not the scene is locked.
    if (_services->IsSceneLocked())
        return;
    _services->SetFocusPoint(center.x(), center.y(), _dofOn);
}

void GlintviewWindow::_ReticleLinkageChangedSlot(bool linked) { _services->SetFocusLinked(linked); }

void GlintviewWindow::MaterialEditorButtonPressed(bool) { _services->ShowMaterialWindow(); }
void GlintviewWindow::ExposureEditorButtonPressed() { _services->ShowExposureWindow(); }

// ---- pictures -----------------------------------------------------------------------------

std::string GlintviewWindow::BuildPicturePath() { return SessionStartup::NextFreePicturePath(*_settings); }

// Serves the button, the TakePicture event and the pictures that waited. It makes sure of a
// folder, then of a picture to save, and last that no other save is running; the save itself ends
// with an ImageSaved event, handled in OnImageSaved.
void GlintviewWindow::_ShutterClicked()
{
    QString directory = _settings->GetImageDirectory();
    if (directory.isEmpty())
    {
        directory = ChooseSaveLocation();
        // Cancelling the dialog returns the stored folder, which is empty on this path, so the
        // picture is given up.
        if (directory.isEmpty())
            return;
    }
    // A folder that takes no file (stored before the save dialog refused such folders, or made
    // read-only since) failed every picture with "Bad filename"; the Pictures folder is offered.
    if (!QDir(directory).isReadable() || !FolderTakesFiles(directory))
    {
        if (!AskUsePicturesFolder())
            return;
        directory = _settings->GetImageDirectory();
    }
    if (_view->currentImage().isNull())
        return;
    // The picture under way has no file yet, so the next free name was still its name: a second
    // picture asked for before the first was reported was saved over it.
    if (_pictureUnderWay)
    {
        ++_picturesAskedMeanwhile;
        return;
    }
    // Set after all the early returns, because nothing but OnImageSaved clears it; set without a
    // save being started, it would turn every later picture into a waiting one.
    _pictureUnderWay = true;
    // Stops the button, but a TakePicture event can still arrive, and that is what the waiting
    // count is for.
    _view->setShutterEnabled(false);
    const std::string path = BuildPicturePath();
    _services->SavePicture(path, ImageTypeFromExtension(_settings->GetImageSaveExtension()),
                           _settings->GetImageSaveAlpha());
    ShowOverlayFor(500);
    _view->playImageSaveTween();
}

// Blocks until answered and returns QDialog::Accepted for the OK button. An empty cancel text
// makes it a plain notice with one button. Events are still handled while the box is open, so
// callers have to expect members to have changed when it returns.
int GlintviewWindow::AskQuestion(const QString& header, const QString& text, const QString& ok,
                                 const QString& cancel, DefaultAnswer defaultAnswer)
{
    HLMessageBox box(this, header);
    box.SetText(text);
    box.GetOKButton()->setText(ok);
    if (!cancel.isEmpty())
    {
        box.GetCancelButton()->setText(cancel);
        box.GetCancelButton()->show();
        // Made the default for every question, "Cancel Save" took Return in the question whose
        // OK saves the picture in the Pictures folder.
        // The focus goes with it: on OK, OK would take the default role back as the box shows.
        if (defaultAnswer == DefaultAnswer::Cancel)
        {
            box.GetCancelButton()->setDefault(true);
            box.GetCancelButton()->setFocus();
        }
    }
    else
    {
        box.GetCancelButton()->hide();
    }
    return _services->RunMessageBox(box);
}

// Returns true once the Pictures folder has been stored as the image directory, which
// _ShutterClicked then reads back from the settings.
bool GlintviewWindow::AskUsePicturesFolder()
{
    const QString pictures =
        EnsureTrailingSeparator(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    const int answer = AskQuestion(tr("Current Save Location is Invalid"),
                                   tr("The currently selected location for saved pictures cannot be used. "
                                      "Do you wish to save to your Pictures folder instead?"),
                                   tr("OK"), tr("Cancel Save"));
    if (answer != QDialog::Accepted)
        return false;
    // The Pictures folder may not exist yet (no desktop made it): the picture the user was just
    // promised failed to save, and every later one asked the same question again.
    QDir().mkpath(pictures);
    _settings->SetImageDirectory(pictures);
    return true;
}

// Returns the chosen folder, ending in a separator, or the stored one when the dialog is
// cancelled. That one may be empty, so an empty result means there is still no place to save to.
QString GlintviewWindow::ChooseSaveLocation()
{
    PostStatistics("button", "folder", "open");
    ImageSaveRequest request;
    request.directory = _settings->GetImageDirectory().toStdString();
    for (const ImageFormatInfo& format : kImageFormats)
        request.formats.push_back({format.name, format.extension, format.transparency});
    // Needs the list filled above, as it picks its entry from it.
    request.SelectFormatByExtension(_settings->GetImageSaveExtension().toStdString());
    request.transparentBackground = _settings->GetImageSaveAlpha();
    request.fileName = _settings->GetImageSavePrefix().toStdString();
    // A window kept on top could cover the dialog. The matching resume comes before the cancel
    // test, so both outcomes restore the pinning.
    _services->SuspendKeepOnTop();
    const bool accepted = runSaveDialog(request, this);
    _services->ResumeKeepOnTop();
    if (!accepted)
        return _settings->GetImageDirectory();
    const QString directory = EnsureTrailingSeparator(QString::fromStdString(request.directory));
    _settings->SetImageSaveAlpha(request.transparentBackground);
    _settings->SetImageDirectory(directory);
    // A selection outside the list leaves the stored extension as it was.
    if (request.selectedFormat >= 0 && request.selectedFormat < int(request.formats.size()))
        _settings->SetImageSaveExtension(QString::fromStdString(request.formats[request.selectedFormat].extension));
    // The file name field was filled with the stored prefix, so what comes back is reduced to a
    // prefix again before it is stored.
    _settings->SetImageSavePrefix(PrefixFromFileName(QString::fromStdString(request.fileName)));
    return directory;
}

void GlintviewWindow::_FolderChooserButtonClicked() { ChooseSaveLocation(); }

void GlintviewWindow::_FolderButtonClicked()
{
    // Tries to show the last saved picture in its folder; the notice and the Pictures folder
    // follow when that does not work.
    const std::string path = _settings->GetLastSavedImagePath().toStdString();
    if (ShowInExplorer(path))
        return;
    AskQuestion(tr("Invalid Picture Location"),
                tr("The location of the last saved picture is not valid.  Opening your Pictures folder instead."),
                tr("OK"), QString());
    // Open the Pictures folder itself rather than a file in it.
    const std::string pictures = GetPicturesFolder();
    if (!pictures.empty())
        GetDesktopShell().OpenUrl(QUrl::fromLocalFile(QString::fromStdString(pictures)));
}

// ---- buttons ------------------------------------------------------------------------------

void GlintviewWindow::_PinButtonClicked(bool isOn)
{
    _services->SetPinned(isOn);
    PostStatistics("button", "pin", isOn ? "1" : "0");
}

void GlintviewWindow::OpenSitePage(const char* path)
{
    const QUrl url = SitePageUrl(_stats, path, false);
    // Empty when there is no statistics worker or the address is no web page; then nothing is
    // opened.
    if (!url.isEmpty())
        QDesktopServices::openUrl(url);
}

void GlintviewWindow::_AnnouncementButtonClicked()
{
    OpenSitePage("/api/v1/config/hexloft/blog/");
    // The announcements count as read once the button is clicked, in the view and in the settings
    // alike, whether or not a page could be opened.
    _settings->SetLastAnnouncementCheck(uint64_t(QDateTime::currentSecsSinceEpoch()));
    _view->setAnnouncementCount(0);
    _settings->SetNewAnnouncements(0);
}

void GlintviewWindow::_actionQuickReferenceGuideSlot() { OpenSitePage("/api/v1/config/hexloft/docs/"); }
void GlintviewWindow::_actionVisitWebPageSlot() { OpenSitePage("/api/v1/config/hexloft/help/"); }

// Called with the state the control has just taken. Locking acts at once, while unlocking asks
// first, because it restarts the processing; the services learn of the change after that.
void GlintviewWindow::_RenderLockButtonClicked(bool isLocked)
{
    if (isLocked)
    {
        _edgeResizingEnabled = false;
        // The window has no frame, so the frame's size is the window's own. Setting it as fixed
        // makes minimum and maximum equal.
        setFixedSize(frameGeometry().size());
        // The lock fixes the size, as it disables the size pop-up: a size window left open (the
        // user's lock behind it, or the host's) closed on "Set" and changed nothing.
        if (_customSizeWindow && _customSizeWindow->isVisible())
            _customSizeWindow->reject();
    }
    else
    {
        const int answer =
            AskQuestion(tr("Do you want to unlock the scene?"),
                        tr("Unlocking the scene will cause the picture to restart processing. "
                           "Is this really what you intended?"),
                        tr("Yes"), tr("No"), DefaultAnswer::Cancel);
        if (answer != QDialog::Accepted)
        {
            // The control already shows unlocked, so "No" has to put it back. The services have
            // not been told anything yet and need no undoing.
            _view->setSceneLocked(true);
            return;
        }
        _edgeResizingEnabled = true;
        // Undoes setFixedSize: both bounds have to be opened, or the window could still not be
        // resized.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The answer decides, as "No" does: the host's lock command, met while the question was
        // open, locked the scene and the lock control again, and the control stayed locked (the
        // size pop-up, synchronise, maximise, focus blur and reticles disabled) over an unlocked
        // scene.
        _view->setSceneLocked(false);
    }
    _services->SetSceneLocked(isLocked);
    _background = WindowColour(isLocked ? kOverlayColourSceneLocked : kOverlayColour);
    update();
    PostStatistics("button", "lock", isLocked ? "1" : "0");
}

void GlintviewWindow::_SyncButtonClicked()
{
    if (_services->RequestSync())
        PostStatistics("button", "sync", "");
    _view->setSyncing(true);
    _sync->reset();
}

void GlintviewWindow::_escapeKeyPressedSlot()
{
    // During a move, Escape puts the window back where it was pressed and goes no further.
    // Clearing the flag also makes the coming mouse moves and the release leave the window where
    // it is.
    if (_dragging)
    {
        _dragging = false;
        _view->setIgnoreMouseMoves(false);
        move(_pressGeometry.topLeft());
        return;
    }
    if (_services->RequestCancel())
        PostStatistics("button", "cancel", "");
}

void GlintviewWindow::_MinimizeClickedSlot()
{
    showMinimized();
    PostStatistics("button", "minimize", "1");
}

void GlintviewWindow::_MaximizeClickedSlot() { ToggleMaximised(); }
// No control of the view asks for a zoom.
void GlintviewWindow::_ZoomClickedSlot() {}
void GlintviewWindow::_actionAboutSlot() { _services->RunAboutDialog(); }
void GlintviewWindow::_actionNotificationsSlot() { _services->RunNotificationsDialog(); }
void GlintviewWindow::_AboutToQuit() { _services->CloseRenderSession(); }
void GlintviewWindow::_DumpStatsScene() { _services->PrintSceneStats(); }
void GlintviewWindow::_DumpStatsChangeEvents() { _services->PrintChangeEventStats(); }
void GlintviewWindow::_TitleBarDoubleClickedSlot()
{
    // The maximise button is disabled while the scene is locked, and the title bar does no more than
    // the button: the locked window's size is fixed, so a maximise would only take its margin and
    // mark it maximised at its old size.
    if (_services && _services->IsSceneLocked())
        return;
    ToggleMaximised();
}

void GlintviewWindow::_RenderQualitySelectedSlot(QualityMode newQuality)
{
    // Choosing the present quality again writes no setting and leaves the status line alone.
    if (int(newQuality) == _selectedQuality)
        return;
    _selectedQuality = int(newQuality);
    _settings->SetQualitySelection(_selectedQuality);
    ShowQualityOnTaskbar();
    // The task bar's model switch is no change of the followed model's state, so nothing else
    // tells the status line that the newly followed quality has (or lacks) its estimate.
    if (_selectedQuality >= 0 && _selectedQuality < 3)
        _IndeterminateProgressChangedSlot(_quality[_selectedQuality]->isIndeterminate());
}

void GlintviewWindow::_IndeterminateProgressChangedSlot(bool isIndeterminate)
{
    // While the host syncs, the status is the sync's.
    if (!_view || !_sync->isFinished())
        return;
    _view->setStatus(isIndeterminate ? tr("Calculating...") : QString());
}

void GlintviewWindow::ShowQualityOnTaskbar()
{
    // A selection outside 0 to 2, as a stored setting could hold, leaves the task bar on the model
    // it had.
    if (_selectedQuality >= 0 && _selectedQuality < 3)
        _taskbarView->SetRenderModel(_quality[_selectedQuality]);
}

// ---- render size --------------------------------------------------------------------------

QString GlintviewWindow::GetViewSizeText() const
{
    const QSize view = ViewSize();
    return QString("%1 x %2").arg(view.width()).arg(view.height());
}

QSize GlintviewWindow::ViewSize() const
{
    // The layout places the view only when the window is shown; its size follows from the window's.
    const int margin = _maximised ? 0 : kMargin;
    // A 650x490 window has a 640x480 view; maximised, there is no border and the two sizes are
    // equal.
    return size() - QSize(2 * margin, 2 * margin);
}

// Takes the size wanted for the view, not for the window. The window is moved as needed to stay in
// the work area and then resized; the renderer and the settings are served by the resizeEvent that
// follows.
void GlintviewWindow::ResizeView(QSize size, int reason)
{
    // A size asked for while maximised (the host's tutorial) is a window of that size, not a
    // maximised window shrunk to it: such a window kept its maximised state (no margin, no size
    // pop-up, no dragging, keep-on-top suspended, stored as maximised) at the new size. A locked
    // scene keeps its size and so its state.
    if (_maximised && !_services->IsSceneLocked())
        ToggleMaximised();
    // The difference is the same for view and window as the border does not change. From 640x480
    // to 800x600 it is 160x120, taking a 650x490 window to 810x610. No difference means no move
    // and no statistics.
    const QSize delta = size - ViewSize();
    if (delta.isNull())
        return;
    if (QScreen* screen = ScreenOf(this))
    {
        const QRect area = screen->availableGeometry();
        QRect r(pos(), this->size() + delta);
        // Right is checked before left and bottom before top, so a window larger than the work
        // area ends up with its top left corner visible. A 650 wide window at x = 1500, in an area
        // ending at 1919, moves to x = 1270.
        if (r.right() > area.right())
            r.moveRight(area.right());
        if (r.left() < area.left())
            r.moveLeft(area.left());
        if (r.bottom() > area.bottom())
            r.moveBottom(area.bottom());
        if (r.top() < area.top())
            r.moveTop(area.top());
        move(r.topLeft());
    }
    // Made before resize(), because resizeEvent creates a record of its own when it finds none,
    // and the reason given here would be lost.
    _sizeChange = std::make_unique<RenderSizeChange>();
    _sizeChange->reason = reason;
    resize(this->size() + delta);
}

void GlintviewWindow::resizeEvent(QResizeEvent* event)
{
    // A record still open, from ResizeView or an earlier step of the same drag, keeps its reason;
    // the steps that follow add to it until the timer sends it.
    if (!_sizeChange)
    {
        _sizeChange = std::make_unique<RenderSizeChange>();
        _sizeChange->reason = _edgeResizing ? SizeChangeDragging : SizeChangeUnknown;
    }
    _sizeTimer.start();
    QWidget::resizeEvent(event);
    if (!_view)
        return;
    const QSize viewSize = ViewSize();
    // Sized directly, so the view already has its new size when the renderer is told, without
    // waiting for the layout.
    _view->resize(viewSize);
    if (!_services->IsSceneLocked())
    {
        // The renderer follows every change of an unlocked window. The settings skip the maximised
        // size, so the size to return to is not overwritten.
        _services->SetRenderSize(viewSize);
        if (!_maximised)
            _settings->SetWindowSize(viewSize);
    }
    else if (_maximised)
    {
        _settings->SetWindowSize(event->oldSize() + QSize(10, 10));
        QTimer::singleShot(0, this, &GlintviewWindow::_unfullscreenForLockSlot);
    }
    else if (_settings->GetWindowSize() != viewSize)
    {
        // The timer lets this event finish first. Changing the size from inside it would call
        // resizeEvent again before the first call is done.
        QTimer::singleShot(0, this, &GlintviewWindow::_restoreSizeForLockSlot);
    }
    if (_edgeResizing)
        _view->setStatusOverride(GetViewSizeText());
}

void GlintviewWindow::_viewSizeTimerStoppedSlot()
{
    if (!_sizeChange)
        return;
    // Reads the size at the time the timer ends, so the record carries the final size and none of
    // the steps between. Clearing the record lets the next resize start a new one with its own
    // reason.
    _sizeChange->size = _view ? ViewSize() : QSize();
    _services->SendRenderSizeStatistics(*_sizeChange);
    _sizeChange.reset();
}

void GlintviewWindow::_restoreSizeForLockSlot()
{
    // Queued while locked: an unlock since then frees the size, and the user's resizes stand.
    if (!_services->IsSceneLocked())
        return;
    // The stored size is the view's; the window adds its margin.
    setFixedSize(_settings->GetWindowSize() + QSize(2 * kMargin, 2 * kMargin));
    if (QScreen* screen = ScreenOf(this))
        move(screen->availableGeometry().topLeft());
}

void GlintviewWindow::_unfullscreenForLockSlot() { ToggleMaximised(); }

// Called once per screen, since each call adds connections. The captured screen is merely
// compared, and the connections end with either the screen or the window.
void GlintviewWindow::WatchScreen(QScreen* screen)
{
    // Only the window's own screen matters; which one that is is decided when it changes.
    auto ifMine = [this, screen] {
        if (ScreenOf(this) == screen)
            _refitMaximisedSlot();
    };
    connect(screen, &QScreen::geometryChanged, this, ifMine);
    connect(screen, &QScreen::availableGeometryChanged, this, ifMine);
}

void GlintviewWindow::_refitMaximisedSlot()
{
    if (!_maximised)
        return;
    _settings->SetWindowSize(size() + QSize(10, 10));
    // Leaves the maximised state here and enters it again from the event loop, where the work area
    // is read afresh. The slot queued below is a plain toggle, so in this place it maximises.
    ToggleMaximised();
    QTimer::singleShot(0, this, &GlintviewWindow::_unfullscreenForLockSlot);
}

void GlintviewWindow::_MatchHexloftAspectRatioButtonClickedSlot()
{
    MatchHostAspect(QGuiApplication::keyboardModifiers());
}

void GlintviewWindow::MatchHostAspect(Qt::KeyboardModifiers modifiers)
{
    // Compares for equality, so Shift together with another modifier matches the aspect and not
    // the full size.
    if (modifiers == Qt::ShiftModifier)
        _MatchHexloftSizeSlot();
    else
        _MatchHexloftAspectRatioSlot();
}

void GlintviewWindow::_MatchHexloftSizeSlot()
{
    // The size comes from HostViewSize events; until one has brought a valid size the click does
    // nothing.
    if (_hostViewSize.isValid())
        ResizeView(_hostViewSize, SizeChangeAspectShift);
}

void GlintviewWindow::_MatchHexloftAspectRatioSlot()
{
    // Without a host size there is no aspect to match.
    if (!_hostViewSize.isValid() || _hostViewSize.height() <= 0 || _hostViewSize.width() <= 0)
        return;
    const float a = float(_hostViewSize.width()) / float(_hostViewSize.height());
    QSize size = ViewSize();
    // The longer side of the host's shape keeps its length and the other is derived. A 640x480
    // view becomes 640x320 for a 1600x800 host, and 240x480 for a 600x1200 host.
    if (a > 1)
        size.setHeight(int(size.width() / a));
    else
        size.setWidth(int(size.height() * a));
    ResizeView(size, SizeChangeAspect);
}

void GlintviewWindow::SendSizeButtonStatistics(QSize size, int index)
{
    static const char* const labels[] = {"fav1", "fav2", "fav3"};
    // An index outside 0 to 2 is still reported, under the label "favunknown".
    if (_stats)
        _stats->PostEvent(new SizeStatsEvent(index >= 0 && index < 3 ? labels[index] : "favunknown", size), false);
}

void GlintviewWindow::_SizeFavButtonClickedSlot(int index)
{
    const QSize size = _settings->GetWindowSizeFav(index);
    ResizeView(size, SizeChangePreset);
    SendSizeButtonStatistics(size, index);
}

void GlintviewWindow::_CustomSizeButtonClickedSlot()
{
    // Built on first use and then kept, so its signals are connected once. The size it was built
    // with soon goes stale, which is why SetSize runs at every opening.
    if (!_customSizeWindow)
    {
        _customSizeWindow = new HLRenderSizeWindow(this, ViewSize(), QSize(240, 180), QSize(10000, 10000));
        connect(_customSizeWindow, &HLRenderSizeWindow::confirmed, this, &GlintviewWindow::_CustomSizePickedSlot);
        connect(_customSizeWindow, &HLRenderSizeWindow::confirmedSaveSize, this,
                &GlintviewWindow::_CustomSizeSaveFavoriteSlot);
    }
    _customSizeWindow->SetSize(ViewSize());
    _customSizeWindow->show();
}

void GlintviewWindow::_CustomSizeSaveFavoriteSlot(QSize newSize, int favIndex)
{
    _settings->SetWindowSizeFav(newSize, favIndex);
    _view->setSizeFavourite(newSize, favIndex);
    // Saving a favourite does not resize the view; its button is marked as selected when the view
    // happens to have that size already.
    if (ViewSize() == newSize)
        _view->selectSizeFavourite(favIndex);
}

void GlintviewWindow::_CustomSizePickedSlot(QSize newSize) { ResizeView(newSize, SizeChangeCustom); }

void GlintviewWindow::_SizeSetFavButtonClickedSlot(int index)
{
    _settings->SetWindowSizeFav(ViewSize(), index);
    // Reads the favourite back, so the button shows what the settings hold.
    _view->setSizeFavourite(_settings->GetWindowSizeFav(index), index);
}

// ---- edges and moving ---------------------------------------------------------------------

int GlintviewWindow::HitTestEdges(QPoint point) const
{
    // Returns a sum of bits: 1 top, 2 bottom, 4 left, 8 right, and 0 for no edge. Corners add two:
    // 5 top left, 6 bottom left, 9 top right, 10 bottom right. Cursor choice, anchor and resizing
    // all depend on these numbers.
    if (!_edgeResizingEnabled || (_view && _view->geometry().contains(point)))
        return 0;
    // For a 650x490 window this leaves 5 to 644 across and 5 to 484 down. A press at (3, 487) is
    // at or beyond the left and the bottom limit, so the mask is 4 + 2 = 6.
    const QRect r = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    int mask = 0;
    if (r.top() >= point.y())
        mask |= 1;
    if (point.y() >= r.bottom())
        mask |= 2;
    if (r.left() >= point.x())
        mask |= 4;
    if (point.x() >= r.right())
        mask |= 8;
    return mask;
}

void GlintviewWindow::UpdateEdgeCursor(QPoint point)
{
    switch (HitTestEdges(point))
    {
    case 1:
    case 2: setCursor(Qt::SizeVerCursor); break;
    case 4:
    case 8: setCursor(Qt::SizeHorCursor); break;
    case 5:
    case 10: setCursor(Qt::SizeFDiagCursor); break;
    case 6:
    case 9: setCursor(Qt::SizeBDiagCursor); break;
    default: unsetCursor(); break;
    }
}

// Reached from a mouse press on an edge and from a posted event. Each call should be matched by
// EndEdgeResize, which closes the size change begun in the services and removes the size from the
// status line.
void GlintviewWindow::BeginEdgeResize()
{
    _edgeResizing = true;
    if (!_view)
        return;
    _view->setStatusOverride(GetViewSizeText());
    _view->dismissAllPopups();
    _view->clearSizeFavouriteSelection();
    _services->BeginRenderSizeChange();
}

void GlintviewWindow::EndEdgeResize()
{
    // Counts drags in the record that is still open. Two drags less than three seconds apart
    // therefore go out as one record with two interactions.
    if (_sizeChange)
        ++_sizeChange->interactions;
    _edgeResizing = false;
    if (!_view)
        return;
    _view->setStatusOverride(QString());
    _services->EndRenderSizeChange();
}

void GlintviewWindow::mousePressEvent(QMouseEvent* event)
{
    _edgeMask = 0;
    // Kept for the whole gesture: the moves compute from it, and Escape returns to it.
    _pressGeometry = geometry();
    if (_edgeResizingEnabled)
    {
        const int mask = HitTestEdges(event->pos());
        QPoint corner = _pressGeometry.topLeft();
        // Picks the corner that the pulled edge belongs to; top, left and top left stay with the
        // top left corner set above.
        if (mask == 2 || mask == 8 || mask == 10)
            corner = _pressGeometry.bottomRight();
        else if (mask == 6)
            corner = _pressGeometry.bottomLeft();
        else if (mask == 9)
            corner = _pressGeometry.topRight();
        // The pointer's distance from that corner, so the edge does not jump to the pointer. For a
        // window at (100, 100) of 650x490 the bottom right corner is (749, 589), and a press at
        // (747, 587) gives (-2, -2).
        _pressAnchor = event->globalPos() - corner;
        _edgeMask = mask;
    }
    if (_edgeMask == 0)
    {
        // A press off the edges starts a move, unless the window is maximised, which switches
        // dragging off. The view ignores mouse moves meanwhile, until the release or Escape.
        if (_windowDraggingEnabled)
        {
            if (_view)
                _view->setIgnoreMouseMoves(true);
            _dragging = true;
            _dragOffset = event->globalPos() - frameGeometry().topLeft();
        }
        return;
    }
    BeginEdgeResize();
}

void GlintviewWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (_edgeResizing && _edgeResizingEnabled)
    {
        // Where the pulled corner belongs now. With the anchor (-2, -2), moving the pointer from x
        // = 747 to 847 gives 849, so the right edge goes there and the width becomes 750.
        const QPoint p = event->globalPos() - _pressAnchor;
        // Begins again from the pressed geometry at every move, so rounding in the aspect code
        // does not add up over a drag.
        QRect r = _pressGeometry;
        if (_edgeMask & 1)
            r.setTop(p.y());
        if (_edgeMask & 2)
            r.setBottom(p.y());
        if (_edgeMask & 4)
            r.setLeft(p.x());
        if (_edgeMask & 8)
            r.setRight(p.x());
        if (event->modifiers() == Qt::ShiftModifier && _pressGeometry.height() > 0)
        {
            // The shape kept with Shift is that of the whole window at the press, border included.
            const double a = double(_pressGeometry.width()) / _pressGeometry.height();
            const bool vertical = _edgeMask & 3, horizontal = _edgeMask & 12;
            auto setWidthCentred = [&] {
                const int b = int(a * r.height());
                // The extra width is shared by both sides. A 600x400 window at x = 100 pulled to a
                // height of 500 gets b = 750 and a left edge of 25. The left edge is set first
                // because setWidth counts from it.
                r.setLeft(_pressGeometry.left() - (b - _pressGeometry.width()) / 2);
                r.setWidth(b);
            };
            auto setHeightCentred = [&] {
                const int h = int(r.width() / a);
                r.setTop(_pressGeometry.top() - (h - _pressGeometry.height()) / 2);
                r.setHeight(h);
            };
            if (vertical && !horizontal)
                setWidthCentred();
            else if (horizontal && !vertical)
                setHeightCentred();
            else if (vertical && horizontal)
            {
                // Whichever edge the pointer pulls further decides; the other follows the aspect.
                const int b = int(a * r.height());
                const bool leftEdge = _edgeMask & 4;
                // Tests whether the pointer falls short of b, the width that the new height asks
                // for. If so, the height is derived from the width, otherwise the width becomes b.
                // A 600x400 window pulled at the bottom right to 750x600 has b = 900 and ends as
                // 750x500.
                const bool fromHeight = leftEdge ? (_pressGeometry.left() - (b - _pressGeometry.width()) < p.x())
                                                 : (p.x() < _pressGeometry.left() + b);
                if (fromHeight)
                {
                    const int h = int(r.width() / a);
                    // The edge not being pulled stays in place. QRect's bottom is top + height -
                    // 1, hence the 1 added or taken off in each of these four cases.
                    if (_edgeMask & 1)
                        r.setTop(r.bottom() - h + 1);
                    else
                        r.setBottom(r.top() + h - 1);
                }
                else
                {
                    if (leftEdge)
                        r.setLeft(r.right() - b + 1);
                    else
                        r.setRight(r.left() + b - 1);
                }
            }
        }
        const QSize minimum = minimumSizeHint();
        // A left or top edge pulled past the minimum goes back to the window's present edge, so
        // the window is not pushed along by the pointer.
        if (r.width() < minimum.width())
            r.setLeft(geometry().left());
        if (r.height() < minimum.height())
            r.setTop(geometry().top());
        if (r != geometry())
            setGeometry(r);
        return;
    }
    if (_dragging && _windowDraggingEnabled)
    {
        move(event->globalPos() - _dragOffset);
        return;
    }
    UpdateEdgeCursor(event->pos());
}

void GlintviewWindow::mouseReleaseEvent(QMouseEvent*)
{
    // Resizing is tested first; the press handler starts either a resize or a move, not both.
    if (_edgeResizing)
    {
        unsetCursor();
        EndEdgeResize();
    }
    else if (_dragging)
    {
        if (_view)
            _view->setIgnoreMouseMoves(false);
        _dragging = false;
    }
}

void GlintviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && _edgeResizing)
    {
        unsetCursor();
        // The old geometry is restored while _edgeResizing is still set, so the resize this causes
        // counts as part of the drag. A move is cancelled elsewhere, in _escapeKeyPressedSlot.
        setGeometry(_pressGeometry);
        EndEdgeResize();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool GlintviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view)
    {
        if (event->type() == QEvent::Enter)
        {
            // The border may have left a resize cursor on the window, and the view would go on
            // showing it.
            unsetCursor();
            _view->setCursor(Qt::ArrowCursor);
        }
        else if (event->type() == QEvent::Leave)
        {
            // A leave event carries no position, so the pointer is asked for it and converted to
            // window coordinates.
            UpdateEdgeCursor(mapFromGlobal(QCursor::pos()));
        }
    }
    // Watches without consuming, so the view still receives these events.
    return false;
}

void GlintviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    // The view covers everything but the border, so this colour shows there and tells a locked
    // scene from an unlocked one.
    painter.setBrush(_background);
    painter.drawRect(rect());
}

// ---- maximised ----------------------------------------------------------------------------

void GlintviewWindow::ToggleMaximised()
{
    if (_maximised)
    {
        // Comes before the geometry change, so the resizeEvent that follows already counts the
        // border and stores the size as a normal one.
        LeaveMaximised();
        SetGeometryOnScreen(_restoreGeometry);
        return;
    }
    // A hidden window has no geometry worth keeping; ShowAtSavedPlace has set _restoreGeometry
    // itself in that case.
    if (isVisible())
    {
        _restoreGeometry = geometry();
        _settings->SetWindowPosition(_restoreGeometry.topLeft());
        _settings->SetWindowSize(_restoreGeometry.size());
    }
    // The flag has to be set before the window grows, or resizeEvent would store the maximised
    // size as the normal one.
    EnterMaximised();
    MaximiseToWorkArea(this, isVisible() ? QRect() : _restoreGeometry);
}

// Changes state, margin and settings but not the geometry, which ToggleMaximised handles. The
// suspended keep-on-top is resumed in LeaveMaximised, so the two should be called in pairs.
void GlintviewWindow::EnterMaximised()
{
    _maximised = true;
    _windowDraggingEnabled = false;
    if (_view)
        _view->setMaximized(true);
    _settings->SetWindowIsFullscreen(true);
    if (_layout)
        _layout->setContentsMargins(0, 0, 0, 0);
    _services->SuspendKeepOnTop();
    if (_view)
        _view->dismissAllPopups();
}

void GlintviewWindow::LeaveMaximised()
{
    _maximised = false;
    _windowDraggingEnabled = true;
    if (_view)
        _view->setMaximized(false);
    _settings->SetWindowIsFullscreen(false);
    if (_layout)
        _layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    _services->ResumeKeepOnTop();
    if (_view)
        _view->dismissAllPopups();
}

void GlintviewWindow::SetGeometryOnScreen(QRect rect)
{
    // Touching one screen is enough to use the place as it is. If the screen has gone since the
    // window was maximised, the window moves to the primary screen's top left corner and keeps its
    // size.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(rect))
        {
            setGeometry(rect);
            return;
        }
    if (QScreen* primary = QGuiApplication::primaryScreen())
        rect.moveTopLeft(primary->geometry().topLeft());
    setGeometry(rect);
}

// ---- closing and state --------------------------------------------------------------------

void GlintviewWindow::_HostLeftSlot()
{
    // The server ends with its host, and nobody answers a question for a session that has gone: a
    // dialog still open (the unlock question the host's command raised, the user's quit question, a
    // save dialog, ...) is dismissed, as its close button would, and its nested loop returns once
    // this slot does. The window then closes at once, its quit question skipped.
    _hostLeft = true;
    // Dialogs can be stacked: dismissing the top one makes the next the active modal widget, and
    // the loop goes on until none is left.
    for (QWidget* shown = nullptr; QWidget* modal = QApplication::activeModalWidget();)
    {
        // A modal window that will not go would hold the loop here; the program ends regardless.
        if (modal == shown)
            break;
        shown = modal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    close();
}

void GlintviewWindow::closeEvent(QCloseEvent* event)
{
    if (_services && _services->IsSceneLocked() && !_hostLeft)
    {
        const int answer = AskQuestion(tr("Do you want to quit?"),
                                       tr("You have the scene-lock enabled. You will lose the picture currently "
                                          "being processed if you quit. Is this really what you want?"),
                                       tr("Yes"), tr("No"), DefaultAnswer::Cancel);
        // Dismissed because the host left while it was open: the window closes all the same.
        if (answer != QDialog::Accepted && !_hostLeft)
        {
            // An ignored close event leaves the window open and the session running.
            event->ignore();
            return;
        }
    }
    if (_sessionShown)
    {
        // While maximised, pos() is the corner of the work area; the normal position was stored
        // when the window was maximised.
        if (!_maximised)
            _settings->SetWindowPosition(pos());
        _settings->SetWindowScreenIndex(QGuiApplication::screens().indexOf(ScreenOf(this)));
    }
    QWidget::closeEvent(event);
}

void GlintviewWindow::changeEvent(QEvent* event)
{
    // Qt can send change events before Init has stored the services.
    if (_services)
    {
        if (event->type() == QEvent::WindowStateChange)
            _services->SetWindowMinimised(isMinimized());
        else if (event->type() == QEvent::ActivationChange)
            _services->SetWindowActive(isActiveWindow());
    }
    QWidget::changeEvent(event);
}

// ---- tutorial -----------------------------------------------------------------------------

void GlintviewWindow::_InitTutorial()
{
    // One bit for each of the three tutorial layers, set once that layer has been displayed. A
    // shorter stored value is extended with zeros, so the missing layers count as not yet seen.
    _tutorial = _settings->GetTutorialStateName();
    if (_tutorial.size() < 3)
        _tutorial.resize(3);
    // With all three seen, neither the layers nor the connections are set up.
    if (_tutorial.count(true) == 3)
        return;
    _view->showCoachmarks(_tutorial);
    _coachShown = connect(_view, &GraphicsView::coachmarkLayerDisplayed, this,
                          &GlintviewWindow::_CoachmarkLayerDisplayed);
    _coachDismissed = connect(_view, &GraphicsView::coachmarkLayerDismissed, this,
                              &GlintviewWindow::_CoachmarkLayerDismissed);
}

void GlintviewWindow::_StartTutorial()
{
    ResizeView(QSize(640, 480), SizeChangeTutorial);
    _tutorial = QBitArray(3, false);
    _settings->SetTutorialStateName(_tutorial);
    // _InitTutorial connects again. With the old connections left in place, each layer would run
    // its slots twice and raise the overlay count by two. If nothing was connected before, these
    // calls do nothing.
    disconnect(_coachShown);
    disconnect(_coachDismissed);
    _InitTutorial();
}

void GlintviewWindow::_CoachmarkLayerDisplayed(int index)
{
    // The layer is stored as seen when it appears, not when it is dismissed, so quitting in the
    // middle of the tutorial does not bring it back.
    if (index >= 0 && index < _tutorial.size())
        _tutorial.setBit(index);
    _settings->SetTutorialStateName(_tutorial);
    // Ends a running timed hold, which would otherwise make FadeOverlay return without showing the
    // overlay.
    _overlayHoldTime = 0;
    FadeOverlay(true);
    // Keeps the overlay up while the layer is open, even if the pointer leaves the window.
    // _CoachmarkLayerDismissed takes it off again, and at zero the overlay follows the pointer
    // once more.
    ++_overlayHolders;
}

void GlintviewWindow::_CoachmarkLayerDismissed()
{
    if (_overlayHolders > 0)
        --_overlayHolders;
    if (_overlayHolders == 0)
        FadeOverlay(_hovered);
}

void GlintviewWindow::PostStatistics(const char* category, const char* action, const char* label)
{
    // Statistics are optional: without a worker the event is not even created.
    if (_stats)
        _stats->PostEvent(new TalStats::TalStatsEvent(category, action, label, "", 3), false);
}
