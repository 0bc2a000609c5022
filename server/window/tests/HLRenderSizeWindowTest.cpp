#include "server/window/HLRenderSizeWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct RenderSizeFixture : ::testing::Test
{
    HLRenderSizeWindow window{nullptr, QSize(640, 480), QSize(240, 180), QSize(10000, 10000)};

    // Types into a field as the user would: the validator sees every key.
    void Type(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};

}

TEST_F(RenderSizeFixture, LinkedWidthKeepsTheAspectRatioAndReportsBothRanges)
{
    EXPECT_EQ(window.GetTitleLabel()->text(), "Set Window Size");
    Type(window.GetWidthField(), "100");
    EXPECT_EQ(window.GetHeightField()->text(), "75");
    EXPECT_EQ(window.GetErrorLabel()->text(), "width < 240 and height < 180");
    EXPECT_FALSE(window.GetSetButton()->isEnabled());

    Type(window.GetHeightField(), "960");
    EXPECT_EQ(window.GetWidthField()->text(), "1280");
    EXPECT_EQ(window.GetErrorLabel()->text(), "");
    EXPECT_TRUE(window.GetSetButton()->isEnabled());
}

TEST_F(RenderSizeFixture, UnlinkedFieldsAreIndependentAndEachReportsItsRange)
{
    QTest::mouseClick(window.GetLinkButton(), Qt::LeftButton);
    ASSERT_FALSE(window.GetLinkButton()->isChecked());
    Type(window.GetWidthField(), "20000");
    Type(window.GetHeightField(), "100");
    EXPECT_EQ(window.GetWidthField()->text(), "20000");
    EXPECT_EQ(window.GetErrorLabel()->text(), "width > 10000 and height < 180");
    EXPECT_FALSE(window.GetSetButton()->isEnabled());

    Type(window.GetWidthField(), "800");
    EXPECT_EQ(window.GetErrorLabel()->text(), "height < 180");
}

// Return in a field with a number out of range makes the field hold the nearest number in range
// without an edit: the message and the Set button follow the held number.
TEST_F(RenderSizeFixture, AFieldHeldInRangeByReturnUpdatesTheMessage)
{
    Type(window.GetWidthField(), "100");
    ASSERT_EQ(window.GetErrorLabel()->text(), "width < 240 and height < 180");
    QTest::keyClick(window.GetWidthField(), Qt::Key_Return);
    EXPECT_EQ(window.GetWidthField()->text(), "240");
    EXPECT_EQ(window.GetHeightField()->text(), "75");
    EXPECT_EQ(window.GetErrorLabel()->text(), "height < 180");
    EXPECT_FALSE(window.GetSetButton()->isEnabled());

    QTest::keyClick(window.GetHeightField(), Qt::Key_Return);
    EXPECT_EQ(window.GetHeightField()->text(), "180");
    EXPECT_EQ(window.GetErrorLabel()->text(), "");
    EXPECT_TRUE(window.GetSetButton()->isEnabled());
}

// On the open dialog the same Return then sets the size the fields show.
TEST_F(RenderSizeFixture, ReturnOnANumberOutOfRangeSetsTheHeldSize)
{
    QSignalSpy plain(&window, &HLRenderSizeWindow::confirmed);
    window.open();
    // Unlinked without a click, which would leave the focus on the link.
    window.GetLinkButton()->setChecked(false);
    Type(window.GetWidthField(), "20000");
    ASSERT_EQ(window.GetErrorLabel()->text(), "width > 10000");
    QTest::keyClick(window.GetWidthField(), Qt::Key_Return);
    EXPECT_EQ(window.GetErrorLabel()->text(), "");
    ASSERT_EQ(plain.count(), 1);
    EXPECT_EQ(plain.at(0).at(0).toSize(), QSize(10000, 480));
}

// Digits too many for an int (a pasted or held-down number) are a size above the largest, in the
// message, on Return and in the linked field, never the smallest.
TEST_F(RenderSizeFixture, ANumberPastTheIntRangeIsAboveTheLargestSize)
{
    const QString huge = "99999999999";
    Type(window.GetWidthField(), huge);
    EXPECT_EQ(window.GetWidthField()->text(), huge);
    EXPECT_EQ(window.GetHeightField()->text(), "1610612736");
    EXPECT_EQ(window.GetErrorLabel()->text(), "width > 10000 and height > 10000");

    QSignalSpy plain(&window, &HLRenderSizeWindow::confirmed);
    window.open();
    window.GetLinkButton()->setChecked(false);
    Type(window.GetHeightField(), "600");
    ASSERT_EQ(window.GetErrorLabel()->text(), "width > 10000");
    QTest::keyClick(window.GetWidthField(), Qt::Key_Return);
    EXPECT_EQ(window.GetWidthField()->text(), "10000");
    ASSERT_EQ(plain.count(), 1);
    EXPECT_EQ(plain.at(0).at(0).toSize(), QSize(10000, 600));

    SizeValidator validator(240, 10000);
    for (const QString& digits : {QString("2147483648"), QString(300, '7')})
    {
        QString text = digits;
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos), QValidator::Intermediate);
        EXPECT_EQ(validator.RangeText(text), "> 10000");
        validator.fixup(text);
        EXPECT_EQ(text, "10000");
    }
}

