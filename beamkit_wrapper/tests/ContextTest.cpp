// Context manager and ray-tracing context against the real runtime: creation, current context,
// frames and their statuses, errors and notifications, leak report, binding locks and queries.

#include "WrapperFixture.h"

#include "beamkit_wrapper/BKBuffer.h"
#include "beamkit_wrapper/BKPrimitive.h"
#include "beamkit_wrapper/BKShader.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/IBKFrameBuffer.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBKTexImage2D.h"
#include "core/Result.h"
#include "testsupport/WaitUntil.h"

#include <atomic>
#include <functional>
#include <thread>

namespace Corvane::Testing {
namespace {

// The report reaches the console as separate entries, this header first and then one per kind, so
// the leak tests compare whole strings with their newlines.
const std::string kLeakHeader =
    "IBeamkitContext detected possible memory leak or double destruction attempt:\n";

// A frame buffer with one RGBA float attachment bound as the render target, and a frame program
// on the default primitive: what a frame needs to render.
class FrameTest : public WrapperTest
{
public:
    // The order matters: the base class supplies the context, Init gives the frame buffer its size
    // before an attachment is created on it, and Bind makes it the render target. ClearLines comes
    // last, so that a test comparing the entire log starts from an empty one.
    void SetUp() override
    {
        WrapperTest::SetUp();
        frameBuffer = context->CreateIBKFrameBuffer();
        ASSERT_TRUE(frameBuffer->Init(4, 2));
        ASSERT_NE(frameBuffer->CreateAttachment(0, IBKFrameBufferAttachment::kFormat_RGBA,
                                                IBKFrameBufferAttachment::kDataType_Float, false,
                                                IBKFrameBufferAttachment::kBlendMode_0,
                                                Color4f(0, 0, 0, 0)),
                  nullptr);
        ASSERT_TRUE(frameBuffer->Bind());
        UseFrameProgram();
        ClearLines();
    }

    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT in SetUp, so either pointer may still be null
        // here. The frame buffer has to go before the base class tears down the context that made
        // it.
        if (context && frameBuffer)
            context->DestroyIBKFrameBuffer(frameBuffer);
        WrapperTest::TearDown();
    }

    IBKFrameBuffer* frameBuffer = nullptr;
};

TEST_F(FrameTest, RenderFrameAnswersRenderedStoppedAndFailed)
{
    // A plain frame comes first: it shows that the setup can render, so the later statuses come
    // from the hook and from the missing frame buffer.
    EXPECT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Rendered);

    // A stop from another thread while the frame runs ends it with 0x580, which is never logged.
    bkTestSetFrameHook(
        [](void* user) {
            // The thread is joined inside the hook, so the stop has been asked for before the
            // frame goes on; without the join the frame could finish first. A lambda passed as a
            // plain function pointer cannot capture, so the context arrives through the user
            // pointer.
            std::thread([user] { static_cast<IBeamkitContext*>(user)->Stop(); }).join();
        },
        context);
    EXPECT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Stopped);
    EXPECT_TRUE(Lines().empty());
    // Corners (0, 0) and (4, 2) cover the whole frame buffer made in SetUp.
    const Rect2<Vector2i, int> region(Vector2i(0, 0), Vector2i(4, 2));
    // The hook is still installed, so this call is stopped as well. RenderRegion answers only with
    // a bool, which makes a stop and a failure look the same to the caller; the empty log is what
    // tells them apart.
    EXPECT_FALSE(context->RenderRegion(region, true, Color3f(0, 0, 0)));
    EXPECT_TRUE(Lines().empty());
    // With the hook gone the same region renders, which shows that a stop ends one call and does
    // not stick to the context.
    bkTestSetFrameHook(nullptr, nullptr);
    EXPECT_TRUE(context->RenderRegion(region, true, Color3f(0, 0, 0)));

    // Without a frame buffer the runtime refuses the frame: logged, status 0.
    bkBindFramebuffer(BK_FRAMEBUFFER, nullptr);
    EXPECT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Failed);
    EXPECT_EQ(LinesAt(IConsole::Error), std::vector<std::string>{"Beamkit error 0x502 occurred.\n"});
    // Emptied so that the next comparison, which takes the log at all levels, sees just the line
    // of the region call.
    ClearLines();
    EXPECT_FALSE(context->RenderRegion(region, false, Color3f(0, 0, 0)));
    EXPECT_EQ(Lines(), std::vector<std::string>{"Beamkit error 0x502 occurred.\n"});
}

TEST_F(FrameTest, StatisticsFollowTheRenderedFrames)
{
    ASSERT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Rendered);
    ASSERT_EQ(context->RenderFrame(), IBeamkitContext::kRenderFrame_Rendered);
    IBeamkitContext::BKRenderFrameStatistics statistics;
    // No frame count can be -1, so reading 2 afterwards proves that the query wrote the field.
    statistics.framesRendered = -1;
    context->GetBKStatistics(statistics);
    EXPECT_EQ(statistics.framesRendered, 2);
    // Times differ from run to run, so only their relation is checked: the total includes the last
    // frame and cannot be smaller than it.
    EXPECT_GE(statistics.totalFrameMs, statistics.lastFrameMs);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "every statistics query is one the runtime knows";
}

