#include "core/AssertHandlers.h"
#include "core/IMgrConsole.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapNOP.h"
#include "render/sampling/ToneMapVarianceTest.h"
#include "server/engine/RenderProgress.h"
#include "server/engine/HLSettings.h"
#include "server/engine/IHLTranslator.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/MgrToneMapPresets.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/IPrismhostTranslatorPlugin.h"
#include "server/engine/MgrPath.h"
#include "server/engine/testing/ServerFakes.h"
#include "server/stats/SceneChangeStats.h"
#include "server/window/BorderlessWindow.h"
#include "server/window/ExposureWindow.h"
#include "server/window/GlintviewWindow.h"
#include "server/window/GraphicsLabel.h"
#include "server/window/HLGlintviewAppUI.h"
#include "server/window/HLAboutDialog.h"
#include "server/window/HLModalDialogBase.h"
#include "server/window/HLNotificationsDialog.h"
#include "server/window/ProgressViewTaskbar.h"
#include "server/window/tests/GraphicsViewFixture.h"
#include "server/window/tests/RecordingShell.h"
#include "server/window/tests/WindowFakes.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QTest>
#include <QFormLayout>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <functional>
#include <future>
#include <thread>

using Corvane::Testing::TempDir;
using namespace WindowTesting;

namespace {

// Display data of a given size, top-down as ours is: row y filled with the byte value y + 1.
class RowDisplay : public Corvane::Render::IDisplayDataServer
{
public:
    RowDisplay(int w, int h) : w(w), h(h) {}
    int GetWidth() override { return w; }
    int GetHeight() override { return h; }
    bool GetBytes(Corvane::Render::IToneMap*, float, uint8_t* out, int byteFormat, size_t rowAlignment) override
    {
        EXPECT_EQ(byteFormat, kByteFormat_BGRA);
        const size_t stride = (size_t(w) * 4 + rowAlignment - 1) / rowAlignment * rowAlignment;
        for (int y = 0; y < h; ++y) {
            std::memset(out + y * stride, y + 1, size_t(w) * 4);
            for (int x = 0; opaque && x < w; ++x)
                out[y * stride + size_t(x) * 4 + 3] = 255;
        }
        return true;
    }
    bool GetFloats(Corvane::Render::IToneMap*, float*, int) override { return false; }
    Corvane::Color4fSSE* GetDisplayBuffer() override { return nullptr; }
    bool UpdateNormalizeByAlpha() override { return false; }
    bool UpdateScaled(float) override { return false; }
    int w, h;
    // Every row's alpha 255 rather than its value, as rendered pictures are.
    bool opaque = false;
};

// The scene-event queue as far as a picture request reads it: the image changes posted and those
// the render thread has taken up, as a test sets them.
class ChangeCounts : public IMgrEvents
{
public:
    bool Init(IPrismhost*) override { return true; }
    bool RegisterHandler(IEventHandler*, const EventName&) override { return true; }
    bool PostEvent(IEvent*) override { return false; }
    bool ProcessEvents(bool& applied, bool& restart) override
    {
        applied = restart = false;
        return true;
    }
    uint64_t GetImageChangesPosted() override { return posted; }
    uint64_t GetImageChangesTaken() override { return taken; }
    std::atomic<uint64_t> posted{0};
    std::atomic<uint64_t> taken{0};
};

class FakeServer : public ServerTesting::StubServer
{
public:
    void SetRenderHold(bool hold) override
    {
        holds.push_back(hold);
        if (frameInProgress)
            renderState = hold ? kPaused : kRunning;
    }
    int GetRenderState() override { return renderState; }
    IMgrEvents* GetMgrEvents() override { return &changes; }
    ChangeCounts changes;
    Corvane::Render::IDisplayDataServer* GetImage() override { return display; }
    bool IsFrameInProgress() override { return frameInProgress; }
    Corvane::IMgrConsole* GetMgrConsole() override { return console; }
    MgrPath* GetMgrPath() override { return paths; }
    void CloseRenderSession() override
    {
        ++sessionsClosed;
        savingAtClose = saving.load();
    }
    // Puts the session before away, as the real server does when a session starts again.
    bool InitRendering() override
    {
        ++renderingStarts;
        savingAtRenderingStart = saving.load();
        if (atRenderingStart)
            atRenderingStart();
        return true;
    }
    std::function<void()> atRenderingStart;
    int renderingStarts = 0;
    bool savingAtRenderingStart = false;
    // As the server: the user interface hears the result. A test's hook runs first, as long as a
    // real save waits for the pass under way.
    int SaveImage(const std::string& path, int, bool) override
    {
        saving = true;
        saveThread = std::this_thread::get_id();
        if (duringSave)
            duringSave();
        savedPaths.push_back(path);
        saving = false;
        if (ui)
            ui->ImageSaved(saveResult, path);
        return saveResult;
    }
    IPrismhostAppUIPlugin* ui = nullptr;
    bool OpenLogFile(const std::string& name, const std::string& folder, const std::string& title) override
    {
        logFiles.push_back(folder + "/" + name + " " + title);
        return false;
    }
    std::vector<std::string> logFiles;
    bool RegisterEventHandlers(IPrismhostTranslatorPlugin*) override { return true; }

    Corvane::Render::IDisplayDataServer* display = nullptr;
    Corvane::IMgrConsole* console = nullptr;
    MgrPath* paths = nullptr;
    bool frameInProgress = false;
    int renderState = kStopped;
    int sessionsClosed = 0;
    std::vector<bool> holds;
    std::vector<std::string> savedPaths;
    int saveResult = 0;
    std::function<void()> duringSave;
    std::thread::id saveThread;
    std::atomic<bool> saving{false};
    bool savingAtClose = false;
};

// Records the back-channel messages the plug-in sends to the host.
class RecordingRPCPlugin : public ServerTesting::StubRPCPlugin
{
public:
    bool IsServerPlugin() override { return true; }
    const char* GetClientName() override { return "test"; }
    const char* GetProductName() override { return "test"; }
    const char* GetClientVersion() override { return "1"; }
    bool GetHostGeneration(const Corvane::RemoteAPI::ClientHello*) override { return true; }
    bool OnMessage(uint32_t, const void*, uint32_t) override { return false; }
    bool SendMessage(uint32_t type, const void* data, uint32_t length) override
    {
        sent.push_back({type, std::string(static_cast<const char*>(data ? data : ""), length)});
        // As the real plug-in: its own lock and unlock set and clear the flag.
        if (type == 39)
            detached = true;
        else if (type == 40)
            detached = false;
        return true;
    }
    bool SendSaveScene(const char*) override { return true; }
    bool SendLoadScene(const char*) override { return true; }
    bool IsDetached() const override { return detached; }

    std::vector<std::pair<uint32_t, std::string>> sent;
    bool detached = false;
};

using TaskbarLog = WindowTesting::RecordingTaskbar;

// Records the render sizes and the size-change bracket the window hands on.
class RecordingTranslator : public ServerTesting::StubTranslator
{
public:
    void SetRenderSize(int width, int height) override { calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height)); }
    void BeginRenderSizeChange() override { calls.push_back("begin"); }
    void EndRenderSizeChange() override { calls.push_back("end"); }

    std::vector<std::string> calls;
};

// The host translator as the window's controls see it: the preset tone map made from the server's
// real presets, the camera calls recorded, and the chain (a variance test inside a cascade) that
// pictures and estimates come from.
class FakeHostTranslator : public RecordingTranslator, public IHLTranslator
{
public:
    explicit FakeHostTranslator(const std::string& preset = "DSLR_RGB")
        : preset(MgrToneMapPresets::Instance()->CreateToneMap(preset))
    {
    }
    ~FakeHostTranslator() override
    {
        if (preset)
            preset->DeleteThis();
    }
    bool SetToneMapPreset(const std::string& name) override
    {
        calls.push_back("preset " + name);
        Corvane::Render::IToneMap* made = MgrToneMapPresets::Instance()->CreateToneMap(name);
        if (!made)
            return false;
        if (preset)
            preset->DeleteThis();
        preset = made;
        return true;
    }
    Corvane::Render::IToneMap* GetPresetToneMap() override { return preset; }
    MgrToneMapPresets* GetToneMapPresets() override { return MgrToneMapPresets::Instance(); }
    Corvane::Render::IToneMap* GetToneMap() override { return chain; }
    void SetDOFEnabled(bool on) override { calls.push_back(std::string("dof ") + (on ? "on" : "off")); }
    void SetFStop(float fStop) override { calls.push_back("f-stop " + std::to_string(int(fStop))); }
    void SetExposureRegion(float x, float y) override
    {
        calls.push_back("exposure " + std::to_string(int(x * 100)) + " " + std::to_string(int(y * 100)));
    }
    void SetFocusPoint(float x, float y, bool immediate) override
    {
        calls.push_back("focus " + std::to_string(int(x * 100)) + " " + std::to_string(int(y * 100)) +
                        (immediate ? " now" : ""));
    }
    SceneChangeStats* GetSceneChangeStats() override { return stats; }

    Corvane::Render::IToneMap* preset = nullptr;
    Corvane::Render::IToneMap* chain = nullptr;
    SceneChangeStats* stats = nullptr;
};

using WindowTesting::FakePowerSource;

