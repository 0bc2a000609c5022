/*
 * Runs a drop-down column of buttons whose open state lives in the activation toggle: off means
 * open. Clicks on the toggle, on an entry or on an alternate all end in
 * _activationButtonClicked(), which reads that state, shows or hides the column and tells the
 * scene about it. Whoever opens or closes the column must therefore set the toggle first, since
 * the rectangle and the painting depend on it too. Entries and alternates sit in two lists with
 * the same indexes.
 */
#include "server/window/GraphicsPopUpButton.h"

#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsScene.h"
#include "server/window/ItemArranger.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

GraphicsPopUpButton::GraphicsPopUpButton(QGraphicsItem* parent, const QIcon& icon)
    : QGraphicsObject(parent)
    , _icon(icon)
    , _toggle(new GraphicsButtonToggle(this, icon, icon))
{
    setAcceptHoverEvents(true);
    setFlag(ItemIsFocusable);
    connect(_toggle, &GraphicsButton::clicked, this, &GraphicsPopUpButton::_activationButtonClicked);
    arrangeItems();
    setEntriesEnabled(false);
}

GraphicsButton* GraphicsPopUpButton::addButton(const QString& imagePath)
{
    auto* entry = new GraphicsButton(this, QIcon(imagePath));
    entry->hide();
    const int index = _entries.size();
    // The index can be captured by value because entries are only ever appended.
    connect(entry, &GraphicsButton::clicked, this, [this, index] { _buttonClicked(index); });
    _indexOfEntry.insert(entry, index);
    _entries.append(entry);
    _alternates.append(nullptr);
    // Only the current entry stays enabled while the pointer is outside the item.
    entry->setEnabled(isUnderMouse());
    arrangeItems();
    return entry;
}

void GraphicsPopUpButton::setAlternateButton(GraphicsButton* entry, QGraphicsObject* alternate)
{
    const auto it = _indexOfEntry.constFind(entry);
    if (it == _indexOfEntry.constEnd() || !alternate)
        return;
    const int index = it.value();
    _alternates[index] = alternate;
    if (auto* button = qobject_cast<GraphicsButton*>(alternate))
        connect(button, &GraphicsButton::clicked, this, [this, index] { _alternateButtonClicked(index); });
    // Hidden before it is reparented, so it does not flash up in this item. It gets its place when
    // showEntries() next arranges the column.
    alternate->hide();
    alternate->setParentItem(this);
    alternate->setEnabled(entry->isEnabled());
}

GraphicsButton* GraphicsPopUpButton::button(int index) const
{
    return index >= 0 && index < _entries.size() ? _entries[index] : nullptr;
}

QGraphicsObject* GraphicsPopUpButton::alternateButton(int index) const
{
    return index >= 0 && index < _alternates.size() ? _alternates[index] : nullptr;
}

void GraphicsPopUpButton::setCurrentIndex(int index)
{
    if (index < 0 || index >= _entries.size())
        return;
    // Choosing an index from code also closes the column, because select() ends like a click on an
    // entry.
    _currentIndex = index;
    select(index);
}

void GraphicsPopUpButton::clearCurrentIndex()
{
    _currentIndex = -1;
    _toggle->setIcon(_icon);
}

bool GraphicsPopUpButton::isOpen() const
{
    return !_toggle->isOn();
}

// The index must already be checked by the caller. Turning the toggle on before the last call is
// what makes that call close the column.
void GraphicsPopUpButton::select(int index)
{
    _toggle->setOnIcon(_entries[index]->icon());
    _toggle->setOn(true);
    _currentIndex = index;
    _activationButtonClicked();
}

void GraphicsPopUpButton::registerWithScene(bool open)
{
    auto* graphicsScene = qobject_cast<GraphicsScene*>(scene());
    if (!graphicsScene)
        return;
    if (open)
        graphicsScene->addPopup(this);
    else
        graphicsScene->removePopup(this);
}

void GraphicsPopUpButton::_activationButtonClicked()
{
    const bool open = !_toggle->isOn();
    // The comparison is exact: Alt together with Shift opens the ordinary entries.
    const bool alternate = open && QGuiApplication::keyboardModifiers() == Qt::AltModifier;
    setOpen(open, alternate);
    registerWithScene(open);
}