TEST_F(WrapperTest, PendingErrorsReachTheNotificationAtTheNextFrame)
{
    bkBindTexture(0x1234, nullptr); // an unknown target, never read back by the caller
    // The status is ignored, because the test is about the log: the bind error left pending above
    // has to be the first error line of this frame.
    context->RenderFrame();
    const std::vector<std::string> lines = LinesAt(IConsole::Error);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a starts-with test. 1280 is 0x500 in decimal, the code that
    // ErrorCheck prints in hexadecimal for the same bad bind. The text behind the prefix is the
    // runtime's and is left open.
    EXPECT_EQ(lines[0].rfind("Beamkit Error 1280: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].back(), '\n');
}

TEST_F(WrapperTest, NotificationLines)
{
    // Codes are printed in decimal here: 0x501 is 5 * 256 + 1 = 1281. A null message drops the
    // colon and the text but keeps the newline, and 0x580 shows up in neither the error list nor
    // the warning list.
    Imp().BeamkitNotification(0x501, "bad value");
    Imp().BeamkitNotification(0x502, nullptr);
    Imp().BeamkitNotification(0x580, "stopped");
    // Geometry a frame leaves out is no error: the rest renders.
    Imp().BeamkitNotification(BK_GEOMETRY_LEFT_OUT, "bkRenderFrame: primitive 3: 1 of its 2 triangles ... are left out");
    EXPECT_EQ(LinesAt(IConsole::Error),
              (std::vector<std::string>{"Beamkit Error 1281: bad value\n", "Beamkit Error 1282\n"}));
    EXPECT_EQ(LinesAt(IConsole::Warning), std::vector<std::string>{
                                              "Beamkit: bkRenderFrame: primitive 3: 1 of its 2 triangles ... are left out\n"});
}

TEST_F(WrapperTest, ErrorCheckReadsAndLogsTheRegister)
{
    // The first call shows that the register starts empty, so the error found by the second one is
    // that of the bad bind.
    EXPECT_FALSE(context->ErrorCheck());
    bkBindTexture(0x1234, nullptr);
    EXPECT_TRUE(context->ErrorCheck());
    EXPECT_FALSE(context->ErrorCheck()) << "reading clears the register";
    // Three calls leave one line: a check that finds no error logs nothing.
    EXPECT_EQ(Lines(), std::vector<std::string>{"Beamkit error 0x500 occurred.\n"});
}

TEST_F(WrapperTest, WithoutAConsoleNothingIsLogged)
{
    // The leak report is switched on although the console is null, so destroying this context with
    // a buffer left over goes through the report with nowhere to write it.
    IBeamkitContext* silent = GetMgrBeamkit()->CreateBeamkitContext(nullptr, false, true, nullptr);
    ASSERT_NE(silent, nullptr);
    // Runtime calls such as bkBindTexture act on the current context, so the silent one must be
    // current before the error is raised.
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(silent));
    bkBindTexture(0x1234, nullptr);
    // The missing console silences only the log; the answers of the calls stay the same.
    EXPECT_TRUE(silent->ErrorCheck());
    EXPECT_EQ(silent->RenderFrame(), IBeamkitContext::kRenderFrame_Failed);
    IBKBuffer* leaked = silent->CreateIBKBuffer();
    EXPECT_TRUE(GetMgrBeamkit()->DestroyBeamkitContext(silent));
    delete static_cast<BKBuffer*>(leaked); // never initialised: no runtime object to release
    // Destroying the current context leaves the manager with none, so the test's own is put back.
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
}

TEST_F(WrapperTest, ManagerKeepsOneCurrentContext)
{
    IMgrBeamkit* manager = GetMgrBeamkit();
    EXPECT_EQ(manager->GetCurrentBeamkitContext(), context);
    // Null is refused and changes nothing, so this call cannot be used to have no current context.
    EXPECT_FALSE(manager->SetCurrentBeamkitContext(nullptr));
    EXPECT_EQ(manager->GetCurrentBeamkitContext(), context);

    IBeamkitContext* second = manager->CreateBeamkitContext(&console, false, false, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(manager->GetCurrentBeamkitContext(), context) << "creation does not make current";
    ASSERT_TRUE(manager->SetCurrentBeamkitContext(second));
    EXPECT_EQ(manager->GetCurrentBeamkitContext(), second);

    // The current pointer is one for the process: another thread sees the last one stored.
    IBeamkitContext* seen = nullptr;
    // The new thread makes nothing current itself, so what it reads can only be the shared
    // pointer. The join comes before the read of seen, which is why a plain variable is enough.
    std::thread([&] { seen = manager->GetCurrentBeamkitContext(); }).join();
    EXPECT_EQ(seen, second);

    EXPECT_TRUE(manager->DestroyBeamkitContext(second));
    // The manager does not fall back to the context that was current before; the pointer becomes
    // null and the caller has to set another one.
    EXPECT_EQ(manager->GetCurrentBeamkitContext(), nullptr);
    EXPECT_FALSE(manager->DestroyBeamkitContext(nullptr));
    ASSERT_TRUE(manager->SetCurrentBeamkitContext(context));
}

TEST_F(WrapperTest, CreationFailureGivesNull)
{
    // The leak report is asked for in the call below, so the empty log checked afterwards also
    // covers the path where creation fails halfway.
    bkTestFailAllocations(1);
    EXPECT_EQ(GetMgrBeamkit()->CreateBeamkitContext(&console, false, true, kServerAttributes),
              nullptr);
    EXPECT_TRUE(Lines().empty()) << "the half-made context is deleted without a report";
    EXPECT_EQ(GetMgrBeamkit()->GetCurrentBeamkitContext(), context);
}

TEST_F(WrapperTest, WrappedRuntimeContextStaysWithItsOwner)
{
    BKcontext raw = BeamkitCreateContext(nullptr, nullptr, nullptr);
    ASSERT_NE(raw, nullptr);
    // This overload takes an existing runtime context as its first argument. The wrapper uses it
    // without owning it, so destroying the wrapper must leave raw alone.
    IBeamkitContext* wrapper =
        GetMgrBeamkit()->CreateBeamkitContext(raw, &console, false, false, nullptr);
    ASSERT_NE(wrapper, nullptr);
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(wrapper));
    EXPECT_TRUE(GetMgrBeamkit()->DestroyBeamkitContext(wrapper));
    // The runtime answers 0 when it refuses a context, so a nonzero result is the proof that the
    // handle is still alive.
    EXPECT_NE(BeamkitSetCurrentContext(raw), 0) << "the runtime context must still exist";
    // The test created raw itself, so it also has to destroy it.
    EXPECT_NE(BeamkitDestroyContext(raw), 0);
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
}

// The runtime handle of a context, for following what it creates and destroys.
class ProbeContext : public BeamkitContextImp
{
public:
    using BeamkitContextImp::BeamkitContextImp;
    // Must be read while the object lives; a test that needs the handle after DeleteThis keeps a
    // copy.
    void* Handle() const { return _hContext; }
};

TEST_F(WrapperTest, RecreatingAWrappingContextOwnsTheNewRuntimeContext)
{
    BKcontext raw = BeamkitCreateContext(nullptr, nullptr, nullptr);
    ASSERT_NE(raw, nullptr);
    // Built directly, since the manager hands out the interface, which has no Handle. DeleteThis
    // ends the object further down.
    auto* wrapper = new ProbeContext(raw, &console, false, false);
    // With false the wrapped handle stays in place. With true the wrapper makes a runtime context
    // of its own, and from then on ownership differs: the new one goes with the wrapper, the old
    // one remains the caller's.
    ASSERT_TRUE(wrapper->CreateBeamkitContext(false, nullptr));
    EXPECT_EQ(wrapper->Handle(), raw);
    ASSERT_TRUE(wrapper->CreateBeamkitContext(true, nullptr));
    // Copied before DeleteThis, because the wrapper cannot be asked afterwards and the check below
    // needs the handle.
    void* own = wrapper->Handle();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, raw);
    // The null primitive must exist after the second creation as well, since it belongs to the
    // context.
    EXPECT_NE(wrapper->TheNullPrimitive(), nullptr);
    wrapper->DeleteThis();
    EXPECT_EQ(BeamkitSetCurrentContext(own), 0) << "the context it made itself went with it";
    EXPECT_NE(BeamkitSetCurrentContext(raw), 0) << "the caller's context stays the caller's";
    EXPECT_NE(BeamkitDestroyContext(raw), 0);
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
}

