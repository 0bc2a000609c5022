// The render session: what Init builds, sub-renders and their failures, the filter switch of
// automatic filtering, the adaptive sampler settings, render styles (with their listeners and
// sub-renders carried over) and a progressive render through the session.

#include "entities/DefaultPrimitive.h"
#include "effects/parameters/IParameter.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/IFrameBufferDisplay.h"
#include "render/pipeline/IRenderStatusWindow.h"
#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/tests/ControlFakes.h"
#include "render/pipeline/tests/ViewSupport.h"
#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapNOP.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

namespace Corvane::Render {
namespace {

using Testing::EventLog;
using Testing::RecordingListener;

// Gives the tests here a suite name of their own; SetUp, TearDown and Open come from the base.
class ViewTest : public Testing::ViewTestBase
{
};

// What a display is told by the session.
class FakeStatusWindow : public IRenderStatusWindow
{
public:
    void DeleteThis() override {}
    bool Init(QWidget*) override { return true; }
    bool Destroy() override { return true; }
    bool Show() override { return true; }
    bool Hide() override { return true; }
    int GetHeight() override { return 0; }
    int GetWidth() override { return 0; }
    void ParentWindowResized(int, int) override {}
    void SetIsHardwareAccelerated(bool accelerated) override { hardware = accelerated ? 1 : 0; }
    void SetPassInfo(int, int, float, float) override {}
    // Starts at -1 so that a test can tell a window that was never told from one that was told
    // false, which stores 0.
    int hardware = -1;
};

// Stores the sampler and the display modes it is given as plain pointers and owns neither. The
// other calls answer with a neutral value, so a test sees just what the session hands over.
class FakeDisplay : public IFrameBufferDisplay
{
public:
    void DeleteThis() override {}
    bool Init(IFrameBuffer*, IMgrConsole*) override { return true; }
    bool Create(int, int, QWidget*) override { return true; }
    void Update() override {}
    void Show() override {}
    void Hide() override {}
    IRenderStatusWindow* GetStatusWindow() override { return &status; }
    IMgrDisplayModes* GetMgrDisplayModes() override { return displayModes; }
    bool SetFrameBuffer(IFrameBuffer*) override { return true; }
    void SetMgrDisplayModes(IMgrDisplayModes* modes) override { displayModes = modes; }
    void SetToneMap(IToneMap*) override {}
    void SetAdaptiveFrameSampler(IAdaptiveFrameSampler* given) override { sampler = given; }
    void SetGamma(float) override {}
    float GetGamma() override { return 0; }
    void AddCallback(IFrameBufferDisplayCallback*) override {}
    void RemoveCallback(IFrameBufferDisplayCallback*) override {}
    IFrameBufferDisplayMouseHandler* SetMouseHandler(IFrameBufferDisplayMouseHandler*) override { return nullptr; }
    Vector2i ScreenToImage(const Vector2i& point) override { return point; }
    Vector2i ImageToScreen(const Vector2i& point) override { return point; }

