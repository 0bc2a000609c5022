/*
 * Tests the whole view as its window uses it: size classes and layout, the picture and how it is
 * painted, the linked and separate reticles, and the signals of the controls. The fixture builds a
 * shown 640 x 480 view for each test, with progress models and a worker that records statistics
 * events. A new view waits for a picture and counts as syncing, which keeps some controls
 * disabled, so tests that click on them call ShowPicture() first. Positions are scene coordinates,
 * which match the view's pixels, while reticle centres are passed and reported as fractions of the
 * view's size.
 */
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsCoachmark.h"
#include "server/window/GraphicsIcon.h"
#include "server/window/GraphicsLabel.h"
#include "server/window/GraphicsPopUpButton.h"
#include "server/window/GraphicsRenderProgress.h"
#include "server/window/GraphicsReticle.h"
#include "server/window/GraphicsSlider.h"
#include "server/window/GraphicsView.h"
#include "server/window/tests/CountingPaintDevice.h"
#include "server/window/tests/GraphicsViewFixture.h"
#include "server/window/tests/WindowTestSupport.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using namespace WindowTesting;

namespace {

// ---- Size classes ----

TEST_F(GraphicsViewTest, WidthsChooseTheSizeClassAtItsBounds)
{
    // Each pair stands on both sides of a bound, and the bound itself belongs to the larger class:
    // 800 is still 0, 799 is 1. The height stays at 400 throughout, so the width alone makes the
    // difference.
    const struct
    {
        int width;
        int configuration;
    } cases[] = {{1024, 0}, {800, 0}, {799, 1}, {550, 1}, {549, 2}, {300, 2}, {299, 3}, {240, 3}};
    for (const auto& c : cases) {
        view->resize(c.width, 400);
        EXPECT_EQ(view->viewConfiguration(), c.configuration) << c.width;
    }
}

TEST_F(GraphicsViewTest, TheFirstResizeAnnouncesTheClassEvenWhenItIsUnchanged)
{
    // Built and shown at 640: the class at build time is the same as after the first resize.
    ASSERT_EQ(configurations->count(), 1);
    // The fixture attaches this spy before show(), which is why the announcement from the first
    // resize is in it. After that the signal marks a change of class: 700 is still medium and adds
    // nothing, 500 is small and adds one.
    EXPECT_EQ(configurations->at(0).at(0).value<ViewConfiguration>(), ViewMedium);
    view->resize(700, 480);
    EXPECT_EQ(configurations->count(), 1);
    view->resize(500, 480);
    ASSERT_EQ(configurations->count(), 2);
    EXPECT_EQ(configurations->at(1).at(0).value<ViewConfiguration>(), ViewSmall);
}

TEST_F(GraphicsViewTest, TheTinyClassHidesTheBottomControlsAndTheLabels)
{
    // Held as plain items so that buttons, backing and labels go through one loop, both for hiding
    // and for coming back.
    const std::vector<QGraphicsItem*> hidden = {view->shutter(),          view->shutterBacking(),
                                                view->sceneLockButton(),  view->exposureEditorButton(),
                                                view->folderButton(),     view->folderChooserButton(),
                                                view->titleLabel(),       view->statusLabel()};
    view->resize(280, 210);
    // isVisibleTo() with the item's own parent looks at the item's own state, so a hidden ancestor
    // could not pass for a hidden control.
    for (QGraphicsItem* item : hidden)
        EXPECT_FALSE(item->isVisibleTo(item->parentItem()));
    EXPECT_TRUE(view->slider()->isVisible());
    EXPECT_TRUE(view->renderProgressItem()->isVisible());
    view->resize(400, 300);
    for (QGraphicsItem* item : hidden)
        EXPECT_TRUE(item->isVisibleTo(item->parentItem()));
}

TEST_F(GraphicsViewTest, TheSmallClassesUseTheSmallImages)
{
    // 400 wide stands for the small class and 900 for the large one. The sizes feed the layout:
    // the shutter's width decides where the folder button and the scene lock go, as the layout
    // table shows.
    view->resize(400, 300);
    EXPECT_EQ(view->shutter()->size(), QSizeF(40, 40));
    EXPECT_EQ(view->folderButton()->size(), QSizeF(16, 16));
    EXPECT_EQ(view->sceneLockButton()->size(), QSizeF(18, 18));
    EXPECT_EQ(view->exposureEditorButton()->size(), QSizeF(18, 18));
    EXPECT_TRUE(view->renderProgressItem()->isCompact());
    view->resize(900, 600);
    EXPECT_EQ(view->shutter()->size(), QSizeF(52, 52));
    EXPECT_EQ(view->folderButton()->size(), QSizeF(20, 20));
    EXPECT_EQ(view->sceneLockButton()->size(), QSizeF(22, 22));
    EXPECT_EQ(view->exposureEditorButton()->size(), QSizeF(22, 22));
    EXPECT_FALSE(view->renderProgressItem()->isCompact());
}

// ---- Layout ----

TEST_F(GraphicsViewTest, LayoutTablesForFourSizes)
{
    // One row holds the expected geometry for one view size. The window buttons and the bottom bar
    // are given in view coordinates, the controls in the bottom bar relative to that bar.
    struct Expected
    {
        int w, h;
        // The close button starts 47 from the right edge and the other two follow at 33 each: for
        // 1024 that makes 977, 944 and 911.
        double close, maximise, minimise;
        // The bar is 30 high in the two larger classes and 20 in the two smaller ones, so 480
        // gives 450 and 300 gives 280.
        double barY;
        // Points relative to the bar. At 1024 the 52-wide shutter is centred at 512 - 26 = 486,
        // and y -22 lets it end with the bar's lower edge. The backing reaches 5 further left and
        // up. To the right come the folder at 486 + 52 + 5 = 543 and the chooser at 543 + 20 + 5 =
        // 568; to the left the scene lock at 486 - 22 - 5 = 459.
        QPointF shutter, backing, folder, chooser, lock, exposure, progress;
        // The width runs from statusX to 5 before the exposure button: 432 - 5 - 36 = 391 at 1024.
        // A statusX of -1 marks the tiny class, whose hidden controls are not checked.
        double statusX, statusWidth;
        // The slider ends 5 from the right edge, 819 + 200 = 1019 at 1024. In the tiny row the
        // middle would be 140, so 280 - 115 = 165 wins.
        double sliderX, sliderWidth, sliderY;
    };
    const Expected cases[] = {
        // The exposure button sits left of the scene lock, 5 apart; the status line ends 5 before it.
        {1024, 768, 977, 944, 911, 738, {486, -22}, {481, -27}, {543, 5}, {568, 5}, {459, 4}, {432, 4}, {5, 2}, 36,
         391, 819, 200, 1},
        {640, 480, 593, 560, 527, 450, {294, -22}, {289, -27}, {351, 5}, {376, 5}, {267, 4}, {240, 4}, {5, 2}, 36, 199,
         435, 200, 1},
        {400, 300, 353, 320, 287, 280, {180, -20}, {175, -25}, {225, 2}, {246, 0}, {157, 1}, {134, 1}, {5, 1}, 28, 101,
         285, 110, 1},
        // Tiny: the slider starts at the middle or 115 from the right, whichever lies further right.
        {280, 210, 233, 200, 167, 190, {120, -20}, {115, -25}, {}, {}, {}, {}, {5, 1}, -1, -1, 165, 110, 1},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.w);
        view->resize(e.w, e.h);
        EXPECT_EQ(view->closeButton()->pos(), QPointF(e.close, 0));
        EXPECT_EQ(view->maximizeButton()->pos(), QPointF(e.maximise, 0));
        EXPECT_EQ(view->minimizeButton()->pos(), QPointF(e.minimise, 0));
        EXPECT_EQ(view->titleBar()->boundingRect(), QRectF(0, 0, e.w, 26));
        EXPECT_EQ(view->bottomBar()->pos(), QPointF(0, e.barY));
        EXPECT_EQ(view->bottomBar()->boundingRect().size(), QSizeF(e.w, e.h - e.barY));
        EXPECT_EQ(view->shutter()->pos(), e.shutter);
        EXPECT_EQ(view->shutterBacking()->pos(), e.backing);
        EXPECT_EQ(view->renderProgressItem()->pos(), e.progress);
        // In the tiny row the points of the hidden controls are left empty, which would read as
        // (0, 0), so they must not be compared.
        if (e.statusX >= 0) {
            EXPECT_EQ(view->folderButton()->pos(), e.folder);
            EXPECT_EQ(view->folderChooserButton()->pos(), e.chooser);
            EXPECT_EQ(view->sceneLockButton()->pos(), e.lock);
            EXPECT_EQ(view->exposureEditorButton()->pos(), e.exposure);
            EXPECT_EQ(view->statusLabel()->x(), e.statusX);
            EXPECT_EQ(view->statusLabel()->boundingRect().width(), e.statusWidth);
        }
        EXPECT_EQ(view->slider()->pos(), QPointF(e.sliderX, e.sliderY));
        EXPECT_EQ(view->slider()->width(), e.sliderWidth);
        // The left group: pin, size pop-up, announcements, synchronise, 5 apart from x = 5.
        EXPECT_EQ(view->pinButton()->pos(), QPointF(5, 5));
        EXPECT_EQ(view->renderSizePopUp()->pos(), QPointF(26, -1));
        EXPECT_EQ(view->announcementButton()->x(), 59);
        // The announcement button's width is measured, not written down, and the synchronise
        // button follows 5 after it.
        EXPECT_EQ(view->syncButton()->x(), 59 + view->announcementButton()->boundingRect().width() + 5);
        // The splash logo is centred on the integer middle.
        EXPECT_EQ(view->splashItem()->pos(), QPointF(e.w / 2 - 107.5, e.h / 2 - 17.5));
    }
}