TEST_F(WrapperTest, FailedMakeCurrentLeavesTheCurrentContextAlone)
{
    // The value 3 marks the test's context. If a failed switch went on to apply the other
    // wrapper's state, the check at the end would read a different limit.
    ASSERT_TRUE(context->SetRayDepthLimit(3));
    BKcontext raw = BeamkitCreateContext(nullptr, nullptr, nullptr);
    IBeamkitContext* wrapper =
        GetMgrBeamkit()->CreateBeamkitContext(raw, &console, false, false, nullptr);
    ASSERT_NE(wrapper, nullptr);
    // The wrapper object lives on with a handle the runtime no longer knows, which is what makes
    // the switch below fail.
    BeamkitDestroyContext(raw); // the runtime now refuses to make it current

    EXPECT_FALSE(GetMgrBeamkit()->SetCurrentBeamkitContext(wrapper));
    // The manager may store its pointer only after the runtime has accepted the switch; otherwise
    // it would name a context that is not current.
    EXPECT_EQ(GetMgrBeamkit()->GetCurrentBeamkitContext(), context);
    EXPECT_EQ(context->GetRayDepthLimit(), 3) << "the other context's ray depth changed";
    GetMgrBeamkit()->DestroyBeamkitContext(wrapper);
}

TEST_F(WrapperTest, RayDepthLimitUpToTheMaximum)
{
    const int maximum = context->GetMaxRayDepthLimit();
    // The maximum has to be above 1, so that going down to 1 at the end is a real change.
    ASSERT_GT(maximum, 1);
    EXPECT_TRUE(context->SetRayDepthLimit(maximum));
    EXPECT_EQ(context->GetRayDepthLimit(), maximum);
    // One above the maximum is refused and not clamped: the call answers false and the earlier
    // limit stays.
    EXPECT_FALSE(context->SetRayDepthLimit(maximum + 1));
    EXPECT_EQ(context->GetRayDepthLimit(), maximum);
    EXPECT_TRUE(context->SetRayDepthLimit(1));
    EXPECT_EQ(context->GetRayDepthLimit(), 1);
}

