/*
 * Builds the window's picture, reticles, title bar and bottom bar in one scene and turns their
 * clicks into signals for the owner. initItems creates the items and has to run before the
 * setters, most of which use them unchecked. A resize sets the scene rectangle, refits the
 * picture, picks the size class and then lays out both bars, in that order. A null image puts the
 * view in a waiting state with the splash, which the first real picture ends. setSceneLocked,
 * setPinned and setApertureValue change controls without a user signal, while the matching
 * toggles, steps and click slots emit one.
 */
#include "server/window/GraphicsView.h"

#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsCoachmark.h"
#include "server/window/GraphicsIcon.h"
#include "server/window/GraphicsLabel.h"
#include "server/window/GraphicsPopUpButton.h"
#include "server/window/GraphicsRenderProgress.h"
#include "server/window/GraphicsReticle.h"
#include "server/window/GraphicsSlider.h"
#include "server/window/ItemArranger.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QSignalMapper>

#include <algorithm>
#include <cmath>

namespace {

// Sets the bar's height and also centres the title within it.
constexpr double kTitleBarHeight = 26.0;

}

// Each limit belongs to the wider class: 299 is ViewTiny, 300 and 549 are ViewSmall, 550 is
// ViewMedium and 800 is ViewLarge.
int GraphicsView::ConfigurationForWidth(int width)
{
    const float w = float(width);
    if (w < 300.0f)
        return ViewTiny;
    if (w < 550.0f)
        return ViewSmall;
    if (w < 800.0f)
        return ViewMedium;
    return ViewLarge;
}

GraphicsView::GraphicsView(QWidget* parent)
    : QGraphicsView(parent)
{
    // Registered so that signals carrying these types can also be delivered through queued
    // connections.
    qRegisterMetaType<ViewConfiguration>();
    qRegisterMetaType<QualityMode>();
}

GraphicsView::~GraphicsView()
{
    _removeAllCoachmarkLayers();
    if (_imageSaveAnimation)
        _imageSaveAnimation->stop();
    // Detaches the view while the scene still exists: _scene is a member and is destroyed before
    // the QGraphicsView base.
    setScene(nullptr);
}

