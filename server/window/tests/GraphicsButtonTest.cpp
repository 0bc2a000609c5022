/*
 * Drives graphics buttons through the Move, Press, Release and Click helpers in a real scene, then
 * checks the arrangers that line items up. The button tests look at three linked results: the
 * state, the highlight animation that leads to that state's value, and the clicked signal.
 * Animations are set to a chosen time or run out through Step before the value they lead to is
 * read. The arranger tests need no scene: they add boxes under a parent rectangle and compare
 * positions and the running cursor with numbers worked out by hand.
 */
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsScene.h"
#include "server/window/ItemArranger.h"
#include "server/window/tests/WindowTestSupport.h"

#include <QGraphicsRectItem>
#include <QPropertyAnimation>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace WindowTesting;

namespace {

// The button covers (100, 100) to (120, 120), so inside hits it and outside misses it. The scene
// takes ownership in addItem and deletes the button, which is why nothing here frees it.
class GraphicsButtonTest : public ::testing::Test
{
protected:
    GraphicsButtonTest()
    {
        scene.setSceneRect(0, 0, 400, 400);
        button = new GraphicsButton(nullptr, TestIcon(20, 20));
        button->setPos(100, 100);
        scene.addItem(button);
    }

    // Checks the animation that the last change started, then runs it to its end.
    void ExpectAnimation(float from, float to)
    {
        QPropertyAnimation* a = button->highlightAnimation();
        // A fatal assertion leaves only this helper. The calling test is marked as failed but goes
        // on with its next line.
        ASSERT_NE(a, nullptr);
        EXPECT_FLOAT_EQ(a->startValue().toFloat(), from);
        EXPECT_FLOAT_EQ(a->endValue().toFloat(), to);
        EXPECT_EQ(a->duration(), 150);
        EXPECT_EQ(a->easingCurve().type(), QEasingCurve::OutCubic);
        EXPECT_EQ(a->propertyName(), QByteArray("highlight"));
        Step(a);
        EXPECT_FLOAT_EQ(button->highlight(), to);
    }

