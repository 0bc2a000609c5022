// Saves what a virtual X server shows as a PNG, cut to the windows on it: the screen is grabbed
// whole and cropped to the box of pixels that are not the root's white (start Xvfb with -wr).
// The documentation's window screenshot is taken with it (scripts/window-screenshot.sh).
//
// Usage: glintview-screen-grab OUTPUT.png

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: glintview-screen-grab OUTPUT.png\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage shot = screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    if (shot.isNull()) {
        std::fprintf(stderr, "glintview-screen-grab: the screen could not be grabbed\n");
        return 1;
    }
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            if ((row[x] & 0xFFFFFF) != 0xFFFFFF) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0) {
        std::fprintf(stderr, "glintview-screen-grab: no window on the screen\n");
        return 1;
    }
    if (!shot.copy(left, top, right - left + 1, bottom - top + 1).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "glintview-screen-grab: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
