/*
 * Checks the progress models, the remaining-time text, and the small quality item with its pop-up
 * of three rings. The model tests stand alone; the item tests share a fixture with one sync model
 * and three render models, which the items hold by pointer. A test changes a model, and the items'
 * animations, text and painting have to follow. Mouse events go through the scene, so the pop-up's
 * registration and its anchor are exercised along with the clicks. Animations and the timer are
 * driven by hand, so no test waits for real time to pass.
 */
#include "server/window/GraphicsLabel.h"
#include "server/window/GraphicsRenderProgress.h"
#include "server/window/GraphicsScene.h"
#include "server/window/ProgressModel.h"
#include "server/window/tests/CountingPaintDevice.h"
#include "server/window/tests/WindowTestSupport.h"

#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace WindowTesting;

namespace {

TEST(ProgressModel, StartsIndeterminateAndFinishesOnce)
{
    ProgressModel model;
    // A new model is indeterminate and reports a fraction of 1.0. Turning that off brings the
    // fraction to 0.0 and signals once, since the second identical call changes nothing.
    EXPECT_DOUBLE_EQ(model.fraction(), 1.0);
    QSignalSpy indeterminate(&model, &ProgressModel::indeterminateChanged);
    model.setIndeterminate(false);
    model.setIndeterminate(false);
    EXPECT_EQ(indeterminate.count(), 1);
    EXPECT_DOUBLE_EQ(model.fraction(), 0.0);

    QSignalSpy finished(&model, &ProgressModel::finished);
    QSignalSpy value(&model, &ProgressModel::currentValueChanged);
    // These steps rely on a default maximum of 1: 0.5 gives a fraction of 0.5, and 1.0 reaches the
    // end and emits finished.
    model.setCurrentValue(0.5);
    EXPECT_DOUBLE_EQ(model.fraction(), 0.5);
    model.setCurrentValue(1.0);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(model.isFinished());
    EXPECT_DOUBLE_EQ(model.fraction(), 1.0);
    // Going past the maximum does not finish a second time. The value signals come from 0.5, 1.0
    // and the first 1.5; repeating 1.5 adds none, hence three.
    model.setCurrentValue(1.5);
    model.setCurrentValue(1.5);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(value.count(), 3);

    // Becoming indeterminate clears the finish without a signal of its own.
    model.setIndeterminate(true);
    EXPECT_FALSE(model.isFinished());
    // An indeterminate model never finishes.
    model.setCurrentValue(5.0);
    EXPECT_EQ(finished.count(), 1);

    // A maximum of 0 leaves nothing to go instead of dividing by zero.
    model.setIndeterminate(false);
    model.reset();
    model.setMaximum(0.0);
    EXPECT_DOUBLE_EQ(model.fraction(), 1.0);
}

TEST(ProgressModelRender, KeepsTheMaximumAtElapsedPlusRemaining)
{
    ProgressModelRender model;
    model.setIndeterminate(false);
    model.setRemaining(30);
    model.addElapsed(90);
    EXPECT_DOUBLE_EQ(model.maximum(), 120);
    EXPECT_DOUBLE_EQ(model.currentValue(), 90);
    QSignalSpy finished(&model, &ProgressModel::finished);
    // Elapsed time does not use up the remaining time: 120 elapsed plus the unchanged 30 gives a
    // maximum of 150. The caller has to lower the remaining time itself.
    model.addElapsed(30);
    EXPECT_DOUBLE_EQ(model.maximum(), 150);
    EXPECT_DOUBLE_EQ(model.currentValue(), 120);
    // The maximum drops to 120 and now equals the value, yet the model is not finished. It takes a
    // further addElapsed(), which moves value and maximum to 122 together, to emit the signal.
    model.setRemaining(0);
    EXPECT_DOUBLE_EQ(model.maximum(), 120);
    EXPECT_EQ(finished.count(), 0);
    model.addElapsed(2);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_DOUBLE_EQ(model.currentValue(), 122);

    model.reset();
    EXPECT_DOUBLE_EQ(model.elapsed(), 0);
    EXPECT_DOUBLE_EQ(model.currentValue(), 0);
    EXPECT_FALSE(model.isFinished());
}

TEST(RemainingTimeText, PicksTheFirstUnitThatHoldsTheRoundedUpMagnitude)
{
    // Each limit belongs to the smaller unit: 60 is still seconds and 3600 still minutes, while 61
    // / 60 rounds up to 2 minutes and 3601 to 2 hours. For -150 the expected 2 fits rounding -2.5
    // up to -2 and dropping the sign; rounding the bare magnitude would give 3.
    struct Case
    {
        double seconds;
        const char* number;
        const char* miniUnit;
        const char* ringUnit;
    };
    for (const Case& c : {Case{59.9, "59", "", "sec"}, Case{60, "60", "", "sec"}, Case{61, "2", "min", "min"},
                          Case{3600, "60", "min", "min"}, Case{3601, "2", "hr", "hours"},
                          Case{86400, "24", "hr", "hours"}, Case{90000, ">1", "day", "day"},
                          Case{-150, "2", "min", "min"}, Case{0, "0", "", "sec"}}) {
        const RemainingTimeText mini = GraphicsRenderProgressMini::timeText(c.seconds);
        EXPECT_EQ(mini.number, c.number) << c.seconds;
        EXPECT_EQ(mini.unit, c.miniUnit) << c.seconds;
        // The ring passes whole seconds itself; the mini truncates first.
        const RemainingTimeText ring = GraphicsRenderProgress::timeText(std::trunc(c.seconds));
        EXPECT_EQ(ring.number, c.number) << c.seconds;
        EXPECT_EQ(ring.unit, c.ringUnit) << c.seconds;
    }
}

// Puts one mini item into a scene, with all four models still indeterminate. Tests call Render()
// to move them on to the counting stage.
class RenderProgressTest : public ::testing::Test
{
protected:
    RenderProgressTest()
    {
        scene.setSceneRect(0, 0, 800, 600);
        // The models are passed in ring order, so quality index i goes with quality[i]. The scene
        // owns the item from addItem() on; a test may delete it only after taking it out of the
        // scene or while nothing else will use it.
        mini = new GraphicsRenderProgressMini(nullptr, &quality[0], &quality[1], &quality[2], &sync);
        mini->setPos(100, 550);
        scene.addItem(mini);
    }