TEST_F(WrapperTest, PixelSubsetAndMaskReachTheRuntime)
{
    // Reads the value from the runtime itself, not from anything the wrapper remembers. It starts
    // at -1, which none of the checks expect, so a query that writes nothing makes the check fail.
    const auto frameParameter = [](BKenum pname) {
        BKint value = -1;
        bkGetFrameParameteriv(pname, &value);
        return value;
    };
    // The two offsets differ, so a mix-up of X and Y would show. With stride 4 both lie in the
    // range 0 to 3.
    EXPECT_TRUE(context->SetPixelSubset(4, 1, 3));
    EXPECT_EQ(frameParameter(BK_PIXEL_STRIDE), 4);
    EXPECT_EQ(frameParameter(BK_PIXEL_OFFSET_X), 1);
    EXPECT_EQ(frameParameter(BK_PIXEL_OFFSET_Y), 3);
    // Stride 2 allows the offsets 0 and 1, so an X offset of 2 is just outside.
    EXPECT_FALSE(context->SetPixelSubset(2, 2, 0)) << "an offset outside the stride is refused";
    EXPECT_TRUE(context->SetPixelSubset(1, 0, 0));
    EXPECT_EQ(frameParameter(BK_PIXEL_STRIDE), 1);

    IBKTexImage2D* mask = context->CreateIBKTexImage2D();
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(context->SetPixelMask(mask));
    // The mask is taken off before the image is destroyed, so the context is not left with an
    // image that no longer exists.
    EXPECT_TRUE(context->SetPixelMask(nullptr));
    context->DestroyIBKTexImage2D(mask);
}

TEST_F(WrapperTest, OnlyRuntimesFromOneFourOnAreCompatible)
{
    // The parts are compared as numbers, not as text: 1.10 passes because 10 is at least 4,
    // although it sorts before 1.4 as a string. A higher major passes with any minor, as 2.0 does,
    // while 0.9 fails despite its larger minor. Leading blanks and trailing text are accepted; a
    // missing minor or a negative part is not.
    const struct
    {
        const char* version;
        bool compatible;
    } cases[] = {
        {nullptr, true}, // the runtime's own version
        {"1.3.9", false}, {"1.4", true},  {"1.4.0", true},    {"1.10", true},  {"2.0", true},
        {"2.0 beta", true}, {"0.9", false}, {"abc", false},   {"1", false},    {"", false},
        {" 1.4", true},     {"-1.9", false}, {"1.-4", false},
    };
    for (const auto& c : cases) {
        bkTestSetVersionString(c.version);
        int major = 0;
        int minor = 0;
        EXPECT_EQ(context->GetBKVersionIsCompatible(major, minor), c.compatible)
            << (c.version ? c.version : "(runtime)");
        // The two outputs receive the version that is required, 1.4, and not the one found, so
        // they are the same for accepted and refused strings.
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 4);
    }
    // Null takes the override away, so the queries below see the runtime's own string again.
    bkTestSetVersionString(nullptr);
    ASSERT_NE(context->GetBKVersionString(), nullptr);
    EXPECT_NE(context->GetBKProfileString(), nullptr);

    // Here the runtime gives no string at all. The answer is false, and the required version must
    // still be filled in, so a caller can name it in a message.
    bkTestHideVersionString(BK_TRUE);
    int major = 0;
    int minor = 0;
    EXPECT_FALSE(context->GetBKVersionIsCompatible(major, minor)) << "no version string";
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 4);
    bkTestHideVersionString(BK_FALSE);
}

