// A host's session end to end, offscreen: the real server with the window plug-in and the real SDK
// on the test's main thread (the GUI thread), and the host extension's own client on a host thread
// that plays the host and, for the user's own actions (the lock button, a resize), reaches into the
// window on the GUI thread.

#include "extension/VelmRndAPIImp.h"
#include "server/engine/HLSettings.h"
#include "server/engine/Prismhost.h"
#include "server/window/GlintviewWindow.h"
#include "server/window/GraphicsView.h"
#include "server/window/HLGlintviewAppUI.h"
#include "server/window/HLModalDialogBase.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "testsupport/Loopback.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <QApplication>
#include <QBitArray>
#include <QImage>
#include <QMetaObject>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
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

}

TEST(HostSessionEndToEnd, TheWindowFollowsAHostSessionFromOpenToClose)
{
    TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
    const std::string pictures = home.File("pictures") + "/";
    std::filesystem::create_directories(pictures);

    // The server listens on this port and the next one.
    int port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        const int candidate = Corvane::Testing::UnusedLoopbackPort();
        if (candidate > 1024 && candidate < 65534)
            port = candidate;
    }
    ASSERT_NE(port, 0);

    HLGlintviewAppUI* ui = nullptr;
    PrismhostParts parts = DefaultPrismhostParts();
    // Statistics would go out over the network.
    parts.statsWorker = [] { return nullptr; };
    parts.createAppUI = [&](bool noUI) -> IPrismhostAppUIPlugin* {
        EXPECT_FALSE(noUI);
        ui = new HLGlintviewAppUI();
        QCoreApplication::setOrganizationName("Velmora Technologies");
        QCoreApplication::setApplicationName("Glintview For Hexloft");
        auto settings = std::make_unique<HLSettings>();
        // The user last had 320 x 240 and has seen the tutorial.
        settings->SetWindowSize(QSize(320, 240));
        settings->SetImageDirectory(QString::fromStdString(pictures));
        settings->SetTutorialStateName(QBitArray(3, true));
        ui->SetSettingsStore(std::move(settings));
        ui->SetPowerListener(std::make_unique<PowerStateListener>(std::make_unique<WallPower>()));
        return ui;
    };
    auto server = std::make_unique<Prismhost>(std::move(parts));

    std::atomic<bool> runEnded{false};
    std::atomic<bool> hostDone{false};
    VelmRndAPIImp api;
    api.SetConnectionForTesting(uint16_t(port), uint16_t(port + 1), 20000, 20);
    std::thread host([&] {
        const auto finish = [&] {
            // Set first: the server may end before close returns here.
            hostDone = true;
            api.close();
            // A window that stays open would keep the loop running: end it so the test reports.
            if (!WaitUntil([&] { return runEnded.load(); }, 60s) && QCoreApplication::instance())
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(2); },
                                          Qt::QueuedConnection);
        };
        if (!api.connect(true)) {
            ADD_FAILURE() << "the host could not connect";
            hostDone = true;
            return;
        }
        // The session asks for 1024 x 768; the window starts at the size the user last had.
        IRenderSettings* session = api.create_render_settings();
        session->set_render_width(1024);
        session->set_render_height(768);
        session->set_max_passes(12);
        session->set_tone_operator("DSLR_RGB");
        EXPECT_TRUE(api.send_init_glintview(session));
        session->release();
        // Back-channel 43 carries the stored pinned state (true for a new user).
        EXPECT_TRUE(WaitUntil([&] { return api.is_glintview_pinned(); }, 60s)) << "no pinned state from the window";

        EXPECT_TRUE(api.reset());
        SendScene(api);
        EXPECT_TRUE(api.update_view("6 -8 4  0 0 0.5  0 0 1  0 1 1 1 0.6109 0 0 1"));
        EXPECT_TRUE(api.start_renderer());

        // Passes reach the view, at the stored size.
        const auto view = [&] {
            HostView seen;
            GlintviewWindow* window = ui ? ui->GetMainWindow() : nullptr;
            if (!window)
                return seen;
            seen.windowVisible = window->isVisible();
            seen.viewImage = window->view()->currentImage().size();
            if (Corvane::Render::IDisplayDataServer* display = server->GetImage())
                seen.frameBuffer = QSize(display->GetWidth(), display->GetHeight());
            return seen;
        };
        const bool shown = WaitOnGui([&] { return !view().viewImage.isEmpty(); }, 180s);
        const HostView first = OnGui(view);
        EXPECT_TRUE(shown) << "no pass reached the view";
        EXPECT_TRUE(first.windowVisible);
        EXPECT_EQ(first.frameBuffer, QSize(320, 240));
        EXPECT_EQ(first.viewImage, QSize(320, 240));
        if (!shown) {
            finish();
            return;
        }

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
        finish();
    });

    std::vector<std::string> args = {"Prismhost", "--hexloft_session", "true", "--rpc_port", std::to_string(port)};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool started = server->Init(int(args.size()), argv.data(), "no-such-file.cfg");
    EXPECT_TRUE(started);
    int code = -1;
    if (started)
        code = server->Run();
    runEnded = true;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(hostDone.load()) << "the loop ended before the host had finished";
    if (ui && ui->GetMainWindow()) {
        EXPECT_FALSE(ui->GetMainWindow()->isVisible());
    }
    host.join();
    server.reset();
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}