TEST_F(GraphicsViewTest, TheTitleIsCentredAndElidedOnlyPastTheRoomBesideTheLeftGroup)
{
    GraphicsLabel* title = view->titleLabel();
    EXPECT_EQ(title->text(), "Glintview");
    EXPECT_DOUBLE_EQ(title->x() + title->width() / 2, 320);

    const double leftGroupEnd = view->syncButton()->x() + view->syncButton()->boundingRect().width() + 5;
    // A centred title grows by the same amount on both sides, so the free space left of the middle
    // counts twice, less 10 for a margin. If the left group ended at 120, the room would be (320 -
    // 120) * 2 - 10 = 390.
    const double room = (640 / 2 - leftGroupEnd) * 2 - 10;
    QString text = "T";
    // Lengthens the title bit by bit until it passes the room. On the step that crosses the limit,
    // the last text that fitted is put back and checked, and then the longer one is set again for
    // the checks after the loop.
    while (title->naturalWidth() <= room) {
        const QString shorter = text;
        text += "itle ";
        title->setText(text);
        if (title->naturalWidth() > room) {
            // One step short of the room: shown whole at its natural width.
            title->setText(shorter);
            // The size has to change for a resize event to come, so the view goes one pixel wider
            // and back. That lays the title out again at 640, the width for which the room was
            // computed.
            view->resize(641, 480);
            view->resize(640, 480);
            EXPECT_EQ(title->width(), title->naturalWidth());
            EXPECT_EQ(title->shownText(), shorter);
            title->setText(text);
        }
    }
    view->resize(641, 480);
    view->resize(640, 480);
    // Now the title takes exactly the room, is shortened with dots, and is still centred at 320.
    EXPECT_DOUBLE_EQ(title->width(), room);
    EXPECT_NE(title->shownText(), text);
    EXPECT_TRUE(title->shownText().endsWith("..."));
    EXPECT_DOUBLE_EQ(title->x() + title->width() / 2, 320);
}

// ---- Picture ----

TEST_F(GraphicsViewTest, BeforeTheFirstPictureTheViewWaits)
{
    EXPECT_TRUE(view->isWaitingForPicture());
    EXPECT_TRUE(view->splashItem()->isVisible());
    EXPECT_FALSE(view->pictureItem()->isVisible());
    EXPECT_FALSE(view->reticleContainer()->isVisible());
    // Two conditions hold the controls back at this point, the missing picture and the sync that a
    // new view starts in. The following test lifts them one after the other.
    EXPECT_FALSE(view->shutter()->isEnabled());
    EXPECT_FALSE(view->syncButton()->isEnabled());
    EXPECT_TRUE(view->isSyncing());
    EXPECT_EQ(view->statusLabel()->frontLabel()->text(), "Syncing...");
}

