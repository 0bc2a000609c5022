// The render manager: start-up and its failures, loading the effect libraries of a renderer
// instance with its ray attributes and globals, the standard instance, the forwarders without a
// session, and the frame-buffer attachments for the outputs that effects request.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "effects/shaders/MgrEffects.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/MgrRender.h"
#include "render/pipeline/RendererInstance.h"
#include "render/pipeline/tests/ViewSupport.h"
#include "render/sampling/MgrIntegrators.h"
#include "resources/tests/StandardNetwork.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Render {
namespace {

using Effects::TypeSpecifier;
using Variables = std::vector<std::pair<TypeSpecifier, std::string>>;

// Gives the tests a way to put a session into the manager without its own way of opening one. Once
// a view is adopted, the tests leave closing it to the manager and don't delete it themselves.
class TestMgrRender : public MgrRender
{
public:
    // Takes a session built outside (the runtime's renderer effect is a stand-in in these tests).
    void Adopt(IView* view) { _pView = view; }
};

// The session test corpus with the lenses and integrators it needs.
class CorpusInstance : public RendererInstance
{
public:
    // The getters return references to the public vectors below, so a test can change a list after
    // construction and before LoadEffects sees it.
    const std::vector<std::string>& GetEffectLibraries() const override { return libraries; }
    const std::vector<Variable>& GetRayAttributes() const override { return attributes; }
    const std::vector<Variable>& GetGlobalUniforms() const override { return globals; }

    // The order matters: libraries are processed as listed, and a test compares the logged
    // "Processing" lines with this sequence.
    std::vector<std::string> libraries{"corpus_integrators.kfx", "camera_lenses.kfx", "corpus_view.kfx"};
    std::vector<Variable> attributes{{Effects::kType_Int, "depthInfo"}};
    std::vector<Variable> globals{{Effects::kType_Float, "g_rayMinContrib"}};
};

// Collects the variables a visitor reports, in visiting order and with duplicates kept, so that a
// test can compare both content and order in one step.
struct VariableList
{
    // Accepts whatever it is given and returns true. The tests rely on the visit going on after
    // each call, since they expect complete lists.
    bool Add(TypeSpecifier type, const std::string& name)
    {
        list.emplace_back(type, name);
        return true;
    }
    Variables list;
};

// Sets an environment variable for the length of a scope, or removes it when value is null, and
// puts the earlier state back at the end. The name pointer is kept, not copied, so it must outlive
// the object; the callers pass string literals.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value) : _name(name)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid after the environment changes.
        if (const char* old = std::getenv(name))
            _old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // An empty _old leads to removal of the variable, not to an empty value being set.
        if (_old.empty())
            unsetenv(_name);
        else
            setenv(_name, _old.c_str(), 1);
    }

private:
    const char* _name;
    std::string _old;
};

class MgrRenderTest : public ::testing::Test
{
public:
    // The folders, corpora and sample file must be in place before a test calls Init or loads
    // effects. The manager is not started here, so that tests can also check its behaviour before
    // Init.
    void SetUp() override
    {
        Testing::SamplesFolder();
        Testing::LibraryFolder();
        Testing::RegisterRendererCorpora();
        // The console manager is shared by the whole process, so its verbosity is saved here for
        // TearDown. It is raised to Debug because tests compare Verbose and Debug lines, which
        // have to reach the recording console.
        _verbosity = GetMgrConsole()->GetVerbosity();
        GetMgrConsole()->SetVerbosity(IConsole::Debug);
        GetMgrConsole()->AddConsole(&console);
        Testing::WriteSamples(Testing::SamplesFile(4, Corvane::Testing::UniformPoints(4 * 16, 5)));
    }
    void TearDown() override
    {
        // Shutdown comes first, while the session's effects and the recording console still exist.
        // It also runs after tests that shut the manager down themselves or whose Init failed, so
        // a repeated call must be harmless.
        mgr.Shutdown();
        Testing::RemoveSamples();
        // The recording console is a member of the fixture and must be off the shared manager
        // before it is destroyed.
        GetMgrConsole()->RemoveConsole(&console, false);
        GetMgrConsole()->SetVerbosity(_verbosity);
    }

    // Returns the recorded texts of exactly this level, not of the levels above or below it. The
    // order of arrival and the trailing newlines are kept, so expected strings must include "\n".
    std::vector<std::string> Lines(IConsole::VerbosityLevel level) const
    {
        std::vector<std::string> texts;
        for (const auto& entry : console.entries)
            if (entry.level == level)
                texts.push_back(entry.text);
        return texts;
    }

