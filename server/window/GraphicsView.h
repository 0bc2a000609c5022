/*
 * Holds the scene, handles to its items, and the state flags that the drawing, layout and overlay
 * code share. Callers push state in through the setters and hear back through signals. initItems
 * has to come before work that touches an item, because the handles start as null and methods such
 * as showCoachmarks and showFolderBubble use them directly. The size class and the coach-mark flag
 * are shared with the overlays, where either one can keep a notice from appearing. Coach-mark
 * layers and the save animation are made later, on request.
 */
#pragma once

#include "server/window/GraphicsScene.h"
#include "server/window/GraphicsViewItems.h"
#include "server/window/ImageSaveImposter.h"
#include "server/window/ProgressModel.h"
#include "server/window/ViewConfiguration.h"

#include <QBitArray>
#include <QGraphicsView>
#include <QImage>
#include <QPointer>
#include <QVector>

// These classes appear here only through pointers, so their names are enough. A source file that
// calls into one of them includes its header itself, as the overlay code does. GraphicsScene is
// held by value and therefore needs its full definition above.
class AnnouncementButton;
class GraphicsButton;
class GraphicsButtonToggle;
class GraphicsCoachmarkLayer;
class GraphicsInfoBubble;
class GraphicsLabel;
class GraphicsPopUpButton;
class GraphicsRenderProgressMini;
class GraphicsReticle;
class GraphicsReticleExposure;
class GraphicsReticleFocus;
class GraphicsReticleLinked;
class GraphicsSlider;
class GraphicsStatusLabel;
class QPropertyAnimation;
class QSignalMapper;
class ShutterButton;
class ShutterButtonBacking;

namespace TalStats {
class PhostWorkerThread;
}

// Lets a ViewConfiguration travel inside a QVariant. The macro has to stand at global scope and
// after the full definition of the type, so it cannot move into the class.
Q_DECLARE_METATYPE(ViewConfiguration)

// The picture area of the server window: the rendered picture under a translucent title bar and
// bottom bar, the focus and exposure reticles, and the tutorial and notice overlays. The view lays
// every control out by hand in four size classes and turns each user action into a signal.
class GraphicsView : public QGraphicsView
{
    Q_OBJECT
    Q_PROPERTY(float imageSaveImposterTween READ imageSaveImposterTween WRITE setImageSaveImposterTween)

public:
    explicit GraphicsView(QWidget* parent = nullptr);
    ~GraphicsView() override;

    // Builds every item; the progress item shows the three quality models and the sync model.
    void initItems(ProgressModel* low, ProgressModel* mid, ProgressModel* high, ProgressModel* sync);
    // Where the focus-enable statistics event goes; null sends nothing. Not owned.
    void setStatsWorker(TalStats::PhostWorkerThread* worker) { _statsWorker = worker; }

    QImage currentImage() const;
    void setSyncing(bool syncing);
    void setStatus(const QString& text);
    void setStatusOverride(const QString& text);
    void setSceneLocked(bool locked);
    void toggleSceneLock();
    void setPinned(bool pinned);
    void togglePin();
    void setMaximized(bool maximized);
    void setApertureValue(float value);
    void setApertureRange(float minimum, float maximum);
    float apertureValue() const;
    void stepApertureUp();
    void stepApertureDown();
    void setFocusEnabled(bool on);
    void setReticlesLinked(bool linked);
    void setExposureCenter(const QPointF& centre);
    void setFocusCenter(const QPointF& centre);
    void setShutterEnabled(bool enabled);
    void setRenderQuality(QualityMode quality);
    void setAnnouncementCount(int count);
    void selectSizeFavourite(int i);
    void setSizeFavourite(const QSize& size, int i);
    void clearSizeFavouriteSelection();
    void dismissAllPopups();
    void setBarsOpacity(float opacity);
    void setReticlesOpacity(float opacity);
    void setIgnoreMouseMoves(bool ignore) { _ignoreMouseMoves = ignore; }
    // Replaces the pages of any earlier call. Bit n of seen stands for page n, and a page beyond
    // the end of the array counts as not seen: with bits 1, 0, 1 only page 1 is built, with an
    // empty array all three are.
    void showCoachmarks(const QBitArray& seen);
    // Chooses between the two battery bubbles by the argument. In ViewTiny, or while a coach-mark
    // layer is displayed, the request is dropped and not kept for later.
    void showBatteryWarning(bool atSceneLock);
    // Dropped under the same two conditions as the battery warning. One bubble serves every call,
    // so a new text replaces the previous one.
    void showFolderBubble(const QString& text, int milliseconds);
    // A call during a running tween starts it again from 0.
    void playImageSaveTween();