TEST_F(GraphicsViewTest, TheFirstPictureEndsTheWaitAndAnEmptyOneStartsItAgain)
{
    QSignalSpy changed(view.get(), &GraphicsView::imageChanged);
    view->setImage(TestPicture(100, 100, Qt::red, Qt::blue));
    EXPECT_FALSE(view->isWaitingForPicture());
    EXPECT_FALSE(view->splashItem()->isVisible());
    EXPECT_TRUE(view->pictureItem()->isVisible());
    EXPECT_TRUE(view->reticleContainer()->isVisible());
    // The reticles start linked, so the linked one shows in place of the separate pair. All the
    // same, the hidden focus reticle is kept at the same position.
    EXPECT_TRUE(view->linkedReticle()->isVisible());
    EXPECT_FALSE(view->focusReticle()->isVisible());
    // The reticles start over the middle of the view.
    EXPECT_EQ(view->linkedReticle()->pos(), QPointF(320, 240));
    EXPECT_EQ(view->focusReticle()->pos(), QPointF(320, 240));
    EXPECT_TRUE(view->shutter()->isEnabled());
    // Still syncing: the synchronise button waits for the end of it.
    EXPECT_FALSE(view->syncButton()->isEnabled());
    view->setSyncing(false);
    EXPECT_TRUE(view->syncButton()->isEnabled());
    // A new sync disables both buttons, although the picture stays. The shutter became available
    // with the picture alone, so the start of a sync has to take it away again.
    view->setSyncing(true);
    EXPECT_FALSE(view->syncButton()->isEnabled());
    EXPECT_FALSE(view->shutter()->isEnabled());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(view->currentImage().size(), QSize(100, 100));

    // A null image means that there is no picture. The view drops the old one and shows the splash
    // again without emitting imageChanged, so the count stays at 1.
    view->setImage(QImage());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(view->isWaitingForPicture());
    EXPECT_TRUE(view->splashItem()->isVisible());
    EXPECT_FALSE(view->pictureItem()->isVisible());
    EXPECT_TRUE(view->currentImage().isNull());
}

TEST_F(GraphicsViewTest, TheFirstPictureAppliesTheStoredFocusFlagWithoutAStatisticsEvent)
{
    // Before a picture the flag is only stored: the focus reticle is not disabled yet.
    view->setFocusEnabled(true);
    // Both calls come before a picture: they store the flag, post nothing and leave the reticle as
    // it was.
    view->setFocusEnabled(false);
    EXPECT_TRUE(view->focusReticle()->isEnabled());
    EXPECT_TRUE(worker.posted.empty());
    // With the flag stored as true, the first picture applies it to the reticles. That is not a
    // choice made by the user now, so the worker's list must still be empty afterwards.
    view->setFocusEnabled(true);
    view->setImage(TestPicture(10, 10, Qt::red, Qt::blue));
    EXPECT_TRUE(view->focusReticle()->isEnabled());
    for (GraphicsReticle* reticle : {static_cast<GraphicsReticle*>(view->exposureReticle()),
                                     static_cast<GraphicsReticle*>(view->focusReticle()),
                                     static_cast<GraphicsReticle*>(view->linkedReticle())})
        EXPECT_TRUE(reticle->linkButton()->isVisibleTo(reticle));
    EXPECT_FALSE(view->linkedReticle()->willLink());
    EXPECT_TRUE(worker.posted.empty());

    view->setFocusEnabled(false);
    ASSERT_EQ(worker.posted.size(), 1u);
    // A reference into the worker's list. Another posted event may move the list's elements, so
    // everything is read from it before the flag changes again.
    const TalStats::Fields& fields = worker.posted[0].fields;
    EXPECT_EQ(fields.at("ec"), "focus");
    EXPECT_EQ(fields.at("ea"), "enable");
    EXPECT_EQ(fields.at("el"), "0");
    EXPECT_EQ(fields.count("ev"), 0u);
    EXPECT_EQ(worker.posted[0].target, 3);
    EXPECT_FALSE(worker.posted[0].synchronous);
    EXPECT_FALSE(view->focusReticle()->isEnabled());
    EXPECT_TRUE(view->linkedReticle()->willLink()) << "without blur the linked spot is the no-blur one";
    EXPECT_FALSE(view->linkedReticle()->linkButton()->isVisibleTo(view->linkedReticle()));

    // Setting the value already held posts nothing, so the next real change is event number two.
    view->setFocusEnabled(false);
    EXPECT_EQ(worker.posted.size(), 1u);
    view->setFocusEnabled(true);
    ASSERT_EQ(worker.posted.size(), 2u);
    EXPECT_EQ(worker.posted[1].fields.at("el"), "1");
}

TEST_F(GraphicsViewTest, APictureFillsTheHeightCentredWithItsFirstRowAtTheBottom)
{
    view->setImage(TestPicture(100, 100, Qt::red, Qt::blue));
    // The bars and reticles lie over the picture. At opacity 0 they leave the sampled pixels to
    // the picture and the black around it.
    view->setBarsOpacity(0);
    view->setReticlesOpacity(0);
    const QImage shot = view->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(640, 480));
    // 100 rows fill 480 pixels: the picture spans x 80 to 560.
    EXPECT_EQ(shot.pixelColor(320, 478), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(320, 470), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(320, 1), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(82, 240), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(557, 240), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(40, 240), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(600, 240), QColor(Qt::black));

    // The fit follows a resize.
    view->resize(800, 400);
    const QImage wider = view->grab().toImage();
    // At 800 x 400 the scale is 4, which puts the picture at x 200 to 600 and the red row at y 396
    // to 400. The samples at 195 and 205 stand on both sides of the left edge.
    EXPECT_EQ(wider.pixelColor(400, 398), QColor(Qt::red));
    EXPECT_EQ(wider.pixelColor(195, 200), QColor(Qt::black));
    EXPECT_EQ(wider.pixelColor(205, 200), QColor(Qt::blue));
}

