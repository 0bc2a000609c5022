// bkRenderFrame, the notification callback, BeamkitStopContext and per-thread contexts.

#include "Programs.h"
#include "rt/Renderer.h"
#include "testsupport/Mappings.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace beamkit::testing {
namespace {

class BkFrameTest : public BkProgramTest
{
public:
    // What a frame needs: a frame buffer with an RGBA float attachment of `size` x `size` and a
    // frame program on the default primitive.
    void SetUpFrame(int size = 4)
    {
        BKtexture t = NewAttachmentTexture(size, size, pixels);
        BKframebuffer f = nullptr;
        bkGenFramebuffers(1, &f);
        bkBindFramebuffer(BK_FRAMEBUFFER, f);
        bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, t, 0);
        bkBindPrimitive(BK_PRIMITIVE, 0);
        bkUseProgram(FrameProgram());
        bkViewport(0, 0, size, size);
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

// The threads that render tiles, other than the frame's own, by kernel thread id.
struct TileThreads
{
    std::mutex lock;
    std::set<long> ids;
    long caller = 0;

    static void Hook(void* user)
    {
        auto* self = static_cast<TileThreads*>(user);
        const long id = ::syscall(SYS_gettid);
        // Long enough that the workers take tiles of their own.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard<std::mutex> hold(self->lock);
        if (id != self->caller)
            self->ids.insert(id);
    }
};

// The kernel thread ids of this process's threads.
std::set<long> ThreadsOfThisProcess()
{
    std::set<long> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(entry.path().filename().string()));
    return ids;
}

TEST_F(BkFrameTest, AContextThatEndsLeavesItsWorkersToTheNextContextsFrames)
{
    // A render session started again ends its context and makes another: the new one's frames run
    // on the workers the old one had, which the ending did not wait for.
    const auto workersOfAFrame = [this] {
        SetUpFrame(256);
        TileThreads threads;
        threads.caller = ::syscall(SYS_gettid);
        bkTestSetTileHook(&TileThreads::Hook, &threads);
        bkRenderFrame();
        bkTestSetTileHook(nullptr, nullptr);
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        return threads.ids;
    };
    ASSERT_FALSE(workersOfAFrame().empty()) << "no worker took a tile";
    // Every thread the process has once the first context rendered: its workers among them, also
    // those a busy machine left without a tile of that frame.
    const std::set<long> before = ThreadsOfThisProcess();
    ASSERT_FALSE(before.empty());
    BeamkitDestroyContext(context);
    ASSERT_NO_FATAL_FAILURE(MakeContext());
    const std::set<long> second = workersOfAFrame();
    ASSERT_FALSE(second.empty()) << "no worker took a tile";
    for (long id : second)
        EXPECT_TRUE(before.count(id)) << "thread " << id << " was started for the new context";
}

// A frame's staging is picture-sized: it lives on memory marked for huge pages, so that a context
// that ends (on the thread of the host's window) gives it back at a few hundred pages, not tens
// of thousands.
TEST_F(BkFrameTest, TheStagingOfAPictureSizedFrameIsOnHugePages)
{
    SetUpFrame(512);
    bkRenderFrame();
    ASSERT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
    ASSERT_TRUE(State().renderer);
    const float* staging = State().renderer->Staging(0);
    ASSERT_NE(staging, nullptr);
    const std::optional<Corvane::Testing::Mapping> mapping = Corvane::Testing::MappingOf(staging);
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(Corvane::Testing::AdvisedHuge(*mapping)) << mapping->flags;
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

TEST_F(BkFrameTest, StopBetweenFramesEndsTheNextFrameAtItsStart)
{
    struct Case { const char* name; BKcontext target; bool stops; };
    const Case cases[] = {
        {"this context", context, true},
        {"no context", nullptr, false},
        {"a handle of nothing", reinterpret_cast<BKcontext>(std::uintptr_t{0x10}), false},
    };
    for (const Case& c : cases) {
        SetUpFrame();
        BKint before = 0;
        bkGetIntegerv(BK_STAT_FRAMES_RENDERED, &before);
        std::thread([target = c.target] { BeamkitStopContext(target); }).join();
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), c.stops ? BKenum{BK_FRAME_STOPPED} : BKenum{BK_NO_ERROR}) << c.name;
        bkRenderFrame();
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR}) << c.name << ": the stop ended one frame only";
        BKint after = 0;
        bkGetIntegerv(BK_STAT_FRAMES_RENDERED, &after);
        EXPECT_EQ(after - before, c.stops ? 1 : 2) << c.name;
    }
}

