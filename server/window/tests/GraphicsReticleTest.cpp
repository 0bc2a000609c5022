/*
 * Checks the exposure, focus and linked reticles: where they sit, how they are dragged, and how
 * they look in each view size. A reticle stores its centre as fractions from 0 to 1 and derives
 * its scene position from the scene rectangle, so most checks compare the two. Mouse events are
 * sent through the scene and reach a reticle only where its shape allows. Opacity changes run as
 * animations, so a test has to step them before reading the result.
 */
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsReticle.h"
#include "server/window/GraphicsScene.h"
#include "server/window/tests/WindowTestSupport.h"

#include <QGraphicsRectItem>
#include <QPropertyAnimation>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace WindowTesting;

namespace {

// The scene measures 1000 x 500, so the default centre of (0.5, 0.5) puts a new reticle at (500,
// 250).
class GraphicsReticleTest : public ::testing::Test
{
protected:
    GraphicsReticleTest() { scene.setSceneRect(0, 0, 1000, 500); }

    // Builds the reticle without a parent and then adds it, so it learns of the scene only through
    // addItem(). The scene owns it afterwards.
    template <class Reticle>
    Reticle* Add()
    {
        auto* reticle = new Reticle(nullptr);
        scene.addItem(reticle);
        return reticle;
    }

    GraphicsScene scene;
};

TEST_F(GraphicsReticleTest, KeepsItsNormalisedCentreWhenTheSceneChangesSize)
{
    auto* reticle = Add<GraphicsReticleExposure>();
    EXPECT_EQ(reticle->pos(), QPointF(500, 250));
    // Its position is the spot's centre.
    EXPECT_EQ(reticle->sceneBoundingRect().center(), QPointF(500, 250));
    QSignalSpy changed(reticle, &GraphicsReticle::changed);
    // The position becomes 0.5 * 800 and 0.5 * 400. The changed signal is sent although the
    // normalised centre it carries is the same as before.
    scene.setSceneRect(0, 0, 800, 400);
    EXPECT_EQ(reticle->pos(), QPointF(400, 200));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toPointF(), QPointF(0.5, 0.5));

    reticle->setCenter({0.25, 0.75});
    EXPECT_EQ(reticle->pos(), QPointF(200, 300));
    EXPECT_EQ(changed.last().at(0).toPointF(), QPointF(0.25, 0.75));
}

TEST_F(GraphicsReticleTest, BuiltUnderAParentAlreadyInTheSceneItStillFollowsTheSceneRectangle)
{
    auto* container = new QGraphicsRectItem();
    scene.addItem(container);
    // The parent is already in a scene, so the reticle joins that scene while its base class is
    // being constructed, when virtual calls do not yet reach the derived class. It still has to
    // pick up the scene rectangle and its later changes.
    auto* reticle = new GraphicsReticleLinked(container);
    EXPECT_EQ(reticle->pos(), QPointF(500, 250));
    scene.setSceneRect(0, 0, 640, 480);
    EXPECT_EQ(reticle->pos(), QPointF(320, 240));
}

TEST_F(GraphicsReticleTest, RescaleKeepsTheReticleOverTheSamePicturePoint)
{
    auto* reticle = Add<GraphicsReticleFocus>();
    reticle->setCenter({0.75, 0.5});
    // The width goes from 1000 to 800 at equal height, so the aspect goes from 2 to 1.6. The
    // offset from the middle, 0.25, grows by 2 / 1.6 to 0.3125, giving 0.8125. The scene rectangle
    // does not change, so the position is 812.5.
    reticle->rescale({1000, 500}, {800, 500});
    EXPECT_NEAR(reticle->center().x(), 0.8125, 1e-6);
    EXPECT_DOUBLE_EQ(reticle->center().y(), 0.5);
    EXPECT_NEAR(reticle->pos().x(), 0.8125 * 1000, 1e-3);

    // No change for equal sizes, empty sizes or the same aspect.
    for (auto [from, to] : {std::pair<QSizeF, QSizeF>{{800, 500}, {800, 500}},
                            {{0, 500}, {800, 500}},
                            {{800, 500}, {800, 0}},
                            {{800, 500}, {1600, 1000}}}) {
        // The centre is read afresh for each case, so the comparison is exact and does not depend
        // on the rounding of the first rescale.
        const QPointF before = reticle->center();
        reticle->rescale(from, to);
        EXPECT_EQ(reticle->center(), before);
    }
}