    bool Init() { return mgr.Init(GetMgrConsole(), true, true, kAttributes); }

    // Init, the corpus libraries and a 16 x 8 session over them, adopted by the manager.
    Testing::TestView* OpenSession()
    {
        // The instance ends with this function while the session lives on, so it serves only to
        // load the effects.
        CorpusInstance instance;
        if (!Init() || !mgr.LoadEffects(&instance))
            return nullptr;
        // This has to wait until Init has succeeded, since the effects manager it wraps does not
        // exist before.
        double_ = std::make_unique<Testing::ViewEffects>(mgr.GetMgrEffects());
        auto* view = new Testing::TestView();
        // Until Adopt is called the view belongs to this function, so a failed _Init must delete
        // it here. After Adopt the returned pointer is for inspection only.
        if (!view->_Init(GetMgrConsole(), mgr.GetBeamkitContext(), double_.get(), mgr.GetMgrIntegrators(), 16, 8,
                         IView::kRenderStyle_MultiPass, IView::kAFStyle_NSucceed, nullptr)) {
            delete view;
            return nullptr;
        }
        mgr.Adopt(view);
        return view;
    }

    Variables RayAttributes()
    {
        VariableList visited;
        // The visitor ties the list object to its Add method. It points at the local list, so it
        // must not be used after this function returns.
        Effects::IMgrEffects::VisitorVariable visitor(&visited, &VariableList::Add);
        mgr.GetMgrEffects()->VisitRayAttributes(visitor);
        return visited.list;
    }

    static constexpr int64_t kAttributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0};
    // Members are destroyed in reverse order: first mgr, then double_, then this console. Moving
    // mgr above the others would let it outlive what it may still use.
    Corvane::Testing::RecordingConsole console;
    std::unique_ptr<Testing::ViewEffects> double_; // outlives the session, which mgr closes first
    TestMgrRender mgr;

private:
    // The initial value is a placeholder; SetUp overwrites it before a test body runs.
    int _verbosity = 3;
};

TEST_F(MgrRenderTest, InitCreatesContextEffectsAndIntegrators)
{
    ASSERT_TRUE(Init()) << ::testing::PrintToString(Lines(IConsole::Error));
    ASSERT_NE(mgr.GetBeamkitContext(), nullptr);
    EXPECT_EQ(GetMgrBeamkit()->GetCurrentBeamkitContext(), mgr.GetBeamkitContext());
    EXPECT_NE(mgr.GetMgrEffects(), nullptr);
    EXPECT_NE(mgr.GetMgrIntegrators(), nullptr);
    EXPECT_EQ(mgr.GetView(), nullptr);
    // Paths of the default 16 bounces need more ray generations than the runtime's default 8.
    EXPECT_EQ(mgr.GetRayDepthLimit(), mgr.GetBeamkitContext()->GetMaxRayDepthLimit());
    // A path with 16 bounces has 17 segments, counting the first ray from the camera, so a limit
    // of 16 would cut off the last one.
    EXPECT_GE(mgr.GetRayDepthLimit(), 17);
    EXPECT_TRUE(mgr.SetRayDepthLimit(3));
    EXPECT_EQ(mgr.GetRayDepthLimit(), 3);
    EXPECT_TRUE(mgr.CloseRenderSession()) << "nothing open";
    // After Shutdown the getters must return null, not stale pointers. TearDown then calls
    // Shutdown a second time.
    mgr.Shutdown();
    EXPECT_EQ(mgr.GetBeamkitContext(), nullptr);
    EXPECT_EQ(mgr.GetMgrEffects(), nullptr);
    EXPECT_EQ(mgr.GetMgrIntegrators(), nullptr);
}