TEST_F(WrapperTest, CapabilityQueriesAreKnownToTheRuntime)
{
    // The first two answers depend on the machine and are not checked. The calls are here because
    // a query the runtime does not know would leave an error for the last check to find.
    context->GetBKIsHardwareAccelerated();
    context->GetBKIsDifferentialsEnabled();
    EXPECT_TRUE(context->GetBKIsFilteredAccumulatesEnabled());
    // A machine without an accelerator gives 0, so only a negative count is wrong.
    EXPECT_GE(context->GetBKHardwareAcceleratorCount(), 0);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

class LeakReportTest : public WrapperTest
{
public:
    void SetUp() override
    {
        // Set before the base SetUp, so the flag is in place when the context is made; afterwards
        // it would come too late.
        leakReport = true;
        WrapperTest::SetUp();
    }
};

TEST_F(LeakReportTest, ListsOnlyTheKindsLeftOver)
{
    IBKPrimitive* primitive = context->CreateIBKPrimitive();
    IBKBuffer* first = context->CreateIBKBuffer();
    IBKBuffer* second = context->CreateIBKBuffer();
    IBKProgram* program = context->CreateIBKProgram();
    ASSERT_NE(primitive, nullptr);
    ASSERT_NE(program, nullptr);
    // Made and destroyed, so its count is back at 0. The report leaves such kinds out, which is
    // why no program line is expected below.
    EXPECT_TRUE(context->DestroyIBKProgram(program));

    EXPECT_TRUE(GetMgrBeamkit()->DestroyBeamkitContext(context));
    // The fixture must not use the destroyed context again, so its pointer is cleared.
    context = nullptr;
    EXPECT_EQ(LinesAt(IConsole::Warning),
              (std::vector<std::string>{kLeakHeader, "  IBKPrimitive count: 1\n",
                                        "  IBKBuffer count: 2\n"}));
    // The runtime context is gone; these wrappers hold nothing the runtime still has.
    delete static_cast<BKPrimitive*>(primitive);
    delete static_cast<BKBuffer*>(first);
    delete static_cast<BKBuffer*>(second);
}

TEST_F(LeakReportTest, FailedCreationsAreNotCounted)
{
    // The failure is armed again before each creation, as each setting covers one allocation. A
    // creator that counted before it knew the outcome would leave a count of 1 behind and a line
    // in the report.
    bkTestFailAllocations(1);
    EXPECT_EQ(context->CreateIBKTexImage2D(), nullptr);
    bkTestFailAllocations(1);
    EXPECT_EQ(context->CreateIBKPrimitive(), nullptr) << "a primitive without a runtime handle";
    bkTestFailAllocations(1);
    EXPECT_EQ(context->CreateIBKShader(IBKShader::kType_Ray), nullptr);
    bkTestFailAllocations(1);
    EXPECT_EQ(context->CreateIBKProgram(), nullptr);
    // Reads the register to clear what the failed allocations left there; which error it was does
    // not matter here.
    bkGetError();

    GetMgrBeamkit()->DestroyBeamkitContext(context);
    context = nullptr;
    EXPECT_TRUE(LinesAt(IConsole::Warning).empty());
}

TEST_F(LeakReportTest, CountsArePrintedWithTheirSign)
{
    // A destroyer does not ask which context made the object: the counts follow the calls.
    IBeamkitContext* maker = GetMgrBeamkit()->CreateBeamkitContext(&console, false, false, nullptr);
    // The maker has its leak report off, so its own leftover count prints nothing and the only
    // report comes from the test's context.
    ASSERT_NE(maker, nullptr);
    IBKBuffer* buffer = maker->CreateIBKBuffer();
    // The buffer is destroyed through a context that did not make it. That context goes from 0 to
    // -1, while the maker stays at 1.
    EXPECT_TRUE(context->DestroyIBKBuffer(buffer));
    GetMgrBeamkit()->DestroyBeamkitContext(maker);

    GetMgrBeamkit()->DestroyBeamkitContext(context);
    context = nullptr;
    EXPECT_EQ(LinesAt(IConsole::Warning),
              (std::vector<std::string>{kLeakHeader, "  IBKBuffer count: -1\n"}));
}

// The manager takes release mode before the leak report; the context takes them the other way
// round. Both must land where they belong, for either way of making a context.
TEST_F(WrapperTest, ReleaseModeAndLeakReportReachTheContext)
{
    // The trace setting is static and so shared by all shaders; it is saved here and put back at
    // the end, so that other tests do not run with tracing on.
    const BKShader::Trace savedTrace = BKShader::_eTrace;
    BKShader::_eTrace = BKShader::kTrace_Always;
    for (bool wrapping : {false, true}) {
        for (bool releaseMode : {false, true}) {
            // The two flags are always opposite. If they were swapped on the way to the context,
            // both checks below would fail; with equal values a swap would go unnoticed.
            const bool leakReport = !releaseMode;
            // Only the wrapping rounds need a runtime context made by the caller. In the others
            // raw stays null, and the clean-up at the end of the loop skips it.
            BKcontext raw = wrapping ? BeamkitCreateContext(nullptr, nullptr, nullptr) : nullptr;
            IBeamkitContext* made =
                wrapping ? GetMgrBeamkit()->CreateBeamkitContext(raw, &console, releaseMode,
                                                                 leakReport, nullptr)
                         : GetMgrBeamkit()->CreateBeamkitContext(&console, releaseMode,
                                                                 leakReport, nullptr);
            ASSERT_NE(made, nullptr);
            ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(made));
            EXPECT_EQ(made->IsReleaseMode(), releaseMode);

            // A shader made by the context prints its source under tracing outside release mode.
            IBKShader* shader = made->CreateIBKShader(IBKShader::kType_Frame);
            ASSERT_NE(shader, nullptr);
            std::string source = "void main() {}\n";
            Result printed;
            EXPECT_TRUE(shader->SetString(source, &printed));
            // The source goes into the result only outside release mode, so the messages are empty
            // exactly when releaseMode is true.
            EXPECT_EQ(printed.GetMessages().empty(), releaseMode);
            made->DestroyIBKShader(shader);

            // Warnings are counted after this point, so that only those from destroying the
            // context remain.
            ClearLines();
            // Left over on purpose: without a leftover object the report has nothing to list and
            // its flag could not be seen.
            IBKBuffer* leaked = made->CreateIBKBuffer();
            GetMgrBeamkit()->DestroyBeamkitContext(made);
            delete static_cast<BKBuffer*>(leaked); // never initialised: nothing in the runtime
            EXPECT_EQ(LinesAt(IConsole::Warning).empty(), !leakReport)
                << "wrapping " << wrapping << ", release mode " << releaseMode;
            // The wrapper never owned raw, so it is still there to be destroyed, and only after
            // the wrapper is gone.
            if (raw)
                BeamkitDestroyContext(raw);
        }
    }
    BKShader::_eTrace = savedTrace;
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
}

