// corvane-floating-display: the SDK scene rendered progressively into a floating display window
// with its status bar. After the last pass it prints "ready <window id>" on its own line and keeps
// the window up for a while, so that a script can take a screenshot of it (see
// tools/floating-display-screenshot.sh).
//
// Options: --size WIDTHxHEIGHT (480x360), --fractional N fractional passes first (3), --passes N
// full passes (4), --hold-ms N how long the finished window stays (3000), --gamma G (2.2).

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "demo/SdkScene.h"
#include "render/pipeline/IFrameBufferDisplay.h"
#include "render/pipeline/IRenderStatusWindow.h"
#include "render/pipeline/MgrRender.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace Corvane;

struct Options
{
    Demo::SdkSceneOptions scene;
    int fractionalPasses = 3;
    int passes = 4;
    int holdMs = 3000;
    float gamma = 2.2f;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    options.scene.width = 480;
    options.scene.height = 360;
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return false;
        ++i;
        char* end = nullptr;
        if (std::strcmp(name, "--size") == 0) {
            options.scene.width = static_cast<int>(std::strtol(value, &end, 10));
            if (!end || *end != 'x')
                return false;
            options.scene.height = static_cast<int>(std::strtol(end + 1, &end, 10));
        } else if (std::strcmp(name, "--fractional") == 0) {
            options.fractionalPasses = static_cast<int>(std::strtol(value, &end, 10));
        } else if (std::strcmp(name, "--passes") == 0) {
            options.passes = static_cast<int>(std::strtol(value, &end, 10));
        } else if (std::strcmp(name, "--hold-ms") == 0) {
            options.holdMs = static_cast<int>(std::strtol(value, &end, 10));
        } else if (std::strcmp(name, "--gamma") == 0) {
            options.gamma = std::strtof(value, &end);
        } else {
            return false;
        }
        if (!end || *end != '\0')
            return false;
    }
    return options.scene.width > 0 && options.scene.width <= 4096 && options.scene.height > 0 &&
           options.scene.height <= 4096 && options.fractionalPasses >= 0 && options.fractionalPasses <= 8 &&
           options.passes > 0 && options.holdMs >= 0;
}

}

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--size WxH] [--fractional N] [--passes N] [--hold-ms N] [--gamma G]\n",
                     argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    IMgrConsole* console = GetMgrConsole();
    console->SetVerbosity(IConsole::Warning);

    Demo::SdkScene scene;
    Result errors;
    if (!scene.Build(console, Demo::DefaultResourcesFolder(), options.scene, errors)) {
        for (const std::string& message : errors.GetMessages())
            std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    Render::MgrRender* render = scene.GetMgrRender();
    // The display belongs to a host window, as in a modelling application; here an unseen one.
    QWidget owner;
    auto* display = static_cast<Render::IFrameBufferDisplayFloating*>(
        Render::CreateFrameBufferDisplay(Render::Floating));
    if (!display || !display->Init(render->GetFrameBuffer(), console) ||
        !display->Create(options.scene.width, options.scene.height, &owner)) {
        std::fprintf(stderr, "The floating display could not be made\n");
        if (display)
            display->DeleteThis();
        return 1;
    }
    display->SetTitle("Corvane - SDK scene");
    display->SetGamma(options.gamma);
    display->Show();
    render->SetFrameBufferDisplay(display);

    // The render thread refreshes the window and the status bar after every pass; both queue
    // their widget work to this thread.
    std::atomic<bool> finished{false};
    Render::IRenderStatusWindow* status = display->GetStatusWindow();
    const int passes = options.passes;
    const bool started = scene.Start(options.fractionalPasses, passes, [&](const Demo::PassRecord& record) {
        display->Update();
        if (status)
            status->SetPassInfo(record.pass, passes, static_cast<float>(record.renderMs),
                                static_cast<float>(record.totalMs));
        if (record.pass + 1 >= passes)
            finished = true;
    });
    if (!started) {
        std::fprintf(stderr, "The render did not start\n");
        render->SetFrameBufferDisplay(nullptr);
        display->DeleteThis();
        return 1;
    }

    // Once the last pass is in, give the window a moment to paint it, announce it and hold it.
    QTimer poll;
    bool announced = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (announced || !finished)
            return;
        announced = true;
        QTimer::singleShot(300, [&] {
            std::printf("ready 0x%llx\n", static_cast<unsigned long long>(display->GetHWND()->window()->winId()));
            std::fflush(stdout);
            QTimer::singleShot(options.holdMs, &app, &QApplication::quit);
        });
    });
    poll.start(50);
    const int result = app.exec();

    scene.Wait(60);
    render->SetFrameBufferDisplay(nullptr);
    display->DeleteThis();
    scene.Shutdown();
    return result;
}
