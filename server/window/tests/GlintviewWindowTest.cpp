#include "server/engine/HLSettings.h"
#include "server/window/GlintviewWindow.h"
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsCoachmark.h"
#include "server/window/GraphicsLabel.h"
#include "server/window/HLModalDialogBase.h"
#include "server/window/HLRenderSizeWindow.h"
#include "server/window/tests/GraphicsViewFixture.h"
#include "server/window/tests/RecordingShell.h"
#include "server/window/tests/WindowTestSupport.h"
#include "testsupport/TempDir.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <thread>
#include <utility>

using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;
using namespace WindowTesting;

namespace {

// Records every call of the window into the server, and answers its message boxes from a queue.
class FakeServices : public IGlintviewWindowServices
{
public:
    bool IsSceneLocked() override { return locked; }
    void SetSceneLocked(bool on) override
    {
        locked = on;
        lockCalls.push_back(on);
    }
    void SetPinned(bool on) override { pinned.push_back(on); }
    bool RequestSync() override { return haveClient; }
    bool RequestCancel() override { return haveClient; }
    void SetFocusLinked(bool) override {}
    void SavePicture(const std::string& path, int type, bool alpha) override
    {
        saves.push_back({path, type, alpha});
    }
    void SetRenderSize(const QSize& size) override { renderSizes.push_back(size); }
    void SendRenderSizeStatistics(const RenderSizeChange& change) override { sizeStats.push_back(change); }
    void SuspendKeepOnTop() override { ++suspensions; }
    void ResumeKeepOnTop() override { --suspensions; }
    void SetWindowActive(bool) override {}
    void SetWindowMinimised(bool) override {}
    int RunMessageBox(HLMessageBox& box) override
    {
        headers.push_back(box.GetHeaderLabel()->text());
        texts.push_back(box.GetTextLabel()->text());
        if (whileAsking)
            std::exchange(whileAsking, nullptr)();
        if (answerKey)
        {
            // Answered from the keyboard: the key goes where the running box has its focus.
            QTimer::singleShot(0, [&box, key = answerKey] {
                QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
                QTest::keyClick(target, Qt::Key(key));
                // A key that answers nothing leaves the box open: closed here, it answers neither.
                if (box.isVisible())
                    box.done(-1);
            });
            return box.exec();
        }
        const int answer = answers.empty() ? int(QDialog::Rejected) : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
    void SetFStop(float aperture) override { fstops.push_back(aperture); }
    void SetDOFEnabled(bool on) override { dof.push_back(on); }
    void SetExposureRegion(double, double) override {}
    void SetFocusPoint(double x, double y, bool) override { focusPoints.push_back(QPointF(x, y)); }
    void BeginRenderSizeChange() override { ++sizeChangesBegun; }
    void EndRenderSizeChange() override { ++sizeChangesEnded; }
    void ShowExposureWindow() override { requests.push_back("exposure"); }
    void ShowMaterialWindow() override { requests.push_back("material"); }
    void RunAboutDialog() override { requests.push_back("about"); }
    void RunNotificationsDialog() override { requests.push_back("notifications"); }
    std::string GetClientProductName() override { return productName; }
    void CloseRenderSession() override { requests.push_back("close session"); }
    void PrintSceneStats() override { requests.push_back("scene stats"); }
    void PrintChangeEventStats() override { requests.push_back("change stats"); }

    struct Save
    {
        std::string path;
        int type;
        bool alpha;
    };
    bool locked = false;
    bool haveClient = true;
    std::vector<bool> lockCalls, pinned, dof;
    std::vector<Save> saves;
    std::vector<QSize> renderSizes;
    std::vector<RenderSizeChange> sizeStats;
    int suspensions = 0;
    std::deque<int> answers;
    // Runs once while the next message box is open, as events met in its loop would.
    std::function<void()> whileAsking;
    // A key that answers each box instead of the answers above (0: none).
    int answerKey = 0;
    QStringList headers, texts;
    std::vector<float> fstops;
    std::vector<QPointF> focusPoints;
    int sizeChangesBegun = 0, sizeChangesEnded = 0;
    std::vector<std::string> requests;
    std::string productName;
};

class GlintviewWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(PrismhostSettings::kOrganisation);
        QCoreApplication::setApplicationName(PrismhostSettings::kApplication);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        // The Pictures folder too is the test's own: the window makes it when it offers it.
        std::ofstream(home.File("user-dirs.dirs")) << "XDG_PICTURES_DIR=\"" << home.File("Pictures") << "\"\n";
        settings = std::make_unique<HLSettings>();
        // Every tutorial layer seen, so that no coach mark holds the overlay unless a test asks.
        settings->SetTutorialStateName(QBitArray(3, true));
    }
    void TearDown() override
    {
        window.reset();
        settings.reset();
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // A window built and shown the way the plug-in does at a session's start.
    void Open()
    {
        window = std::make_unique<GlintviewWindow>();
        ASSERT_TRUE(window->Init(&services, settings.get(), &worker));
        window->OnBeginRenderSession();
        QCoreApplication::processEvents();
    }

    void Post(GlintviewWindowEvent* event)
    {
        PostWindowEvent(window.get(), event);
        QCoreApplication::processEvents();
    }
    void Post(int kind) { Post(CreateWindowEvent(kind)); }

    void MouseAt(QEvent::Type type, QPoint windowPos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, windowPos, window->mapToGlobal(windowPos), Qt::LeftButton, buttons, modifiers);
        QApplication::sendEvent(window.get(), &event);
    }

