#pragma once

// The server's frameless main window: the graphics view inside a 5-pixel margin, and everything
// its controls ask for. Other threads reach it only through posted GlintviewWindowEvents.

#include "server/window/GlintviewWindowEvent.h"
#include "server/window/GraphicsView.h"
#include "server/window/IGlintviewWindowServices.h"
#include "server/window/ImageSaveDialog.h"
#include "server/window/ProgressModel.h"
#include "server/window/WindowResources.h"

#include <QBitArray>
#include <QColor>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class HLRenderSizeWindow;
class ITaskbarProgress;
class ProgressViewTaskbar;
class HLSettings;
class QHBoxLayout;
class QScreen;
class QPropertyAnimation;
class QSequentialAnimationGroup;

namespace TalStats {
class PhostWorkerThread;
}

enum SizeChangeReason
{
    SizeChangeUnknown = 0,
    SizeChangeInitial = 1,
    SizeChangeAspectShift = 2,
    SizeChangeAspect = 3,
    SizeChangeCustom = 4,
    SizeChangePreset = 5,
    SizeChangeTutorial = 8,
    SizeChangeDragging = 9,
};
const char* SizeChangeReasonName(int reason);
// ".png" 1, ".jpg"/".jpeg" 2, ".exr" 0, else -1; case does not matter.
int ImageTypeFromExtension(const QString& extension);
// "MyRender0042" -> "MyRender"; a name without four trailing digits (or only digits) stays.
QString PrefixFromFileName(const QString& name);
// The address of a page of the product's site, with the statistics link query when asked; an
// empty address while no site is configured (or the configured one is no web address).
QUrl SitePageUrl(TalStats::PhostWorkerThread* worker, const char* path, bool withLinkQuery);

class GlintviewWindow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(float OverlayOpacity READ overlayOpacity WRITE setOverlayOpacity)

public:
    GlintviewWindow();
    ~GlintviewWindow() override;

    // False without services; the caller reports it.
    bool Init(IGlintviewWindowServices* services, HLSettings* settings,
              TalStats::PhostWorkerThread* stats = nullptr);
    // Shows the window at its saved place, offers a newer version when one is recorded and the
    // check is due, and closes the render session when the application quits.
    void OnBeginRenderSession();
    // The new-version notice: true when it was shown (the check then counts as made). The session
    // start asks for it once it has returned.
    bool OfferNewVersion();

    float overlayOpacity() const { return _overlayOpacity; }
    void setOverlayOpacity(float opacity);

    void ResizeView(QSize size, int reason);
    int HitTestEdges(QPoint point) const;
    void FadeOverlay(bool show);
    void ShowOverlayFor(int milliseconds);
    void EnterMaximised();
    void LeaveMaximised();
    void ToggleMaximised();
    void ShowIfHidden();
    QString ChooseSaveLocation();
    bool AskUsePicturesFolder();
    std::string BuildPicturePath();
    // The match-aspect entry: exactly Shift takes the host's size itself, anything else its aspect.
    void MatchHostAspect(Qt::KeyboardModifiers modifiers);

    // For the tests and the plug-in.
    GraphicsView* view() const { return _view; }
    // The picture area: the window less its margin.
    QSize ViewSize() const;
    QColor backgroundColour() const { return _background; }
    bool isMaximisedState() const { return _maximised; }
    bool isEdgeResizing() const { return _edgeResizing; }
    bool isDragging() const { return _dragging; }
    int overlayHolders() const { return _overlayHolders; }
    QSequentialAnimationGroup* overlayAnimation() const { return _overlayAnimation; }
    QTimer* sizeTimer() { return &_sizeTimer; }
    HLRenderSizeWindow* customSizeWindow() const { return _customSizeWindow; }
    const RenderSizeChange* sizeChange() const { return _sizeChange.get(); }
    QSize hostViewSize() const { return _hostViewSize; }
    bool isDepthOfFieldOn() const { return _dofOn; }
    ProgressModelRender* qualityModel(int i) { return _quality[i]; }
    ProgressModel* syncModel() const { return _sync; }
    ProgressViewTaskbar* taskbarView() const { return _taskbarView; }
    // Before Init: the object a finished render alerts for (the app-UI plug-in's) and the task
    // bar the progress goes to (null: this program's launcher entry). Neither is owned.
    void SetTaskbar(QObject* appUI, ITaskbarProgress* taskbar)
    {
        _taskbarAppUI = appUI;
        _taskbar = taskbar;
    }
    QBitArray tutorialState() const { return _tutorial; }

    // How the save-location dialog is run; tests answer it themselves.
    std::function<bool(ImageSaveRequest&, QWidget*)> runSaveDialog = ShowImageSaveDialog;

signals:
    void QueuedCloseSignal();

