// How long the window takes to show a new full-HD picture: setImage with a 1920 x 1080 picture
// and one paint of the whole view (budget: 10 ms). Runs on the offscreen platform.

#include "server/window/GraphicsView.h"
#include "server/window/ProgressModel.h"
#include "server/window/WindowResources.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

QApplication& Application()
{
    static int argc = 1;
    static char name[] = "GlintviewWindowBench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        InitWindowResources();
        return created;
    }();
    return *app;
}

QImage Picture(int shade)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + shade) & 255, (y + shade) & 255, (x ^ y) & 255);
    }
    return image;
}

void BM_SetImageAndPaint(benchmark::State& state)
{
    Application();
    ProgressModelRender low, mid, high;
    ProgressModel sync;
    GraphicsView view;
    view.resize(int(state.range(0)), int(state.range(1)));
    view.initItems(&low, &mid, &high, &sync);
    view.show();
    view.setSyncing(false);
    // Two pictures in turn, so that nothing of the previous one can be reused.
    const QImage pictures[2] = {Picture(0), Picture(77)};
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        view.setImage(pictures[i++ & 1]);
        QPainter painter(&target);
        view.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_SetImageAndPaint)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}