// A buffer that implements the interface but was not made by a context. The destroyers accept the
// interface type, so they have to tell by themselves that this object is not one of theirs.
class ForeignBuffer : public IBKBuffer
{
public:
    bool Init(Usage, size_t) override { return true; }
    void Shutdown() override {}
    bool Resize(Usage, size_t, bool) override { return true; }
    size_t GetSize() override { return 0; }
    BKbuffer& GetBKBuffer() override { return _handle; }
    const BKbuffer& GetBKBuffer() const override { return _handle; }
    bool Bind(int) override { return true; }

private:
    BKbuffer _handle = nullptr;
};

TEST_F(LeakReportTest, DestroyersRefuseNullAndForeignObjects)
{
    // It lives on the stack, so a destroyer that deleted it would corrupt memory; refusing is the
    // only correct answer.
    ForeignBuffer foreign;
    EXPECT_FALSE(context->DestroyIBKBuffer(&foreign));
    EXPECT_FALSE(context->DestroyIBKBuffer(nullptr));
    EXPECT_FALSE(context->DestroyIBKPrimitive(nullptr));
    EXPECT_FALSE(context->DestroyIBKPrimitive(context->TheNullPrimitive()))
        << "the null primitive belongs to the context";
    EXPECT_FALSE(context->DestroyIBKShader(nullptr));
    EXPECT_FALSE(context->DestroyIBKProgram(nullptr));
    EXPECT_FALSE(context->DestroyIBKTexImage2D(nullptr));
    EXPECT_FALSE(context->DestroyIBKFrameBuffer(nullptr));

    // Each kind made here is destroyed again. The refused calls above must not have been counted
    // either: one counted refusal would give -1 and a line in the report.
    IBKBuffer* buffer = context->CreateIBKBuffer();
    IBKFrameBuffer* frameBuffer = context->CreateIBKFrameBuffer();
    IBKTexImage2D* image = context->CreateIBKTexImage2D();
    IBKShader* shader = context->CreateIBKShader(IBKShader::kType_Frame);
    EXPECT_TRUE(context->DestroyIBKBuffer(buffer));
    EXPECT_TRUE(context->DestroyIBKFrameBuffer(frameBuffer));
    EXPECT_TRUE(context->DestroyIBKTexImage2D(image));
    EXPECT_TRUE(context->DestroyIBKShader(shader));

    GetMgrBeamkit()->DestroyBeamkitContext(context);
    context = nullptr;
    EXPECT_TRUE(LinesAt(IConsole::Warning).empty()) << "every made object was destroyed";
}

TEST_F(WrapperTest, RawShaderCompileFailureLogsItsLinesAndGivesNull)
{
    const char* source = "void main() {}\n";
    // The source itself is fine; the failure is forced, so the log and the clean-up can be checked
    // without depending on what the compiler accepts.
    bkTestFailCompiles(1);
    EXPECT_EQ(Imp().CreateShader(BK_FRAME_SHADER, &source, 1), nullptr);
    // The entries are read directly because the level of each line and their order both matter:
    // two errors, then the source as verbose.
    const std::vector<RecordingConsole::Entry>& entries = recorder->entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, IConsole::Error);
    EXPECT_EQ(entries[0].text, "BK: shader compilation failed...\n");
    EXPECT_EQ(entries[1].level, IConsole::Error);
    EXPECT_EQ(entries[1].text.rfind("BK: error log: ", 0), 0u);
    // Longer than the bare frame of prefix and newline, so the runtime's log text really is in the
    // line.
    EXPECT_GT(entries[1].text.size(), std::string("BK: error log: \n").size()) << "the log text";
    EXPECT_EQ(entries[2].level, IConsole::Verbose);
    // The source keeps its own newline, and a blank and another newline follow it.
    EXPECT_EQ(entries[2].text, "shader source:\nvoid main() {}\n \n");
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "the failed shader was deleted cleanly";
}