void GraphicsView::initItems(ProgressModel* low, ProgressModel* mid, ProgressModel* high, ProgressModel* sync)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setScene(&_scene);
    setBackgroundBrush(Qt::black);
    // The black background brush covers the whole viewport at every paint (the scene has the
    // viewport's size), so the viewport's own fill beneath it, and the window's beneath that, only
    // cost a full-size fill each per picture: at 4K a fifth of what the window's thread spends on it.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFrameShape(QFrame::NoFrame);
    // The scene always has the viewport's size; a scroll bar would only shrink the viewport.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Top-level items stack in the order they are added, so the splash lies lowest, then the
    // picture, the reticles, the imposter and the bars.
    _splash = new QGraphicsPixmapItem(QPixmap(QStringLiteral(":splash_logo.png")));
    _scene.addItem(_splash);

    _picture = new RenderedImageContainer();
    _scene.addItem(_picture);
    // Starts the waiting state. The reticles and buttons do not exist yet, which is why setImage
    // checks those pointers.
    setImage(QImage());

    _reticleContainer = new VisibilityContainer();
    _scene.addItem(_reticleContainer);
    // Stays hidden until the first picture, when setImage calls applyReticleVisibility.
    _reticleContainer->hide();

    _exposureReticle = new GraphicsReticleExposure(_reticleContainer);
    connect(_exposureReticle, &GraphicsReticle::changed, this, &GraphicsView::exposureReticleChanged);
    connect(_exposureReticle, &GraphicsReticle::dropped, this, &GraphicsView::exposureReticleDropped);
    connect(_exposureReticle->linkButton(), &GraphicsButton::clicked, this, &GraphicsView::exposureLinkClickedSlot);
    connect(_exposureReticle, &GraphicsReticle::doubleClicked, this, &GraphicsView::exposureLinkClickedSlot);

    _focusReticle = new GraphicsReticleFocus(_reticleContainer);
    connect(_focusReticle, &GraphicsReticle::changed, this, &GraphicsView::focusReticleChanged);
    connect(_focusReticle, &GraphicsReticle::dropped, this, &GraphicsView::focusReticleDropped);
    connect(_focusReticle->linkButton(), &GraphicsButton::clicked, this, &GraphicsView::focusLinkClickedSlot);
    connect(_focusReticle, &GraphicsReticle::doubleClicked, this, &GraphicsView::focusLinkClickedSlot);

    _linkedReticle = new GraphicsReticleLinked(_reticleContainer);
    connect(_linkedReticle, &GraphicsReticle::changed, this, &GraphicsView::linkedReticleChanged);
    connect(_linkedReticle->linkButton(), &GraphicsButton::clicked, this, &GraphicsView::linkedLinkClickedSlot);
    connect(_linkedReticle, &GraphicsReticle::doubleClicked, this, &GraphicsView::linkedLinkClickedSlot);
    // The casts give the list one element type. The connection is made before
    // updateViewConfiguration runs below, so the reticles also get the first configuration.
    for (GraphicsReticle* reticle : {static_cast<GraphicsReticle*>(_exposureReticle),
                                     static_cast<GraphicsReticle*>(_focusReticle),
                                     static_cast<GraphicsReticle*>(_linkedReticle)})
        connect(this, &GraphicsView::viewConfigurationChanged, reticle, &GraphicsReticle::viewConfigurationChangedSlot);

    _imposter = new ImageSaveImposter();
    _scene.addItem(_imposter);
    _imposter->setTween(1.0);

    _titleBar = new ButtonContainer();
    _scene.addItem(_titleBar);
    _bottomBar = new ButtonContainer();
    _scene.addItem(_bottomBar);

    _pin = new GraphicsButtonToggle(_titleBar, QIcon(QStringLiteral(":pin_pinned.png")),
                                    QIcon(QStringLiteral(":pin_unpinned.png")));
    connect(_pin, &GraphicsButton::clicked, this, &GraphicsView::pinClickedSlot);

    _announcements = new AnnouncementButton(_titleBar);
    connect(_announcements, &GraphicsButton::clicked, this, &GraphicsView::announcementClickedSlot);

    _sync = new GraphicsButton(_titleBar, QStringLiteral(":sync.png"));
    connect(_sync, &GraphicsButton::clicked, this, &GraphicsView::syncClickedSlot);

    _titleLabel = new GraphicsLabel(_titleBar);
    _titleLabel->setColor(QColor(255, 255, 255, 255));
    _titleLabel->setOpacity(0.6);
    _titleLabel->setText(QStringLiteral("Glintview"));

    _close = new GraphicsButton(_titleBar, QStringLiteral(":close_windows.png"));
    connect(_close, &GraphicsButton::clicked, this, &GraphicsView::closeClickedSlot);
    _minimize = new GraphicsButton(_titleBar, QStringLiteral(":minimize_windows.png"));
    connect(_minimize, &GraphicsButton::clicked, this, &GraphicsView::minimizeClickedSlot);
    _maximize = new GraphicsButton(_titleBar, QStringLiteral(":maximize_windows.png"));
    connect(_maximize, &GraphicsButton::clicked, this, &GraphicsView::maximizeClickedSlot);

    _renderSize = new GraphicsPopUpButton(_titleBar, QIcon(QStringLiteral(":size_user.png")));
    // Two mappers tell the three favourites apart: one reports which entry was chosen, the other
    // which should take the current size.
    _favouriteMapper = new QSignalMapper(this);
    _setFavouriteMapper = new QSignalMapper(this);
    // The order of the addButton calls fixes the entries' indices: 0 for the aspect ratio, 1 to 3
    // for the favourites and 4 for the custom size. _firstFavouriteIndex, _customSizeIndex and the
    // tooltips depend on it.
    GraphicsButton* aspect = _renderSize->addButton(QStringLiteral(":size_hexloft.png"));
    connect(aspect, &GraphicsButton::clicked, this, &GraphicsView::hexLoftAspectButtonClickedSlot);
    for (int i = 0; i < 3; ++i) {
        GraphicsButton* favourite = _renderSize->addButton(QStringLiteral(":size_favorite_%1.png").arg(i + 1));
        auto* set = new GraphicsButton(nullptr, QStringLiteral(":size_favorite_set.png"));
        _renderSize->setAlternateButton(favourite, set);
        // qOverload<>() picks the map() without arguments; QSignalMapper also has one that takes
        // an object.
        connect(favourite, &GraphicsButton::clicked, _favouriteMapper, qOverload<>(&QSignalMapper::map));
        // The mapped number is the favourite's own, 0 to 2, not its place in the pop-up.
        _favouriteMapper->setMapping(favourite, i);
        connect(set, &GraphicsButton::clicked, _setFavouriteMapper, qOverload<>(&QSignalMapper::map));
        _setFavouriteMapper->setMapping(set, i);
    }
    GraphicsButton* custom = _renderSize->addButton(QStringLiteral(":size_custom.png"));
    connect(custom, &GraphicsButton::clicked, this, &GraphicsView::windowSizeCustomClickedSlot);
    connect(_favouriteMapper, &QSignalMapper::mappedInt, this, &GraphicsView::windowSizeFavClickedSlot);
    connect(_setFavouriteMapper, &QSignalMapper::mappedInt, this, &GraphicsView::windowSetSizeFavClickedSlot);
    _firstFavouriteIndex = 1;
    _customSizeIndex = 4;

    _folder = new GraphicsButton(_bottomBar, QStringLiteral(":folder.png"));
    connect(_folder, &GraphicsButton::clicked, this, &GraphicsView::folderClickedSlot);
    _folderChooser = new GraphicsButton(_bottomBar, QStringLiteral(":folder_chooser.png"));
    connect(_folderChooser, &GraphicsButton::clicked, this, &GraphicsView::folderChooserClickedSlot);

    _statusLabel = new GraphicsStatusLabel(_bottomBar);
    _statusLabel->setOpacity(0.6);

    _renderProgress = new GraphicsRenderProgressMini(_bottomBar, low, mid, high, sync);
    connect(_renderProgress, &GraphicsRenderProgressMini::qualitySelected, this,
            &GraphicsView::_renderQualitySelectedSlot);

    _sceneLock = new GraphicsButtonToggle(_bottomBar, QIcon(QStringLiteral(":scene_lock_locked.png")),
                                          QIcon(QStringLiteral(":scene_lock_unlocked.png")));
    connect(_sceneLock, &GraphicsButton::clicked, this, &GraphicsView::renderLockClickedSlot);
    _sceneLock->setOn(false);

    // The exposure window's button, beside the scene lock.
    _exposureEditor = new GraphicsButton(_bottomBar, QStringLiteral(":exposure_editor.png"));
    connect(_exposureEditor, &GraphicsButton::clicked, this, &GraphicsView::expCompClickedSlot);

    // The width is provisional; layoutBottomBar sets the real one.
    _slider = new GraphicsSlider(_bottomBar, 100);
    _slider->setLeftIcon(QIcon(QStringLiteral(":focus_blur_0.png")));
    _slider->setRightIcon(QIcon(QStringLiteral(":focus_blur_100.png")));
    _slider->setThumbIcon(QIcon(QStringLiteral(":focus_blur_thumb.png")));
    // The slider owns the mapping from here on.
    _slider->setValueMapping(new ExponentialMapping);
    // Comes after the mapping, because setValueMapping does not move the thumb and setRange places
    // it anew.
    _slider->setRange(0.0f, 1.0f);
    _slider->setValueSilently(0.0f);
    connect(_slider, &GraphicsSlider::valueChanged, this, &GraphicsView::apertureSliderChanged);

    // The backing becomes the bar's child first, so that it stacks below the shutter.
    _shutter = new ShutterButton(nullptr);
    connect(_shutter, &GraphicsButton::clicked, this, &GraphicsView::shutterClickedSlot);
    _shutterBacking = new ShutterButtonBacking(_bottomBar, _shutter);
    _shutter->setParentItem(_bottomBar);

    // Comes before the layout, which reads the configuration and the sizes of the icons chosen by
    // it.
    updateViewConfiguration();
    layoutItems();
    setTooltips();
    createInfoBubbles();
    // No configuration has this value, so the next resize applies and announces its configuration
    // in full, even if the width is still in the same class.
    _viewConfiguration = -1;
    setSyncing(true);
    // While no picture is there setSyncing leaves both buttons alone, so they are switched off
    // here; setImage enables them with the first picture.
    _sync->setEnabled(false);
    _shutter->setEnabled(false);
}

