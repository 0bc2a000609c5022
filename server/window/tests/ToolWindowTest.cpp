/*
 * Checks the button style and the frameless window that make up a tool window. The style tests
 * call BezelButtonStyle directly, once for the opacity it picks and once for the pixels it paints.
 * The window tests build a MaterialWindow, then read its frame, send it mouse events or render it
 * into an image. Each test makes its own objects, so nothing carries over between them, but a
 * QApplication must exist before widgets and pixmaps are made.
 */
#include "server/window/BezelButtonStyle.h"
#include "server/window/BorderlessWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(BezelButtonStyleTest, OpacityFollowsTheButtonState)
{
    BezelButtonStyle style;
    SetToolWindowOpacities(style);
    // Scales the opacities set above: the enabled state expects 0.25 here, while the drawing test
    // below leaves this member alone and expects about 0.5.
    style.opacity = 0.5f;
    struct Case
    {
        QStyle::State state;
        qreal opacity;
    };
    // Pressed wins over hovered when both flags are set, and a state without State_Enabled gets
    // the same 0.1 as a pressed one.
    const Case cases[] = {
        {QStyle::State_Enabled, 0.25},
        {QStyle::State_Enabled | QStyle::State_MouseOver, 0.5},
        {QStyle::State_Enabled | QStyle::State_Sunken | QStyle::State_MouseOver, 0.1},
        {QStyle::State_Sunken | QStyle::State_MouseOver, 0.1},
        {QStyle::State_None, 0.1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(style.ButtonOpacity(c.state), c.opacity, 1e-6) << int(c.state);
}

TEST(BezelButtonStyleTest, DrawsTheIconWithoutBevelAndPolishesHover)
{
    BezelButtonStyle style;
    SetToolWindowOpacities(style);
    QPushButton button;
    button.setStyle(&style);
    // The button is never shown, so polishing, which Qt otherwise leaves until the first show, is
    // forced before the hover attribute is read.
    button.ensurePolished();
    EXPECT_TRUE(button.testAttribute(Qt::WA_Hover));
    button.setFixedSize(8, 8);
    QPixmap white(8, 8);
    white.fill(Qt::white);
    button.setIcon(QIcon(white));

    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QStyleOptionButton option;
        option.initFrom(&button);
        option.icon = button.icon();
        // Replaces the state that initFrom took from the widget, so the expected alpha does not
        // depend on focus or hover.
        option.state = QStyle::State_Enabled;
        style.drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
    }
    // Zero alpha shows that the bevel step painted nothing here, and also that the next drawing
    // starts from a clear pixel.
    EXPECT_EQ(qAlpha(image.pixel(4, 4)), 0);
    {
        QPainter painter(&image);
        QStyleOptionButton option;
        option.initFrom(&button);
        option.icon = button.icon();
        option.state = QStyle::State_Enabled;
        style.drawControl(QStyle::CE_PushButton, &option, &painter, &button);
    }
    // Normal opacity 0.5 over transparency.
    EXPECT_NEAR(qAlpha(image.pixel(4, 4)), 128, 2);
}

TEST(MaterialWindowTest, FrameAndHeader)
{
    MaterialWindow window;
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.size(), QSize(200, 400));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.Frame().titleLabel->text(), "Material Enhancer");
    EXPECT_EQ(window.Frame().titleLabel->palette().color(QPalette::WindowText), QColor(155, 155, 155));
    EXPECT_EQ(window.Frame().closeButton->size(), QPixmap(":material_editor_close_icon.png").size());

    window.show();
    QTest::mouseClick(window.Frame().closeButton, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // Closing must only hide the window; this one lives on the stack, so Qt must not delete it.
    EXPECT_FALSE(window.testAttribute(Qt::WA_DeleteOnClose));
}

TEST(MaterialWindowTest, DraggingMovesTheWindowWithThePointer)
{
    MaterialWindow window;
    window.move(100, 100);
    window.show();
    // Read after show(), since the platform may place the window elsewhere than move() asked.
    const QPoint origin = window.frameGeometry().topLeft();

    // A move without a press does nothing.
    QTest::mouseMove(&window, QPoint(50, 50));
    EXPECT_EQ(window.frameGeometry().topLeft(), origin);

    QLabel* title = window.Frame().titleLabel;
    const QPoint pressed = title->mapTo(&window, QPoint(2, 2));
    QMouseEvent press(QEvent::MouseButtonPress, pressed, window.mapToGlobal(pressed), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &press);
    // Worked out before the window moves: a pointer shift of (30, 40) must shift the window's
    // corner by the same amount.
    const QPoint target = window.mapToGlobal(pressed) + QPoint(30, 40);
    QMouseEvent move(QEvent::MouseMove, window.mapFromGlobal(target), target, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    EXPECT_EQ(window.frameGeometry().topLeft(), origin + QPoint(30, 40));

    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(), target, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&window, &release);
    const QPoint after = window.frameGeometry().topLeft();
    QMouseEvent later(QEvent::MouseMove, QPoint(), target + QPoint(50, 50), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&window, &later);
    EXPECT_EQ(window.frameGeometry().topLeft(), after);
}

TEST(MaterialWindowTest, CornersOutsideTheRoundedBackgroundStayTransparent)
{
    MaterialWindow window;
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Leaving out DrawChildren keeps the title and the button from covering the sampled pixels.
    window.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(image.pixelColor(100, 300), QColor(10, 10, 10));
}