TEST_F(WrapperTest, RawProgramLinkFailureLogsAndGivesNull)
{
    // This source compiles, so the failure below comes from the link step and not from the shader.
    const char* source = "attribute vec3 a_Position;\nvoid main() { bk_Position = vec4(a_Position, 1.0); }\n";
    BKshader vertex = Imp().CreateShader(BK_VERTEX_SHADER, &source, 1);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(Imp().CreateProgram(vertex), nullptr) << "a vertex shader alone does not link";
    const std::vector<std::string> errors = LinesAt(IConsole::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "BK: shader linking failed:\n");
    EXPECT_EQ(errors[1].rfind("BK: ", 0), 0u);
    // The prefix has 4 characters and the newline is a fifth, so anything longer carries some text
    // of the link log.
    EXPECT_GT(errors[1].size(), 5u);
    // The caller still owns the shader after the failed link and has to destroy it.
    EXPECT_TRUE(Imp().DestroyShader(vertex));
    // Null counts as success here, unlike in DestroyIBKShader, which answers false for it.
    EXPECT_TRUE(Imp().DestroyShader(nullptr));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(WrapperTest, TwoShaderProgramLinks)
{
    // One shader defines setup and the other only declares and calls it, so the link succeeds only
    // if both were attached to the program.
    const char* frame = "void setup() {}\n";
    const char* main = "void setup();\nvoid main() { setup(); }\n";
    BKshader a = Imp().CreateShader(BK_FRAME_SHADER, &frame, 1);
    BKshader b = Imp().CreateShader(BK_FRAME_SHADER, &main, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    BKprogram program = Imp().CreateProgram(a, b);
    EXPECT_NE(program, nullptr);
    EXPECT_TRUE(Imp().DestroyProgram(program));
    // CreateProgram does not take the shaders over. Had they already been deleted, these calls
    // would leave an error for the check below.
    Imp().DestroyShader(a);
    Imp().DestroyShader(b);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(WrapperTest, ViewportAndClearPassTheirValues)
{
    // Corners (2, 3) and (10, 7) mean a size of 8 by 4. The other overload takes four plain
    // numbers.
    EXPECT_TRUE(context->SetViewport(Rect2<Vector2i, int>(Vector2i(2, 3), Vector2i(10, 7))));
    EXPECT_TRUE(context->SetViewport(1, 2, 3, 4));
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    // A rectangle whose corners are swapped gives a negative size, which the runtime refuses.
    context->SetViewport(Rect2<Vector2i, int>(Vector2i(10, 7), Vector2i(2, 3)));
    // The size comes out as 2 - 10 = -8 by 3 - 7 = -4. It reaches the runtime unclamped, and the
    // refusal is read from the error register.
    EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_VALUE});
}

TEST_F(WrapperTest, BindingRestoreAndTheTextureLock)
{
    BKtexture outer = nullptr;
    BKtexture inner = nullptr;
    bkGenTextures(1, &outer);
    bkGenTextures(1, &inner);
    // Bound in the runtime directly, without the wrapper. BindTexture2D has to find this binding
    // and remember it for the restore.
    bkBindTexture(BK_TEXTURE_2D, outer);

    context->BindTexture2D(inner);
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), inner);

    // Another thread's bind of the same target waits for this thread's restore.
    std::atomic<bool> bound{false};
    // Atomic because this thread polls it while the other one writes it. seenByOther is a plain
    // variable and is read only after the join.
    std::atomic<bool> done{false};
    BKtexture seenByOther = nullptr;
    std::thread other([&] {
        // The runtime's current context belongs to a thread, and a new thread has none, so it
        // needs one before it can bind.
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        context->BindTexture2D(nullptr);
        bound = true;
        seenByOther = bkGetTexture(BK_TEXTURE_BINDING_2D);
        context->UnbindTexture2D();
        done = true;
    });
    EXPECT_FALSE(bound.load());
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), inner);
    // Restores the outer texture and then lets the waiting thread in. That thread therefore saves
    // the outer one as well, and its own restore puts the same texture back.
    context->UnbindTexture2D();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    other.join();
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(bkGetTexture(BK_TEXTURE_BINDING_2D), outer) << "both restores put back the outer one";
    bkDeleteTextures(1, &outer);
    bkDeleteTextures(1, &inner);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(WrapperTest, PixelPackBindingRestore)
{
    BKbuffer outer = nullptr;
    BKbuffer inner = nullptr;
    bkGenBuffers(1, &outer);
    bkGenBuffers(1, &inner);
    // As with textures, the outer buffer is bound past the wrapper, so the restore has something
    // other than null to bring back.
    bkBindBuffer(BK_PIXEL_PACK_BUFFER, outer);
    context->BindPixelPackBuffer(inner);
    EXPECT_EQ(bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING), inner);
    std::atomic<bool> done{false};
    std::thread other([&] {
        GetMgrBeamkit()->SetCurrentBeamkitContext(context);
        // This bind waits until the test's thread unbinds; until then the inner buffer must stay
        // bound there.
        context->BindPixelPackBuffer(nullptr);
        context->UnbindPixelPackBuffer();
        done = true;
    });
    EXPECT_EQ(bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING), inner);
    context->UnbindPixelPackBuffer();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    other.join();
    // Read after both restores: a second bind that had saved the inner buffer would bring that one
    // back instead.
    EXPECT_EQ(bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING), outer);
    bkDeleteBuffers(1, &outer);
    bkDeleteBuffers(1, &inner);
}

}
}