TEST_F(RenderSizeFixture, RelinkingKeepsTheRatioEditedWhileUnlinked)
{
    QTest::mouseClick(window.GetLinkButton(), Qt::LeftButton);
    Type(window.GetWidthField(), "1000");
    Type(window.GetHeightField(), "500");
    QTest::mouseClick(window.GetLinkButton(), Qt::LeftButton);
    ASSERT_TRUE(window.GetLinkButton()->isChecked());
    Type(window.GetWidthField(), "600");
    EXPECT_EQ(window.GetHeightField()->text(), "300");
}

TEST_F(RenderSizeFixture, AZeroReferenceLeavesTheOtherFieldAlone)
{
    QTest::mouseClick(window.GetLinkButton(), Qt::LeftButton);
    Type(window.GetWidthField(), "0");
    QTest::mouseClick(window.GetLinkButton(), Qt::LeftButton);
    // Relinking puts a usable value into the field, but the reference width stays 0.
    EXPECT_EQ(window.GetWidthField()->text(), "1");
    Type(window.GetWidthField(), "500");
    EXPECT_EQ(window.GetHeightField()->text(), "480");
    Type(window.GetHeightField(), "300");
    EXPECT_EQ(window.GetWidthField()->text(), "0");
}

TEST_F(RenderSizeFixture, LettersAreRefused)
{
    Type(window.GetWidthField(), "12a3");
    EXPECT_EQ(window.GetWidthField()->text(), "123");
    SizeValidator validator(240, 10000);
    struct Case
    {
        QString text;
        QValidator::State state;
    };
    const Case cases[] = {{"", QValidator::Intermediate},   {"x", QValidator::Invalid},
                          {"-5", QValidator::Invalid},      {"239", QValidator::Intermediate},
                          {"240", QValidator::Acceptable},  {"10000", QValidator::Acceptable},
                          {"10001", QValidator::Intermediate}, {"1 0", QValidator::Invalid}};
    for (Case c : cases)
    {
        int pos = 0;
        EXPECT_EQ(validator.validate(c.text, pos), c.state) << c.text.toStdString();
    }
    QString text = "99999";
    validator.fixup(text);
    EXPECT_EQ(text, "10000");
}

TEST_F(RenderSizeFixture, FavouriteConfirmationAndReopening)
{
    QSignalSpy saved(&window, &HLRenderSizeWindow::confirmedSaveSize);
    QSignalSpy plain(&window, &HLRenderSizeWindow::confirmed);
    window.open();
    window.GetFavouriteButtons()[1]->setChecked(true);
    Type(window.GetWidthField(), "800");
    QTest::mouseClick(window.GetSetButton(), Qt::LeftButton);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).toSize(), QSize(800, 600));
    EXPECT_EQ(saved.at(0).at(1).toInt(), 1);
    EXPECT_EQ(plain.count(), 0);

    window.SetSize(QSize(1024, 768));
    window.open();
    EXPECT_TRUE(window.GetSizeOnlyButton()->isChecked());
    EXPECT_EQ(window.GetWidthField()->text(), "1024");
    QTest::mouseClick(window.GetSetButton(), Qt::LeftButton);
    ASSERT_EQ(plain.count(), 1);
    EXPECT_EQ(plain.at(0).at(0).toSize(), QSize(1024, 768));
}

// Opened, the dialog takes a typed size at once: the width is typed over, Tab goes on to the
// height, Return sets the size; and so again at the next opening.
TEST_F(RenderSizeFixture, ASizeIsTypedStraightAfterOpening)
{
    QSignalSpy plain(&window, &HLRenderSizeWindow::confirmed);
    for (const auto& [typed, expected] : {std::pair{"800", QSize(800, 600)}, std::pair{"1024", QSize(1024, 768)}}) {
        window.open();
        QApplication::setActiveWindow(&window);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_FALSE(plain.isEmpty()) << typed;
        EXPECT_EQ(plain.takeLast().at(0).toSize(), expected);
        window.SetSize(expected);
    }
}

// Tab from field to field passes the link: Return there sets the size, as in the fields, and
// leaves the link alone; Space toggles it.
TEST_F(RenderSizeFixture, ReturnOnTheLinkSetsTheSize)
{
    QSignalSpy plain(&window, &HLRenderSizeWindow::confirmed);
    window.open();
    QApplication::setActiveWindow(&window);
    Type(window.GetWidthField(), "800");
    // Where Tab from the width field puts the focus.
    window.GetLinkButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(window.GetLinkButton()->hasFocus());
    QTest::keyClick(window.GetLinkButton(), Qt::Key_Space);
    EXPECT_FALSE(window.GetLinkButton()->isChecked());
    QTest::keyClick(window.GetLinkButton(), Qt::Key_Return);
    EXPECT_FALSE(window.GetLinkButton()->isChecked());
    ASSERT_EQ(plain.count(), 1);
    EXPECT_EQ(plain.at(0).at(0).toSize(), QSize(800, 600));
}

// The dialog keeps its size while the user types: the error line coming and going grew and shrank
// it, and on a resize a window manager may place a dialog anew (openbox moved it into the screen's
// corner at the first digit typed).
TEST_F(RenderSizeFixture, TheErrorLineLeavesTheDialogsSizeAlone)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QSize shown = window.size();
    for (const char* text : {"1", "16", "20000", "1600", "10"})
    {
        SCOPED_TRACE(text);
        Type(window.GetWidthField(), text);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.size(), shown) << "error line \"" << window.GetErrorLabel()->text().toStdString() << "\"";
    }
}
