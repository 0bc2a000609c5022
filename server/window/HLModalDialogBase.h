#pragma once

// The frameless look every modal dialog of the server window shares: a light window with its own
// title bar (a centred title and a close button at the right), a content area the subclass fills,
// and one style sheet.

#include <QDialog>
#include <QIcon>
#include <QLayout>
#include <QList>
#include <QPoint>
#include <QPushButton>
#include <QToolButton>

class QLabel;

// Lays out a title bar: an optional left and right item at the edges and the centre item centred
// over the whole bar, whatever the widths of the side items.
class TitleLayout : public QLayout
{
public:
    TitleLayout() = default;
    ~TitleLayout() override;

    void SetTitleWidget(QWidget* widget);
    void SetButtonWidget(QWidget* widget);
    void SetLeftWidget(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override { return false; }

private:
    QSize CombinedSize(bool minimum) const;

    QList<QLayoutItem*> _items;
    QLayoutItem* _leftItem = nullptr;
    QLayoutItem* _rightItem = nullptr;
    QLayoutItem* _centreItem = nullptr;
};

// A tool button that shows one icon per state: normal, pressed, hovered, disabled.
class WindowButton : public QToolButton
{
    Q_OBJECT

public:
    enum State
    {
        StateNormal = 0,
        StatePressed = 1,
        StateHovered = 2,
        StateDisabled = 3
    };

    explicit WindowButton(QWidget* parent = nullptr);

    void SetNormalIcon(const QIcon& icon);
    void SetHoveredIcon(const QIcon& icon);
    void SetDisabledIcon(const QIcon& icon);
    void SetPressedIcon(const QIcon& icon);
    int GetState() const { return _state; }

protected:
    virtual void SetStateIcon(const QIcon& icon);
    bool event(QEvent* event) override;

private:
    void UpdateState();
    void SetIconOf(int state, const QIcon& icon);
    const QIcon& IconOf(int state) const;

    int _state = StateNormal;
    bool _hovered = false;
    QIcon _normalIcon;
    QIcon _hoveredIcon;
    QIcon _disabledIcon;
    QIcon _pressedIcon;
};

// The dialogs' close button: the icon alone, its size left to the style sheet.
class MSWindowButton : public WindowButton
{
    Q_OBJECT

public:
    using WindowButton::WindowButton;

protected:
    void SetStateIcon(const QIcon& icon) override;
};

class HoverPushButton : public QPushButton
{
    Q_OBJECT

public:
    HoverPushButton(const QIcon& normalIcon, const QIcon& hoverIcon, const QString& text,
                    QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    QIcon _normalIcon;
    QIcon _hoverIcon;
};

class HLModalDialogBase : public QDialog
{
    Q_OBJECT

public:
    explicit HLModalDialogBase(QWidget* parent = nullptr);

    QWidget* GetContentWidget() const { return _contentWidget; }
    QLabel* GetTitleLabel() const { return _titleLabel; }
    WindowButton* GetCloseButton() const { return _closeButton; }
    static QString GetDialogStyleSheet();
    static void ScaleFont(QWidget* widget, qreal factor);

protected slots:
    void _windowTitleChangedSlot(const QString& title);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint _dragOffset;
    bool _dragging = false;
    QWidget* _contentWidget;
    QLabel* _titleLabel;
    WindowButton* _closeButton;
};

// The system's message box: a bold header line, an optional body and OK / Cancel.
class HLMessageBox : public HLModalDialogBase
{
    Q_OBJECT

public:
    HLMessageBox(QWidget* parent, const QString& header);

    QPushButton* GetOKButton() const { return _okButton; }
    QPushButton* GetCancelButton() const { return _cancelButton; }
    QLabel* GetHeaderLabel() const { return _headerLabel; }
    QLabel* GetTextLabel() const { return _textLabel; }
    void SetText(const QString& text);
    void SetHeader(const QString& header);

private:
    QLabel* _headerLabel;
    QLabel* _textLabel;
    QPushButton* _okButton;
    QPushButton* _cancelButton;
};