// Keeps the kinds of the window events that reach the main window.
class WindowEventLog : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == GlintviewWindowEventType())
        {
            auto* e = static_cast<GlintviewWindowEvent*>(event);
            kinds.push_back(e->kind);
            if (e->kind == BatteryNotice)
                notices.push_back(e->notice);
            if (e->kind == QualityEstimates)
                passTimes.push_back(e->passTime);
            if (e->kind == DisplayImage)
            {
                pictureBits.push_back(e->image.constBits());
                firstBytes.push_back(e->image.isNull() ? -1 : int(e->image.constBits()[0]));
            }
        }
        return false;
    }
    int Count(int kind) const { return int(std::count(kinds.begin(), kinds.end(), kind)); }
    std::vector<int> kinds, notices;
    std::vector<double> passTimes;
    // Where each posted picture's pixels lie (the image itself is not kept: that would share it).
    std::vector<const uchar*> pictureBits;
    // Each posted picture's first byte.
    std::vector<int> firstBytes;
};

class RecordingAssertHandler : public Corvane::IAssertHandler
{
public:
    int Report(const char* expression, int, const char*, const char*) override
    {
        expressions.push_back(expression);
        return 0;
    }
    std::vector<std::string> expressions;
};

class HLGlintviewAppUITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        // The log folder is made under the data folder: the test's own.
        ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
        HLGlintviewAppUI::ResetBatteryNotices();
        appUI = std::make_unique<HLGlintviewAppUI>();
        appUI->SetStatsWorker(&worker);
        ASSERT_TRUE(appUI->Init(&server, 0, nullptr));
        server.ui = appUI.get();
        appUI->GetHLSettings()->SetTutorialStateName(QBitArray(3, true));
        ASSERT_TRUE(appUI->SetServerPlugin(&rpc));
    }
    // Asks for the picture GLV_0001.png and returns once its save runs, held by the test's hook
    // until `release` is set; false when it does not start (bounded only so that a save that never
    // starts fails rather than hangs).
    bool StartHeldSave(std::promise<void>& release)
    {
        auto started = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release.get_future().share();
        server.duringSave = [started, released] {
            started->set_value();
            released.wait();
        };
        appUI->SavePicture(home.File("GLV_0001.png"), 1, false);
        return started->get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    // Starts the window again from the store, as a new server does, and returns the warnings the
    // start logs (asserts that it starts).
    std::vector<std::string> InitAgainRecordingWarnings()
    {
        Corvane::Testing::RecordingConsole console;
        Corvane::GetMgrConsole()->AddConsole(&console);
        server.console = Corvane::GetMgrConsole();
        const bool started = appUI->Init(&server, 0, nullptr);
        Corvane::GetMgrConsole()->RemoveConsole(&console, false);
        server.console = nullptr;
        EXPECT_TRUE(started);
        std::vector<std::string> warnings;
        for (const auto& entry : console.entries)
            if (entry.level == Corvane::IConsole::Warning)
                warnings.push_back(entry.text);
        return warnings;
    }

    void TearDown() override
    {
        appUI.reset();
        qInstallMessageHandler(nullptr);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }

    // The main window as the first session builds it, with a fake power source.
    FakePowerSource* OpenWindow(int source = PowerSourceWall)
    {
        auto fake = std::make_unique<FakePowerSource>(source);
        FakePowerSource* raw = fake.get();
        appUI->SetPowerListener(std::make_unique<PowerStateListener>(std::move(fake)));
        EXPECT_TRUE(appUI->CreateMainWindow());
        appUI->GetMainWindow()->installEventFilter(&log);
        EXPECT_TRUE(appUI->CreatePowerListener());
        appUI->BeginRenderSession(RenderSessionParams());
        QCoreApplication::processEvents();
        return raw;
    }

    std::vector<std::string> Labels(const std::string& action)
    {
        std::vector<std::string> labels;
        for (const auto& posted : worker.posted)
            if (posted.fields.count("ea") && posted.fields.at("ea") == action)
                labels.push_back(posted.fields.count("el") ? posted.fields.at("el") : "");
        return labels;
    }

    TempDir home;
    FakeServer server;
    RecordingRPCPlugin rpc;
    RecordingWorker worker;
    WindowEventLog log;
    std::unique_ptr<HLGlintviewAppUI> appUI;
};

TEST(ImageErrors, TextsAndShutterLabels)
{
    const std::pair<int, const char*> texts[] = {{0, "OK/No error"},   {1, "Bad filename"}, {5, "Failed write"},
                                                 {9, "Failed convert"}, {-1, "Unknown"},    {10, ""},
                                                 {-2, ""}};
    for (const auto& [code, text] : texts)
        EXPECT_EQ(GetImageErrorText(code), text) << code;
    const std::tuple<int, bool, const char*> labels[] = {{1, true, "pngA"}, {1, false, "png"}, {2, true, "jpg"},
                                                         {0, true, "exrA"}, {7, false, "tif16"},
                                                         {8, false, "unknown"}, {-1, true, "unknownA"}};
    for (const auto& [type, alpha, label] : labels)
        EXPECT_EQ(ShutterLabel(type, alpha), label) << type << alpha;
}

// Qt's plug-ins installed beside the program are found first, and pictures come at the screen's
// density.
TEST_F(HLGlintviewAppUITest, StartUpAddsTheProgramsPluginFolder)
{
    const std::filesystem::path plugins = home.Path() / "bin" / "plugins";
    std::filesystem::create_directories(plugins);
    MgrPath paths((home.Path() / "bin" / "Prismhost").string(), home.Path().string());
    server.paths = &paths;
    ASSERT_TRUE(appUI->Init(&server, 0, nullptr));
    const QString folder = QDir(QString::fromStdString(plugins.string())).canonicalPath();
    EXPECT_TRUE(QCoreApplication::libraryPaths().contains(folder)) << folder.toStdString();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    QCoreApplication::removeLibraryPath(folder);
    server.paths = nullptr;
}

TEST_F(HLGlintviewAppUITest, CommandsBeforeTheWindowExistDoNothing)
{
    appUI->SetHostViewSize(800, 600);
    appUI->SetProgressValue(50);
    appUI->TakePicture();
    appUI->SetCameraState("x", 1);
    appUI->UpdateRenderHold();
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.holds.empty());
    EXPECT_EQ(appUI->GetMainWindow(), nullptr);
}

TEST_F(HLGlintviewAppUITest, MainWindowAnnouncesThePinnedStateToTheHost)
{
    appUI->GetHLSettings()->SetPinWindow(true);
    appUI->Init(&server, 0, nullptr);
    OpenWindow();
    ASSERT_FALSE(rpc.sent.empty());
    EXPECT_EQ(rpc.sent.front().first, 43u);
    EXPECT_EQ(rpc.sent.front().second, std::string(1, '\1'));
    EXPECT_TRUE(appUI->GetMainWindow()->isVisible());
}

// The host's "show the render window" brings a hidden or minimised window back, a maximised one
// still maximised.
TEST_F(HLGlintviewAppUITest, TheHostsShowBringsBackAHiddenOrMinimisedWindow)
{
    OpenWindow();
    GlintviewWindow* window = appUI->GetMainWindow();
    const std::pair<const char*, std::function<void()>> states[] = {
        {"hidden", [&] { window->hide(); }},
        {"minimised", [&] { window->setWindowState(Qt::WindowMinimized); }},
        {"minimised from maximised", [&] { window->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized); }},
    };
    for (const auto& [name, leave] : states) {
        SCOPED_TRACE(name);
        window->setWindowState(Qt::WindowNoState);
        leave();
        QCoreApplication::processEvents();
        const bool wasMaximised = window->windowState().testFlag(Qt::WindowMaximized);
        appUI->ShowWindow();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(window->isMaximized(), wasMaximised);
    }
}

TEST_F(HLGlintviewAppUITest, SceneLockSendsEachChangeOnceAndLockBeatsMinimising)
{
    OpenWindow();
    rpc.sent.clear();
    appUI->SetSceneLocked(true);
    appUI->SetSceneLocked(true);
    appUI->SetSceneLocked(false);
    ASSERT_EQ(rpc.sent.size(), 2u);
    EXPECT_EQ(rpc.sent[0].first, 39u);
    EXPECT_EQ(rpc.sent[1].first, 40u);

    appUI->SetSceneLocked(true);
    appUI->SetWindowMinimised(true);
    EXPECT_FALSE(server.holds.back());
    appUI->SetSceneLocked(false);
    EXPECT_TRUE(server.holds.back());
    QCoreApplication::processEvents();
    EXPECT_GT(log.Count(PowerPaused), 0);
}

// The RPC plug-in drops the scene's messages by its own flag, and a new client clears it: the
// window must read that flag, not a copy that a reconnect leaves locked.
TEST_F(HLGlintviewAppUITest, SceneLockIsTheRPCPluginsFlag)
{
    OpenWindow();
    appUI->SetSceneLocked(true);
    ASSERT_TRUE(rpc.detached);
    EXPECT_TRUE(appUI->IsSceneLocked());

    rpc.detached = false; // a new client
    rpc.sent.clear();
    EXPECT_FALSE(appUI->IsSceneLocked());
    appUI->SetWindowMinimised(true);
    EXPECT_TRUE(server.holds.back());
    appUI->SetSceneLocked(true);
    ASSERT_EQ(rpc.sent.size(), 1u);
    EXPECT_EQ(rpc.sent[0].first, 39u);
    EXPECT_FALSE(server.holds.back());

    // Without a plug-in the window keeps its own flag.
    HLGlintviewAppUI alone;
    alone.SetSceneLocked(true);
    EXPECT_TRUE(alone.IsSceneLocked());
    alone.SetSceneLocked(false);
    EXPECT_FALSE(alone.IsSceneLocked());
}