    GraphicsScene scene;
    GraphicsButton* button;
    const QPointF inside{110, 110};
    const QPointF outside{300, 300};
};

// The highlights are 0.6 for normal, 1.0 for hover, 0.4 for pressed and 0.2 for disabled.
// ExpectAnimation finishes the animation it checks, so the end value of one step must be the start
// value of the next.
TEST_F(GraphicsButtonTest, EachStateAnimatesToItsHighlightFromThePresentValue)
{
    EXPECT_EQ(button->size(), QSizeF(20, 20));
    EXPECT_FLOAT_EQ(button->highlight(), 0.6f);
    EXPECT_EQ(button->highlightAnimation(), nullptr);

    // Moves with no mouse button held pass false; the moves of a drag, between Press and Release,
    // leave the argument out.
    Move(scene, inside, false); // hover
    EXPECT_EQ(button->state(), GraphicsButton::StateHover);
    ExpectAnimation(0.6f, 1.0f);
    Press(scene, inside);
    EXPECT_EQ(button->state(), GraphicsButton::StatePressed);
    ExpectAnimation(1.0f, 0.4f);
    // The pointer is still over the button after the release, so the highlight returns to 1.0 and
    // not to 0.6.
    Release(scene, inside);
    ExpectAnimation(0.4f, 1.0f);
    button->setEnabled(false);
    EXPECT_EQ(button->state(), GraphicsButton::StateDisabled);
    ExpectAnimation(1.0f, 0.2f);
}

TEST_F(GraphicsButtonTest, AQuickHoverOutStartsFromTheValueReachedSoFar)
{
    Move(scene, inside, false);
    QPropertyAnimation* first = button->highlightAnimation();
    // At 40 of 150 ms the OutCubic curve is at 1 - (110 / 150)^3, about 0.61, so the highlight is
    // near 0.6 + 0.4 * 0.61 = 0.84.
    first->setCurrentTime(40);
    const float reached = button->highlight();
    EXPECT_GT(reached, 0.6f);
    EXPECT_LT(reached, 1.0f);
    Move(scene, outside, false);
    // Starting at the value reached keeps the highlight from jumping to 1.0 before it falls.
    ExpectAnimation(reached, 0.6f);
}

TEST_F(GraphicsButtonTest, DraggingOffAndReleasingEmitsNothingButDraggingBackClicks)
{
    QSignalSpy clicked(button, &GraphicsButton::clicked);
    Move(scene, inside, false);
    Press(scene, inside);
    Move(scene, outside);
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(button->state(), GraphicsButton::StateNormal);
    Release(scene, outside);
    EXPECT_EQ(clicked.count(), 0);
    Step(button->highlightAnimation());
    EXPECT_FLOAT_EQ(button->highlight(), 0.6f);

    Press(scene, inside);
    Move(scene, outside);
    // Coming back before the release restores the pressed state without a second Press.
    Move(scene, inside);
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(button->state(), GraphicsButton::StatePressed);
    Release(scene, inside);
    // The spy has counted since the start of the test, so 1 covers both gestures: none from the
    // first and one from the second.
    EXPECT_EQ(clicked.count(), 1);
}

// Disabling clears the hover flag although the pointer has not moved. Enabling again therefore
// leads to the normal state and 0.6, not to hover and 1.0.
TEST_F(GraphicsButtonTest, DisablingUnderThePointerForgetsTheHover)
{
    Move(scene, inside, false);
    Step(button->highlightAnimation());
    button->setEnabled(false);
    Step(button->highlightAnimation());
    EXPECT_FLOAT_EQ(button->highlight(), 0.2f);
    EXPECT_FALSE(button->isHovered());
    button->setEnabled(true);
    EXPECT_EQ(button->state(), GraphicsButton::StateNormal);
    Step(button->highlightAnimation());
    EXPECT_FLOAT_EQ(button->highlight(), 0.6f);
}

TEST_F(GraphicsButtonTest, AnIconWithoutSizesGivesAnEmptyButtonUntilASizedIconComes)
{
    GraphicsButton empty(nullptr, QIcon());
    EXPECT_TRUE(empty.boundingRect().isEmpty());
    empty.setIcon(TestIcon(30, 12));
    EXPECT_EQ(empty.boundingRect(), QRectF(0, 0, 30, 12));
    // The display child paints at the same size but never takes the mouse.
    ASSERT_EQ(empty.childItems().size(), 1);
    EXPECT_EQ(empty.childItems().first()->boundingRect(), QRectF(0, 0, 30, 12));
    EXPECT_TRUE(empty.childItems().first()->shape().isEmpty());
}

TEST_F(GraphicsButtonTest, AToggleEmitsAfterItsFlipAndSetOnWithThePresentStateDoesNothing)
{
    // The icons differ in size so that size() tells which one is shown: 20 x 20 while on, 24 x 24
    // while off.
    auto* toggle = new GraphicsButtonToggle(nullptr, TestIcon(20, 20), TestIcon(24, 24));
    toggle->setPos(200, 200);
    scene.addItem(toggle);
    std::vector<std::pair<bool, QSizeF>> seen;
    // Reading the toggle during the signal proves the order: if clicked came before the flip, the
    // first entry would be (true, 20 x 20). The lambda refers to locals, so no click may come
    // after the test body ends.
    QObject::connect(toggle, &GraphicsButton::clicked, [&] { seen.emplace_back(toggle->isOn(), toggle->size()); });

    EXPECT_TRUE(toggle->isOn());
    toggle->setOn(true);
    EXPECT_EQ(toggle->size(), QSizeF(20, 20));
    Click(scene, {205, 205});
    Click(scene, {205, 205});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(false, QSizeF(24, 24)));
    EXPECT_EQ(seen[1], std::make_pair(true, QSizeF(20, 20)));

    toggle->setOn(false);
    EXPECT_EQ(toggle->size(), QSizeF(24, 24));
    EXPECT_EQ(seen.size(), 2u); // setOn never emits
    toggle->setOnIcon(TestIcon(10, 10)); // not shown while off
    EXPECT_EQ(toggle->size(), QSizeF(24, 24));
}

TEST_F(GraphicsButtonTest, APressOnTheShuttersCornerOutsideItsCircleMisses)
{
    auto* shutter = new ShutterButton(nullptr);
    shutter->setPos(0, 200);
    scene.addItem(shutter);
    EXPECT_EQ(shutter->size(), QSizeF(52, 52));
    QSignalSpy clicked(shutter, &GraphicsButton::clicked);
    // Local (3, 3) is about 32.5 from the centre (26, 26), while a circle that fits the 52 x 52
    // box has a radius of at most 26. The point is within the bounding rectangle, so only the
    // shape can reject it.
    Click(scene, {3, 203});
    EXPECT_EQ(clicked.count(), 0);
    Click(scene, {26, 226});
    EXPECT_EQ(clicked.count(), 1);

    // The backing is 10 larger and never takes presses.
    ShutterButtonBacking backing(nullptr, shutter);
    EXPECT_EQ(backing.boundingRect(), QRectF(0, 0, 62, 62));
    EXPECT_TRUE(backing.shape().isEmpty());
}