// Every pass's picture repaints the whole view: the black background is filled once, not once
// more by the viewport's own background beneath it, and only around an opaque picture, which
// covers the rest (at 4K a whole-view fill at every pass). A translucent picture has the black
// beneath it. The 100 x 100 picture fills x 80 to 560 of the 640 x 480 view.
TEST_F(GraphicsViewTest, APictureIsPaintedOverOneFillOfTheView)
{
    for (const bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "translucent");
        QImage picture = TestPicture(100, 100, Qt::red, Qt::blue);
        if (!opaque)
            picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Converting an opaque picture leaves each alpha at 255, so one half-transparent pixel is
        // added to make it truly translucent. setPixel() stores the value as given, hence the
        // explicit premultiplying.
        if (!opaque)
            picture.setPixel(50, 50, qPremultiply(qRgba(0, 0, 255, 128)));
        view->setImage(picture);
        view->setSyncing(false);
        WindowTesting::CountingPaintDevice device;
        // QGraphicsView has its own render(), which hides the widget's. The qualified call paints
        // the widget as it would appear on screen, background included.
        view->QWidget::render(&device);
        // For the translucent picture the same single fill answers all four questions, since a
        // fill of the whole view also covers the parts. For the opaque one there is a fill for
        // each margin and none beneath the picture.
        EXPECT_EQ(device.engine.Covering(QRectF(view->rect())), opaque ? 0 : 1);
        EXPECT_EQ(device.engine.Covering(QRectF(80, 0, 480, 480)), opaque ? 0 : 1) << "under the picture";
        EXPECT_EQ(device.engine.Covering(QRectF(0, 0, 80, 480)), 1) << "left of the picture";
        EXPECT_EQ(device.engine.Covering(QRectF(560, 0, 80, 480)), 1) << "right of the picture";
        EXPECT_GE(device.engine.pixmaps, 1) << "the picture itself";
    }
}

// A pass's picture comes opaque RGB32 or premultiplied, in the format it is drawn in: the view takes
// it as it stands, never scanning a premultiplied one for alpha again (a whole 4K picture read on
// the window's thread, and an opaque one turned into RGB32). Plain ARGB32 is looked at as before.
TEST_F(GraphicsViewTest, APictureInTheFormatItIsDrawnInIsTakenAsItStands)
{
    const struct
    {
        QImage::Format given, shown;
    } cases[] = {
        {QImage::Format_RGB32, QImage::Format_RGB32},
        {QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32_Premultiplied},
        {QImage::Format_ARGB32, QImage::Format_RGB32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.given);
        QImage picture = TestPicture(64, 48, Qt::red, Qt::blue).convertToFormat(c.given);
        // The address of the pixels identifies the buffer. constBits() does not detach, so asking
        // for it causes no copy, and the same address after setImage() proves that the pixels were
        // not copied.
        const uchar* bits = picture.constBits();
        // Moved, not copied, so that the test keeps no share of the buffer. A second holder would
        // force a copy when opaque ARGB32 is turned into RGB32, and the address check below would
        // fail.
        view->setImage(std::move(picture));
        const QImage shown = view->currentImage();
        EXPECT_EQ(shown.format(), c.shown);
        EXPECT_EQ(shown.constBits(), bits) << "copied on the window's thread";
        EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 0, 0));
    }
}

// A picture at the view's own size is shown pixel for pixel, upside down (drawn a row at a time,
// where the flip would scale every pixel): the same pixels as the picture mirrored and laid over
// the black, opaque or translucent, in a whole paint and in a paint of part of the view; one
// pixel smaller or larger it is scaled as before.
TEST_F(GraphicsViewTest, APictureAtTheViewsSizeIsShownPixelForPixel)
{
    Build(320, 240);
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        // The first size equals the view and takes the row-by-row path. The other two are a pixel
        // off in height and are scaled, by 240 / 241 and 240 / 239, so an error in choosing the
        // path shows up next to the exact size.
        for (const QSize size : {QSize(320, 240), QSize(321, 241), QSize(300, 239)}) {
            SCOPED_TRACE(::testing::Message() << format << " " << size.width() << "x" << size.height());
            QImage picture(size, format);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    // In the premultiplied pass the alpha runs through the whole range from 0 to
                    // 255, so clear, partly transparent and opaque pixels all occur. The colours
                    // change with x and y, which makes a shifted or unflipped row visible.
                    const int a = format == QImage::Format_RGB32 ? 255 : (x * 7 + y) % 256;
                    picture.setPixel(x, y, qPremultiply(qRgba(x % 256, y % 256, (x + y) % 256, a)));
                }
            view->setImage(picture);
            view->setSyncing(false);
            // Hides what lies over the picture, since the grab is compared pixel by pixel with a
            // picture drawn alone.
            view->setBarsOpacity(0);
            view->setReticlesOpacity(0);
            const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // What the view draws: the picture mirrored, fitted to the height and centred, over black.
            QImage expected(view->size(), QImage::Format_RGB32);
            expected.fill(Qt::black);
            {
                // The inner block ends the painter before the image is read.
                QPainter painter(&expected);
                // The scale fits the height. At 300 x 239 it is 240 / 239, the width becomes about
                // 301.3, and the picture starts near x 9.4. At the view's own size the scale is 1
                // and the offset 0.
                const double s = double(view->height()) / size.height();
                painter.translate((view->width() - size.width() * s) / 2.0, 0);
                // The negative scale turns the picture over and the next translation brings it
                // back into view: picture row 0 ends up at the bottom and the last row at the top.
                painter.scale(s, -s);
                painter.translate(0, -size.height());
                painter.drawImage(0, 0, picture);
            }
            ASSERT_EQ(shot.size(), expected.size());
            EXPECT_EQ(shot, expected);
            if (size == view->size()) {
                // Every pixel its own: the first row at the bottom and, laid over black, a
                // premultiplied pixel shows its stored colour bytes.
                bool same = true;
                // Picture row y is compared with row 239 - y of the grab. Over black a
                // premultiplied pixel adds nothing to its colour, so the stored bytes stay as they
                // are and just the alpha becomes 255; a stored blue of 100 with alpha 128 shows as
                // 100.
                for (int y = 0; y < size.height() && same; ++y)
                    for (int x = 0; x < size.width() && same; ++x)
                        same = reinterpret_cast<const QRgb*>(shot.constScanLine(size.height() - 1 - y))[x] ==
                               (reinterpret_cast<const QRgb*>(picture.constScanLine(y))[x] | 0xff000000u);
                EXPECT_TRUE(same);
                // Odd numbers away from the edges, so that a paint of a part starts and ends in
                // the middle of the picture, both in x and in y.
                const QRect part(17, 33, 101, 57);
                EXPECT_EQ(view->grab(part).toImage().convertToFormat(QImage::Format_RGB32), expected.copy(part));
                // One plain copy per row, and only the rows of the part painted.
                WindowTesting::CountingPaintDevice whole;
                view->viewport()->render(&whole);
                // Each row is one draw, so a whole paint makes 240 of them and the part with its
                // 57 rows makes 57. A larger count for the part would mean that rows outside it
                // were drawn too.
                EXPECT_EQ(whole.engine.pixmaps, size.height());
                WindowTesting::CountingPaintDevice some;
                view->viewport()->render(&some, part.topLeft(), QRegion(part));
                EXPECT_EQ(some.engine.pixmaps, part.height());
            }
        }
    }
}