TEST_F(HLGlintviewAppUITest, WindowResizesReachTheTranslatorUnlessLocked)
{
    FakeHostTranslator translator;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    OpenWindow();
    GlintviewWindow* window = appUI->GetMainWindow();
    translator.calls.clear();

    QCoreApplication::sendEvent(window, std::unique_ptr<GlintviewWindowEvent>(CreateWindowEvent(BeginEdgeResizeKind)).get());
    window->resize(window->size() + QSize(40, 30));
    const QSize viewSize = window->view()->size();
    QCoreApplication::sendEvent(window, std::unique_ptr<GlintviewWindowEvent>(CreateWindowEvent(EndEdgeResizeKind)).get());
    const std::string size = "size " + std::to_string(viewSize.width()) + "x" + std::to_string(viewSize.height());
    // The reticles report their (unchanged) centres as the picture moves; only the size matters here.
    std::vector<std::string> sizing;
    for (const std::string& call : translator.calls)
        if (call == "begin" || call == "end" || call.rfind("size", 0) == 0)
            sizing.push_back(call);
    EXPECT_EQ(sizing, (std::vector<std::string>{"begin", size, "end"}));

    translator.calls.clear();
    appUI->SetSceneLocked(true);
    window->resize(window->size() + QSize(20, 10));
    for (const auto& call : translator.calls)
        EXPECT_NE(call.rfind("size", 0), 0u) << call;
    appUI->SetTranslatorPlugin(nullptr);
}

// The task bar follows the sync while syncing, then the selected quality's render; only a render
// reaching that quality asks for attention, and a held render shows as paused.
TEST_F(HLGlintviewAppUITest, TaskbarFollowsTheSyncThenTheSelectedQuality)
{
    TaskbarLog taskbar;
    appUI->SetTaskbar(&taskbar);
    appUI->GetHLSettings()->SetQualitySelection(QualityMid);
    OpenWindow();
    GlintviewWindow* window = appUI->GetMainWindow();

    taskbar.calls.clear();
    appUI->SyncBegin();
    QCoreApplication::processEvents();
    appUI->SetProgressValue(30);
    QCoreApplication::processEvents();
    EXPECT_TRUE(taskbar.Saw("30/100"));
    appUI->SyncEnd();
    QCoreApplication::processEvents();
    EXPECT_FALSE(taskbar.Saw("alert 1000")) << "a finished sync is no finished render";
    ASSERT_FALSE(taskbar.calls.empty());
    EXPECT_EQ(taskbar.calls.back(), "indeterminate");

    auto finish = [](ProgressModel* model) {
        model->setIndeterminate(false);
        model->setMaximum(4.0);
        model->setCurrentValue(4.0);
    };
    taskbar.calls.clear();
    finish(window->qualityModel(QualityLow));
    EXPECT_TRUE(taskbar.calls.empty()) << "a quality not selected stays off the task bar";
    finish(window->qualityModel(QualityMid));
    EXPECT_TRUE(taskbar.Saw("alert 1000"));

    taskbar.calls.clear();
    emit window->view()->renderQualitySelected(QualityHigh);
    window->qualityModel(QualityHigh)->setIndeterminate(false);
    window->qualityModel(QualityHigh)->setMaximum(10.0);
    window->qualityModel(QualityHigh)->setCurrentValue(5.0);
    EXPECT_TRUE(taskbar.Saw("5/10"));

    appUI->SetWindowMinimised(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(taskbar.calls.back(), "paused");
    appUI.reset(); // the window goes before the task bar it reports to
}

TEST_F(HLGlintviewAppUITest, BatteryNoticesOncePerRun)
{
    appUI->GetHLSettings()->SetPinWindow(true);
    appUI->Init(&server, 0, nullptr);
    FakePowerSource* power = OpenWindow();
    for (int i = 0; i < 3; ++i)
    {
        power->change(PowerSourceBattery);
        power->change(PowerSourceWall);
    }
    appUI->SetSceneLocked(true);
    power->change(PowerSourceBattery);
    power->change(PowerSourceWall);
    power->change(PowerSourceBattery);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.notices, (std::vector<int>{0, 1}));
    EXPECT_EQ(Labels("power_save").back(), "battery");
}

TEST_F(HLGlintviewAppUITest, KeepOnTopSuspensionsBalanceAndUnderflowIsReported)
{
    RecordingAssertHandler handler;
    Corvane::IAssertHandler* previous = Corvane::GetActiveAssertHandler();
    Corvane::SetActiveAssertHandler(&handler);
    OpenWindow();
    appUI->SuspendKeepOnTop();
    appUI->SuspendKeepOnTop();
    // While suspended the pin choice is not stored.
    appUI->SetPinned(false);
    EXPECT_TRUE(appUI->GetHLSettings()->GetPinWindow());
    appUI->ResumeKeepOnTop();
    appUI->ResumeKeepOnTop();
    EXPECT_EQ(appUI->KeepOnTopSuspensions(), 0);
    EXPECT_TRUE(handler.expressions.empty());
    appUI->ResumeKeepOnTop();
    ASSERT_EQ(handler.expressions.size(), 1u);
    EXPECT_EQ(handler.expressions[0], "_normalWindowLevelAssertionCount >= 0");
    EXPECT_EQ(appUI->KeepOnTopSuspensions(), 0);
    Corvane::SetActiveAssertHandler(previous);
}

TEST_F(HLGlintviewAppUITest, FailedSaveShowsTheImageLibrarysText)
{
    OpenWindow();
    server.saveResult = 1;
    const int countBefore = appUI->GetHLSettings()->GetImageSaveCount();
    QString header, text;
    QTimer::singleShot(50, [&] {
        if (auto* box = qobject_cast<HLMessageBox*>(QApplication::activeModalWidget()))
        {
            header = box->GetHeaderLabel()->text();
            text = box->GetTextLabel()->text();
            box->reject();
        }
    });
    appUI->SavePicture(home.File("GLV_0001.png"), 1, true);
    appUI->WaitForSaves();
    for (int i = 0; i < 5 && header.isEmpty(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(header, "Could not save image");
    EXPECT_EQ(text, "Bad filename");
    EXPECT_EQ(appUI->GetHLSettings()->GetImageSaveCount(), countBefore);
    EXPECT_EQ(Labels("shutter"), (std::vector<std::string>{"pngA"}));
    EXPECT_EQ(log.Count(ImageSaved), 1);
}

TEST_F(HLGlintviewAppUITest, SuccessfulSaveAdvancesTheCountAndKeepsThePath)
{
    OpenWindow();
    appUI->GetHLSettings()->setValue("ImageSaveCount", 4);
    appUI->SavePicture(home.File("GLV_0004.jpg"), 2, true);
    appUI->WaitForSaves();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(appUI->GetHLSettings()->GetImageSaveCount(), 5) << "one picture, one step";
    EXPECT_EQ(appUI->GetHLSettings()->GetLastSavedImagePath().toStdString(), home.File("GLV_0004.jpg"));
    EXPECT_EQ(Labels("shutter"), (std::vector<std::string>{"jpg"}));
    // A save applied on the render thread reports there; the settings change on the GUI thread.
    std::thread([&] { appUI->ImageSaved(0, home.File("GLV_0005.png")); }).join();
    EXPECT_EQ(appUI->GetHLSettings()->GetImageSaveCount(), 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(appUI->GetHLSettings()->GetImageSaveCount(), 6);
    EXPECT_EQ(appUI->GetHLSettings()->GetLastSavedImagePath().toStdString(), home.File("GLV_0005.png"));
}

// A large picture's save waits for the pass under way and encodes for seconds: it runs off the GUI
// thread, which keeps handling the window's events while the save is held (here by the test's
// hook), and the session closes only once the picture is written.
TEST_F(HLGlintviewAppUITest, APictureIsWrittenOffTheGuiThreadAndTheCloseWaitsForIt)
{
    OpenWindow();
    std::promise<void> release;
    ASSERT_TRUE(StartHeldSave(release)) << "the save did not start beside the GUI thread";
    EXPECT_NE(server.saveThread, std::this_thread::get_id());
    appUI->ShowSyncLost();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(SyncLost), 1) << "the window answers while the save is held";
    EXPECT_EQ(log.Count(ImageSaved), 0);

    std::thread releaser([&] { release.set_value(); });
    appUI->CloseRenderSession();
    releaser.join();
    EXPECT_EQ(server.sessionsClosed, 1);
    EXPECT_FALSE(server.savingAtClose) << "the session closed under the save";
    EXPECT_EQ(server.savedPaths, (std::vector<std::string>{home.File("GLV_0001.png")}));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(ImageSaved), 1);
    EXPECT_EQ(appUI->GetHLSettings()->GetLastSavedImagePath().toStdString(), home.File("GLV_0001.png"));
}

// A host that takes a picture and opens its next model at once: the new session's start puts the
// old one away, frame buffer and all, so the picture is written first (the save failed with "no
// render session" and the user saw "Could not save image").
TEST_F(HLGlintviewAppUITest, ASessionStartedAgainWaitsForThePictureOfTheOneBefore)
{
    OpenWindow();
    std::promise<void> release;
    ASSERT_TRUE(StartHeldSave(release)) << "the save did not start";
    const int startsBefore = server.renderingStarts;
    // The save is let go once the old session is put away, or after a second in which the start
    // waited for it: so a start that does not wait meets the save under way, whatever the timing.
    std::promise<void> putAway;
    server.atRenderingStart = [&] { putAway.set_value(); };
    std::thread releaser([&, putAwayFuture = putAway.get_future()] {
        putAwayFuture.wait_for(std::chrono::seconds(1));
        release.set_value();
    });
    appUI->SetPowerListener(std::make_unique<PowerStateListener>(std::make_unique<FakePowerSource>(PowerSourceWall)));
    appUI->InitRenderingComponents(RenderSessionParams());
    releaser.join();
    server.atRenderingStart = nullptr;
    EXPECT_EQ(server.renderingStarts, startsBefore + 1);
    EXPECT_FALSE(server.savingAtRenderingStart) << "the old session went under the save";
    EXPECT_EQ(server.savedPaths, (std::vector<std::string>{home.File("GLV_0001.png")}));
}

TEST_F(HLGlintviewAppUITest, HostCommandsBecomeWindowEvents)
{
    OpenWindow();
    appUI->SetHostViewSize(1280, 720);
    appUI->SetProgressValue(30);
    float camera[5] = {5.6f, 0.25f, 0.5f, 0.75f, 0.125f};
    unsigned char payload[21];
    std::memcpy(payload, camera, sizeof(camera));
    payload[20] = 1;
    appUI->SetCameraState(payload, sizeof(payload));
    appUI->SetCameraState(payload, 20); // too short: dropped
    appUI->ShowSyncLost();
    QCoreApplication::processEvents();
    EXPECT_EQ(appUI->GetMainWindow()->hostViewSize(), QSize(1280, 720));
    EXPECT_DOUBLE_EQ(appUI->GetMainWindow()->syncModel()->currentValue(), 30.0);
    EXPECT_EQ(log.Count(CameraState), 1);
    EXPECT_TRUE(appUI->GetMainWindow()->isDepthOfFieldOn());
    EXPECT_TRUE(appUI->GetMainWindow()->view()->areReticlesLinked());
}

TEST_F(HLGlintviewAppUITest, QueueCloseFromTheServerClosesTheWindow)
{
    OpenWindow();
    std::thread([&] { appUI->QueueClose(); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(appUI->GetMainWindow()->isVisible());
}

namespace {

// Plays the host that leaves while a dialog of the window is open, in the program's own loop: when
// the dialog named `leaveAt` shows, the host goes (the server core's QueueClose from its thread),
// and once that has been handled no modal dialog may be left waiting. Any other dialog that shows
// ends the loop with 3, as nobody would answer it; one still open after the leave ends it with 4.
class HostLeavesAtDialog : public QObject
{
public:
    HostLeavesAtDialog(HLGlintviewAppUI& appUI, std::string leaveAt) : appUI(appUI), leaveAt(std::move(leaveAt))
    {
        qApp->installEventFilter(this);
    }
    ~HostLeavesAtDialog() override { qApp->removeEventFilter(this); }

    void Leave()
    {
        left = true;
        std::thread([this] { appUI.QueueClose(); }).join();
        // Runs after the close that the leave posted.
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                if (QWidget* modal = QApplication::activeModalWidget())
                {
                    shown.push_back("still open: " + Name(modal));
                    QCoreApplication::exit(4);
                }
            },
            Qt::QueuedConnection);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() != QEvent::Show || !dialog || !dialog->isWindow())
            return false;
        shown.push_back(Name(dialog));
        if (!left && shown.back() == leaveAt)
            Leave();
        else
            QCoreApplication::exit(3);
        return false;
    }

    static std::string Name(QWidget* dialog)
    {
        if (auto* box = qobject_cast<HLMessageBox*>(dialog))
            return box->GetHeaderLabel()->text().toStdString();
        return dialog->metaObject()->className();
    }

    HLGlintviewAppUI& appUI;
    std::string leaveAt;
    bool left = false;
    std::vector<std::string> shown;
};

struct HostLeavesCase
{
    const char* name;
    bool locked;
    std::function<void(HLGlintviewAppUI&)> open; // on the GUI thread, before the loop runs
    std::string leaveAt;                         // empty: the host leaves at once
};

void PrintTo(const HostLeavesCase& c, std::ostream* out) { *out << c.name; }

class HostLeavesTest : public HLGlintviewAppUITest, public ::testing::WithParamInterface<HostLeavesCase>
{
};

}