    FakeStatusWindow status;
    IMgrDisplayModes* displayModes = nullptr;
    IAdaptiveFrameSampler* sampler = nullptr;
};

TEST_F(ViewTest, TheDisplayGetsTheSamplerTheDisplayModesAndTheAcceleration)
{
    ASSERT_TRUE(Open(64, 48));
    // The address of the camera instance serves as a distinct token for a manager. The test
    // compares it and nothing more, so no call may go through this pointer.
    auto* modes = reinterpret_cast<IMgrDisplayModes*>(&instance);
    // Null is refused and not taken as a way to clear the manager; ForgetMgrDisplayModes, further
    // down, does that.
    EXPECT_FALSE(view.SetMgrDisplayModes(nullptr));
    ASSERT_TRUE(view.SetMgrDisplayModes(modes));
    FakeDisplay display;
    view.SetFrameBufferDisplay(&display);
    EXPECT_EQ(view.GetFrameBufferDisplay(), &display);
    EXPECT_EQ(display.sampler, view.GetAdaptiveFrameSampler());
    EXPECT_EQ(display.displayModes, modes);
    // The flag is mapped to the fake's own 0 and 1, so a status window left at -1 fails whichever
    // way the context answers.
    EXPECT_EQ(display.status.hardware, context->GetBKIsHardwareAccelerated() ? 1 : 0);

    // The display holds a plain pointer to the sampler, so a style change has to reach a display
    // that is already attached: null when the sampler goes, and the address of the new one when it
    // comes back.
    ASSERT_TRUE(view.SetAFSamplerStyle(IView::kAFStyle_None));
    EXPECT_EQ(display.sampler, nullptr);
    ASSERT_TRUE(view.SetAFSamplerStyle(IView::kAFStyle_NSucceed));
    EXPECT_EQ(display.sampler, view.GetAdaptiveFrameSampler());
    // The displays are locals, while the session lives on until TearDown. Each one is detached
    // before its scope ends, so that the session keeps no pointer to a destroyed display.
    view.SetFrameBufferDisplay(nullptr);
    EXPECT_EQ(view.GetFrameBufferDisplay(), nullptr);

    // Once its owner forgets the display-mode manager, a display attached later never gets it.
    auto* otherModes = reinterpret_cast<IMgrDisplayModes*>(&display);
    view.ForgetMgrDisplayModes(otherModes);
    FakeDisplay kept;
    view.SetFrameBufferDisplay(&kept);
    EXPECT_EQ(kept.displayModes, modes) << "forgetting another manager keeps this one";
    view.SetFrameBufferDisplay(nullptr);
    view.ForgetMgrDisplayModes(modes);
    FakeDisplay later;
    view.SetFrameBufferDisplay(&later);
    EXPECT_EQ(later.displayModes, nullptr);
    view.SetFrameBufferDisplay(nullptr);
}

// Opens one session object three times, so it also shows that Init can run again on a session that
// is already built.
TEST_F(ViewTest, InitBuildsFrameBufferSamplerRendererAndController)
{
    ASSERT_TRUE(Open(64, 48));
    ASSERT_NE(view.GetFrameBuffer(), nullptr);
    EXPECT_EQ(view.GetFrameBuffer()->GetWidth(), 64);
    EXPECT_EQ(view.GetFrameBuffer()->GetAttachmentName(0), "o_color");
    ASSERT_NE(view.GetAdaptiveFrameSampler(), nullptr);
    // Renderer and session must name the same sampler object: settings changed through the session
    // would otherwise not act on the passes.
    EXPECT_EQ(view.GetRenderer()->GetAdaptiveFrameSampler(), view.GetAdaptiveFrameSampler());
    EXPECT_EQ(view.GetRenderer()->GetRenderWidth(), 64);
    ASSERT_NE(view.GetRendererControl(), nullptr);
    EXPECT_NE(dynamic_cast<ViewRendererCallback*>(view.GetRendererControl()->GetHeadNotifyCallback()), nullptr)
        << "the session's own listener comes first";
    // The root is the effect of the renderer shader that was last set, so its class name tells
    // which renderer Init has built.
    EXPECT_EQ(double_.root->GetClassName(), "RendererMultiPass");

    // The second Init replaces the renderer of the first and, with the style None, leaves the
    // session without a sampler.
    ASSERT_TRUE(Open(64, 48, IView::kRenderStyle_TextureBake, IView::kAFStyle_None));
    EXPECT_EQ(view.GetAdaptiveFrameSampler(), nullptr);
    EXPECT_EQ(double_.root->GetClassName(), "RendererTextureBake");
    EXPECT_FALSE(view.SetAFSamplerThreshold(0.1f)) << "no sampler with style 0";
    // Without a sampler the getter answers 0 and not the last or the default threshold.
    EXPECT_EQ(view.GetAFSamplerThreshold(), 0.0f);

    // The value 2 names no render style. The error comes from the inside out: first the reason,
    // then the step of Init that gave up because of it. As the log is cleared in SetUp, the exact
    // list also shows that the two earlier calls logged no error.
    EXPECT_FALSE(Open(64, 48, IView::RenderStyle(2)));
    EXPECT_EQ(Lines(IConsole::Error),
              (std::vector<std::string>{"Invalid rendering style\n", "Error initializing renderer components\n"}));
}

TEST_F(ViewTest, AutoFocusSubRenderFollowsTheSession)
{
    ASSERT_TRUE(Open(640, 480));
    // The expectation has to stand before AddSubRender, which sets this name while it builds the
    // prefix effect.
    EXPECT_CALL(double_.prefixEffect, SetName("PrefixPrimitive::Auto Focus_PrefixSurfaceDepth"));
    // Starts at 7 so that the 0 below must have been written by the call.
    int index = 7;
    ASSERT_TRUE(view.AddSubRender(IView::kSubRender_AutoFocus, index)) << ::testing::PrintToString(Lines(IConsole::Error));
    EXPECT_EQ(index, 0);
    IFrameBuffer* frameBuffer = view.GetSubRenderFrameBuffer(0);
    ASSERT_NE(frameBuffer, nullptr);
    EXPECT_EQ(frameBuffer->GetAttachmentName(0), "o_depth");
    EXPECT_EQ(frameBuffer->GetWidth(), 640);
    EXPECT_EQ(frameBuffer->GetHeight(), 480);
    // The effects double logs each binding as name and attachment index, so this reads as one
    // output bound to attachment 0.
    EXPECT_EQ(double_.outputs, std::vector<std::string>{"o_depth:0"});

    int fixed = -5;
    // This overload gives the sub-render a size of its own, 32 x 16, which later changes of the
    // session's size must not touch. It takes the next place, 1.
    ASSERT_TRUE(view.AddSubRender(IView::kSubRender_Spunk, 32, 16, fixed));
    EXPECT_EQ(fixed, 1);
    EXPECT_EQ(view.GetSubRenderFrameBuffer(1)->GetAttachmentName(0), "o_spunk");

    // The frame buffer pointer fetched before the change is read again below, so a resize has to
    // keep the object and change its size in place.
    ASSERT_TRUE(view.SetRenderResolution(320, 240));
    EXPECT_EQ(frameBuffer->GetWidth(), 320);
    EXPECT_EQ(frameBuffer->GetHeight(), 240);
    EXPECT_EQ(view.GetSubRenderFrameBuffer(1)->GetWidth(), 32) << "a sub-render of its own size keeps it";

    int untouched = 9;
    // An unknown type is refused before the index is written. A known type that fails while it is
    // being built sets the index to -1 instead, as the next test shows.
    EXPECT_FALSE(view.AddSubRender(IView::SubRenderType(3), untouched));
    EXPECT_EQ(untouched, 9);
    // With two sub-renders in places 0 and 1, these are the nearest indices outside on either
    // side. The calls must answer null or false for them and not reach into the list.
    for (int outside : {-1, 2}) {
        EXPECT_EQ(view.GetSubRenderFrameBuffer(outside), nullptr);
        EXPECT_EQ(view.GetSubRenderRenderer(outside), nullptr);
        EXPECT_FALSE(view.SetSubRenderResolution(outside, 8, 8));
        EXPECT_FALSE(view.SetSubRenderRenderRegion(outside, false, 0, 0, 0, 0));
        EXPECT_FALSE(view.GetSubRenderDirty(outside));
    }
    // The flag is read back from the session and from the controller, because the render thread
    // works with the controller's.
    view.SetSubRenderDirty(0, true);
    EXPECT_TRUE(view.GetSubRenderDirty(0));
    EXPECT_TRUE(view.GetRendererControl()->GetSubRendererDirty(0));

    // A requested size below 0 follows the session again.
    ASSERT_TRUE(view.SetSubRenderResolution(1, -1, -1));
    // 320 is the session's present width, set above, and not the 640 it was opened with.
    EXPECT_EQ(view.GetSubRenderFrameBuffer(1)->GetWidth(), 320);
    // Bounds come as x0, x1, y0, y1 and reach the renderer as x0, y0, x1, y1.
    EXPECT_FALSE(view.SetSubRenderRenderRegion(0, true, 10, 400, 5, 20)) << "x1 outside the frame";
    // The session is 320 x 240 by now and sub-render 0 follows it, so an x1 of 400 falls outside
    // while 300 and a y1 of 20 fit.
    EXPECT_TRUE(view.SetSubRenderRenderRegion(0, true, 10, 300, 5, 20));
}

TEST_F(ViewTest, AFailedSubRenderLeavesNothingBehind)
{
    ASSERT_TRUE(Open(64, 48));
    // Makes SetOutputAttachmentIndex of the effects double answer false, so AddSubRender fails at
    // binding its output, when parts of the sub-render already exist and have to be undone.
    double_.acceptOutputs = false;
    int index = 3;
    EXPECT_FALSE(view.AddSubRender(IView::kSubRender_AutoFocus, index));
    // A failure after a valid type reports -1, so a caller cannot go on with the 3 it passed in.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(Lines(IConsole::Error),
              std::vector<std::string>{"Failed to set FrameBuffer Attachment index 'o_depth' for Pre-Render 'Auto Focus'\n"});
    EXPECT_EQ(view.GetSubRenderFrameBuffer(0), nullptr);
    EXPECT_FALSE(view.GetRendererControl()->AddSubRenderer(nullptr, nullptr));

