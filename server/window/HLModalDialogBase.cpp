/*
 * Draws and drives frameless dialogs that replace the window manager's title bar with one of their
 * own. The base constructor nests a title bar above an empty content widget, and a derived
 * constructor then installs its layout in that widget. Title changes reach the label through a
 * signal, the close button ends the dialog as a rejection, and mouse events on the dialog move the
 * window. Button icons follow a state recomputed after Qt has handled each relevant event, while
 * colours and padding come from one style sheet that selects widgets by their "class" property.
 */
#include "server/window/HLModalDialogBase.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QWidgetItem>

#include <algorithm>

// A QWidgetItem does not own its widget, so this frees the wrappers and leaves the widgets to
// their parent. A role never set, or cleared by takeAt, is null and deleting it does nothing.
TitleLayout::~TitleLayout()
{
    delete _leftItem;
    delete _centreItem;
    delete _rightItem;
}

// The item is recorded twice: the role pointer serves sizing and placement here, the list serves
// Qt's generic walk through itemAt, takeAt and count. Both must name the same object, or takeAt
// cannot clear the role.
void TitleLayout::SetTitleWidget(QWidget* widget)
{
    addChildWidget(widget);
    _centreItem = new QWidgetItem(widget);
    _items.append(_centreItem);
    invalidate();
}

void TitleLayout::SetButtonWidget(QWidget* widget)
{
    addChildWidget(widget);
    _rightItem = new QWidgetItem(widget);
    _items.append(_rightItem);
    invalidate();
}

void TitleLayout::SetLeftWidget(QWidget* widget)
{
    addChildWidget(widget);
    _leftItem = new QWidgetItem(widget);
    _items.append(_leftItem);
    invalidate();
}

void TitleLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
}

// Qt walks a layout by raising the index until it gets null, so an index past the end must answer
// null rather than assert.
QLayoutItem* TitleLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

// Qt also calls this when a managed widget is destroyed or moved to another parent, and then
// deletes the returned item. A role pointer left behind would dangle at the next sizing pass.
QLayoutItem* TitleLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    QLayoutItem* item = _items.takeAt(index);
    // The caller owns a taken item now; forget it so the destructor does not delete it again.
    if (item == _leftItem)
        _leftItem = nullptr;
    if (item == _rightItem)
        _rightItem = nullptr;
    if (item == _centreItem)
        _centreItem = nullptr;
    return item;
}

int TitleLayout::count() const
{
    return int(_items.size());
}

namespace {

// A QWidgetItem counts as empty while its widget is explicitly hidden, so a hidden title takes no
// room and is not placed.
bool IsShown(const QLayoutItem* item)
{
    return item && !item->isEmpty();
}

}

// Sums widths and takes the greatest height, to match what setGeometry hands out. With no left
// item, a right item of 40, a centre of 200 and spacing 6, the width is 12 + 200 + 40 + 40 = 292;
// setGeometry then reserves 46 at each end and the centre gets exactly its 200.
QSize TitleLayout::CombinedSize(bool minimum) const
{
    int width = 2 * spacing();
    int height = 0;
    auto add = [&](const QLayoutItem* item) {
        if (!IsShown(item))
            return;
        const QSize size = minimum ? item->minimumSize() : item->sizeHint();
        width += size.width();
        height = std::max(height, size.height());
    };
    add(_leftItem);
    add(_centreItem);
    add(_rightItem);
    // A side item without its opposite counts twice, so the centre can stay centred.
    if (IsShown(_rightItem) && !_leftItem)
        width += minimum ? _rightItem->minimumSize().width() : _rightItem->sizeHint().width();
    if (IsShown(_leftItem) && !_rightItem)
        width += minimum ? _leftItem->minimumSize().width() : _leftItem->sizeHint().width();
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize TitleLayout::sizeHint() const
{
    return CombinedSize(false);
}

QSize TitleLayout::minimumSize() const
{
    return CombinedSize(true);
}

// Side items get their preferred size at the top corners, and the wider one sets the strip kept
// free at both ends. In a 300 wide bar with only a right item of 40 and spacing 6, side is 46 and
// the centre spans 46 to 253, so its middle is the bar's middle.
void TitleLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect r = rect.marginsRemoved(contentsMargins());
    int side = 0;
    if (IsShown(_leftItem))
    {
        const QSize size = _leftItem->sizeHint();
        _leftItem->setGeometry(QRect(r.topLeft(), size));
        // Spacing can be -1 when the style defines no uniform value; the floor keeps the centre
        // from growing beyond the bar.
        side = std::max(0, size.width() + spacing());
    }
    if (IsShown(_rightItem))
    {
        const QSize size = _rightItem->sizeHint();
        // QRect::right() is left + width - 1, hence the + 1: in a bar from 0 to 299, an item 40
        // wide starts at 260 and ends on 299.
        _rightItem->setGeometry(QRect(QPoint(r.right() - size.width() + 1, r.top()), size));
        side = std::max(side, size.width() + spacing());
    }
    if (IsShown(_centreItem))
        _centreItem->setGeometry(r.adjusted(side, 0, -side, 0));
}

