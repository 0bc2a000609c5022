/*
 * Puts three kinds of passing overlay over the picture: tutorial pages that wait for an event,
 * notice bubbles shown for a set time, and the half-second save tween. A page goes from
 * showCoachmarks through addCoachmarkLayer into the scene, reports back when it displays or is
 * dismissed, and is then deleted. While a page is displayed, _coachmarkLayerShown makes requests
 * for bubbles return at once. The controls must be built first, since pages and bubbles are
 * anchored to them.
 */
#include "server/window/GraphicsView.h"

#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsCoachmark.h"
#include "server/window/GraphicsReticle.h"
#include "server/window/GraphicsSlider.h"

#include <QPropertyAnimation>

// The overlays of the view: the tutorial coach-mark pages, the info bubbles and the image-save
// animation.

// ---- Overlays: coach marks ----

QVector<GraphicsCoachmarkLayer*> GraphicsView::coachmarkLayers() const
{
    QVector<GraphicsCoachmarkLayer*> layers;
    for (const QPointer<GraphicsCoachmarkLayer>& layer : _coachmarkLayers)
        layers.append(layer.data());
    return layers;
}

void GraphicsView::showCoachmarks(const QBitArray& seen)
{
    // The old layers have to go before the vector is replaced, or they would stay in the scene
    // with no entry pointing to them.
    _removeAllCoachmarkLayers();
    // Three null entries up front, because the pages are stored by number and not in the order
    // they are built. A page that is skipped leaves its entry null.
    _coachmarkLayers = QVector<QPointer<GraphicsCoachmarkLayer>>(3);
    // testBit needs an index inside the array, so the size is compared first. With a one-bit array
    // whose bit is set, page 0 is skipped and pages 1 and 2 are built.
    const auto wasSeen = [&seen](int page) { return page < seen.size() && seen.testBit(page); };
    const ViewConfiguration configuration =
        static_cast<ViewConfiguration>(_viewConfiguration < 0 ? ConfigurationForWidth(width()) : _viewConfiguration);

    if (!wasSeen(0)) {
        auto* layer = new GraphicsCoachmarkLayer(nullptr, configuration);
        layer->addCoachmark(QPointF(0.5, 0.2), tr("Picture quality will improve as you wait"));
        layer->addCoachmark(QPointF(0.75, 0.4),
                            tr("Move this box and\nthe picture brightness\nwill adjust to that area"),
                            _exposureReticle, _exposureReticle);
        layer->addCoachmark(QPointF(0.35, 0.75), tr("Click to take a\npicture at any time"), _shutter, _shutter);
        // The layer is the receiver, so Qt drops the connection when the layer is deleted. The
        // other pages hang on their own events in the same way: page 2 on the slider's value, page
        // 1 on the shutter's click.
        connect(this, &GraphicsView::imageChanged, layer, &GraphicsCoachmarkLayer::displaySlot);
        addCoachmarkLayer(layer, 0);
    }
    if (!wasSeen(2)) {
        auto* layer = new GraphicsCoachmarkLayer(nullptr, configuration);
        layer->addCoachmark(QPointF(0.75, 0.8), tr("Drag to adjust focus blur"), _slider->thumb(), _slider->thumb());
        layer->addCoachmark(QPointF(0.25, 0.5), tr("Drag to focus"), _focusReticle, _focusReticle);
        layer->addCoachmark(QPointF(0.75, 0.4), tr("Unlink to control\nfocus and exposure\nseparately"),
                            _focusReticle->linkButton(), _focusReticle);
        connect(_slider, &GraphicsSlider::valueChanged, layer, &GraphicsCoachmarkLayer::displaySlot);
        addCoachmarkLayer(layer, 2);
    }
    if (!wasSeen(1)) {
        auto* layer = new GraphicsCoachmarkLayer(nullptr, configuration);
        layer->addCoachmark(QPointF(0.15, 0.65),
                            tr("Click to \"lock\"\nthe scene in\nplace. You can\ncontinue working\nin Hexloft\nwhile "
                               "the picture\nprocesses"),
                            _sceneLock, _sceneLock);
        layer->addCoachmark(QPointF(0.5, 0.7), tr("Click to see\nyour pictures"), _folder, _folder);
        layer->addCoachmark(QPointF(0.8, 0.65), tr("Click arrow to\nchange where your\npictures are saved"),
                            _folderChooser, _folderChooser);
        connect(_shutter, &GraphicsButton::clicked, layer, &GraphicsCoachmarkLayer::displaySlot);
        addCoachmarkLayer(layer, 1);
    }
}

void GraphicsView::addCoachmarkLayer(GraphicsCoachmarkLayer* layer, int index)
{
    _coachmarkLayers[index] = layer;
    layer->setIndex(index);
    connect(layer, &GraphicsCoachmarkLayer::displayed, this, &GraphicsView::_coachmarkLayerDisplayed);
    connect(layer, &GraphicsCoachmarkLayer::dismissed, this, &GraphicsView::_removeCoachmarkLayer);
    connect(this, &GraphicsView::viewConfigurationChanged, layer, &GraphicsCoachmarkLayer::viewConfigurationChanged);
    // The connection above brings only later changes, so the current size class is handed over
    // here.
    if (_viewConfiguration >= 0)
        layer->viewConfigurationChanged(static_cast<ViewConfiguration>(_viewConfiguration));
    _scene.addItem(layer);
    emit coachmarkLayerDisplayed(index);
}

void GraphicsView::_coachmarkLayerDisplayed(GraphicsCoachmarkLayer* layer)
{
    _coachmarkLayerShown = true;
    emit coachmarkLayerDisplayed(layer->index());
}

