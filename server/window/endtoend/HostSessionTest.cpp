// A host's session end to end, offscreen: the real server with the window plug-in and the real SDK
// on the test's main thread (the GUI thread), and the host extension's own client on a host thread
// that plays the host and, for the user's own actions (the lock button, a resize, the exposure
// window), reaches into the window on the GUI thread.

#include "core/IConsole.h"
#include "core/IMgrConsole.h"
#include "extension/VelmRndAPIImp.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "server/engine/HLSettings.h"
#include "server/engine/MgrToneMapPresets.h"
#include "server/engine/Prismhost.h"
#include "server/window/ExposureWindow.h"
#include "server/window/GlintviewWindow.h"
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsLabel.h"
#include "server/window/GraphicsView.h"
#include "server/window/HLGlintviewAppUI.h"
#include "server/window/HLModalDialogBase.h"
#include "server/window/tests/ViewMouse.h"
#include "testsupport/Loopback.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <QApplication>
#include <QBitArray>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Corvane::Testing::TempDir;
using Corvane::Testing::WaitUntil;
using namespace std::chrono_literals;

// Qt's platform plugin keeps its screen objects until the process ends (as in the window tests).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace {

class WallPower : public IPowerSource
{
public:
    int Start(std::function<void(int)>) override { return PowerSourceWall; }
};

// Runs the work on the GUI thread and waits for its answer.
template <class Work>
auto OnGui(Work work)
{
    using Result = decltype(work());
    Result result{};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
}

// Polls a GUI-thread condition from the host thread, a little apart so the GUI thread gets on.
template <class Condition>
bool WaitOnGui(Condition condition, std::chrono::milliseconds bound)
{
    return WaitUntil(
        [&] {
            std::this_thread::sleep_for(10ms);
            return OnGui(condition);
        },
        bound);
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds bound)
{
    return WaitUntil(
        [&] {
            std::this_thread::sleep_for(10ms);
            return std::filesystem::exists(path);
        },
        bound);
}

// A square floor and a box standing on it, for the passes to have something to show.
void SendScene(VelmRndAPI& api)
{
    IMaterial* material = api.create_material();
    material->set_id(1);
    material->set_name("Default");
    material->set_type(0);
    material->set_color(0x004080C0);
    material->set_alpha(255);
    material->set_use_alpha(0);
    EXPECT_TRUE(api.send_material(material));
    material->release();

    IPrimitive* primitive = api.create_primitive();
    primitive->set_primitive_id(1);
    IFace* floor = primitive->create_face();
    floor->set_front_material_id(1);
    floor->set_back_material_id(1);
    floor->set_flags(3);
    for (const auto& [x, y] : std::vector<std::pair<float, float>>{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}) {
        floor->add_point(x, y, 0);
        floor->add_normal(0, 0, 1);
        floor->add_front_uvq(0, 0, 1);
        floor->add_back_uvq(0, 0, 1);
    }
    floor->add_index(0, 1, 2);
    floor->add_index(0, 2, 3);
    // A wall across the floor: beside it the floor sees half the sky and the light the wall sends
    // back, so its pixels take a good many passes to settle (a bare floor in the sun has settled
    // by the time the first estimate is made).
    IFace* wall = primitive->create_face();
    wall->set_front_material_id(1);
    wall->set_back_material_id(1);
    wall->set_flags(3);
    for (const auto& [y, z] : std::vector<std::pair<float, float>>{{-5, 0}, {5, 0}, {5, 2.5f}, {-5, 2.5f}}) {
        wall->add_point(0, y, z);
        wall->add_normal(1, 0, 0);
        wall->add_front_uvq(0, 0, 1);
        wall->add_back_uvq(0, 0, 1);
    }
    wall->add_index(0, 1, 2);
    wall->add_index(0, 2, 3);
    EXPECT_TRUE(api.send_primitive(primitive));
    primitive->release();

    IPrimitiveInstance* instance = api.create_primitive_instance();
    instance->set_instance_id(1);
    instance->set_primitive_id(1);
    instance->set_material_id(1);
    EXPECT_TRUE(api.send_primitive_instance(instance));
    instance->release();
}

struct HostView
{
    QSize frameBuffer;   // the render session's picture
    QSize viewImage;     // what the view shows
    bool windowVisible = false;
};

// The server's log lines, from whichever thread writes them.
class LogLines : public Corvane::IConsole
{
public:
    void Write(MessageType, VerbosityLevel, const char* text) override
    {
        std::lock_guard<std::mutex> guard(_lock);
        _lines.push_back(text ? text : "");
    }
    size_t Count(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(_lock);
        return size_t(std::count(_lines.begin(), _lines.end(), line));
    }

private:
    std::mutex _lock;
    std::vector<std::string> _lines;
};