TEST_F(MgrRenderTest, InitFailsClearlyWithoutTheSampleTableOrAConsole)
{
    // Takes away the table that SetUp wrote, so Init fails on this and not on the console.
    Testing::RemoveSamples();
    EXPECT_FALSE(Init());
    // The last error line is the one tested, since other errors may be logged before Init gives
    // its summary.
    const std::vector<std::string> errors = Lines(IConsole::Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("MgrRender::Init() failed"), std::string::npos) << errors.back();
    EXPECT_NE(errors.back().find("Samples.dat"), std::string::npos);

    // A file that is there but too short to hold a table: the line must not send the user looking
    // for a missing file.
    mgr.Shutdown();
    // Without clearing, the lines of the first failure would still be in the list and could hide a
    // second failure that logs nothing.
    console.entries.clear();
    Testing::WriteSamples("short");
    EXPECT_FALSE(Init());
    const std::vector<std::string> damaged = Lines(IConsole::Error);
    ASSERT_FALSE(damaged.empty());
    EXPECT_NE(damaged.back().find("damaged"), std::string::npos) << damaged.back();
    EXPECT_EQ(damaged.back().find("not found"), std::string::npos) << damaged.back();
    Testing::RemoveSamples();

    // The handler is declared before the scope that installs it, so it is uninstalled before it is
    // destroyed. It records the failed assertion so that the test can read it.
    Corvane::Testing::RecordingAssertHandler handler;
    Corvane::Testing::ScopedAssertHandler scope(&handler);
    EXPECT_FALSE(mgr.Init(nullptr, true, true, kAttributes));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "pConsole != NULL");
    EXPECT_EQ(handler.reports[0].message, "IMgrConsole pointer is NULL in MgrRender::Init()");
}

TEST_F(MgrRenderTest, LoadEffectsNeedsInitAndDeclaresTheInstancesVariablesInOrder)
{
    {
        // The inner block limits the handler to this one call, so assertions in the rest of the
        // test are not swallowed. The call both raises an assertion and logs an error, and the two
        // are checked separately.
        Corvane::Testing::RecordingAssertHandler handler;
        Corvane::Testing::ScopedAssertHandler scope(&handler);
        EXPECT_FALSE(mgr.LoadEffects(nullptr));
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0].expression, "_pConsole != NULL");
    }
    EXPECT_EQ(Lines(IConsole::Error),
              std::vector<std::string>{"MgrRender error: MgrEffects pointer is NULL, Init() must be called first\n"});
    ASSERT_TRUE(Init());
    console.entries.clear();
    CorpusInstance instance;
    instance.attributes.emplace_back(Effects::kType_Vec3, "color");
    // Libraries added to the manager come after those of the instance, so this one is fourth in
    // the log. Its "Processing" line appears although loading fails, which shows that the line is
    // written before the outcome is known.
    mgr.AddEffectLibrary("NoSuchLibrary.kfx");
    EXPECT_FALSE(mgr.LoadEffects(&instance)) << "the extra library is missing";
    EXPECT_EQ(Lines(IConsole::Verbose),
              (std::vector<std::string>{"  Processing: corpus_integrators.kfx\n", "  Processing: camera_lenses.kfx\n",
                                        "  Processing: corpus_view.kfx\n", "  Processing: NoSuchLibrary.kfx\n"}));
    // A failed load is not rolled back: the shader from the third library can still be found after
    // the fourth one failed.
    EXPECT_NE(mgr.GetMgrEffects()->GetPrototypeShader("RendererMultiPass", nullptr), nullptr)
        << "libraries added before the failure stay";
}

TEST_F(MgrRenderTest, TheStandardInstanceLoadsTheEighteenLibrariesAndItsVariables)
{
    Effects::Testing::RegisterSearchFolders((Corvane::Testing::SourceDir() / "resources/Effects").string());
    // Must be set before LoadEffects, because the standard instance used for a null argument takes
    // its number of pad attributes from it. The value 3 gives rayPad0 to rayPad2.
    ScopedEnvironment pads("KSX_RAY_ATTRIBUTE_PAD_INTS", "3");
    ASSERT_TRUE(Init());
    ASSERT_TRUE(mgr.LoadEffects(nullptr)) << ::testing::PrintToString(Lines(IConsole::Error));
    // One Verbose line is logged for each library, so the count of lines stands for the count of
    // libraries.
    EXPECT_EQ(Lines(IConsole::Verbose).size(), 18u);
    EXPECT_EQ(Lines(IConsole::Info).back(), "Processing Corvane Effects Class files\n");
    // The runtime computes no differentials itself: the instance declares dP and dPdT.
    const Variables expected{{Effects::kType_Int, "depthInfo"},
                             {Effects::kType_Int, "samplingState"},
                             {Effects::kType_Int, "auxInfo"},
                             {Effects::kType_Vec3, "prefixPrimitiveAuxColor"},
                             {Effects::kType_Float, "prefixPrimitiveAuxFloat"},
                             {Effects::kType_Vec3, "color"},
                             {Effects::kType_Float, "dP"},
                             {Effects::kType_Float, "dPdT"},
                             {Effects::kType_Int, "rayPad0"},
                             {Effects::kType_Int, "rayPad1"},
                             {Effects::kType_Int, "rayPad2"}};
    // Six basic attributes, two differentials and three pads make eleven. The comparison covers
    // order as well as names and types, so a new attribute in the instance has to be added at the
    // same place here.
    EXPECT_EQ(RayAttributes(), expected);
    VariableList globals;
    Effects::IMgrEffects::VisitorVariable visitor(&globals, &VariableList::Add);
    mgr.GetMgrEffects()->VisitVariablesGlobal(visitor);
    // The parentheses around the list are needed: the preprocessor would otherwise split the macro
    // arguments at the commas inside the braces.
    EXPECT_EQ(globals.list, (Variables{{Effects::kType_Float, "g_rayMinContrib"},
                                       {Effects::kType_IVec4, "g_rayDepthMax"},
                                       {Effects::kType_Int, "g_rayDepthMaxTotal"},
                                       {Effects::kType_Int, "g_rayDepthMaxDummy"}}));
}

