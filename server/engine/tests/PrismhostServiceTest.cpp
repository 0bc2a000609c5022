/*
 * Drives the server inside the test process and checks what it writes, saves, logs and returns.
 * Apart from the one test that runs the built program through a shell, a test takes the parts of a
 * Harness, swaps those it cares about, builds a Prismhost on them and calls Init before anything
 * else. Calls that reach the harness are recorded in one log, so the order of its entries shows
 * the order of the work. The harness and its fakes are declared before the server and so outlive
 * it. Environment variables, the global console and the Qt settings path belong to the whole
 * process, so a test that changes them affects the tests after it.
 */
#include "server/engine/HeadlessAppUI.h"
#include "server/engine/HLSettings.h"
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/NewRendererInstance.h"
#include "server/engine/RenderProgress.h"
#include "core/Result.h"
#include "effects/shaders/MgrEffects.h"
#include "platform/image/ImageReader.h"
#include "platform/image/ImageStatus.h"
#include "render/pipeline/MgrRender.h"
#include "server/engine/tests/PrismhostHarness.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>

using namespace PrismhostTesting;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

// Two folders keep the calls apart: a file made by the refused second call would show up in the
// second folder, whatever the first call did.
TEST(OpenLogFile, OnlyTheFirstCallConfiguresTheLog)
{
    Harness h;
    Prismhost server(h.Parts());
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    TempDir first;
    TempDir second;
    EXPECT_TRUE(server.OpenLogFile("ServerLog.html", first.Path().string() + "/", "Server Log"));
    EXPECT_FALSE(server.OpenLogFile("Other.txt", second.Path().string() + "/", "Other"));
    server.GetMgrConsole()->Error("a line for the log\n");
    // The file is read while the server is still running, so the line must have reached the disk
    // without the log being closed first.
    const std::string html = ReadFileText(first.File("ServerLog.html"));
    EXPECT_NE(html.find("a line for the log"), std::string::npos);
    EXPECT_NE(html.find("<"), std::string::npos) << "a name with .html writes HTML";
    EXPECT_FALSE(std::filesystem::exists(second.File("Other.txt")));
    // The console behind the global accessor outlasts this test, while the folder with the log
    // file goes at its end.
    Corvane::GetMgrConsole()->RemoveBuiltinConsole(3);
}

// A texture file a message named and nothing read (its message dropped while the scene was locked,
// or the client gone before the read) must not outlive the server that owns it. Only files still
// standing in the folder as named go: not one the server never owned, nor a link put in its place.
TEST(ServerEnd, RemovesTheTextureFilesItOwnsThatNothingRead)
{
    TempDir folder;
    // Resolving the temporary folder's own path first leaves the link made below as the only
    // symbolic link in play.
    const std::string root = std::filesystem::canonical(folder.Path()).string();
    const std::string unread = root + "/unread.png";
    const std::string other = root + "/other.png";
    const std::string link = root + "/link.png";
    const std::string target = root + "/target.png";
    for (const std::string& path : {unread, other, target})
        WriteFileText(path, "pixels");
    std::filesystem::create_symlink(target, link);
    {
        // The inner block exists for its closing brace: the server is destroyed there, before the
        // harness, and the checks after it see what its end left on the disk.
        Harness h;
        Prismhost server(h.Parts());
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
        server.OwnTextureFile(root, unread);
        server.OwnTextureFile(root, link);
        // Nothing ever creates this file. It plays the texture that was already read and removed,
        // which the server's end has to get past.
        server.OwnTextureFile(root, root + "/spent.png");
        EXPECT_TRUE(std::filesystem::exists(unread)) << "a resync may still read it";
    }
    EXPECT_FALSE(std::filesystem::exists(unread));
    EXPECT_TRUE(std::filesystem::exists(other));
    // is_symlink looks at the link itself, whereas exists would follow it and answer for the
    // target. Both names must survive: neither the link nor the file behind it may go.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(target));
}

