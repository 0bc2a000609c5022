#include "server/window/GraphicsRenderProgress.h"
#include "server/window/GraphicsView.h"
#include "server/window/tests/GraphicsViewFixture.h"

#include <QAbstractAnimation>
#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QRadialGradient>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace WindowTesting;

// The view grabbed at three sizes is compared with reference pictures in the tree. Text is drawn
// with a font loaded from fonts-dejavu-core, so the host's own fonts do not matter. With
// GLINTVIEW_UPDATE_SCREENSHOTS set the test writes the references instead of comparing.

namespace {

const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A picture with soft gradients, a disc and a marked first row (shown at the bottom).
QImage SyntheticPicture()
{
    QImage image(480, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(40, 60, 90));
    sky.setColorAt(1, QColor(200, 170, 120));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QRadialGradient sun(QPointF(300, 220), 70);
    sun.setColorAt(0, QColor(255, 240, 200));
    sun.setColorAt(1, QColor(220, 120, 60));
    painter.setBrush(sun);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(300, 220), 70, 70);
    painter.fillRect(QRect(0, 0, 480, 12), QColor(30, 120, 60));
    painter.end();
    return image;
}

// Brings every animation of the scene to a fixed state: finite ones to their end, endless ones to
// their start, so that the picture does not depend on timing.
void SettleAnimations(QGraphicsScene* scene)
{
    for (int pass = 0; pass < 3; ++pass) {
        for (QGraphicsItem* item : scene->items()) {
            QGraphicsObject* object = item->toGraphicsObject();
            if (!object)
                continue;
            for (QAbstractAnimation* animation : object->findChildren<QAbstractAnimation*>()) {
                if (animation->group() || animation->state() == QAbstractAnimation::Stopped)
                    continue;
                if (animation->totalDuration() >= 0) {
                    animation->setCurrentTime(animation->totalDuration());
                } else {
                    animation->pause();
                    animation->setCurrentTime(0);
                }
            }
        }
    }
}

// Per channel at most `tolerance` apart; a few pixels of glyph edges may differ more.
int CountDifferentPixels(const QImage& a, const QImage& b, int tolerance)
{
    int different = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++different;
        }
    return different;
}

class ScreenshotTest : public GraphicsViewTest
{
protected:
    void SetUp() override
    {
        _savedFont = QApplication::font();
        const int id = QFontDatabase::addApplicationFont(kFontFile);
        ASSERT_GE(id, 0) << "fonts-dejavu-core is needed: " << kFontFile;
        QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
        font.setPixelSize(12);
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setStyleStrategy(QFont::StyleStrategy(QFont::NoSubpixelAntialias | QFont::NoFontMerging));
        QApplication::setFont(font);
        _fontId = id;
    }
    void TearDown() override
    {
        view.reset();
        QApplication::setFont(_savedFont);
        QFontDatabase::removeApplicationFont(_fontId);
    }

    QImage Shoot(int w, int h)
    {
        Build(w, h);
        view->setImage(SyntheticPicture());
        view->setSyncing(false);
        view->setStatus("Rendering, pass 12");
        view->setAnnouncementCount(3);
        view->setFocusEnabled(true);
        view->setApertureValue(0.3f);
        low.setIndeterminate(false);
        low.setRemaining(40);
        low.addElapsed(20);
        view->setRenderQuality(QualityMode(0));
        SettleAnimations(view->graphicsScene());
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QFont _savedFont;
    int _fontId = -1;
};

TEST_F(ScreenshotTest, TheViewMatchesItsReferencePictures)
{
    const bool update = std::getenv("GLINTVIEW_UPDATE_SCREENSHOTS") != nullptr;
    for (const QSize size : {QSize(640, 480), QSize(1024, 768), QSize(280, 210)}) {
        SCOPED_TRACE(size.width());
        const QImage shot = Shoot(size.width(), size.height());
        ASSERT_EQ(shot.size(), size);
        const QString path = QStringLiteral(WINDOW_SCREENSHOT_DIR "/graphics_view_%1x%2.png")
                                 .arg(size.width())
                                 .arg(size.height());
        if (update) {
            QDir().mkpath(QStringLiteral(WINDOW_SCREENSHOT_DIR));
            ASSERT_TRUE(shot.save(path));
            continue;
        }
        const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(reference.isNull()) << path.toStdString();
        ASSERT_EQ(reference.size(), size);
        const int different = CountDifferentPixels(shot, reference, 12);
        EXPECT_LE(different, size.width() * size.height() / 500) << path.toStdString();
        if (different > 0)
            shot.save(QDir::temp().filePath(QStringLiteral("graphics_view_%1x%2_actual.png")
                                                .arg(size.width())
                                                .arg(size.height())));
    }
}

// The comparison itself must notice a changed layout.
TEST_F(ScreenshotTest, AMovedControlIsNoticed)
{
    const QImage shot = Shoot(640, 480);
    view->shutter()->moveBy(30, 0);
    SettleAnimations(view->graphicsScene());
    const QImage moved = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(CountDifferentPixels(shot, moved, 12), 640 * 480 / 500);
}

}