TEST(ClassicInstance, DifferentialsAndPadAttributes)
{
    // One setting and the number of ray attributes it should give; a null pads means that the
    // variable is not set at all.
    struct Case
    {
        bool differentials;
        const char* pads;
        size_t count;
    };
    // The base is 6 attributes when differentials is true and 8 when it is false, as dP and dPdT
    // are then declared too. Pads are added on top: true with "2" gives 6 + 2 = 8. Text that is no
    // number, a negative number and zero add none, so those cases stay at 8. A huge number is
    // capped at 256, giving 262.
    for (const Case& c : {Case{true, nullptr, 6}, Case{false, nullptr, 8}, Case{true, "2", 8}, Case{false, "abc", 8},
                          Case{false, "-4", 8}, Case{false, "0", 8}, Case{true, "99999999", 6 + 256}}) {
        // Set before Classic is built and kept while its lists are read. The unset cases also go
        // through here, so a value from the developer's own environment can't change the counts.
        ScopedEnvironment pads("KSX_RAY_ATTRIBUTE_PAD_INTS", c.pads);
        Classic classic(c.differentials);
        SCOPED_TRACE(c.pads ? c.pads : "unset");
        EXPECT_EQ(classic.GetRayAttributes().size(), c.count);
        EXPECT_EQ(classic.GetEffectLibraries().size(), 18u);
        EXPECT_EQ(classic.GetEffectLibraries().front(), "StdEffectUtilities.kfx");
        EXPECT_EQ(classic.GetEffectLibraries().back(), "StdEffectClasses_ShadowsArray.kfx");
        EXPECT_EQ(classic.GetGlobalUniforms().size(), 4u);
    }
    ScopedEnvironment pads("KSX_RAY_ATTRIBUTE_PAD_INTS", "2");
    Classic classic(true);
    // The six basic attributes take the indices 0 to 5, so the pads start at 6 and are numbered
    // from 0.
    EXPECT_EQ(classic.GetRayAttributes()[5].second, "color");
    EXPECT_EQ(classic.GetRayAttributes()[6].second, "rayPad0");
    EXPECT_EQ(classic.GetRayAttributes()[7].second, "rayPad1");
}