// Saves once with success and once into a folder that does not exist, and compares the log after
// each. A save leaves three entries in a fixed order, the last of which carries the status.
TEST(SaveImage, GoesThroughTheTranslatorAndReportsToTheUserInterface)
{
    Harness h;
    FakeFrameBuffer frameBuffer(2, 2, false);
    for (auto& p : frameBuffer.colour->pixels)
        p = Corvane::Color4fSSE(0.5f, 0.5f, 0.5f, 1.0f);
    FakeRenderManager render(h.log);
    render.frameBuffer = &frameBuffer;
    PrismhostParts parts = h.Parts();
    parts.renderManager = &render;
    Prismhost server(parts);
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    ASSERT_TRUE(server.InitRendering());
    TempDir folder;
    // Set-up has filled the log by now; clearing it lets the next comparison name the complete
    // list of entries.
    h.log.clear();
    const std::string path = folder.File("p.png");
    EXPECT_EQ(server.SaveImage(path, Corvane::Image::kFormat_PNG, false), 0);
    EXPECT_EQ(h.log, (std::vector<std::string>{"before save", "image saved", "saved 0"}));
    // The search runs over the raw bytes of the PNG, so it finds the comment only as long as that
    // text is stored uncompressed.
    EXPECT_NE(ReadFileText(path).find("Hexloft Pro 1.2.24"), std::string::npos)
        << "the comment is the client's product and version";
    h.log.clear();
    EXPECT_NE(server.SaveImage(folder.File("missing/q.png"), Corvane::Image::kFormat_PNG, false), 0);
    // An assertion rather than an expectation, because the next lines index entries 1 and 2 and
    // would read past the end of a shorter log.
    ASSERT_EQ(h.log.size(), 3u);
    EXPECT_EQ(h.log[1], "image saved") << "a failed save is counted too";
    EXPECT_NE(h.log[2], "saved 0");
}

// The variable asks for two extra integers in the ray attributes. It has to be set before
// InitRendering, and the visit of the attributes further down shows that it was taken up.
TEST(InitRendering, LoadsTheServersEffectLibrariesOnTheRealSdk)
{
    ::setenv("KSX_RAY_ATTRIBUTE_PAD_INTS", "2", 1);
    Harness h;
    PrismhostParts parts = h.Parts();
    // Without the harness's fake start, InitRendering sets up the real SDK.
    parts.startRendering = nullptr;
    Prismhost server(parts);
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    // The answer is kept and asserted only after the variable is unset. ASSERT_TRUE leaves the
    // test at once, so asserting here would hand the variable on to later tests when the set-up
    // fails.
    const bool started = server.InitRendering();
    ::unsetenv("KSX_RAY_ATTRIBUTE_PAD_INTS");
    ASSERT_TRUE(started);
    MgrCorvane* sdk = server.GetMgrCorvane();
    ASSERT_NE(sdk->GetMgrRender(), nullptr);
    ASSERT_NE(sdk->GetMaterialLib(), nullptr);
    ASSERT_NE(sdk->GetBeamkitContext(), nullptr);
    EXPECT_EQ(sdk->GetRendererInstance()->GetEffectLibraries().size(), 18u);

    // Collects the attribute names in the order of the visit, which the checks on the last two
    // entries depend on.
    struct Names
    {
        std::vector<std::string> names;
        bool Add(Corvane::Effects::TypeSpecifier, const std::string& name)
        {
            names.push_back(name);
            return true;
        }
    } attributes;
    Corvane::Effects::IMgrEffects::VisitorVariable visit(&attributes, &Names::Add);
    sdk->GetMgrEffects()->VisitRayAttributes(visit);
    // Guards the subtraction below: size() is unsigned, so with fewer than two names size() - 2
    // would wrap to a huge index.
    ASSERT_GE(attributes.names.size(), 2u);
    // The padding comes after the other attributes and is numbered from 0, so the value 2 gives
    // rayPad0 and rayPad1 as the last two names.
    EXPECT_EQ(attributes.names[attributes.names.size() - 2], "rayPad0");
    EXPECT_EQ(attributes.names.back(), "rayPad1");
    // Classes from the first and the last of the eighteen libraries, and from a server variant.
    for (const char* className : {"ShadowSharpArray", "EnvironmentShading"}) {
        Corvane::Result result;
        Corvane::Effects::IShader* shader = sdk->GetMgrEffects()->CreateShader(className, &result);
        EXPECT_NE(shader, nullptr) << className;
    }
}