    // Drags from one window point by an offset in global coordinates.
    void Drag(QPoint from, QPoint by, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPoint globalFrom = window->mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, from, globalFrom, Qt::LeftButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(window.get(), &press);
        QMouseEvent move(QEvent::MouseMove, from + by, globalFrom + by, Qt::NoButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(window.get(), &move);
        QMouseEvent release(QEvent::MouseButtonRelease, from + by, globalFrom + by, Qt::LeftButton, Qt::NoButton,
                            modifiers);
        QApplication::sendEvent(window.get(), &release);
    }

    void ShowPicture()
    {
        GlintviewWindowEvent* event = CreateWindowEvent(DisplayImage);
        event->image = TestPicture(64, 48, Qt::red, Qt::blue);
        Post(event);
    }

    std::string SaveFolder()
    {
        const std::string folder = home.File("pictures") + "/";
        std::filesystem::create_directories(folder);
        settings->SetImageDirectory(QString::fromStdString(folder));
        settings->SetImageSavePrefix("GLV_");
        settings->SetImageSaveExtension(".png");
        return folder;
    }

    std::vector<std::string> StatsLabels(const std::string& action)
    {
        std::vector<std::string> labels;
        for (const auto& posted : worker.posted)
        {
            auto ea = posted.fields.find("ea");
            if (ea != posted.fields.end() && ea->second == action)
            {
                auto el = posted.fields.find("el");
                labels.push_back(el == posted.fields.end() ? "" : el->second);
            }
        }
        return labels;
    }

    TempDir home;
    std::unique_ptr<HLSettings> settings;
    FakeServices services;
    RecordingWorker worker;
    std::unique_ptr<GlintviewWindow> window;
};

TEST_F(GlintviewWindowTest, InitFailsWithoutServerServices)
{
    GlintviewWindow bare;
    EXPECT_FALSE(bare.Init(nullptr, settings.get()));
    EXPECT_EQ(bare.view(), nullptr);
    // Events to a window that failed its start-up are taken and ignored.
    GlintviewWindowEvent* event = CreateWindowEvent(SyncLost);
    EXPECT_TRUE(QApplication::sendEvent(&bare, event));
    delete event;
}

TEST_F(GlintviewWindowTest, StartsWithTheStoredViewSizeMovedOntoTheWorkAreaNeverShrunk)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize large = area.size() + QSize(24, 68);
    settings->SetWindowSize(large);
    Open();
    EXPECT_EQ(window->ViewSize(), large);
    EXPECT_EQ(window->size(), large + QSize(10, 10));
    EXPECT_EQ(window->pos(), area.topLeft());
    EXPECT_EQ(services.renderSizes.back(), large);
    // The start-up size counts as the first position of the presets when it is none of them.
    ASSERT_FALSE(worker.posted.empty());
    EXPECT_EQ(worker.posted.front().fields.at("el"), "fav1");
    EXPECT_EQ(worker.posted.front().fields.at("vp"),
              std::to_string(large.width()) + "x" + std::to_string(large.height()));
}

TEST_F(GlintviewWindowTest, StoredPlaceIsUsedOnlyWhenItLiesOnItsScreen)
{
    struct Case
    {
        int screen;
        QPoint position;
        bool restored;
    } cases[] = {{0, QPoint(30, 40), true}, {-1, QPoint(30, 40), false}, {5, QPoint(30, 40), false},
                 {-5, QPoint(30, 40), false}, {std::numeric_limits<int>::min(), QPoint(30, 40), false},
                 {0, QPoint(100000, 40), false}};
    for (const Case& c : cases)
    {
        settings->SetWindowScreenIndex(c.screen);
        settings->SetWindowPosition(c.position);
        settings->SetWindowSize(QSize(240, 180));
        Open();
        EXPECT_EQ(window->pos() == c.position, c.restored) << c.screen << " " << c.position.x();
        window.reset();
    }
}

TEST_F(GlintviewWindowTest, WindowEventsReachTheViewAndTheModels)
{
    Open();
    Post(SyncBegin);
    EXPECT_TRUE(window->view()->isSyncing());
    for (int q = 0; q < 3; ++q)
        EXPECT_TRUE(window->qualityModel(q)->isIndeterminate());

    GlintviewWindowEvent* progress = CreateWindowEvent(ProgressValue);
    progress->progressValue = 40;
    Post(progress);
    EXPECT_DOUBLE_EQ(window->syncModel()->currentValue(), 40.0);

    Post(SyncEnd);
    EXPECT_FALSE(window->view()->isSyncing());
    EXPECT_TRUE(window->syncModel()->isFinished());

    GlintviewWindowEvent* host = CreateWindowEvent(HostViewSize);
    host->hostViewSize = QSize(1200, 600);
    Post(host);
    EXPECT_EQ(window->hostViewSize(), QSize(1200, 600));

    GlintviewWindowEvent* estimates = CreateWindowEvent(QualityEstimates);
    estimates->reliable[0] = true;
    estimates->estimates[0] = 4000;
    Post(estimates);
    EXPECT_FALSE(window->qualityModel(0)->isIndeterminate());
    EXPECT_TRUE(window->qualityModel(1)->isIndeterminate());

    // Kinds that nothing uses, and any other number, are taken and ignored.
    for (int kind : {17, 20, 99, -1})
    {
        GlintviewWindowEvent* odd = CreateWindowEvent(kind);
        EXPECT_TRUE(QApplication::sendEvent(window.get(), odd));
        delete odd;
    }
}

TEST_F(GlintviewWindowTest, CameraStateTurnsDepthOfFieldOnAndOffOnceEach)
{
    Open();
    GlintviewWindowEvent* open = CreateWindowEvent(CameraState);
    open->aperture = 8.0f;
    open->focusPoint = QPointF(0.25, 0.75);
    Post(open);
    EXPECT_TRUE(window->isDepthOfFieldOn());
    EXPECT_TRUE(window->view()->isFocusEnabled());
    GlintviewWindowEvent* again = CreateWindowEvent(CameraState);
    again->aperture = 4.0f;
    Post(again);
    Post(CreateWindowEvent(CameraState)); // aperture 0
    EXPECT_FALSE(window->isDepthOfFieldOn());
    EXPECT_EQ(services.dof, (std::vector<bool>{true, false}));
    ASSERT_GE(services.fstops.size(), 3u);
    EXPECT_FLOAT_EQ(services.fstops.back(), 0.0f);
}

TEST_F(GlintviewWindowTest, FocusChangesAreDroppedWhileTheSceneIsLocked)
{
    Open();
    services.focusPoints.clear();
    window->FocusRegionChanged(QPointF(0.5, 0.5));
    services.locked = true;
    window->FocusRegionChanged(QPointF(0.1, 0.1));
    ASSERT_EQ(services.focusPoints.size(), 1u);
    EXPECT_EQ(services.focusPoints[0], QPointF(0.5, 0.5));
}

TEST_F(GlintviewWindowTest, ResetSettingsKeepsTheStatisticsOptOut)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    settings->SetCollectStatsOn(false);
    settings->SetImageDirectory("/somewhere/");
    Post(ResetSettings);
    EXPECT_FALSE(settings->contains("ImageDirectory"));
    EXPECT_FALSE(settings->contains("WindowSize"));
    EXPECT_FALSE(settings->GetCollectStatsOn());
}

