// What showing a finished pass costs the render thread: the full-HD display data turned into
// 8-bit pixels, put bottom-up and posted to the window (budget: 5 ms).
// The window's own drawing runs later on the GUI thread and is measured by GraphicsViewBench;
// BM_ShowPassPicture measures what the GUI thread spends on such a picture, at full HD and 4K.

#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "server/window/GlintviewWindowEvent.h"
#include "server/window/GraphicsView.h"
#include "server/window/HLGlintviewAppUI.h"
#include "server/window/ProgressModel.h"
#include "server/window/WindowResources.h"

#include <QApplication>
#include <QPainter>

#include <QCoreApplication>
#include <QObject>

#include <memory>

#include <benchmark/benchmark.h>

namespace {

class SizedFrameBuffer : public Corvane::Render::FrameBuffer
{
public:
    SizedFrameBuffer(int width, int height) : _width(width), _height(height) {}
    int GetWidth() override { return _width; }
    int GetHeight() override { return _height; }

private:
    int _width, _height;
};

// Display data of the given size with a gradient, a shade apart from one buffer to the next.
void FillDisplay(Corvane::Render::FrameBufferDisplayDataServer& display, int width, int height, float shade)
{
    Corvane::Color4fSSE* pixels = display.GetDisplayBuffer();
    for (int i = 0; i < width * height; ++i)
        pixels[i] = Corvane::Color4fSSE(float(i % width) / float(width), float(i / width) / float(height), shade, 1.0f);
}

// The benchmarks of this program share one application object; a view needs a widget one, on the
// offscreen platform unless another is asked for. False when an application without widgets runs.
bool EnsureApplication()
{
    static int argc = 1;
    static char name[] = "GlintviewWindowBench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
        InitWindowResources();
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Takes the posted pictures and drops them, as the window would after drawing.
class Sink : public QObject
{
public:
    bool event(QEvent* event) override { return event->type() == GlintviewWindowEventType() || QObject::event(event); }
};

void BM_PostDisplayImage1920x1080(benchmark::State& state)
{
    EnsureApplication();

    SizedFrameBuffer frameBuffer(1920, 1080);
    Corvane::Render::FrameBufferDisplayDataServer display(&frameBuffer);
    if (!display.Init())
    {
        state.SkipWithError("display data not made");
        return;
    }
    FillDisplay(display, 1920, 1080, 0.25f);
    Sink sink;
    for (auto _ : state)
    {
        GlintviewWindowEvent* event = CreateWindowEvent(DisplayImage);
        event->image = HLGlintviewAppUI::BottomUpImage(&display, nullptr);
        benchmark::DoNotOptimize(event->image.constBits());
        PostWindowEvent(&sink, event);
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(&sink);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PostDisplayImage1920x1080)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// The GUI thread's share of a finished pass: the posted picture, one of its own, set on a view of
// its size and the whole view painted once; two pictures in turn so that nothing of the last one
// is reused.
void BM_ShowPassPicture(benchmark::State& state)
{
    if (!EnsureApplication())
    {
        state.SkipWithError("no widget application");
        return;
    }
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    SizedFrameBuffer frameBuffer(width, height);
    QImage pictures[2];
    for (int i = 0; i < 2; ++i)
    {
        Corvane::Render::FrameBufferDisplayDataServer display(&frameBuffer);
        if (!display.Init())
        {
            state.SkipWithError("display data not made");
            return;
        }
        FillDisplay(display, width, height, i ? 0.75f : 0.25f);
        pictures[i] = HLGlintviewAppUI::BottomUpImage(&display, nullptr);
    }
    ProgressModelRender low, mid, high;
    ProgressModel sync;
    GraphicsView view;
    view.resize(width, height);
    view.initItems(&low, &mid, &high, &sync);
    view.show();
    view.setSyncing(false);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state)
    {
        // A picture of its own each time, as every pass posts one.
        state.PauseTiming();
        QImage picture = pictures[i++ & 1].copy();
        state.ResumeTiming();
        view.setImage(std::move(picture));
        QPainter painter(&target);
        view.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_ShowPassPicture)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}