// The host's unlock command asks the user first; a host that leaves meanwhile (or while the scene
// is locked, or while any other dialog is open) must still end the program: the question is
// dismissed (as "No": the scene stays locked and the host hears nothing), the quit question of a
// locked scene is not asked, and the loop ends with the window closed and the session closed.
TEST_P(HostLeavesTest, TheProgramStillEnds)
{
    const HostLeavesCase& c = GetParam();
    OpenWindow();
    if (c.locked)
    {
        appUI->ToggleSceneLock(); // the host's lock: no question
        QCoreApplication::processEvents();
        ASSERT_TRUE(appUI->IsSceneLocked());
    }
    rpc.sent.clear();
    HostLeavesAtDialog host(*appUI, c.leaveAt);
    c.open(*appUI);
    if (c.leaveAt.empty())
        host.Leave();

    EXPECT_EQ(appUI->Run(), 0);
    EXPECT_EQ(host.shown, c.leaveAt.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.leaveAt});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(appUI->GetMainWindow()->isVisible());
    EXPECT_EQ(server.sessionsClosed, 1);
    EXPECT_EQ(appUI->IsSceneLocked(), c.locked);
    EXPECT_TRUE(std::none_of(rpc.sent.begin(), rpc.sent.end(), [](const auto& m) { return m.first == 40; }))
        << "the unlock reached the host";
}

namespace {

void Later(HLGlintviewAppUI& ui, void (GlintviewWindow::*slot)())
{
    QMetaObject::invokeMethod(ui.GetMainWindow(), slot, Qt::QueuedConnection);
}

}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, HostLeavesTest,
    ::testing::Values(
        HostLeavesCase{"UnlockQuestion", true, [](HLGlintviewAppUI& ui) { ui.ToggleSceneLock(); },
                       "Do you want to unlock the scene?"},
        HostLeavesCase{"LockedNothingOpen", true, [](HLGlintviewAppUI&) {}, ""},
        HostLeavesCase{"UsersQuitQuestion", true,
                       [](HLGlintviewAppUI& ui) {
                           GlintviewWindow* window = ui.GetMainWindow();
                           QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
                       },
                       "Do you want to quit?"},
        HostLeavesCase{"SaveLocation", false,
                       [](HLGlintviewAppUI& ui) { Later(ui, &GlintviewWindow::_FolderChooserButtonClicked); },
                       "ImageSaveDialog"},
        HostLeavesCase{"WindowSize", false,
                       [](HLGlintviewAppUI& ui) { Later(ui, &GlintviewWindow::_CustomSizeButtonClickedSlot); },
                       "HLRenderSizeWindow"},
        HostLeavesCase{"Notifications", false, [](HLGlintviewAppUI& ui) { ui.ShowNotificationsDialog(); },
                       "HLNotificationsDialog"}),
    [](const ::testing::TestParamInfo<HostLeavesCase>& info) { return std::string(info.param.name); });

// Rows bottom-up, in the format the view draws without looking at the alpha again: an opaque
// picture as RGB32 with its very bytes, a translucent one premultiplied, as the pixmap made it
// before. Odd and even heights, the middle row of an odd one included.
TEST(DisplayImage, RowsGoBottomUpAsTheViewDrawsThem)
{
    for (const int height : {4, 5, 1}) {
        for (const bool opaque : {true, false}) {
            SCOPED_TRACE(::testing::Message() << height << (opaque ? " opaque" : " translucent"));
            RowDisplay display(3, height);
            display.opaque = opaque;
            const QImage image = HLGlintviewAppUI::BottomUpImage(&display, nullptr);
            ASSERT_EQ(image.size(), QSize(3, height));
            EXPECT_EQ(image.format(), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < height; ++y) {
                const int value = height - y;
                const QRgb expected = opaque ? qRgb(value, value, value) : qPremultiply(qRgba(value, value, value, value));
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x], expected) << x << ", " << y;
            }
        }
    }
    // One translucent pixel is enough to keep the alpha.
    class OnePixelThrough : public RowDisplay
    {
    public:
        OnePixelThrough() : RowDisplay(5, 3) { opaque = true; }
        bool GetBytes(Corvane::Render::IToneMap* toneMap, float gamma, uint8_t* out, int format, size_t align) override
        {
            RowDisplay::GetBytes(toneMap, gamma, out, format, align);
            out[(2 * 5 + 4) * 4 + 3] = 254;
            return true;
        }
    } almost;
    EXPECT_EQ(HLGlintviewAppUI::BottomUpImage(&almost, nullptr).format(), QImage::Format_ARGB32_Premultiplied);
    RowDisplay empty(0, 0);
    EXPECT_TRUE(HLGlintviewAppUI::BottomUpImage(&empty, nullptr).isNull());
    EXPECT_TRUE(HLGlintviewAppUI::BottomUpImage(nullptr, nullptr).isNull());
}

TEST_F(HLGlintviewAppUITest, EachFinishedPassReachesTheView)
{
    RowDisplay display(40, 30);
    server.display = &display;
    OpenWindow();
    RenderProgress progress;
    progress.pass = 7;
    appUI->RendererNotify(RenderProgress::kPreRenderPass, &progress);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(DisplayImage), 0);
    EXPECT_TRUE(appUI->GetMainWindow()->view()->currentImage().isNull());
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &progress); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(DisplayImage), 1);
    EXPECT_EQ(appUI->GetMainWindow()->view()->currentImage().size(), QSize(40, 30));
    appUI->SavePicture(home.File("GLV_0001.png"), 1, false);
    ASSERT_FALSE(worker.posted.empty());
    EXPECT_EQ(worker.posted.back().fields.at("ev"), "7");
}

