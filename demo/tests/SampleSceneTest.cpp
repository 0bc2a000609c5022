/*
 * Builds and renders SampleScene on a fresh Beamkit context for each test. Build compiles and
 * links the scene's sources, RenderPass adds to the accumulation buffer, and both explain failures
 * through Result while the wrapper also logs to the console. Faults come from edited shader
 * sources or from the runtime's test switches. Scenes are locals of the test bodies, so they are
 * gone before TearDown destroys the context they use.
 */
#include "beamkit/bkTest.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/MgrConsole.h"
#include "core/Result.h"
#include "demo/SampleScene.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane;
using namespace Corvane::Demo;

namespace {

// A context with its leak report on, logging into a recorder: whatever a scene made, it must have
// destroyed again by the end of each test, built or not.
class SampleSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recorder = new Corvane::Testing::RecordingConsole();
        // Attached before the context is created, so that messages from its creation are recorded
        // as well.
        console.AddConsole(recorder);
        const int64_t attributes[] = {BK_CONTEXT_ATTRIBUTE_END};
        context = GetMgrBeamkit()->CreateBeamkitContext(&console, false, true, attributes);
        // A fatal failure here skips the test body but not TearDown, which therefore checks the
        // context for null.
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
    }

    void TearDown() override
    {
        // The switches are set without naming a context, so they are cleared here in case a test
        // left early and would pass them on to the next.
        bkTestSetFrameHook(nullptr, nullptr);
        bkTestFailAllocations(0);
        bkTestFailCompiles(0);
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
        // Checked after the context is destroyed, so that whatever its destruction logs is
        // included.
        EXPECT_EQ(Logged().find("possible memory leak"), std::string::npos) << Logged();
    }

    std::string Logged() const
    {
        std::string text;
        for (const std::string& line : recorder->Texts())
            text += line;
        return text;
    }

    // All of the errors, outermost first, as the demo logs them.
    static std::string Text(const Result& errors)
    {
        // Messages are stored with the cause first, so the walk runs backwards: "a" then "b" gives
        // "b: a".
        std::string text;
        const std::vector<std::string>& messages = errors.GetMessages();
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            text += (text.empty() ? "" : ": ") + *it;
        return text;
    }

    MgrConsole console;
    Corvane::Testing::RecordingConsole* recorder = nullptr;
    IBeamkitContext* context = nullptr;
};

TEST_F(SampleSceneTest, EveryPassAddsOneSampleAtAnotherPointOfEachPixel)
{
    SampleScene scene(context);
    Result errors;
    ASSERT_TRUE(scene.Build(8, 6, SceneSources::BuiltIn(), errors)) << Text(errors);
    ASSERT_TRUE(scene.RenderPass(0, errors)) << Text(errors);
    // Copied, because the second pass adds to the accumulation and the comparison needs the values
    // from before it.
    const std::vector<float> first(scene.GetAccumulation(), scene.GetAccumulation() + 8 * 6 * 4);
    ASSERT_TRUE(scene.RenderPass(1, errors)) << Text(errors);
    const float* both = scene.GetAccumulation();
    int changed = 0;
    for (int i = 0; i < 8 * 6; ++i) {
        EXPECT_EQ(first[i * 4 + 3], 1.0f) << "one sample weight per pixel and pass, pixel " << i;
        EXPECT_EQ(both[i * 4 + 3], 2.0f) << "pixel " << i;
        // A second pass through the same point would double the first exactly.
        if (both[i * 4] != 2.0f * first[i * 4])
            ++changed;
    }
    // At least 25 of the 48 pixels must differ in red. Not all have to, since two points in an
    // evenly coloured area may give the same value.
    EXPECT_GT(changed, 8 * 6 / 2) << "the pass index seeds the jitter";
}

