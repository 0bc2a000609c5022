/*
 * Checks the text and icon items of the window: a label that elides to its width, a status label
 * that cross-fades between two texts, an icon item, and a button with a count badge. Expected
 * widths are measured with the label's own font, so the tests do not depend on the fonts
 * installed. The status label works with a front and a back label that change roles, and its tests
 * read both while the fade is stopped part way. The click tests first ask the scene which item
 * lies under the point, since that item decides who gets the press.
 */
#include "server/window/GraphicsIcon.h"
#include "server/window/GraphicsLabel.h"
#include "server/window/GraphicsScene.h"
#include "server/window/tests/WindowTestSupport.h"

#include <QFontMetrics>
#include <QGraphicsRectItem>
#include <QPropertyAnimation>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace WindowTesting;

namespace {

// Uses the width of the metrics' bounding rectangle, not the text's advance. The two can differ by
// some pixels, and the tests below set widths that are exact to one pixel.
int Measure(const GraphicsLabel& label, const QString& text)
{
    return QFontMetrics(label.font()).boundingRect(text).width();
}

TEST(GraphicsLabel, ShowsNothingUntilItHasAWidthThenElidesToIt)
{
    GraphicsLabel label;
    label.setText("abcdefghijklmnop");
    // A width of -1 marks a label that was never given one; text alone does not set it.
    EXPECT_EQ(label.width(), -1);
    EXPECT_EQ(label.shownText(), "");
    label.fitWidth();
    EXPECT_EQ(label.width(), Measure(label, "abcdefghijklmnop"));
    EXPECT_EQ(label.shownText(), "abcdefghijklmnop");

    // Exactly wide enough for five characters and "...": the sixth does not fit any more.
    const int five = Measure(label, "abcde...");
    // If both strings had the same width, the sixth character would fit too and the next checks
    // would prove nothing.
    ASSERT_LT(five, Measure(label, "abcdef..."));
    label.setWidth(five);
    EXPECT_EQ(label.shownText(), "abcde...");
    // One pixel short of six characters still gives five, so the label never shows a partly
    // fitting character.
    label.setWidth(Measure(label, "abcdef...") - 1);
    EXPECT_EQ(label.shownText(), "abcde...");

    label.setWidth(Measure(label, "..."));
    EXPECT_EQ(label.shownText(), "...");
    // When not even the three dots fit, the text is dropped completely and the dots are not cut.
    label.setWidth(Measure(label, "...") - 1);
    EXPECT_EQ(label.shownText(), "");
    label.setWidth(0);
    EXPECT_EQ(label.shownText(), "");

    // A font change elides again with the new metrics.
    label.setWidth(five);
    QFont big = label.font();
    big.setPointSizeF(big.pointSizeF() * 2);
    label.setFont(big);
    EXPECT_EQ(label.boundingRect().height(), QFontMetrics(big).height());
    // The width was measured for the smaller font, so five characters and the dots no longer fit
    // at double size.
    EXPECT_NE(label.shownText(), "abcde...");
    // Whether the dots alone still fit depends on the font, so both outcomes are accepted.
    EXPECT_TRUE(label.shownText().isEmpty() || label.shownText().endsWith("..."));
}

TEST(GraphicsLabel, OnlyAClickableLabelTakesPressesAndClicks)
{
    GraphicsScene scene;
    scene.setSceneRect(0, 0, 200, 100);
    auto* below = new QGraphicsRectItem(0, 0, 200, 100);
    scene.addItem(below);
    auto* label = new GraphicsLabel;
    label->setText("Syncing");
    label->fitWidth();
    scene.addItem(label);
    QSignalSpy clicked(label, &GraphicsLabel::clicked);
    // The label sits at the scene's origin, so its local coordinates are also scene coordinates.
    const QPointF on(2, label->boundingRect().height() / 2);

    EXPECT_TRUE(label->shape().isEmpty());
    // The label was added last and lies on top, but its empty shape lets hit testing pass through
    // to the rectangle.
    EXPECT_EQ(scene.itemAt(on, QTransform()), below);
    Click(scene, on);
    EXPECT_EQ(clicked.count(), 0);

    label->setClickable(true);
    EXPECT_EQ(scene.itemAt(on, QTransform()), label);
    Click(scene, on);
    EXPECT_EQ(clicked.count(), 1);
    // Released away from the label: no click.
    Press(scene, on);
    Move(scene, {150, 90});
    Release(scene, {150, 90});
    EXPECT_EQ(clicked.count(), 1);
}

class GraphicsStatusLabelTest : public ::testing::Test
{
protected:
    // Runs the cross-fade to its end, so that the next change starts from settled opacities.
    void Settle() { Step(status.crossfadeAnimation()); }