// A pass's picture becomes the view's pixmap as it stands: the GUI thread takes over the pixels the
// render thread made, where it made a copy of its own at every refresh (33 MB at 4K, whose pages
// were allocated and faulted in while the window froze). Both an opaque picture and a translucent
// one, which the pixmap premultiplies in place.
TEST_F(HLGlintviewAppUITest, APassPictureBecomesTheViewsPixmapWithoutACopy)
{
    for (const bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "translucent");
        RowDisplay display(64, 48);
        display.opaque = opaque;
        server.display = &display;
        OpenWindow();
        log.pictureBits.clear();
        RenderProgress progress;
        progress.pass = 3;
        std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &progress); }).join();
        QCoreApplication::processEvents();
        ASSERT_EQ(log.pictureBits.size(), 1u);
        const QImage shown = appUI->GetMainWindow()->view()->currentImage();
        ASSERT_EQ(shown.size(), QSize(64, 48));
        EXPECT_EQ(shown.constBits(), log.pictureBits.front()) << "the GUI thread copied the picture";
        // Still bottom-up, the display data's last row first, in the colours the pixmap gives it.
        const auto row = [opaque](int value) {
            return opaque ? qRgb(value, value, value) : qPremultiply(qRgba(value, value, value, value));
        };
        EXPECT_EQ(shown.pixel(0, 0), row(48));
        EXPECT_EQ(shown.pixel(0, 47), row(1));
    }
}

// The host's picture asked for straight after its scene: the window has no image of the scene
// yet, so the request waits for the first finished pass and reaches the window after its image.
// Asked for after a change, it waits for a full pass that shows the change.
TEST_F(HLGlintviewAppUITest, APictureAskedForBeforeTheFirstPassWaitsForIt)
{
    RowDisplay display(40, 30);
    server.display = &display;
    OpenWindow();
    appUI->GetHLSettings()->SetImageDirectory(QString::fromStdString(home.Path().string() + "/"));
    RenderProgress fractional;
    fractional.pass = -1;
    RenderProgress first;
    first.pass = 0;

    appUI->TakePicture();
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &fractional); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(TakePicture), 0) << "no full pass of the scene yet";
    EXPECT_TRUE(server.savedPaths.empty());
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &first); }).join();
    QCoreApplication::processEvents();
    ASSERT_EQ(log.Count(TakePicture), 1);
    const auto image = std::find(log.kinds.begin(), log.kinds.end(), DisplayImage);
    EXPECT_LT(image - log.kinds.begin(), std::find(log.kinds.begin(), log.kinds.end(), TakePicture) - log.kinds.begin())
        << "the pass's image is in the window first";
    appUI->WaitForSaves(); // the save the shutter started
    EXPECT_EQ(server.savedPaths.size(), 1u);

    // A change of the scene: the next picture waits for a full pass that shows it.
    server.changes.posted = 1;
    appUI->TakePicture();
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &first); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(TakePicture), 1) << "the pass was begun before the change was taken up";
    server.changes.taken = 1;
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &fractional); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(TakePicture), 1) << "a fractional pass of the restarted frame";
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &first); }).join();
    QCoreApplication::processEvents();
    ASSERT_EQ(log.Count(TakePicture), 2) << "the full pass that shows the change";
    appUI->WaitForSaves();

    // A new scene: the next picture waits again, and a session that ends first drops it.
    appUI->SyncBegin();
    appUI->TakePicture();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(TakePicture), 2);
    appUI->QueueClose();
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &first); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(TakePicture), 2);
}