void GraphicsView::setTooltips()
{
    _exposureReticle->setToolTip(tr("Auto-Exposure Region\nDrag near Focus or\ndouble-click to Relink"));
    _exposureReticle->linkButton()->setToolTip(tr("Link Auto-Focus and Auto-Exposure"));
    _focusReticle->setToolTip(tr("Auto-Focus Region\nDrag near Exposure or\ndouble-click to Relink"));
    _focusReticle->linkButton()->setToolTip(tr("Link Auto-Focus and Auto-Exposure"));
    _linkedReticle->setToolTip(tr("Auto-Focus/Auto-Exposure region\nDouble-Click to Unlink"));
    _linkedReticle->linkButton()->setToolTip(tr("Unlink Auto-Focus and Auto-Exposure"));
    updatePinTooltip();
    _announcements->setToolTip(tr("Announcements"));
    _sync->setToolTip(tr("Synchronize with Hexloft"));
    _close->setToolTip(tr("Close"));
    _minimize->setToolTip(tr("Minimize"));
    //: On Windows maximize the window (tooltip)
    _maximize->setToolTip(tr("Maximize"));
    _renderSize->setToolTip(tr("Select Image Size"));
    // The favourites get no text here, since it contains their sizes; setSizeFavourite writes it.
    _renderSize->button(0)->setToolTip(tr("Match Hexloft Aspect Ratio"));
    _renderSize->button(_customSizeIndex)->setToolTip(tr("Custom Image Size"));
    _folder->setToolTip(tr("Open last saved picture\nlocation in Explorer"));
    _folderChooser->setToolTip(tr("Select location to save pictures"));
    _renderProgress->setToolTip(tr("Select desired quality for\nPicture Development Timer"));
    _sceneLock->setToolTip(tr("Lock scene and continue improving image"));
    _exposureEditor->setToolTip(tr("Exposure Parameters"));
    _slider->setToolTip(tr("Focus Blur"));
    _shutter->setToolTip(tr("Take Picture"));
}