// Each set-up starts from nothing: the material library of the first goes while the effects manager
// its templates were made with is still there, and the texture manager lets the old context go.
TEST(InitRendering, ASecondSetUpOnTheRealSdkStartsFromNothing)
{
    Harness h;
    PrismhostParts parts = h.Parts();
    parts.startRendering = nullptr;
    // The server's own translator fills the material library with the host's templates.
    parts.createTranslator = DefaultPrismhostParts().createTranslator;
    Prismhost server(parts);
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    // The same server is set up twice without being destroyed in between, so the second round
    // meets whatever the first one left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(server.InitRendering());
        MgrCorvane* sdk = server.GetMgrCorvane();
        ASSERT_NE(sdk->GetMgrRender(), nullptr);
        ASSERT_NE(sdk->GetMaterialLib(), nullptr);
        // The SDK object and its render manager must name the same context and the same effects
        // manager. A pointer kept from the first round would differ from the new render manager's
        // in the second.
        EXPECT_EQ(sdk->GetBeamkitContext(), sdk->GetMgrRender()->GetBeamkitContext());
        EXPECT_EQ(sdk->GetMgrEffects(), sdk->GetMgrRender()->GetMgrEffects());
        Corvane::Result result;
        // Creating a shader uses the effects manager for real, which comparing its address does
        // not.
        EXPECT_NE(sdk->GetMgrEffects()->CreateShader("EnvironmentShading", &result), nullptr);
    }
}

// The settings of a fresh user in a folder of the test's own.
struct FreshSettings
{
    TempDir home;
    // Make this before the harness and the server: QSettings::setPath has no effect on QSettings
    // objects that already exist.
    FreshSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    }
    // The body runs before the member folder is destroyed, so the variable is gone before the path
    // it names.
    ~FreshSettings() { ::unsetenv("XDG_CONFIG_HOME"); }
};

// The session starts at the stored window size when one is stored (the size the user last had),
// else at the size the session asks for.
TEST(HeadlessAppUI, StartsTheSessionOnTheMainThreadAtTheStoredSizeOrTheSessions)
{
    // One round of the test: the window size to store beforehand and the log entry that must
    // follow from it.
    struct Case
    {
        QSize stored; // invalid: nothing stored
        const char* begun;
    };
    // With 200x100 stored, the session's 64x48 is overruled. A default QSize is invalid, so the
    // second round stores nothing and the session begins at 64x48.
    for (const Case& c : {Case{QSize(200, 100), "translator begin 200x100 Linear"},
                          Case{QSize(), "translator begin 64x48 Linear"}}) {
        SCOPED_TRACE(c.begun);
        FreshSettings fresh;
        Harness h;
        PrismhostParts parts = h.Parts();
        parts.createAppUI = [](bool) { return new HeadlessAppUI(); };
        Prismhost server(parts);
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1", "--no_ui", "true"}));
        auto* ui = static_cast<HeadlessAppUI*>(server.GetAppUIPlugin());
        if (c.stored.isValid())
            static_cast<HLSettings*>(ui->GetSettings())->SetWindowSize(c.stored);

        // The begin-render-session message arrives on the request thread.
        std::thread request([ui] {
            RenderSessionParams params;
            params.width = 64;
            params.height = 48;
            params.toneOperator = "Linear";
            ui->OnBeginRenderSession(params);
            ui->QueueClose();
        });
        // Joining first makes the request thread's writes to the log visible here and proves that
        // both calls return without the main loop running.
        request.join();
        // On the request thread the begin message gets no further than pausing the dispatch;
        // starting the renderer is left to Run on the main thread.
        EXPECT_EQ(h.log.back(), "pause dispatch") << "nothing runs on the request thread";
        // The close was queued behind the session's begin, so Run first starts the session and
        // then returns 0 by itself.
        EXPECT_EQ(server.Run(), 0);
        EXPECT_LT(h.IndexOf("pause dispatch"), h.IndexOf("start rendering"));
        EXPECT_LT(h.IndexOf("start rendering"), h.IndexOf(c.begun));
        EXPECT_LT(h.IndexOf(c.begun), h.IndexOf("dispatch mode 2"));
        // The comparisons above do not prove by themselves that the last entry is in the log. This
        // bound does, and since the earlier indices are smaller still, it covers them too.
        EXPECT_LT(h.IndexOf("dispatch mode 2"), h.log.size());
    }
}