// A frame program that never ends unless it is stopped.
const char* const kRunawayFrame =
    "void setup()\n{\n}\n"
    "void main()\n{\n\taccumulate(0, vec4(1.0));\n\tint i = 0;\n\twhile ((i>=0))\n\t{\n\t\ti = ((i+1)&1023);\n\t}\n}\n";

struct DestroyRace
{
    BKcontext context = nullptr;
    std::thread destroyer;
    std::atomic<bool> started{false};
};

// Inside the frame, before its work: another thread destroys the context and is left waiting
// for the lock this frame holds, its stop already requested.
void DestroyAsTheFrameStarts(BKenum, BKint, BKint, const BKchar*, void* user)
{
    auto* race = static_cast<DestroyRace*>(user);
    race->destroyer = std::thread([ctx = race->context] { BeamkitDestroyContext(ctx); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reinterpret_cast<api::Context*>(race->context)->closing && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

void FrameStarted(void* user)
{
    static_cast<DestroyRace*>(user)->started = true;
}

TEST_F(BkFrameTest, DestroyFromAnotherThreadStopsTheFrameWhichSaysSo)
{
    enum class When { BetweenFrames, AsTheFrameStarts, DuringTheFrame };
    struct Case { const char* name; When when; };
    const Case cases[] = {
        {"destroyed between frames", When::BetweenFrames},
        {"destroyed as the frame starts", When::AsTheFrameStarts},
        {"destroyed while the frame runs", When::DuringTheFrame},
    };
    for (const Case& c : cases) {
        DestroyRace race;
        race.context = BeamkitCreateContext(nullptr, c.when == When::AsTheFrameStarts ? &DestroyAsTheFrameStarts : nullptr, &race);
        ASSERT_NE(BeamkitSetCurrentContext(race.context), 0);
        SetUpFrame();
        bkUseProgram(Link({Compile(BK_FRAME_SHADER, kRunawayFrame)}));
        if (c.when == When::AsTheFrameStarts)
            bkFrontFace(0x1234); // a pending error: the callback runs as the frame starts
        if (c.when == When::DuringTheFrame)
            bkTestSetFrameHook(&FrameStarted, &race);
        // The runaway frame ends only when stopped; should the destroy fail to stop it, a late
        // stop ends the test instead of hanging it.
        std::atomic<bool> frameEnded{false}, rescued{false};
        api::Context* state = reinterpret_cast<api::Context*>(race.context);
        std::thread watchdog([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!frameEnded && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!frameEnded) {
                rescued = true;
                state->stopRequested = true;
            }
        });
        if (c.when == When::BetweenFrames)
            std::thread([ctx = race.context] { BeamkitDestroyContext(ctx); }).join();
        std::thread destroyer;
        if (c.when == When::DuringTheFrame)
            destroyer = std::thread([&race] {
                while (!race.started)
                    std::this_thread::yield();
                BeamkitDestroyContext(race.context);
            });
        bkRenderFrame();
        frameEnded = true;
        EXPECT_EQ(bkGetError(), BKenum{BK_FRAME_STOPPED}) << c.name;
        watchdog.join();
        EXPECT_FALSE(rescued) << c.name << ": the destroy did not stop the frame";
        if (destroyer.joinable())
            destroyer.join();
        if (race.destroyer.joinable())
            race.destroyer.join();
        bkTestSetFrameHook(nullptr, nullptr);
        EXPECT_EQ(BeamkitSetCurrentContext(race.context), 0) << c.name << ": the context is gone";
        EXPECT_EQ(pixels[0], 0.0f) << c.name << ": the stopped frame left the picture alone";
        ASSERT_NE(BeamkitSetCurrentContext(context), 0);
    }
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
