// The program without a window (option "no_ui") on the real SDK: what nobody is there to answer is
// logged, never asked, and a session that cannot start ends the program with code 1.

#include "server/engine/HLSettings.h"
#include "server/engine/HeadlessAppUI.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/tests/PrismhostHarness.h"
#include "server/engine/rpc/SceneMessageParsers.h"
#include "server/engine/translator/HLTranslator.h"
#include "server/engine/translator/tests/ServerRender.h"
#include "server/shared/RemoteMessages.h"
#include "testsupport/TempDir.h"

#include "beamkit/bkTest.h"
#include "core/AssertHandlers.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/MgrRender.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
#include <string>

using namespace PrismhostTesting;

namespace {

// The settings of a fresh user in a folder of the test's own.
struct OwnSettingsFolder
{
    // The destructor body runs before this member is destroyed, so XDG_CONFIG_HOME is already
    // cleared when the folder object goes.
    Corvane::Testing::TempDir home;
    OwnSettingsFolder()
    {
        // setPath works for the whole process but does not reach QSettings objects that already
        // exist, so the tests declare this struct ahead of the harness and the server.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    }
    ~OwnSettingsFolder() { ::unsetenv("XDG_CONFIG_HOME"); }
};

// The server's translator, but the runtime refuses the image of the next texture it is given once
// the session begins: the first frame-buffer attachment's.
class AttachmentFailingTranslator : public HLTranslator
{
public:
    AttachmentFailingTranslator() : HLTranslator(Parts{}) {}
    // Arms a single refusal just around the base call and passes the base result on unchanged. The
    // reset to 0 matters when the base returns before it has made a texture: a refusal still armed
    // would otherwise hit some later, unrelated texture.
    bool BeginRenderSession(const RenderSessionParams& params) override
    {
        bkTestFailTextureImages(1);
        const bool begun = HLTranslator::BeginRenderSession(params);
        bkTestFailTextureImages(0);
        return begun;
    }
};

TEST(HeadlessServer, AFrameBufferThatCannotBeMadeEndsTheProgramWithCodeOneAndNoPrompt)
{
    OwnSettingsFolder settings;
    Harness h;
    // The harness's parts are taken as a copy and overwritten field by field before the server is
    // built from them. Here the events manager, the translator and the UI become the server's own
    // classes, so the failure travels through real code.
    PrismhostParts parts = h.Parts();
    parts.startRendering = nullptr;
    parts.createEvents = []() -> IMgrEvents* { return new MgrEvents(); };
    parts.createTranslator = []() -> IPrismhostTranslatorPlugin* { return new AttachmentFailingTranslator(); };
    parts.createAppUI = [](bool) { return new HeadlessAppUI(); };
    // Read before the server exists, because Init with no_ui installs another handler; the same
    // pointer is compared again after the server is destroyed.
    Corvane::IAssertHandler* before = Corvane::GetActiveAssertHandler();
    {
        // The braces end the server's life before the checks below, which need its destructor to
        // have put the handler back. The harness sits outside them, so its console entries can
        // still be read.
        Prismhost server(parts);
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1", "--no_ui", "true"}));
        EXPECT_NE(Corvane::GetActiveAssertHandler(), before) << "a handler that does not ask";
        RenderSessionParams params;
        params.width = 64;
        params.height = 48;
        params.toneOperator = "Linear";
        // Both streams are captured before the session is asked for, so a prompt is caught whether
        // it comes from the begin call or from Run, and on either stream.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The session is asked for through the UI plugin, not by calling BeginRenderSession on the
        // server: the failure then has to find its own way into the exit code that Run returns.
        server.GetAppUIPlugin()->OnBeginRenderSession(params);
        const int code = server.Run();
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out.find("Choose ["), std::string::npos) << out;
        EXPECT_EQ(out.find("ASSERT"), std::string::npos) << out;
    }
    EXPECT_EQ(Corvane::GetActiveAssertHandler(), before) << "the handler before comes back with the server gone";