namespace Corvane::Testing {
namespace {

// An object of one scene ends on a thread where another scene's context is current, or none: the
// delete reaches the object's own context, the other context loses nothing (primitives are
// numbered per context, so the other one has a primitive of the same number) and hears of no
// error, and the thread's context is current again afterwards.
TEST_F(WrapperTest, ObjectsEndInTheirOwnContextWhateverIsCurrentOnTheThread)
{
    IBeamkitContext* other = GetMgrBeamkit()->CreateBeamkitContext(&console, false, false, nullptr);
    ASSERT_NE(other, nullptr);
    // The threads below switch the runtime's current context directly, which needs the raw handle.
    // Going through the manager would also move the pointer that the whole process shares.
    void* const otherRuntime = static_cast<BeamkitContextImp*>(other)->RuntimeContext();
    // Made current just long enough to create a primitive in it; everything else is made in the
    // test's context.
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(other));
    IBKPrimitive* otherPrimitive = other->CreateIBKPrimitive();
    ASSERT_NE(otherPrimitive, nullptr);
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));

    // Each kind: made in the test's context; `probe` reads the object in the current context
    // (no error while it lives, one once it is deleted); `end` destroys it.
    struct Kind
    {
        const char* name;
        // std::function and not a function pointer, because these lambdas capture the local
        // variables below.
        std::function<void()> make;
        std::function<void()> probe;
        std::function<void()> end;
    };
    IBKPrimitive* primitive = nullptr;
    IBKBuffer* buffer = nullptr;
    IBKTexImage2D* texture = nullptr;
    IBKShader* shader = nullptr;
    IBKProgram* program = nullptr;
    // The handles, read while the wrapper objects live.
    BKprimitive primitiveHandle = 0;
    BKbuffer bufferHandle = nullptr;
    BKtexture textureHandle = nullptr;
    BKshader shaderHandle = nullptr;
    BKprogram programHandle = nullptr;
    const Kind kinds[] = {
        {"primitive",
         [&] {
             primitive = context->CreateIBKPrimitive();
             // The handle is copied because the probe runs once more after the wrapper object is
             // gone.
             primitiveHandle = primitive->GetHandle();
         },
         [&] { bkBindPrimitive(BK_PRIMITIVE, primitiveHandle); },
         [&] { context->DestroyIBKPrimitive(primitive); }},
        {"buffer",
         [&] {
             buffer = context->CreateIBKBuffer();
             // Init gives the buffer its runtime object; without it there would be nothing to
             // delete and nothing to probe.
             buffer->Init(IBKBuffer::kUsage_StaticDraw, 64);
             bufferHandle = buffer->GetBKBuffer();
         },
         [&] { bkBindBuffer(BK_ARRAY_BUFFER, bufferHandle); },
         [&] { context->DestroyIBKBuffer(buffer); }},
        {"texture",
         [&] {
             texture = context->CreateIBKTexImage2D();
             textureHandle = texture->GetBKTexture();
         },
         [&] { bkBindTexture(BK_TEXTURE_2D, textureHandle); },
         [&] { context->DestroyIBKTexImage2D(texture); }},
        {"shader",
         [&] {
             shader = context->CreateIBKShader(IBKShader::kType_Ray);
             shaderHandle = shader->GetBKShader();
         },
         [&] {
             BKint status = 0;
             // There is no binding for a shader, so a status query serves as the probe. Its value
             // is ignored; only the error register counts.
             bkGetShaderiv(shaderHandle, BK_COMPILE_STATUS, &status);
         },
         [&] { context->DestroyIBKShader(shader); }},
        {"program",
         [&] {
             program = context->CreateIBKProgram();
             programHandle = program->GetBKProgram();
         },
         [&] { bkProgramString(programHandle, BK_PROGRAM_NAME, "probe"); },
         [&] { context->DestroyIBKProgram(program); }},
    };
    // Two thread states times five kinds give ten rounds.
    const struct
    {
        const char* name;
        void* current;
    } threads[] = {{"another context current", otherRuntime}, {"no context current", nullptr}};
    for (const auto& thread : threads) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + thread.name);
            kind.make();
            // Checks the probe itself: it must pass while the object lives, or the error expected
            // after the delete would prove nothing.
            kind.probe();
            ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
            std::thread([&] {
                // A failed ASSERT leaves only this lambda, so the thread still ends and can be
                // joined.
                ASSERT_NE(BeamkitSetCurrentContext(thread.current), 0);
                kind.end();
                EXPECT_EQ(BeamkitGetCurrentContext(), thread.current) << "the thread's context is left as it was";
                // Errors are kept per context, so with none current there is no register to read.
                if (thread.current) {
                    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "nothing was asked of the other context";
                    // This primitive has the same number as the deleted one. A delete sent to the
                    // wrong context would have hit it, and the bind would fail.
                    EXPECT_TRUE(otherPrimitive->Bind()) << "the other context's primitive lives";
                }
            }).join();
            kind.probe();
            EXPECT_NE(bkGetError(), BKenum{BK_NO_ERROR}) << "deleted in its own context";
            // The bindings are put back to none before the next round, and the register must be
            // clean so that one kind's error is not taken for another's.
            bkBindPrimitive(BK_PRIMITIVE, 0);
            bkBindBuffer(BK_ARRAY_BUFFER, nullptr);
            bkBindTexture(BK_TEXTURE_2D, nullptr);
            ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        }
    }
    // The other context has to outlive its primitive, so the primitive goes first, with its own
    // context current.
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(other));
    other->DestroyIBKPrimitive(otherPrimitive);
    EXPECT_TRUE(GetMgrBeamkit()->DestroyBeamkitContext(other));
    ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
}

}
}