// ---- Reticle linkage ----

class ReticleLinkageTest : public GraphicsViewTest
{
protected:
    // The base class has to build the view first. The picture ends the waiting state, and enabled
    // focus gives the reticles their link buttons. The spy comes last, so counts in the tests
    // start at 0 whatever the preparation emitted.
    void SetUp() override
    {
        GraphicsViewTest::SetUp();
        ShowPicture();
        view->setFocusEnabled(true);
        linkage = std::make_unique<QSignalSpy>(view.get(), &GraphicsView::reticleLinkageChanged);
    }
    // Moves a separate reticle to a scene point as a drag would.
    void MoveTo(GraphicsReticle* reticle, QPointF p) { reticle->setPos(p); }

    // One entry for each report of the linkage: true when the reticles link, false when they
    // separate.
    std::unique_ptr<QSignalSpy> linkage;
};

TEST_F(ReticleLinkageTest, UnlinkingShowsBothAtTheLinkedPointWithoutWillLink)
{
    // 0.25 of 640 and 0.5 of 480 give (160, 240), the point where both separate reticles must
    // appear after the slot is called.
    view->setExposureCenter(QPointF(0.25, 0.5));
    view->linkedLinkClickedSlot();
    ASSERT_EQ(linkage->count(), 1);
    EXPECT_FALSE(linkage->at(0).at(0).toBool());
    EXPECT_FALSE(view->areReticlesLinked());
    EXPECT_FALSE(view->linkedReticle()->isVisible());
    EXPECT_TRUE(view->focusReticle()->isVisible());
    EXPECT_TRUE(view->exposureReticle()->isVisible());
    EXPECT_EQ(view->focusReticle()->pos(), QPointF(160, 240));
    EXPECT_EQ(view->exposureReticle()->pos(), QPointF(160, 240));

    // Never apart since the unlink: 4 pixels show nothing.
    MoveTo(view->exposureReticle(), QPointF(164, 240));
    EXPECT_FALSE(view->exposureReticle()->willLink());
    EXPECT_FALSE(view->focusReticle()->willLink());
    EXPECT_FALSE(view->isWillLinkArmed());
}

TEST_F(ReticleLinkageTest, AfterBeingApartCloseReticlesWillLinkAndADropLinksAtTheOtherPoint)
{
    // Runs once with each reticle as the dragged one. The second round starts with the unlink of
    // what the first round linked, so the linkage count keeps growing and is checked with a lower
    // bound.
    for (bool dropExposure : {true, false}) {
        SCOPED_TRACE(dropExposure);
        view->linkedLinkClickedSlot();
        GraphicsReticle* moved = dropExposure ? static_cast<GraphicsReticle*>(view->exposureReticle())
                                              : static_cast<GraphicsReticle*>(view->focusReticle());
        GraphicsReticle* still = dropExposure ? static_cast<GraphicsReticle*>(view->focusReticle())
                                              : static_cast<GraphicsReticle*>(view->exposureReticle());
        still->setPos(QPointF(300, 200));
        // 16 pixels is far enough to arm the link, but too far to offer it. Coming back to 4
        // pixels then makes both reticles show it, not just the one that moves.
        MoveTo(moved, QPointF(316, 200));
        EXPECT_TRUE(view->isWillLinkArmed());
        EXPECT_FALSE(moved->willLink());
        MoveTo(moved, QPointF(304, 200));
        EXPECT_TRUE(view->exposureReticle()->willLink());
        EXPECT_TRUE(view->focusReticle()->willLink());
        MoveTo(moved, QPointF(305, 200));
        EXPECT_FALSE(moved->willLink()) << "5 pixels is not under 5";
        // 3 across and 3 down is a distance of about 4.24, under the limit of 5, so the drop
        // links.
        MoveTo(moved, QPointF(303, 203));

        // Attached after the moves, so their reports are not counted and what remains comes from
        // the drop.
        QSignalSpy exposure(view.get(), &GraphicsView::exposureChanged);
        emit moved->dropped();
        EXPECT_TRUE(view->areReticlesLinked());
        ASSERT_GE(linkage->count(), 2);
        EXPECT_TRUE(linkage->last().at(0).toBool());
        // The reticles meet where the resting one stands, not at the drop point (303, 203). The
        // dragged one jumps there, which for the exposure reticle is a change of its own and is
        // reported as a fraction of the view.
        EXPECT_EQ(view->linkedReticle()->pos(), QPointF(300, 200));
        EXPECT_EQ(moved->pos(), QPointF(300, 200));
        EXPECT_TRUE(view->linkedReticle()->isVisible());
        EXPECT_FALSE(moved->isVisible());
        EXPECT_FALSE(moved->willLink());
        EXPECT_FALSE(still->willLink());
        EXPECT_FALSE(view->isWillLinkArmed());
        if (dropExposure) {
            ASSERT_EQ(exposure.count(), 1);
            EXPECT_EQ(exposure.at(0).at(0).toPointF(), QPointF(300.0 / 640, 200.0 / 480));
        }
    }
}

TEST_F(ReticleLinkageTest, DroppingWithoutWillLinkNeverLinks)
{
    view->linkedLinkClickedSlot();
    view->focusReticle()->setPos(QPointF(100, 100));
    MoveTo(view->exposureReticle(), QPointF(130, 100));
    // At 30 pixels apart the link is armed but not offered, so neither drop has an effect.
    emit view->exposureReticle()->dropped();
    emit view->focusReticle()->dropped();
    // Close again, but never armed after a fresh unlink.
    view->linkedLinkClickedSlot();
    // 2 pixels would be near enough. The slot call just before counts as a fresh unlink, though
    // the reticles were separate already, so it clears the earlier arming and the drop leaves them
    // apart.
    MoveTo(view->exposureReticle(), QPointF(view->focusReticle()->x() + 2, view->focusReticle()->y()));
    emit view->exposureReticle()->dropped();
    EXPECT_FALSE(view->areReticlesLinked());
    // Both entries come from the two calls of the slot; the three drops add none.
    EXPECT_EQ(linkage->count(), 2);
}