// The real server with the window plug-in on this thread and the host extension's client on a host
// thread that runs the test's host script; the server runs until the host has left.
class HostSession
{
public:
    HostSession()
    {
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
        pictures = home.File("pictures") + "/";
        std::filesystem::create_directories(pictures);
        // The server listens on this port and the next one.
        port = Corvane::Testing::UnusedLoopbackPortPair();
        api.SetConnectionForTesting(uint16_t(port), uint16_t(port + 1), 20000, 20);
    }
    ~HostSession()
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }

    // Runs the server until it ends, with the host script on the host thread; the server's exit code.
    int Run(const std::function<void(HLSettings&)>& settingsOfTheUser, const std::function<void()>& hostScript)
    {
        EXPECT_NE(port, 0);
        PrismhostParts parts = DefaultPrismhostParts();
        // Statistics would go out over the network.
        parts.statsWorker = [] { return nullptr; };
        parts.createAppUI = [&](bool noUI) -> IPrismhostAppUIPlugin* {
            EXPECT_FALSE(noUI);
            ui = new HLGlintviewAppUI();
            QCoreApplication::setOrganizationName("Velmora Technologies");
            QCoreApplication::setApplicationName("Glintview For Hexloft");
            auto settings = std::make_unique<HLSettings>();
            settings->SetImageDirectory(QString::fromStdString(pictures));
            // The tutorial was seen.
            settings->SetTutorialStateName(QBitArray(3, true));
            settingsOfTheUser(*settings);
            ui->SetSettingsStore(std::move(settings));
            ui->SetPowerListener(std::make_unique<PowerStateListener>(std::make_unique<WallPower>()));
            return ui;
        };
        server = std::make_unique<Prismhost>(std::move(parts));

        std::thread host([&] {
            if (!api.connect(true)) {
                ADD_FAILURE() << "the host could not connect";
                hostDone = true;
                return;
            }
            hostScript();
            // Set first: the server may end before close returns here.
            hostDone = true;
            api.close();
            // A window that stays open would keep the loop running: end it so the test reports.
            if (!WaitUntil([&] { return runEnded.load(); }, 60s) && QCoreApplication::instance())
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(2); },
                                          Qt::QueuedConnection);
        });

        std::vector<std::string> args = {"Prismhost", "--hexloft_session", "true", "--rpc_port", std::to_string(port)};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool started = server->Init(int(args.size()), argv.data(), "no-such-file.cfg");
        EXPECT_TRUE(started);
        if (started && server->GetMgrConsole())
            server->GetMgrConsole()->AddConsole(&log);
        int code = -1;
        if (started)
            code = server->Run();
        runEnded = true;
        EXPECT_TRUE(hostDone.load()) << "the loop ended before the host had finished";
        if (ui && ui->GetMainWindow()) {
            EXPECT_FALSE(ui->GetMainWindow()->isVisible());
        }
        host.join();
        if (started && server->GetMgrConsole())
            server->GetMgrConsole()->RemoveConsole(&log, false);
        server.reset();
        return code;
    }

    // The host's session: 1024 x 768 asked for (the window's stored size wins), the scene and the
    // renderer started.
    void OpenSession(int maxPasses)
    {
        IRenderSettings* session = api.create_render_settings();
        session->set_render_width(1024);
        session->set_render_height(768);
        session->set_max_passes(maxPasses);
        session->set_tone_operator("DSLR_RGB");
        EXPECT_TRUE(api.send_init_glintview(session));
        session->release();
        // Back-channel 43 carries the stored pinned state (true for a new user).
        EXPECT_TRUE(WaitUntil([&] { return api.is_glintview_pinned(); }, 60s)) << "no pinned state from the window";
        EXPECT_TRUE(api.reset());
        SendScene(api);
        EXPECT_TRUE(api.update_view("6 -8 4  0 0 0.5  0 0 1  0 1 1 1 0.6109 0 0 1"));
        EXPECT_TRUE(api.start_renderer());
    }

    HostView View()
    {
        HostView seen;
        GlintviewWindow* window = ui ? ui->GetMainWindow() : nullptr;
        if (!window)
            return seen;
        seen.windowVisible = window->isVisible();
        seen.viewImage = window->view()->currentImage().size();
        if (Corvane::Render::IDisplayDataServer* display = server->GetImage())
            seen.frameBuffer = QSize(display->GetWidth(), display->GetHeight());
        return seen;
    }

    TempDir home;
    std::string pictures;
    int port = 0;
    HLGlintviewAppUI* ui = nullptr;
    std::unique_ptr<Prismhost> server;
    VelmRndAPIImp api;
    LogLines log;
    std::atomic<bool> runEnded{false};
    std::atomic<bool> hostDone{false};
};

