#include "server/window/HLModalDialogBase.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

TEST(HLModalDialogBaseTest, TitleIsCentredOverTheDialogWithOnlyACloseButton)
{
    HLModalDialogBase dialog;
    EXPECT_EQ(int(dialog.windowFlags()), 2051);
    dialog.setWindowTitle("Some Title");
    dialog.resize(400, 200);
    dialog.show();
    QLabel* title = dialog.GetTitleLabel();
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), "Some Title");
    const QRect titleRect(title->mapTo(&dialog, QPoint()), title->size());
    const int leftGap = titleRect.left();
    const int rightGap = dialog.width() - 1 - titleRect.right();
    EXPECT_LE(std::abs(leftGap - rightGap), 6) << leftGap << " " << rightGap;
    EXPECT_GT(leftGap, 0);

    const QRect closeRect(dialog.GetCloseButton()->mapTo(&dialog, QPoint()), dialog.GetCloseButton()->size());
    EXPECT_GT(closeRect.left(), titleRect.right() - 1);
    EXPECT_GE(closeRect.right(), dialog.width() - 20);

    dialog.setWindowTitle("");
    EXPECT_FALSE(title->isVisible());
    EXPECT_TRUE(dialog.GetCloseButton()->isVisible());
}

TEST(HLModalDialogBaseTest, CloseKeyAndCloseButtonReject)
{
    for (bool byKey : {true, false})
    {
        HLModalDialogBase dialog;
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        dialog.open();
        if (byKey)
        {
            const QKeySequence close(QKeySequence::Close);
            ASSERT_FALSE(close.isEmpty());
            dialog.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
            QTest::keySequence(&dialog, close);
            // A button's shortcut clicks it with a short animation.
            EXPECT_TRUE(QTest::qWaitFor([&] { return rejected.count() > 0; }, 2000));
        }
        else
        {
            QTest::mouseClick(dialog.GetCloseButton(), Qt::LeftButton);
        }
        EXPECT_EQ(rejected.count(), 1) << byKey;
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(HLMessageBoxTest, EmptyHeaderAndTextAreHidden)
{
    HLMessageBox box(nullptr, "");
    box.show();
    EXPECT_FALSE(box.GetHeaderLabel()->isVisible());
    EXPECT_FALSE(box.GetTextLabel()->isVisible());
    EXPECT_TRUE(box.GetOKButton()->isVisible());
    EXPECT_FALSE(box.GetCancelButton()->isVisible());
    EXPECT_TRUE(box.GetOKButton()->isDefault());

    box.SetHeader("Save failed");
    box.SetText("The disk is full.");
    EXPECT_TRUE(box.GetHeaderLabel()->isVisible());
    EXPECT_TRUE(box.GetTextLabel()->isVisible());
    box.SetText("");
    EXPECT_FALSE(box.GetTextLabel()->isVisible());
    // Plain text: markup is shown, not interpreted.
    EXPECT_EQ(box.GetHeaderLabel()->textFormat(), Qt::PlainText);
}

TEST(HLMessageBoxTest, OkAcceptsAndCancelRejects)
{
    struct Case
    {
        bool ok;
        int result;
    };
    for (const Case c : {Case{true, QDialog::Accepted}, Case{false, QDialog::Rejected}})
    {
        HLMessageBox box(nullptr, "Question");
        box.GetCancelButton()->show();
        box.open();
        QTest::mouseClick(c.ok ? box.GetOKButton() : box.GetCancelButton(), Qt::LeftButton);
        EXPECT_EQ(box.result(), c.result);
    }
}

namespace {

QIcon Coloured(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Which of the four icons the button shows, by its colour.
QColor Shown(const QToolButton& button)
{
    return button.icon().pixmap(16, 16).toImage().pixelColor(8, 8);
}

}

TEST(WindowButtonTest, IconsPerState)
{
    QWidget window;
    auto* button = new WindowButton(&window);
    button->SetNormalIcon(Coloured(Qt::white));
    button->SetHoveredIcon(Coloured(Qt::green));
    button->SetPressedIcon(Coloured(Qt::blue));
    button->SetDisabledIcon(Coloured(Qt::gray));
    window.show();
    EXPECT_EQ(Shown(*button), QColor(Qt::white));
    EXPECT_EQ(button->iconSize(), QSize(16, 16));

    QEvent enter(QEvent::HoverEnter);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->GetState(), WindowButton::StateHovered);
    EXPECT_EQ(Shown(*button), QColor(Qt::green));

    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(Shown(*button), QColor(Qt::blue));
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(Shown(*button), QColor(Qt::green));

    button->setEnabled(false);
    EXPECT_EQ(Shown(*button), QColor(Qt::gray));
    QTest::mousePress(button, Qt::LeftButton);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(Shown(*button), QColor(Qt::gray));

    button->setEnabled(true);
    QEvent leave(QEvent::HoverLeave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(Shown(*button), QColor(Qt::white));
}

TEST(HoverPushButtonTest, ShowsTheHoverIconWhileTheMouseIsOver)
{
    HoverPushButton button(Coloured(Qt::white), Coloured(Qt::red), "Text");
    EXPECT_EQ(button.text(), "Text");
    EXPECT_EQ(button.icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::white));
    QEvent enter(QEvent::HoverEnter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    QEvent leave(QEvent::HoverLeave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::white));
}
