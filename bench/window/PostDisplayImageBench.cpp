// What showing a finished pass costs the render thread: the full-HD display data turned into
// 8-bit pixels, put bottom-up and posted to the window (budget: 5 ms).
// The window's own drawing runs later on the GUI thread and is measured by GraphicsViewBench;
// BM_ShowPassPicture measures what the GUI thread spends on such a picture, at full HD and 4K.
// BM_PresetChange and BM_ExposureDrag measure what a tone-map change in the exposure window costs
// the GUI thread (goal: never a whole picture's map), with the render thread mapping passes
// through the chain meanwhile or idle between frames.

#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "render/sampling/ToneMapCascaded.h"
#include "server/engine/IHLTranslator.h"
#include "server/engine/MgrToneMapPresets.h"
#include "server/engine/testing/ServerFakes.h"
#include "server/engine/translator/HLToneMapChain.h"
#include "server/window/ExposureWindow.h"
#include "server/window/PowerStateListener.h"
#include "server/window/GlintviewWindowEvent.h"
#include "server/window/GraphicsView.h"
#include "server/window/HLGlintviewAppUI.h"
#include "server/window/ProgressModel.h"
#include "server/window/WindowResources.h"

#include <QApplication>
#include <QPainter>

#include <QComboBox>
#include <QCoreApplication>
#include <QObject>
#include <QSettings>
#include <QSlider>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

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

// Two pictures of a finished pass as the render thread posts them, of different values so that
// nothing of the one is reused for the other; false (the state told why) when not made.
bool MakePassPictures(benchmark::State& state, int width, int height, QImage (&pictures)[2])
{
    if (!EnsureApplication())
    {
        state.SkipWithError("no widget application");
        return false;
    }
    SizedFrameBuffer frameBuffer(width, height);
    for (int i = 0; i < 2; ++i)
    {
        Corvane::Render::FrameBufferDisplayDataServer display(&frameBuffer);
        if (!display.Init())
        {
            state.SkipWithError("display data not made");
            return false;
        }
        FillDisplay(display, width, height, i ? 0.75f : 0.25f);
        pictures[i] = HLGlintviewAppUI::BottomUpImage(&display, nullptr);
    }
    return true;
}

// The window's view at the picture's size, shown, past its syncing state.
struct PassView
{
    PassView(int width, int height)
    {
        view.resize(width, height);
        view.initItems(&low, &mid, &high, &sync);
        view.show();
        view.setSyncing(false);
    }
    ProgressModelRender low, mid, high;
    ProgressModel sync;
    GraphicsView view;
};

// The GUI thread's share of a finished pass: the posted picture, one of its own, set on a view of
// its size and the whole view painted once; two pictures in turn.
void BM_ShowPassPicture(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    QImage pictures[2];
    if (!MakePassPictures(state, width, height, pictures))
        return;
    PassView shown(width, height);
    QImage target(shown.view.size(), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state)
    {
        // A picture of its own each time, as every pass posts one.
        state.PauseTiming();
        QImage picture = pictures[i++ & 1].copy();
        state.ResumeTiming();
        shown.view.setImage(std::move(picture));
        QPainter painter(&target);
        shown.view.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_ShowPassPicture)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The same share through the widget's own paint, as the window draws on screen: the posted picture
// handed to the window's event (setImage) and the view's paint event into an opaque 32-bit
// surface, the format of an X backing store at depth 24; two pictures in turn.
void BM_PaintPassPicture(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    QImage pictures[2];
    if (!MakePassPictures(state, width, height, pictures))
        return;
    PassView shown(width, height);
    QImage surface(shown.view.size(), QImage::Format_RGB32);
    int i = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        QImage picture = pictures[i++ & 1].copy();
        state.ResumeTiming();
        shown.view.setImage(std::move(picture));
        shown.view.viewport()->render(&surface);
        benchmark::DoNotOptimize(surface.constBits());
    }
}
BENCHMARK(BM_PaintPassPicture)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// ---- a tone-map change in the exposure window ----------------------------------------------

// The server as far as the window's tone-map change reads it: the session's display data and
// whether a frame is under way.
class ChangeServer : public ServerTesting::StubServer
{
public:
    bool IsFrameInProgress() override { return frameInProgress; }
    Corvane::Render::IDisplayDataServer* GetImage() override { return display; }
    Corvane::Render::IDisplayDataServer* display = nullptr;
    bool frameInProgress = false;
};

// The translator's tone-map side: the session's real chain at the picture's size.
class ChangeTranslator : public ServerTesting::StubTranslator, public IHLTranslator
{
public:
    ChangeTranslator(int width, int height) : width(width), height(height)
    {
        built = chain.Build(width, height, 0.0f, nullptr, "DSLR_RGB") && chain.BuildPixelFilter();
    }
    bool SetToneMapPreset(const std::string& name) override { return chain.SetPreset(name, width, height); }
    Corvane::Render::IToneMap* GetPresetToneMap() override { return chain.GetPreset(); }
    MgrToneMapPresets* GetToneMapPresets() override { return chain.GetPresets(); }
    Corvane::Render::IToneMap* GetToneMap() override { return chain.GetChain(); }
    void SetDOFEnabled(bool) override {}
    void SetFStop(float) override {}
    void SetExposureRegion(float, float) override {}
    void SetFocusPoint(float, float, bool) override {}