TEST_F(GlintviewWindowTest, ShutterSavesTheNextFreeNameAndWaitsForTheSave)
{
    const std::string folder = SaveFolder();
    Open();
    // Nothing rendered yet: the shutter does nothing.
    window->_ShutterClicked();
    EXPECT_TRUE(services.saves.empty());

    ShowPicture();
    settings->setValue("ImageSaveCount", 7);
    WriteFileText(folder + "GLV_0007.png", "x");
    Post(TakePicture);
    ASSERT_EQ(services.saves.size(), 1u);
    EXPECT_EQ(services.saves[0].path, folder + "GLV_0008.png");
    EXPECT_EQ(services.saves[0].type, 1);
    EXPECT_EQ(settings->GetImageSaveCount(), 8);
    EXPECT_GT(window->overlayAnimation()->totalDuration(), 500 - 1);

    GlintviewWindowEvent* saved = CreateWindowEvent(ImageSaved);
    saved->path = folder + "GLV_0008.png";
    Post(saved);
    EXPECT_TRUE(window->view()->folderBubble()->isVisible());
}

// The host asks for pictures faster than they are saved (or while the user's is saved): each
// waits for the one before to be reported, and gets a name of its own, none saved over another.
TEST_F(GlintviewWindowTest, PicturesAskedForDuringASaveFollowItUnderNamesOfTheirOwn)
{
    const std::string folder = SaveFolder();
    Open();
    ShowPicture();
    const auto report = [&](size_t save, int result) {
        // As the plug-in does: a good save is counted first, then reported to the window.
        if (result == 0)
        {
            WriteFileText(services.saves.at(save).path, "x");
            settings->IncrementImageSaveCount();
        }
        GlintviewWindowEvent* saved = CreateWindowEvent(ImageSaved);
        saved->result = result;
        saved->path = services.saves.at(save).path;
        Post(saved);
    };

    window->_ShutterClicked();
    Post(TakePicture);
    Post(TakePicture);
    ASSERT_EQ(services.saves.size(), 1u);
    EXPECT_FALSE(window->view()->shutter()->isEnabled());

    report(0, 0);
    ASSERT_EQ(services.saves.size(), 2u);
    EXPECT_FALSE(window->view()->shutter()->isEnabled());
    // A failed save lets the next one go too.
    report(1, 1);
    ASSERT_EQ(services.saves.size(), 3u);
    report(2, 0);
    EXPECT_EQ(services.saves.size(), 3u);
    EXPECT_TRUE(window->view()->shutter()->isEnabled());
    EXPECT_EQ(services.saves[0].path, folder + "GLV_0001.png");
    EXPECT_EQ(services.saves[1].path, folder + "GLV_0002.png");
    EXPECT_EQ(services.saves[2].path, folder + "GLV_0002.png") << "the failed save wrote nothing";
    EXPECT_EQ(settings->GetImageSaveCount(), 3);

    // Nothing waits any longer: the next picture goes at once.
    Post(TakePicture);
    EXPECT_EQ(services.saves.size(), 4u);
}

TEST_F(GlintviewWindowTest, ShutterWithoutAFolderAsksForOneFirst)
{
    settings->SetImageDirectory("");
    Open();
    ShowPicture();
    int asked = 0;
    window->runSaveDialog = [&](ImageSaveRequest& request, QWidget*) {
        ++asked;
        EXPECT_EQ(request.formats.size(), 3u);
        return false;
    };
    window->_ShutterClicked();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(services.saves.empty());
    EXPECT_EQ(services.suspensions, 0);

    const std::string chosen = home.File("chosen");
    std::filesystem::create_directories(chosen);
    window->runSaveDialog = [&](ImageSaveRequest& request, QWidget*) {
        request.directory = chosen;
        request.fileName = "MyRender0042";
        request.selectedFormat = 1;
        return true;
    };
    window->_ShutterClicked();
    ASSERT_EQ(services.saves.size(), 1u);
    EXPECT_EQ(services.saves[0].path, chosen + "/MyRender0001.jpg");
    EXPECT_EQ(services.saves[0].type, 2);
    EXPECT_EQ(settings->GetImageSavePrefix(), "MyRender");
}

TEST_F(GlintviewWindowTest, UnreadableFolderOffersThePicturesFolder)
{
    settings->SetImageDirectory(QString::fromStdString(home.File("gone") + "/"));
    settings->SetImageSavePrefix("GLV_");
    settings->SetImageSaveExtension(".png");
    Open();
    ShowPicture();
    services.answers = {QDialog::Rejected};
    window->_ShutterClicked();
    EXPECT_TRUE(services.saves.empty());
    ASSERT_EQ(services.headers.size(), 1);
    EXPECT_EQ(services.headers[0], "Current Save Location is Invalid");

    services.answers = {QDialog::Accepted};
    window->_ShutterClicked();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_TRUE(settings->GetImageDirectory().startsWith(pictures));
    EXPECT_TRUE(settings->GetImageDirectory().endsWith('/'));
}

