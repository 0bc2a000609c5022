/*
 * Shows the progress of three quality levels as a small button, with a pop-up above it holding one
 * large ring per level. A click on a ring first flips the ring's own selection, then the pop-up
 * deselects the other two, and last the small button adopts the quality, follows that ring's model
 * and emits qualitySelected. Painting reads the models directly, while the animations feed a hand
 * angle and a pulse value through properties whose setters repaint. The small button also follows
 * a sync model, which must finish before it shows the quality's progress.
 */
#include "server/window/GraphicsRenderProgress.h"

#include "server/window/GraphicsIcon.h"
#include "server/window/GraphicsLabel.h"
#include "server/window/GraphicsScene.h"
#include "server/window/ItemArranger.h"
#include "server/window/WindowResources.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QtMath>

#include <cmath>

namespace {

// Picks the smallest unit whose rounded count stays within its limit, trying divisors 1, 60 and
// 3600. 60 gives "60" with the first unit, 61 gives ceil(61 / 60) = 2 of the second, and anything
// above 24 hours falls out of the loop as ">1 day".
RemainingTimeText TimeText(double seconds, const char* const units[3])
{
    const float limits[3] = {60.0f, 60.0f, 24.0f};
    double divisor = 1.0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            divisor *= limits[i - 1];
        // The sign is dropped after rounding up, so time to come rounds up and time gone by rounds
        // down: 90 becomes 2 minutes, -90 becomes 1.
        const float magnitude = float(std::fabs(std::ceil(seconds / divisor)));
        if (limits[i] >= magnitude)
            return {QString::number(int(magnitude)), QString::fromLatin1(units[i]), i};
    }
    return {QStringLiteral(">1"), QStringLiteral("day"), 3};
}

// The property is found by its name, so the target has to offer one called exactly this. The
// target is also the parent and deletes the animation.
QPropertyAnimation* SpinAnimation(QObject* target)
{
    auto* spin = new QPropertyAnimation(target, "indeterminateAnimationProgress", target);
    // Counting down from 1 to 0 turns the hand anticlockwise, once a second, because painter
    // rotation is clockwise for growing angles.
    spin->setStartValue(1.0f);
    spin->setEndValue(0.0f);
    spin->setDuration(1000);
    spin->setLoopCount(-1);
    return spin;
}

// A hand for the spinners: from a half circle around the centre to a smaller one at the tip.
QPainterPath Hand(double baseRadius, double tipRadius, double length)
{
    QPainterPath hand;
    hand.moveTo(baseRadius, 0);
    // Negative sweeps run clockwise in Qt: this arc passes below the centre and the later one
    // passes over the tip. The unrotated hand points straight up.
    hand.arcTo(QRectF(-baseRadius, -baseRadius, 2 * baseRadius, 2 * baseRadius), 0, -180);
    hand.lineTo(-tipRadius, -length);
    hand.arcTo(QRectF(-tipRadius, -length - tipRadius, 2 * tipRadius, 2 * tipRadius), 180, -180);
    hand.closeSubpath();
    return hand;
}

// The corner is the lowest point, and the arms rise from it at 37.5 degrees to either side of the
// vertical. The caller sets the pen and must clear the brush, as drawPath would fill the open
// path.
void CheckMark(QPainter* painter, QPointF corner, double shortArm, double longArm)
{
    const double a = qDegreesToRadians(37.5);
    QPainterPath check;
    check.moveTo(corner + shortArm * QPointF(-std::sin(a), -std::cos(a)));
    check.lineTo(corner);
    check.lineTo(corner + longArm * QPointF(std::sin(a), -std::cos(a)));
    painter->drawPath(check);
}

}

GraphicsRenderProgress::GraphicsRenderProgress(QGraphicsItem* parent, ProgressModel* model)
    : GraphicsButton(parent, QIcon())
    , _spin(SpinAnimation(this))
    , _radio(new GraphicsButtonToggle(this, QIcon(QStringLiteral(":radio_button_on.png")),
                                      QIcon(QStringLiteral(":radio_button_off.png"))))
{
    _radio->setOn(false);
    const QRectF radio = _radio->boundingRect();
    // The ring and its stars take the upper 120 units, and the radio button sits centred right
    // below them. paintButton() works its geometry back from this size.
    setSize(QSizeF(90, radio.height() + 120));
    _radio->setPos((90 - radio.width()) / 2.0, 120);
    // Connected before the pop-up and the small button connect to the same signal, so their slots
    // find the ring's selection already flipped.
    connect(this, &GraphicsButton::clicked, this, &GraphicsRenderProgress::_toggleSelectedState);
    connect(_radio, &GraphicsButton::clicked, this, &GraphicsRenderProgress::_radioButtonClicked);
    setModel(model);
}