void GraphicsView::updatePinTooltip()
{
    // The text names what a click will do, so it is the opposite of the present state and has to
    // be renewed after each change of it.
    _pin->setToolTip(_pin->isOn() ? tr("Disable Keep on Top") : tr("Enable Keep on Top"));
}

QSize GraphicsView::sizeHint() const
{
    // At this width the view falls in the ViewTiny class.
    return QSize(240, 180);
}

// ---- Size classes and layout ----

void GraphicsView::updateViewConfiguration()
{
    const int configuration = ConfigurationForWidth(width());
    // Most resizes stay within one class and end here, without reloading icons or emitting the
    // signal.
    if (configuration == _viewConfiguration)
        return;

    // Relies on the numeric order of the configurations, as layoutBottomBar does with the same
    // comparison; both must agree on which icons and bar height go together.
    const bool small = configuration >= ViewSmall;
    if (small) {
        _sceneLock->setOnIcon(QIcon(QStringLiteral(":scene_lock_locked_small.png")));
        _sceneLock->setOffIcon(QIcon(QStringLiteral(":scene_lock_unlocked_small.png")));
        _folder->setIcon(QIcon(QStringLiteral(":folder_small.png")));
        _exposureEditor->setIcon(QIcon(QStringLiteral(":exposure_editor_small.png")));
        // The end buttons exist already, so only their icons change and their click connections
        // stay.
        _slider->setLeftIcon(QIcon(QStringLiteral(":focus_blur_0_small.png")));
        _slider->setRightIcon(QIcon(QStringLiteral(":focus_blur_100_small.png")));
        _slider->setThumbIcon(QIcon(QStringLiteral(":focus_blur_thumb_small.png")));
    } else {
        _sceneLock->setOnIcon(QIcon(QStringLiteral(":scene_lock_locked.png")));
        _sceneLock->setOffIcon(QIcon(QStringLiteral(":scene_lock_unlocked.png")));
        _folder->setIcon(QIcon(QStringLiteral(":folder.png")));
        _exposureEditor->setIcon(QIcon(QStringLiteral(":exposure_editor.png")));
        _slider->setLeftIcon(QIcon(QStringLiteral(":focus_blur_0.png")));
        _slider->setRightIcon(QIcon(QStringLiteral(":focus_blur_100.png")));
        _slider->setThumbIcon(QIcon(QStringLiteral(":focus_blur_thumb.png")));
    }
    _renderProgress->setCompact(small);

    // The smallest class keeps only the progress display and the slider in the bottom bar, and
    // drops the title from the upper one.
    const bool shown = configuration != ViewTiny;
    for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(_shutter), static_cast<QGraphicsItem*>(_shutterBacking),
                                static_cast<QGraphicsItem*>(_sceneLock), static_cast<QGraphicsItem*>(_exposureEditor),
                                static_cast<QGraphicsItem*>(_folder),
                                static_cast<QGraphicsItem*>(_folderChooser), static_cast<QGraphicsItem*>(_titleLabel),
                                static_cast<QGraphicsItem*>(_statusLabel)})
        item->setVisible(shown);

    // Stored before the signal below, so that a slot reading the configuration sees the new one.
    _viewConfiguration = configuration;
    // Still waiting: the null image shows the splash and hides the picture and reticles once more.
    if (_waitingForPicture)
        setImage(QImage());
    _shutter->setIcon(QIcon(small ? QStringLiteral(":shutter_button_small.png") : QStringLiteral(":shutter_button.png")));
    _shutter->setToolTip(tr("Take Picture"));
    // Sent last, when icons and visibility are settled. Positions are not: the caller runs
    // layoutItems afterwards.
    emit viewConfigurationChanged(static_cast<ViewConfiguration>(configuration));
}

void GraphicsView::layoutItems()
{
    const int w = width();
    const int v = height();
    const QRectF logo = _splash->boundingRect();
    // The integer halves put the centre on a whole pixel: a width of 801 gives 400.
    _splash->setPos(double(w / 2) - logo.width() / 2.0, double(v / 2) - logo.height() / 2.0);
    layoutTitleBar();
    layoutBottomBar();
}