    // Sync done and the quality models counting down.
    void Render(double remaining)
    {
        // A value of 100 against a maximum of 100 finishes the sync. The maximum is set first so
        // that the value is measured against the right end.
        sync.setIndeterminate(false);
        sync.setMaximum(100);
        sync.setCurrentValue(100);
        for (ProgressModelRender& q : quality) {
            q.setIndeterminate(false);
            q.setRemaining(remaining);
            // On fresh models this leaves the value at 1 and the maximum at remaining + 1, so a
            // positive remaining time keeps them unfinished. Elapsed time adds up if Render() is
            // called again.
            q.addElapsed(1);
        }
    }

    // Counts the text draws made by paintButton() itself. It is called directly rather than
    // through the scene, so child items such as the pop-up's title and rings add nothing to the
    // count.
    int TextsDrawn()
    {
        CountingPaintDevice device;
        QPainter painter(&device);
        mini->paintButton(&painter);
        painter.end();
        return device.engine.texts;
    }

    // Item coordinates are mapped to scene coordinates because the mouse helpers take scene
    // positions.
    QPointF Centre(QGraphicsItem* item) const { return item->mapToScene(item->boundingRect().center()); }

    // Members are destroyed in reverse order, so the models go before the scene and the mini item
    // it owns. The items must therefore survive losing their models, which a later test checks
    // directly.
    GraphicsScene scene;
    ProgressModelRender quality[3];
    ProgressModel sync;
    GraphicsRenderProgressMini* mini;
};

TEST_F(RenderProgressTest, TheMiniItemDrawsTheTimeTextOnlyWhenNotCompact)
{
    EXPECT_EQ(mini->size(), QSizeF(26, 26));
    Render(100);
    mini->setQuality(QualityMid);
    EXPECT_EQ(TextsDrawn(), 1);
    mini->setCompact(true);
    EXPECT_EQ(mini->size(), QSizeF(18, 18));
    EXPECT_EQ(TextsDrawn(), 0);
    mini->setCompact(false);
    EXPECT_EQ(TextsDrawn(), 1);
    // Reached: a check mark and no text.
    quality[1].setRemaining(0);
    // Render() left 1 elapsed, so this makes the value 2 of 2. The call is needed because
    // setRemaining(0) alone does not finish the model.
    quality[1].addElapsed(1);
    ASSERT_TRUE(quality[1].isFinished());
    EXPECT_EQ(TextsDrawn(), 0);
    // Syncing again: the spinner, no text.
    sync.setIndeterminate(true);
    EXPECT_EQ(TextsDrawn(), 0);
}

TEST_F(RenderProgressTest, SetQualityFollowsThatRingsModelAndIgnoresOtherValues)
{
    // The spy starts before the first selection, so the one expected signal is the change to index
    // 2. Selecting 2 again further down must not add another.
    QSignalSpy selected(mini, &GraphicsRenderProgressMini::qualitySelected);
    mini->setQuality(2);
    EXPECT_EQ(mini->qualityModel(), &quality[2]);
    EXPECT_TRUE(mini->popUp()->progressItem(2)->isSelected());
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<QualityMode>(), QualityHigh);
    // The quality model is indeterminate: the spinner turns.
    EXPECT_EQ(mini->spinAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(mini->pulseAnimation()->currentTime(), 2000);

    // Values on both sides of the range 0 to 2 are tried. The selection has to stay as it was
    // rather than be clamped to the nearest ring.
    for (int bad : {-1, 3, 99}) {
        mini->setQuality(bad);
        EXPECT_EQ(mini->quality(), 2) << bad;
    }
    mini->setQuality(2);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(mini->popUp()->progressItem(3), nullptr);

    // The sync model is still indeterminate here, so the spin animation's state follows the
    // selected quality model and not the sync model.
    quality[2].setIndeterminate(false);
    EXPECT_EQ(mini->spinAnimation()->state(), QAbstractAnimation::Stopped);
}

TEST_F(RenderProgressTest, ThePulseRestartsTheWatchdogWhichLeavesItAtFull)
{
    Render(500);
    mini->setQuality(0);
    // Moving the pulse by hand changes its value, which is what starts the watchdog; no event loop
    // has to run for it.
    mini->pulseAnimation()->setCurrentTime(500);
    EXPECT_LT(mini->pulseValue(), 1.0f);
    EXPECT_TRUE(mini->watchdog()->isActive());
    EXPECT_EQ(mini->watchdog()->interval(), 10000);
    // The slot is invoked by name instead of waiting 10000 ms. Both objects live in the same
    // thread, so the call is direct and its effect can be checked on the next line. Renaming the
    // slot breaks this call without a compile error.
    mini->watchdog()->stop();
    QMetaObject::invokeMethod(mini, "_watchdogFiredSlot");
    EXPECT_EQ(mini->pulseAnimation()->state(), QAbstractAnimation::Stopped);
    EXPECT_FLOAT_EQ(mini->pulseValue(), 1.0f);
}

TEST_F(RenderProgressTest, TheRingsActAsOneRadioGroup)
{
    // The first selection is made before the spy exists, so the spy counts only changes that come
    // from clicks.
    mini->setQuality(0);
    Click(scene, Centre(mini)); // opens the pop-up
    GraphicsRenderProgressPopUp* popUp = mini->popUp();
    ASSERT_TRUE(popUp->isPopUpVisible());
    EXPECT_TRUE(scene.hasPopup(popUp));
    QSignalSpy selected(mini, &GraphicsRenderProgressMini::qualitySelected);

    GraphicsRenderProgress* rings[3] = {popUp->progressItem(0), popUp->progressItem(1), popUp->progressItem(2)};
    // The point (45, 60) is the middle of the 90 wide ring and lies above the radio button, which
    // starts at y = 120. The click therefore tests the ring itself.
    Click(scene, rings[2]->mapToScene(45, 60));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_FALSE(rings[0]->isSelected());
    EXPECT_FALSE(rings[1]->isSelected());
    EXPECT_TRUE(rings[2]->isSelected());
    EXPECT_TRUE(rings[2]->radioButton()->isOn());
    EXPECT_FALSE(rings[0]->radioButton()->isOn());
    EXPECT_EQ(rings[2]->state(), GraphicsButton::StateHover);
    EXPECT_EQ(mini->quality(), 2);
    EXPECT_TRUE(popUp->isPopUpVisible()); // a press inside keeps it open

    // The selected ring and its radio button change nothing.
    Click(scene, rings[2]->mapToScene(45, 60));
    // Clicking a radio button that is already on must not switch it off, or the group would be
    // left without a selection.
    Click(scene, Centre(rings[2]->radioButton()));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_TRUE(rings[2]->isSelected());
    EXPECT_TRUE(rings[2]->radioButton()->isOn());

    // Another ring's radio button selects that ring.
    Click(scene, Centre(rings[1]->radioButton()));
    EXPECT_EQ(mini->quality(), 1);
    EXPECT_TRUE(rings[1]->isSelected());
    EXPECT_FALSE(rings[2]->isSelected());
    EXPECT_FALSE(rings[2]->radioButton()->isOn());
}

TEST_F(RenderProgressTest, ThePopUpSitsAboveTheItemAndClosesOnAPressElsewhere)
{
    GraphicsRenderProgressPopUp* popUp = mini->popUp();
    EXPECT_FALSE(popUp->isVisible());
    EXPECT_TRUE(scene.hasPopupAnchor(mini));
    const QRectF bounds = popUp->boundingRect();
    // The position is relative to the item: the pop-up's bottom edge ends 5 above the item's top
    // edge, whatever the pop-up's height.
    EXPECT_EQ(popUp->pos(), QPointF(15, -bounds.height() - 5));
    // Three rings of 90 from x = 25, five apart, and 25 to spare.
    EXPECT_EQ(bounds.width(), 25 + 3 * 90 + 2 * 5 + 25);
    // The second ring starts at 25 + 90 + 5 = 120.
    EXPECT_EQ(popUp->progressItem(1)->pos().x(), 120);
    EXPECT_EQ(popUp->titleLabel()->text(), "Picture Development Timer");

    Click(scene, Centre(mini));
    EXPECT_TRUE(popUp->isVisible());
    Click(scene, Centre(mini)); // the item is an anchor: its own click closes it
    EXPECT_FALSE(popUp->isVisible());
    EXPECT_FALSE(scene.hasPopup(popUp));
    Click(scene, Centre(mini));
    // The press alone has to close the pop-up, so the checks come before the release.
    Press(scene, {700, 100});
    EXPECT_FALSE(popUp->isVisible());
    EXPECT_FALSE(scene.hasPopup(popUp));
    Release(scene, {700, 100});

    // Leaving the scene takes the anchor along.
    scene.removeItem(mini);
    EXPECT_FALSE(scene.hasPopupAnchor(mini));
    // After removeItem() the test owns the item. Adding it to another scene must register the
    // anchor there, and deleting it must take the anchor out again.
    GraphicsScene other;
    other.addItem(mini);
    EXPECT_TRUE(other.hasPopupAnchor(mini));
    delete mini;
    EXPECT_FALSE(other.hasPopupAnchor(mini));
}

TEST_F(RenderProgressTest, ARingSpinsWhileItsModelIsIndeterminate)
{
    GraphicsRenderProgress* ring = mini->popUp()->progressItem(1);
    EXPECT_EQ(ring->model(), &quality[1]);
    EXPECT_EQ(ring->spinAnimation()->state(), QAbstractAnimation::Running);
    quality[1].setIndeterminate(false);
    EXPECT_EQ(ring->spinAnimation()->state(), QAbstractAnimation::Stopped);
    ring->spinAnimation()->setCurrentTime(250);
    // The height is 120 for the ring plus 22 for the radio button below it, which is centred at x
    // = (90 - 22) / 2 = 34.
    EXPECT_EQ(ring->size(), QSizeF(90, 22 + 120));
    EXPECT_EQ(ring->radioButton()->pos(), QPointF((90 - 22) / 2.0, 120));
    ring->setModel(nullptr);
    EXPECT_EQ(ring->spinAnimation()->state(), QAbstractAnimation::Stopped);

    // A model that goes before the ring leaves it spinning without one, not dangling.
    auto* shortLived = new ProgressModelRender;
    shortLived->setIndeterminate(false);
    ring->setModel(shortLived);
    // Ring and mini item share this model, so its deletion has to clear the pointer in both.
    // Painting them afterwards checks that a null model is handled.
    mini->setQualityModel(shortLived);
    delete shortLived;
    EXPECT_EQ(ring->model(), nullptr);
    EXPECT_EQ(mini->qualityModel(), nullptr);
    CountingPaintDevice device;
    QPainter painter(&device);
    ring->paintButton(&painter);
    mini->paintButton(&painter);
    painter.end();
    EXPECT_GT(device.engine.shapes, 0);
}


TEST_F(RenderProgressTest, EachStageOfARenderDrawsDifferently)
{
    // Rendered the way a view renders the scene: display children, highlights and all.
    auto picture = [&] {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        // The item is 26 wide and gets a margin of 7 on each side, so the 40 x 40 source fills the
        // 40 x 40 image without scaling.
        scene.render(&painter, QRectF(0, 0, 40, 40), mini->sceneBoundingRect().adjusted(-7, -7, 7, 7));
        // The painter has to end here, because its object would otherwise still be active on the
        // image when the lambda returns it.
        painter.end();
        return image;
    };
    mini->setQuality(0);
    const QImage spinner = picture();
    // Setting the animation time turns the spinner by a known step, so the difference from the
    // first picture does not depend on timing.
    mini->spinAnimation()->setCurrentTime(250);
    const QImage turned = picture();
    // Sync stands at 40 of 100 while the quality models are still indeterminate. Render() then
    // completes the sync, so the order of these steps matters.
    sync.setIndeterminate(false);
    sync.setMaximum(100);
    sync.setCurrentValue(40);
    const QImage syncing = picture();
    Render(100);
    const QImage counting = picture();
    quality[0].setRemaining(0);
    quality[0].addElapsed(1);
    const QImage reached = picture();
    const std::vector<std::pair<const char*, QImage>> stages = {
        {"spinner", spinner}, {"turned", turned}, {"syncing", syncing}, {"counting", counting}, {"reached", reached}};
    for (size_t i = 0; i < stages.size(); ++i) {
        EXPECT_NE(stages[i].second, QImage(40, 40, QImage::Format_ARGB32_Premultiplied)) << stages[i].first;
        // Starting at i + 1 compares each pair of stages once, ten comparisons for the five
        // pictures.
        for (size_t j = i + 1; j < stages.size(); ++j)
            EXPECT_NE(stages[i].second, stages[j].second) << stages[i].first << " and " << stages[j].first;
    }

    // The pop-up and its rings paint in every state too (an open pop-up over the bar).
    Click(scene, mini->mapToScene(13, 13));
    QImage popUp(400, 300, QImage::Format_ARGB32_Premultiplied);
    popUp.fill(Qt::black);
    QPainter painter(&popUp);
    scene.render(&painter, QRectF(0, 0, 400, 300), mini->popUp()->sceneBoundingRect());
    painter.end();
    EXPECT_NE(popUp.pixel(200, 20), QColor(Qt::black).rgba());
}

}