TEST_F(HLGlintviewAppUITest, SpanishAndBrazilianTextsFromTheLocaleResource)
{
    OpenWindow();
    ASSERT_TRUE(appUI->InstallTranslations(QLocale("es_ES")));
    appUI->GetMainWindow()->view()->setSyncing(true);
    QCoreApplication::postEvent(appUI->GetMainWindow(), CreateWindowEvent(SyncEnd));
    QCoreApplication::processEvents();
    EXPECT_EQ(appUI->GetMainWindow()->view()->statusLabel()->frontLabel()->text(), QString("Calculando..."));
    EXPECT_EQ(GetImageErrorText(1), QString("Nombre de archivo incorrecto"));
    // Qt's own dialogs speak Spanish too.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancelar"));

    ASSERT_TRUE(appUI->InstallTranslations(QLocale("pt_BR")));
    EXPECT_EQ(GetImageErrorText(1), QString("Nome de arquivo inválido"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancelar"));

    // No catalogue for German: English stays.
    EXPECT_FALSE(appUI->InstallTranslations(QLocale("de_DE")));
    EXPECT_EQ(GetImageErrorText(1), QString("Bad filename"));
}

// The user's own language, as the program starts with it: Qt reads the system locale once per
// process, so a fresh one (the death-test child, which runs this fixture again) starts with LANG=es.
TEST_F(HLGlintviewAppUITest, WithLangEsTheStatusReadsTheSpanishText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* saved = std::getenv("LANG");
    const std::string lang = saved ? saved : "";
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"})
        ::unsetenv(variable);
    ::setenv("LANG", "es_ES.UTF-8", 1);
    EXPECT_EXIT(
        {
            OpenWindow();
            appUI->GetMainWindow()->view()->setSyncing(true);
            QCoreApplication::postEvent(appUI->GetMainWindow(), CreateWindowEvent(SyncEnd));
            QCoreApplication::processEvents();
            const QString status = appUI->GetMainWindow()->view()->statusLabel()->frontLabel()->text();
            std::fprintf(stderr, "status: %s\n", status.toUtf8().constData());
            // The child ends without unwinding: the home its own set-up made goes first.
            std::error_code ignored;
            std::filesystem::remove_all(home.Path(), ignored);
            std::_Exit(status == QString("Calculando...") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "status: Calculando...");
    if (saved)
        ::setenv("LANG", lang.c_str(), 1);
    else
        ::unsetenv("LANG");
}

TEST_F(HLGlintviewAppUITest, AboutBeforeAnySessionHasNoParentAndEndsTheProgram)
{
    bool parentless = false, seen = false;
    QTimer::singleShot(20, [&] {
        if (auto* about = qobject_cast<HLAboutDialog*>(QApplication::activeModalWidget()))
        {
            seen = true;
            parentless = about->parentWidget() == nullptr;
            about->reject();
        }
    });
    int quits = 0;
    appUI->quitProgram = [&] { ++quits; };
    appUI->ShowAboutDialog();
    for (int i = 0; i < 20 && !seen; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(seen);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(parentless);
}

TEST_F(HLGlintviewAppUITest, TurningStatisticsOffSendsItsEventThenStoresTheOptOut)
{
    OpenWindow();
    appUI->GetHLSettings()->SetCollectStatsOn(true);
    QTimer::singleShot(20, [&] {
        if (auto* dialog = qobject_cast<HLNotificationsDialog*>(QApplication::activeModalWidget()))
        {
            EXPECT_EQ(dialog->parentWidget(), appUI->GetMainWindow());
            dialog->GetCollectStatsBox()->setChecked(false);
            dialog->accept();
        }
    });
    worker.posted.clear();
    appUI->RunNotificationsDialog();
    std::vector<std::string> values;
    for (const auto& posted : worker.posted)
        if (posted.fields.at("ec") == "userprefs")
            values.push_back(posted.fields.at("ea") + "=" + posted.fields.at("ev"));
    EXPECT_EQ(values, (std::vector<std::string>{"statistics=0"}));
    EXPECT_FALSE(appUI->GetHLSettings()->GetCollectStatsOn());
    EXPECT_TRUE(appUI->GetMainWindow()->isVisible());
}

TEST_F(HLGlintviewAppUITest, TheLogOpensInTheUserDataFolderOnceTheLoopRuns)
{
    EXPECT_TRUE(server.logFiles.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(server.logFiles.size(), 1u);
    EXPECT_EQ(server.logFiles[0].rfind(home.Path().string(), 0), 0u) << server.logFiles[0];
    EXPECT_NE(server.logFiles[0].find("/Velmora/Glintview for Hexloft/HexloftGlintviewLog.html Glintview for Hexloft Log"),
              std::string::npos)
        << server.logFiles[0];
}

TEST(QualityEstimates, FromTheVarianceTestInsideACascadeOnly)
{
    using namespace Corvane::Render;
    HLGlintviewAppUI::QualityEstimates quality;
    // The cascade shuts its entries down when it goes, so it is made last.
    ToneMapVarianceTest variance;
    ToneMapNOP plain;
    ToneMapCascaded chain;
    // Not inside a cascade: nothing to read.
    EXPECT_FALSE(HLGlintviewAppUI::ReadQualityEstimates(&variance, &quality));
    chain.AddToneMap(&plain);
    EXPECT_FALSE(HLGlintviewAppUI::ReadQualityEstimates(&chain, &quality));
    chain.AddToneMap(&variance);
    ASSERT_TRUE(variance.Parameters()->SetValue("ETA_Q0", 2500.0f));
    ASSERT_TRUE(variance.Parameters()->SetValue("is_ETA_reliable_Q0", true));
    ASSERT_TRUE(variance.Parameters()->SetValue("ETA_Q1", 900.0f));
    ASSERT_TRUE(HLGlintviewAppUI::ReadQualityEstimates(&chain, &quality));
    EXPECT_DOUBLE_EQ(quality.estimates[0], 2500.0);
    EXPECT_TRUE(quality.reliable[0]);
    EXPECT_FALSE(quality.reliable[1]) << "the flag, not the size, decides when it exists";
    EXPECT_DOUBLE_EQ(quality.estimates[1], 900.0);
}


// The session's start on the GUI thread as the plug-in runs it: material window, main window,
// session, exposure window, power listener.
class ToolWindowsTest : public HLGlintviewAppUITest
{
protected:
    void StartSession()
    {
        appUI->SetPowerListener(std::make_unique<PowerStateListener>(std::make_unique<FakePowerSource>(PowerSourceWall)));
        appUI->InitRenderingComponents(RenderSessionParams());
        ASSERT_NE(appUI->GetMainWindow(), nullptr);
        appUI->GetMainWindow()->installEventFilter(&log);
        QCoreApplication::processEvents();
    }
    // A session whose pictures come from `display`, mapped through `translator`'s own preset
    // (the chain's one tone map); returns the exposure window's slider, null when the session or
    // the slider is missing.
    template <class Display>
    QSlider* StartExposureSession(Display& display, FakeHostTranslator& translator)
    {
        server.display = &display;
        translator.chain = translator.preset;
        if (!appUI->SetTranslatorPlugin(&translator))
            return nullptr;
        StartSession();
        if (HasFatalFailure())
            return nullptr;
        return appUI->GetExposureWindow()->findChild<QSlider*>("Exposure");
    }
    // Lets the window's thread take up what other threads asked of it (a frame end's request for a
    // map), waits for the re-map thread's map, then for its picture to be posted.
    void ShowPendingToneMapChanges()
    {
        QCoreApplication::processEvents();
        appUI->WaitForToneMapChange();
        QCoreApplication::processEvents();
    }
    // Picks a preset in the exposure window's list by its own name, as the user does.
    void Choose(const std::string& name)
    {
        QComboBox* list = appUI->GetExposureWindow()->GetPresetList();
        const int index = list->findData(QString::fromStdString(name));
        ASSERT_GE(index, 0) << name;
        list->setCurrentIndex(index);
        QCoreApplication::processEvents();
    }
    QStringList Rows()
    {
        QStringList rows;
        QFormLayout* form = appUI->GetExposureWindow()->GetForm();
        for (int row = 0; row < form->rowCount(); ++row)
            if (auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget()))
                rows << label->text();
        return rows;
    }
};

// Tool windows are made once, even when a later session runs the start-up again; each session's
// tone map reaches the exposure window, and none of them keeps the program from ending.
TEST_F(ToolWindowsTest, MadeOnceAndGivenEachSessionsToneMap)
{
    FakeHostTranslator first;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&first));
    StartSession();
    MaterialWindow* material = appUI->GetMaterialWindow();
    ExposureWindow* exposure = appUI->GetExposureWindow();
    GlintviewWindow* window = appUI->GetMainWindow();
    ASSERT_TRUE(material && exposure);
    EXPECT_FALSE(material->isVisible());
    EXPECT_FALSE(exposure->isVisible());
    EXPECT_FALSE(material->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_FALSE(exposure->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(exposure->GetToneMap(), first.preset);
    EXPECT_TRUE(Rows().contains("WhitePoint"));
    // The real presets, in their order.
    EXPECT_EQ(exposure->GetPresetList()->count(), int(MgrToneMapPresets::Instance()->GetPresets().size()));

    FakeHostTranslator second("Linear");
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&second));
    EXPECT_EQ(exposure->GetToneMap(), nullptr) << "the old session's tone map is let go at once";
    StartSession();
    EXPECT_EQ(appUI->GetMaterialWindow(), material);
    EXPECT_EQ(appUI->GetExposureWindow(), exposure);
    EXPECT_EQ(appUI->GetMainWindow(), window);
    EXPECT_EQ(exposure->GetToneMap(), second.preset);
    EXPECT_EQ(Rows(), QStringList({"BlackPoint", "Exposure", "WhitePoint"}));
    appUI->SetTranslatorPlugin(nullptr);
}

// A new session's chain starts with its own tone map, so the preset list names nothing again, as
// in the first session; the preset chosen before can be chosen again and reaches the translator.
TEST_F(ToolWindowsTest, ANewSessionShowsNoPresetChosen)
{
    FakeHostTranslator translator;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    StartSession();
    QComboBox* list = appUI->GetExposureWindow()->GetPresetList();
    EXPECT_EQ(list->currentIndex(), -1);
    Choose("Linear");
    EXPECT_EQ(list->currentData().toString(), "Linear");
    ASSERT_EQ(translator.calls, std::vector<std::string>({"preset Linear"}));

    StartSession();
    EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_EQ(appUI->GetExposureWindow()->GetToneMap(), translator.preset);
    EXPECT_EQ(translator.calls.size(), 1u) << "clearing the list chooses nothing";
    Choose("Linear");
    EXPECT_EQ(translator.calls, std::vector<std::string>({"preset Linear", "preset Linear"}));

    // A translator of its own for the next session the same.
    FakeHostTranslator next;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&next));
    EXPECT_EQ(list->currentIndex(), -1);
    StartSession();
    EXPECT_EQ(list->currentIndex(), -1);
    appUI->SetTranslatorPlugin(nullptr);
}

// Without a translator there are no presets to list and no tone map to edit: no exposure window,
// and asking for it does nothing.
TEST_F(ToolWindowsTest, WithoutATranslatorThereIsNoExposureWindow)
{
    StartSession();
    EXPECT_NE(appUI->GetMaterialWindow(), nullptr);
    EXPECT_EQ(appUI->GetExposureWindow(), nullptr);
    appUI->ShowExposureWindow();
    emit appUI->GetMainWindow()->view()->expCompClicked();
    appUI->OnToneMapPresetChosen("Linear");
}

// The exposure region the translator writes on the render thread after a reticle's drag reaches
// the open exposure window on its own thread: it shows the moved region, and its next step moves
// on from there instead of back to where the window was built.
TEST_F(ToolWindowsTest, TheExposureWindowShowsTheRegionAfterADrag)
{
    FakeHostTranslator translator("Reinhard");
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    StartSession();
    ExposureWindow* window = appUI->GetExposureWindow();
    auto* spinner = window->findChild<QDoubleSpinBox*>("AERegionCenterX");
    auto* slider = window->findChild<QSlider*>("AERegionCenterX");
    ASSERT_TRUE(spinner && slider);
    EXPECT_DOUBLE_EQ(spinner->value(), 0.5);
    QSignalSpy remapped(window, &ExposureWindow::ToneParamChangedSignal);

    std::thread renderThread([&] {
        translator.preset->Parameters()->SetValue<float>("AERegionCenterX", 0.25f);
        appUI->ToneParamsChanged();
    });
    renderThread.join();
    EXPECT_DOUBLE_EQ(spinner->value(), 0.5) << "the window is only touched on its own thread";
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(spinner->value(), 0.25);
    EXPECT_EQ(slider->value(), 25);
    EXPECT_EQ(remapped.count(), 0) << "showing the value maps nothing again";

    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_FLOAT_EQ(translator.preset->Parameters()->GetValue<float>("AERegionCenterX"), 0.26f);
    EXPECT_EQ(remapped.count(), 1);
    appUI->SetTranslatorPlugin(nullptr);
}

TEST_F(ToolWindowsTest, KeepOnTopReachesAllThreeWindows)
{
    appUI->GetHLSettings()->SetPinWindow(false);
    appUI->Init(&server, 0, nullptr);
    FakeHostTranslator translator;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    StartSession();
    const std::vector<QWidget*> windows = {appUI->GetMaterialWindow(), appUI->GetExposureWindow(),
                                           appUI->GetMainWindow()};
    const auto onTop = [&] {
        std::vector<bool> flags;
        for (QWidget* w : windows)
            flags.push_back(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        return flags;
    };
    EXPECT_EQ(onTop(), (std::vector<bool>{false, false, false}));
    appUI->SetPinned(true);
    EXPECT_EQ(onTop(), (std::vector<bool>{true, true, true}));
    appUI->SuspendKeepOnTop();
    EXPECT_EQ(onTop(), (std::vector<bool>{false, false, false}));
    appUI->ResumeKeepOnTop();
    EXPECT_EQ(onTop(), (std::vector<bool>{true, true, true}));
    // The windows the user asks for come up.
    appUI->ShowExposureWindow();
    appUI->ShowMaterialWindow();
    EXPECT_TRUE(appUI->GetExposureWindow()->isVisible());
    EXPECT_TRUE(appUI->GetMaterialWindow()->isVisible());
    appUI->SetTranslatorPlugin(nullptr);
}

// A preset picked in the exposure window: the translator installs it, the window edits the new
// tone map, and a finished picture is shown again through it. A preset the translator refuses
// leaves the old tone map in the window; a frame under way shows the change itself.
TEST_F(ToolWindowsTest, APresetChoiceReachesTheTranslatorAndThePicture)
{
    RowDisplay display(8, 6);
    server.display = &display;
    FakeHostTranslator translator;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    StartSession();
    translator.calls.clear();
    log.kinds.clear();

    Choose("Linear");
    // Mapped off the window's thread; the picture is posted once that is done.
    appUI->WaitForToneMapChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(translator.calls, (std::vector<std::string>{"preset Linear"}));
    EXPECT_EQ(appUI->GetExposureWindow()->GetToneMap(), translator.preset);
    EXPECT_EQ(translator.preset->GetName(), "ToneMapExposure");
    EXPECT_EQ(Rows(), QStringList({"BlackPoint", "Exposure", "WhitePoint"}));
    EXPECT_EQ(log.Count(DisplayImage), 1);

    Corvane::Render::IToneMap* linear = translator.preset;
    emit appUI->GetExposureWindow()->ToneMapChangedSignal("NoSuchPreset");
    appUI->WaitForToneMapChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(appUI->GetExposureWindow()->GetToneMap(), linear);
    EXPECT_EQ(log.Count(DisplayImage), 1);

    server.frameInProgress = true;
    Choose("Reinhard");
    appUI->WaitForToneMapChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(appUI->GetExposureWindow()->GetToneMap(), translator.preset);
    EXPECT_EQ(log.Count(DisplayImage), 1) << "the next pass shows it";
    appUI->SetTranslatorPlugin(nullptr);
}

TEST_F(ToolWindowsTest, AValueMovedInTheExposureWindowIsWrittenAndShown)
{
    RowDisplay display(8, 6);
    server.display = &display;
    FakeHostTranslator translator("Linear");
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    StartSession();
    log.kinds.clear();
    auto* spinner = appUI->GetExposureWindow()->findChild<QDoubleSpinBox*>("Exposure");
    ASSERT_NE(spinner, nullptr);
    spinner->setValue(2.5);
    appUI->WaitForToneMapChange();
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(translator.preset->Parameters()->GetValue<float>("Exposure"), 2.5f);
    EXPECT_EQ(log.Count(DisplayImage), 1);
    appUI->SetTranslatorPlugin(nullptr);
}

// Display data whose picture is the tone map's "Exposure" value in tenths, in every colour byte
// (opaque, as rendered pictures are, so that the bytes reach the window as they are); its first
// mapping waits until the test lets it go, as a 4K picture takes hundreds of milliseconds (at most
// a minute, so that a mapping on the test's own thread fails the test rather than hanging it).
class ExposureDisplay : public RowDisplay
{
public:
    ExposureDisplay() : RowDisplay(4, 2) {}
    bool GetBytes(Corvane::Render::IToneMap* toneMap, float, uint8_t* out, int, size_t) override
    {
        const float exposure = toneMap && toneMap->Parameters() ? toneMap->Parameters()->GetValue<float>("Exposure") : 0;
        if (std::this_thread::get_id() == windowThread)
            onWindowThread = true;
        if (maps.fetch_add(1) == 0)
            Corvane::Testing::WaitUntil([&] { return letGo.load(); }, std::chrono::seconds(60));
        std::memset(out, int(std::lround(exposure * 10.0f)), size_t(w) * size_t(h) * 4);
        for (size_t i = 3; i < size_t(w) * size_t(h) * 4; i += 4)
            out[i] = 255;
        return true;
    }
    const std::thread::id windowThread = std::this_thread::get_id();
    std::atomic<bool> onWindowThread{false};
    std::atomic<int> maps{0};
    std::atomic<bool> letGo{false};
};

// A slider dragged between frames: no step waits for a picture being mapped, nor maps one on the
// window's thread; the steps that come during a map fold into one more, and the picture shown last
// is the one of the last value.
TEST_F(ToolWindowsTest, ADragBetweenFramesNeverWaitsForAMapAndEndsWithTheLastValue)
{
    ExposureDisplay display;
    FakeHostTranslator translator("Linear");
    QSlider* slider = StartExposureSession(display, translator);
    ASSERT_NE(slider, nullptr);
    log.kinds.clear();
    slider->setValue(10);
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return display.maps.load() == 1; }));
    for (int step = 20; step <= 200; step += 10)
        slider->setValue(step);
    EXPECT_EQ(display.maps.load(), 1) << "a step mapped the picture itself";
    display.letGo = true;
    EXPECT_FALSE(display.onWindowThread.load()) << "mapped on the window's thread";
    appUI->WaitForToneMapChange();
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(translator.preset->Parameters()->GetValue<float>("Exposure"), 2.0f);
    EXPECT_EQ(display.maps.load(), 2) << "the steps during the map fold into one more";
    EXPECT_EQ(log.firstBytes, (std::vector<int>{1, 20})) << "the picture shown last is the last value's";
    appUI->SetTranslatorPlugin(nullptr);
}