void GraphicsView::layoutTitleBar()
{
    const double barWidth = width();
    _titleBar->setPos(0, 0);
    _titleBar->setSize(QSizeF(barWidth, kTitleBarHeight));

    // This group starts from the bar's right end, with the close button added first.
    WindowsButtonArranger right(barWidth, 5);
    right.add(_close);
    right.add(_maximize);
    right.add(_minimize);

    HItemArrangerLR left(5, 5);
    left.add(_pin);
    left.add(_renderSize);
    left.add(_announcements);
    left.add(_sync);

    // Asks about the label's own visibility within the bar, so a bar that is itself hidden does
    // not matter.
    if (_titleLabel->isVisibleTo(_titleBar)) {
        // The title stays centred in the bar, so it may only use twice the room between the left
        // group and the middle.
        const double room = std::max(0.0, (barWidth / 2.0 - left.position()) * 2.0 - 10.0);
        // Example: a bar of 600 and a left group ending at 120 leave (300 - 120) * 2 - 10 = 350. A
        // title of 400 is cut to 350 and starts at 125, 5 beyond the group.
        const double natural = _titleLabel->naturalWidth();
        _titleLabel->setWidth(natural > room ? room : natural);
        const double labelWidth = _titleLabel->width();
        _titleLabel->setPos(barWidth / 2.0 - labelWidth / 2.0,
                            (kTitleBarHeight - _titleLabel->boundingRect().height()) / 2.0);
    }
}

void GraphicsView::layoutBottomBar()
{
    const double w = width();
    const double v = height();
    const bool small = _viewConfiguration >= ViewSmall;
    const double barHeight = small ? 20.0 : 30.0;
    _bottomBar->setPos(0, v - barHeight);
    _bottomBar->setSize(QSizeF(w, barHeight));

    const QRectF shutter = _shutter->boundingRect();
    // The shutter stands on the bar's lower edge and may rise above the bar: 50 high on a bar of
    // 30, its y is -20.
    const QPointF shutterPos(w / 2.0 - shutter.width() / 2.0, barHeight - shutter.height());
    _shutter->setPos(shutterPos);
    const QRectF backing = _shutterBacking->boundingRect();
    // Centres the backing on the shutter; half the difference in size sticks out on each side.
    _shutterBacking->setPos(shutterPos - QPointF((backing.width() - shutter.width()) / 2.0,
                                                 (backing.height() - shutter.height()) / 2.0));

    double sliderLeft;
    double statusRight;
    // With the buttons shown, the slider may begin only after the folder buttons and the status
    // text must end before the lock and exposure buttons.
    if (_viewConfiguration != ViewTiny) {
        HItemArrangerLR right(shutterPos.x() + shutter.width() + 5, 5);
        right.arrange(_folder, 5);
        right.arrange(_folderChooser, 2);
        sliderLeft = right.position() + (_viewConfiguration == ViewSmall ? 5.0 : 20.0);
        HItemArrangerRL left(shutterPos.x(), 5);
        left.add(_sceneLock);
        left.add(_exposureEditor);
        statusRight = left.position() - 5.0;
    } else {
        // Those buttons are hidden here, so the slider may begin at the middle. The status still
        // ends at the place computed for the hidden shutter.
        sliderLeft = w / 2.0;
        statusRight = shutterPos.x();
    }

    HItemArrangerLR status(5, 5);
    status.add(_renderProgress);
    // The label takes what is left between the progress display and statusRight, and nothing if
    // they meet.
    _statusLabel->setWidth(std::max(0.0, statusRight - status.position()));
    status.add(_statusLabel);

    // The slider wants 110 or 200 at the right end with a margin of 5, but gives way to
    // sliderLeft. At width 900 it begins at 695 and is 200 wide; if sliderLeft is 720, it is 175
    // wide.
    const double sliderX = std::max(w - 5.0 - (small ? 110.0 : 200.0), sliderLeft);
    _slider->setWidth(std::max(0.0, w - sliderX - 5.0));
    _slider->setPos(sliderX, (barHeight - _slider->boundingRect().height()) / 2.0);

    // Taken in scene coordinates, so it has to follow the placing of both the bar and the folder
    // button.
    _imposter->setStartRect(_folder->sceneBoundingRect());
    _imposter->updateGeometry();
}

// ---- Picture ----

void GraphicsView::setImage(QImage image)
{
    // Remembered now, because the image is moved from further down and can't be asked again.
    const bool none = image.isNull();
    if (none) {
        _waitingForPicture = true;
        _splash->show();
        _picture->hide();
        if (_reticleContainer)
            _reticleContainer->hide();
    } else if (_waitingForPicture) {
        // Runs only on the change from waiting to showing, so later pictures leave the buttons and
        // reticles as they are.
        _waitingForPicture = false;
        _splash->hide();
        _picture->show();
        if (_shutter)
            _shutter->setEnabled(true);
        // A picture may arrive during a sync; the button then stays off until setSyncing(false).
        if (_sync)
            _sync->setEnabled(!_syncing);
        applyReticleVisibility();
        // Applies the stored focus setting again now that there is a picture.
        if (_exposureReticle)
            setFocusEnabled(_focusEnabled);
    }
    // A picture of nobody else's is taken over in place: the pixmap converts or relabels the very
    // pixels. From a shared one it made a copy of its own, a 4K picture's 33 MB allocated, written
    // and its pages faulted in on the GUI thread at every refresh. A pass's picture comes opaque
    // RGB32 or premultiplied already, so the pixmap is not to scan it for alpha again (a whole 4K
    // picture read on this thread); plain ARGB32 is still looked at as before.
    const Qt::ImageConversionFlags flags =
        image.format() == QImage::Format_ARGB32 ? Qt::AutoColor : Qt::NoOpaqueDetection;
    _picture->setPixmap(none ? QPixmap() : QPixmap::fromImage(std::move(image), flags));
    // Has to follow setPixmap, since the scale and offset come from the new picture's size.
    applyFitTransform();
    if (!none)
        emit imageChanged();
}