// A stored folder that can be read but takes no file (/proc here, even for root; a folder made
// read-only since it was chosen) is as unusable as a missing one: the Pictures folder is offered
// instead of every picture failing with "Bad filename".
TEST_F(GlintviewWindowTest, AFolderThatTakesNoFilesOffersThePicturesFolder)
{
    settings->SetImageDirectory("/proc/");
    settings->SetImageSavePrefix("GLV_");
    settings->SetImageSaveExtension(".png");
    Open();
    ShowPicture();
    services.answers = {QDialog::Rejected};
    window->_ShutterClicked();
    EXPECT_TRUE(services.saves.empty());
    ASSERT_EQ(services.headers.size(), 1);
    EXPECT_EQ(services.headers[0], "Current Save Location is Invalid");
    EXPECT_EQ(settings->GetImageDirectory(), "/proc/");

    services.answers = {QDialog::Accepted};
    window->_ShutterClicked();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_EQ(services.saves.size(), 1u);
    EXPECT_EQ(services.saves[0].path, (pictures + "/GLV_0001.png").toStdString());
    Post(CreateWindowEvent(ImageSaved));

    // The Pictures folder takes files: the next picture goes there without a question, and the
    // check left nothing behind.
    window->_ShutterClicked();
    EXPECT_EQ(services.headers.size(), 2);
    EXPECT_EQ(services.saves.size(), 2u);
    EXPECT_TRUE(QDir(pictures).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// The Pictures folder the question offers need not exist (no desktop made it): taking the offer
// makes it, so the picture saves there and the next one does not ask again.
TEST_F(GlintviewWindowTest, ThePicturesFolderOfferedIsMadeWhenMissing)
{
    const std::string pictures = home.File("Bilder");
    {
        std::ofstream dirs(home.File("user-dirs.dirs"));
        dirs << "XDG_PICTURES_DIR=\"" << pictures << "\"\n";
    }
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString(), pictures);
    ASSERT_FALSE(std::filesystem::exists(pictures));
    settings->SetImageDirectory(QString::fromStdString(home.File("gone") + "/"));
    settings->SetImageSavePrefix("GLV_");
    settings->SetImageSaveExtension(".png");
    Open();
    ShowPicture();
    services.answers = {QDialog::Accepted};
    window->_ShutterClicked();
    EXPECT_TRUE(std::filesystem::is_directory(pictures));
    ASSERT_EQ(services.saves.size(), 1u);
    EXPECT_EQ(services.saves[0].path, pictures + "/GLV_0001.png");
    Post(CreateWindowEvent(ImageSaved));

    window->_ShutterClicked();
    EXPECT_EQ(services.headers.size(), 1u);
    EXPECT_EQ(services.saves.size(), 2u);
}

TEST(PictureNames, PrefixAndTypeFromTheChosenName)
{
    const std::pair<const char*, const char*> prefixes[] = {
        {"MyRender0042", "MyRender"}, {"Shot12", "Shot12"}, {"0042", "0042"}, {"a12345", "a1"}, {"", ""}};
    for (const auto& [name, prefix] : prefixes)
        EXPECT_EQ(PrefixFromFileName(name), prefix) << name;
    const std::pair<const char*, int> types[] = {{".png", 1}, {".PNG", 1}, {".jpg", 2}, {".jpeg", 2},
                                                 {".exr", 0}, {".tif", -1}, {"", -1}};
    for (const auto& [extension, type] : types)
        EXPECT_EQ(ImageTypeFromExtension(extension), type) << extension;
    EXPECT_STREQ(SizeChangeReasonName(2), "aspectshift");
    EXPECT_STREQ(SizeChangeReasonName(7), "unknown");
}

TEST_F(GlintviewWindowTest, FolderButtonFallsBackToThePicturesFolderItself)
{
    RecordingShell shell;
    settings->setValue("LastSavedImagePath", QString::fromStdString(home.File("no/such/GLV_0001.png")));
    Open();
    services.answers = {QDialog::Accepted};
    window->_FolderButtonClicked();
    ASSERT_EQ(services.headers.size(), 1);
    EXPECT_EQ(services.headers[0], "Invalid Picture Location");
    EXPECT_EQ(services.texts[0],
              "The location of the last saved picture is not valid.  Opening your Pictures folder instead.");
    ASSERT_EQ(shell.openedUrls.size(), 1u);
    EXPECT_EQ(shell.openedUrls[0].toLocalFile().toStdString(), GetPicturesFolder());
}

TEST_F(GlintviewWindowTest, SceneLockFixesTheSizeAndUnlockAsksFirst)
{
    Open();
    window->view()->toggleSceneLock();
    EXPECT_EQ(services.lockCalls, (std::vector<bool>{true}));
    EXPECT_EQ(window->backgroundColour(), QColor(157, 0, 0));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->HitTestEdges(QPoint(1, 1)), 0);

    // "No", the default, leaves everything locked and tells the host nothing.
    services.answers = {QDialog::Rejected};
    window->view()->toggleSceneLock();
    EXPECT_EQ(services.headers.back(), "Do you want to unlock the scene?");
    EXPECT_EQ(services.lockCalls, (std::vector<bool>{true}));
    EXPECT_EQ(window->backgroundColour(), QColor(157, 0, 0));
    EXPECT_TRUE(window->view()->sceneLockButton()->isOn());

    services.answers = {QDialog::Accepted};
    window->view()->toggleSceneLock();
    EXPECT_EQ(services.lockCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(window->backgroundColour(), QColor(0, 0, 0));
    EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(StatsLabels("lock"), (std::vector<std::string>{"1", "0"}));
}

// Return, Space and Escape in the window's questions: Return and Space (the focused answer is the
// default one) take "No" where "Yes" loses the picture under way (unlocking, quitting while
// locked), and OK where OK saves it (the Pictures folder); Escape is always the cancel answer.
TEST_F(GlintviewWindowTest, ReturnSpaceAndEscapeInTheQuestions)
{
    settings->SetImageSavePrefix("GLV_");
    settings->SetImageSaveExtension(".png");
    Open();
    ShowPicture();
    struct Case
    {
        const char* question;
        Qt::Key key;
        int answer;
    };
    const Case cases[] = {
        {"Do you want to unlock the scene?", Qt::Key_Return, QDialog::Rejected},
        {"Do you want to unlock the scene?", Qt::Key_Space, QDialog::Rejected},
        {"Do you want to unlock the scene?", Qt::Key_Escape, QDialog::Rejected},
        {"Do you want to quit?", Qt::Key_Return, QDialog::Rejected},
        {"Do you want to quit?", Qt::Key_Space, QDialog::Rejected},
        {"Do you want to quit?", Qt::Key_Escape, QDialog::Rejected},
        {"Current Save Location is Invalid", Qt::Key_Return, QDialog::Accepted},
        {"Current Save Location is Invalid", Qt::Key_Space, QDialog::Accepted},
        {"Current Save Location is Invalid", Qt::Key_Escape, QDialog::Rejected},
        {"Invalid Picture Location", Qt::Key_Return, QDialog::Accepted},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.question) + " " + QKeySequence(c.key).toString().toStdString());
        const size_t asked = services.headers.size();
        const size_t saves = services.saves.size();
        const std::string question = c.question;
        services.answerKey = c.key;
        if (question == "Do you want to unlock the scene?")
        {
            window->view()->toggleSceneLock();
            ASSERT_TRUE(services.locked);
            window->view()->toggleSceneLock();
            EXPECT_EQ(services.locked, c.answer == QDialog::Rejected);
            EXPECT_EQ(window->view()->sceneLockButton()->isOn(), c.answer == QDialog::Rejected);
        }
        else if (question == "Do you want to quit?")
        {
            services.locked = true;
            QCloseEvent close;
            QCoreApplication::sendEvent(window.get(), &close);
            EXPECT_EQ(close.isAccepted(), c.answer == QDialog::Accepted);
            services.locked = false;
        }
        else if (question == "Current Save Location is Invalid")
        {
            settings->SetImageDirectory(QString::fromStdString(home.File("gone") + "/"));
            window->_ShutterClicked();
            EXPECT_EQ(services.saves.size(), saves + (c.answer == QDialog::Accepted ? 1 : 0));
        }
        else
        {
            settings->SetLastSavedImagePath(QString::fromStdString(home.File("gone/GLV_0001.png")));
            window->_FolderButtonClicked();
        }
        services.answerKey = 0;
        ASSERT_EQ(services.headers.size(), asked + 1);
        EXPECT_EQ(services.headers.back(), c.question);
        // Back to an unlocked scene and no save under way for the next case.
        if (services.locked)
        {
            services.answers = {QDialog::Accepted};
            window->view()->toggleSceneLock();
        }
        if (services.saves.size() > saves)
            Post(CreateWindowEvent(ImageSaved));
    }
}