// The frame buffer's picture mapped by a preset's own tone map, as the view takes pictures.
QImage MappedByPreset(Corvane::Render::IDisplayDataServer* display, const std::string& preset,
                      const std::map<std::string, float>& values = {})
{
    Corvane::Render::IToneMap* toneMap = MgrToneMapPresets::Instance()->CreateToneMap(preset);
    if (!toneMap || !display)
        return QImage();
    for (const auto& [name, value] : values)
        toneMap->Parameters()->SetValue<float>(name, value);
    toneMap->InitSession(display->GetWidth(), display->GetHeight());
    toneMap->InitPass(0, 0.0, 0.0);
    const QImage image = HLGlintviewAppUI::BottomUpImage(display, toneMap);
    toneMap->DeleteThis();
    return image.convertToFormat(QImage::Format_RGB32);
}

// A click through the view's viewport at an item of its scene, as the user makes it.
void ClickItem(GraphicsView* view, QGraphicsItem* item)
{
    const QPoint p = view->mapFromScene(item->sceneBoundingRect().center());
    WindowTesting::SendViewMouse(view->viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton);
    WindowTesting::SendViewMouse(view->viewport(), QEvent::MouseButtonRelease, p, Qt::NoButton);
}

}

TEST(HostSessionEndToEnd, TheWindowFollowsAHostSessionFromOpenToClose)
{
    HostSession session;
    const std::string& pictures = session.pictures;
    VelmRndAPIImp& api = session.api;
    const int code = session.Run(
        [](HLSettings& settings) {
            // The user last had 320 x 240.
            settings.SetWindowSize(QSize(320, 240));
        },
        [&] {
            // The session asks for 1024 x 768; the window starts at the size the user last had.
            session.OpenSession(12);
            // Made by the server's start-up, which the session's start waited for.
            HLGlintviewAppUI* ui = session.ui;

            // Passes reach the view, at the stored size.
            const auto view = [&] { return session.View(); };
            const bool shown = WaitOnGui([&] { return !view().viewImage.isEmpty(); }, 180s);
            const HostView first = OnGui(view);
            EXPECT_TRUE(shown) << "no pass reached the view";
            EXPECT_TRUE(first.windowVisible);
            EXPECT_EQ(first.frameBuffer, QSize(320, 240));
            EXPECT_EQ(first.viewImage, QSize(320, 240));
            if (!shown)
                return;

            const auto count = [&] { return ui->GetHLSettings()->GetImageSaveCount(); };
            // The first picture, and the count moves on.
            EXPECT_TRUE(api.take_picture());
            EXPECT_TRUE(WaitForFile(pictures + "GLV_0001.png", 60s));
            EXPECT_TRUE(WaitOnGui([&] { return count() == 2; }, 30s)) << OnGui(count);
            EXPECT_EQ(QImage(QString::fromStdString(pictures + "GLV_0001.png")).size(), QSize(320, 240));

            // A name already taken is passed over: with GLV_0007.png present and the count at 7.
            std::ofstream(pictures + "GLV_0007.png") << "taken";
            OnGui([&] {
                ui->GetHLSettings()->setValue("ImageSaveCount", 7);
                return true;
            });
            EXPECT_TRUE(api.take_picture());
            EXPECT_TRUE(WaitForFile(pictures + "GLV_0008.png", 60s));
            EXPECT_TRUE(WaitOnGui([&] { return count() == 9; }, 30s)) << OnGui(count);

            // The lock button: 39 to the host and the red margin; "No" to unlocking keeps it; "Yes" sends 40.
            const auto answerNext = [](int answer) {
                QTimer::singleShot(50, [answer] {
                    if (auto* box = qobject_cast<HLMessageBox*>(QApplication::activeModalWidget()))
                        answer == QDialog::Accepted ? box->accept() : box->reject();
                });
            };
            QColor margin = OnGui([&] {
                ui->GetMainWindow()->view()->toggleSceneLock();
                return ui->GetMainWindow()->backgroundColour();
            });
            EXPECT_TRUE(WaitUntil([&] { return api.is_scene_locked(); }, 30s)) << "no 39";
            EXPECT_EQ(margin, QColor(157, 0, 0));
            margin = OnGui([&] {
                answerNext(QDialog::Rejected);
                ui->GetMainWindow()->view()->toggleSceneLock();
                return ui->GetMainWindow()->backgroundColour();
            });
            EXPECT_EQ(margin, QColor(157, 0, 0));
            std::this_thread::sleep_for(200ms);
            EXPECT_TRUE(api.is_scene_locked()) << "No sent the unlock";
            margin = OnGui([&] {
                answerNext(QDialog::Accepted);
                ui->GetMainWindow()->view()->toggleSceneLock();
                return ui->GetMainWindow()->backgroundColour();
            });
            EXPECT_TRUE(WaitUntil([&] { return !api.is_scene_locked(); }, 30s)) << "no 40";
            EXPECT_EQ(margin, QColor(0, 0, 0));

            // A resize reaches the render session, and the next picture has the new size.
            const QSize grown = OnGui([&] {
                GlintviewWindow* window = ui->GetMainWindow();
                window->resize(window->size() + QSize(80, 60));
                return window->ViewSize();
            });
            EXPECT_NE(grown, QSize(320, 240));
            EXPECT_TRUE(WaitOnGui([&] { return view().frameBuffer == grown && view().viewImage == grown; }, 120s))
                << "frame buffer " << OnGui(view).frameBuffer.width() << "x" << OnGui(view).frameBuffer.height();
            EXPECT_TRUE(api.take_picture());
            EXPECT_TRUE(WaitForFile(pictures + "GLV_0009.png", 60s));
            EXPECT_TRUE(WaitOnGui([&] { return count() == 10; }, 30s));
            EXPECT_EQ(QImage(QString::fromStdString(pictures + "GLV_0009.png")).size(), grown);
            // The host goes: the window closes and the server ends.
        });
    EXPECT_EQ(code, 0);
}

