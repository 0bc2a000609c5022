// bkRenderFrame, the notification callback, BeamkitStopContext and per-thread contexts.

#include "Programs.h"

#include <atomic>
#include <future>
#include <thread>

namespace beamkit::testing {
namespace {

class BkFrameTest : public BkProgramTest
{
public:
    // What a frame needs: a frame buffer with an RGBA float attachment and a frame program on
    // the default primitive.
    void SetUpFrame()
    {
        BKtexture t = NewAttachmentTexture(4, 4, pixels);
        BKframebuffer f = nullptr;
        bkGenFramebuffers(1, &f);
        bkBindFramebuffer(BK_FRAMEBUFFER, f);
        bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, t, 0);
        bkBindPrimitive(BK_PRIMITIVE, 0);
        bkUseProgram(FrameProgram());
        bkViewport(0, 0, 4, 4);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    }

    std::vector<float> pixels;
};

TEST_F(BkFrameTest, ValidFrameRendersAndCounts)
{
    SetUpFrame();
    bkRenderFrame();
    bkRenderFrame();
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    BKint frames = 0;
    bkGetIntegerv(BK_STAT_FRAMES_RENDERED, &frames);
    EXPECT_EQ(frames, 2);
    EXPECT_TRUE(notes.empty());
}

TEST_F(BkFrameTest, StateAFrameCannotRunWith)
{
    struct Broken { const char* name; std::function<void(BkFrameTest&)> breakIt; };
    const Broken cases[] = {
        {"no frame buffer", [](BkFrameTest&) { bkBindFramebuffer(BK_FRAMEBUFFER, nullptr); }},
        {"no program on the default primitive", [](BkFrameTest&) { bkUseProgram(nullptr); }},
        {"a ray program on the default primitive", [](BkFrameTest& t) { bkUseProgram(t.SurfaceProgram()); }},
        {"an attachment that is not RGBA float", [](BkFrameTest& t) {
             BKtexture small = t.NewTexture();
             bkBindTexture(BK_TEXTURE_2D, small);
             bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGB, 1, 1, 0, BK_RGB, BK_UNSIGNED_BYTE, nullptr);
             bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0 + 1, BK_TEXTURE_2D, small, 0);
         }},
    };
    for (const Broken& b : cases) {
        SetUpFrame();
        b.breakIt(*this);
        ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << b.name;
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), BKenum{BK_INVALID_OPERATION}) << b.name;
    }
}

TEST_F(BkFrameTest, PendingErrorGoesToTheCallbackAndTheFrameReportsOnlyItsOwn)
{
    SetUpFrame();
    bkFrontFace(0x1234); // an error nobody reads, as after calls whose callers never check
    bkRenderFrame();
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "the frame itself went well";
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, BKenum{BK_INVALID_ENUM});
    EXPECT_NE(notes[0].text.find("bkFrontFace"), std::string::npos) << notes[0].text;
    bkRenderFrame();
    EXPECT_EQ(notes.size(), 1u) << "handed over once";
}

TEST_F(BkFrameTest, ContextWithoutCallbackStillClearsPendingErrors)
{
    BKcontext quiet = BeamkitCreateContext(nullptr, nullptr, nullptr);
    ASSERT_NE(BeamkitSetCurrentContext(quiet), 0);
    SetUpFrame();
    bkFrontFace(0x1234);
    bkRenderFrame();
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    BeamkitDestroyContext(quiet);
    ASSERT_NE(BeamkitSetCurrentContext(context), 0);
}

void DestroyOwnContext(BKenum, BKint, BKint, const BKchar*, void* user)
{
    BeamkitDestroyContext(*static_cast<BKcontext*>(user));
}

TEST_F(BkFrameTest, CallbackThatDestroysItsContextInsideAFrame)
{
    BKcontext victim = nullptr;
    victim = BeamkitCreateContext(nullptr, &DestroyOwnContext, &victim);
    ASSERT_NE(BeamkitSetCurrentContext(victim), 0);
    SetUpFrame();
    bkFrontFace(0x1234);
    bkRenderFrame(); // hands the pending error to the callback, which destroys the context
    EXPECT_EQ(BeamkitSetCurrentContext(victim), 0);
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "no context is current any more";
    ASSERT_NE(BeamkitSetCurrentContext(context), 0);
}

struct StopRequest
{
    BKcontext context;
    int hookRuns = 0;
};

// Runs inside bkRenderFrame: another thread stops the context while the frame is in progress.
void StopFromAnotherThread(void* user)
{
    auto* request = static_cast<StopRequest*>(user);
    ++request->hookRuns;
    std::thread([ctx = request->context] { BeamkitStopContext(ctx); }).join();
}