// A change that lands around the last map of a frame that ends there (it has reached its passes or
// its time, so no pass follows): before the map, the map shows it; during the map or after it,
// while the frame is still marked under way, the frame's end has it mapped again. Each change is
// shown once, never on the window's thread, and a later frame's end maps nothing more.
TEST_F(ToolWindowsTest, AChangeAroundTheLastMapOfAFrameIsShownOnce)
{
    enum class When { BeforeTheMap, DuringTheMap, AfterTheMap };
    const struct
    {
        const char* name;
        When when;
        std::vector<int> pictures;
    } cases[] = {
        {"before the last map", When::BeforeTheMap, {20}},
        {"during the last map", When::DuringTheMap, {10, 20}},
        {"between the last map and the frame's end", When::AfterTheMap, {10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExposureDisplay display;
        // Only the map under way is held, until the change is in.
        display.letGo = c.when != When::DuringTheMap;
        FakeHostTranslator translator("Linear");
        QSlider* slider = StartExposureSession(display, translator);
        ASSERT_NE(slider, nullptr);
        log.firstBytes.clear();
        server.frameInProgress = true;

        RenderProgress progress;
        progress.pass = 31;
        const auto lastPass = [&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &progress); };
        if (c.when == When::BeforeTheMap)
            slider->setValue(200);
        std::thread render(lastPass);
        if (c.when == When::DuringTheMap) {
            ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return display.maps.load() == 1; }));
            slider->setValue(200);
            display.letGo = true;
        }
        render.join();
        if (c.when == When::AfterTheMap)
            slider->setValue(200);
        ASSERT_FLOAT_EQ(translator.preset->Parameters()->GetValue<float>("Exposure"), 2.0f);

        // The renderer marks the frame finished, then tells its listeners.
        server.frameInProgress = false;
        const auto frameEnd = [&] {
            std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderFrame, &progress); }).join();
            ShowPendingToneMapChanges();
        };
        frameEnd();
        EXPECT_EQ(log.firstBytes, c.pictures);
        // A frame that follows and ends without a pass (stopped at once) has nothing left to show.
        frameEnd();
        EXPECT_EQ(log.firstBytes, c.pictures) << "a change shown twice";
        EXPECT_EQ(display.maps.load(), int(c.pictures.size()));
        EXPECT_FALSE(display.onWindowThread.load()) << "mapped on the window's thread";
        appUI->SetTranslatorPlugin(nullptr);
    }
}

// The end of a frame asks the window's thread for the change's map; a frame that starts before that
// request is handled shows the change with its own pass, and nothing is mapped again for it.
TEST_F(ToolWindowsTest, AFrameEndsRequestIsDroppedWhenTheNextFramesPassShowsTheChange)
{
    ExposureDisplay display;
    display.letGo = true;
    FakeHostTranslator translator("Linear");
    QSlider* slider = StartExposureSession(display, translator);
    ASSERT_NE(slider, nullptr);
    log.firstBytes.clear();
    server.frameInProgress = true;
    slider->setValue(300);
    RenderProgress progress;
    server.frameInProgress = false;
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderFrame, &progress); }).join();
    // The next frame's first pass, before the window's thread takes up the request.
    server.frameInProgress = true;
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &progress); }).join();
    ShowPendingToneMapChanges();
    EXPECT_EQ(log.firstBytes, (std::vector<int>{30}));
    // That frame ends at once: the change is shown already.
    server.frameInProgress = false;
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderFrame, &progress); }).join();
    ShowPendingToneMapChanges();
    EXPECT_EQ(log.firstBytes, (std::vector<int>{30}));
    appUI->SetTranslatorPlugin(nullptr);
}

// A frame that is paused has no next pass to show a change until it resumes: paused by the host, or
// held (the window minimised) after the change came, its last picture is mapped again at once.
TEST_F(ToolWindowsTest, AChangeDuringAPausedFrameIsShownAtOnce)
{
    const struct
    {
        const char* name;
        bool pausedBeforeTheChange;
    } cases[] = {{"paused by the host", true}, {"held by the window after the change", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExposureDisplay display;
        display.letGo = true;
        FakeHostTranslator translator("Linear");
        QSlider* slider = StartExposureSession(display, translator);
        ASSERT_NE(slider, nullptr);
        log.firstBytes.clear();
        server.frameInProgress = true;
        server.renderState = c.pausedBeforeTheChange ? IPrismhost::kPaused : IPrismhost::kRunning;
        slider->setValue(c.pausedBeforeTheChange ? 400 : 500);
        ShowPendingToneMapChanges();
        if (!c.pausedBeforeTheChange) {
            EXPECT_TRUE(log.firstBytes.empty()) << "a running frame's next pass shows it";
            appUI->SetWindowMinimised(true);
            ShowPendingToneMapChanges();
        }
        EXPECT_EQ(log.firstBytes, (std::vector<int>{c.pausedBeforeTheChange ? 40 : 50}));
        EXPECT_FALSE(display.onWindowThread.load()) << "mapped on the window's thread";
        // Released, the frame goes on: its next pass shows whatever comes next.
        appUI->SetWindowMinimised(false);
        ShowPendingToneMapChanges();
        EXPECT_EQ(log.firstBytes.size(), 1u) << "a change shown twice";
        appUI->SetTranslatorPlugin(nullptr);
        server.frameInProgress = false;
        server.renderState = IPrismhost::kStopped;
    }
}

// A frame starts while the re-map thread maps a change between frames, and its first pass comes with
// a newer value: the pass's picture waits for the re-map's and is posted after it, so the re-map's
// older value never stays on screen, and the frame's end has nothing left to map.
TEST_F(ToolWindowsTest, APassMappedDuringAReMapIsPostedAfterIt)
{
    ExposureDisplay display;
    FakeHostTranslator translator("Linear");
    QSlider* slider = StartExposureSession(display, translator);
    ASSERT_NE(slider, nullptr);
    log.firstBytes.clear();
    slider->setValue(150);
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return display.maps.load() == 1; }));
    server.frameInProgress = true;
    slider->setValue(250);
    RenderProgress progress;
    std::thread render([&] { appUI->RendererNotify(RenderProgress::kPostRenderPass, &progress); });
    // The pass's map waits for the re-map; were it not held, it would be mapped and posted by now.
    EXPECT_FALSE(Corvane::Testing::WaitUntil([&] { return display.maps.load() == 2; }, std::chrono::milliseconds(300)));
    display.letGo = true;
    render.join();
    appUI->WaitForToneMapChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.firstBytes, (std::vector<int>{15, 25})) << "the picture shown last is the last value's";
    server.frameInProgress = false;
    std::thread([&] { appUI->RendererNotify(RenderProgress::kPostRenderFrame, &progress); }).join();
    ShowPendingToneMapChanges();
    EXPECT_EQ(log.firstBytes, (std::vector<int>{15, 25}));
    appUI->SetTranslatorPlugin(nullptr);
}