    // Read side of the property declared at the top of the class. Without an imposter it gives 1,
    // the value at which the animation ends.
    float imageSaveImposterTween() const;
    // Write side of the property; the running animation calls it through the property name, so
    // renaming the property means changing the string in playImageSaveTween too.
    void setImageSaveImposterTween(float t);

    QSize sizeHint() const override;
    // The size class of a view this many pixels wide.
    static int ConfigurationForWidth(int width);

    // State and items, for the window and for tests.
    int viewConfiguration() const { return _viewConfiguration; }
    bool isWaitingForPicture() const { return _waitingForPicture; }
    bool isSyncing() const { return _syncing; }
    bool isFocusEnabled() const { return _focusEnabled; }
    bool areReticlesLinked() const { return _reticlesLinked; }
    bool isWillLinkArmed() const { return _willLinkArmed; }
    bool isMaximized() const { return _maximised; }
    // False while pages merely wait in the scene for their event; true from the moment one
    // displays until it is dismissed or all pages are removed.
    bool isCoachmarkLayerDisplayed() const { return _coachmarkLayerShown; }
    // The scene is a member of the view, so the pointer is good only for the view's lifetime and
    // must not be deleted.
    GraphicsScene* graphicsScene() { return &_scene; }
    QGraphicsPixmapItem* splashItem() const { return _splash; }
    RenderedImageContainer* pictureItem() const { return _picture; }
    VisibilityContainer* reticleContainer() const { return _reticleContainer; }
    GraphicsReticleExposure* exposureReticle() const { return _exposureReticle; }
    GraphicsReticleFocus* focusReticle() const { return _focusReticle; }
    GraphicsReticleLinked* linkedReticle() const { return _linkedReticle; }
    ImageSaveImposter* imposter() const { return _imposter; }
    ButtonContainer* titleBar() const { return _titleBar; }
    ButtonContainer* bottomBar() const { return _bottomBar; }
    GraphicsButtonToggle* pinButton() const { return _pin; }
    AnnouncementButton* announcementButton() const { return _announcements; }
    GraphicsButton* syncButton() const { return _sync; }
    GraphicsLabel* titleLabel() const { return _titleLabel; }
    GraphicsButton* closeButton() const { return _close; }
    GraphicsButton* minimizeButton() const { return _minimize; }
    GraphicsButton* maximizeButton() const { return _maximize; }
    GraphicsPopUpButton* renderSizePopUp() const { return _renderSize; }
    GraphicsButton* folderButton() const { return _folder; }
    GraphicsButton* folderChooserButton() const { return _folderChooser; }
    GraphicsStatusLabel* statusLabel() const { return _statusLabel; }
    GraphicsRenderProgressMini* renderProgressItem() const { return _renderProgress; }
    GraphicsButtonToggle* sceneLockButton() const { return _sceneLock; }
    GraphicsButton* exposureEditorButton() const { return _exposureEditor; }
    GraphicsSlider* slider() const { return _slider; }
    ShutterButton* shutter() const { return _shutter; }
    ShutterButtonBacking* shutterBacking() const { return _shutterBacking; }
    // The position in the result is the page number. Entries are null for pages that were already
    // seen or have since been deleted, so test each one before use. The vector is empty before
    // showCoachmarks.
    QVector<GraphicsCoachmarkLayer*> coachmarkLayers() const;
    GraphicsInfoBubble* batteryBubbleAtPin() const { return _batteryBubblePin; }
    GraphicsInfoBubble* batteryBubbleAtSceneLock() const { return _batteryBubbleLock; }
    GraphicsInfoBubble* folderBubble() const { return _folderBubble; }
    // Null until the first playImageSaveTween.
    QPropertyAnimation* imageSaveAnimation() const { return _imageSaveAnimation; }

signals:
    // Besides its outside listeners, coach-mark page 0 waits for this signal to display itself.
    void imageChanged();
    void focusChanged(QPointF center);
    void exposureChanged(QPointF center);
    void apertureChanged(float newAperture);
    void reticleLinkageChanged(bool areLinked);
    void shutterClicked();
    void expCompClicked();
    void folderClicked();
    void folderChooserClicked();
    void minimizeClicked();
    void closeClicked();
    void zoomClicked();
    void maximizeClicked();
    void pinClicked(bool isOn);
    void announcementClicked();
    void syncClicked();
    void escapeKeyPressed();
    // Coach-mark layers listen to this as well, so that their pages follow a change of size class.
    void viewConfigurationChanged(ViewConfiguration newConfiguration);
    void renderLockClicked(bool isLocked);
    void hexLoftAspectButtonClicked();
    void sizeFavButtonClicked(int index);
    void sizeSetFavButtonClicked(int index);
    void customSizeButtonClicked();
    // Shared by the two battery bubbles and the folder bubble; it does not tell which one was
    // dismissed.
    void infoBubbleDismissed();
    void coachmarkLayerDisplayed(int index);
    // Sent while the dismissed layer still exists and is still listed. Pages cleared by
    // _removeAllCoachmarkLayers go without this signal.
    void coachmarkLayerDismissed();
    void titleBarDoubleClicked();
    void renderQualitySelected(QualityMode newQuality);

public slots:
    void linkedLinkClickedSlot();
    void focusLinkClickedSlot();
    void exposureLinkClickedSlot();
    void focusReticleChanged(QPointF center);
    void exposureReticleChanged(QPointF center);
    void linkedReticleChanged(QPointF center);
    void focusReticleDropped();
    void exposureReticleDropped();
    void apertureSliderChanged(float value);
    // Taken by value: a picture handed over with std::move becomes the pixmap's own pixels, with no
    // copy on the GUI thread.
    void setImage(QImage image);
    void shutterClickedSlot();
    void expCompClickedSlot();
    void folderClickedSlot();
    void folderChooserClickedSlot();
    void minimizeClickedSlot();
    void closeClickedSlot();
    void maximizeClickedSlot();
    void zoomClickedSlot();
    void announcementClickedSlot();
    void syncClickedSlot();
    void windowSizeCustomClickedSlot();
    void windowSizeFavClickedSlot(int index);
    void windowSetSizeFavClickedSlot(int index);
    void hexLoftAspectButtonClickedSlot();
    void pinClickedSlot();
    void renderLockClickedSlot();

private slots:
    void _renderQualitySelectedSlot(QualityMode quality);
    void _infoBubbleDismissedSlot();
    void _coachmarkLayerDisplayed(GraphicsCoachmarkLayer* layer);
    void _removeCoachmarkLayer(GraphicsCoachmarkLayer* layer);
    void _removeAllCoachmarkLayers();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    bool isBackgroundAt(const QPoint& viewPos) const;
    void updateViewConfiguration();
    void layoutItems();
    void layoutTitleBar();
    void layoutBottomBar();
    void applyFitTransform();
    void applyReticleVisibility();
    void updateWillLink();
    void linkAt(GraphicsReticle* point);
    void updatePinTooltip();
    void setTooltips();
    // The index must be 0, 1 or 2, and _coachmarkLayers must already have its three entries,
    // because the layer is written straight into its place.
    void addCoachmarkLayer(GraphicsCoachmarkLayer* layer, int index);
    // Needs _pin, _sceneLock and _folder to exist, and reads the scene positions of the first two
    // at the time of the call.
    void createInfoBubbles();