TEST_F(ReticleLinkageTest, CentresSetWhileLinkedMoveAllThree)
{
    QSignalSpy focus(view.get(), &GraphicsView::focusChanged);
    QSignalSpy exposure(view.get(), &GraphicsView::exposureChanged);
    view->setExposureCenter(QPointF(0.25, 0.75));
    for (GraphicsReticle* reticle : {static_cast<GraphicsReticle*>(view->exposureReticle()),
                                     static_cast<GraphicsReticle*>(view->focusReticle()),
                                     static_cast<GraphicsReticle*>(view->linkedReticle())})
        EXPECT_EQ(reticle->pos(), QPointF(160, 360));
    // Moving all three reticles still gives one report per centre. If each reticle reported for
    // itself, the followers would show up here as extra signals.
    EXPECT_EQ(focus.count(), 1);
    EXPECT_EQ(exposure.count(), 1);
    view->setFocusCenter(QPointF(0.5, 0.25));
    EXPECT_EQ(view->exposureReticle()->pos(), QPointF(320, 120));
    EXPECT_EQ(view->linkedReticle()->pos(), QPointF(320, 120));

    // Separate: only the one named moves.
    view->linkedLinkClickedSlot();
    view->setExposureCenter(QPointF(0.75, 0.75));
    EXPECT_EQ(view->exposureReticle()->pos(), QPointF(480, 360));
    EXPECT_EQ(view->focusReticle()->pos(), QPointF(320, 120));
}

TEST_F(ReticleLinkageTest, DraggingTheLinkedReticleReportsBothPointsAndALinkClickLinks)
{
    QSignalSpy focus(view.get(), &GraphicsView::focusChanged);
    QSignalSpy exposure(view.get(), &GraphicsView::exposureChanged);
    // (64, 48) in a view of 640 x 480 is a tenth each way. Setting the position has the effect of
    // a drag here, so both centres are reported once and the hidden focus reticle follows.
    view->linkedReticle()->setPos(QPointF(64, 48));
    ASSERT_EQ(exposure.count(), 1);
    EXPECT_EQ(exposure.at(0).at(0).toPointF(), QPointF(0.1, 0.1));
    EXPECT_EQ(focus.count(), 1);
    EXPECT_EQ(view->focusReticle()->pos(), QPointF(64, 48));

    // The separate reticles' link buttons link at their own point.
    view->linkedLinkClickedSlot();
    view->focusReticle()->setPos(QPointF(200, 100));
    // The button belongs to the focus reticle, so the link is made at (200, 100), and the exposure
    // reticle comes over from where the unlink left it.
    emit view->focusReticle()->linkButton()->clicked();
    EXPECT_TRUE(view->areReticlesLinked());
    EXPECT_EQ(view->exposureReticle()->pos(), QPointF(200, 100));
    EXPECT_EQ(view->linkedReticle()->pos(), QPointF(200, 100));
    // A double click on the linked reticle separates the pair, just as its link button does.
    emit view->linkedReticle()->doubleClicked();
    EXPECT_FALSE(view->areReticlesLinked());
}

TEST_F(ReticleLinkageTest, ResizingKeepsTheReticlesOverTheSamePicturePoint)
{
    view->setExposureCenter(QPointF(0.25, 0.5));
    // A point kept as a fraction of the view would land at 0.25 * 960 = 240. Tied to the picture
    // it comes to 320, because the scale depends on the height, which stays the same, and the
    // picture's middle moves from 320 to 480.
    view->resize(960, 480);
    // The picture keeps its height and stays centred: the point moves by the added half width.
    EXPECT_NEAR(view->linkedReticle()->x(), 160 + 160, 1e-3);
    view->linkedLinkClickedSlot();
    // On the way back the pair is separate, so this covers the two single reticles as well as the
    // linked one.
    view->resize(640, 480);
    EXPECT_NEAR(view->focusReticle()->x(), 160, 1e-3);
    EXPECT_NEAR(view->exposureReticle()->x(), 160, 1e-3);
}

// ---- Controls and signals ----

TEST_F(GraphicsViewTest, MaximisingHidesTheSizePopUpAndOffersRestore)
{
    view->setMaximized(true);
    EXPECT_TRUE(view->isMaximized());
    // Asked relative to the title bar, so the answer concerns the pop-up itself and not its
    // surroundings.
    EXPECT_FALSE(view->renderSizePopUp()->isVisibleTo(view->titleBar()));
    EXPECT_EQ(view->maximizeButton()->toolTip(), "Restore");
    // The announcements move into the pop-up's room.
    EXPECT_EQ(view->announcementButton()->x(), 26);
    view->setMaximized(false);
    EXPECT_TRUE(view->renderSizePopUp()->isVisibleTo(view->titleBar()));
    EXPECT_EQ(view->maximizeButton()->toolTip(), "Maximize");
}

TEST_F(GraphicsViewTest, ClickingEachControlEmitsItsSignal)
{
    // Without a picture and with a sync running, the shutter and the synchronise button are
    // disabled and their clicks would go nowhere.
    ShowPicture();
    view->setAnnouncementCount(2);
    GraphicsView* v = view.get();
    // The spies are all attached before the first click. A click that also set off the signal of a
    // later control would therefore raise that control's count to 2. Each point is taken at the
    // time of the click, from the item's current place.
    const struct
    {
        const char* name;
        QGraphicsItem* item;
        QSignalSpy spy;
    } cases[] = {
        {"close", v->closeButton(), QSignalSpy(v, &GraphicsView::closeClicked)},
        {"minimise", v->minimizeButton(), QSignalSpy(v, &GraphicsView::minimizeClicked)},
        {"maximise", v->maximizeButton(), QSignalSpy(v, &GraphicsView::maximizeClicked)},
        {"announcements", v->announcementButton(), QSignalSpy(v, &GraphicsView::announcementClicked)},
        {"synchronise", v->syncButton(), QSignalSpy(v, &GraphicsView::syncClicked)},
        {"folder", v->folderButton(), QSignalSpy(v, &GraphicsView::folderClicked)},
        {"folder chooser", v->folderChooserButton(), QSignalSpy(v, &GraphicsView::folderChooserClicked)},
        {"shutter", v->shutter(), QSignalSpy(v, &GraphicsView::shutterClicked)},
        {"exposure parameters", v->exposureEditorButton(), QSignalSpy(v, &GraphicsView::expCompClicked)},
    };
    for (const auto& c : cases) {
        Click(*v->graphicsScene(), Centre(c.item));
        EXPECT_EQ(c.spy.count(), 1) << c.name;
    }
}