QImage GraphicsView::currentImage() const
{
    // Gives the picture at its own size and in the row order it was set with; scaling and flipping
    // happen only in the item's transform. The result is null while there is no picture.
    return _picture ? _picture->pixmap().toImage() : QImage();
}

void GraphicsView::drawBackground(QPainter* painter, const QRectF& rect)
{
    // Under an opaque picture the black would be painted over at once: at 4K a whole-view fill
    // (a few ms on the window's thread) at every pass. Only what lies around the picture's whole
    // pixels is filled; a translucent picture still has the black beneath it.
    const QPixmap picture = _picture && _picture->isVisible() ? _picture->pixmap() : QPixmap();
    // Maps the scene to device pixels, in which the area to leave out has to be exact.
    const QTransform toDevice = painter->worldTransform();
    // The shortcut needs an opaque, fully visible picture that maps to an upright rectangle; in
    // other cases the whole background is filled.
    if (picture.isNull() || picture.hasAlphaChannel() || picture.devicePixelRatio() != 1.0 ||
        _picture->effectiveOpacity() != 1.0 || toDevice.type() > QTransform::TxScale) {
        QGraphicsView::drawBackground(painter, rect);
        return;
    }
    const QRectF covered =
        toDevice.mapRect(_picture->sceneTransform().mapRect(QRectF(_picture->offset(), QSizeF(picture.size()))));
    // Rounds inwards to the pixels the picture covers completely. From 10.3 to 200.6 that is 11 to
    // 199, as QRect's corners are inclusive; pixels 10 and 200 get black beneath their partly
    // covered edge.
    const QRect inner(QPoint(int(std::ceil(covered.left())), int(std::ceil(covered.top()))),
                      QPoint(int(std::floor(covered.right())) - 1, int(std::floor(covered.bottom())) - 1));
    // The exposed area is rounded outwards instead, so no pixel at its border is missed. A picture
    // that covers all of it leaves nothing to fill.
    const QRegion around = QRegion(toDevice.mapRect(rect).toAlignedRect()) - QRegion(inner);
    painter->save();
    // The region is already in device pixels, so the scene transform must not be applied a second
    // time.
    painter->resetTransform();
    for (const QRect& part : around)
        painter->fillRect(part, backgroundBrush());
    painter->restore();
}

void GraphicsView::applyFitTransform()
{
    const QPixmap pixmap = _picture->pixmap();
    if (pixmap.isNull())
        return;
    // The picture always fills the height, and its sides are cropped or left with black bars. A
    // 400 x 200 picture in a 900 x 600 view gets scale 3, becomes 1200 wide and starts at x -150.
    const double s = double(height()) / pixmap.height();
    QTransform transform;
    transform.translate((width() - pixmap.width() * s) / 2.0, 0);
    transform.scale(s, -s);
    // The step written last is applied first: the picture moves up by its height, then the
    // negative scale turns it over, so its first row ends up at the bottom of the view. Changing
    // the order would push it out of place.
    transform.translate(0, -pixmap.height());
    _picture->setTransform(transform);
}

void GraphicsView::setSyncing(bool syncing)
{
    if (syncing == _syncing)
        return;
    _syncing = syncing;
    // Shares the base text with setStatus, so either call replaces what the other wrote, and the
    // end of a sync clears it.
    _statusLabel->setBaseText(syncing ? tr("Syncing...") : tr(""));
    // Before the first picture the buttons keep their state; setImage settles them when one
    // arrives.
    if (!_waitingForPicture) {
        _sync->setEnabled(!syncing);
        _shutter->setEnabled(!syncing);
    }
}

void GraphicsView::setStatus(const QString& text)
{
    _statusLabel->setBaseText(text);
}

void GraphicsView::setStatusOverride(const QString& text)
{
    // Kept apart from the base text, so setStatus and setSyncing do not overwrite it.
    _statusLabel->setPrimaryText(text);
}

// ---- Controls ----