    double_.acceptOutputs = true;
    ASSERT_TRUE(view.AddSubRender(IView::kSubRender_IBLBake, index));
    EXPECT_EQ(index, 0) << "the failed one took no place";
}

// Calls the session's own listener by hand with chosen pass numbers, so the switch is tested
// without a render thread and without drawing a frame.
TEST_F(ViewTest, AutomaticFilteringSwitchesToTheFrameBufferFilterAtTheSwitchPass)
{
    ASSERT_TRUE(Open(64, 48));
    Testing::SmallFilter filter;
    ASSERT_TRUE(view.SetImageFilter(&filter));
    // The default switch pass, on which the cases 31 and 32 below rest.
    EXPECT_EQ(view.GetImageFilterAutoSwitchPassNo(), 32);
    ASSERT_TRUE(view.SetImageFilteringMethod(IView::kFiltering_Auto));
    EXPECT_TRUE(view.GetRenderer()->GetStochasticFilteringOn()) << "method 2 starts stochastic";
    IRendererControlNotifyCallback* own = view.GetRendererControl()->GetHeadNotifyCallback();
    struct Case
    {
        // Whether the pass is the first of a frame or of a restart.
        bool initial;
        int pass;
        // The expected state of stochastic filtering after the listener has run.
        bool stochastic;
    };
    // The cases run in order on one renderer. Pass 31 is the last stochastic one, 32 is the first
    // with the frame buffer filter, and 100 stays with it. The final case begins a new frame at
    // pass -1 and must bring stochastic filtering back, so the switch is not a one-way step.
    for (const Case& c : {Case{true, -2, true}, Case{false, 0, true}, Case{false, 31, true}, Case{false, 32, false},
                          Case{false, 100, false}, Case{true, -1, true}}) {
        own->PreRenderPass(c.initial, c.pass);
        EXPECT_EQ(view.GetRenderer()->GetStochasticFilteringOn(), c.stochastic) << c.pass;
        // The filter object stays set in both states; the switch changes how it is applied.
        EXPECT_EQ(view.GetRenderer()->GetImageFilter(), &filter);
    }
    // The last case left stochastic filtering on, so the false below must come from pass 4
    // reaching the new limit.
    ASSERT_TRUE(view.SetImageFilterAutoSwitchPassNo(4));
    own->PreRenderPass(false, 4);
    EXPECT_FALSE(view.GetRenderer()->GetStochasticFilteringOn());

    // Fixed methods are not touched by the listener.
    ASSERT_TRUE(view.SetImageFilteringMethod(IView::kFiltering_Stochastic));
    // Pass 100 lies far beyond the switch pass of 4, so the automatic method would have turned
    // stochastic filtering off here.
    own->PreRenderPass(false, 100);
    EXPECT_TRUE(view.GetRenderer()->GetStochasticFilteringOn());
    EXPECT_TRUE(Lines(IConsole::Error).empty());
}

// A tone map with work beside the passes, which counts how often it is told to give it up.
class BackgroundToneMap : public ToneMapNOP, public IToneMapBackground
{
public:
    // Counts calls instead of noting a flag, so that a call too many, in the middle of a frame,
    // shows as well.
    void AbandonBackgroundWork() override { ++abandoned; }
    int abandoned = 0;
};

// As a frame begins (its first pass, or a restart taken), the session tells the renderer's tone
// map, alone or through a chain, to give up its work for the last frame; not during a frame.
TEST_F(ViewTest, AFrameThatBeginsTellsTheToneMapToGiveUpItsWorkBesideThePasses)
{
    ASSERT_TRUE(Open(64, 48));
    BackgroundToneMap alone, chained;
    ToneMapCascaded chain;
    ASSERT_TRUE(chain.AddToneMap(&chained));
    IRendererControlNotifyCallback* own = view.GetRendererControl()->GetHeadNotifyCallback();
    // The two have different classes, so both are cast to the common base to fit into one list.
    for (IToneMap* toneMap : {static_cast<IToneMap*>(&alone), static_cast<IToneMap*>(&chain)}) {
        view.GetRenderer()->SetToneMap(toneMap);
        // Of these four calls the two with true begin a frame: pass -2 as its first pass and pass
        // 0 as a restart. Passes -1 and 40 lie within a frame, which leaves a count of 2 for each
        // tone map.
        own->PreRenderPass(true, -2);
        own->PreRenderPass(false, -1);
        own->PreRenderPass(false, 40);
        own->PreRenderPass(true, 0);
    }
    EXPECT_EQ(alone.abandoned, 2);
    EXPECT_EQ(chained.abandoned, 2);
    // Without a tone map the start of a frame has nobody to tell and must still pass. It also
    // leaves the renderer without a pointer to the locals, which are gone before TearDown shuts
    // the session down.
    view.GetRenderer()->SetToneMap(nullptr);
    own->PreRenderPass(true, 0);
    chain.RemoveToneMap(&chained);
}

TEST_F(ViewTest, AnUnknownFilteringMethodIsRefusedAndNotStored)
{
    ASSERT_TRUE(Open(64, 48));
    ASSERT_TRUE(view.SetImageFilteringMethod(IView::kFiltering_Auto));
    EXPECT_FALSE(view.SetImageFilteringMethod(IView::ImageFilteringMethod(5)));
    EXPECT_EQ(Lines(IConsole::Error), std::vector<std::string>{"Incorrect filtering method passed\n"});
    EXPECT_EQ(view.GetImageFilteringMethod(), IView::kFiltering_Auto);
    // Makes the listener act on the stored method once more. Had the refused 5 been stored, this
    // could log the error a second time, and the count below would no longer be 1.
    view.GetRendererControl()->GetHeadNotifyCallback()->PreRenderPass(false, 1);
    EXPECT_EQ(Lines(IConsole::Error).size(), 1u) << "the listener still applies a valid method";
}

TEST_F(ViewTest, SamplerStyleAndSettings)
{
    // Opens without a sampler, so that the style change below has to create one and hand it to the
    // renderer.
    ASSERT_TRUE(Open(64, 48, IView::kRenderStyle_MultiPass, IView::kAFStyle_None));
    ASSERT_TRUE(view.SetAFSamplerStyle(IView::kAFStyle_NSucceed));
    AdaptiveFrameSamplerNSucceed* sampler = view.GetAdaptiveFrameSampler();
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(view.GetRenderer()->GetAdaptiveFrameSampler(), sampler);
    // The values a new sampler starts with, before any setter is called.
    EXPECT_FLOAT_EQ(view.GetAFSamplerThreshold(), 0.005f);
    EXPECT_EQ(view.GetAFSamplerMinPasses(), 8);
    EXPECT_EQ(sampler->GetTestInterval(), 8);
    EXPECT_TRUE(view.SetAFSamplerThreshold(0.02f));
    EXPECT_FLOAT_EQ(view.GetAFSamplerThreshold(), 0.02f);
    EXPECT_TRUE(view.SetAFSamplerMinPasses(3));
    EXPECT_EQ(view.GetAFSamplerMinPasses(), 3);
    // Asking for the present style succeeds and keeps the sampler object, so pointers to it stay
    // valid.
    EXPECT_TRUE(view.SetAFSamplerStyle(IView::kAFStyle_NSucceed)) << "unchanged";
    EXPECT_EQ(view.GetAdaptiveFrameSampler(), sampler);
    // Once the sampler is gone, the getter answers 0 and the setter fails; the 3 set above is not
    // remembered by the session.
    ASSERT_TRUE(view.SetAFSamplerStyle(IView::kAFStyle_None));
    EXPECT_EQ(view.GetRenderer()->GetAdaptiveFrameSampler(), nullptr);
    EXPECT_EQ(view.GetAFSamplerMinPasses(), 0);
    EXPECT_FALSE(view.SetAFSamplerMinPasses(3));
}

TEST_F(ViewTest, ARenderStyleChangeCarriesListenersAndSubRendersToTheNewController)
{
    ASSERT_TRUE(Open(64, 48));
    ASSERT_TRUE(view.SetCameraInstance(&instance));
    EventLog log;
    // Both listeners write to one log; the prefixes tell their events apart.
    RecordingListener first(log, "1:"), second(log, "2:");
    ASSERT_TRUE(view.RegisterNotifyCallback(&first));
    ASSERT_TRUE(view.RegisterNotifyCallback(&second));
    int index = -1;
    ASSERT_TRUE(view.AddSubRender(IView::kSubRender_IBLBake, index));
    ASSERT_TRUE(view.AddSubRender(IView::kSubRender_Spunk, 16, 8, index));
    // Marks one of the two, so that flags which were swapped, reset or all set during the change
    // would show.
    view.SetSubRenderDirty(1, true);

    // The change builds a new renderer and a new controller, so pointers to the old ones must not
    // be used after it; the test fetches both again.
    ASSERT_TRUE(view.SetRenderStyle(IView::kRenderStyle_TextureBake));
    EXPECT_EQ(view.GetRenderStyle(), IView::kRenderStyle_TextureBake);
    IRendererControl* control = view.GetRendererControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(view.GetRenderer()->GetCameraInstance(), &instance);
    EXPECT_EQ(view.GetRenderer()->GetAdaptiveFrameSampler(), view.GetAdaptiveFrameSampler());
    // Listeners: the new own listener, then the caller's in their order.
    EXPECT_NE(dynamic_cast<ViewRendererCallback*>(control->GetHeadNotifyCallback()), nullptr);
    // The head of the list is all that can be read, so the test takes listeners off one by one to
    // see their order.
    ASSERT_TRUE(control->UnRegisterNotifyCallback(control->GetHeadNotifyCallback()));
    EXPECT_EQ(control->GetHeadNotifyCallback(), &first);
    ASSERT_TRUE(control->UnRegisterNotifyCallback(&first));
    EXPECT_EQ(control->GetHeadNotifyCallback(), &second);
    // The sub-renders are bound to the new controller, in their places and with their flags.
    EXPECT_FALSE(control->GetSubRendererDirty(0));
    EXPECT_TRUE(control->GetSubRendererDirty(1));
    EXPECT_EQ(view.GetSubRenderFrameBuffer(1)->GetWidth(), 16);
    EXPECT_EQ(view.GetSubRenderFrameBuffer(1)->GetAttachmentName(0), "o_spunk");

    // An unknown style leaves the session with neither renderer nor controller. The calls that
    // follow must then answer false instead of reaching for them.
    EXPECT_FALSE(view.SetRenderStyle(IView::RenderStyle(2)));
    EXPECT_EQ(view.GetRendererControl(), nullptr);
    EXPECT_EQ(view.GetRenderer(), nullptr);
    EXPECT_FALSE(view.RenderFrame(false));
    EXPECT_FALSE(view.AcquireRenderLock(0));
    // Starts at a value other than -1, so the failed call must have written the -1.
    int none = 4;
    EXPECT_FALSE(view.AddSubRender(IView::kSubRender_IBLBake, none));
    EXPECT_EQ(none, -1);
    ASSERT_TRUE(view.SetRenderStyle(IView::kRenderStyle_MultiPass)) << "a failed change can be mended";
}

TEST_F(ViewTest, RegionAndOrientationReachTheRenderer)
{
    ASSERT_TRUE(Open(64, 48));
    EXPECT_TRUE(view.SetRenderRegion(false, 0, 0, 0, 0)) << "unchanged";
    // Refused because of the 64: the frame is 64 pixels wide and 48 high, so no pixel has that
    // position. Bounds are pixel positions and not sizes.
    EXPECT_FALSE(view.SetRenderRegion(true, 0, 0, 64, 10));
    EXPECT_TRUE(view.SetRenderRegion(true, 1, 2, 30, 40));
    // Set before the sub-render is added, which is the order the last check depends on.
    view.SetRenderOrientation(true, false);
    int index = -1;
    ASSERT_TRUE(view.AddSubRender(IView::kSubRender_IBLBake, index));
    ASSERT_TRUE(view.SetCameraInstance(&instance));
    ASSERT_TRUE(view.SetSubRenderCameraInstance(0, &instance));
    auto* single = dynamic_cast<IRendererSinglePass*>(view.GetSubRenderRenderer(0));
    ASSERT_NE(single, nullptr);
    // Brings the renderer's settings into the parameters of its shader, so it has to run before
    // the parameter is read.
    ASSERT_TRUE(single->UpdateEffect(1, 1));
    Vector2f orientation;
    ASSERT_TRUE(view.GetSubRenderRenderer(0)->GetFrameShader()->GetParameter("m_vFrameOrientation")->Get(orientation));
    // The first argument, true, turns the x axis to -1; the second, false, leaves y at 1.
    EXPECT_EQ(orientation, Vector2f(-1, 1)) << "a sub-render takes the session's orientation when it is made";
}

TEST_F(ViewTest, RendersProgressivelyThroughTheSession)
{
    ASSERT_TRUE(Open(32, 16));
    // From here on Update of the effects double runs the frame program; without this it reports
    // success and computes nothing.
    double_.renderFrames = true;
    ASSERT_TRUE(view.SetCameraInstance(&instance));
    Entities::DefaultPrimitive sky;
    ASSERT_TRUE(sky.Init(context, &effects, "sky"));
    ASSERT_TRUE(view.SetEnvironment(&sky));
    // One fractional pass and three whole ones make the passes -1, 0, 1 and 2, which are the ones
    // in the event list below.
    view.SetMaxNumFractionalPasses(1);
    view.SetAdaptiveDegradationOn(true); // takes the fractional passes into the initial pass
    view.SetMaxNumPasses(3);
    EventLog log;
    RecordingListener listener(log);
    ASSERT_TRUE(view.RegisterNotifyCallback(&listener));
    ASSERT_TRUE(view.RenderFrame(false));
    // RenderFrame returns while the render thread is at work, so the events can be compared only
    // once the last one has arrived.
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"PreRenderFrame", "PreRenderPass(true,-1)", "PostRenderPass(-1)",
                                                      "PreRenderPass(false,0)", "PostRenderPass(0)",
                                                      "PreRenderPass(false,1)", "PostRenderPass(1)",
                                                      "PreRenderPass(false,2)", "PostRenderPass(2)",
                                                      "PostRenderFrame"}))
        << ::testing::PrintToString(Lines(IConsole::Error));
    // Neither -9 can be a result here, so both values must have been written.
    int pass = -9, value = -9;
    view.GetFrameBuffer()->GetPassInfo(pass, value);
    EXPECT_EQ(pass, 2);
    EXPECT_EQ(value, 3);
    // The display data normalised by alpha: the frame program writes the pass index. The
    // fractional pass -1 samples only the corners of 2x2 blocks, so a corner averages
    // (-1 + 0 + 1 + 2) / 4 over the frame's passes and every other pixel (0 + 1 + 2) / 3.
    const Color4fSSE* display = view.GetFrameBuffer()->GetDisplayDataServer()->GetDisplayBuffer();
    ASSERT_NE(display, nullptr);
    // A pixel index is y * 32 + x. Index 0 is (0,0) and 2 * 32 + 4 is (4,2), both corners of 2x2
    // blocks with an average of 2 / 4 = 0.5. Index 1 is (1,0) and 32 * 16 - 1 is (31,15), which
    // miss pass -1 and average 3 / 3 = 1.
    const std::pair<int, float> expected[] = {{0, 0.5f}, {2 * 32 + 4, 0.5f}, {1, 1.0f}, {32 * 16 - 1, 1.0f}};
    for (const auto& [pixel, average] : expected) {
        EXPECT_FLOAT_EQ(display[pixel].r, average) << pixel;
        EXPECT_FLOAT_EQ(display[pixel].g, 32.0f) << pixel;
    }
    // Stopped here and not left to TearDown, because the log, the listener and the sky are locals
    // that are destroyed before TearDown runs.
    view.StopRenderer();
    EXPECT_EQ(view.GetRendererControl()->GetState(), IRendererControl::kState_Stopped);
}