// Nothing queues a close here, so Run can only return because the failed set-up ends the loop.
TEST(HeadlessAppUI, AFailedRenderingSetUpEndsTheLoopWithCodeOne)
{
    FreshSettings fresh;
    Harness h;
    PrismhostParts parts = h.Parts();
    parts.createAppUI = [](bool) { return new HeadlessAppUI(); };
    parts.startRendering = [] { return false; };
    Prismhost server(parts);
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    server.GetAppUIPlugin()->OnBeginRenderSession(RenderSessionParams());
    EXPECT_EQ(server.Run(), 1);
    EXPECT_TRUE(h.Said("Unable to initialize rendering components\n"));
    EXPECT_FALSE(h.Logged("dispatch mode 2"));
}

// The server without a window, its render manager a recording stand-in.
PrismhostParts HeadlessOnFakeRenderer(Harness& h, FakeRenderManager& render)
{
    PrismhostParts parts = h.Parts();
    // Only the address is stored, so the render manager must outlive any server built from these
    // parts.
    parts.renderManager = &render;
    parts.createAppUI = [](bool) { return new HeadlessAppUI(); };
    return parts;
}

// The first full pass of the session's main picture.
const RenderProgress kFirstPass = [] {
    // Pass 0 is the first full pass; the tests copy this value and change one thing to get another
    // kind of pass. A negative pass makes it fractional, and setting subRender to 0 makes it a
    // sub-render, which the default left here does not.
    RenderProgress progress;
    progress.flag = 1;
    progress.pass = 0;
    return progress;
}();

// A headless server on a fake renderer of a 2 x 2 picture, which saves to a fresh folder.
struct HeadlessPictureServer
{
    // The order of the members matters. The settings folder is in place before anything reads
    // settings, the log exists before the render manager that writes to it, and the server,
    // declared after them, is destroyed before them.
    FreshSettings fresh;
    TempDir pictures;
    Harness h;
    FakeFrameBuffer frameBuffer{2, 2, false};
    FakeRenderManager render{h.log};
    std::unique_ptr<Prismhost> server;
    // Borrowed from the server and null until Start succeeds; it must not be used after the server
    // has gone.
    HeadlessAppUI* ui = nullptr;

    HeadlessPictureServer()
    {
        render.frameBuffer = &frameBuffer;
        server = std::make_unique<Prismhost>(HeadlessOnFakeRenderer(h, render));
    }

    // Kept out of the constructor so that a test can assert on the result. Rendering is set up
    // directly instead of through Run, which lets a test send one notification at a time and look
    // at the log in between.
    bool Start()
    {
        // Every picture goes to the same render file and replaces the one before, which is why
        // saves are counted in the log and not in the folder.
        if (!h.Init(*server, {"--hexloft_session", "1", "--render_file", pictures.File("p.png")}) ||
            !server->InitRendering())
            return false;
        ui = static_cast<HeadlessAppUI*>(server->GetAppUIPlugin());
        return ui != nullptr;
    }

