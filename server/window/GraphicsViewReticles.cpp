/*
 * Keeps three reticles in step: separate ones for focus and exposure, and a linked one that stands
 * for both while _reticlesLinked is set. A reported move is emitted as the new focus or exposure
 * point, and for the separate reticles updateWillLink then judges their distance. A drop while the
 * indicator shows ends in linkAt, and linkedLinkClickedSlot separates the pair again. Both set
 * _reticlesLinked before moving anything, since updateWillLink reads it whenever a move is
 * reported.
 */
#include "server/window/GraphicsView.h"

#include "server/shared/PhostWorkerThread.h"
#include "server/shared/TalEvents.h"
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsReticle.h"

#include <QLineF>
#include <QScopedValueRollback>

#include <cmath>

// The focus and exposure reticles: which of them show, linking and unlinking, and focus blur.

namespace {

// Reticles farther apart than this arm the will-link indicator; closer than kWillLinkDistance
// they show that a drop would link them.
constexpr double kArmDistance = 15.0;
constexpr double kWillLinkDistance = 5.0;

}

void GraphicsView::applyReticleVisibility()
{
    // While a picture is awaited nothing is shown or hidden, though setReticlesLinked has already
    // stored the new state.
    if (_waitingForPicture || !_reticleContainer)
        return;
    _reticleContainer->show();
    _linkedReticle->setVisible(_reticlesLinked);
    _focusReticle->setVisible(!_reticlesLinked);
    _exposureReticle->setVisible(!_reticlesLinked);
}

void GraphicsView::setReticlesLinked(bool linked)
{
    _reticlesLinked = linked;
    applyReticleVisibility();
}

void GraphicsView::setExposureCenter(const QPointF& centre)
{
    _exposureReticle->setCenter(centre);
    // Linked reticles share one point, so setting either centre must move all three.
    if (_reticlesLinked) {
        _focusReticle->setCenter(centre);
        _linkedReticle->setCenter(centre);
    }
}

void GraphicsView::setFocusCenter(const QPointF& centre)
{
    _focusReticle->setCenter(centre);
    if (_reticlesLinked) {
        _exposureReticle->setCenter(centre);
        _linkedReticle->setCenter(centre);
    }
}

void GraphicsView::exposureReticleChanged(QPointF center)
{
    // Following the linked reticle, which reports the point itself.
    if (_followingLinked)
        return;
    emit exposureChanged(center);
    updateWillLink();
}

void GraphicsView::focusReticleChanged(QPointF center)
{
    if (_followingLinked)
        return;
    // While hidden, the linked reticle shadows the focus point. Visibility is asked relative to
    // the container, so a hidden container does not count as a hidden reticle.
    if (!_linkedReticle->isVisibleTo(_reticleContainer))
        _linkedReticle->setCenter(center);
    emit focusChanged(center);
    updateWillLink();
}

void GraphicsView::linkedReticleChanged(QPointF center)
{
    // A hidden linked reticle is also moved by linkAt and focusReticleChanged; those moves must
    // not be sent out as the user's.
    if (!_linkedReticle->isVisibleTo(_reticleContainer))
        return;
    // The separate reticles report their own moves; here each point goes out once.
    const QScopedValueRollback<bool> following(_followingLinked, true);
    const QPointF linked = _linkedReticle->pos();
    const QPointF exposure = _exposureReticle->pos();
    // A reticle already on the linked position, within rounding, is neither moved nor reported
    // again.
    if (std::abs(exposure.x() - linked.x()) > 1e-12 || std::abs(exposure.y() - linked.y()) > 1e-12) {
        _exposureReticle->setCenter(center);
        emit exposureChanged(center);
    }
    const QPointF focus = _focusReticle->pos();
    if (std::abs(focus.x() - linked.x()) > 1e-12 || std::abs(focus.y() - linked.y()) > 1e-12) {
        _focusReticle->setCenter(center);
        emit focusChanged(center);
    }
}

void GraphicsView::updateWillLink()
{
    if (_reticlesLinked)
        return;
    const double d = QLineF(_exposureReticle->pos(), _focusReticle->pos()).length();
    // Arming gives the indicator hysteresis. Distances of 10, 20, 4 and 8 in turn give off, armed
    // but off, on, and off but still armed; without the 20, the 4 would show nothing. Exactly 15
    // does not arm and exactly 5 does not show.
    if (!_willLinkArmed) {
        if (d <= kArmDistance)
            return;
        _willLinkArmed = true;
    }
    const bool wanted = d < kWillLinkDistance;
    if (_exposureReticle->willLink() != wanted) {
        _exposureReticle->setWillLink(wanted);
        _focusReticle->setWillLink(wanted);
    }
}

void GraphicsView::exposureReticleDropped()
{
    // The dropped reticle snaps to the one that stayed put, so an exposure drop links at the focus
    // point, and a focus drop at the exposure point.
    if (_exposureReticle->willLink())
        focusLinkClickedSlot();
}

void GraphicsView::focusReticleDropped()
{
    if (_focusReticle->willLink())
        exposureLinkClickedSlot();
}

void GraphicsView::exposureLinkClickedSlot()
{
    linkAt(_exposureReticle);
}

void GraphicsView::focusLinkClickedSlot()
{
    linkAt(_focusReticle);
}

void GraphicsView::linkAt(GraphicsReticle* point)
{
    _reticlesLinked = true;
    const QPointF centre = point->center();
    GraphicsReticle* other = point == _focusReticle ? static_cast<GraphicsReticle*>(_exposureReticle)
                                                    : static_cast<GraphicsReticle*>(_focusReticle);
    // Only the other reticle has to move; the linked one is placed while still hidden and then
    // takes over from the pair.
    other->setCenter(centre);
    _linkedReticle->setCenter(centre);
    _linkedReticle->show();
    _focusReticle->hide();
    _exposureReticle->hide();
    _exposureReticle->setWillLink(false);
    _focusReticle->setWillLink(false);
    _willLinkArmed = false;
    emit reticleLinkageChanged(true);
}

void GraphicsView::linkedLinkClickedSlot()
{
    _reticlesLinked = false;
    // The two start on one spot: the indicator waits until they have been apart again.
    _willLinkArmed = false;
    const QPointF centre = _linkedReticle->center();
    _focusReticle->setCenter(centre);
    _exposureReticle->setCenter(centre);
    _exposureReticle->setWillLink(false);
    _focusReticle->setWillLink(false);
    _linkedReticle->hide();
    _focusReticle->show();
    _exposureReticle->show();
    emit reticleLinkageChanged(false);
}

void GraphicsView::setFocusEnabled(bool on)
{
    const bool previous = _focusEnabled;
    _focusEnabled = on;
    // The new state is kept even when the reticles are left alone here.
    if (_waitingForPicture)
        return;
    for (GraphicsReticle* reticle : {static_cast<GraphicsReticle*>(_exposureReticle),
                                     static_cast<GraphicsReticle*>(_focusReticle),
                                     static_cast<GraphicsReticle*>(_linkedReticle)}) {
        reticle->linkButton()->setVisible(on);
        reticle->setDoubleClickEnabled(on);
    }
    _linkedReticle->setWillLink(!on);
    _linkedReticle->setLeftBadgeEnabled(on);
    _focusReticle->setEnabled(on);
    // Repeating the current state posts no statistics.
    if (on != previous && _statsWorker)
        _statsWorker->PostEvent(new TalStats::TalStatsEvent("focus", "enable", on ? "1" : "0", nullptr,
                                                            TalStats::TalEvent::TargetBoth),
                                false);
}