// The host's lock command comes while the unlock question it raised is open, and locks the scene
// again: the user's answer decides, and the lock control, the controls a lock disables, the margin
// and the host all end in the state it gives.
TEST_F(GlintviewWindowTest, TheAnswerToTheUnlockQuestionDecidesOverALockMetMeanwhile)
{
    Open();
    ShowPicture();
    GraphicsView* view = window->view();
    Post(ToggleSceneLock);
    ASSERT_TRUE(services.locked);

    for (const int answer : {int(QDialog::Accepted), int(QDialog::Rejected)})
    {
        SCOPED_TRACE(answer == QDialog::Accepted ? "Yes" : "No");
        if (!services.locked)
            view->toggleSceneLock();
        services.answers = {answer};
        services.whileAsking = [this] { Post(ToggleSceneLock); };
        Post(ToggleSceneLock);
        const bool locked = answer != QDialog::Accepted;
        EXPECT_EQ(services.locked, locked);
        EXPECT_EQ(services.lockCalls.back(), locked);
        EXPECT_EQ(view->sceneLockButton()->isOn(), locked);
        EXPECT_EQ(view->syncButton()->isEnabled(), !locked);
        EXPECT_EQ(window->backgroundColour(), locked ? QColor(157, 0, 0) : QColor(0, 0, 0));
        EXPECT_EQ(window->minimumSize() == window->maximumSize(), locked);
    }
}

TEST_F(GlintviewWindowTest, ClosingWhileLockedAsksAndNoKeepsTheWindow)
{
    Open();
    window->view()->toggleSceneLock();
    services.answers = {QDialog::Rejected};
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(services.headers.back(), "Do you want to quit?");
    services.answers = {QDialog::Accepted};
    window->move(60, 70);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(settings->GetWindowPosition(), QPoint(60, 70));
    EXPECT_EQ(settings->GetWindowScreenIndex(), 0);
}

TEST_F(GlintviewWindowTest, QueuedCloseFromAnotherThreadClosesOnTheGuiThread)
{
    Open();
    std::thread([&] { emit window->QueuedCloseSignal(); }).join();
    EXPECT_TRUE(window->isVisible());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(GlintviewWindowTest, LockedResizeSnapsBackToTheStoredSize)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    window->view()->toggleSceneLock();
    services.renderSizes.clear();
    window->setFixedSize(400, 300); // as a screen change might
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(330, 250));
    EXPECT_EQ(window->pos(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    EXPECT_TRUE(services.renderSizes.empty());
    EXPECT_EQ(settings->GetWindowSize(), QSize(320, 240));
}

// A snap-back still waiting when the scene is unlocked is dropped: the first resize after the
// unlock keeps its size and reaches the render session.
TEST_F(GlintviewWindowTest, AnUnlockDropsAWaitingSnapBack)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    window->view()->toggleSceneLock();
    // A resize met while locked, against a stored size it no longer has: its snap-back is queued.
    settings->SetWindowSize(QSize(300, 200));
    QResizeEvent met(window->size(), window->size());
    QCoreApplication::sendEvent(window.get(), &met);
    services.answers = {QDialog::Accepted};
    window->view()->toggleSceneLock();
    ASSERT_EQ(services.lockCalls, (std::vector<bool>{true, false}));
    services.renderSizes.clear();
    window->resize(490, 370);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(490, 370));
    EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    window->resize(530, 410);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(530, 410));
    ASSERT_FALSE(services.renderSizes.empty());
    EXPECT_EQ(services.renderSizes.back(), QSize(520, 400));
}

TEST_F(GlintviewWindowTest, OneSizeStatisticForABurstOfDrags)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    window->sizeTimer()->stop();
    QMetaObject::invokeMethod(window.get(), "_viewSizeTimerStoppedSlot"); // the start-up burst
    services.sizeStats.clear();
    const QPoint rightEdge(window->width() - 2, window->height() / 2);
    Drag(rightEdge, QPoint(10, 0));
    Drag(QPoint(window->width() - 2, window->height() / 2), QPoint(10, 0));
    Drag(QPoint(window->width() - 2, window->height() / 2), QPoint(10, 0));
    EXPECT_TRUE(window->sizeTimer()->isActive());
    EXPECT_TRUE(services.sizeStats.empty());
    QMetaObject::invokeMethod(window.get(), "_viewSizeTimerStoppedSlot");
    ASSERT_EQ(services.sizeStats.size(), 1u);
    EXPECT_EQ(services.sizeStats[0].interactions, 3);
    EXPECT_EQ(services.sizeStats[0].reason, SizeChangeDragging);
    EXPECT_EQ(services.sizeStats[0].size, QSize(350, 240));
    EXPECT_EQ(services.sizeChangesBegun, 3);
    EXPECT_EQ(services.sizeChangesEnded, 3);
    EXPECT_EQ(services.renderSizes.back(), QSize(350, 240));
}

TEST_F(GlintviewWindowTest, ShiftDragOfTheRightEdgeKeepsTheAspectCentred)
{
    settings->SetWindowSize(QSize(390, 290)); // window 400 x 300
    Open();
    const QRect before = window->geometry();
    Drag(QPoint(window->width() - 2, window->height() / 2), QPoint(100, 0), Qt::ShiftModifier);
    const QRect after = window->geometry();
    EXPECT_EQ(after.width(), 500);
    EXPECT_EQ(after.height(), 375);
    EXPECT_EQ(after.left(), before.left());
    EXPECT_NEAR(after.center().y(), before.center().y(), 1);
}