TEST_F(SampleSceneTest, BuildFailuresNameTheirCause)
{
    const SceneSources good = SceneSources::BuiltIn();
    struct Case
    {
        const char* name;
        SceneSources sources;
        int width;
        std::vector<std::string> expected;
    };
    SceneSources badFrame = good;
    // The broken declaration stands on the seventh line of this string, the line number the
    // expected log names.
    badFrame.frame = "void setup()\n{\n\tbk_OutputRayCount = 1;\n}\nvoid main()\n{\n\tint x = ;\n}\n";
    SceneSources unresolved = good;
    // Missing is declared and called but never defined, so the shader compiles and the fault
    // appears at link time.
    unresolved.surface = "void Missing();\nvoid setup()\n{\n\tbk_OutputRayCount[0] = 0;\n}\nvoid main()\n{\n\tMissing();\n}\n";
    SceneSources noSkyColours = good;
    // Compiles and links, but declares no uniforms, so Build fails when it comes to set the sky's
    // colours.
    noSkyColours.sky = "void setup()\n{\n\tbk_OutputRayCount[0] = 0;\n}\nvoid main()\n{\n}\n";
    const Case cases[] = {
        {"compile error with the runtime's log", badFrame, 8,
         {"compiling the shader CameraFrame failed: ERROR: String 0 Line 7: "}},
        {"link error", unresolved, 8, {"linking the program Diffuse failed"}},
        {"a uniform the scene sets is missing", noSkyColours, 8, {"the program of Sky declares no uniform m_vHorizonColor"}},
        {"no pixels", good, 0, {"the picture size 0x6 has no pixels"}},
    };
    for (const Case& c : cases) {
        // Each case gets its own scene, destroyed at the end of the round, so the leak check in
        // TearDown also covers builds that broke off halfway.
        SampleScene scene(context);
        Result errors;
        EXPECT_FALSE(scene.Build(c.width, 6, c.sources, errors)) << c.name;
        for (const std::string& expected : c.expected)
            EXPECT_NE(Text(errors).find(expected), std::string::npos) << c.name << "\n" << Text(errors);
        // After a failed Build there is no accumulation to read, and rendering is refused.
        EXPECT_EQ(scene.GetAccumulation(), nullptr) << c.name;
        EXPECT_FALSE(scene.RenderPass(0, errors)) << c.name;
    }
    // Comes from the link error case above; the log text goes to the console, while Result names
    // the program.
    EXPECT_NE(Logged().find("BK: program 'Diffuse' link failed:"), std::string::npos) << "the wrapper logs the link log";
}

TEST_F(SampleSceneTest, RuntimeFailuresWhileBuildingFailTheBuild)
{
    const struct
    {
        // A count of 1 makes the build fail at its first shader, CameraFrame; 0 switches the fault
        // off.
        int failedAllocations;
        int failedCompiles;
        const char* expected;
    } cases[] = {
        {1, 0, "the runtime made no shader for CameraFrame"},
        {0, 1, "compiling the shader CameraFrame failed: ERROR: String 0 Line 1: "},
    };
    for (const auto& c : cases) {
        SampleScene scene(context);
        Result errors;
        // Armed after the scene is constructed, so the fault strikes inside Build.
        bkTestFailAllocations(c.failedAllocations);
        bkTestFailCompiles(c.failedCompiles);
        EXPECT_FALSE(scene.Build(8, 6, SceneSources::BuiltIn(), errors)) << c.expected;
        // Matches from the start of the text, so nothing may be wrapped round the expected
        // message.
        EXPECT_EQ(Text(errors).rfind(c.expected, 0), 0u) << Text(errors);
        bkTestFailAllocations(0);
        bkTestFailCompiles(0);
        bkGetError(); // the refused allocation leaves its error pending
    }
}

// The frame hook runs inside each frame: it stops the frame, or raises an error of the frame's own.
void StopFrame(void* user)
{
    // The user pointer is the context the test passes along with the hook.
    static_cast<IBeamkitContext*>(user)->Stop();
}

void FailFrame(void*)
{
    bkBindBuffer(0x1234, nullptr);
}

TEST_F(SampleSceneTest, StoppedOrFailedPassesAreReported)
{
    SampleScene scene(context);
    Result errors;
    ASSERT_TRUE(scene.Build(4, 3, SceneSources::BuiltIn(), errors)) << Text(errors);
    const struct
    {
        BKtestFrameHook hook;
        const char* expected;
    } cases[] = {
        {&StopFrame, "pass 3 was stopped"},
        {&FailFrame, "rendering pass 3 failed"},
    };
    for (const auto& c : cases) {
        // A fresh Result for each case, as the text is compared whole and an earlier case's
        // message would break the match.
        Result passErrors;
        bkTestSetFrameHook(c.hook, context);
        EXPECT_FALSE(scene.RenderPass(3, passErrors)) << c.expected;
        EXPECT_EQ(Text(passErrors), c.expected);
        bkTestSetFrameHook(nullptr, nullptr);
        // The same scene is used throughout: with the hook removed, a stopped or failed pass must
        // not keep the next one from rendering.
        EXPECT_TRUE(scene.RenderPass(4, passErrors)) << "the next pass renders again after " << c.expected;
    }
    // FailFrame's error must reach the log too, since Result says only that the pass failed.
    EXPECT_NE(Logged().find("Beamkit error 0x500 occurred."), std::string::npos) << Logged();
}

}