void GraphicsRenderProgress::runSpin(bool run)
{
    if (run && _spin->state() != QAbstractAnimation::Running)
        _spin->start();
    else if (!run)
        _spin->stop();
}

void GraphicsRenderProgress::setModel(ProgressModel* model)
{
    // Drops every connection from the old model to this ring, so a replaced model can no longer
    // start the spinner or change the finish time.
    if (_model)
        disconnect(_model, nullptr, this, nullptr);
    _model = model;
    if (_model) {
        connect(_model, &ProgressModel::finished, this, &GraphicsRenderProgress::_isFinished);
        connect(_model, &ProgressModel::indeterminateChanged, this, &GraphicsRenderProgress::_indeterminateStateChanged);
    }
    // A null model is allowed: it is painted like an indeterminate one, but the hand stands still.
    runSpin(_model && _model->isIndeterminate());
    updateAll();
}

void GraphicsRenderProgress::setLevel(int level)
{
    if (level == _level)
        return;
    _level = level;
    updateAll();
}

// Sets the state without emitting clicked(), so a selection made from code does not come back as a
// user's choice. activate() is the way to select with the signal.
void GraphicsRenderProgress::setSelected(bool selected)
{
    if (selected == _selected)
        return;
    _selected = selected;
    _radio->setOn(selected);
    updateHighlight();
    updateAll();
}

void GraphicsRenderProgress::setIndeterminateAnimationProgress(float progress)
{
    _indeterminateAnimationProgress = progress;
    updateAll();
}

void GraphicsRenderProgress::activate()
{
    // clicked() flips the selection, so emitting it for a selected ring would deselect it.
    if (!_selected)
        emit clicked();
}

int GraphicsRenderProgress::state() const
{
    // A selected ring reports the hover state permanently, whatever the pointer does.
    return _selected ? StateHover : GraphicsButton::state();
}

RemainingTimeText GraphicsRenderProgress::timeText(double seconds)
{
    static const char* const units[3] = {"sec", "min", "hours"};
    return TimeText(seconds, units);
}

void GraphicsRenderProgress::_toggleSelectedState()
{
    _selected = !_selected;
    _radio->setOn(_selected);
    updateHighlight();
    updateAll();
}

void GraphicsRenderProgress::_isFinished()
{
    // Kept so that paintButton() can tell how long ago the model finished.
    _finishTime = QDateTime::currentMSecsSinceEpoch();
    updateAll();
}

void GraphicsRenderProgress::_indeterminateStateChanged()
{
    runSpin(_model && _model->isIndeterminate());
}

void GraphicsRenderProgress::_radioButtonClicked()
{
    // A click that switches on the radio button of an unselected ring counts as a click on the
    // ring. Switching off that of a selected ring is undone, so the choice stays.
    if (!_selected && _radio->isOn())
        emit clicked();
    else
        _radio->setOn(true);
}