TEST_F(ViewTest, ASessionShutDownUnderTheRenderLockEndsItsRenderThreadBeforeItsRenderer)
{
    ASSERT_TRUE(Open(32, 16));
    double_.renderFrames = true;
    ASSERT_TRUE(view.SetCameraInstance(&instance));
    Entities::DefaultPrimitive sky;
    ASSERT_TRUE(sky.Init(context, &effects, "sky"));
    ASSERT_TRUE(view.SetEnvironment(&sky));
    // So many passes that the frame cannot end by itself during the test; just the shutdown can
    // end it.
    view.SetMaxNumPasses(1 << 30);
    EventLog log;
    RecordingListener listener(log);
    ASSERT_TRUE(view.RegisterNotifyCallback(&listener));
    ASSERT_TRUE(view.RenderFrame(false));
    // Pass 1 has been completed, so the render thread is certainly in the middle of its frame when
    // the lock is taken.
    ASSERT_TRUE(log.WaitFor("PostRenderPass(1)"));
    ASSERT_TRUE(view.AcquireRenderLock(0xFFFFFFFFul));
    // The stand-in frame program holds the renderer shader's graph; under the render lock no
    // effects update uses it.
    double_.frameProgram.Reset();
    // The calling thread still holds the render lock here, and the render thread may be waiting
    // for it. Shutdown has to end that thread all the same, without a deadlock.
    view.Shutdown();
    EXPECT_EQ(log.Events().back(), "PostRenderFrame") << "the render thread ended with the session";
    EXPECT_EQ(view.GetRendererControl(), nullptr);
}