WindowButton::WindowButton(QWidget* parent) : QToolButton(parent)
{
    // Without this attribute Qt sends no HoverEnter or HoverLeave events.
    setAttribute(Qt::WA_Hover);
}

const QIcon& WindowButton::IconOf(int state) const
{
    switch (state)
    {
    case StatePressed: return _pressedIcon;
    case StateHovered: return _hoveredIcon;
    case StateDisabled: return _disabledIcon;
    default: return _normalIcon;
    }
}

void WindowButton::SetIconOf(int state, const QIcon& icon)
{
    switch (state)
    {
    case StatePressed: _pressedIcon = icon; break;
    case StateHovered: _hoveredIcon = icon; break;
    case StateDisabled: _disabledIcon = icon; break;
    default: _normalIcon = icon; break;
    }
    // Only the icon of the current state is shown at once; the others wait until UpdateState
    // enters their state. A new button is in StateNormal, so its normal icon appears as soon as it
    // is set.
    if (_state == state)
        SetStateIcon(icon);
}

void WindowButton::SetNormalIcon(const QIcon& icon)
{
    SetIconOf(StateNormal, icon);
}
void WindowButton::SetHoveredIcon(const QIcon& icon)
{
    SetIconOf(StateHovered, icon);
}
void WindowButton::SetDisabledIcon(const QIcon& icon)
{
    SetIconOf(StateDisabled, icon);
}
void WindowButton::SetPressedIcon(const QIcon& icon)
{
    SetIconOf(StatePressed, icon);
}

// Fits the button to the first size the icon offers. A null icon, or one that lists no sizes,
// leaves the earlier size limits in place.
void WindowButton::SetStateIcon(const QIcon& icon)
{
    setIcon(icon);
    if (icon.isNull())
        return;
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        return;
    setIconSize(sizes.first());
    setMaximumSize(sizes.first());
}

// The order of the tests is the priority: disabled beats pressed, and pressed beats hovered.
// Releasing the mouse while still over the button therefore goes from pressed to hovered, not to
// normal.
void WindowButton::UpdateState()
{
    int state = StateNormal;
    if (!isEnabled())
        state = StateDisabled;
    else if (isDown())
        state = StatePressed;
    else if (_hovered)
        state = StateHovered;
    // One pointer movement can bring both an Enter and a HoverEnter event; stopping here avoids
    // setting the same icon again.
    if (state == _state)
        return;
    _state = state;
    SetStateIcon(IconOf(state));
}

bool WindowButton::event(QEvent* event)
{
    // The base class goes first because it updates isDown(), which UpdateState reads; asked
    // earlier, it would give the state before this event.
    const bool result = QToolButton::event(event);
    switch (event->type())
    {
    case QEvent::HoverEnter:
    case QEvent::Enter:
        _hovered = true;
        UpdateState();
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        _hovered = false;
        UpdateState();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    // Dragging off a held button clears its down state without a release, so moves must be checked
    // too.
    case QEvent::MouseMove:
    case QEvent::EnabledChange:
        UpdateState();
        break;
    default: break;
    }
    return result;
}

// The inherited version would cap the button at the picture's own size and leave no room for the
// 16px side padding of the "windows_close" rule.
void MSWindowButton::SetStateIcon(const QIcon& icon)
{
    setIcon(icon);
}

// QPushButton holds a single icon, so both are kept here for the hover events to swap.
HoverPushButton::HoverPushButton(const QIcon& normalIcon, const QIcon& hoverIcon, const QString& text,
                                 QWidget* parent)
    : QPushButton(normalIcon, text, parent), _normalIcon(normalIcon), _hoverIcon(hoverIcon)
{
    setAttribute(Qt::WA_Hover);
}

bool HoverPushButton::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter)
        setIcon(_hoverIcon);
    else if (event->type() == QEvent::HoverLeave)
        setIcon(_normalIcon);
    return QPushButton::event(event);
}