    // The pictures saved since the last call.
    long Saves()
    {
        // Work queued for the main thread has to run before the count, since no event loop is
        // running in these tests.
        QCoreApplication::processEvents();
        // A failed save logs this entry too, so the number is of saves tried, not of files
        // written.
        const long n = std::count(h.log.begin(), h.log.end(), "image saved");
        h.log.clear();
        return n;
    }
};

// A picture asked for straight after the scene (before any pass finished) would show nothing of
// it: it waits for the scene's first finished pass. A fractional pass, a sub-render or a redisplay
// is no such pass; a sync's begin makes the next picture wait again, and a session that ends first
// drops the waiting picture with a warning.
TEST(HeadlessAppUI, TakePictureWaitsForTheScenesFirstFinishedPass)
{
    HeadlessPictureServer p;
    ASSERT_TRUE(p.Start());
    Harness& h = p.h;
    HeadlessAppUI* ui = p.ui;
    const auto saves = [&] { return p.Saves(); };
    RenderProgress fractional = kFirstPass;
    fractional.pass = -2;
    RenderProgress subRender = kFirstPass;
    subRender.subRender = 0;

    // The four notifications after this each miss on one point: a fractional pass, a sub-render,
    // no progress at all, and a good progress sent with the wrong kind of event. None may release
    // the waiting picture.
    ui->TakePicture();
    ui->RendererNotify(RenderProgress::kPostRenderPass, &fractional);
    ui->RendererNotify(RenderProgress::kPostRenderPass, &subRender);
    ui->RendererNotify(RenderProgress::kPostRenderPass, nullptr);
    ui->RendererNotify(RenderProgress::kPostSubRender, &kFirstPass);
    EXPECT_EQ(saves(), 0) << "no full pass of the picture yet";
    ui->RendererNotify(RenderProgress::kPostRenderPass, &kFirstPass);
    EXPECT_EQ(saves(), 1) << "taken at the first finished pass";
    ui->RendererNotify(RenderProgress::kPostRenderPass, &kFirstPass);
    EXPECT_EQ(saves(), 0) << "once";
    ui->TakePicture();
    EXPECT_EQ(saves(), 1) << "a pass has finished: at once";

    // A full pass has finished by now, so without this call the next picture would be taken at
    // once, as the one before it was.
    ui->SyncBegin();
    ui->TakePicture();
    EXPECT_EQ(saves(), 0) << "the passes so far show the old scene";
    // Emptied so that the warning looked for next can only come from the call in between. The same
    // is done before QueueClose below.
    h.console.entries.clear();
    ui->OnBeginRenderSession(RenderSessionParams());
    EXPECT_TRUE(h.Said("The picture asked for was not taken: its render session ended before a pass finished\n"));
    // A pass reported after the new session has begun, with the old request already dropped. It
    // must not bring that request back.
    ui->RendererNotify(RenderProgress::kPostRenderPass, &kFirstPass);
    EXPECT_EQ(saves(), 0) << "dropped with its session; the old session's last pass counts for nothing new";

    ui->TakePicture();
    h.console.entries.clear();
    ui->QueueClose();
    EXPECT_TRUE(h.Said("The picture asked for was not taken: its render session ended before a pass finished\n"))
        << "the client left first";
}

