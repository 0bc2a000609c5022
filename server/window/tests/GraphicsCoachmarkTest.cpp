/*
 * Checks two overlays in a scene: coach mark layers, whose boxes can point at a target, and info
 * bubbles, which can carry a title, an icon, a close button and a pointer. A coach mark's anchor
 * is a fraction of the scene rectangle, and displaySlot brings its layer up. A bubble is laid out
 * by relayout and shown by showFor, which also sets how long it holds before fading. The geometry
 * tests compare positions with worked-out numbers, while the fade tests stop the animation part
 * way to see which signals come early and which only at the end.
 */
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsCoachmark.h"
#include "server/window/GraphicsIcon.h"
#include "server/window/GraphicsScene.h"
#include "server/window/tests/WindowTestSupport.h"

#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QLineF>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace WindowTesting;

namespace {

class CoachmarkTest : public ::testing::Test
{
protected:
    CoachmarkTest()
    {
        scene.setSceneRect(0, 0, 1000, 1000);
        target = new GraphicsIcon(TestIcon(20, 20), nullptr);
        target->setPos(490, 490); // centre (500, 500)
        scene.addItem(target);
    }

    // Puts the new layer above the items with the default z value of 0. The scene owns it.
    GraphicsCoachmarkLayer* Layer(ViewConfiguration configuration = ViewLarge)
    {
        auto* layer = new GraphicsCoachmarkLayer(nullptr, configuration);
        layer->setZValue(10);
        scene.addItem(layer);
        return layer;
    }

    GraphicsScene scene;
    GraphicsIcon* target;
};

// The box keeps the direction from the target's centre (500, 500) to the anchor, but its distance
// is held within 100 to 200. The near anchor (500, 450) is only 50 away and is pushed out to (500,
// 400); the far one (1000, 500) is 500 away and is pulled in to (700, 500).
TEST_F(CoachmarkTest, ABoxStandsBetweenOneAndTwoHundredUnitsFromItsTarget)
{
    GraphicsCoachmarkLayer* layer = Layer();
    GraphicsCoachmark* nearMark = layer->addCoachmark({0.5, 0.45}, "Near", target, nullptr); // 50 up
    GraphicsCoachmark* farMark = layer->addCoachmark({1.0, 0.5}, "Far", target, nullptr);    // 500 right
    GraphicsCoachmark* plain = layer->addCoachmark({0.25, 0.75}, "Plain");
    layer->displaySlot();
    EXPECT_EQ(nearMark->pos(), QPointF(500, 400));
    EXPECT_EQ(farMark->pos(), QPointF(700, 500));
    // The pointer reaches the target's centre.
    EXPECT_TRUE(nearMark->boundingRect().contains(QPointF(0, 99.9)));
    // In the box's own coordinates the target's centre is at (-200, 0). Testing at 199.9 keeps the
    // point off the very edge of the rectangle.
    EXPECT_TRUE(farMark->boundingRect().contains(QPointF(-199.9, 0)));
    // Without a target: a plain box centred on its anchor.
    EXPECT_EQ(plain->pos(), QPointF(250, 750));
    // With no pointer to stretch it to one side, the rectangle is symmetrical about the item's
    // origin, which lies on the anchor.
    const QRectF box = plain->boundingRect();
    EXPECT_NEAR(box.center().x(), 0, 1e-9);
    EXPECT_NEAR(box.center().y(), 0, 1e-9);
    EXPECT_DOUBLE_EQ(box.width(), plain->textItem()->boundingRect().width() + 24);
    EXPECT_DOUBLE_EQ(box.height(), plain->textItem()->boundingRect().height() + 20);
}

TEST_F(CoachmarkTest, AMarkFollowsItsFollowObjectAndSurvivesATargetOnItsAnchor)
{
    GraphicsCoachmarkLayer* layer = Layer();
    // The icon is both the target to point at and the object to follow. It is moved later without
    // another displaySlot call, so the second position shows that the mark reacts to the move
    // itself.
    GraphicsCoachmark* mark = layer->addCoachmark({0.5, 0.5}, "On top", target, target);
    layer->displaySlot();
    // Anchor and target centre coincide: the box goes straight up by the minimum distance.
    EXPECT_EQ(mark->pos(), QPointF(500, 400));
    target->setPos(590, 490);
    // Now the anchor (500, 500) lies 100 left of the target's centre (600, 500).
    EXPECT_EQ(mark->pos(), QPointF(500, 500));
}

TEST_F(CoachmarkTest, APressFadesTheLayerOutFromWhereItWasAndStillReachesTheControlBelow)
{
    auto* button = new GraphicsButton(nullptr, TestIcon(40, 40));
    button->setPos(100, 100);
    scene.addItem(button);
    QSignalSpy clicked(button, &GraphicsButton::clicked);
    GraphicsCoachmarkLayer* layer = Layer();
    QSignalSpy displayed(layer, &GraphicsCoachmarkLayer::displayed);
    QSignalSpy dismissed(layer, &GraphicsCoachmarkLayer::dismissed);
    layer->addCoachmark({0.5, 0.5}, "Take a picture", button, nullptr);
    // Adding a mark shows nothing yet: the layer stays hidden at opacity 0 until displaySlot.
    EXPECT_FALSE(layer->isVisible());
    EXPECT_DOUBLE_EQ(layer->opacity(), 0.0);
    layer->displaySlot();
    EXPECT_EQ(displayed.count(), 1);
    EXPECT_TRUE(layer->isVisible());
    EXPECT_EQ(layer->boundingRect(), QRectF(0, 0, 1000, 1000));
    layer->displaySlot(); // already shown
    EXPECT_EQ(displayed.count(), 1);

    // One animation object serves both the fade in and the fade out, so this pointer is used again
    // after the click.
    QPropertyAnimation* fade = layer->fadeAnimation();
    fade->setCurrentTime(150);
    const double reached = layer->opacity();
    ASSERT_GT(reached, 0.0);
    ASSERT_LT(reached, 1.0);
    // This is the middle of the button, which lies under the layer. The one click must both press
    // the button and turn the layer's fade around.
    Click(scene, {120, 120});
    EXPECT_EQ(clicked.count(), 1);
    // Fading from the opacity reached avoids a flash to 1.0 when the fade in is cut short.
    EXPECT_DOUBLE_EQ(fade->startValue().toDouble(), reached);
    EXPECT_DOUBLE_EQ(fade->endValue().toDouble(), 0.0);
    EXPECT_EQ(fade->duration(), 500);
    // The signal waits for the end of the fade, when the layer is hidden too; the press alone does
    // not send it.
    EXPECT_EQ(dismissed.count(), 0);
    Step(fade);
    EXPECT_FALSE(layer->isVisible());
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(dismissed.at(0).at(0).value<GraphicsCoachmarkLayer*>(), layer);
}

TEST_F(CoachmarkTest, NoLayerShowsInTheSmallViewClasses)
{
    for (ViewConfiguration small : {ViewSmall, ViewTiny}) {
        GraphicsCoachmarkLayer* layer = Layer(small);
        QSignalSpy displayed(layer, &GraphicsCoachmarkLayer::displayed);
        layer->displaySlot();
        EXPECT_FALSE(layer->isVisible()) << small;
        EXPECT_EQ(displayed.count(), 0) << small;
        // The view class is not fixed at construction: the layer that refused to show before
        // accepts displaySlot after the change.
        layer->viewConfigurationChanged(ViewMedium);
        layer->displaySlot();
        EXPECT_TRUE(layer->isVisible()) << small;
    }
}

class InfoBubbleTest : public ::testing::Test
{
protected:
    InfoBubbleTest() { scene.setSceneRect(0, 0, 800, 600); }

