// The program without a window (option "no_ui") on the real SDK: what nobody is there to answer is
// logged, never asked, and a session that cannot start ends the program with code 1.

#include "server/engine/HeadlessAppUI.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/tests/PrismhostHarness.h"
#include "server/engine/translator/HLTranslator.h"
#include "testsupport/TempDir.h"

#include "beamkit/bkTest.h"
#include "core/AssertHandlers.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
#include <string>

using namespace PrismhostTesting;

namespace {

// The settings of a fresh user in a folder of the test's own.
struct OwnSettingsFolder
{
    Corvane::Testing::TempDir home;
    OwnSettingsFolder()
    {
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
    PrismhostParts parts = h.Parts();
    parts.startRendering = nullptr;
    parts.createEvents = []() -> IMgrEvents* { return new MgrEvents(); };
    parts.createTranslator = []() -> IPrismhostTranslatorPlugin* { return new AttachmentFailingTranslator(); };
    parts.createAppUI = [](bool) { return new HeadlessAppUI(); };
    Corvane::IAssertHandler* before = Corvane::GetActiveAssertHandler();
    {
        Prismhost server(parts);
        ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1", "--no_ui", "true"}));
        EXPECT_NE(Corvane::GetActiveAssertHandler(), before) << "a handler that does not ask";
        RenderSessionParams params;
        params.width = 64;
        params.height = 48;
        params.toneOperator = "Linear";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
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
    Prismhost server(h.Parts());
    ASSERT_TRUE(h.Init(server, {"--hexloft_session", "1"}));
    EXPECT_EQ(Corvane::GetActiveAssertHandler(), before);
}

}