// A picture asked for after a change of the scene waits for a full pass that shows it: the frame
// buffer holds the passes from before the render thread took the change up, and then the
// fractional passes of the frame it restarted. Once a pass shows every change asked before, the
// next picture is taken at once again.
TEST(HeadlessAppUI, TakePictureAfterAChangeWaitsForAFullPassThatShowsIt)
{
    HeadlessPictureServer p;
    ASSERT_TRUE(p.Start());
    HeadlessAppUI* ui = p.ui;
    // The fake events object lets the test set by hand how many scene changes were asked for and
    // how many the render thread has taken up.
    auto* events = static_cast<FakeEvents*>(p.server->GetMgrEvents());
    ASSERT_NE(events, nullptr);
    const auto saves = [&] { return p.Saves(); };
    RenderProgress fractional = kFirstPass;
    fractional.pass = -1;
    RenderProgress later = kFirstPass;
    later.pass = 3;
    later.flag = 0;

    // A full pass finishes first. A picture would now be taken at once, so any waiting below is
    // due to the changes alone.
    ui->RendererNotify(RenderProgress::kPostRenderPass, &later);
    // Two changes are posted and none is taken. The picture has to wait until the taken count
    // reaches 2 and a full pass ends after that: at 0 and at 1 a full pass releases nothing, and
    // at 2 a fractional pass still does not, but the next full one does.
    events->changesPosted = 2;
    ui->TakePicture();
    EXPECT_EQ(saves(), 0) << "the frame buffer shows the scene before the changes";
    ui->RendererNotify(RenderProgress::kPostRenderPass, &later);
    EXPECT_EQ(saves(), 0) << "a pass begun before the changes were taken up";
    events->changesTaken = 1;
    ui->RendererNotify(RenderProgress::kPostRenderPass, &kFirstPass);
    EXPECT_EQ(saves(), 0) << "a pass that shows only the first change";
    events->changesTaken = 2;
    ui->RendererNotify(RenderProgress::kPostRenderPass, &fractional);
    EXPECT_EQ(saves(), 0) << "a fractional pass of the restarted frame";
    ui->RendererNotify(RenderProgress::kPostRenderPass, &kFirstPass);
    EXPECT_EQ(saves(), 1) << "the first full pass that shows both";
    ui->RendererNotify(RenderProgress::kPostRenderPass, &later);
    EXPECT_EQ(saves(), 0) << "once";
    // Posted and taken both stand at 2, so the frame buffer already shows the latest scene and
    // there is nothing to wait for.
    ui->TakePicture();
    EXPECT_EQ(saves(), 1) << "nothing changed since: at once";
}

// Runs the same steps twice, first with numbered names in the image folder, then with a render
// file given on the command line, which takes the place of the numbering.
TEST(HeadlessAppUI, TakePictureSavesToTheNextFreeNameOrToTheRenderFile)
{
    FreshSettings fresh;
    TempDir pictures;
    Harness h;
    FakeFrameBuffer frameBuffer(2, 2, false);
    FakeRenderManager render(h.log);
    render.frameBuffer = &frameBuffer;
    const PrismhostParts parts = HeadlessOnFakeRenderer(h, render);
    const std::string renderFile = pictures.File("chosen.jpg");
    for (bool withRenderFile : {false, true}) {
        SCOPED_TRACE(withRenderFile);
        Prismhost server(parts);
        std::vector<std::string> args = {"--hexloft_session", "1"};
        if (withRenderFile)
            args.insert(args.end(), {"--render_file", renderFile});
        ASSERT_TRUE(h.Init(server, args));
        auto* ui = static_cast<HeadlessAppUI*>(server.GetAppUIPlugin());
        auto* settings = static_cast<HLSettings*>(ui->GetSettings());
        settings->SetImageDirectory(QString::fromStdString(pictures.Path().string() + "/"));
        // Occupies the first numbered name. The first round must step over it to GLV_0002.png and
        // leave its text as it was.
        WriteFileText(pictures.File("GLV_0001.png"), "taken");
        // Reports a finished pass beforehand; otherwise the picture would wait for one and be
        // dropped by the close that follows.
        ui->RendererNotify(RenderProgress::kPostRenderPass, &kFirstPass);
        ui->TakePicture();
        ui->QueueClose();
        EXPECT_EQ(server.Run(), 0);
        if (withRenderFile) {
            EXPECT_TRUE(std::filesystem::exists(renderFile));
        } else {
            EXPECT_EQ(ReadFileText(pictures.File("GLV_0001.png")), "taken");
            EXPECT_TRUE(std::filesystem::exists(pictures.File("GLV_0002.png")));
            EXPECT_EQ(settings->GetImageSaveCount(), 3) << "past the taken name, then past the saved one";
            EXPECT_EQ(settings->GetLastSavedImagePath().toStdString(), pictures.File("GLV_0002.png"));
        }
    }
}