TEST_F(MgrRenderTest, ForwardersWithoutASessionReportNullView)
{
    Corvane::Testing::RecordingAssertHandler handler;
    Corvane::Testing::ScopedAssertHandler scope(&handler);
    // A value that no forwarder should touch: AddSubRender takes it by reference and must leave it
    // alone when it fails, which is checked after the loop.
    int index = 5;
    // Each entry calls one forwarder and returns true if the result is the neutral one: false,
    // zero, null or kState_NoThread. Forwarders without a result just return true, so for them the
    // assertion report is the real test. A new forwarder should get an entry here.
    const std::vector<std::function<bool()>> zeroResults = {
        [&] { return !mgr.RenderFrame(false); },
        [&] { return mgr.GetRenderState() == IRendererControl::kState_NoThread; },
        [&] { mgr.StopRenderer(); return true; },
        [&] { mgr.ShutdownRenderer(); return true; },
        [&] { mgr.RequireRestart(true); return true; },
        [&] { mgr.PauseRenderer(); return true; },
        [&] { mgr.ResumeRenderer(); return true; },
        [&] { return !mgr.AcquireRenderLock(0); },
        [&] { mgr.ReleaseRenderLock(); return true; },
        [&] { return !mgr.RegisterNotifyCallback(nullptr); },
        [&] { return !mgr.UnRegisterNotifyCallback(nullptr); },
        [&] { return !mgr.SetRenderStyle(IView::kRenderStyle_TextureBake); },
        [&] { return mgr.GetRenderStyle() == 0; },
        [&] { return !mgr.SetRenderResolution(10, 10); },
        [&] { return !mgr.SetRenderRegion(true, 0, 0, 1, 1); },
        [&] { mgr.SetRenderOrientation(true, true); return true; },
        [&] { mgr.SetMaxNumPasses(3); return true; },
        [&] { mgr.SetMaxNumFractionalPasses(3); return true; },
        [&] { mgr.SetSamplesPerPixelPerPass(3); return true; },
        [&] { mgr.SetNormalizeByAlpha(false); return true; },
        [&] { mgr.SetAdaptiveDegradationOn(true); return true; },
        [&] { mgr.SetTargetInitialPassTime(3); return true; },
        [&] { return !mgr.SetAFSamplerStyle(IView::kAFStyle_None); },
        [&] { return mgr.GetAFSamplerStyle() == 0; },
        [&] { return !mgr.SetAFSamplerThreshold(0.5f); },
        [&] { return mgr.GetAFSamplerThreshold() == 0.0f; },
        [&] { return !mgr.SetAFSamplerMinPasses(3); },
        [&] { return mgr.GetAFSamplerMinPasses() == 0; },
        [&] { return !mgr.SetCameraInstance(nullptr); },
        [&] { return !mgr.SetImageFilteringMethod(IView::kFiltering_Auto); },
        [&] { return mgr.GetImageFilteringMethod() == 0; },
        [&] { return !mgr.SetImageFilterAutoSwitchPassNo(3); },
        [&] { return mgr.GetImageFilterAutoSwitchPassNo() == 0; },
        [&] { return !mgr.SetImageFilter(nullptr); },
        [&] { return mgr.GetImageFilter() == nullptr; },
        [&] { return !mgr.SetEnvironment(nullptr); },
        [&] { mgr.SetFrameBufferDisplay(nullptr); return true; },
        [&] { return mgr.GetFrameBuffer() == nullptr; },
        [&] { return !mgr.AddSubRender(IView::kSubRender_AutoFocus, index); },
        [&] { return !mgr.AddSubRender(IView::kSubRender_AutoFocus, 4, 4, index); },
        [&] { return !mgr.SetSubRenderResolution(0, 4, 4); },
        [&] { return !mgr.SetSubRenderRenderRegion(0, true, 0, 1, 0, 1); },
        [&] { return !mgr.SetSubRenderCameraInstance(0, nullptr); },
        [&] { return mgr.GetSubRenderFrameBuffer(0) == nullptr; },
        [&] { mgr.SetSubRenderDirty(0, true); return true; },
        [&] { return !mgr.GetSubRenderDirty(0); },
        [&] { return mgr.GetSubRenderRenderer(0) == nullptr; },
    };
    for (size_t i = 0; i < zeroResults.size(); ++i) {
        SCOPED_TRACE(i);
        // Cleared for each entry, so that exactly one report must come from the call just made.
        // The trace above gives the index of the entry that failed.
        handler.reports.clear();
        EXPECT_TRUE(zeroResults[i]());
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0].expression, "_pView != NULL");
        EXPECT_EQ(handler.reports[0].message, "NULL VIEW!");
        EXPECT_EQ(handler.reports[0].file, "Corvane/Render/MgrRender");
    }
    EXPECT_EQ(index, 5);

    // "Ignore always" silences that forwarder only.
    handler.answer = 1;
    // This call still reports, and the answer 1 is given to that report. With the answer back at 0
    // the same forwarder stays silent, so the choice is remembered, while a different forwarder
    // still reports once.
    mgr.GetSubRenderRenderer(1);
    handler.answer = 0;
    handler.reports.clear();
    mgr.GetSubRenderRenderer(1);
    EXPECT_TRUE(handler.reports.empty());
    mgr.GetSubRenderFrameBuffer(1);
    EXPECT_EQ(handler.reports.size(), 1u);
}

