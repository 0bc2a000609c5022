// What showing a finished pass costs the render thread: the full-HD display data turned into
// 8-bit pixels, put bottom-up and posted to the window (budget: 5 ms). The window's own drawing
// runs later on the GUI thread and is measured by GraphicsViewBench.

#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "server/window/GlintviewWindowEvent.h"
#include "server/window/HLGlintviewAppUI.h"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>

namespace {

class FullHDFrameBuffer : public Corvane::Render::FrameBuffer
{
public:
    int GetWidth() override { return 1920; }
    int GetHeight() override { return 1080; }
};

// Takes the posted pictures and drops them, as the window would after drawing.
class Sink : public QObject
{
public:
    bool event(QEvent* event) override { return event->type() == GlintviewWindowEventType() || QObject::event(event); }
};

void BM_PostDisplayImage1920x1080(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "PostDisplayImageBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;

    FullHDFrameBuffer frameBuffer;
    Corvane::Render::FrameBufferDisplayDataServer display(&frameBuffer);
    if (!display.Init())
    {
        state.SkipWithError("display data not made");
        return;
    }
    Corvane::Color4fSSE* pixels = display.GetDisplayBuffer();
    for (int i = 0; i < 1920 * 1080; ++i)
        pixels[i] = Corvane::Color4fSSE(float(i % 1920) / 1920.0f, float(i / 1920) / 1080.0f, 0.25f, 1.0f);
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

}