TEST_F(GraphicsViewTest, ToggleControlsReportTheirNewState)
{
    ShowPicture();
    QSignalSpy pin(view.get(), &GraphicsView::pinClicked);
    QSignalSpy lock(view.get(), &GraphicsView::renderLockClicked);
    // Sets a known starting state, so the click has to turn the pin on and togglePin() off again.
    // Both report the new state, whereas the setter stays silent.
    view->setPinned(false);
    EXPECT_EQ(view->pinButton()->toolTip(), "Enable Keep on Top");
    Click(*view->graphicsScene(), Centre(view->pinButton()));
    ASSERT_EQ(pin.count(), 1);
    EXPECT_TRUE(pin.at(0).at(0).toBool());
    EXPECT_EQ(view->pinButton()->toolTip(), "Disable Keep on Top");
    view->togglePin();
    EXPECT_FALSE(pin.last().at(0).toBool());
    EXPECT_EQ(view->pinButton()->toolTip(), "Enable Keep on Top");
    view->setPinned(true);
    EXPECT_EQ(pin.count(), 2) << "setting the pin does not emit";

    Click(*view->graphicsScene(), Centre(view->sceneLockButton()));
    ASSERT_EQ(lock.count(), 1);
    EXPECT_TRUE(lock.at(0).at(0).toBool());
    // While the scene is locked, the controls that would change the picture or its size are
    // disabled. Unlocking must bring them back, which the synchronise button shows for the group.
    for (QGraphicsItem* item : std::vector<QGraphicsItem*>{view->syncButton(), view->slider(), view->renderSizePopUp(),
                                                           view->maximizeButton(), view->linkedReticle(),
                                                           view->focusReticle(), view->exposureReticle()})
        EXPECT_FALSE(item->isEnabled());
    view->toggleSceneLock();
    EXPECT_FALSE(lock.last().at(0).toBool());
    EXPECT_TRUE(view->syncButton()->isEnabled());
    view->setSceneLocked(true);
    EXPECT_TRUE(view->sceneLockButton()->isOn());
    EXPECT_EQ(lock.count(), 2);
}

TEST_F(GraphicsViewTest, SizePopUpEntriesAndFavourites)
{
    GraphicsPopUpButton* sizes = view->renderSizePopUp();
    // Entry 0 is the aspect choice, 1 to 3 are the favourites and 4 is the custom size. The
    // signals carry the favourite's own number from 0, so favourite i sits at entry 1 + i; the
    // first and last entry have no alternate button.
    ASSERT_EQ(sizes->count(), 5);
    QSignalSpy aspect(view.get(), &GraphicsView::hexLoftAspectButtonClicked);
    QSignalSpy favourite(view.get(), &GraphicsView::sizeFavButtonClicked);
    QSignalSpy setFavourite(view.get(), &GraphicsView::sizeSetFavButtonClicked);
    QSignalSpy custom(view.get(), &GraphicsView::customSizeButtonClicked);
    emit sizes->button(0)->clicked();
    emit sizes->button(4)->clicked();
    EXPECT_EQ(aspect.count(), 1);
    EXPECT_EQ(custom.count(), 1);
    EXPECT_EQ(sizes->alternateButton(0), nullptr);
    EXPECT_EQ(sizes->alternateButton(4), nullptr);
    for (int i = 0; i < 3; ++i) {
        emit sizes->button(1 + i)->clicked();
        auto* set = qobject_cast<GraphicsButton*>(sizes->alternateButton(1 + i));
        ASSERT_NE(set, nullptr);
        emit set->clicked();
        EXPECT_EQ(favourite.last().at(0).toInt(), i);
        EXPECT_EQ(setFavourite.last().at(0).toInt(), i);
    }
    // Three clicks on favourites make three signals, so the alternate buttons, clicked in the same
    // loop, did not choose a size as well.
    EXPECT_EQ(favourite.count(), 3);

    // Favourite 1 is entry 2. Storing a size there writes the tip on both of its buttons and also
    // selects the entry; clearing the selection later gives -1.
    view->setSizeFavourite(QSize(800, 600), 1);
    EXPECT_EQ(sizes->button(2)->toolTip(), "800 x 600\nalt-click to save current size");
    EXPECT_EQ(sizes->alternateButton(2)->toolTip(), "800 x 600\nalt-click to save current size");
    EXPECT_EQ(sizes->currentIndex(), 2);
    view->selectSizeFavourite(2);
    EXPECT_EQ(sizes->currentIndex(), 3);
    view->clearSizeFavouriteSelection();
    EXPECT_EQ(sizes->currentIndex(), -1);
}

TEST_F(GraphicsViewTest, DismissingAllPopUpsClosesTheSizeMenu)
{
    Click(*view->graphicsScene(), Centre(view->renderSizePopUp()->activationButton()));
    ASSERT_TRUE(view->renderSizePopUp()->isOpen());
    view->dismissAllPopups();
    EXPECT_FALSE(view->renderSizePopUp()->isOpen());
}

// A resize that comes while the size pop-up is open (the host's tutorial size, the window
// manager's) closes it, so that its button stays in its place in the title bar; the progress
// pop-up, which moves with its button, and a notice bubble on screen stay.
TEST_F(GraphicsViewTest, AResizeClosesTheSizePopUp)
{
    GraphicsPopUpButton* sizes = view->renderSizePopUp();
    // Each size differs from the one before, beginning with the fixture's 640 x 480, so a resize
    // event comes every time. The three lie in different size classes.
    for (const QSize size : {QSize(280, 210), QSize(640, 480), QSize(800, 600)})
    {
        SCOPED_TRACE(size.width());
        Click(*view->graphicsScene(), Centre(sizes->activationButton()));
        ASSERT_TRUE(sizes->isOpen());
        view->resize(size);
        EXPECT_FALSE(sizes->isOpen());
        EXPECT_EQ(sizes->pos(), QPointF(26, -1));
    }
    GraphicsRenderProgressPopUp* progress = view->renderProgressItem()->popUp();
    progress->setPopUpVisible(true);
    view->showBatteryWarning(false);
    // The loop ended at 800 x 600, so this is a real resize with both pop-ups on screen.
    view->resize(640, 480);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(view->batteryBubbleAtPin()->isVisible());
}

