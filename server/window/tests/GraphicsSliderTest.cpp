/*
 * Drives one slider through its own calls and through mouse events sent to its scene, then
 * compares value, thumb position, layout and signals. The fixture puts a 200-wide slider without
 * end icons at (50, 40), and tests take their mouse points from the live track and thumb, so a
 * changed layout moves the points along. The expected numbers follow from a 20-pixel thumb whose
 * centre travels the length of the track. The last test does without the fixture, because it needs
 * a slider built under a parent that is already in a scene.
 */
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsScene.h"
#include "server/window/GraphicsSlider.h"
#include "server/window/tests/WindowTestSupport.h"

#include <QGraphicsRectItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace WindowTesting;

namespace {

class GraphicsSliderTest : public ::testing::Test
{
protected:
    GraphicsSliderTest()
    {
        scene.setSceneRect(0, 0, 400, 100);
        // The slider starts with neither parent nor scene. addItem() hands it to the scene, which
        // deletes it, so the fixture needs no clean-up and the pointer must not outlive `scene`.
        slider = new GraphicsSlider(nullptr, 200);
        slider->setPos(50, 40);
        scene.addItem(slider);
    }

    QPointF ThumbCentre() const { return slider->mapToScene(slider->thumb()->pos()); }
    // Turns a fraction of the track into a scene point at half the track's height. Without icons
    // the track is 180 long, so 0.5 stands for 90 in track coordinates.
    QPointF TrackAt(double fraction) const
    {
        GraphicsSliderTrack* track = slider->track();
        return track->mapToScene(QPointF(track->length() * fraction, track->boundingRect().height() / 2));
    }