// The exposure button opens the exposure window with the server's presets; once enough passes are
// in for an estimate, the followed quality's ring shows a remaining time that runs down to the
// quality; a preset chosen, or a value moved, in the exposure window changes the picture to exactly
// what that tone map makes of the frame buffer; quitting closes the render session.
TEST(HostSessionEndToEnd, ExposureWindowPresetsAndTheProgressRing)
{
    // Enough passes for the good quality's estimate (more than 32 samples) and for reaching it.
    constexpr int kPasses = 120;
    HostSession session;
    const int code = session.Run(
        [](HLSettings& settings) {
            settings.SetWindowSize(QSize(320, 240));
            settings.SetQualitySelection(QualityHigh);
        },
        [&] {
            session.OpenSession(kPasses);
            HLGlintviewAppUI* ui = session.ui;
            const bool shown = WaitOnGui([&] { return !session.View().viewImage.isEmpty(); }, 180s);
            ASSERT_TRUE(shown) << "no pass reached the view";

            // The exposure button: the exposure window comes up with the real presets and the rows of
            // the session's tone map (the host's "DSLR_RGB", a filmic curve).
            struct Exposure
            {
                bool visible = false;
                int presets = 0;
                QStringList rows;
            };
            const Exposure exposure = OnGui([&] {
                GraphicsView* view = ui->GetMainWindow()->view();
                ClickItem(view, view->exposureEditorButton());
                Exposure seen;
                ExposureWindow* window = ui->GetExposureWindow();
                seen.visible = window && window->isVisible();
                if (!window)
                    return seen;
                seen.presets = window->GetPresetList()->count();
                QFormLayout* form = window->GetForm();
                for (int row = 0; row < form->rowCount(); ++row)
                    if (auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget()))
                        seen.rows << label->text();
                return seen;
            });
            EXPECT_TRUE(exposure.visible);
            EXPECT_EQ(exposure.presets, int(MgrToneMapPresets::Instance()->GetPresets().size()));
            EXPECT_TRUE(exposure.rows.contains("WhitePoint")) << exposure.rows.join(",").toStdString();

            // The followed quality's ring: spinning until the estimate is known, then the time left,
            // which runs down as passes finish until the quality is reached.
            struct Ring
            {
                bool determinate = false;
                bool finished = false;
                double elapsed = 0.0;
                double remaining = 0.0;
                QString status;
            };
            const auto ring = [&] {
                Ring seen;
                GlintviewWindow* window = ui->GetMainWindow();
                ProgressModelRender* model = window->qualityModel(QualityHigh);
                seen.determinate = !model->isIndeterminate();
                seen.finished = model->isFinished();
                seen.elapsed = model->elapsed();
                seen.remaining = model->maximum() - model->currentValue();
                seen.status = window->view()->statusLabel()->frontLabel()->text();
                return seen;
            };
            EXPECT_TRUE(WaitOnGui([&] { return ring().determinate; }, 180s)) << "no estimate reached the ring";
            std::vector<std::pair<double, double>> times; // elapsed, remaining
            const bool reached = WaitOnGui(
                [&] {
                    const Ring now = ring();
                    if (now.determinate && (times.empty() || times.back().first != now.elapsed))
                        times.emplace_back(now.elapsed, now.remaining);
                    if (now.determinate) {
                        EXPECT_NE(now.status, "Calculating...");
                    }
                    return now.finished;
                },
                300s);
            std::string seen;
            for (const auto& [elapsed, remaining] : times)
                seen += std::to_string(elapsed) + "s:" + std::to_string(remaining) + "s ";
            EXPECT_TRUE(reached) << "the good quality was not reached: " << seen;
            ASSERT_FALSE(times.empty());
            EXPECT_GT(times.front().second, 0.0) << "the first estimate already at the quality: " << seen;
            EXPECT_LE(times.back().second, 0.0) << seen;
            EXPECT_LT(times.back().second, times.front().second) << seen;

            // Once the last pass is in, a preset choice shows the frame buffer through that preset,
            // then a value moved in the window shows it through that value. Before each change the
            // display's mapped picture is made black, so that only a whole new mapping can match.
            ASSERT_TRUE(WaitUntil([&] { return !session.server->IsFrameInProgress(); }, 300s));
            const auto display = [&] { return session.server->GetImage(); };
            const auto shownImage = [&] {
                return ui->GetMainWindow()->view()->currentImage().convertToFormat(QImage::Format_RGB32);
            };
            const bool differed = OnGui([&] {
                const bool before = shownImage() != MappedByPreset(display(), "Linear");
                MappedByPreset(display(), "Linear", {{"Exposure", 0.0f}});
                QComboBox* list = ui->GetExposureWindow()->GetPresetList();
                list->setCurrentIndex(list->findData(QString("Linear")));
                return before;
            });
            EXPECT_TRUE(differed) << "the picture already looked linear";
            EXPECT_TRUE(WaitOnGui([&] { return shownImage() == MappedByPreset(display(), "Linear"); }, 60s))
                << "the picture is not the frame buffer mapped by the Linear preset";

            OnGui([&] {
                MappedByPreset(display(), "Linear", {{"Exposure", 0.0f}});
                auto* spinner = ui->GetExposureWindow()->findChild<QDoubleSpinBox*>("Exposure");
                EXPECT_NE(spinner, nullptr);
                if (spinner)
                    spinner->setValue(2.0);
                return true;
            });
            EXPECT_TRUE(WaitOnGui(
                [&] { return shownImage() == MappedByPreset(display(), "Linear", {{"Exposure", 2.0f}}); }, 60s))
                << "the picture is not the frame buffer mapped with the moved value";
            EXPECT_EQ(session.log.Count("Render session closed\n"), 0u);
            // The host goes: the window closes, the application quits and the session closes.
        });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(session.log.Count("Render session closed\n"), 1u);
}

// The host unlocks the scene and the window asks its user first; the host closes while nobody has
// answered: the question goes, the window closes and the server ends as it does without one.
TEST(HostSessionEndToEnd, AHostThatClosesWhileTheUnlockQuestionIsOpenEndsTheServer)
{
    HostSession session;
    VelmRndAPIImp& api = session.api;
    const int code = session.Run([](HLSettings& settings) { settings.SetWindowSize(QSize(160, 120)); },
                                 [&] {
                                     session.OpenSession(4);
                                     EXPECT_TRUE(api.scene_lock());
                                     EXPECT_TRUE(WaitUntil([&] { return api.is_scene_locked(); }, 60s)) << "no 39";
                                     EXPECT_TRUE(api.scene_lock());
                                     const auto question = [] {
                                         auto* box = qobject_cast<HLMessageBox*>(QApplication::activeModalWidget());
                                         return box ? box->GetHeaderLabel()->text() : QString();
                                     };
                                     EXPECT_TRUE(WaitOnGui([&] { return !question().isEmpty(); }, 60s));
                                     EXPECT_EQ(OnGui(question), "Do you want to unlock the scene?");
                                     // The host goes: it closes the connection without an answer.
                                 });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(session.log.Count("Render session closed\n"), 1u);
}