void GraphicsRenderProgress::paintButton(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor colour = WindowColour(_selected ? kProgressColourHighlighted : kProgressColour);
    QColor faded = colour;
    faded.setAlphaF(0.2);
    const double w = size().width(), h = size().height();
    const double radioH = _radio->boundingRect().height();
    // At the constructed size of 90 by radioH + 120 the centre is (45, 75) and the circle spans 39
    // to 111 vertically, leaving the space above it for the stars.
    const QPointF centre(w / 2.0, h - w / 2.0 - radioH);
    const QRectF circle(centre.x() - 36, centre.y() - 36, 72, 72);

    bool indeterminate = true;
    double s = 1.0;
    double progress = 0.0;
    if (_model) {
        indeterminate = _model->isIndeterminate();
        s = _model->maximum() - _model->currentValue();
        progress = 1.0 - _model->fraction();
        // Once finished, s turns into a negative number of seconds since the finish, which the
        // branches below use to tell the cases apart.
        if (_model->isFinished() && !indeterminate)
            s = double(_finishTime - QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    }

    painter->setPen(QPen(colour, 6, Qt::SolidLine, Qt::RoundCap));
    painter->setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree, and negative spans run clockwise. The full track
    // covers 265 degrees from the one o'clock position, leaving a gap of 95 around the top left
    // for the stars. A fraction of 0.25 gives progress 0.75 and a span of 198.75 degrees, so the
    // arc shrinks as the fraction grows.
    painter->drawArc(circle, 60 * 16, int(-progress * 265.0 * 16.0));
    painter->setPen(QPen(faded, 6, Qt::SolidLine, Qt::RoundCap));
    painter->drawArc(circle, 60 * 16, -265 * 16);

    const QPointF top(centre.x(), circle.top());
    const QPointF offsets[3] = {{0, 0}, {12, -12}, {-8, -20}};
    const double scales[3] = {1.0, 1.2, 1.5};
    QPolygonF star;
    for (int k = 0; k < 8; ++k) {
        const double a = qDegreesToRadians(45.0 * k);
        // Alternating radii of 8 and 4 over eight corners make a star with four points.
        const double r = (k % 2 == 0) ? 8.0 : 4.0;
        star << QPointF(r * std::cos(a), r * std::sin(a));
    }
    painter->setPen(Qt::NoPen);
    for (int j = 0; j < 3; ++j) {
        // Saved and restored per star, as the shifts and scales would otherwise add up.
        painter->save();
        painter->translate(top + offsets[j]);
        painter->scale(scales[j], scales[j]);
        // Level 0 lights one star, level 1 two and level 2 all three.
        painter->setBrush(j <= _level ? colour : faded);
        painter->drawPolygon(star);
        painter->restore();
    }

    auto drawTime = [&](double seconds) {
        const RemainingTimeText text = timeText(seconds);
        painter->setPen(colour);
        QFont numberFont = painter->font();
        numberFont.setPixelSize(30);
        painter->setFont(numberFont);
        const QRectF numberRect = circle.translated(0, 15);
        QRectF used;
        // The last argument receives the rectangle the number really took, and the unit is placed
        // from its bottom edge.
        painter->drawText(numberRect, Qt::AlignHCenter | Qt::AlignTop, text.number, &used);
        QFont unitFont = numberFont;
        unitFont.setPixelSize(15);
        painter->setFont(unitFont);
        const QRectF unitRect(numberRect.left(), used.bottom(), numberRect.width(), numberRect.bottom() - used.bottom());
        painter->drawText(unitRect.translated(0, -5), Qt::AlignHCenter | Qt::AlignTop, text.unit);
    };

    if (indeterminate) {
        QPainterPath hand = Hand(5.0, 2.0, 25.2);
        hand.addEllipse(QPointF(0, 0), 2.0, 2.0);
        // With this rule the small ellipse cuts a hole into the base of the hand instead of being
        // filled along with it.
        hand.setFillRule(Qt::OddEvenFill);
        painter->save();
        painter->translate(centre);
        painter->rotate(_indeterminateAnimationProgress * 360.0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawPath(hand);
        painter->restore();
    } else if (std::ceil(s / 60.0) < 0 && _level >= 2) {
        // Reached a while ago: sparkles, and how long ago.
        painter->setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::SquareCap));
        // This case is tested before s <= 0, which would catch it too. Finished 90 seconds ago,
        // ceil(-1.5) is -1 and the top level shows "1 min"; after 30 seconds the result is not
        // below 0 and the check mark is drawn. Lower levels keep the check mark.
        for (const QPointF& p : {top + QPointF(17, -27), QPointF(circle.left() + 12, centre.y())}) {
            painter->drawLine(p - QPointF(3, 0), p + QPointF(3, 0));
            painter->drawLine(p - QPointF(0, 3), p + QPointF(0, 3));
        }
        drawTime(s);
    } else if (s <= 0) {
        painter->setPen(QPen(colour, 5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter->setBrush(Qt::NoBrush);
        CheckMark(painter, centre + QPointF(-2, 10), 12, 24);
    } else {
        // Truncating first keeps fractions from being rounded up in timeText(): 12.9 shows 12.
        drawTime(std::trunc(s));
    }
}

GraphicsRenderProgressPopUp::GraphicsRenderProgressPopUp(QGraphicsItem* parent, ProgressModel* low,
                                                         ProgressModel* mid, ProgressModel* high)
    : QGraphicsObject(parent)
    , _bell(nullptr)
    , _title(nullptr)
{
    ProgressModel* models[3] = {low, mid, high};
    const char* tips[3] = {QT_TR_NOOP("Time until preview quality"), QT_TR_NOOP("Time until good quality"),
                           QT_TR_NOOP("Time until excellent quality")};
    for (int i = 0; i < 3; ++i) {
        _rings[i] = new GraphicsRenderProgress(this, nullptr);
        _rings[i]->setLevel(i);
        _rings[i]->setModel(models[i]);
        // QT_TR_NOOP above merely marks the strings for translation; the lookup happens here.
        _rings[i]->setToolTip(tr(tips[i]));
    }
    connect(_rings[0], &GraphicsButton::clicked, this, &GraphicsRenderProgressPopUp::_lowQualityClickedSlot);
    connect(_rings[1], &GraphicsButton::clicked, this, &GraphicsRenderProgressPopUp::_midQualityClickedSlot);
    connect(_rings[2], &GraphicsButton::clicked, this, &GraphicsRenderProgressPopUp::_highQualityClickedSlot);
    _bell = new GraphicsIcon(QIcon(QStringLiteral(":bell_icon.png")), this);
    _title = new GraphicsLabel(this);
    _title->setColor(Qt::black);
    _title->setOpacity(0.7);
    QFont font = _title->font();
    font.setPixelSize(16);
    _title->setFont(font);
    _title->setText(tr("Picture Development Timer"));
    // Must follow the font and the text: the label shows nothing until it has a width, and later
    // changes would not adjust it.
    _title->fitWidth();
    hide();
    layout();
}

// Places the bell and the title in a row, then the rings below, and derives the content size from
// where the arranger stopped and from the tallest ring. With a title 20 high, the rings start at 5
// + 20 + 5 = 30.
void GraphicsRenderProgressPopUp::layout()
{
    prepareGeometryChange();
    _bell->setPos(5, 5);
    _title->setPos(_bell->boundingRect().width() + 10, 5);
    const double top = 5 + _title->boundingRect().height() + 5;
    HItemArrangerLRTop arranger(25, 5, top);
    double ringHeight = 0;
    for (GraphicsRenderProgress* ring : _rings) {
        arranger.add(ring);
        ringHeight = std::max(ringHeight, ring->boundingRect().height());
    }
    _contentSize = QSizeF(int(arranger.lastEdge() + 5 + 20), int(ringHeight + top + 5));
}

GraphicsRenderProgress* GraphicsRenderProgressPopUp::progressItem(int quality) const
{
    return quality >= 0 && quality < 3 ? _rings[quality] : nullptr;
}

// A quality outside 0 to 2 matches no ring and so clears the selection.
void GraphicsRenderProgressPopUp::setSelectedQuality(int quality)
{
    for (int i = 0; i < 3; ++i)
        _rings[i]->setSelected(i == quality);
}

void GraphicsRenderProgressPopUp::setPopUpVisible(bool visible)
{
    // Makes repeated calls harmless to the scene's list: the pop-up is added or removed only when
    // its visibility really changes. dismissPopup() comes through here as well, so closing from
    // the scene also removes it.
    if (visible == isVisible())
        return;
    setVisible(visible);
    if (auto* graphicsScene = qobject_cast<GraphicsScene*>(scene())) {
        if (visible)
            graphicsScene->addPopup(this);
        else
            graphicsScene->removePopup(this);
    }
}

void GraphicsRenderProgressPopUp::dismissPopup()
{
    setPopUpVisible(false);
}

// The clicked ring has set its own state by now, so just the other two need clearing.
void GraphicsRenderProgressPopUp::_lowQualityClickedSlot()
{
    _rings[1]->setSelected(false);
    _rings[2]->setSelected(false);
}

void GraphicsRenderProgressPopUp::_midQualityClickedSlot()
{
    _rings[0]->setSelected(false);
    _rings[2]->setSelected(false);
}

void GraphicsRenderProgressPopUp::_highQualityClickedSlot()
{
    _rings[0]->setSelected(false);
    _rings[1]->setSelected(false);
}

QRectF GraphicsRenderProgressPopUp::boundingRect() const
{
    // The extra 30 make room for the tail, which shape() draws below the content.
    return QRectF(0, 0, _contentSize.width(), _contentSize.height() + 30);
}

QPainterPath GraphicsRenderProgressPopUp::shape() const
{
    QPainterPath path;
    path.addRect(QRectF(QPointF(0, 0), _contentSize));
    const double h = _contentSize.height();
    QPainterPath tail;
    // The tail's tip is the bottom left corner of the bounding rectangle. paint() fills this same
    // outline, so the visible area is also the one that takes the mouse.
    tail.moveTo(5, h);
    tail.lineTo(0, h + 30);
    tail.lineTo(15, h);
    tail.closeSubpath();
    return path.united(tail);
}

void GraphicsRenderProgressPopUp::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(shape(), QColor(220, 220, 220, 220));
}

GraphicsRenderProgressMini::GraphicsRenderProgressMini(QGraphicsItem* parent, ProgressModel* low,
                                                       ProgressModel* mid, ProgressModel* high, ProgressModel* sync)
    : GraphicsButton(parent, QIcon())
    , _pulse(new QSequentialAnimationGroup(this))
    , _spin(SpinAnimation(this))
    , _popUp(nullptr)
    , _syncModel(sync)
    , _watchdog(new QTimer(this))
{
    // The quality travels in a signal that may be queued.
    qRegisterMetaType<QualityMode>();
    setSize(QSizeF(26, 26));
    _popUp = new GraphicsRenderProgressPopUp(this, low, mid, high);
    // Puts the tip of the pop-up's tail at (15, -5), just above this button, since the bounding
    // rectangle's height includes the tail.
    _popUp->setPos(15, -_popUp->boundingRect().height() - 5);
    connect(this, &GraphicsButton::clicked, this, &GraphicsRenderProgressMini::_togglePopUp);
    connect(_popUp->progressItem(0), &GraphicsButton::clicked, this, &GraphicsRenderProgressMini::_lowQualityClicked);
    connect(_popUp->progressItem(1), &GraphicsButton::clicked, this, &GraphicsRenderProgressMini::_midQualityClicked);
    connect(_popUp->progressItem(2), &GraphicsButton::clicked, this, &GraphicsRenderProgressMini::_highQualityClicked);
    if (_syncModel) {
        connect(_syncModel, &ProgressModel::indeterminateChanged, this, &GraphicsRenderProgressMini::_indeterminateChangedSlot);
        connect(_syncModel, &ProgressModel::currentValueChanged, this, &GraphicsRenderProgressMini::_currentValueChangedSlot);
    }
    // Needed besides itemChange(), because while the base constructor attaches the item to its
    // parent, this class's override is not yet called. Without a scene at this point, itemChange()
    // does the registering later.
    if (auto* graphicsScene = qobject_cast<GraphicsScene*>(scene()))
        graphicsScene->addPopupAnchor(this);

    struct Step
    {
        float from, to;
        int ms;
        QEasingCurve::Type easing;
    };
    // One loop lasts 4000 ms: brighten, hold at full, dim. It begins and ends at 0.4, so loops
    // join without a jump.
    for (const Step& step : {Step{0.4f, 1.0f, 1500, QEasingCurve::InQuad}, Step{1.0f, 1.0f, 1000, QEasingCurve::Linear},
                             Step{1.0f, 0.4f, 1500, QEasingCurve::OutQuad}}) {
        auto* animation = new QPropertyAnimation(this, "pulseValue", _pulse);
        animation->setStartValue(step.from);
        animation->setEndValue(step.to);
        animation->setDuration(step.ms);
        animation->setEasingCurve(step.easing);
        _pulse->addAnimation(animation);
    }
    _pulse->setLoopCount(-1);
    _watchdog->setInterval(10000);
    _watchdog->setSingleShot(true);
    connect(_watchdog, &QTimer::timeout, this, &GraphicsRenderProgressMini::_watchdogFiredSlot);
}

GraphicsRenderProgressMini::~GraphicsRenderProgressMini()
{
    // Done here because base destructors can no longer reach this class's itemChange().
    if (auto* graphicsScene = qobject_cast<GraphicsScene*>(scene()))
        graphicsScene->removePopupAnchor(this);
}

void GraphicsRenderProgressMini::setCompact(bool compact)
{
    if (compact == _compact)
        return;
    _compact = compact;
    setSize(compact ? QSizeF(18, 18) : QSizeF(26, 26));
}

void GraphicsRenderProgressMini::setQuality(int quality)
{
    // The range check also protects the next lines, as progressItem() returns null outside 0 to 2.
    // Choosing the current quality again emits nothing.
    if (quality < 0 || quality > 2 || quality == _quality)
        return;
    _quality = quality;
    ProgressModel* model = _popUp->progressItem(quality)->model();
    setQualityModel(model);
    if (model && model->isIndeterminate()) {
        // A restart begins at time 0, so the time is saved and put back to keep the hand at its
        // angle.
        const int time = _spin->currentTime();
        _spin->stop();
        _spin->start();
        _spin->setCurrentTime(time);
    }
    // Selects the ring without a clicked() signal, so this does not lead back into setQuality().
    // The rings agree with the new quality before qualitySelected goes out.
    _popUp->setSelectedQuality(quality);
    updateAll();
    emit qualitySelected(QualityMode(quality));
}

void GraphicsRenderProgressMini::setQualityModel(ProgressModel* model)
{
    if (_qualityModel) {
        disconnect(_qualityModel, &ProgressModel::indeterminateChanged, this, &GraphicsRenderProgressMini::_indeterminateChangedSlot);
        disconnect(_qualityModel, &ProgressModel::currentValueChanged, this, &GraphicsRenderProgressMini::_currentValueChangedSlot);
    }
    _qualityModel = model;
    if (_qualityModel) {
        connect(_qualityModel, &ProgressModel::indeterminateChanged, this, &GraphicsRenderProgressMini::_indeterminateChangedSlot);
        connect(_qualityModel, &ProgressModel::currentValueChanged, this, &GraphicsRenderProgressMini::_currentValueChangedSlot);
    }
    _pulse->start();
    // 2000 ms lies in the hold phase between 1500 and 2500, so the pulse begins at full
    // brightness. It has to follow start(), which rewinds a stopped animation.
    _pulse->setCurrentTime(2000);
    if (_qualityModel && _qualityModel->isIndeterminate())
        _spin->start();
    else
        _spin->stop();
}

void GraphicsRenderProgressMini::setIndeterminateAnimationProgress(float progress)
{
    _indeterminateAnimationProgress = progress;
    updateAll();
}

void GraphicsRenderProgressMini::setPulseValue(float value)
{
    // Each new value restarts the ten second countdown, so the timer fires only after the pulse
    // has been silent that long.
    _watchdog->start();
    _pulseValue = value;
    updateAll();
}

RemainingTimeText GraphicsRenderProgressMini::timeText(double seconds)
{
    static const char* const units[3] = {"", "min", "hr"};
    // Truncating first keeps 60.9 at "60"; rounded up it would be 61 and jump to 2 min. The first
    // unit is empty because seconds are shown as a bare number.
    return TimeText(std::trunc(seconds), units);
}

void GraphicsRenderProgressMini::_togglePopUp()
{
    _popUp->setPopUpVisible(!_popUp->isPopUpVisible());
}

void GraphicsRenderProgressMini::_lowQualityClicked()
{
    setQuality(QualityLow);
}

void GraphicsRenderProgressMini::_midQualityClicked()
{
    setQuality(QualityMid);
}

void GraphicsRenderProgressMini::_highQualityClicked()
{
    setQuality(QualityHigh);
}

void GraphicsRenderProgressMini::_indeterminateChangedSlot()
{
    // Signals from the sync model arrive here too, but the quality model alone decides whether the
    // hand turns.
    if (_qualityModel && _qualityModel->isIndeterminate()) {
        if (_spin->state() != QAbstractAnimation::Running)
            _spin->start();
    } else {
        _spin->stop();
    }
}

// Shared by painting and by the value slot, so both agree on when the pulse is needed.
bool GraphicsRenderProgressMini::showsQualityRing() const
{
    return _syncModel && _syncModel->isFinished() && _qualityModel && !_qualityModel->isIndeterminate();
}

void GraphicsRenderProgressMini::_currentValueChangedSlot()
{
    if (showsQualityRing()) {
        // A pulse already running is left alone: moving it back to 2000 at each value change would
        // hold it near full brightness and reset its loop count.
        if (_pulse->state() == QAbstractAnimation::Stopped) {
            _pulse->start();
            _pulse->setCurrentTime(2000);
        }
    } else {
        _pulse->stop();
    }
    updateAll();
}

void GraphicsRenderProgressMini::_watchdogFiredSlot()
{
    _pulse->stop();
    // A stopped pulse may have left a dim value behind; this brings back full brightness for later
    // painting.
    _pulseValue = 1.0f;
}

QVariant GraphicsRenderProgressMini::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // This change is announced while scene() still returns the old scene, and the other one once
    // it returns the new scene, so the anchor moves from one to the other.
    if (change == ItemSceneChange) {
        if (auto* graphicsScene = qobject_cast<GraphicsScene*>(scene()))
            graphicsScene->removePopupAnchor(this);
    } else if (change == ItemSceneHasChanged) {
        if (auto* graphicsScene = qobject_cast<GraphicsScene*>(scene()))
            graphicsScene->addPopupAnchor(this);
    }
    return GraphicsButton::itemChange(change, value);
}

