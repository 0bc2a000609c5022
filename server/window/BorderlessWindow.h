#pragma once

// The frameless floating tool windows: fixed in size, translucent around their own rounded
// background, and dragged by pressing anywhere on it.

#include <QPoint>
#include <QWidget>

class BezelButtonStyle;
class QColor;
class QLabel;
class QPainter;
class QPushButton;
class QVBoxLayout;

class BorderlessWindow : public QWidget
{
    Q_OBJECT

public:
    BorderlessWindow();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint _dragOffset;
    bool _dragging = false;
};

// The header every tool window builds: a close button on the left (the window's own bezel
// style) and a grey title; returned so the window can add its own rows.
struct ToolWindowFrame
{
    QVBoxLayout* outerLayout = nullptr;
    QPushButton* closeButton = nullptr;
    QLabel* titleLabel = nullptr;
};

void SetToolWindowOpacities(BezelButtonStyle& style);
// The title and the labels in the window's text colour.
ToolWindowFrame BuildToolWindowFrame(QWidget* window, BezelButtonStyle* style, const QString& title,
                                     const QColor& text);
// The rounded background in the window's colour.
void PaintToolWindowBackground(QWidget* window, const QColor& background);
// The grey text of the tool windows' labels.
void SetToolWindowLabelPalette(QLabel* label, const QColor& text);

class MaterialWindow : public BorderlessWindow
{
    Q_OBJECT

public:
    MaterialWindow();
    ~MaterialWindow() override;

    const ToolWindowFrame& Frame() const { return _frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BezelButtonStyle* _style;
    ToolWindowFrame _frame;
};