    bool _maximised = false;
    bool _reticlesLinked = true;
    bool _willLinkArmed = false;
    // Being a member, the scene is destroyed with the view and deletes the items it still holds.
    // The item pointers below are therefore plain handles: an item deleted elsewhere must also
    // have its handle reset.
    GraphicsScene _scene;
    bool _waitingForPicture = true;
    bool _syncing = false;
    bool _focusEnabled = false;
    bool _ignoreMouseMoves = false;
    bool _followingLinked = false;
    int _customSizeIndex = 4;
    int _firstFavouriteIndex = 1;
    // An int and not the enum, because a negative value is handled too, as no size class yet:
    // showCoachmarks then works the class out from the width, and addCoachmarkLayer passes nothing
    // on.
    int _viewConfiguration = ViewMedium;
    TalStats::PhostWorkerThread* _statsWorker = nullptr;

    QGraphicsPixmapItem* _splash = nullptr;
    // Its fast row-by-row painting needs a world scale of exactly 1 by -1, whole-pixel offsets,
    // full opacity and fast transformation mode. A scale of 0.5 or an offset of 10.5 sends it
    // through the ordinary pixmap painting instead, so changes to the view's transform can cost
    // speed.
    RenderedImageContainer* _picture = nullptr;
    VisibilityContainer* _reticleContainer = nullptr;
    GraphicsReticleExposure* _exposureReticle = nullptr;
    GraphicsReticleFocus* _focusReticle = nullptr;
    GraphicsReticleLinked* _linkedReticle = nullptr;
    ImageSaveImposter* _imposter = nullptr;
    // Calling setSize on a bar changes only its own strip. The controls parented to it keep their
    // positions until they are moved themselves.
    ButtonContainer* _titleBar = nullptr;
    ButtonContainer* _bottomBar = nullptr;
    GraphicsButtonToggle* _pin = nullptr;
    AnnouncementButton* _announcements = nullptr;
    GraphicsButton* _sync = nullptr;
    GraphicsLabel* _titleLabel = nullptr;
    GraphicsButton* _close = nullptr;
    GraphicsButton* _minimize = nullptr;
    GraphicsButton* _maximize = nullptr;
    GraphicsPopUpButton* _renderSize = nullptr;
    GraphicsButton* _folder = nullptr;
    GraphicsButton* _folderChooser = nullptr;
    GraphicsStatusLabel* _statusLabel = nullptr;
    GraphicsRenderProgressMini* _renderProgress = nullptr;
    GraphicsButtonToggle* _sceneLock = nullptr;
    GraphicsButton* _exposureEditor = nullptr;
    GraphicsSlider* _slider = nullptr;
    ShutterButton* _shutter = nullptr;
    ShutterButtonBacking* _shutterBacking = nullptr;
    QSignalMapper* _favouriteMapper = nullptr;
    QSignalMapper* _setFavouriteMapper = nullptr;

    bool _coachmarkLayerShown = false;
    // Indexed by page number. QPointer turns null by itself when a layer is deleted, so a leftover
    // entry cannot dangle.
    QVector<QPointer<GraphicsCoachmarkLayer>> _coachmarkLayers;
    GraphicsInfoBubble* _batteryBubblePin = nullptr;
    GraphicsInfoBubble* _batteryBubbleLock = nullptr;
    GraphicsInfoBubble* _folderBubble = nullptr;
    // Created on first use as a child of the view, which deletes it.
    QPropertyAnimation* _imageSaveAnimation = nullptr;
};