void GraphicsView::_removeCoachmarkLayer(GraphicsCoachmarkLayer* layer)
{
    _coachmarkLayerShown = false;
    emit coachmarkLayerDismissed();
    for (QPointer<GraphicsCoachmarkLayer>& entry : _coachmarkLayers)
        if (entry == layer)
            entry = nullptr;
    // This slot runs from the layer's own signal, so the layer must outlive the call; deletion
    // waits for the event loop.
    layer->deleteLater();
}

void GraphicsView::_removeAllCoachmarkLayers()
{
    // Deleted at once, so that no old page overlaps the new ones; a null entry is harmless to
    // delete. Do not call this from a signal of one of the layers, which would be destroyed while
    // still emitting.
    for (const QPointer<GraphicsCoachmarkLayer>& layer : std::as_const(_coachmarkLayers))
        delete layer.data();
    _coachmarkLayers.clear();
    // A layer that was on screen is gone with the others; the notices may show again.
    _coachmarkLayerShown = false;
}

// ---- Overlays: info bubbles ----

void GraphicsView::createInfoBubbles()
{
    const QIcon battery(QStringLiteral(":batt_drain_warning.png"));
    const QString title = tr("You are on Battery");
    const QString text = tr("With this feature turned on, your\nbattery may drain faster");
    _batteryBubblePin = GraphicsInfoBubble::create(nullptr, _pin->sceneBoundingRect().bottomLeft(), title, text,
                                                   true, &battery, _pin, 0.0f);
    // Also the folder bubble's first position; showFolderBubble sets its place and text anew
    // before each showing.
    const QPointF atLock = _sceneLock->scenePos() + QPointF(-140, -100);
    _batteryBubbleLock = GraphicsInfoBubble::create(nullptr, atLock, title, text, true, &battery, _sceneLock, 0.0f);
    _folderBubble = GraphicsInfoBubble::create(nullptr, atLock, QString(), QString(), false, nullptr, _folder, 0.0f);
    for (GraphicsInfoBubble* bubble : {_batteryBubblePin, _batteryBubbleLock, _folderBubble}) {
        // Hidden before it joins the scene, so that it first appears through showFor.
        bubble->hide();
        _scene.addItem(bubble);
        connect(bubble, &GraphicsInfoBubble::dismissed, this, &GraphicsView::_infoBubbleDismissedSlot);
    }
}

void GraphicsView::showBatteryWarning(bool atSceneLock)
{
    if (_viewConfiguration == ViewTiny || _coachmarkLayerShown)
        return;
    (atSceneLock ? _batteryBubbleLock : _batteryBubblePin)->showFor(4000);
}

void GraphicsView::showFolderBubble(const QString& text, int milliseconds)
{
    if (_viewConfiguration == ViewTiny || _coachmarkLayerShown)
        return;
    const QPointF folder = _folder->scenePos();
    _folderBubble->setPos(folder.x() - 50, folder.y());
    _folderBubble->setText(text);
    _folderBubble->relayout();

    // Measured only after the new text has been set and laid out, since the placement below
    // depends on the bubble's size.
    const QRectF bubble = _folderBubble->bubbleRect();
    const double sceneWidth = _scene.sceneRect().width();
    // Starts 10 left of the folder button and moves left if the right edge would leave the scene.
    // In a scene 400 wide, with the button at 300 and a bubble 150 wide, 290 would end at 440, so
    // x becomes 250. A bubble wider than the scene starts at 0.
    double x = folder.x() - 10;
    if (bubble.width() > sceneWidth)
        x = 0;
    else if (x + bubble.width() > sceneWidth)
        x = sceneWidth - bubble.width();
    // The bubble's bottom edge on the top edge of the shutter's backing.
    const double y = folder.y() - (_folder->y() - _shutterBacking->y()) - bubble.height();
    // The difference of the two local y values is a scene distance only while button and backing
    // share a parent and are not scaled. With the button at scene y 560, local y values of 20 and
    // 5 and a bubble 60 high, y is 560 - 15 - 60 = 485, and the bubble ends at 545, the backing's
    // top.
    _folderBubble->setPos(x, y);
    _folderBubble->relayout();
    _folderBubble->showFor(milliseconds);
}

void GraphicsView::_infoBubbleDismissedSlot()
{
    emit infoBubbleDismissed();
}

// ---- Overlays: image-save animation ----

void GraphicsView::playImageSaveTween()
{
    if (!_imageSaveAnimation) {
        _imageSaveAnimation = new QPropertyAnimation(this, "imageSaveImposterTween", this);
        _imageSaveAnimation->setDuration(500);
        _imageSaveAnimation->setStartValue(0.0f);
        _imageSaveAnimation->setEndValue(1.0f);
        _imageSaveAnimation->setEasingCurve(QEasingCurve::Linear);
    }
    // start does nothing on an animation that is already running, so stopping first is what makes
    // a second save begin again at 0.
    _imageSaveAnimation->stop();
    _imageSaveAnimation->start();
}

float GraphicsView::imageSaveImposterTween() const
{
    return _imposter ? float(_imposter->tween()) : 1.0f;
}

void GraphicsView::setImageSaveImposterTween(float t)
{
    // An unchanged value causes no new geometry and no repaint. The comparison is exact, so even a
    // very small step goes through.
    if (!_imposter || double(t) == _imposter->tween())
        return;
    _imposter->setTween(t);
    // Comes after setTween so that the geometry is worked out with the new value.
    _imposter->updateGeometry();
    _imposter->update();
}