    // Builds a bubble that stays hidden, for tests that read only its geometry as well as for
    // those that show it. The explicit relayout makes sizes and positions ready without showing
    // it. The scene owns the result.
    GraphicsInfoBubble* Bubble(QPointF at, const QString& title, const QString& text, bool close,
                               const QIcon* icon = nullptr, QGraphicsObject* target = nullptr)
    {
        GraphicsInfoBubble* bubble = GraphicsInfoBubble::create(nullptr, at, title, text, close, icon, target, 0);
        bubble->hide();
        scene.addItem(bubble);
        bubble->relayout();
        return bubble;
    }

    GraphicsScene scene;
};

TEST_F(InfoBubbleTest, IsSizedByItsPartsAndNeverStartsLeftOfZero)
{
    // The x of -30 is raised to 0, while y stays at 40.
    GraphicsInfoBubble* textOnly = Bubble({-30, 40}, "", "With this feature turned on, your\nbattery may drain faster", false);
    EXPECT_EQ(textOnly->pos(), QPointF(0, 40));
    QFont textFont = QApplication::font();
    // The arithmetic has to stay in float. For a 10 point font, 10 * 0.9f rounds to 9 in float but
    // is just under 9 in double, and int would cut that to 8.
    textFont.setPointSize(int(float(QApplication::font().pointSizeF()) * 0.9f));
    QGraphicsSimpleTextItem reference("With this feature turned on, your\nbattery may drain faster");
    reference.setFont(textFont);
    const QRectF t = reference.boundingRect();
    // The 16 is a margin of 8 on both sides. The sums are cut to whole units, not rounded.
    EXPECT_EQ(textOnly->bubbleRect(), QRectF(0, 0, int(t.width() + 16), int(t.height() + 16)));
    EXPECT_EQ(textOnly->shape().boundingRect(), textOnly->bubbleRect());

    // The icon is larger than the 24 units the header reserves, and the expected sizes below still
    // count 24.
    const QIcon icon = TestIcon(26, 26);
    GraphicsInfoBubble* full = Bubble({10, 10}, "You are on Battery", "Short", true, &icon);
    const QRectF title = full->titleItem()->boundingRect();
    const QRectF text = full->textItem()->boundingRect();
    const double header = std::max(24.0, title.height());
    // From left to right: the title, two margins of 8, the icon's 24 with a gap of 8, then the
    // close button with its own gap of 8.
    const double headerWidth = title.width() + 16 + 24 + 8 + full->closeButton()->boundingRect().width() + 8;
    EXPECT_EQ(full->bubbleRect(),
              QRectF(0, 0, int(std::max(text.width() + 16, headerWidth)), int(text.height() + header + 16 + 8)));
    // Left margin 8, icon 24 and gap 8 put the title at x = 40.
    EXPECT_EQ(full->titleItem()->pos(), QPointF(24 + 8 + 8, 8));
    EXPECT_EQ(full->textItem()->pos(), QPointF(8, header + 8 + 8));
    // The close button's right edge stays 4 units inside the bubble's.
    EXPECT_EQ(full->closeButton()->pos().x(), full->bubbleRect().right() - 4 - full->closeButton()->size().width());
}

TEST_F(InfoBubbleTest, PointsAtItsTargetFromAboveOrBelowButNotFromItsOwnHeight)
{
    auto* target = new GraphicsIcon(TestIcon(16, 16), nullptr);
    target->setPos(200, 300); // centre x 208
    scene.addItem(target);

    GraphicsInfoBubble* below = Bubble({150, 360}, "", "Below the target", false, nullptr, target);
    // The target is above: the body moves down and the tip is at the top, over the target's centre.
    EXPECT_EQ(below->bubbleRect().top(), 60);
    // The target's centre is at scene x 208 and the bubble at 150, so the tip is at local x 58.
    EXPECT_TRUE(below->shape().boundingRect().contains(QPointF(58, 0.5)));
    EXPECT_DOUBLE_EQ(below->shape().boundingRect().top(), 0);

    GraphicsInfoBubble* above = Bubble({150, 200}, "", "Above the target", false, nullptr, target);
    EXPECT_EQ(above->bubbleRect().top(), 0);
    // Local 100 is scene y 200 + 100 = 300, the top edge of the target.
    EXPECT_DOUBLE_EQ(above->shape().boundingRect().bottom(), 100);

    GraphicsInfoBubble* level = Bubble({150, 300}, "", "Level with it", false, nullptr, target);
    // At the same height there is no room for a pointer above or below, so the shape is the body
    // alone.
    EXPECT_EQ(level->shape().boundingRect(), level->bubbleRect());
    EXPECT_FALSE(level->shape().isEmpty());

    // The bubble follows its target.
    target->setPos(260, 300);
    // The target moved 60 to the right, and so does the bubble, from 150 to 210. Its y does not
    // change.
    EXPECT_EQ(above->pos(), QPointF(210, 200));
    target->setPos(-500, 300);
    // Keeping the offset of -50 would give x = -550, so the limit at zero also holds while
    // following.
    EXPECT_EQ(above->pos().x(), 0);
}

TEST_F(InfoBubbleTest, HoldsThenFadesAndIsDismissedByAPressElsewhereOrItsCloseButton)
{
    GraphicsInfoBubble* bubble = Bubble({100, 100}, "Saved", "to /tmp", true);
    QSignalSpy done(bubble, &GraphicsInfoBubble::fadeAnimationDone);
    QSignalSpy dismissed(bubble, &GraphicsInfoBubble::dismissed);
    bubble->showFor(2000);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_TRUE(scene.hasPopup(bubble));
    QSequentialAnimationGroup* fade = bubble->fadeGroup();
    // The 2000 ms hold is followed by a fade of 1000 ms. That is why the opacity is still 1.0 at
    // 1999 and between the two ends at 2500.
    EXPECT_EQ(fade->totalDuration(), 3000);
    fade->setCurrentTime(1999);
    EXPECT_DOUBLE_EQ(bubble->opacity(), 1.0);
    fade->setCurrentTime(2500);
    EXPECT_GT(bubble->opacity(), 0.0);
    EXPECT_LT(bubble->opacity(), 1.0);
    Step(fade);
    EXPECT_EQ(done.count(), 1);
    // The end of the fade leaves the bubble visible at opacity 0; it emits fadeAnimationDone but
    // does not hide the item.
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_DOUBLE_EQ(bubble->opacity(), 0.0);

    // Undoes the finished fade, so that the dismissal starts from an opaque bubble.
    bubble->setOpacity(1.0);
    Press(scene, {700, 500});
    Release(scene, {700, 500});
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(bubble->isVisible());
    EXPECT_FALSE(scene.hasPopup(bubble));

    bubble->setOpacity(1.0);
    bubble->showFor(0);
    // A time of 0 means no hold and no fade: the bubble stays until it is dismissed.
    EXPECT_EQ(fade->state(), QAbstractAnimation::Stopped);
    Click(scene, bubble->closeButton()->mapToScene(bubble->closeButton()->boundingRect().center()));
    EXPECT_EQ(dismissed.count(), 2);
    EXPECT_FALSE(bubble->isVisible());
}

}