// The window takes its size and favourites from the store; sizes edited by hand beyond what the
// server renders (a window of 100000 pixels a side had nothing to paint into) are held to its sizes
// at the start, each with one warning; sizes within them and keys never stored stay as they are.
TEST_F(HLGlintviewAppUITest, StoredSizesAreHeldToTheRenderSizes)
{
    HLSettings* settings = appUI->GetHLSettings();
    settings->SetWindowSize(QSize(100000, 100000));
    settings->SetWindowSizeFav(QSize(300, 200), 0);
    settings->SetWindowSizeFav(QSize(-5, 20000), 1);
    const std::vector<std::string> warnings = InitAgainRecordingWarnings();

    EXPECT_EQ(settings->GetWindowSize(), QSize(16384, 16384));
    EXPECT_EQ(settings->GetWindowSizeFav(0), QSize(300, 200));
    EXPECT_EQ(settings->GetWindowSizeFav(1), QSize(1, 16384));
    EXPECT_FALSE(settings->contains("WindowSizeFav3"));
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Stored window size 100000x100000 is out of range; 16384x16384 is used\n",
                            "Stored favourite size 2 -5x20000 is out of range; 1x16384 is used\n"}));
}

// A size line of the settings file cut short or edited into a word is no size at all: it gave the
// smallest window, 240 x 180, and a warning of "-1x-1". Such a value is dropped at the start with
// one warning and the key reads as its default; a well-formed size beside it is kept.
TEST_F(HLGlintviewAppUITest, UnreadableStoredSizesGiveTheirDefaults)
{
    HLSettings* settings = appUI->GetHLSettings();
    settings->setValue("WindowSize", "@Size(abc");
    settings->setValue("WindowSizeFav1", "large");
    settings->SetWindowSizeFav(QSize(800, 600), 1);
    settings->setValue("WindowSizeFav3", "@Size(1 2 3)");
    const std::vector<std::string> warnings = InitAgainRecordingWarnings();

    EXPECT_EQ(settings->GetWindowSize(), QSize(640, 480));
    EXPECT_FALSE(settings->contains("WindowSize"));
    EXPECT_EQ(settings->GetWindowSizeFav(0), QSize(240, 180));
    EXPECT_EQ(settings->GetWindowSizeFav(1), QSize(800, 600));
    EXPECT_EQ(settings->GetWindowSizeFav(2), QSize(640, 480));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Stored window size is not a size; 640x480 is used\n",
                                                  "Stored favourite size 1 is not a size; 240x180 is used\n",
                                                  "Stored favourite size 3 is not a size; 640x480 is used\n"}));
}

// A followed quality or a picture count edited by hand out of range is held at the start, each with
// one warning: a quality of 7 left the window following none, a count of -5 named "GLV_-005.png".
TEST_F(HLGlintviewAppUITest, StoredQualityAndPictureCountAreHeldToTheirRanges)
{
    struct Case
    {
        int quality;
        int count;
        int heldQuality;
        int heldCount;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {7, -5, 1, 1,
         {"Stored quality selection 7 is out of range; 1 is used\n",
          "Stored picture count -5 is out of range; 1 is used\n"}},
        {-1, 0, 1, 1,
         {"Stored quality selection -1 is out of range; 1 is used\n",
          "Stored picture count 0 is out of range; 1 is used\n"}},
        {0, 12, 0, 12, {}},
        {2, 1, 2, 1, {}},
    };
    HLSettings* settings = appUI->GetHLSettings();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.quality) + " " + std::to_string(c.count));
        settings->SetQualitySelection(c.quality);
        settings->SetImageSaveCount(c.count);
        const std::vector<std::string> warnings = InitAgainRecordingWarnings();
        EXPECT_EQ(settings->GetQualitySelection(), c.heldQuality);
        EXPECT_EQ(settings->GetImageSaveCount(), c.heldCount);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Only the host translator takes the window's controls; any other is reported and not used.
TEST_F(HLGlintviewAppUITest, ATranslatorOfAnotherKindIsReportedAndNotUsed)
{
    Corvane::Testing::RecordingConsole console;
    Corvane::GetMgrConsole()->AddConsole(&console);
    server.console = Corvane::GetMgrConsole();
    RecordingTranslator other;
    EXPECT_TRUE(appUI->SetTranslatorPlugin(&other));
    Corvane::GetMgrConsole()->RemoveConsole(&console, false);
    server.console = nullptr;
    const auto texts = console.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Translator plugin is of wrong type, expected HLTranslatorPlugin\n"),
              texts.end());
    appUI->SetRenderSize(QSize(320, 240));
    EXPECT_TRUE(other.calls.empty());
}

// The camera settings the user changes become the translator's scene events, not direct writes.
TEST_F(HLGlintviewAppUITest, CameraControlsReachTheTranslatorsSetters)
{
    FakeHostTranslator translator;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    appUI->SetFStop(8.0f);
    appUI->SetDOFEnabled(true);
    appUI->SetExposureRegion(0.5, 0.25);
    appUI->SetFocusPoint(0.25, 0.75, false);
    EXPECT_EQ(translator.calls,
              (std::vector<std::string>{"f-stop 8", "dof on", "exposure 50 25", "focus 25 75"}));
    appUI->SetTranslatorPlugin(nullptr);
}

// The translator's request to show the picture again (no record) shows it and estimates nothing;
// a finished pass carries its whole time with the estimates, as the variance test counts it.
TEST_F(HLGlintviewAppUITest, EstimatesCarryTheWholePassAndARedisplayNone)
{
    using namespace Corvane::Render;
    RowDisplay display(8, 6);
    server.display = &display;
    ToneMapVarianceTest variance;
    ToneMapCascaded chain;
    chain.AddToneMap(&variance);
    FakeHostTranslator translator;
    translator.chain = &chain;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    OpenWindow();
    log.kinds.clear();
    appUI->RendererNotify(RenderProgress::kPostRenderPass, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Count(DisplayImage), 1);
    EXPECT_EQ(log.Count(QualityEstimates), 0);

    RenderProgress progress;
    progress.pass = 40;
    progress.renderMs = 10.0;
    progress.totalMs = 25.0;
    appUI->RendererNotify(RenderProgress::kPostRenderPass, &progress);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.passTimes, (std::vector<double>{25.0}));
    appUI->SetTranslatorPlugin(nullptr);
}

TEST_F(HLGlintviewAppUITest, StatisticsReportsAndTheSessionCloseGoToTheServer)
{
    Corvane::Testing::RecordingConsole console;
    Corvane::GetMgrConsole()->AddConsole(&console);
    SceneChangeStats stats;
    stats.Init(Corvane::GetMgrConsole(), nullptr);
    FakeHostTranslator translator;
    translator.stats = &stats;
    ASSERT_TRUE(appUI->SetTranslatorPlugin(&translator));
    appUI->PrintSceneStats();
    appUI->PrintChangeEventStats();
    Corvane::GetMgrConsole()->RemoveConsole(&console, false);
    const auto texts = console.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Scene Statistics: Current [Low, High]\n"), texts.end());
    appUI->CloseRenderSession();
    EXPECT_EQ(server.sessionsClosed, 1);
    EXPECT_EQ(appUI->GetClientProductName(), "test");
    appUI->SetTranslatorPlugin(nullptr);
}

// "Download Now" opens the configured site's download page; without a site it cannot be pressed.
TEST_F(HLGlintviewAppUITest, DownloadNowOpensTheConfiguredPageOrIsDisabled)
{
    OpenWindow();
    appUI->GetHLSettings()->SetNewVersionAvailable("1.3.0");
    for (const std::string site : {"https://site.example", ""})
    {
        SCOPED_TRACE(site);
        SiteWorker worker;
        worker.site = site;
        appUI->SetStatsWorker(&worker);
        UrlCatcher catcher;
        bool enabled = true, seen = false;
        QTimer::singleShot(20, [&] {
            auto* dialog = qobject_cast<HLNotificationsDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen = true;
            dialog->GetCheckNowButton()->click();
            enabled = dialog->GetCheckNowButton()->isEnabled();
            dialog->GetCheckNowButton()->click();
            dialog->reject();
        });
        appUI->RunNotificationsDialog();
        EXPECT_TRUE(seen);
        if (site.empty())
        {
            EXPECT_FALSE(enabled);
            EXPECT_TRUE(catcher.urls.empty());
        }
        else
        {
            EXPECT_TRUE(enabled);
            ASSERT_EQ(catcher.urls.size(), 1u);
            EXPECT_EQ(catcher.urls[0].toString(), "https://site.example/api/v1/config/hexloft/download/");
        }
        appUI->SetStatsWorker(nullptr);
    }
}

}