TEST_F(GraphicsReticleTest, DraggedPastAnEdgeItStopsOnItWithACentreOfExactlyZeroOrOne)
{
    auto* reticle = Add<GraphicsReticleLinked>();
    QSignalSpy changed(reticle, &GraphicsReticle::changed);
    QSignalSpy dropped(reticle, &GraphicsReticle::dropped);
    Press(scene, {500, 250});
    // The pointer goes far outside, but x stops at 1000 while y still follows to 260: each axis is
    // limited on its own.
    Move(scene, {2500, 260});
    EXPECT_EQ(reticle->pos(), QPointF(1000, 260));
    EXPECT_EQ(reticle->center().x(), 1.0);
    Move(scene, {-300, -900});
    EXPECT_EQ(reticle->pos(), QPointF(0, 0));
    EXPECT_EQ(reticle->center(), QPointF(0, 0));
    Release(scene, {-300, -900});
    EXPECT_EQ(dropped.count(), 1);
    EXPECT_EQ(changed.last().at(0).toPointF(), QPointF(0, 0));
}

TEST_F(GraphicsReticleTest, ADisabledFocusReticleStaysPutAtLowOpacity)
{
    auto* reticle = Add<GraphicsReticleFocus>();
    // With this centre the reticle sits at (200, 100), which is where the drag below starts.
    reticle->setCenter({0.2, 0.2});
    EXPECT_DOUBLE_EQ(reticle->opacity(), 0.5);
    reticle->setEnabled(false);
    QPropertyAnimation* fade = reticle->opacityAnimation();
    EXPECT_EQ(fade->duration(), 200);
    EXPECT_DOUBLE_EQ(fade->startValue().toDouble(), 0.5);
    Step(fade);
    EXPECT_DOUBLE_EQ(reticle->opacity(), 0.2);
    // An empty shape lets the mouse pass through, so the drag over the disabled reticle never
    // takes hold of it.
    EXPECT_TRUE(reticle->shape().isEmpty());
    Press(scene, {200, 100});
    Move(scene, {600, 300});
    Release(scene, {600, 300});
    EXPECT_EQ(reticle->pos(), QPointF(200, 100));
    EXPECT_EQ(reticle->center(), QPointF(0.2, 0.2));
}

TEST_F(GraphicsReticleTest, OnlyTheFocusReticlesInnerCircleTakesTheMouse)
{
    auto* focus = Add<GraphicsReticleFocus>();
    // The spot is 80 x 80 around (500, 250); its corners and a 5-unit rim are outside the circle.
    EXPECT_EQ(scene.itemAt({500, 250}, QTransform()), focus);
    // This point is 38 away from the centre on both axes, about 54 in all, and so outside the
    // circle. The next one is 37 away, inside the spot's edge at 40 but beyond the circle's radius
    // of 35.
    EXPECT_NE(scene.itemAt({462, 212}, QTransform()), focus);
    EXPECT_NE(scene.itemAt({537, 250}, QTransform()), focus);
    auto* exposure = Add<GraphicsReticleExposure>();
    // Moves the exposure reticle to (200, 250), clear of the focus one. The point tested is the
    // same distance into its corner, and there it does take the mouse.
    exposure->setCenter({0.2, 0.5});
    EXPECT_EQ(scene.itemAt({162, 212}, QTransform()), exposure);
}