// Among equally specific rules the later one wins, so order matters: ":hover" after ":default"
// lets the default button react to the pointer, and ":disabled" after the "download" rule greys
// such a button too. Property selectors are evaluated when a widget is polished; changing "class"
// or "validity" later needs the style applied again.
QString HLModalDialogBase::GetDialogStyleSheet()
{
    return QStringLiteral(R"css(
QDialog { background-color: #eaedee; }
QLabel { color: #333d47; }
QLabel[class="bold"] { font-weight: bold; }
QLabel[class="title"] { }
QLabel[class="error"] { color: #ca3837; }
QLabel[class="header"] { font-weight: bold; }
QLineEdit, QTextEdit { background-color: white; border: 1px solid #808080; border-radius: 3px;
  padding: 0.25em 0.25em 0.25em 0.25em; margin: 0; selection-background-color: darkgray; }
QToolButton { border: none; padding: 0; background: none; }
QPushButton { border: none; border-radius: 2px; padding: 5px 20px;
  background-color: rgba(73, 110, 135, 100%); selection-background-color: darkgray; color: white; }
QPushButton:default { background-color: #417ba1; }
QPushButton:hover { background-color: rgba(51, 62, 72, 100%); }
QPushButton:pressed { background-color: rgba(104, 147, 170, 100%); }
QPushButton[class="image_button"] { background: none; padding: 0; margin: 0; margin-right: 0;
  icon-size: 24px 24px; }
QPushButton[class="image_button"]:default, QPushButton[class="image_button"]:hover { background: none; }
QPushButton[class="image_button"]:pressed { background-color: rgba(104, 147, 170, 100%); }
QPushButton[class="thin"] { padding: 4px 20px; }
QPushButton[class="download"] { padding: 4px 20px; background-color: #a03123; }
QPushButton[class="download"]:hover { background-color: #701f19; }
QPushButton[class="download"]:pressed { background-color: #ce8473; }
QPushButton:disabled { background-color: rgba(73, 110, 135, 20%); border: none; }
QToolButton[class="windows_close"] { padding: 0px 16px; background-color: rgba(73, 110, 135, 10%);
  border-radius: 0; }
QToolButton[class="windows_close"]:hover { background-color: rgba(73, 110, 135, 20%); }
QToolButton[class="windows_close"]:pressed { background-color: rgba(73, 110, 135, 40%); }
QPushButton[class="nobackground"] { padding: 0; background-color: rgba(0, 0, 0, 0%);
  color: rgba(73, 110, 135, 100%); }
QPushButton[class="nobackground"]:hover, QPushButton[class="nobackground"]:pressed {
  color: rgba(51, 62, 72, 100%); }
*[validity="Valid"] { border-color: green; }
*[validity="Invalid"] { border-color: #ca3837; }
*[validity="Unknown"] { border-color: gray; }
QCheckBox { margin-top: 0.5em; margin-bottom: 0.5em; }
QCheckBox::indicator:unchecked { image: url(:checkbox_unchecked.png); }
QCheckBox::indicator:unchecked:pressed { image: url(:checkbox_unchecked_down.png); }
QCheckBox::indicator:checked { image: url(:checkbox_checked.png); }
QCheckBox::indicator:checked:pressed { image: url(:checkbox_checked_down.png); }
QRadioButton::indicator { width: 22px; height: 22px; }
QRadioButton::indicator:checked { image: url(:radio_button_on.png); }
QRadioButton::indicator:unchecked { image: url(:radio_button_off.png); }
)css");
}

// Works from the widget's current font, so repeated calls compound: 10pt at 0.8 becomes 8pt, then
// 6.4pt. Pixel sizes are truncated, 12px giving 9px, and held at 1 because Qt rejects a size of
// zero.
void HLModalDialogBase::ScaleFont(QWidget* widget, qreal factor)
{
    QFont font = widget->font();
    // A font sized in pixels has no point size (-1).
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(font.pixelSize() * factor)));
    widget->setFont(font);
}

HLModalDialogBase::HLModalDialogBase(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setStyleSheet(GetDialogStyleSheet());

    _titleLabel = new QLabel(this);
    _titleLabel->setProperty("class", "title");
    _titleLabel->setAlignment(Qt::AlignCenter);
    // Stays hidden until a title arrives through _windowTitleChangedSlot.
    _titleLabel->hide();

    _closeButton = new MSWindowButton(this);
    _closeButton->SetNormalIcon(QIcon(":win_close_x.png"));
    _closeButton->SetDisabledIcon(QIcon(":win_close_x_disabled.png"));
    _closeButton->SetPressedIcon(QIcon(":win_close_x_down.png"));
    _closeButton->SetHoveredIcon(QIcon(":win_close_x_over.png"));
    _closeButton->setProperty("class", "windows_close");
    _closeButton->setShortcut(QKeySequence(QKeySequence::Close));
    // Closing, by click or by the platform's close shortcut, gives the same result as cancelling.
    connect(_closeButton, &QToolButton::clicked, this, &QDialog::reject);

    auto* buttonWidget = new QWidget(this);
    auto* buttonLayout = new QHBoxLayout(buttonWidget);
    buttonLayout->setContentsMargins(5, 0, 5, 5);
    buttonLayout->addWidget(_closeButton);

    auto* titleBar = new QWidget(this);
    auto* titleBarLayout = new QVBoxLayout(titleBar);
    titleBarLayout->setContentsMargins(0, 0, 5, 0);
    auto* titleLayout = new TitleLayout;
    // Joined to the bar's layout before its widgets are set, so addChildWidget can move them from
    // the dialog into titleBar at once.
    titleBarLayout->addLayout(titleLayout);
    titleLayout->SetTitleWidget(_titleLabel);
    titleLayout->SetButtonWidget(buttonWidget);

    // Left without a layout on purpose: a widget accepts only one, and the derived dialog installs
    // it.
    _contentWidget = new QWidget(this);
    auto* contentLayout = new QVBoxLayout;
    contentLayout->setContentsMargins(15, 0, 15, 15);
    contentLayout->addWidget(_contentWidget);

    auto* dialogLayout = new QVBoxLayout(this);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    dialogLayout->addWidget(titleBar);
    // The stretch of 1 sends extra height to the content and keeps the title bar at its own
    // height.
    dialogLayout->addLayout(contentLayout, 1);

    // Connected in the base constructor, so a title set in a derived constructor already reaches
    // the label.
    connect(this, &QWidget::windowTitleChanged, this, &HLModalDialogBase::_windowTitleChangedSlot);
}

void HLModalDialogBase::_windowTitleChangedSlot(const QString& title)
{
    _titleLabel->setText(title);
    _titleLabel->setVisible(!title.isEmpty());
}

// Keeps the pointer's distance from the window's corner. Pressed at (500, 300) with the corner at
// (450, 280), the offset is (50, 20); moving to (520, 330) puts the corner at (470, 310). Presses
// that child widgets ignore, such as those on plain labels, arrive here as well and start a drag.
void HLModalDialogBase::mousePressEvent(QMouseEvent* event)
{
    _dragOffset = event->globalPos() - frameGeometry().topLeft();
    _dragging = true;
    event->accept();
}

void HLModalDialogBase::mouseMoveEvent(QMouseEvent* event)
{
    if (!_dragging)
        return;
    move(event->globalPos() - _dragOffset);
    event->accept();
}

void HLModalDialogBase::mouseReleaseEvent(QMouseEvent*)
{
    _dragging = false;
}

HLMessageBox::HLMessageBox(QWidget* parent, const QString& header) : HLModalDialogBase(parent)
{
    _headerLabel = new QLabel(header);
    _headerLabel->setWordWrap(false);
    _headerLabel->setAlignment(Qt::AlignCenter);
    // QLabel would otherwise detect markup and render it; plain text shows characters such as "<"
    // as they are. The body label does the same.
    _headerLabel->setTextFormat(Qt::PlainText);
    _headerLabel->setProperty("class", "header");
    _headerLabel->setVisible(!header.isEmpty());

    _textLabel = new QLabel;
    _textLabel->setWordWrap(true);
    _textLabel->setTextFormat(Qt::PlainText);
    _textLabel->hide();
    // A vertical policy of Minimum makes the preferred height the least height, so the layout does
    // not squeeze wrapped text.
    _textLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    _okButton = new QPushButton(tr("OK"));
    _cancelButton = new QPushButton(tr("Cancel"));
    connect(_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // A box starts with OK alone; a caller that needs a choice shows this button through
    // GetCancelButton.
    _cancelButton->hide();
    _okButton->setDefault(true);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addSpacing(20);
    buttonRow->addWidget(_okButton);
    buttonRow->addSpacing(20);
    buttonRow->addWidget(_cancelButton);
    buttonRow->addSpacing(20);
    buttonRow->addStretch();

    auto* content = new QVBoxLayout(GetContentWidget());
    content->setSpacing(10);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSizeConstraint(QLayout::SetMinimumSize);
    content->addWidget(_headerLabel);
    content->addWidget(_textLabel, 1);
    content->addLayout(buttonRow);
    // This is the dialog's own layout, not the content's: it holds the window between the smallest
    // and largest size the contents allow, and follows them as labels appear.
    layout()->setSizeConstraint(QLayout::SetMinAndMaxSize);
    // Only a button inside the box can hold its focus: given before, the focus went to the close
    // button, and Space answered every box as its close button does.
    _okButton->setFocus();
}

// An empty text hides the label, so the layout gives it no row.
void HLMessageBox::SetText(const QString& text)
{
    _textLabel->setText(text);
    _textLabel->setVisible(!text.isEmpty());
}

void HLMessageBox::SetHeader(const QString& header)
{
    _headerLabel->setText(header);
    _headerLabel->setVisible(!header.isEmpty());
}