// The frame buffer's first row is the picture's top, whichever way the picture is saved: opaque
// (as the played-back session's "render_file" is) or transparent (the settings' "ImageSaveAlpha").
TEST(HeadlessAppUI, TakePictureKeepsTheFrameBuffersFirstRowOnTop)
{
    // Both rounds share these settings, so each sets the folder and the alpha choice again, false
    // included, and does not rely on what the other left.
    FreshSettings fresh;
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "transparent" : "opaque");
        TempDir pictures;
        Harness h;
        FakeFrameBuffer frameBuffer(2, 2, true);
        // Pixels are stored row by row: the first two are the white first row, the last two the
        // black second row. A picture saved upside down would swap them and fail both checks at
        // the end.
        frameBuffer.colour->pixels = {Corvane::Color4fSSE(1, 1, 1, 1), Corvane::Color4fSSE(1, 1, 1, 1),
                                      Corvane::Color4fSSE(0, 0, 0, 1), Corvane::Color4fSSE(0, 0, 0, 1)};
        FakeRenderManager render(h.log);
        render.frameBuffer = &frameBuffer;
        const PrismhostParts parts = HeadlessOnFakeRenderer(h, render);
        Prismhost server(parts);
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
        auto* ui = static_cast<HeadlessAppUI*>(server.GetAppUIPlugin());
        auto* settings = static_cast<HLSettings*>(ui->GetSettings());
        settings->SetImageDirectory(QString::fromStdString(pictures.Path().string() + "/"));
        settings->SetImageSaveAlpha(alpha);
        ui->RendererNotify(RenderProgress::kPostRenderPass, &kFirstPass);
        ui->TakePicture();
        ui->QueueClose();
        ASSERT_EQ(server.Run(), 0);

        Corvane::Image::ImageData image;
        std::string error;
        ASSERT_EQ(Corvane::Image::ReadImageFile(settings->GetLastSavedImagePath().toStdString(),
                                                Corvane::Image::ReadLimits(), image, error),
                  Corvane::Image::kStatus_OK)
            << error;
        ASSERT_EQ(image.width, 2);
        ASSERT_EQ(image.height, 2);
        const int channels = image.channels;
        EXPECT_GT(image.pixels.get()[0], 230) << "the top row is the bright one";
        // Row 1 of a picture two pixels wide starts at byte 2 * channels: 6 with three channels, 8
        // with four. The limits of 25 and 230 tell dark from bright without asking for exact
        // values.
        EXPECT_LT(image.pixels.get()[2 * channels], 25) << "the bottom row is the dark one";
    }
}

// The program as a new user starts it.
struct ProgramRun
{
    // The program's exit code, or -1 when it could not be started or did not exit normally.
    int code;
    std::string output;
};