TEST_F(GlintviewWindowTest, EscapeCancelsAnEdgeResize)
{
    Open();
    const QRect before = window->geometry();
    const QPoint edge(window->width() - 2, window->height() / 2);
    MouseAt(QEvent::MouseButtonPress, edge);
    EXPECT_TRUE(window->isEdgeResizing());
    QMouseEvent move(QEvent::MouseMove, edge + QPoint(50, 0), window->mapToGlobal(edge) + QPoint(50, 0),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    EXPECT_NE(window->geometry(), before);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(window->geometry(), before);
    EXPECT_FALSE(window->isEdgeResizing());
}

TEST_F(GlintviewWindowTest, EdgeHitTestMasks)
{
    settings->SetWindowSize(QSize(390, 290));
    Open();
    const std::pair<QPoint, int> cases[] = {{QPoint(200, 1), 1},   {QPoint(200, 298), 2}, {QPoint(1, 150), 4},
                                            {QPoint(398, 150), 8}, {QPoint(1, 1), 5},     {QPoint(398, 298), 10},
                                            {QPoint(1, 298), 6},   {QPoint(398, 1), 9},   {QPoint(200, 150), 0}};
    for (const auto& [point, mask] : cases)
        EXPECT_EQ(window->HitTestEdges(point), mask) << point.x() << "," << point.y();
}

TEST_F(GlintviewWindowTest, MatchHostAspectOrItsSize)
{
    settings->SetWindowSize(QSize(400, 400));
    Open();
    // No host size known yet: nothing changes.
    window->MatchHostAspect(Qt::NoModifier);
    EXPECT_EQ(window->ViewSize(), QSize(400, 400));

    GlintviewWindowEvent* host = CreateWindowEvent(HostViewSize);
    host->hostViewSize = QSize(600, 300);
    Post(host);
    window->MatchHostAspect(Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(window->ViewSize(), QSize(400, 200));
    EXPECT_EQ(window->sizeChange()->reason, SizeChangeAspect);
    window->MatchHostAspect(Qt::ShiftModifier);
    EXPECT_EQ(window->ViewSize(), QSize(600, 300));
    EXPECT_EQ(window->sizeChange()->reason, SizeChangeAspectShift);
}

TEST_F(GlintviewWindowTest, FavouriteSizesAndTheirStatistics)
{
    Open();
    window->_SizeFavButtonClickedSlot(1);
    EXPECT_EQ(window->ViewSize(), QSize(320, 240));
    EXPECT_EQ(StatsLabels("size").back(), "fav2");
    window->ResizeView(QSize(500, 300), SizeChangeCustom);
    window->_SizeSetFavButtonClickedSlot(2);
    EXPECT_EQ(settings->GetWindowSizeFav(2), QSize(500, 300));
}

TEST_F(GlintviewWindowTest, CustomSizeWindowResizesAndStoresFavourites)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    emit window->view()->customSizeButtonClicked();
    HLRenderSizeWindow* custom = window->customSizeWindow();
    ASSERT_NE(custom, nullptr);
    EXPECT_TRUE(custom->isVisible());
    emit custom->confirmed(QSize(500, 300));
    EXPECT_EQ(window->ViewSize(), QSize(500, 300));
    EXPECT_EQ(window->sizeChange()->reason, SizeChangeCustom);
    emit custom->confirmedSaveSize(QSize(700, 400), 1);
    EXPECT_EQ(settings->GetWindowSizeFav(1), QSize(700, 400));
    EXPECT_EQ(window->ViewSize(), QSize(500, 300));
    // The same window comes back on the next click.
    emit window->view()->customSizeButtonClicked();
    EXPECT_EQ(window->customSizeWindow(), custom);
}

// The size window is left open while the scene is locked, by the user's lock button behind it or
// by the host: it closes, as the size pop-up is disabled, instead of offering a "Set" that would
// close it and change nothing.
TEST_F(GlintviewWindowTest, ALockClosesAnOpenSizeWindow)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    for (bool byHost : {false, true})
    {
        SCOPED_TRACE(byHost ? "the host's lock" : "the lock button");
        emit window->view()->customSizeButtonClicked();
        HLRenderSizeWindow* custom = window->customSizeWindow();
        ASSERT_TRUE(custom->isVisible());
        if (byHost)
            Post(CreateWindowEvent(ToggleSceneLock));
        else
            window->view()->toggleSceneLock();
        ASSERT_TRUE(services.locked);
        EXPECT_FALSE(custom->isVisible());
        EXPECT_EQ(window->ViewSize(), QSize(320, 240));

        services.answers = {QDialog::Accepted};
        window->view()->toggleSceneLock();
        ASSERT_FALSE(services.locked);
    }
    // Unlocked, the size window opens and sets the size again.
    emit window->view()->customSizeButtonClicked();
    emit window->customSizeWindow()->confirmed(QSize(500, 300));
    EXPECT_EQ(window->ViewSize(), QSize(500, 300));
}

TEST_F(GlintviewWindowTest, MaximisingSuspendsKeepOnTopAndRestores)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    const QRect normal = window->geometry();
    window->_MaximizeClickedSlot();
    EXPECT_TRUE(window->isMaximisedState());
    EXPECT_TRUE(settings->GetWindowIsFullscreen());
    EXPECT_EQ(services.suspensions, 1);
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    // A maximised window's size is not the stored render size.
    EXPECT_EQ(settings->GetWindowSize(), normal.size());
    window->_TitleBarDoubleClickedSlot();
    EXPECT_FALSE(window->isMaximisedState());
    EXPECT_EQ(services.suspensions, 0);
    EXPECT_EQ(window->geometry(), normal);
}

// The title bar's double click maximises and restores only what the maximise button may: while
// the scene is locked the window keeps its state, margin and size.
TEST_F(GlintviewWindowTest, TheTitleBarLeavesALockedWindowAsItIs)
{
    Open();
    ShowPicture();
    GraphicsView* view = window->view();
    // An empty spot of the title bar of the 640 x 480 view.
    auto doubleClickTitleBar = [view] {
        SendViewMouse(view->viewport(), QEvent::MouseButtonDblClick, QPointF(420, 12), Qt::LeftButton);
    };
    const QRect normal = window->geometry();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    view->toggleSceneLock();
    doubleClickTitleBar();
    EXPECT_FALSE(window->isMaximisedState());
    EXPECT_FALSE(settings->GetWindowIsFullscreen());
    EXPECT_FALSE(view->isMaximized());
    EXPECT_EQ(services.suspensions, 0);
    EXPECT_EQ(window->geometry(), normal);
    EXPECT_EQ(window->ViewSize(), QSize(640, 480));

    // Maximised first and then locked, it stays maximised.
    services.answers = {QDialog::Accepted};
    view->toggleSceneLock();
    doubleClickTitleBar();
    ASSERT_TRUE(window->isMaximisedState());
    view->toggleSceneLock();
    doubleClickTitleBar();
    EXPECT_TRUE(window->isMaximisedState());
    EXPECT_EQ(window->geometry(), area);
    EXPECT_EQ(services.suspensions, 1);

    // Unlocked, the title bar restores it.
    services.answers = {QDialog::Accepted};
    view->toggleSceneLock();
    doubleClickTitleBar();
    EXPECT_FALSE(window->isMaximisedState());
    EXPECT_EQ(window->geometry(), normal);
    EXPECT_EQ(services.suspensions, 0);
}