void GraphicsView::setSceneLocked(bool locked)
{
    // Locking disables the controls listed here, and the slider also fades through its itemChange.
    // No signal is sent, so the owner can call this without an echo.
    const bool enabled = !locked;
    _sync->setEnabled(enabled);
    _slider->setEnabled(enabled);
    _renderSize->setEnabled(enabled);
    if (_maximize)
        _maximize->setEnabled(enabled);
    _exposureReticle->setEnabled(enabled);
    _focusReticle->setEnabled(enabled);
    _linkedReticle->setEnabled(enabled);
    _sceneLock->setOn(locked);
}

void GraphicsView::toggleSceneLock()
{
    // For callers other than the button: the state is flipped here and then reported just as for a
    // click.
    const bool locked = !_sceneLock->isOn();
    setSceneLocked(locked);
    emit renderLockClicked(locked);
}

void GraphicsView::setPinned(bool pinned)
{
    _pin->setOn(pinned);
    updatePinTooltip();
}

void GraphicsView::togglePin()
{
    // Flips the button itself, whereas pinClickedSlot only reads its state after a click.
    _pin->setOn(!_pin->isOn());
    updatePinTooltip();
    emit pinClicked(_pin->isOn());
}

void GraphicsView::setMaximized(bool maximized)
{
    // Only the look of the controls follows this flag; the maximize button merely emits
    // maximizeClicked.
    if (maximized == _maximised)
        return;
    _maximised = maximized;
    _renderSize->setVisible(!maximized);
    if (maximized) {
        _maximize->setIcon(QIcon(QStringLiteral(":restore_windows.png")));
        //: On Windows restore window to it's normal size (tooltip)
        _maximize->setToolTip(tr("Restore"));
    } else {
        _maximize->setIcon(QIcon(QStringLiteral(":maximize_windows.png")));
        //: On Windows maximize the window (tooltip)
        _maximize->setToolTip(tr("Maximize"));
    }
    // The pop-up's room in the left group opens or closes at once, not only on the next resize.
    layoutTitleBar();
}

void GraphicsView::setApertureValue(float value)
{
    // Sends no apertureChanged, so a value coming from the owner is not reported back to it.
    _slider->setValueSilently(value);
}

void GraphicsView::setApertureRange(float minimum, float maximum)
{
    // The slider clamps its present value to the new range, also without a signal.
    _slider->setRange(minimum, maximum);
}

float GraphicsView::apertureValue() const
{
    return _slider->value();
}

void GraphicsView::stepApertureUp()
{
    // Unlike setApertureValue, a step goes through the slider's setValue and so emits
    // apertureChanged when the value changes.
    _slider->stepRight();
}

void GraphicsView::stepApertureDown()
{
    _slider->stepLeft();
}

void GraphicsView::setShutterEnabled(bool enabled)
{
    _shutter->setEnabled(enabled);
}

void GraphicsView::setRenderQuality(QualityMode quality)
{
    _renderProgress->setQuality(int(quality));
}

void GraphicsView::setAnnouncementCount(int count)
{
    _announcements->setCount(count);
}

void GraphicsView::selectSizeFavourite(int i)
{
    // Favourites 0 to 2 are entries 1 to 3 of the pop-up.
    _renderSize->setCurrentIndex(_firstFavouriteIndex + i);
}

void GraphicsView::setSizeFavourite(const QSize& size, int i)
{
    const int n = _firstFavouriteIndex + i;
    const QString text = tr("%1 x %2\n%3-click to save current size")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(QStringLiteral("alt"));
    if (GraphicsButton* entry = _renderSize->button(n))
        entry->setToolTip(text);
    // The alternate button can take the entry's place in the pop-up, so it carries the same text.
    if (QGraphicsObject* alternate = _renderSize->alternateButton(n))
        alternate->setToolTip(text);
    // Writing a favourite also makes it the selected entry.
    _renderSize->setCurrentIndex(n);
}

void GraphicsView::clearSizeFavouriteSelection()
{
    _renderSize->clearCurrentIndex();
}

void GraphicsView::dismissAllPopups()
{
    // Goes out through the scene's own signal, so the view keeps no list of open pop-ups.
    emit _scene.dismissPopups();
}

void GraphicsView::setBarsOpacity(float opacity)
{
    // An item's opacity also applies to its children, so the buttons fade with their bar.
    _titleBar->setOpacity(opacity);
    _bottomBar->setOpacity(opacity);
}

void GraphicsView::setReticlesOpacity(float opacity)
{
    _reticleContainer->setOpacity(opacity);
}

// ---- Forwarding slots ----

void GraphicsView::apertureSliderChanged(float value)
{
    // Reached through drags, track presses and steps, not through setApertureValue or
    // setApertureRange.
    emit apertureChanged(value);
}

void GraphicsView::shutterClickedSlot()
{
    emit shutterClicked();
}

void GraphicsView::expCompClickedSlot()
{
    emit expCompClicked();
}

