/*
 * Checks what the view lays over its picture: coach mark pages, info bubbles and the frame that
 * flies into the folder button when a picture is saved. Each test starts from the fixture's fresh
 * 640 x 480 view and acts through the view's calls, through clicks, or by emitting an item's
 * signal in place of the user. The three overlays are linked by state in the view: a visible coach
 * mark layer holds bubbles back, and the size class decides whether layers and bubbles may show.
 * The animation is set to chosen times, so nothing here waits for a clock.
 */
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsCoachmark.h"
#include "server/window/GraphicsReticle.h"
#include "server/window/GraphicsSlider.h"
#include "server/window/GraphicsView.h"
#include "server/window/tests/GraphicsViewFixture.h"
#include "server/window/tests/WindowTestSupport.h"

#include <QBitArray>
#include <QGraphicsSimpleTextItem>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QStyleOptionGraphicsItem>

#include <gtest/gtest.h>

using namespace WindowTesting;

namespace {

// A set bit means the page was seen before and must not be built again, so Seen(false, true, true)
// asks for page 0 alone.
QBitArray Seen(bool page0, bool page1, bool page2)
{
    QBitArray seen(3);
    seen.setBit(0, page0);
    seen.setBit(1, page1);
    seen.setBit(2, page2);
    return seen;
}

// Lists the texts in the order of the layer's marks, so that one comparison covers their number,
// wording and order.
QStringList Texts(GraphicsCoachmarkLayer* layer)
{
    QStringList texts;
    for (GraphicsCoachmark* mark : layer->coachmarks())
        texts << mark->textItem()->text();
    return texts;
}

using OverlayTest = GraphicsViewTest;

// ---- Coach marks ----

TEST_F(OverlayTest, PagesAlreadySeenBuildNothing)
{
    QSignalSpy displayed(view.get(), &GraphicsView::coachmarkLayerDisplayed);
    view->showCoachmarks(Seen(true, true, true));
    EXPECT_EQ(view->coachmarkLayers(), (QVector<GraphicsCoachmarkLayer*>{nullptr, nullptr, nullptr}));
    EXPECT_EQ(displayed.count(), 0);
    // The vector of null pointers would not reveal a layer that was built and then forgotten, so
    // the scene itself is searched too.
    for (QGraphicsItem* item : view->graphicsScene()->items())
        EXPECT_EQ(dynamic_cast<GraphicsCoachmarkLayer*>(item), nullptr);
}

TEST_F(OverlayTest, UnseenPagesAreBuiltInTheOrderZeroTwoOne)
{
    QSignalSpy displayed(view.get(), &GraphicsView::coachmarkLayerDisplayed);
    view->showCoachmarks(Seen(false, false, false));
    // Building a page already reports it, although the layers are still hidden. The signals give
    // the order of building, 0, 2, 1, while the vector below is indexed by page number.
    ASSERT_EQ(displayed.count(), 3);
    EXPECT_EQ(displayed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(displayed.at(1).at(0).toInt(), 2);
    EXPECT_EQ(displayed.at(2).at(0).toInt(), 1);

    const QVector<GraphicsCoachmarkLayer*> layers = view->coachmarkLayers();
    ASSERT_EQ(layers.size(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(layers[i], nullptr);
        EXPECT_EQ(layers[i]->index(), i);
        EXPECT_EQ(layers[i]->scene(), view->graphicsScene());
        EXPECT_FALSE(layers[i]->isVisible());
    }
    EXPECT_EQ(Texts(layers[0]), (QStringList{"Picture quality will improve as you wait",
                                             "Move this box and\nthe picture brightness\nwill adjust to that area",
                                             "Click to take a\npicture at any time"}));
    EXPECT_EQ(Texts(layers[2]), (QStringList{"Drag to adjust focus blur", "Drag to focus",
                                             "Unlink to control\nfocus and exposure\nseparately"}));
    EXPECT_EQ(Texts(layers[1]),
              (QStringList{"Click to \"lock\"\nthe scene in\nplace. You can\ncontinue working\nin Hexloft\nwhile the "
                           "picture\nprocesses",
                           "Click to see\nyour pictures", "Click arrow to\nchange where your\npictures are saved"}));

    // Marks follow their controls; the first mark of page 0 points nowhere.
    const QList<GraphicsCoachmark*> page0 = layers[0]->coachmarks();
    EXPECT_EQ(page0[0]->followObject(), nullptr);
    EXPECT_EQ(page0[1]->followObject(), view->exposureReticle());
    EXPECT_EQ(page0[2]->followObject(), view->shutter());
    const QList<GraphicsCoachmark*> page2 = layers[2]->coachmarks();
    EXPECT_EQ(page2[0]->followObject(), view->slider()->thumb());
    EXPECT_EQ(page2[2]->followObject(), view->focusReticle());
    const QList<GraphicsCoachmark*> page1 = layers[1]->coachmarks();
    EXPECT_EQ(page1[0]->followObject(), view->sceneLockButton());
    EXPECT_EQ(page1[1]->followObject(), view->folderButton());
    EXPECT_EQ(page1[2]->followObject(), view->folderChooserButton());

    // Only unseen pages are built.
    view->showCoachmarks(Seen(true, false, true));
    // The second call starts over: pages 0 and 2, built by the first call, have lost their layers.
    EXPECT_EQ(view->coachmarkLayers()[0], nullptr);
    EXPECT_NE(view->coachmarkLayers()[1], nullptr);
    EXPECT_EQ(view->coachmarkLayers()[2], nullptr);
}

TEST_F(OverlayTest, EachPageShowsOnItsTriggerAndIsReportedTwice)
{
    view->showCoachmarks(Seen(false, false, false));
    // The spy is attached after showCoachmarks(), which leaves out the reports made while
    // building. What it counts is the second report of each page, sent when the page shows.
    QSignalSpy displayed(view.get(), &GraphicsView::coachmarkLayerDisplayed);
    QSignalSpy dismissed(view.get(), &GraphicsView::coachmarkLayerDismissed);
    const QVector<GraphicsCoachmarkLayer*> layers = view->coachmarkLayers();

    view->setImage(TestPicture(40, 30, Qt::red, Qt::blue));
    EXPECT_TRUE(layers[0]->isVisible());
    EXPECT_FALSE(layers[1]->isVisible());
    EXPECT_FALSE(layers[2]->isVisible());
    ASSERT_EQ(displayed.count(), 1);
    EXPECT_EQ(displayed.at(0).at(0).toInt(), 0);
    EXPECT_TRUE(view->isCoachmarkLayerDisplayed());

    // Stands in for the user closing the page. The view then clears the page's slot, so the copied
    // pointer layers[0] is not used again below.
    emit layers[0]->dismissed(layers[0]);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(view->coachmarkLayers()[0], nullptr);
    EXPECT_FALSE(view->isCoachmarkLayerDisplayed());

    // The shutter is disabled during a sync, so the sync has to end before the click further down
    // can trigger page 1. The slider change before it is the trigger of page 2.
    view->setSyncing(false);
    view->slider()->setValue(0.5f);
    EXPECT_TRUE(layers[2]->isVisible());
    EXPECT_EQ(displayed.last().at(0).toInt(), 2);
    Click(*view->graphicsScene(), view->shutter()->sceneBoundingRect().center());
    EXPECT_TRUE(layers[1]->isVisible());
    EXPECT_EQ(displayed.last().at(0).toInt(), 1);
}

TEST_F(OverlayTest, LayersLearnTheSizeClassAndStayHiddenInTheSmallOnes)
{
    view->showCoachmarks(Seen(false, true, true));
    GraphicsCoachmarkLayer* layer = view->coachmarkLayers()[0];
    // 400 wide is the small class. The picture that arrives there does not use up page 0's
    // trigger: after the return to 640 the next picture shows the layer.
    view->resize(400, 300);
    view->setImage(TestPicture(40, 30, Qt::red, Qt::blue));
    EXPECT_FALSE(layer->isVisible());
    EXPECT_FALSE(view->isCoachmarkLayerDisplayed());
    view->resize(640, 480);
    view->setImage(TestPicture(40, 30, Qt::red, Qt::blue));
    EXPECT_TRUE(layer->isVisible());
}

TEST_F(OverlayTest, NewCoachmarksReplaceTheOldLayers)
{
    view->showCoachmarks(Seen(false, true, true));
    // A QPointer turns null when its object is destroyed. No event loop runs before the check, so
    // the old layer has to be gone by the time showCoachmarks() returns; a deferred delete would
    // fail here.
    QPointer<GraphicsCoachmarkLayer> old = view->coachmarkLayers()[0];
    view->setImage(TestPicture(40, 30, Qt::red, Qt::blue));
    ASSERT_TRUE(view->isCoachmarkLayerDisplayed());
    view->showCoachmarks(Seen(true, true, true));
    EXPECT_TRUE(old.isNull());
    // The replaced layer no longer holds the notices back.
    EXPECT_FALSE(view->isCoachmarkLayerDisplayed());
}

// ---- Info bubbles ----

TEST_F(OverlayTest, BatteryBubblesAppearAtTheirControls)
{
    GraphicsInfoBubble* atPin = view->batteryBubbleAtPin();
    GraphicsInfoBubble* atLock = view->batteryBubbleAtSceneLock();
    EXPECT_FALSE(atPin->isVisible());
    EXPECT_FALSE(atLock->isVisible());
    EXPECT_EQ(atPin->titleItem()->text(), "You are on Battery");
    EXPECT_EQ(atLock->textItem()->text(), "With this feature turned on, your\nbattery may drain faster");
    // Both bubbles are still hidden, which makes isVisible() false for their children as well.
    // isVisibleTo() asks whether the button would show together with its bubble.
    EXPECT_TRUE(atLock->closeButton()->isVisibleTo(atLock));
    EXPECT_FALSE(view->folderBubble()->closeButton()->isVisibleTo(view->folderBubble()));

    // The flag chooses the place: true shows the bubble at the scene lock, false the one at the
    // pin.
    view->showBatteryWarning(true);
    EXPECT_TRUE(atLock->isVisible());
    EXPECT_FALSE(atPin->isVisible());
    view->showBatteryWarning(false);
    EXPECT_TRUE(atPin->isVisible());

    QSignalSpy dismissed(view.get(), &GraphicsView::infoBubbleDismissed);
    emit atPin->dismissed();
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(OverlayTest, NoBubbleInTheTinyClassOrWhileACoachmarkLayerShows)
{
    // 280 wide is the tiny class, where a request for a bubble is dropped. The later return to 640
    // starts from hidden bubbles.
    view->resize(280, 210);
    view->showBatteryWarning(true);
    view->showBatteryWarning(false);
    view->showFolderBubble("Saved", 3000);
    EXPECT_FALSE(view->batteryBubbleAtPin()->isVisible());
    EXPECT_FALSE(view->batteryBubbleAtSceneLock()->isVisible());
    EXPECT_FALSE(view->folderBubble()->isVisible());

    view->resize(640, 480);
    view->showCoachmarks(Seen(false, true, true));
    view->setImage(TestPicture(40, 30, Qt::red, Qt::blue));
    ASSERT_TRUE(view->isCoachmarkLayerDisplayed());
    view->showBatteryWarning(true);
    view->showFolderBubble("Saved", 3000);
    EXPECT_FALSE(view->batteryBubbleAtSceneLock()->isVisible());
    EXPECT_FALSE(view->folderBubble()->isVisible());

    // With the layer dismissed, the same request that was just refused goes through.
    GraphicsCoachmarkLayer* layer = view->coachmarkLayers()[0];
    emit layer->dismissed(layer);
    view->showFolderBubble("Saved", 3000);
    EXPECT_TRUE(view->folderBubble()->isVisible());
}

TEST_F(OverlayTest, TheFolderBubbleStandsOnTheBackingAndStaysInsideTheScene)
{
    GraphicsInfoBubble* bubble = view->folderBubble();
    const double folderX = view->folderButton()->scenePos().x();
    // The top edge of the shutter's backing in the scene.
    const double backingTop = view->shutterBacking()->scenePos().y();

    view->showFolderBubble("Saved", 3000);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->textItem()->text(), "Saved");
    EXPECT_DOUBLE_EQ(bubble->x(), folderX - 10);
    EXPECT_DOUBLE_EQ(bubble->y() + bubble->bubbleRect().height(), backingTop);

    // Wider than the room right of the folder: pushed left until it touches the right edge.
    QString text = "Saved";
    // Grows the text until the bubble no longer fits between its usual x and the right edge. At
    // this size the folder stands at x 351, so the bubble starts at 341 and has 299 pixels.
    // setText() with relayout() gives the new width without showing the bubble.
    while (true) {
        text += " to a folder";
        bubble->setText(text);
        bubble->relayout();
        if (bubble->bubbleRect().width() > 640 - (folderX - 10))
            break;
    }
    // The bubble must still be narrower than the scene, or the check below would meet the case
    // that ends at x = 0 instead of the push to the left.
    ASSERT_LT(bubble->bubbleRect().width(), 640);
    view->showFolderBubble(text, 3000);
    EXPECT_DOUBLE_EQ(bubble->x(), 640 - bubble->bubbleRect().width());

    // Wider than the whole scene: at x = 0.
    view->showFolderBubble(text + text + text + text, 3000);
    ASSERT_GT(bubble->bubbleRect().width(), 640);
    EXPECT_DOUBLE_EQ(bubble->x(), 0);
}

// ---- Image-save animation ----

TEST_F(OverlayTest, TheImposterRestsInvisibleOnTheFolderButton)
{
    ImageSaveImposter* imposter = view->imposter();
    // A tween of 1 is the end of the flight and also the resting state: the frame lies on the
    // folder button with opacity 0, so it can stay in the scene between saves.
    EXPECT_FLOAT_EQ(view->imageSaveImposterTween(), 1.0f);
    EXPECT_EQ(imposter->pos(), view->folderButton()->sceneBoundingRect().topLeft());
    EXPECT_EQ(imposter->boundingRect(), QRectF(QPointF(0, 0), view->folderButton()->size()));
    EXPECT_DOUBLE_EQ(imposter->paintOpacity(), 0.0);

    // The folder moves with the layout, and the resting frame with it.
    view->resize(1024, 768);
    EXPECT_EQ(imposter->pos(), view->folderButton()->sceneBoundingRect().topLeft());
}

TEST_F(OverlayTest, AtTheStartTheImposterFramesTheWholeScene)
{
    view->setImageSaveImposterTween(0.0f);
    ImageSaveImposter* imposter = view->imposter();
    EXPECT_EQ(imposter->pos(), QPointF(0, 0));
    EXPECT_EQ(imposter->boundingRect(), QRectF(0, 0, 640, 480));
    EXPECT_DOUBLE_EQ(imposter->penWidth(), 10.0);
    EXPECT_DOUBLE_EQ(imposter->paintOpacity(), 1.0);

    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionGraphicsItem option;
    // Painted straight into an image, without the scene. The item stands at (0, 0), so its
    // coordinates are the image's pixels.
    imposter->paint(&painter, &option, nullptr);
    painter.end();
    // A 10-pixel frame centred on the rectangle inset by 5: pixels 0 to 9 from each edge.
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    // Pairs on both sides of each inner edge fix the frame's width: 9 is white and 10 black at the
    // left and top, 630 white and 629 black at the right, 470 white and 469 black at the bottom.
    // The corner pixels need square joins; round ones would leave them black.
    const struct
    {
        int x, y;
        QColor colour;
    } pixels[] = {{0, 0, white},     {9, 240, white},   {10, 240, black}, {639, 479, white}, {630, 240, white},
                  {629, 240, black}, {320, 9, white},   {320, 10, black}, {320, 470, white}, {320, 469, black},
                  {320, 240, black}, {639, 0, white}};
    for (const auto& p : pixels)
        EXPECT_EQ(image.pixelColor(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST_F(OverlayTest, TheAnimationFliesTheFrameIntoTheFolderIn500Ms)
{
    view->playImageSaveTween();
    QPropertyAnimation* animation = view->imageSaveAnimation();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 500);
    Step(animation, 0);
    EXPECT_FLOAT_EQ(view->imageSaveImposterTween(), 0.0f);

    // Step() takes a time from the start of the animation, not an advance, so the later call with
    // 50 goes back to an early moment.
    Step(animation, 250);
    ImageSaveImposter* imposter = view->imposter();
    const QRectF folder = view->folderButton()->sceneBoundingRect();
    // t = 0.5: the size curve and the x curve stand at 0.59375, the y curve at 0.125.
    EXPECT_NEAR(imposter->pos().x(), folder.x() * 0.59375, 1e-3);
    EXPECT_NEAR(imposter->pos().y(), folder.y() * 0.125, 1e-3);
    // The width shrinks towards the folder's as the size curve rises: 1 - 0.59375 = 0.40625 of the
    // difference is left. With a 20-wide folder button that is 620 * 0.40625 + 20 = 271.875.
    EXPECT_NEAR(imposter->boundingRect().width(), (640 - folder.width()) * 0.40625 + folder.width(), 1e-3);
    // The pen thins evenly, from 10 to 5 at half time, while the opacity has lost just an eighth
    // by then.
    EXPECT_NEAR(imposter->penWidth(), 5.0, 1e-6);
    EXPECT_NEAR(imposter->paintOpacity(), 0.875, 1e-6);

    // Early on the frame rises above the view before dropping into the folder.
    Step(animation, 50);
    EXPECT_LT(imposter->pos().y(), 0);

    // Without a time, Step() runs the animation to its end, which must give the resting state
    // again.
    Step(animation);
    EXPECT_FLOAT_EQ(view->imageSaveImposterTween(), 1.0f);
    EXPECT_EQ(imposter->pos(), folder.topLeft());
    EXPECT_DOUBLE_EQ(imposter->paintOpacity(), 0.0);

    // Playing again starts over from the whole scene.
    view->playImageSaveTween();
    Step(animation, 0);
    EXPECT_EQ(imposter->boundingRect(), QRectF(0, 0, 640, 480));
    animation->stop();
}

}