// Runs the program through the shell and waits for its end. The arguments are pasted in unquoted,
// so the shell splits them at spaces, and stderr is joined to stdout so that messages from either
// can be searched.
ProgramRun RunServer(const std::string& arguments)
{
    const std::string command = std::string(CORVANE_PRISMHOST_EXE) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ProgramRun run{-1, {}};
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n = 0;
    // Reads to the end of the output before closing the pipe. A program that prints more than the
    // pipe holds would otherwise be stuck, or be cut off while writing.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives a wait status, not an exit code, so it has to be unpacked. The -1 for an
    // abnormal end cannot be mistaken for the code 1 the tests expect.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Code 1 alone does not tell one failure from another, so the runs with arguments also look for
// the message that belongs to their own cause.
TEST(PrismhostProgram, FailedStartsEndWithCodeOne)
{
    const ProgramRun plain = RunServer("");
    EXPECT_EQ(plain.code, 1) << plain.output;

    const ProgramRun hxm = RunServer("--load_hxm x");
    EXPECT_EQ(hxm.code, 1);
    EXPECT_NE(hxm.output.find("HXM Loader not enabled in this build!"), std::string::npos) << hxm.output;

    const ProgramRun bad = RunServer("--render-width 800");
    EXPECT_EQ(bad.code, 1);
    // The bad option is named first, and the list of valid options has to be printed as well.
    EXPECT_NE(bad.output.find("Option name \"render-width\" has invalid character."), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("Options:\n--beamkit_bin_path"), std::string::npos) << bad.output;

    // A recording that is not there is named.
    const ProgramRun playback = RunServer("--session_playback /nonexistent/none.session");
    EXPECT_EQ(playback.code, 1);
    EXPECT_NE(playback.output.find("Could not open event file /nonexistent/none.session"), std::string::npos)
        << playback.output;
}

}

namespace {

TEST(PrismhostStartup, ConsoleVerbosityComesFromItsVariable)
{
    // Leading digits count, so "5x" gives 5. A value out of range, such as "9", is not cut down to
    // the nearest limit but falls back to 3, as do text without digits and an unset variable.
    const std::pair<const char*, int> cases[] = {{nullptr, 3}, {"4", 4}, {"0", 0}, {"5x", 5}, {"9", 3}, {"x", 3}};
    for (const auto& [value, level] : cases) {
        if (value)
            ::setenv("KVSKU_CONSOLE_VERBOSITY", value, 1);
        else
            ::unsetenv("KVSKU_CONSOLE_VERBOSITY");
        Harness h;
        Prismhost server(h.Parts());
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
        EXPECT_EQ(server.GetMgrConsole()->GetVerbosity(), level) << (value ? value : "unset");
    }
    ::unsetenv("KVSKU_CONSOLE_VERBOSITY");
    // The level is put back on the global console, since the last case run would otherwise decide
    // it for later tests.
    Corvane::GetMgrConsole()->SetVerbosity(3);
}

// Only the exact value "1" turns the debug console on; "2" does not, although it is a number other
// than zero.
TEST(MgrCorvane, TheDebugConsoleWaitsForEnterOnlyWhenAskedFor)
{
    for (const char* value : {"1", "0", "2"}) {
        ::setenv("KVSKU_DEBUG_CONSOLE", value, 1);
        Harness h;
        Prismhost server(h.Parts());
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
        EXPECT_EQ(server.GetMgrCorvane()->IsDebugConsole(), std::string(value) == "1") << value;
    }
    ::unsetenv("KVSKU_DEBUG_CONSOLE");
    // With no terminal to answer, the report does not wait.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    ::setenv("KVSKU_DEBUG_CONSOLE", "1", 1);
    // The variable is set while this server starts and removed before the error is reported, so
    // the prompt below shows that the choice was kept from the start. Standard input stays on
    // /dev/null for the rest of the process, where a read ends at once.
    Harness h;
    Prismhost server(h.Parts());
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    ::unsetenv("KVSKU_DEBUG_CONSOLE");
    // The prompt goes to standard output, while the error text goes to the harness's console, so
    // the two are checked in different places.
    testing::internal::CaptureStdout();
    server.GetMgrCorvane()->ReportError("Could not load effects");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Press Enter/Return key to exit...\n"), std::string::npos);
    EXPECT_TRUE(h.Said("Could not load effects\n"));
}

}