TEST_F(GraphicsReticleTest, EachSizeClassShowsItsImages)
{
    // The badge sizes tell the kinds apart: exposure has a right badge, focus a left one, linked
    // both. Large and medium share the same images.
    struct Case
    {
        int kind; // 0 exposure, 1 focus, 2 linked
        ViewConfiguration configuration;
        int spot, link, leftBadge, rightBadge; // pixel sizes, 0 for none
    };
    for (const Case& c : {Case{0, ViewLarge, 80, 20, 0, 20}, Case{0, ViewMedium, 80, 20, 0, 20},
                          Case{0, ViewSmall, 40, 15, 0, 15}, Case{0, ViewTiny, 30, 15, 0, 15},
                          Case{1, ViewLarge, 80, 20, 20, 0}, Case{1, ViewSmall, 40, 15, 15, 0},
                          Case{1, ViewTiny, 30, 15, 15, 0}, Case{2, ViewMedium, 80, 20, 20, 20},
                          Case{2, ViewSmall, 40, 15, 15, 15}, Case{2, ViewTiny, 30, 15, 15, 15}}) {
        GraphicsReticle* reticle = c.kind == 0 ? static_cast<GraphicsReticle*>(new GraphicsReticleExposure(nullptr))
                                   : c.kind == 1 ? static_cast<GraphicsReticle*>(new GraphicsReticleFocus(nullptr))
                                                 : static_cast<GraphicsReticle*>(new GraphicsReticleLinked(nullptr));
        // The reticle is in no scene, so the slot is called directly and the test deletes the
        // object itself.
        reticle->viewConfigurationChangedSlot(c.configuration);
        const std::string what = std::to_string(c.kind) + "/" + std::to_string(c.configuration);
        EXPECT_EQ(reticle->boundingRect().size(), QSizeF(c.spot, c.spot)) << what;
        EXPECT_EQ(reticle->linkButton()->size(), QSizeF(c.link, c.link)) << what;
        EXPECT_EQ(reticle->leftBadge()->boundingRect().width(), c.leftBadge) << what;
        EXPECT_EQ(reticle->rightBadge()->boundingRect().width(), c.rightBadge) << what;
        // The link button is centred under the spot, the badges 4 away on either side.
        const double buttonX = c.spot / 2.0 - c.link / 2.0;
        // For a spot of 80 and a link button of 20, the button is at x = 30, the right badge at 54
        // and the left badge at 6. A missing badge counts as 0 wide, which puts the left one at
        // 26.
        EXPECT_EQ(reticle->linkButton()->pos(), QPointF(buttonX, c.spot)) << what;
        EXPECT_EQ(reticle->rightBadge()->pos(), QPointF(buttonX + c.link + 4, c.spot)) << what;
        EXPECT_EQ(reticle->leftBadge()->pos(), QPointF(buttonX - c.leftBadge - 4, c.spot)) << what;
        delete reticle;
    }
}

TEST_F(GraphicsReticleTest, WillLinkSwapsTheSpotAndHoverFadesTheBadgesIn)
{
    auto* linked = Add<GraphicsReticleLinked>();
    const QImage normal = linked->shownSpot().pixmap(80, 80).toImage();
    linked->setWillLink(true);
    EXPECT_NE(linked->shownSpot().pixmap(80, 80).toImage(), normal);
    // Setting the same value again must keep the state and not toggle it.
    linked->setWillLink(true);
    EXPECT_TRUE(linked->willLink());
    linked->setWillLink(false);
    EXPECT_EQ(linked->shownSpot().pixmap(80, 80).toImage(), normal);

    EXPECT_DOUBLE_EQ(linked->rightBadge()->opacity(), 0.0);
    Move(scene, {500, 250}, false);
    // The badge and the reticle fade through separate animations, so each is stepped on its own.
    Step(linked->rightBadge()->opacityAnimation());
    Step(linked->opacityAnimation());
    EXPECT_DOUBLE_EQ(linked->rightBadge()->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(linked->opacity(), 1.0);
    // A disabled badge fades to 0.2 while shown.
    linked->setLeftBadgeEnabled(false);
    Step(linked->leftBadge()->opacityAnimation());
    EXPECT_DOUBLE_EQ(linked->leftBadge()->opacity(), 0.2);
    // Leaving the spot takes the badge back to 0 but the reticle only to 0.5, its opacity when not
    // hovered.
    Move(scene, {900, 450}, false);
    Step(linked->rightBadge()->opacityAnimation());
    Step(linked->opacityAnimation());
    EXPECT_DOUBLE_EQ(linked->rightBadge()->opacity(), 0.0);
    EXPECT_DOUBLE_EQ(linked->opacity(), 0.5);
}

TEST_F(GraphicsReticleTest, DoubleClicksAreReportedOnlyWhenEnabled)
{
    auto* reticle = Add<GraphicsReticleExposure>();
    QSignalSpy doubleClicked(reticle, &GraphicsReticle::doubleClicked);
    QSignalSpy dropped(reticle, &GraphicsReticle::dropped);
    // Follows the order in which Qt delivers a double click: the double-click event takes the
    // place of the second press. Each of the two releases reports a drop, so dropped grows by 2
    // per run whether double clicks are enabled or not.
    auto doubleClick = [&] {
        Press(scene, {500, 250});
        Release(scene, {500, 250});
        SendMouse(scene, QEvent::GraphicsSceneMouseDoubleClick, {500, 250}, Qt::LeftButton);
        Release(scene, {500, 250});
    };
    doubleClick();
    EXPECT_EQ(doubleClicked.count(), 0);
    EXPECT_EQ(dropped.count(), 2);
    reticle->setDoubleClickEnabled(true);
    doubleClick();
    EXPECT_EQ(doubleClicked.count(), 1);
    EXPECT_EQ(dropped.count(), 4);
}

}