void GraphicsRenderProgressMini::paintButton(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF item = boundingRect();
    // The inset of 2.5 puts the ring's line through the middle of the dot, which is 5 across and
    // touches the top edge.
    const QRectF r = item.adjusted(2.5, 2.5, -2.5, -2.5);
    const double w = item.width();
    auto dot = [&] {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        painter->drawEllipse(QRectF(w / 2.0 - 2.5, 0, 5, 5));
    };
    QColor faint(255, 255, 255);
    faint.setAlphaF(0.2);

    if (showsQualityRing()) {
        dot();
        // Clears the white brush that dot() leaves behind, which would otherwise fill the check
        // mark.
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(faint, 2, Qt::SolidLine, Qt::RoundCap));
        painter->drawArc(r, 55 * 16, -255 * 16);
        painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // Like the large ring, this arc shrinks as the fraction grows: 0.25 leaves 0.75 * 255 =
        // 191.25 degrees.
        painter->drawArc(r, 55 * 16, int(-(1.0 - _qualityModel->fraction()) * 255.0 * 16.0));
        // The pulse's range of 0.4 to 1 gives alpha 102 to 255.
        const int pulseAlpha = int(std::clamp(_pulseValue, 0.0f, 1.0f) * 255.0f);
        if (_qualityModel->isFinished()) {
            painter->setPen(QPen(QColor(255, 255, 255, pulseAlpha), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            CheckMark(painter, r.center() + QPointF(-1, 4), 4, 8);
        }
        if (!_compact && !_qualityModel->isFinished()) {
            const RemainingTimeText text = timeText(_qualityModel->maximum() - _qualityModel->currentValue());
            const bool seconds = text.unitIndex == 0;
            painter->setPen(QColor(255, 255, 255, seconds ? 255 : pulseAlpha));
            QFont font = painter->font();
            // Loops count from 0, so two loops show the number and the third shows the unit in its
            // place. The swap falls on a loop boundary, where the text is dimmest. Seconds have no
            // unit and do not pulse.
            const bool showUnit = !seconds && (_pulse->currentLoop() + 1) % 3 == 0;
            font.setPixelSize(showUnit ? 10 : 13);
            painter->setFont(font);
            painter->drawText(r.translated(0, showUnit ? 3 : 2), Qt::AlignHCenter | Qt::AlignTop,
                              showUnit ? text.unit : text.number);
        }
    } else if (_syncModel && !_syncModel->isIndeterminate() && !_syncModel->isFinished()) {
        const QRectF ring = item.adjusted(4.5, 4.5, -4.5, -4.5);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(faint, 6, Qt::SolidLine, Qt::FlatCap));
        painter->drawEllipse(ring);
        painter->setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::FlatCap));
        // While syncing, the arc starts at twelve o'clock and grows clockwise with the fraction:
        // 0.25 is a quarter circle.
        painter->drawArc(ring, 90 * 16, int(-_syncModel->fraction() * 360.0 * 16.0));
    } else {
        // The remaining cases share the spinner: no sync model, an indeterminate one, or a
        // finished one whose quality model is absent or indeterminate.
        dot();
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        painter->drawArc(r, 55 * 16, -255 * 16);
        painter->save();
        painter->translate(item.center());
        painter->rotate(_indeterminateAnimationProgress * 360.0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        // The length follows the button's width, 7.8 at 26 and 5.4 in the compact size of 18.
        painter->drawPath(Hand(1.8, 0.5, 0.3 * w));
        painter->restore();
    }
}