void GraphicsPopUpButton::_alternateButtonClicked(int buttonIndex)
{
    if (buttonIndex >= 0 && buttonIndex < _entries.size())
        select(buttonIndex);
}

void GraphicsPopUpButton::_buttonClicked(int buttonIndex)
{
    if (buttonIndex >= 0 && buttonIndex < _entries.size())
        select(buttonIndex);
}

void GraphicsPopUpButton::dismissPopup()
{
    // Comes first because computeRect() asks the toggle whether to leave room for the entries.
    _toggle->setOn(true);
    clearFocus();
    showEntries(false, false);
    computeRect();
    registerWithScene(false);
}

void GraphicsPopUpButton::setOpen(bool open, bool alternate)
{
    // Key events reach an item only while it has focus, and the Alt handling below depends on
    // them.
    if (open)
        setFocus(Qt::OtherFocusReason);
    else
        clearFocus();
    showEntries(open, alternate);
    computeRect();
}

void GraphicsPopUpButton::showEntries(bool show, bool alternate)
{
    for (int i = 0; i < _entries.size(); ++i) {
        // An entry without an alternate stays visible in both modes, so holding Alt leaves no gap
        // in its place.
        if (_alternates[i]) {
            _entries[i]->setVisible(show && !alternate);
            _alternates[i]->setVisible(show && alternate);
        } else {
            _entries[i]->setVisible(show);
        }
    }
    arrangeItems();
    // A second pass after the layout, since items may have moved or appeared under a pointer that
    // stayed still.
    for (int i = 0; i < _entries.size(); ++i) {
        _entries[i]->refreshHover();
        if (auto* button = qobject_cast<GraphicsButton*>(_alternates[i]))
            button->refreshHover();
    }
}

void GraphicsPopUpButton::setEntriesEnabled(bool enabled)
{
    for (int i = 0; i < _entries.size(); ++i) {
        // With no current entry the index is -1, which matches nothing, so all entries are
        // disabled.
        const bool on = enabled || i == _currentIndex;
        _entries[i]->setEnabled(on);
        if (_alternates[i])
            _alternates[i]->setEnabled(on);
    }
}

void GraphicsPopUpButton::arrangeItems()
{
    // The arranger centres in the bounding rectangle, which follows the toggle's icon: bring it
    // up to date first, or a new current entry of another width is placed off centre.
    computeRect();
    VItemArrangerTB arranger(3, 3);
    arranger.add(_toggle);
    for (int i = 0; i < _entries.size(); ++i) {
        arranger.add(_entries[i]);
        arranger.add(_alternates[i]);
    }
}

void GraphicsPopUpButton::computeRect()
{
    const QRectF toggle = _toggle->boundingRect();
    // A margin of 3 on each side, plus 3 for each entry: a toggle 20 high with two entries of 16
    // gives 26 closed and 26 + 2 * 19 = 64 open. Alternates are not counted, so the entries alone
    // set the height.
    double height = toggle.height() + 6;
    if (isOpen()) {
        for (GraphicsButton* entry : std::as_const(_entries))
            height += entry->boundingRect().height() + 3;
    }
    prepareGeometryChange();
    _rect = QRectF(0, 0, toggle.width() + 6, height);
}

QRectF GraphicsPopUpButton::boundingRect() const
{
    return _rect;
}

void GraphicsPopUpButton::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!isOpen())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(QColor(10, 10, 10, 120));
    painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(_rect, 2, 2);
}

void GraphicsPopUpButton::keyPressEvent(QKeyEvent* event)
{
    // Shows the column without asking isOpen(). Closing clears the focus, which keeps Alt from
    // bringing the entries back.
    if (event->key() == Qt::Key_Alt) {
        showEntries(true, true);
        return;
    }
    QGraphicsObject::keyPressEvent(event);
}

void GraphicsPopUpButton::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Alt) {
        showEntries(true, false);
        return;
    }
    QGraphicsObject::keyReleaseEvent(event);
}

void GraphicsPopUpButton::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    setEntriesEnabled(true);
}

void GraphicsPopUpButton::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    setEntriesEnabled(false);
}