TEST_F(GlintviewWindowTest, SitePagesOpenOnlyWithAConfiguredSite)
{
    UrlCatcher catcher;
    SiteWorker site;
    settings->SetNewAnnouncements(3);
    window = std::make_unique<GlintviewWindow>();
    ASSERT_TRUE(window->Init(&services, settings.get(), &site));
    window->_AnnouncementButtonClicked();
    EXPECT_TRUE(catcher.urls.empty());
    EXPECT_EQ(settings->GetNewAnnouncements(), 0);
    EXPECT_GT(settings->GetLastAnnouncementCheck(), 0u);

    site.site = "https://site.example";
    window->_AnnouncementButtonClicked();
    window->_actionQuickReferenceGuideSlot();
    window->_actionVisitWebPageSlot();
    ASSERT_EQ(catcher.urls.size(), 3u);
    EXPECT_EQ(catcher.urls[0].toString(), "https://site.example/api/v1/config/hexloft/blog/");
    EXPECT_EQ(catcher.urls[2].toString(), "https://site.example/api/v1/config/hexloft/help/");

    // Nothing but a web page is opened, whatever the configured address says.
    site.site = "file:///etc/passwd#";
    window->_actionVisitWebPageSlot();
    EXPECT_EQ(catcher.urls.size(), 3u);
}

TEST_F(GlintviewWindowTest, AScreenChangeRefitsOnlyAMaximisedWindow)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    const QRect normal = window->geometry();
    window->_refitMaximisedSlot();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), normal);

    window->_MaximizeClickedSlot();
    window->_refitMaximisedSlot();
    // Left at once, then maximised again onto the current work area, keep-on-top balanced.
    EXPECT_FALSE(window->isMaximisedState());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isMaximisedState());
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(services.suspensions, 1);
}

// The host's tutorial asks for a 640 x 480 picture while the window is maximised: the window
// leaves the maximised state for its place before and takes that size there, with its margin,
// dragging and size pop-up back, keep-on-top resumed and the size stored as the render size.
// Locked, it keeps its maximised size and state.
TEST_F(GlintviewWindowTest, ASizeAskedForWhileMaximisedLeavesTheMaximisedState)
{
    settings->SetWindowSize(QSize(320, 240));
    Open();
    const QPoint place = window->pos();
    window->_MaximizeClickedSlot();
    ASSERT_TRUE(window->isMaximisedState());

    Post(StartTutorial);
    EXPECT_FALSE(window->isMaximisedState());
    EXPECT_FALSE(window->view()->isMaximized());
    EXPECT_FALSE(settings->GetWindowIsFullscreen());
    EXPECT_EQ(services.suspensions, 0);
    EXPECT_EQ(window->pos(), place);
    EXPECT_EQ(window->size(), QSize(650, 490));
    EXPECT_EQ(window->ViewSize(), QSize(640, 480));
    EXPECT_EQ(settings->GetWindowSize(), QSize(640, 480));
    ASSERT_FALSE(services.renderSizes.empty());
    EXPECT_EQ(services.renderSizes.back(), QSize(640, 480));

    window->ResizeView(QSize(320, 240), SizeChangeCustom);
    window->_MaximizeClickedSlot();
    window->view()->toggleSceneLock();
    ASSERT_TRUE(services.locked);
    Post(StartTutorial);
    EXPECT_TRUE(window->isMaximisedState());
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(services.suspensions, 1);
}

TEST_F(GlintviewWindowTest, TimedOverlayShowHoldsThenFadesByHover)
{
    Open();
    Post(CreateWindowEvent(BatteryNotice));
    EXPECT_TRUE(window->view()->batteryBubbleAtPin()->isVisible());
    // While the hold runs the mouse leaving changes nothing.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window.get(), &leave);
    EXPECT_EQ(window->overlayAnimation()->totalDuration(), 4000 + 1000);
    Step(window->overlayAnimation(), 4000);
    Step(window->overlayAnimation());
    EXPECT_FLOAT_EQ(window->overlayOpacity(), 0.0f);
}

TEST_F(GlintviewWindowTest, CoachMarksHoldTheOverlayUntilTheLastIsDismissed)
{
    settings->SetTutorialStateName(QBitArray(3, false));
    Open();
    window->_CoachmarkLayerDisplayed(0);
    EXPECT_EQ(window->overlayHolders(), 1);
    EXPECT_TRUE(settings->GetTutorialStateName().testBit(0));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window.get(), &leave);
    Step(window->overlayAnimation());
    EXPECT_FLOAT_EQ(window->overlayOpacity(), 1.0f);
    window->_CoachmarkLayerDismissed();
    Step(window->overlayAnimation());
    EXPECT_FLOAT_EQ(window->overlayOpacity(), 0.0f);

    // The host's tutorial request starts again at 640 x 480 with nothing seen.
    window->ResizeView(QSize(320, 240), SizeChangeCustom);
    Post(StartTutorial);
    EXPECT_EQ(window->ViewSize(), QSize(640, 480));
    EXPECT_EQ(settings->GetTutorialStateName().count(true), 0);
}


// Controls and commands without a control of their own: each reaches the plug-in once; zoom has
// nothing to do.
TEST_F(GlintviewWindowTest, ToolWindowDialogAndStatisticsSlotsReachThePlugIn)
{
    Open();
    emit window->view()->expCompClicked();
    window->MaterialEditorButtonPressed(true);
    emit window->view()->zoomClicked();
    window->_actionAboutSlot();
    window->_actionNotificationsSlot();
    window->_DumpStatsScene();
    window->_DumpStatsChangeEvents();
    EXPECT_EQ(services.requests, (std::vector<std::string>{"exposure", "material", "about", "notifications",
                                                            "scene stats", "change stats"}));
}

// A real click on the exposure button, through the view as the user makes it.
TEST_F(GlintviewWindowTest, TheExposureButtonAsksForTheExposureWindow)
{
    Open();
    ShowPicture();
    GraphicsButton* button = window->view()->exposureEditorButton();
    ASSERT_TRUE(button->isVisible());
    const QPointF p = window->view()->mapFromScene(button->sceneBoundingRect().center());
    SendViewMouse(window->view()->viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton);
    SendViewMouse(window->view()->viewport(), QEvent::MouseButtonRelease, p, Qt::NoButton);
    EXPECT_EQ(services.requests, (std::vector<std::string>{"exposure"}));
}

// Quitting the application closes the render session, once however many sessions were shown.
TEST_F(GlintviewWindowTest, QuittingClosesTheRenderSession)
{
    Open();
    window->OnBeginRenderSession();
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(services.requests, (std::vector<std::string>{"close session"}));
}