    int width, height;
    HLToneMapChain chain{MgrToneMapPresets::Instance(), [](const std::string&) {}};
    bool built = false;
};

class WallPower : public IPowerSource
{
public:
    int Start(std::function<void(int)>) override { return PowerSourceWall; }
};

// Waits for the picture a change asks for to be posted, where the window maps it elsewhere.
template <class AppUI>
void WaitForChangedPicture(AppUI& appUI)
{
    if constexpr (requires { appUI.WaitForToneMapChange(); })
        appUI.WaitForToneMapChange();
}

// The window with its exposure window on a session of the given size; with `rendering` a frame is
// under way and the render thread maps each pass's picture through the chain, one after the other
// (a pass's tracing left out: the chain is held as much as it can be).
class ChangeSession
{
public:
    ChangeSession(int width, int height, bool rendering) : frameBuffer(width, height), display(&frameBuffer),
                                                           translator(width, height)
    {
        static const std::string home = [] {
            char folder[] = "/tmp/corvane-bench-XXXXXX";
            return std::string(mkdtemp(folder) ? folder : "/tmp");
        }();
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home));
        if (!display.Init() || !translator.built)
            return;
        FillDisplay(display, width, height, 0.25f);
        server.display = &display;
        server.frameInProgress = rendering;
        if (!appUI.Init(&server, 0, nullptr) || !appUI.SetTranslatorPlugin(&translator))
            return;
        appUI.SetPowerListener(std::make_unique<PowerStateListener>(std::make_unique<WallPower>()));
        appUI.InitRenderingComponents(RenderSessionParams());
        QCoreApplication::processEvents();
        if (!appUI.GetMainWindow() || !appUI.GetExposureWindow())
            return;
        ready = true;
        if (rendering)
            render = std::thread([this] {
                std::vector<uint8_t> picture(size_t(display.GetWidth()) * size_t(display.GetHeight()) * 4);
                while (!stop.load())
                    display.GetBytes(translator.GetToneMap(), 0.0f, picture.data(), 3, 4);
            });
    }
    ~ChangeSession()
    {
        stop = true;
        if (render.joinable())
            render.join();
        appUI.SetTranslatorPlugin(nullptr);
        QCoreApplication::processEvents();
    }
    void Choose(const char* preset)
    {
        QComboBox* list = appUI.GetExposureWindow()->GetPresetList();
        list->setCurrentIndex(list->findData(QString(preset)));
    }
    // Between measured changes: the picture asked for is posted, and the window takes it.
    void Settle()
    {
        WaitForChangedPicture(appUI);
        QCoreApplication::processEvents();
    }

    SizedFrameBuffer frameBuffer;
    Corvane::Render::FrameBufferDisplayDataServer display;
    ChangeServer server;
    ChangeTranslator translator;
    HLGlintviewAppUI appUI;
    std::thread render;
    std::atomic<bool> stop{false};
    bool ready = false;
};

// The application and a session at the benchmark's size, rendering or not; null, with the
// benchmark skipped, when either cannot be had.
std::unique_ptr<ChangeSession> StartChangeSession(benchmark::State& state)
{
    if (!EnsureApplication())
    {
        state.SkipWithError("no widget application");
        return nullptr;
    }
    auto session = std::make_unique<ChangeSession>(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
    if (!session->ready)
    {
        state.SkipWithError("no session");
        return nullptr;
    }
    return session;
}

// Full HD and 4K, with a frame under way and between frames; the window thread's wall time.
void AtBothSizesRenderingOrNot(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"w", "h", "rendering"})
        ->Args({1920, 1080, 0})
        ->Args({1920, 1080, 1})
        ->Args({3840, 2160, 0})
        ->Args({3840, 2160, 1})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// A preset picked in the exposure window's list, two presets in turn.
void BM_PresetChange(benchmark::State& state)
{
    const std::unique_ptr<ChangeSession> session = StartChangeSession(state);
    if (!session)
        return;
    int i = 0;
    for (auto _ : state)
    {
        session->Choose(i++ & 1 ? "Reinhard" : "Linear");
        state.PauseTiming();
        session->Settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PresetChange)
    ->Apply(AtBothSizesRenderingOrNot)
    ->Iterations(10);

constexpr int kDragSteps = 20;

// A drag of the "Linear" preset's "Exposure" slider over kDragSteps steps, as the slider reports
// them, one after the other.
void BM_ExposureDrag(benchmark::State& state)
{
    const std::unique_ptr<ChangeSession> session = StartChangeSession(state);
    if (!session)
        return;
    session->Choose("Linear");
    session->Settle();
    auto* slider = session->appUI.GetExposureWindow()->findChild<QSlider*>("Exposure");
    if (!slider)
    {
        state.SkipWithError("no Exposure slider");
        return;
    }
    int from = 0;
    for (auto _ : state)
    {
        for (int step = 1; step <= kDragSteps; ++step)
            slider->setValue(from + step * 5);
        state.PauseTiming();
        from = from ? 0 : 100;
        session->Settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExposureDrag)
    ->Apply(AtBothSizesRenderingOrNot)
    ->Iterations(5);

}