    GraphicsScene scene;
    GraphicsSlider* slider;
};

TEST_F(GraphicsSliderTest, ClampsToItsRangeWithOneSignalPerChange)
{
    EXPECT_FLOAT_EQ(slider->value(), 0.0f);
    EXPECT_FLOAT_EQ(slider->maximum(), 100.0f);
    QSignalSpy changed(slider, &GraphicsSlider::valueChanged);
    slider->setRange(0, 1);
    EXPECT_FLOAT_EQ(slider->value(), 0.0f);
    EXPECT_EQ(changed.count(), 0);

    // The value is clamped before it is compared with the old one. 7.5 becomes 1, which differs
    // from 0 and signals once with the clamped number; 3 also becomes 1, the value already held,
    // and signals nothing.
    slider->setValue(7.5f);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FLOAT_EQ(changed.at(0).at(0).toFloat(), 1.0f);
    EXPECT_FLOAT_EQ(slider->value(), 1.0f);
    slider->setValue(3.0f);
    EXPECT_EQ(changed.count(), 1);
    slider->setValue(-2.0f);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FLOAT_EQ(slider->value(), 0.0f);

    // Silent concerns the signal alone: the thumb and the value text still follow.
    slider->setValueSilently(0.5f);
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    EXPECT_DOUBLE_EQ(slider->thumbPosition(), 0.5);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(slider->valueText()->text(), "F0.5");

    // A narrower range clamps the value without a signal.
    slider->setRange(0.6f, 0.9f);
    EXPECT_FLOAT_EQ(slider->value(), 0.6f);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(GraphicsSliderTest, ExponentialMappingGivesSmallStepsOnTheLeftAndLargeOnTheRight)
{
    // At position p the value is (100^p - 1) / 99, so 0.5 gives (10 - 1) / 99, about 0.091. The
    // way back is log(1 + 99v) / log(100), which puts the value 0.5 at about 0.852.
    ExponentialMapping mapping;
    EXPECT_NEAR(mapping.toValue(0.5f), 9.0f / 99.0f, 1e-6);
    EXPECT_NEAR(mapping.toPosition(0.5f), std::log(50.5) / std::log(100.0), 1e-6);
    EXPECT_FLOAT_EQ(mapping.toValue(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(mapping.toValue(1.0f), 1.0f);

    slider->setRange(0, 1);
    slider->setValueMapping(new ExponentialMapping);
    Press(scene, TrackAt(0.5));
    Release(scene, TrackAt(0.5));
    EXPECT_NEAR(slider->value(), 9.0f / 99.0f, 1e-5);
    slider->setValue(0.5f);
    EXPECT_NEAR(slider->thumbPosition(), 0.852, 1e-3);
}

TEST_F(GraphicsSliderTest, StepsByTenthsOfTheTrackCountingAThumbJustPastATenthAsOnIt)
{
    slider->setRange(0, 1);
    struct Case
    {
        float from;
        bool left;
        float to;
    };
    // Just beside a tenth counts as on it: 0.305 steps left to 0.2 instead of 0.3, and 0.295 steps
    // right to 0.4. From 0.35 or 0.25, well clear of a tenth, the step ends at the nearest tenth
    // in its direction. At the ends 0 and 1 stay put.
    for (const Case& c : {Case{0.305f, true, 0.2f}, Case{0.35f, true, 0.3f}, Case{0.295f, false, 0.4f},
                          Case{0.25f, false, 0.3f}, Case{0.0f, true, 0.0f}, Case{1.0f, false, 1.0f},
                          Case{0.95f, false, 1.0f}}) {
        slider->setValue(c.from);
        c.left ? slider->stepLeft() : slider->stepRight();
        EXPECT_NEAR(slider->value(), c.to, 1e-5) << c.from << (c.left ? " left" : " right");
    }

    // The end buttons step too.
    slider->setLeftIcon(TestIcon(28, 28));
    slider->setRightIcon(TestIcon(28, 28));
    slider->setValue(0.5f);
    Click(scene, slider->rightButton()->mapToScene(14, 14));
    EXPECT_NEAR(slider->value(), 0.6f, 1e-5);
    Click(scene, slider->leftButton()->mapToScene(14, 14));
    Click(scene, slider->leftButton()->mapToScene(14, 14));
    EXPECT_NEAR(slider->value(), 0.4f, 1e-5);
}

TEST_F(GraphicsSliderTest, LaysOutEndButtonsTrackAndThumb)
{
    const double thumbW = slider->thumb()->boundingRect().width();
    ASSERT_EQ(thumbW, 20);
    EXPECT_EQ(slider->track()->pos(), QPointF(10, 10));
    EXPECT_EQ(slider->track()->length(), 180);
    slider->setLeftIcon(TestIcon(28, 28));
    slider->setRightIcon(TestIcon(28, 28));
    EXPECT_EQ(slider->boundingRect(), QRectF(0, 0, 200, 28));
    EXPECT_EQ(slider->leftButton()->pos(), QPointF(0, 0));
    // The track starts half a thumb past the left button, 28 + 10 = 38, at half the height of 28.
    // Both buttons and one thumb width come off its length, which leaves 124.
    EXPECT_EQ(slider->track()->pos(), QPointF(38, 14));
    EXPECT_EQ(slider->track()->length(), 200 - 28 - 28 - 20);
    EXPECT_EQ(slider->rightButton()->pos(), QPointF(172, 0));
    slider->setLeftIcon(QIcon());
    EXPECT_EQ(slider->leftButton(), nullptr);
    EXPECT_EQ(slider->track()->x(), thumbW / 2);
}

TEST_F(GraphicsSliderTest, DraggingTheThumbPastAnEndHoldsItThere)
{
    slider->setRange(0, 1);
    slider->setValueMapping(new ExponentialMapping);
    slider->setValue(0.2f);
    QSignalSpy changed(slider, &GraphicsSlider::valueChanged);
    const QPointF start = ThumbCentre() + QPointF(3, 2); // grabbed a little off centre
    Press(scene, start);
    Move(scene, start + QPointF(1000, 40));
    EXPECT_FLOAT_EQ(slider->value(), 1.0f);
    EXPECT_DOUBLE_EQ(slider->thumb()->x(), slider->trackRight());
    EXPECT_DOUBLE_EQ(slider->thumb()->y(), slider->boundingRect().height() / 2);
    // Still the same press, now far beyond the other end. The two moves make two changes, 0.2 to 1
    // and 1 to 0, and the release at the last point adds no third.
    Move(scene, start - QPointF(1000, 0));
    EXPECT_FLOAT_EQ(slider->value(), 0.0f);
    EXPECT_DOUBLE_EQ(slider->thumb()->x(), slider->trackLeft());
    Release(scene, start - QPointF(1000, 0));
    EXPECT_EQ(changed.count(), 2);

    // A drag within the track follows the pointer.
    Press(scene, ThumbCentre());
    // The 30 pixels below the track do not enter the expected position, which is built from
    // horizontal lengths alone.
    Move(scene, TrackAt(0.5) + QPointF(0, 30));
    EXPECT_NEAR(slider->thumbPosition(), (slider->track()->length() / 2 - 3) / (slider->trackRight() - slider->trackLeft()), 1e-6);
    Release(scene, TrackAt(0.5));
}

TEST_F(GraphicsSliderTest, ADisabledSliderIgnoresDragsAndClicks)
{
    slider->setRange(0, 1);
    slider->setRightIcon(TestIcon(28, 28));
    slider->setValue(0.2f);
    slider->setEnabled(false);
    EXPECT_DOUBLE_EQ(slider->opacity(), 0.2);
    EXPECT_FALSE(slider->rightButton()->isEnabled());
    // The thumb must not move, so asking for its centre each time still describes one drag of 100
    // pixels.
    Press(scene, ThumbCentre());
    Move(scene, ThumbCentre() + QPointF(100, 0));
    Release(scene, ThumbCentre() + QPointF(100, 0));
    Click(scene, TrackAt(0.9));
    Click(scene, slider->rightButton()->mapToScene(14, 14));
    EXPECT_FLOAT_EQ(slider->value(), 0.2f);
    slider->setEnabled(true);
    EXPECT_DOUBLE_EQ(slider->opacity(), 1.0);
    Click(scene, TrackAt(0.9));
    EXPECT_NEAR(slider->value(), 0.9f, 1e-6);
}

TEST(GraphicsSliderInScene, ASliderMadeInsideASceneFiltersItsPartsAtOnce)
{
    GraphicsScene scene;
    scene.setSceneRect(0, 0, 300, 100);
    auto* bar = new QGraphicsRectItem(0, 0, 300, 100);
    scene.addItem(bar);
    // The parent is already in the scene, so the slider has one from construction on and never
    // goes through addItem() as in the fixture. Clicks on its track must work all the same.
    auto* slider = new GraphicsSlider(bar, 200);
    slider->setRange(0, 1);
    GraphicsSliderTrack* track = slider->track();
    Click(scene, track->mapToScene(QPointF(track->length() * 0.25, 3)));
    EXPECT_NEAR(slider->value(), 0.25f, 1e-6);
}

}
