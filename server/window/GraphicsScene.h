#pragma once

#include <QGraphicsScene>
#include <QHash>
#include <QList>
#include <QSet>

class QGraphicsObject;

// The scene of the main window's view. It keeps the pop-ups that are open over the picture and
// closes all of them (signal dismissPopups, connected to each pop-up's dismissPopup slot) when
// the user presses anywhere else: not on a pop-up, inside one, or on a pop-up anchor.
// A pop-up that asks for its removal while a press is being dispatched is removed only after the
// dispatch, so that the signal still reaches every pop-up that was open.
class GraphicsScene : public QGraphicsScene
{
    Q_OBJECT

public:
    explicit GraphicsScene(QObject* parent = nullptr);
    ~GraphicsScene() override;

    // The pop-up must have a slot dismissPopup().
    void addPopup(QGraphicsObject* popup);
    void removePopup(QGraphicsObject* popup);
    void addPopupAnchor(QGraphicsItem* anchor);
    void removePopupAnchor(QGraphicsItem* anchor);

    bool hasPopup(QGraphicsObject* popup) const { return _popups.contains(popup); }
    bool hasPopupAnchor(QGraphicsItem* anchor) const { return _anchors.contains(anchor); }

signals:
    void dismissPopups();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void removeNow(QGraphicsObject* popup);
    void forget(QObject* popup);

    QSet<QGraphicsObject*> _popups;
    // The same pop-ups by their QObject address, recorded while they are alive, so that a pop-up
    // being destroyed is found without casting the half-destroyed object.
    QHash<QObject*, QGraphicsObject*> _popupObjects;
    QSet<QGraphicsItem*> _anchors;
    bool _dispatching = false;
    QList<QGraphicsObject*> _pendingRemovals;
};