TEST_F(MgrRenderTest, OutputsOfTheEffectsBecomeFrameBufferAttachments)
{
    // Without a session this function logs an error and returns false, unlike the plain
    // forwarders, which raise an assertion.
    EXPECT_FALSE(mgr.AutoAddFrameBufferAttachments());
    EXPECT_EQ(Lines(IConsole::Error),
              std::vector<std::string>{"MgrRender::AutoAddFrameBufferAttachments called when View not set\n"});
    Testing::TestView* view = OpenSession();
    ASSERT_NE(view, nullptr) << ::testing::PrintToString(Lines(IConsole::Error));
    Effects::MgrEffects* effects = mgr.GetMgrEffects();
    // The outputs must be requested before the attachments are added, since those are made from
    // the requests known at that time. The colour output is not requested here but is expected at
    // index 0, so these two follow at 1 and 2.
    ASSERT_TRUE(effects->AcquireOutput(Effects::kType_Float, "o_depth"));
    ASSERT_TRUE(effects->AcquireOutput(Effects::kType_Vec4, "o_spunk"));
    // Drops what was logged while loading, so that the Debug lines compared below come from the
    // attachment step.
    console.entries.clear();

    ASSERT_TRUE(mgr.AutoAddFrameBufferAttachments());
    int index = -1;
    // Only the first element is spelled out as a pair; the other two take its type.
    for (const auto& [name, expected] : {std::pair{"o_color", 0}, {"o_depth", 1}, {"o_spunk", 2}}) {
        ASSERT_TRUE(effects->GetOutputAttachmentIndex(index, name)) << name;
        EXPECT_EQ(index, expected) << name;
    }
    IFrameBuffer* frameBuffer = mgr.GetFrameBuffer();
    // The manager hands out the frame buffer of the session and has none of its own.
    ASSERT_EQ(frameBuffer, view->GetFrameBuffer());
    // Stops the test here if the count is wrong, before attachments are read by index.
    ASSERT_EQ(frameBuffer->GetNumAttachments(), 3);
    EXPECT_EQ(frameBuffer->GetAttachmentName(1), "o_depth");
    EXPECT_EQ(frameBuffer->GetAttachmentName(2), "o_spunk");
    EXPECT_EQ(frameBuffer->GetAttachmentFormat(1), 3);
    EXPECT_EQ(frameBuffer->GetAttachmentDataType(1), 6);
    EXPECT_EQ(Lines(IConsole::Debug), (std::vector<std::string>{"Loaded effects requested the following outputs:\n",
                                                                "  vec3 o_color\n", "  float o_depth\n",
                                                                "  vec4 o_spunk\n"}));

    // The forwarders reach the session.
    mgr.SetMaxNumPasses(4);
    // Reading the value back shows that it was stored, where the same getter gives 0 without a
    // session.
    EXPECT_TRUE(mgr.SetImageFilterAutoSwitchPassNo(12));
    EXPECT_EQ(mgr.GetImageFilterAutoSwitchPassNo(), 12);
    // The lock is released again before the session is closed.
    EXPECT_TRUE(mgr.AcquireRenderLock(0));
    mgr.ReleaseRenderLock();
    // Closing also clears the manager's pointer to the view. The local view and frameBuffer
    // pointers are not used from here on.
    EXPECT_TRUE(mgr.CloseRenderSession());
    EXPECT_EQ(mgr.GetView(), nullptr);
}

TEST_F(MgrRenderTest, DisplayModesNeedASessionAndAManagerThatStarts)
{
    EXPECT_FALSE(mgr.HasRenderSession());
    // Like the attachments, display modes without a session give a logged error and false, not an
    // assertion.
    EXPECT_FALSE(mgr.InitDisplayModes(nullptr));
    EXPECT_EQ(Lines(IConsole::Error), std::vector<std::string>{"MgrRender::InitDisplayModes called when View not set\n"});
    ASSERT_NE(OpenSession(), nullptr);
    EXPECT_TRUE(mgr.HasRenderSession());
    console.entries.clear();
    // The second round shows that a failed start leaves nothing behind: it runs the whole attempt
    // again and logs the same error, so two equal lines are expected.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(mgr.InitDisplayModes(nullptr)) << "no instances to walk";
        EXPECT_EQ(mgr.GetMgrDisplayModes(), nullptr) << "a manager that did not start is not kept";
    }
    EXPECT_EQ(Lines(IConsole::Error), (std::vector<std::string>{"MgrDisplayModes needs a valid PrimInstanceIterator\n",
                                                                "MgrDisplayModes needs a valid PrimInstanceIterator\n"}));
    // Shutting down succeeds even though no display mode manager was kept.
    EXPECT_TRUE(mgr.ShutdownDisplayModes());
}

}
}