// One arranger set-up, with the results expected once three boxes, the middle one hidden, have
// been added.
struct ArrangedCase
{
    const char* name;
    // A factory and not an object, because an arranger's cursor moves as items are added and each
    // run needs a fresh one.
    std::function<std::unique_ptr<ItemArranger>()> make;
    QPointF first;
    QPointF third; // the second item is hidden and takes no room
    // Left to right from 10 with spacing 5, the visible boxes span 10 to 30 and 35 to 55. This
    // edge is 55, without the trailing spacing; the cursor is 60, with it.
    double lastEdge;
    // Right to left from 200, the boxes start at 200 - 5 - 20 = 175 and 175 - 5 - 20 = 150. The
    // cursor ends at 150, and lastEdge is one spacing to its right, 155.
    double cursor;
};

class ItemArrangerTest : public ::testing::TestWithParam<ArrangedCase>
{
};

// A pen would widen boundingRect() beyond w x h and shift the expected positions. The parent owns
// the box.
QGraphicsRectItem* Box(double w, double h, QGraphicsItem* parent)
{
    auto* box = new QGraphicsRectItem(0, 0, w, h, parent);
    box->setPen(Qt::NoPen);
    return box;
}

TEST_P(ItemArrangerTest, PlacesVisibleItemsAndSkipsHiddenOnes)
{
    const ArrangedCase& c = GetParam();
    // The parent's size gives the centred coordinates: (30 - 10) / 2 = 10 in a row and (200 - 20)
    // / 2 = 90 in a column.
    QGraphicsRectItem parent(0, 0, 200, 30);
    parent.setPen(Qt::NoPen);
    std::vector<QGraphicsRectItem*> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(Box(20, 10, &parent));
    items[1]->hide();
    // None of the arrangers would produce this position, so it shows whether the hidden item was
    // touched.
    items[1]->setPos(-99, -99);
    auto arranger = c.make();
    for (QGraphicsRectItem* item : items)
        arranger->add(item);
    // A null item must be ignored; if it moved the cursor, the last two checks would fail.
    arranger->add(nullptr);
    EXPECT_EQ(items[0]->pos(), c.first) << c.name;
    EXPECT_EQ(items[1]->pos(), QPointF(-99, -99)) << c.name;
    EXPECT_EQ(items[2]->pos(), c.third) << c.name;
    EXPECT_DOUBLE_EQ(arranger->lastEdge(), c.lastEdge) << c.name;
    EXPECT_DOUBLE_EQ(arranger->position(), c.cursor) << c.name;
}

// Items of 20 x 10 in a parent of 200 x 30.
INSTANTIATE_TEST_SUITE_P(
    Arrangers, ItemArrangerTest,
    ::testing::Values(
        ArrangedCase{"left to right", [] { return std::make_unique<HItemArrangerLR>(10, 5); },
                     {10, 10}, {35, 10}, 55, 60},
        ArrangedCase{"left to right, fixed y", [] { return std::make_unique<HItemArrangerLRTop>(10, 5, 2); },
                     {10, 2}, {35, 2}, 55, 60},
        // The first item's right edge (195) lies one spacing inside the start.
        ArrangedCase{"right to left", [] { return std::make_unique<HItemArrangerRL>(200, 5); },
                     {175, 10}, {150, 10}, 155, 150},
        ArrangedCase{"caption buttons", [] { return std::make_unique<WindowsButtonArranger>(200, 5); },
                     {175, 0}, {150, 0}, 155, 150},
        ArrangedCase{"top to bottom", [] { return std::make_unique<VItemArrangerTB>(3, 3); },
                     {90, 3}, {90, 16}, 26, 29},
        ArrangedCase{"top to bottom, fixed x", [] { return std::make_unique<VItemArrangerTBLeft>(3, 3, 7); },
                     {7, 3}, {7, 16}, 26, 29}));

TEST(ItemArrangerSpacing, ASpacingGivenToOneItemFollowsOnlyThatItem)
{
    QGraphicsRectItem parent(0, 0, 200, 30);
    QGraphicsRectItem* a = Box(9, 9, &parent);
    QGraphicsRectItem* b = Box(9, 9, &parent);
    QGraphicsRectItem* c = Box(9, 9, &parent);
    HItemArrangerLRTop arranger(0, 2, 0);
    // The 20 takes the place of the arranger's own spacing of 2 behind this item: a ends at 9, so
    // b starts at 9 + 20 = 29.
    arranger.arrange(a, 20);
    arranger.add(b);
    arranger.add(c);
    EXPECT_DOUBLE_EQ(a->x(), 0);
    EXPECT_DOUBLE_EQ(b->x(), 29);
    EXPECT_DOUBLE_EQ(c->x(), 40);
}

}