void GraphicsView::folderClickedSlot()
{
    emit folderClicked();
}

void GraphicsView::folderChooserClickedSlot()
{
    emit folderChooserClicked();
}

void GraphicsView::minimizeClickedSlot()
{
    emit minimizeClicked();
}

void GraphicsView::closeClickedSlot()
{
    emit closeClicked();
}

void GraphicsView::maximizeClickedSlot()
{
    emit maximizeClicked();
}

void GraphicsView::zoomClickedSlot()
{
    emit zoomClicked();
}

void GraphicsView::announcementClickedSlot()
{
    emit announcementClicked();
}

void GraphicsView::syncClickedSlot()
{
    emit syncClicked();
}

void GraphicsView::windowSizeCustomClickedSlot()
{
    emit customSizeButtonClicked();
}

// The index is the mapper's number, 0 to 2, as selectSizeFavourite expects it.
void GraphicsView::windowSizeFavClickedSlot(int index)
{
    emit sizeFavButtonClicked(index);
}

void GraphicsView::windowSetSizeFavClickedSlot(int index)
{
    emit sizeSetFavButtonClicked(index);
}

void GraphicsView::hexLoftAspectButtonClickedSlot()
{
    emit hexLoftAspectButtonClicked();
}

void GraphicsView::pinClickedSlot()
{
    updatePinTooltip();
    emit pinClicked(_pin->isOn());
}

void GraphicsView::renderLockClickedSlot()
{
    // Takes the state from the button, then applies it to the other controls before the owner
    // hears of it.
    const bool locked = _sceneLock->isOn();
    setSceneLocked(locked);
    emit renderLockClicked(locked);
}

void GraphicsView::_renderQualitySelectedSlot(QualityMode quality)
{
    emit renderQualitySelected(quality);
}

// ---- Input ----

bool GraphicsView::isBackgroundAt(const QPoint& viewPos) const
{
    // The bars, the picture and the splash are the window's own surface: a press there moves the
    // window, a double click on the title bar maximises it.
    for (QGraphicsItem* item : items(viewPos)) {
        if (item == _titleBar || item == _bottomBar || item == _picture || item == _splash || item == _imposter ||
            item == _reticleContainer)
            continue;
        // One other item under the point is enough, even below a listed one, so buttons and labels
        // on the bars do not count as background.
        return false;
    }
    return true;
}

void GraphicsView::mousePressEvent(QMouseEvent* event)
{
    // The scene gets the press first. Ignoring it afterwards lets Qt pass it on to the parent
    // widget, which a press on a button must not reach.
    QGraphicsView::mousePressEvent(event);
    if (isBackgroundAt(event->pos()))
        event->ignore();
}

void GraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    // While this is set the scene sees neither moves nor releases; they go on to the parent
    // widget.
    if (_ignoreMouseMoves) {
        event->ignore();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void GraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (_ignoreMouseMoves) {
        event->ignore();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void GraphicsView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (_titleBar && isBackgroundAt(event->pos())) {
        // The bar's outline is compared in scene coordinates, so the pointer is mapped there as
        // well.
        const QPolygonF bar = _titleBar->sceneTransform().map(QPolygonF(_titleBar->boundingRect()));
        if (bar.containsPoint(mapToScene(event->pos()), Qt::OddEvenFill)) {
            emit titleBarDoubleClicked();
            // The scene does not get this double click; one on a button in the bar fails the
            // background test and goes to the base class.
            return;
        }
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void GraphicsView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape is taken here and does not reach the scene; other keys go there through the base
        // class.
        emit escapeKeyPressed();
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void GraphicsView::resizeEvent(QResizeEvent* event)
{
    // A resize can arrive before initItems, when there is nothing to lay out.
    if (!_titleBar)
        return;
    const QSize size = event->size();
    // Starting at 0, 0 with the view's size, scene coordinates equal view pixels, which the layout
    // code counts on.
    _scene.setSceneRect(0, 0, size.width(), size.height());
    applyFitTransform();
    // Has to precede layoutItems, which needs the new class and its icon sizes.
    updateViewConfiguration();
    // The title bar centres the size pop-up by its whole height: left open through a resize (the
    // host's tutorial size, a window manager's), it covered its own button and the title bar, its
    // first entry above the window. The progress pop-up moves with its button and stays open.
    if (_renderSize->isOpen())
        _renderSize->dismissPopup();
    layoutItems();
    const QSizeF oldSize = event->oldSize();
    // Only the reticles of the current mode are carried over to the new size.
    if (_reticlesLinked) {
        _linkedReticle->rescale(oldSize, size);
    } else {
        _focusReticle->rescale(oldSize, size);
        _exposureReticle->rescale(oldSize, size);
    }
    // Setting the brush again, though it is the same, makes the view repaint as a whole.
    setBackgroundBrush(Qt::black);
}
