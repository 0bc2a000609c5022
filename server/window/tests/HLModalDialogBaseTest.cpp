/*
 * Checks a dialog base with its own title bar, a message box, icon buttons that follow the mouse,
 * and the layout that centres a title. Clicks and keys are simulated, while hover and drag events
 * are built by hand and sent straight to the widget, so no real pointer is needed. Visibility is
 * read after show or open, because a child of an unshown window reports itself invisible. Button
 * icons are told apart by solid colours read back from one pixel.
 */
#include "server/window/HLModalDialogBase.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

TEST(HLModalDialogBaseTest, TitleIsCentredOverTheDialogWithOnlyACloseButton)
{
    HLModalDialogBase dialog;
    // The flags are compared as one number, so a flag gained fails the test as well as a flag
    // lost.
    EXPECT_EQ(int(dialog.windowFlags()), 2051);
    dialog.setWindowTitle("Some Title");
    dialog.resize(400, 200);
    dialog.show();
    QLabel* title = dialog.GetTitleLabel();
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), "Some Title");
    const QRect titleRect(title->mapTo(&dialog, QPoint()), title->size());
    const int leftGap = titleRect.left();
    // QRect::right() is the last column inside the rectangle, hence the 1: in a dialog 400 wide, a
    // title over columns 150 to 249 leaves 150 on both sides.
    const int rightGap = dialog.width() - 1 - titleRect.right();
    EXPECT_LE(std::abs(leftGap - rightGap), 6) << leftGap << " " << rightGap;
    // A label stretched over the full width would count as centred too; a real gap rules that out.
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
        // open() returns at once, where exec() would block the test in its own event loop.
        dialog.open();
        if (byKey)
        {
            const QKeySequence close(QKeySequence::Close);
            ASSERT_FALSE(close.isEmpty());
            dialog.activateWindow();
            // A window shortcut fires only while its window is active, so the key has to wait for
            // activation.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
            QTest::keySequence(&dialog, close);
            // A button's shortcut clicks it with a short animation.
            EXPECT_TRUE(QTest::qWaitFor([&] { return rejected.count() > 0; }, 2000));
        }
        else
        {
            QTest::mouseClick(dialog.GetCloseButton(), Qt::LeftButton);
        }
        // The signal has to be counted as well, because a QDialog that was never answered also has
        // the result Rejected.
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
    // OK has the focus too, so Space answers as Return does (not as the close button).
    EXPECT_EQ(box.focusWidget(), box.GetOKButton());

    // The setters work on a box already on screen: a label appears once it gets text, and the text
    // label goes again when emptied.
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
        // Cancel starts hidden, so a box that asks a question has to show it.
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
    // Asks for the pixmap in normal mode, so the style does not grey it for a disabled button and
    // the centre pixel keeps the fill colour.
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
    // The hover has not ended, so a release falls back to the hovered icon, not the normal one.
    EXPECT_EQ(Shown(*button), QColor(Qt::green));

    button->setEnabled(false);
    EXPECT_EQ(Shown(*button), QColor(Qt::gray));
    // While the button is disabled, neither a press nor a hover may replace the disabled icon.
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

TEST(HLModalDialogBaseTest, DraggingMovesTheDialogUntilRelease)
{
    HLModalDialogBase dialog;
    dialog.move(50, 60);
    dialog.show();
    // Read back instead of assuming (50, 60), since a window manager may place the window
    // elsewhere.
    const QPoint origin = dialog.frameGeometry().topLeft();
    const QPoint grab = dialog.mapToGlobal(QPoint(5, 5));
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(5, 5), grab, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    // Only the global position carries the movement, 20 left and 35 down from the grab point.
    // Local coordinates would not do for a drag, as they shift with the dialog.
    QMouseEvent move(QEvent::MouseMove, QPoint(), grab + QPoint(-20, 35), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), origin + QPoint(-20, 35));
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(), grab, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&dialog, &release);
    // The release has to end the drag by itself: after it, neither a move that still lists the
    // left button nor one without buttons shifts the dialog.
    QApplication::sendEvent(&dialog, &move);
    QMouseEvent later(QEvent::MouseMove, QPoint(), grab + QPoint(100, 100), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &later);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), origin + QPoint(-20, 35));
}

TEST(TitleLayoutTest, ATakenItemBelongsToTheCaller)
{
    // The layout deletes its side and centre items itself; one taken out must not be deleted a
    // second time when the layout goes.
    QWidget bar;
    auto* layout = new TitleLayout;
    // The bar now owns the layout and deletes it at the end of the test, which is when a second
    // delete would happen.
    bar.setLayout(layout);
    layout->SetTitleWidget(new QLabel("Title"));
    layout->SetButtonWidget(new QLabel("X"));
    EXPECT_EQ(layout->count(), 2);
    // QLayout requires null past the end, as loops over the items stop on it.
    EXPECT_EQ(layout->itemAt(2), nullptr);
    EXPECT_EQ(layout->takeAt(5), nullptr);
    delete layout->takeAt(0);
    EXPECT_EQ(layout->count(), 1);
    bar.resize(200, 30);
    layout->setGeometry(bar.rect());
}

TEST(TitleLayoutTest, SizeHintCountsALoneSideItemTwice)
{
    QWidget bar;
    auto* layout = new TitleLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar.setLayout(layout);
    auto* title = new QWidget;
    title->setFixedSize(100, 20);
    auto* button = new QWidget;
    button->setFixedSize(30, 10);
    layout->SetTitleWidget(title);
    layout->SetButtonWidget(button);
    // The title stays centred only if the button's width is kept free on both sides: 100 + 2 * 30
    // = 160. The height is the larger of 20 and 10. Margins and spacing were zeroed so that they
    // add nothing.
    EXPECT_EQ(layout->sizeHint(), QSize(160, 20));
}