TEST_F(GraphicsViewTest, TheReticlesFollowTheSizeClass)
{
    GraphicsReticle* reticle = view->linkedReticle();
    const QSizeF medium = reticle->boundingRect().size();
    view->resize(280, 210);
    EXPECT_LT(reticle->boundingRect().width(), medium.width());
    // Going back must give exactly the first size again, so the scaling cannot build up from one
    // change of class to the next.
    view->resize(640, 480);
    EXPECT_EQ(reticle->boundingRect().size(), medium);
}

TEST_F(GraphicsViewTest, ApertureSetsSilentlyAndStepsReport)
{
    QSignalSpy aperture(view.get(), &GraphicsView::apertureChanged);
    view->setApertureValue(0.5f);
    EXPECT_FLOAT_EQ(view->apertureValue(), 0.5f);
    EXPECT_EQ(aperture.count(), 0);
    view->stepApertureUp();
    ASSERT_EQ(aperture.count(), 1);
    EXPECT_GT(aperture.at(0).at(0).toFloat(), 0.5f);
    view->stepApertureDown();
    // The first step down may do no more than undo the step up. The second is needed to get below
    // the 0.5 the test began with.
    view->stepApertureDown();
    EXPECT_LT(aperture.last().at(0).toFloat(), 0.5f);
    view->setApertureRange(0.2f, 0.3f);
    EXPECT_FLOAT_EQ(view->slider()->minimum(), 0.2f);
}

TEST_F(GraphicsViewTest, KeysAndDoubleClicks)
{
    ShowPicture();
    QSignalSpy escape(view.get(), &GraphicsView::escapeKeyPressed);
    QTest::keyClick(view.get(), Qt::Key_A);
    EXPECT_EQ(escape.count(), 0);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(escape.count(), 1);

    QSignalSpy titleBar(view.get(), &GraphicsView::titleBarDoubleClicked);
    // Neither double click may count: the first falls on the picture, the second on a button
    // inside the title bar. The point (420, 12) further down is empty bar, between the centred
    // title and the minimise button at 527.
    SendViewMouse(view->viewport(), QEvent::MouseButtonDblClick, QPointF(100, 200), Qt::LeftButton);
    SendViewMouse(view->viewport(), QEvent::MouseButtonDblClick, Centre(view->closeButton()), Qt::LeftButton);
    EXPECT_EQ(titleBar.count(), 0);
    SendViewMouse(view->viewport(), QEvent::MouseButtonDblClick, QPointF(420, 12), Qt::LeftButton);
    EXPECT_EQ(titleBar.count(), 1);
}

// The frameless window moves itself with presses that no control takes.
class PressRecorder : public QWidget
{
public:
    int presses = 0;

protected:
    // Qt passes a mouse press on to the parent widget when the child ignores it, so the count
    // shows what the view let through. Accepting it ends the journey here.
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

TEST_F(GraphicsViewTest, PressesOnTheBackgroundPassToTheWindow)
{
    PressRecorder window;
    // A second view, owned by `window` and attached to the fixture's progress models. The window
    // is a local variable and takes the view with it before those models are destroyed.
    auto* inner = new GraphicsView(&window);
    inner->initItems(&low, &mid, &high, &sync);
    window.resize(640, 480);
    inner->resize(640, 480);
    window.show();
    inner->setImage(TestPicture(100, 100, Qt::red, Qt::blue));
    inner->setSyncing(false);
    // The points rely on the 100 x 100 picture filling x 80 to 560, which makes x 100 picture and
    // x 40 black margin.
    const struct
    {
        const char* name;
        QPointF point;
        bool reachesWindow;
    } cases[] = {
        {"empty title bar", {420, 12}, true},
        {"picture", {100, 300}, true},
        {"black margin", {40, 300}, true},
        {"empty bottom bar", {200, 470}, true},
        {"close button", Centre(inner->closeButton()), false},
        {"shutter", Centre(inner->shutter()), false},
    };
    for (const auto& c : cases) {
        const int before = window.presses;
        SendViewMouse(inner->viewport(), QEvent::MouseButtonPress, c.point, Qt::LeftButton);
        EXPECT_EQ(window.presses - before, c.reachesWindow ? 1 : 0) << c.name;
        // Ends the press before the next case, so that a control holding the mouse does not
        // receive the following press.
        SendViewMouse(inner->viewport(), QEvent::MouseButtonRelease, c.point, Qt::NoButton);
    }
}

TEST_F(GraphicsViewTest, ReleasesAreIgnoredWhileTheWindowMovesItself)
{
    ShowPicture();
    QSignalSpy shutter(view.get(), &GraphicsView::shutterClicked);
    const QPointF p = Centre(view->shutter());
    SendViewMouse(view->viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton);
    // Between press and release the window takes over the mouse. The release that comes meanwhile
    // must not finish the click on the shutter; the press stays open, and the same release
    // completes it once the flag is cleared.
    view->setIgnoreMouseMoves(true);
    SendViewMouse(view->viewport(), QEvent::MouseButtonRelease, p, Qt::NoButton);
    EXPECT_EQ(shutter.count(), 0);
    view->setIgnoreMouseMoves(false);
    SendViewMouse(view->viewport(), QEvent::MouseButtonRelease, p, Qt::NoButton);
    EXPECT_EQ(shutter.count(), 1);
}

TEST_F(GraphicsViewTest, QualityChoicePassesThrough)
{
    QSignalSpy quality(view.get(), &GraphicsView::renderQualitySelected);
    // Unlike the pin and scene lock setters, this one emits: the choice goes to the progress item
    // and is reported once through the view's own signal.
    view->setRenderQuality(QualityMode(2));
    EXPECT_EQ(view->renderProgressItem()->quality(), 2);
    ASSERT_EQ(quality.count(), 1);
    EXPECT_EQ(quality.at(0).at(0).value<QualityMode>(), QualityMode(2));
}

}