public slots:
    void ShowOverlayExpired();
    void CameraApertureChanged(float newAperture);
    void ExposureRegionChanged(QPointF center);
    void FocusRegionChanged(QPointF center);
    void MaterialEditorButtonPressed(bool checked);
    void ExposureEditorButtonPressed();
    void _ShutterClicked();
    void _FolderButtonClicked();
    void _FolderChooserButtonClicked();
    void _PinButtonClicked(bool isOn);
    void _AnnouncementButtonClicked();
    void _actionQuickReferenceGuideSlot();
    void _actionVisitWebPageSlot();
    void _RenderLockButtonClicked(bool isLocked);
    void _SyncButtonClicked();
    void _escapeKeyPressedSlot();
    void _MinimizeClickedSlot();
    void _MaximizeClickedSlot();
    void _ZoomClickedSlot();
    void _TitleBarDoubleClickedSlot();
    void _InfoBubbleDismissedSlot();
    void _ReticleLinkageChangedSlot(bool linked);
    void _MatchHexloftAspectRatioButtonClickedSlot();
    void _MatchHexloftSizeSlot();
    void _MatchHexloftAspectRatioSlot();
    void _SizeFavButtonClickedSlot(int index);
    void _SizeSetFavButtonClickedSlot(int index);
    void _CustomSizeButtonClickedSlot();
    void _CustomSizeSaveFavoriteSlot(QSize newSize, int favIndex);
    void _CustomSizePickedSlot(QSize newSize);
    void _viewSizeTimerStoppedSlot();
    void _unfullscreenForLockSlot();
    // A screen added, removed or resized: a maximised window fills its work area again.
    void _refitMaximisedSlot();
    void _restoreSizeForLockSlot();
    void _RenderQualitySelectedSlot(QualityMode newQuality);
    void _IndeterminateProgressChangedSlot(bool isIndeterminate);
    void _actionAboutSlot();
    void _actionNotificationsSlot();
    void _AboutToQuit();
    void _DumpStatsScene();
    void _DumpStatsChangeEvents();
    void _InitTutorial();
    void _StartTutorial();
    void _CoachmarkLayerDisplayed(int index);
    void _CoachmarkLayerDismissed();
    // The host has gone (QueuedCloseSignal): closes the window without asking anyone.
    void _HostLeftSlot();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void HandleWindowEvent(GlintviewWindowEvent* event);
    void OnSyncBegin();
    void ShowQualityOnTaskbar();
    void OnSyncEnd();
    void OnImageSaved(int result, const std::string& path);
    void BeginEdgeResize();
    void EndEdgeResize();
    void UpdateEdgeCursor(QPoint point);
    void SetGeometryOnScreen(QRect rect);
    void WatchScreen(QScreen* screen);
    void ShowAtSavedPlace();
    void SendSizeButtonStatistics(QSize size, int index);
    // A page of the product's site in the default browser; nothing without a configured site.
    void OpenSitePage(const char* path);
    void PostStatistics(const char* category, const char* action, const char* label);
    // The box's answer; an empty cancel text shows OK alone. Return picks OK unless the cancel
    // answer is the default (the questions whose OK loses the picture under way).
    enum class DefaultAnswer { Ok, Cancel };
    int AskQuestion(const QString& header, const QString& text, const QString& ok, const QString& cancel,
                    DefaultAnswer defaultAnswer = DefaultAnswer::Ok);
    QString GetViewSizeText() const;

    IGlintviewWindowServices* _services = nullptr;
    HLSettings* _settings = nullptr;
    TalStats::PhostWorkerThread* _stats = nullptr;
    float _overlayOpacity = 1.0f;
    int _overlayHoldTime = 0;
    QColor _background = WindowColour(kOverlayColour);
    int _overlayHolders = 0;
    bool _hovered = false;
    bool _edgeResizingEnabled = false;
    bool _windowDraggingEnabled = true;
    bool _dragging = false;
    QPoint _dragOffset;
    QRect _pressGeometry;
    QPoint _pressAnchor;
    bool _edgeResizing = false;
    int _edgeMask = 0;
    bool _maximised = false;
    ProgressModelRender* _quality[3] = {nullptr, nullptr, nullptr};
    int _selectedQuality = -1;
    ProgressModel* _sync = nullptr;
    QObject* _taskbarAppUI = nullptr;
    ITaskbarProgress* _taskbar = nullptr;
    ProgressViewTaskbar* _taskbarView = nullptr;
    GraphicsView* _view = nullptr;
    bool _dofOn = false;
    bool _sessionShown = false;
    // Set once the host has gone: no question of the window waits for an answer after that.
    bool _hostLeft = false;
    // One picture is saved at a time: its name is only taken once the save is reported, so a
    // picture asked for meanwhile (the host's command; the shutter is disabled) waits for that.
    bool _pictureUnderWay = false;
    int _picturesAskedMeanwhile = 0;
    // The new-version notice is open.
    bool _offeringNewVersion = false;
    QBitArray _tutorial;
    QSequentialAnimationGroup* _overlayAnimation = nullptr;
    QPropertyAnimation* _holdAnimation = nullptr;
    QPropertyAnimation* _fadeAnimation = nullptr;
    QTimer _sizeTimer;
    std::unique_ptr<RenderSizeChange> _sizeChange;
    QSize _hostViewSize;
    QHBoxLayout* _layout = nullptr;
    HLRenderSizeWindow* _customSizeWindow = nullptr;
    QRect _restoreGeometry;
    QMetaObject::Connection _coachShown, _coachDismissed;
};