TEST_F(BkFrameTest, StopFromAnotherThreadEndsTheFrameWithFrameStopped)
{
    SetUpFrame();
    StopRequest request{context};
    bkTestSetFrameHook(&StopFromAnotherThread, &request);
    bkRenderFrame();
    EXPECT_EQ(request.hookRuns, 1);
    EXPECT_EQ(bkGetError(), BKenum{BK_FRAME_STOPPED});
    bkTestSetFrameHook(nullptr, nullptr);
    bkRenderFrame();
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << "the stop ended that frame only";
    BKint frames = 0;
    bkGetIntegerv(BK_STAT_FRAMES_RENDERED, &frames);
    EXPECT_EQ(frames, 1);
}

TEST_F(BkFrameTest, StopOutsideAFrameIsForgotten)
{
    SetUpFrame();
    BeamkitStopContext(context);
    BeamkitStopContext(nullptr);
    BeamkitStopContext(reinterpret_cast<BKcontext>(std::uintptr_t{0x10}));
    bkRenderFrame();
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

TEST_F(BkFrameTest, UnreadStoppedFrameIsHandedToTheCallbackLikeAnyOther)
{
    SetUpFrame();
    StopRequest request{context};
    bkTestSetFrameHook(&StopFromAnotherThread, &request);
    bkRenderFrame();
    bkTestSetFrameHook(nullptr, nullptr);
    bkRenderFrame();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, BKenum{BK_FRAME_STOPPED});
    EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
}

// ------------------------------------------------------------------------------------------------
TEST_F(BkRuntimeTest, CurrentContextIsPerThread)
{
    BKbuffer b = NewBuffer();
    bkBindBuffer(BK_ARRAY_BUFFER, b);
    std::async(std::launch::async, [] {
        // No context is current here: calls do nothing and answer their defaults.
        EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), nullptr);
        bkBindBuffer(0x1234, nullptr);
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        EXPECT_EQ(bkGetString(BK_VERSION), nullptr);
    }).get();
    EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), b);

    std::async(std::launch::async, [&] {
        ASSERT_NE(BeamkitSetCurrentContext(context), 0);
        EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), b) << "one context shared by two threads";
        bkBindBuffer(BK_ARRAY_BUFFER, nullptr);
    }).get();
    EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), nullptr);
}

TEST_F(BkRuntimeTest, ContextDestroyedWhileCurrentOnAnotherThread)
{
    BKcontext doomed = BeamkitCreateContext(nullptr, nullptr, nullptr);
    ASSERT_NE(doomed, nullptr);
    std::promise<void> madeCurrent, destroyed;
    auto worker = std::async(std::launch::async, [&] {
        EXPECT_NE(BeamkitSetCurrentContext(doomed), 0);
        BKbuffer b = nullptr;
        bkGenBuffers(1, &b);
        madeCurrent.set_value();
        destroyed.get_future().wait();
        // The handle is gone: calls do nothing, nothing crashes.
        bkBindBuffer(BK_ARRAY_BUFFER, b);
        EXPECT_EQ(bkGetBuffer(BK_ARRAY_BUFFER_BINDING), nullptr);
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        EXPECT_EQ(BeamkitSetCurrentContext(doomed), 0);
    });
    madeCurrent.get_future().wait();
    EXPECT_NE(BeamkitDestroyContext(doomed), 0);
    destroyed.set_value();
    worker.get();
    EXPECT_EQ(BeamkitDestroyContext(doomed), 0) << "a second destroy is refused";
}

TEST(BkContexts, LifecycleAndHostileHandles)
{
    EXPECT_EQ(BeamkitSetCurrentContext(reinterpret_cast<BKcontext>(std::uintptr_t{0x20})), 0);
    EXPECT_EQ(BeamkitDestroyContext(nullptr), 0);

    const BKint64 attributes[] = {9, 1, 6, 1, 10, 1, 12, 1, 0x7FFF0001, 42, 0};
    BKcontext c = BeamkitCreateContext(attributes, nullptr, nullptr);
    ASSERT_NE(c, nullptr) << "unknown keys are ignored";
    EXPECT_NE(BeamkitSetCurrentContext(c), 0);
    EXPECT_EQ(api::Context::Current()->attributes.size(), 5u);
    EXPECT_EQ(api::Context::Current()->attributes.back(), (std::pair<BKint64, BKint64>{0x7FFF0001, 42}));
    EXPECT_NE(BeamkitSetCurrentContext(nullptr), 0) << "no context current";
    EXPECT_EQ(bkGetString(BK_VERSION), nullptr);
    EXPECT_NE(BeamkitDestroyContext(c), 0);
    EXPECT_EQ(BeamkitSetCurrentContext(c), 0);

    bkTestFailAllocations(1);
    EXPECT_EQ(BeamkitCreateContext(nullptr, nullptr, nullptr), nullptr);
    bkTestFailAllocations(0);
}

}
}