// "Calculating..." while the followed quality has no reliable estimate, nothing once it has one;
// while the host syncs the status is the sync's.
TEST_F(GlintviewWindowTest, TheStatusFollowsTheEstimateOnceTheSyncHasEnded)
{
    settings->SetQualitySelection(QualityMid);
    Open();
    const auto status = [&] { return window->view()->statusLabel()->frontLabel()->text(); };
    const auto estimate = [&](bool reliable) {
        GlintviewWindowEvent* event = CreateWindowEvent(QualityEstimates);
        for (int q = 0; q < 3; ++q)
        {
            event->reliable[q] = reliable;
            event->estimates[q] = reliable ? 90000.0 : 1e15;
        }
        event->passTime = 250.0;
        Post(event);
    };
    Post(SyncBegin);
    estimate(true);
    EXPECT_EQ(status(), "Syncing...");
    Post(SyncBegin);
    Post(SyncEnd);
    EXPECT_EQ(status(), "Calculating...");
    estimate(false);
    EXPECT_EQ(status(), "Calculating...");
    estimate(true);
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(window->qualityModel(QualityMid)->isIndeterminate());
    EXPECT_DOUBLE_EQ(window->qualityModel(QualityMid)->maximum() - window->qualityModel(QualityMid)->currentValue(),
                     90.0);
    estimate(false);
    EXPECT_EQ(status(), "Calculating...");

    // A reliable estimate during the sync: nothing is left to calculate once it ends.
    Post(SyncBegin);
    estimate(true);
    Post(SyncEnd);
    EXPECT_FALSE(window->qualityModel(QualityMid)->isIndeterminate());
    EXPECT_EQ(status(), "");
    estimate(false);
    EXPECT_EQ(status(), "Calculating...");
}

// Following another quality shows that quality's state at once: its model's state does not
// change with the choice, so nothing else would refresh the status line.
TEST_F(GlintviewWindowTest, TheStatusFollowsTheNewlyFollowedQuality)
{
    settings->SetQualitySelection(QualityMid);
    Open();
    const auto status = [&] { return window->view()->statusLabel()->frontLabel()->text(); };
    // Preview and good quality have their estimates, excellent quality has none yet.
    const auto estimate = [&] {
        GlintviewWindowEvent* event = CreateWindowEvent(QualityEstimates);
        for (int q = 0; q < 3; ++q)
        {
            event->reliable[q] = q < QualityHigh;
            event->estimates[q] = q < QualityHigh ? 90000.0 : 1e15;
        }
        event->passTime = 250.0;
        Post(event);
    };
    Post(SyncBegin);
    Post(SyncEnd);
    estimate();
    ASSERT_EQ(status(), "");
    window->view()->setRenderQuality(QualityHigh);
    EXPECT_EQ(settings->GetQualitySelection(), int(QualityHigh));
    EXPECT_EQ(status(), "Calculating...");
    window->view()->setRenderQuality(QualityLow);
    EXPECT_EQ(status(), "");

    // While the host syncs the status stays the sync's whichever quality is followed.
    Post(SyncBegin);
    window->view()->setRenderQuality(QualityHigh);
    EXPECT_EQ(status(), "Syncing...");
}

// The new-version notice reads the stored version fields: it shows when a newer version is
// recorded and the weekly check is due, and the shown notice counts as the check.
TEST_F(GlintviewWindowTest, NewVersionNoticeOncePerWeekWhenANewerVersionIsRecorded)
{
    struct Case
    {
        const char* name;
        bool noticesOn;
        const char* newVersion;
        int daysSinceCheck; // -1: never checked
        bool shown;
    } cases[] = {
        {"never checked", true, "1.3.0", -1, true},
        {"checked 8 days ago", true, "1.3.0", 8, true},
        {"checked 3 days ago", true, "1.3.0", 3, false},
        {"nothing newer recorded", true, "", -1, false},
        {"notices off", false, "1.3.0", -1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        settings->SetUpdateNoticesOn(c.noticesOn);
        settings->SetNewVersionAvailable(c.newVersion);
        if (c.daysSinceCheck < 0)
            settings->remove("LastVersionCheck");
        else
            settings->setValue("LastVersionCheck", QDateTime::currentDateTimeUtc().addDays(-c.daysSinceCheck));
        services.headers.clear();
        Open();
        EXPECT_EQ(services.headers.size(), c.shown ? 1 : 0);
        // Shown or not, a second session within the week shows nothing.
        services.headers.clear();
        window->OnBeginRenderSession();
        QCoreApplication::processEvents();
        EXPECT_TRUE(services.headers.isEmpty());
        window.reset();
    }
}

TEST_F(GlintviewWindowTest, NewVersionNoticeNamesTheClientsProductAndOffersTheDownloadPage)
{
    UrlCatcher catcher;
    SiteWorker site;
    site.site = "https://site.example";
    settings->SetNewVersionAvailable("1.3.0");
    services.productName = "Glintview for Hexloft 2015";
    services.answers = {QDialog::Accepted};
    window = std::make_unique<GlintviewWindow>();
    ASSERT_TRUE(window->Init(&services, settings.get(), &site));
    window->OnBeginRenderSession();
    // The session's start returns first: the modal notice held it, with the rendering and the
    // host's messages behind it, until it was answered.
    EXPECT_TRUE(services.headers.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(services.headers.size(), 1);
    EXPECT_EQ(services.headers[0], "A new version of Glintview for Hexloft 2015 is available");
    EXPECT_EQ(services.texts[0], "Version 1.3.0 is available. You have version 1.2.24");
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0].toString(), "https://site.example/api/v1/config/hexloft/download/");
    EXPECT_FALSE(settings->IsVersionCheckDue());

    // Without a client the product is unknown; "Remind me later" opens nothing.
    window.reset();
    settings->remove("LastVersionCheck");
    services.productName.clear();
    services.headers.clear();
    Open();
    ASSERT_EQ(services.headers.size(), 1);
    EXPECT_EQ(services.headers[0], "A new version of Unknown is available");
    EXPECT_EQ(catcher.urls.size(), 1u);
    EXPECT_FALSE(settings->IsVersionCheckDue());

    // A session started again while the notice is open asks nothing more.
    window.reset();
    settings->remove("LastVersionCheck");
    services.headers.clear();
    services.whileAsking = [this] {
        window->OnBeginRenderSession();
        QCoreApplication::processEvents();
    };
    Open();
    EXPECT_EQ(services.headers.size(), 1);
}

}