    GraphicsStatusLabel status;
};

TEST_F(GraphicsStatusLabelTest, CrossFadesToThePrimaryTextAndBack)
{
    // This opacity belongs to the whole item. The two labels inside fade between 0 and 1 on their
    // own.
    EXPECT_DOUBLE_EQ(status.opacity(), 0.6);
    EXPECT_TRUE(status.shape().isEmpty());
    status.setBaseText("Syncing...");
    Settle();
    EXPECT_EQ(status.frontLabel()->text(), "Syncing...");
    EXPECT_DOUBLE_EQ(status.frontLabel()->opacity(), 1.0);

    status.setPrimaryText("Saved picture");
    QPropertyAnimation* fade = status.crossfadeAnimation();
    EXPECT_EQ(fade->duration(), 200);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    // The roles change as soon as the fade starts: the front label already holds the new text, and
    // the old one fades out behind it.
    EXPECT_EQ(status.frontLabel()->text(), "Saved picture");
    EXPECT_EQ(status.backLabel()->text(), "Syncing...");
    fade->setCurrentTime(100);
    // At 100 of 200 ms both labels are half visible, since one rises as the other falls.
    EXPECT_NEAR(status.frontLabel()->opacity(), 0.5, 1e-6);
    EXPECT_NEAR(status.backLabel()->opacity(), 0.5, 1e-6);
    Settle();
    EXPECT_DOUBLE_EQ(status.frontLabel()->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(status.backLabel()->opacity(), 0.0);
    EXPECT_EQ(status.currentLevel(), 0);

    // Clearing the primary text brings the base text back by the same kind of fade. The level goes
    // from 0 for primary to 2 for base.
    status.setPrimaryText("");
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(status.frontLabel()->text(), "Syncing...");
    Settle();
    EXPECT_EQ(status.currentLevel(), 2);
    EXPECT_DOUBLE_EQ(status.frontLabel()->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(status.backLabel()->opacity(), 0.0);
}

TEST_F(GraphicsStatusLabelTest, AFadeInterruptedHalfWayStartsFromTheOpacityReached)
{
    status.setBaseText("Syncing...");
    Settle();
    status.setPrimaryText("One");
    status.crossfadeAnimation()->setCurrentTime(50);
    // Must be read before the next call, which makes the base text's label the front one.
    const double reachedByOne = status.frontLabel()->opacity();
    status.setPrimaryText("");
    // The base text's label comes back from where the fade out had left it.
    EXPECT_DOUBLE_EQ(status.crossfadeAnimation()->startValue().toDouble(), 1.0 - reachedByOne);
}

TEST_F(GraphicsStatusLabelTest, ABaseTextChangeWithoutPrimaryTextReplacesAtOnce)
{
    status.setBaseText("Syncing...");
    Settle();
    // Keeping the pointer shows that the text is replaced within the same label: a fade would have
    // made the other label the front one.
    GraphicsLabel* front = status.frontLabel();
    status.setBaseText("Calculating...");
    EXPECT_EQ(status.frontLabel(), front);
    EXPECT_EQ(front->text(), "Calculating...");
    EXPECT_EQ(status.crossfadeAnimation()->state(), QAbstractAnimation::Stopped);
    status.setBaseText("");
    EXPECT_EQ(status.frontLabel(), front);
    EXPECT_EQ(front->text(), "");
    EXPECT_EQ(status.crossfadeAnimation()->state(), QAbstractAnimation::Stopped);
}

TEST(GraphicsIcon, TakesTheIconsFirstSizeAndAnIconWithoutPixmapsIsEmpty)
{
    GraphicsIcon icon(TestIcon(24, 18), nullptr);
    EXPECT_EQ(icon.boundingRect(), QRectF(0, 0, 24, 18));
    GraphicsIcon none(nullptr);
    EXPECT_TRUE(none.boundingRect().isEmpty());
    none.setIcon(QIcon());
    EXPECT_TRUE(none.boundingRect().isEmpty());
    QImage canvas(10, 10, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Painting without a pixmap must leave the canvas as it was. The canvas starts transparent, so
    // an untouched pixel reads as 0.
    none.paint(&painter, nullptr, nullptr);
    painter.end();
    EXPECT_EQ(canvas.pixel(5, 5), 0u);
}

class AnnouncementButtonTest : public ::testing::Test
{
protected:
    AnnouncementButtonTest()
    {
        scene.setSceneRect(0, 0, 300, 100);
        button = new AnnouncementButton(nullptr);
        button->setPos(50, 20);
        scene.addItem(button);
    }

    GraphicsScene scene;
    AnnouncementButton* button;
};

TEST_F(AnnouncementButtonTest, CountsAreShownUpToNineWithAPlusBeyond)
{
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->boundingRect().width(), button->size().width() + 12);
    struct Case
    {
        int count;
        bool enabled;
        QString text;
        bool plus;
    };
    // One button goes through all cases in this order. The last one, 2 after 250, shows that the
    // plus sign disappears again; -3 is treated like 0, and 10 keeps the digit 9 and adds the
    // plus.
    for (const Case& c : {Case{0, false, "0", false}, Case{-3, false, "0", false}, Case{1, true, "1", false},
                          Case{9, true, "9", false}, Case{10, true, "9", true}, Case{250, true, "9", true},
                          Case{2, true, "2", false}}) {
        button->setCount(c.count);
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.count;
        EXPECT_EQ(button->countLabel()->text(), c.text) << c.count;
        EXPECT_EQ(button->plusLabel()->isVisible(), c.plus) << c.count;
        // The shown text matches only if the label's width is fitted again with each count; a
        // stale width could elide it.
        EXPECT_EQ(button->countLabel()->shownText(), c.text) << c.count;
    }
    button->setCount(12);
    // The plus sign's x comes from the count label's width, less 2 units, so it moves with the
    // digit shown.
    EXPECT_EQ(button->plusLabel()->pos(), QPointF(button->countLabel()->width() - 2, -3));
}

TEST_F(AnnouncementButtonTest, AClickOnTheBadgeClicksTheButton)
{
    button->setCount(3);
    QSignalSpy clicked(button, &GraphicsButton::clicked);
    const QPointF badge = button->countLabel()->mapToScene(button->countLabel()->boundingRect().center());
    // The badge covers the button at this point, so the press lands on the label and has to be
    // passed on for the button to emit clicked.
    ASSERT_EQ(scene.itemAt(badge, QTransform()), button->countLabel());
    Click(scene, badge);
    EXPECT_EQ(clicked.count(), 1);

    button->setCount(40);
    // The position is read after setCount(40), because the plus sign is shown and placed only for
    // counts above nine.
    const QPointF plus = button->plusLabel()->mapToScene(button->plusLabel()->boundingRect().center());
    ASSERT_EQ(scene.itemAt(plus, QTransform()), button->plusLabel());
    Click(scene, plus);
    EXPECT_EQ(clicked.count(), 2);

    // A disabled button's badge does nothing.
    button->setCount(0);
    Click(scene, badge);
    EXPECT_EQ(clicked.count(), 2);
}

}
