/*
 * Supplies the base of the frameless tool windows, the header and background they share, and
 * MaterialWindow, which is built from these. The mouse handlers move the window themselves, since
 * without a frame there is no title bar to drag. A window creates its BezelButtonStyle, sets the
 * opacities, has BuildToolWindowFrame make the header, and paints through
 * PaintToolWindowBackground.
 */
#include "server/window/BorderlessWindow.h"

#include "server/window/BezelButtonStyle.h"
#include "server/window/WindowResources.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

BorderlessWindow::BorderlessWindow() : QWidget(nullptr, Qt::FramelessWindowHint)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

void BorderlessWindow::mousePressEvent(QMouseEvent* event)
{
    // Keeps the grip point relative to the window's corner: a press at (130, 110) on a window at
    // (100, 100) stores (30, 10), and a move to (230, 160) then puts the window at (200, 150).
    _dragOffset = event->globalPos() - frameGeometry().topLeft();
    event->accept();
    _dragging = true;
}

void BorderlessWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!_dragging)
        return;
    move(event->globalPos() - _dragOffset);
    event->accept();
}

void BorderlessWindow::mouseReleaseEvent(QMouseEvent*)
{
    _dragging = false;
}

void BorderlessWindow::paintEvent(QPaintEvent*) {}

void SetToolWindowOpacities(BezelButtonStyle& style)
{
    style.opacity = 1.0f;
    style.textOpacity = 1.0f;
    style.normalOpacity = 0.5f;
    style.hoverOpacity = 1.0f;
    style.pressedOpacity = 0.2f;
    style.disabledOpacity = 0.2f;
}

void SetToolWindowLabelPalette(QLabel* label, const QColor& text)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
}

ToolWindowFrame BuildToolWindowFrame(QWidget* window, BezelButtonStyle* style, const QString& title,
                                     const QColor& text)
{
    ToolWindowFrame frame;
    frame.titleLabel = new QLabel(title, window);
    SetToolWindowLabelPalette(frame.titleLabel, text);

    const QPixmap closePixmap(":material_editor_close_icon.png");
    frame.closeButton = new QPushButton(window);
    frame.closeButton->setIcon(QIcon(closePixmap));
    // The style paints only the icon, so the button is made exactly as large as the picture.
    frame.closeButton->setFixedSize(closePixmap.size());
    // setStyle does not take ownership: the caller must keep the style alive as long as the button
    // and delete it afterwards.
    frame.closeButton->setStyle(style);
    QObject::connect(frame.closeButton, &QPushButton::clicked, window, &QWidget::close);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(frame.closeButton, 0);
    header->addWidget(frame.titleLabel, 1);

    frame.outerLayout = new QVBoxLayout;
    frame.outerLayout->setContentsMargins(10, 8, 10, 10);
    frame.outerLayout->addLayout(header);
    window->setLayout(frame.outerLayout);
    return frame;
}

void PaintToolWindowBackground(QWidget* window, const QColor& background)
{
    QPainter painter(window);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    // The corners outside the rounding stay see-through because the window has
    // WA_TranslucentBackground.
    painter.drawRoundedRect(window->rect(), 5, 5, Qt::AbsoluteSize);
}

MaterialWindow::MaterialWindow() : _style(new BezelButtonStyle)
{
    SetToolWindowOpacities(*_style);
    resize(200, 400);
    _frame = BuildToolWindowFrame(this, _style, tr("Material Enhancer"), WindowColour(kMaterialWindowText));
    // The stretch takes the spare height and so keeps the header at the top.
    _frame.outerLayout->addStretch();
}

MaterialWindow::~MaterialWindow()
{
    // The close button uses the style until it goes with the window's children.
    delete _frame.closeButton;
    delete _style;
}

void MaterialWindow::paintEvent(QPaintEvent*)
{
    PaintToolWindowBackground(this, WindowColour(kMaterialWindowBackground));
}
