// What the window's thread pays for the settings of one saved picture ("ImageSaveCount" and
// "LastSavedImagePath") and for one step of an edge drag ("WindowSize"): the setters and then the
// store's posted update, as the window's event loop delivers it (where Qt would write the file on
// that thread; the store now leaves the writing to its own thread). The store's file is under
// $TMPDIR (or /tmp), a real disk, so a wait on it on this thread would show.
#include "server/engine/HLSettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

QCoreApplication& Application()
{
    static int argc = 1;
    static char name[] = "SettingsSaveBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class StoreInTempFolder
{
public:
    StoreInTempFolder()
    {
        Application();
        QCoreApplication::setOrganizationName(PrismhostSettings::kOrganisation);
        QCoreApplication::setApplicationName(PrismhostSettings::kApplication);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _home.path());
        settings = std::make_unique<HLSettings>();
    }
    // The store is gone before its folder.
    ~StoreInTempFolder() { settings.reset(); }

    std::unique_ptr<HLSettings> settings;

private:
    QTemporaryDir _home{QDir::tempPath() + "/settings-bench-XXXXXX"};
};

void BM_SettingsOfOneSavedPicture(benchmark::State& state)
{
    StoreInTempFolder store;
    int n = 0;
    for (auto _ : state) {
        store.settings->IncrementImageSaveCount();
        store.settings->SetLastSavedImagePath(QString("/pictures/GLV_%1.png").arg(++n));
        QCoreApplication::sendPostedEvents(store.settings.get(), QEvent::UpdateRequest);
    }
}
BENCHMARK(BM_SettingsOfOneSavedPicture)->Unit(benchmark::kMicrosecond)->Iterations(60)->Repetitions(3);

void BM_SettingsOfOneDragStep(benchmark::State& state)
{
    StoreInTempFolder store;
    int n = 0;
    for (auto _ : state) {
        store.settings->SetWindowSize(QSize(640 + (++n % 300), 480));
        QCoreApplication::sendPostedEvents(store.settings.get(), QEvent::UpdateRequest);
    }
}
BENCHMARK(BM_SettingsOfOneDragStep)->Unit(benchmark::kMicrosecond)->Iterations(60)->Repetitions(3);

}