    // The log holds the failed check as a block at Error, and the end of the session.
    bool blockBegun = false, reported = false;
    // The order of the two checks is the rule: the attachment message counts from the entry that
    // opens the assertion block onwards. One entry holding both texts satisfies both, since
    // blockBegun is set before it is tested.
    for (const auto& entry : h.console.entries) {
        if (entry.type == Corvane::IConsole::BlockBegin && entry.level == Corvane::IConsole::Error &&
            entry.text.find("Assertion failed") != std::string::npos)
            blockBegun = true;
        if (blockBegun && entry.level == Corvane::IConsole::Error &&
            entry.text.find("BKFramebuffer attachment failed to initialize") != std::string::npos)
            reported = true;
    }
    EXPECT_TRUE(blockBegun);
    EXPECT_TRUE(reported);
    EXPECT_TRUE(h.Said("Translator could not begin render session\n"));
}

// With a window the prompting handler of the core stays: a person at a terminal can answer.
TEST(HeadlessServer, WithAWindowTheHandlerStays)
{
    Harness h;
    Corvane::IAssertHandler* before = Corvane::GetActiveAssertHandler();
    // The harness's parts are used unchanged and no_ui is not given, so Init has to leave the very
    // same handler pointer active.
    Prismhost server(h.Parts());
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    EXPECT_EQ(Corvane::GetActiveAssertHandler(), before);
}

// A session too large for the memory there is refused before anything is allocated for it, with
// one Error line; without a window the program then ends with code 1. A session that fits begins.
TEST(HeadlessServer, ASessionTooLargeForTheMemoryIsRefusedBeforeItAllocates)
{
    OwnSettingsFolder settings;
    constexpr uint64_t kAvailable = 100ull << 20;
    {
        Harness h;
        PrismhostParts parts = h.Parts();
        // Replaces the memory query with a fixed answer of 100 << 20 = 104857600 bytes, so the
        // outcome does not depend on the machine that runs the test.
        parts.availableMemory = [](uint64_t& bytes) {
            bytes = kAvailable;
            return true;
        };
        Prismhost server(parts);
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
        // This block calls BeginRenderSession itself and never enters Run, so rendering is
        // initialised by hand first.
        ASSERT_TRUE(server.InitRendering());
        RenderSessionParams params;
        params.width = 4096;
        params.height = 4096;
        params.toneOperator = "Linear";
        // Marks the end of what Init and InitRendering logged; the loop below starts here and sees
        // just the entries of the refused session.
        const size_t before = h.console.entries.size();
        EXPECT_FALSE(server.BeginRenderSession(params));
        std::vector<std::string> errors;
        for (size_t i = before; i < h.console.entries.size(); ++i)
            if (h.console.entries[i].level == Corvane::IConsole::Error)
                errors.push_back(h.console.entries[i].text);
        // Comparing the whole vector checks the text and the count together: a second Error line
        // for the same refusal fails as well.
        EXPECT_EQ(errors, std::vector<std::string>{"Render session 4096x4096 needs about 2.1 GB of memory, 100 MB are "
                                                   "available: it is not begun\n"});
        // rfind with position 0 is a starts-with test, so a begin of any size in the harness's log
        // would be found, not just 4096x4096.
        EXPECT_FALSE(std::any_of(h.log.begin(), h.log.end(), [](const std::string& line) {
            return line.rfind("translator begin", 0) == 0;
        })) << "nothing of the session was made";
        // The same server and params are used again, which shows that a refusal leaves the server
        // able to begin. 640x480 is 307200 pixels against 16777216; at the same cost per pixel
        // that is about 39 MB, well under the 100.
        params.width = 640;
        params.height = 480;
        EXPECT_TRUE(server.BeginRenderSession(params));
        EXPECT_TRUE(h.Logged("translator begin 640x480 Linear"));
    }
    {
        Harness h;
        PrismhostParts parts = h.Parts();
        parts.availableMemory = [](uint64_t& bytes) {
            bytes = kAvailable;
            return true;
        };
        parts.createAppUI = [](bool) { return new HeadlessAppUI(); };
        Prismhost server(parts);
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1", "--no_ui", "true"}));
        RenderSessionParams params;
        // Four times the pixels of the block above, so the same 100 MB cannot hold it either. This
        // time the request goes through the UI plugin, and the refusal shows as the result of Run.
        params.width = 8192;
        params.height = 8192;
        server.GetAppUIPlugin()->OnBeginRenderSession(params);
        EXPECT_EQ(server.Run(), 1) << "the program without a window ends";
    }
}

// A size past the limits, stored as the window's or asked by the host, is clamped once with one
// Warning, and the session renders at the clamped size.
TEST(HeadlessServer, ASizePastTheLimitStoredOrAskedRendersAtTheClampedSize)
{
    struct Case
    {
        const char* what;
        QSize stored; // invalid: nothing stored
        int askedWidth;
        std::string warning;
    };
    // Both cases end at 16384x2, one column below what was given. The height of 2 keeps the frame
    // at 32768 pixels although the width sits at the limit. In the stored case the window size
    // wins over the 64x48 the message asks for.
    const Case cases[] = {
        {"stored", QSize(16385, 2), 64, "Render size 16385x2 is out of range; 16384x2 is used\n"},
        {"asked", QSize(), 16385, "Render session width 16385 is out of range; 16384 is used\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case; otherwise the window size stored by the first case could be
        // read by the second.
        OwnSettingsFolder settings;
        Harness h;
        PrismhostParts parts = h.Parts();
        parts.startRendering = nullptr;
        parts.createEvents = []() -> IMgrEvents* { return new MgrEvents(); };
        parts.createTranslator = []() -> IPrismhostTranslatorPlugin* { return new HLTranslator(HLTranslator::Parts{}); };
        parts.createAppUI = [](bool) { return new HeadlessAppUI(); };
        Prismhost server(parts);
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1", "--no_ui", "true"}));
        auto* ui = static_cast<HeadlessAppUI*>(server.GetAppUIPlugin());
        // The size is stored before the session is begun, so that the begin finds it. The cast of
        // ui above holds because createAppUI returns a HeadlessAppUI.
        if (c.stored.isValid())
            static_cast<HLSettings*>(ui->GetSettings())->SetWindowSize(c.stored);
        // The host's message 1, as the message parser reads it.
        Corvane::RemoteAPI::InitSessionPayload message;
        message.width = c.askedWidth;
        message.height = c.stored.isValid() ? 48 : 2;
        message.maxPasses = 1;
        message.toneOperator = "Linear";
        const Corvane::RemoteAPI::Payload payload = message.Write();
        // The message is written to bytes and parsed back, so whatever the parser itself clamps
        // and warns about is part of the test.
        const SceneMessages::ParseOutcome parsed = SceneMessages::ParseBeginSession(payload.data(), static_cast<uint32_t>(payload.size()));
        ASSERT_TRUE(parsed.session.has_value());
        // Warnings of the parser and of the console go into one list. A size clamped in one place
        // and reported again in the other would give two entries and fail the comparison.
        std::vector<std::string> warnings;
        for (const SceneMessages::LogLine& line : parsed.log)
            if (line.level == SceneMessages::LogLevel::Warning)
                warnings.push_back(line.text);
        const size_t before = h.console.entries.size();
        ui->OnBeginRenderSession(*parsed.session);
        // The close is queued before Run, so Run comes back by itself. Code 0 then tells a session
        // that began from one that failed, which gives 1.
        ui->QueueClose();
        ASSERT_EQ(server.Run(), 0) << "the session began";
        for (size_t i = before; i < h.console.entries.size(); ++i)
            if (h.console.entries[i].level == Corvane::IConsole::Warning)
                warnings.push_back(h.console.entries[i].text);
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << "once";

        Corvane::Render::MgrRender* render = server.GetMgrCorvane()->GetMgrRender();
        ASSERT_NE(render->GetFrameBuffer(), nullptr);
        EXPECT_EQ(render->GetFrameBuffer()->GetWidth(), 16384u);
        EXPECT_EQ(render->GetFrameBuffer()->GetHeight(), 2u);
        // Registered before RenderFrame is called, so the first frame cannot pass unseen; one pass
        // is enough for the check.
        ServerRendering::PassRecorder frames(render, 16384, 2);
        ASSERT_TRUE(render->RegisterNotifyCallback(&frames));
        render->SetMaxNumPasses(1);
        server.RenderFrame(false);
        EXPECT_TRUE(frames.WaitForFrame(0, 120)) << "a frame renders at that size";
        std::vector<Corvane::Color4fSSE> pixels;
        EXPECT_TRUE(frames.Read(pixels));
        // The recorder was declared after the server and is destroyed before it, so it has to be
        // unregistered here. The renderer is stopped first, so that it is not running while its
        // callback is taken away.
        server.StopRenderer();
        render->UnRegisterNotifyCallback(&frames);
    }
}

}