TEST_F(ViewTest, AFrameWhoseEffectsFailSaysSoToItsListenersAndInItsState)
{
    ASSERT_TRUE(Open(32, 16));
    ASSERT_TRUE(view.SetCameraInstance(&instance));
    // Update of the effects double checks this flag first, adds its line to the result and answers
    // false, so renderFrames does not matter here.
    double_.failUpdate = true;
    view.SetMaxNumPasses(3);
    EventLog log;
    RecordingListener listener(log);
    ASSERT_TRUE(view.RegisterNotifyCallback(&listener));
    ASSERT_TRUE(view.RenderFrame(false));
    ASSERT_TRUE(log.WaitFor("PostRenderFrame"));
    // No PostRenderPass follows the failed pass, and the other two passes are not tried.
    // PostRenderFrame still comes, so whoever waits for the end of a frame is released after a
    // failure too. The first pass is 0 because no fractional passes are set.
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"PreRenderFrame", "PreRenderPass(true,0)", "RenderFrameFailed",
                                                      "PostRenderFrame"}));
    // The state may change only after the listeners have heard of the end of the frame, so it is
    // polled and not read once.
    ASSERT_TRUE(Corvane::Testing::WaitUntil(
        [&] { return view.GetRendererControl()->GetState() == IRendererControl::kState_Error; }));
    EXPECT_EQ(Lines(IConsole::Error), std::vector<std::string>{"a shader did not compile\n"});
    view.StopRenderer();
}

}
}
