/*
 * Tests the event manager by what shows from outside: the order in which events are handled and
 * deleted, the waits it asks for, the frames and restarts it asks of a fake server, and its
 * counters. Many tests build a Fixture, post TestEvents through it and run a cycle with Process.
 * Events and handlers write to one shared Log, so a single list of lines proves the order. Whether
 * a post is applied at once or queued depends on the server's state and frameInProgress, which a
 * test sets before posting. Settings come from environment variables, set before Init and unset
 * afterwards so that they don't reach later tests.
 */
#include "server/engine/events/Events.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/events/tests/EventTestFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using namespace EventTesting;

namespace {

// Fixture::Make and the threaded test choose the effect class by comparing addresses with these
// objects, so pass the constants themselves: a copy of kQuiet would be posted as class 1.
const EventName kQuiet("TestQuiet");   // no image change
const EventName kChange("TestChange"); // immediate
const EventName kShape("TestShape");   // geometry
const EventName kSize("TestSize");     // immediate, coalescable
const EventName kLonely("TestLonely"); // never has a handler

// An event that says when it is deleted.
class TestEvent : public IEvent
{
public:
    TestEvent(Log& log, const EventName& name, int effectClass, int id, bool coalescable = false)
        : log(log), name(name), effectClass(effectClass), id(id), coalescable(coalescable)
    {
    }
    // The deletion line is how the tests see ownership end, so the Log must outlive every event,
    // including those still queued when a manager goes away.
    ~TestEvent() override { log.Add("deleted " + Tag()); }
    EventName GetName() const override { return name; }
    int GetEffectClass() const override { return effectClass; }
    bool IsCoalescable() const override { return coalescable; }
    // Drops the first four characters, the "Test" prefix: "TestSize" with id 2 gives "Size2". A
    // name shorter than that would be read past its end.
    std::string Tag() const { return std::string(name.text + 4) + std::to_string(id); }

    Log& log;
    EventName name;
    int effectClass;
    int id;
    bool coalescable;
};

// Logs the event's tag and then runs an optional extra step, which lets a test post, measure or
// take locks from inside a handler.
class TagHandler : public IEventHandler
{
public:
    explicit TagHandler(Log& log, std::function<void(TestEvent&)> also = {}) : log(log), also(std::move(also)) {}
    bool Handle(IEvent* event) override
    {
        // The cast is unchecked, so register this handler only for names that are posted as
        // TestEvents.
        auto& e = static_cast<TestEvent&>(*event);
        log.Add("handled " + e.Tag());
        // Runs after the log line, so whatever the extra step causes is listed behind "handled".
        if (also)
            also(e);
        return true;
    }
    const char* GetName() const override { return "TagHandler"; }
    Log& log;
    std::function<void(TestEvent&)> also;
};

// Members are destroyed in reverse order, so log must stay first: the server and the handler refer
// to it, and events deleted late still write to it.
struct Fixture
{
    Log log;
    FakeServer server{log};
    std::vector<int> waits;
    std::function<void()> duringWait;
    // Stands in for the timed wait: it records the milliseconds and returns without sleeping. A
    // test sets duringWait to act as another thread would in the middle of a quiet period.
    MgrEvents events{[this](int ms) {
        waits.push_back(ms);
        if (duringWait) {
            // Moved out and cleared before the call because the work may set duringWait for the
            // next wait. Clearing it afterwards would lose that, and calling it in place would
            // replace a function while it runs.
            auto work = std::move(duringWait);
            duringWait = nullptr;
            work();
        }
        return true;
    }};
    TagHandler handler{log};

    explicit Fixture(bool registerHandlers = true)
    {
        events.Init(&server);
        // kLonely is left out on purpose, so that its events reach the queue with no handler to
        // take them.
        if (registerHandlers)
            for (const EventName* name : {&kQuiet, &kChange, &kShape, &kSize})
                events.RegisterHandler(&handler, *name);
    }
    // The caller owns the returned event until a successful PostEvent takes it over.
    TestEvent* Make(const EventName& name, int id)
    {
        // kQuiet gives 0, kShape gives 2 and everything else 1, so kSize is class 1 and differs
        // from kChange only in being coalescable.
        const int cls = &name == &kQuiet ? 0 : &name == &kShape ? 2 : 1;
        return new TestEvent(log, name, cls, id, &name == &kSize);
    }
    void Post(const EventName& name, int id) { EXPECT_TRUE(events.PostEvent(Make(name, id))); }
    struct Cycle
    {
        bool applied = false, restart = false;
    };
    Cycle Process()
    {
        Cycle c;
        EXPECT_TRUE(events.ProcessEvents(c.applied, c.restart));
        return c;
    }
};

using Lines = std::vector<std::string>;

// One scenario for a fresh Fixture: act runs first, then the log, the waits, the server's frame
// and restart counts and the queue length must all match.
struct ManagerCase
{
    const char* what;
    std::function<void(Fixture&)> act;
    Lines log;
    std::vector<int> waits;
    int frames, restarts;
    size_t queuedAfter;
};

}

TEST(MgrEvents, QueueingCoalescingImmediateApplicationAndQuietPeriod)
{
    const ManagerCase cases[] = {
        {"two coalescable events before a cycle: the first goes at posting",
         [](Fixture& f) {
             // The second post replaces the first while both are queued, so "deleted Size1" comes
             // before "cycle" and Size1 is never handled.
             f.Post(kSize, 1);
             f.Post(kSize, 2);
             f.log.Add("cycle");
             f.Process();
         },
         {"deleted Size1", "cycle", "handled Size2", "deleted Size2"}, {}, 0, 0, 0},
        {"a cycle of class-0 events asks no restart and opens no quiet period",
         [](Fixture& f) {
             f.Post(kQuiet, 1);
             f.Post(kQuiet, 2);
             const auto c = f.Process();
             EXPECT_TRUE(c.applied);
             EXPECT_FALSE(c.restart);
         },
         {"handled Quiet1", "deleted Quiet1", "handled Quiet2", "deleted Quiet2"}, {}, 0, 0, 0},
        {"geometry alone: one quiet period, then an empty cycle ends the call",
         [](Fixture& f) {
             f.Post(kShape, 1);
             f.Process();
         },
         {"handled Shape1", "deleted Shape1"}, {250}, 0, 0, 0},
        {"geometry with an immediate change: no quiet period",
         [](Fixture& f) {
             f.Post(kShape, 1);
             f.Post(kChange, 2);
             f.Process();
         },
         {"handled Shape1", "deleted Shape1", "handled Change2", "deleted Change2"}, {}, 0, 0, 0},
        {"class 0 while paused and idle: applied before PostEvent returns",
         [](Fixture& f) {
             f.server.state = IPrismhost::kPaused;
             f.Post(kQuiet, 1);
             f.log.Add("posted");
         },
         {"handled Quiet1", "deleted Quiet1", "posted"}, {}, 0, 0, 0},
        {"class 1 behind class 0 while idle: the class-0 events go, one frame is asked",
         [](Fixture& f) {
             // These two stay queued because the server isn't paused yet. The third post, made
             // while paused, applies both, then stops at the class-1 event, which stays queued for
             // the frame it asked for.
             f.Post(kQuiet, 1);
             f.Post(kQuiet, 2);
             f.server.state = IPrismhost::kPaused;
             f.Post(kChange, 3);
         },
         {"handled Quiet1", "deleted Quiet1", "handled Quiet2", "deleted Quiet2", "RenderFrame running"}, {}, 1, 0, 1},
        {"posted before any handler: deleted unapplied by the next cycle",
         [](Fixture& f) {
             f.Post(kLonely, 1);
             f.Process();
         },
         {"deleted Lonely1"}, {}, 0, 0, 0},
        {"a frame in progress: even class 0 waits for the pass",
         [](Fixture& f) {
             f.server.state = IPrismhost::kRunning;
             f.server.frameInProgress = true;
             f.Post(kQuiet, 1);
             f.log.Add("posted");
             f.Process();
         },
         {"posted", "handled Quiet1", "deleted Quiet1"}, {}, 0, 0, 0},
        {"a burst of geometry keeps the render thread waiting while it goes on",
         [](Fixture& f) {
             f.Post(kShape, 1);
             // Shape1 opens the first wait, which posts Shape2; that opens a second wait, which
             // posts Quiet3. Class 0 opens no further wait, so the list is 250, 250.
             f.duringWait = [&f] {
                 f.Post(kShape, 2);
                 f.duringWait = [&f] { f.Post(kQuiet, 3); };
             };
             f.Process();
         },
         {"handled Shape1", "deleted Shape1", "handled Shape2", "deleted Shape2", "handled Quiet3", "deleted Quiet3"},
         {250, 250}, 0, 0, 0},
        {"an immediate change during the quiet period ends it",
         [](Fixture& f) {
             f.Post(kShape, 1);
             f.duringWait = [&f] {
                 f.Post(kChange, 2);
                 // Must never run: Change2 ends the quiet period, so there is no second wait. If
                 // there were one, Shape3 would show up in the log.
                 f.duringWait = [&f] { f.Post(kShape, 3); };
             };
             f.Process();
         },
         {"handled Shape1", "deleted Shape1", "handled Change2", "deleted Change2"}, {250}, 0, 0, 0},
    };
    for (const ManagerCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.act(f);
        // Read while the fixture still lives, so the deletion of events left in the queue isn't
        // part of the expected lines.
        EXPECT_EQ(f.log.Take(), c.log);
        EXPECT_EQ(f.waits, c.waits);
        EXPECT_EQ(f.server.frames.load(), c.frames);
        EXPECT_EQ(f.server.restarts.load(), c.restarts);
        EXPECT_EQ(f.events.GetQueuedCount(), c.queuedAfter);
    }
}

// What the server asks at a frame's end: whether an event waiting for a pass changes the image.
TEST(MgrEvents, AQueuedImageChangeIsToldFromChangesThatLeaveTheImage)
{
    struct Case
    {
        const char* what;
        // In the third row the image change stands behind a class-0 event, so looking only at the
        // head of the queue would give the wrong answer.
        std::vector<const EventName*> posted;
        bool change;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"a change that leaves the image", {&kQuiet}, false},
        {"an immediate change behind it", {&kQuiet, &kChange}, true},
        {"a geometry change", {&kShape}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.server.state = IPrismhost::kRunning;
        // With a frame in progress even class-0 events stay queued, so the question is asked about
        // all that were posted.
        f.server.frameInProgress = true;
        int id = 0;
        for (const EventName* name : c.posted)
            f.Post(*name, ++id);
        EXPECT_EQ(f.events.HasQueuedImageChange(), c.change);
        f.Process();
        EXPECT_FALSE(f.events.HasQueuedImageChange()) << "applied by the pass";
    }
}

// A picture asked for after a change waits for a pass that shows it: the counts say which changes
// were posted and which a pass's pre-pass has taken up. Changes that leave the image count for
// neither, even when the idle renderer's poster applies them itself; a replaced coalescable change
// counts as posted, and the pre-pass takes up everything posted before it (the quiet period's
// rounds included).
TEST(MgrEvents, ImageChangesAreCountedWhenPostedAndWhenAPassTakesThemUp)
{
    Fixture f;
    f.server.state = IPrismhost::kRunning;
    f.server.frameInProgress = true;
    const auto counts = [&] {
        return std::make_pair(f.events.GetImageChangesPosted(), f.events.GetImageChangesTaken());
    };
    EXPECT_EQ(counts(), std::make_pair(uint64_t(0), uint64_t(0)));
    f.Post(kQuiet, 1);
    f.Post(kChange, 2);
    f.Post(kSize, 3);
    f.Post(kSize, 4);
    // Quiet1 doesn't count; Change2, Size3 and Size4 do, although Size4 replaced Size3. That makes
    // 3 posted and none taken.
    EXPECT_EQ(counts(), std::make_pair(uint64_t(3), uint64_t(0))) << "the change and both sizes";
    f.Process();
    EXPECT_EQ(counts(), std::make_pair(uint64_t(3), uint64_t(3)));

    // A geometry change opens the quiet period; one posted during it is taken up by the same pass.
    f.Post(kShape, 5);
    // Shape5 and Change6 raise the posted count from 3 to 5, and the single Process call takes up
    // both.
    f.duringWait = [&] { f.Post(kChange, 6); };
    f.Process();
    EXPECT_EQ(counts(), std::make_pair(uint64_t(5), uint64_t(5)));

    // The idle renderer: a change that leaves the image is applied by its poster and counts for
    // nothing; an image change waits for the frame it starts.
    f.server.frameInProgress = false;
    f.Post(kQuiet, 7);
    f.Post(kChange, 8);
    // Quiet7 was applied by its poster and left both counts alone. Change8 is posted but not
    // taken, hence 6 against 5.
    EXPECT_EQ(counts(), std::make_pair(uint64_t(6), uint64_t(5)));
    f.server.frameInProgress = true;
    f.Process();
    EXPECT_EQ(counts(), std::make_pair(uint64_t(6), uint64_t(6)));
}

TEST(MgrEvents, CycleOutputsTellWhatWasAppliedAndWhetherToRestart)
{
    struct Case
    {
        std::vector<const EventName*> posted;
        // An event without a handler is deleted but doesn't count as applied, so kLonely alone
        // leaves both false. Classes 1 and 2 ask for a restart, class 0 doesn't.
        bool applied, restart;
    } cases[] = {
        {{}, false, false},
        {{&kLonely}, false, false},
        {{&kQuiet}, true, false},
        {{&kQuiet, &kChange}, true, true},
        {{&kShape}, true, true},
        {{&kLonely, &kShape}, true, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        int id = 0;
        for (const EventName* name : c.posted)
            f.Post(*name, ++id);
        // The outputs cover the whole call, not its last round: after kShape the quiet period ends
        // in an empty round, yet both stay true.
        const auto cycle = f.Process();
        EXPECT_EQ(cycle.applied, c.applied) << c.posted.size();
        EXPECT_EQ(cycle.restart, c.restart) << c.posted.size();
    }
}

TEST(MgrEvents, WithoutQuietPeriodGeometryDuringAFrameRestartsAtOnce)
{
    // Set before the Fixture is built, since its constructor calls Init, and removed right after;
    // the manager keeps the value it read.
    setenv("KVSKU_QUIET_PERIOD_ENABLE", "0", 1);
    Fixture f;
    unsetenv("KVSKU_QUIET_PERIOD_ENABLE");
    ASSERT_FALSE(f.events.IsQuietPeriodEnabled());
    f.server.state = IPrismhost::kRunning;
    f.server.frameInProgress = true;
    f.Post(kShape, 1);
    EXPECT_EQ(f.server.restarts.load(), 1);
    f.Post(kQuiet, 2);
    EXPECT_EQ(f.server.restarts.load(), 1) << "class 0 never restarts";
    f.Process();
    EXPECT_TRUE(f.waits.empty());
}

TEST(MgrEvents, EnvironmentSetsLoggingAndTheQuietPeriod)
{
    struct Case
    {
        // A leading 0 switches the quiet period off: "0" and "01" do, while "yes" and an unset
        // variable leave it on.
        const char* enable;
        // Taken up only while the quiet period is on: "40" next to enable "0" still gives the
        // default 250. Text that is no number gives 0, as "abc" shows.
        const char* duration;
        // Only the exact text "1" turns this on; "1x" doesn't.
        const char* logging;
        // Looser than the quiet-period logging: "10" turns it on as well, "0" and "x" don't.
        const char* receive;
        bool quietOn;
        int ms;
        bool quietLogging;
        bool receiveLogging;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, true, 250, false, false},
        {"1", "40", "1", "1", true, 40, true, true},
        {"0", "40", "1", "0", false, 250, false, false},
        {"yes", "abc", "0", "10", true, 0, false, true},
        {"01", nullptr, "1x", "x", false, 250, false, false},
    };
    // Null removes the variable rather than skipping it, so a value from the row before can't
    // carry over.
    auto set = [](const char* variable, const char* value) {
        if (value)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    };
    for (const Case& c : cases) {
        set("KVSKU_QUIET_PERIOD_ENABLE", c.enable);
        set("KVSKU_QUIET_PERIOD_DURATION", c.duration);
        set("KVSKU_QUIET_PERIOD_LOGGING", c.logging);
        set("KVSKU_EVENT_RECEIVE_LOGGING", c.receive);
        Log log;
        FakeServer server(log);
        MgrEvents events;
        ASSERT_TRUE(events.Init(&server));
        EXPECT_EQ(events.IsQuietPeriodEnabled(), c.quietOn) << c.enable;
        EXPECT_EQ(events.GetQuietPeriodMs(), c.ms) << c.duration;
        EXPECT_EQ(events.IsQuietPeriodLogging(), c.quietLogging);
        EXPECT_EQ(events.IsReceiveLogging(), c.receiveLogging);
    }
    for (const char* v : {"KVSKU_QUIET_PERIOD_ENABLE", "KVSKU_QUIET_PERIOD_DURATION", "KVSKU_QUIET_PERIOD_LOGGING",
                          "KVSKU_EVENT_RECEIVE_LOGGING"})
        unsetenv(v);
    MgrEvents events;
    EXPECT_FALSE(events.Init(nullptr));
}

// What the queued scene changes hold counts from their posting until each was applied and deleted
// (a sync's meshes wait for its end; the receiving end bounds them with its queue); a coalesced
// event leaves with its replacement, and the counter the server shares takes over what is queued.
TEST(MgrEvents, HeldBytesCountTheEventsNotYetApplied)
{
    Fixture f;
    // TestEvent doesn't override GetHeldBytes, so each one counts as this base size.
    const uint64_t one = IEvent::kEventBytes;
    f.Post(kShape, 1);
    f.Post(kChange, 2);
    f.Post(kSize, 3);
    f.Post(kSize, 4);
    EXPECT_EQ(f.events.GetHeldBytes(), 3 * one) << "the first size event was replaced";
    // Starts at 1000 to stand for bytes counted by others: the manager must add its share and
    // later take off only that, never overwrite the value.
    auto shared = std::make_shared<std::atomic<uint64_t>>(1000);
    f.events.SetHeldBytesCounter(shared);
    EXPECT_EQ(shared->load(), 1000 + 3 * one);
    EXPECT_EQ(f.events.GetHeldBytes(), 1000 + 3 * one);
    std::vector<uint64_t> during;
    // Samples the counter inside each handler. The event being handled is still included, so
    // Shape1 sees three shares, Change2 two and Size4 one.
    f.handler.also = [&](TestEvent&) { during.push_back(shared->load()); };
    f.Process();
    EXPECT_EQ(during, (std::vector<uint64_t>{1000 + 3 * one, 1000 + 2 * one, 1000 + one}))
        << "each counts until it was applied";
    EXPECT_EQ(shared->load(), 1000u);

    // Allocated on the heap so the test can choose the moment of destruction and read the counter
    // afterwards, with one event still queued.
    auto* owner = new MgrEvents([](int) { return true; });
    owner->Init(&f.server);
    owner->SetHeldBytesCounter(shared);
    owner->PostEvent(f.Make(kShape, 5));
    EXPECT_EQ(shared->load(), 1000 + one);
    delete owner;
    EXPECT_EQ(shared->load(), 1000u) << "what a deleted manager held is given back";
}

TEST(MgrEvents, AMeshEventHoldsItsArrays)
{
    HostMesh mesh = EventPrimitiveMesh::Allocate(1, 100, 90, 50, 2);
    // Only the first partition gets indices: 30 of 4 bytes add 120. The second partition adds just
    // its own record.
    mesh.partitions[0].indexCount = 30;
    mesh.partitions[0].indices = new int32_t[30];
    EventNewPrimitiveMesh event(mesh);
    EXPECT_EQ(event.GetHeldBytes(),
              IEvent::kEventBytes + 12 * (100 + 90 + 2 * 50) + 2 * sizeof(HostMeshPartition) + 4 * 30);
    HostMaterial material;
    material.name = std::string(1000, 'n');
    // A lower bound, because a std::string may reserve more room than its length.
    EXPECT_GE(EventNewMaterial(material).GetHeldBytes(), IEvent::kEventBytes + 1000);
}

TEST(MgrEvents, ANameWhoseHashBelongsToAnotherIsRefused)
{
    Fixture f;
    EventName forged("TestForged");
    // Same hash as kQuiet, which the Fixture has registered, but different text: a lookup by hash
    // alone would mix the two up.
    forged.hash = kQuiet.hash;
    EXPECT_FALSE(f.events.RegisterHandler(&f.handler, forged));
    // Lives on the stack, which works only because a refused PostEvent neither keeps nor deletes
    // the event.
    TestEvent event(f.log, forged, 0, 1);
    EXPECT_FALSE(f.events.PostEvent(&event)) << "the event stays the caller's";
    EXPECT_EQ(f.events.GetQueuedCount(), 0u);
    // The same text from another place is the same name.
    static const char copy[] = "TestQuiet";
    EXPECT_TRUE(f.events.RegisterHandler(&f.handler, EventName(copy)));
}

TEST(MgrEvents, ObserversSeeEveryEventBeforeItsHandlers)
{
    Fixture f;
    RecordingHandler observer(f.log, "observed");
    f.events.RegisterHandler(&observer, kEventNameObserver);
    f.Post(kShape, 1);
    f.Post(kLonely, 2);
    f.Process();
    // The observer also gets Lonely2, which no handler takes, and still sees it before it is
    // deleted.
    EXPECT_EQ(f.log.Take(), (Lines{"observed TestShape", "handled Shape1", "deleted Shape1", "observed TestLonely",
                                   "deleted Lonely2"}));
    f.server.state = IPrismhost::kPaused;
    f.Post(kQuiet, 3);
    EXPECT_EQ(f.log.Take(), (Lines{"observed TestQuiet", "handled Quiet3", "deleted Quiet3"}));
}

// Handlers run without the manager's lock: one that posts (as the translator's setters do) would
// otherwise hang on it.
TEST(MgrEvents, HandlersMayPostWithoutDeadlock)
{
    Fixture f;
    int chained = 0;
    TagHandler poster(f.log, [&](TestEvent& e) {
        // Event 1 posts Quiet11 and event 2 posts Quiet12. These go to the Fixture's handler,
        // which posts nothing, so the chain ends there.
        if (e.id < 3)
            f.Post(kQuiet, 10 + e.id), ++chained;
    });
    const EventName kPoster("TestPoster");
    f.events.RegisterHandler(&poster, kPoster);
    f.events.PostEvent(new TestEvent(f.log, kPoster, 0, 1));
    f.Process();
    EXPECT_EQ(chained, 1);
    EXPECT_EQ(f.events.GetQueuedCount(), 1u) << "posted during the cycle: the next cycle's";
    // While idle the nested post is applied after the outer event, in posting order.
    f.server.state = IPrismhost::kPaused;
    // Drops the lines of the first cycle; Quiet11 is still queued and should lead the next list.
    f.log.Take();
    f.events.PostEvent(new TestEvent(f.log, kPoster, 0, 2));
    EXPECT_EQ(f.log.Take(), (Lines{"handled Quiet11", "deleted Quiet11", "handled Poster2", "deleted Poster2",
                                   "handled Quiet12", "deleted Quiet12"}));
    EXPECT_EQ(f.events.GetQueuedCount(), 0u);
}

TEST(MgrEvents, ServerPostingWithoutAManagerDeletesTheEvent)
{
    Log log;
    FakeServer server(log);
    // Unlike PostEvent, PostServerEvent takes the event over even when it fails, so the caller
    // must not touch it again.
    EXPECT_FALSE(PostServerEvent(&server, new TestEvent(log, kQuiet, 0, 1)));
    EXPECT_EQ(log.Take(), Lines{"deleted Quiet1"});
    EXPECT_FALSE(PostServerEvent(nullptr, new TestEvent(log, kQuiet, 0, 2)));
    EXPECT_EQ(log.Take(), Lines{"deleted Quiet2"});
    MgrEvents events;
    events.Init(&server);
    server.events = &events;
    EXPECT_TRUE(PostServerEvent(&server, new TestEvent(log, kQuiet, 0, 3)));
    EXPECT_EQ(events.GetQueuedCount(), 1u);
}

// A poster of every class, the render thread cycling through quiet periods with the controller's
// state lock held, and a third thread pausing, resuming and saving must all finish: no handler,
// RenderFrame or RequireRestart may run under the events lock. Meant for ThreadSanitizer too.
TEST(MgrEvents, ThreadsPostingRenderingAndControllingEndWithoutDeadlock)
{
    Log log;
    FakeServer server(log);
    server.state = IPrismhost::kRunning;
    MgrEvents events([](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    });
    // A wait of 1 ms, since this manager's callback really sleeps and the render thread holds the
    // state lock during it.
    setenv("KVSKU_QUIET_PERIOD_DURATION", "1", 1);
    events.Init(&server);
    unsetenv("KVSKU_QUIET_PERIOD_DURATION");
    // Atomic because handlers run on the render thread and, for class 0 while idle, on whichever
    // thread posts.
    std::atomic<int> handled{0};
    // A handler that takes the state lock, as world changes reach the render controller.
    TagHandler handler(log, [&](TestEvent&) {
        // The render thread already holds this lock when ProcessEvents calls the handler, so the
        // mutex has to be recursive.
        std::lock_guard<std::recursive_mutex> guard(server.stateLock);
        ++handled;
    });
    // The class-0 handler runs on the posting thread while idle and saves, as EventSaveImage does.
    TagHandler saver(log, [&](TestEvent&) {
        server.SaveImage("/tmp/none.png", 1, false);
        ++handled;
    });
    for (const EventName* name : {&kChange, &kShape, &kSize})
        events.RegisterHandler(&handler, *name);
    events.RegisterHandler(&saver, kQuiet);

    constexpr int kPosts = 400;
    std::atomic<bool> posting{true};
    std::thread poster([&] {
        const EventName* names[] = {&kQuiet, &kChange, &kShape, &kSize};
        for (int i = 0; i < kPosts; ++i) {
            const EventName& name = *names[i % 4];
            events.PostEvent(new TestEvent(log, name, &name == &kQuiet ? 0 : &name == &kShape ? 2 : 1, i,
                                           &name == &kSize));
            if (i % 16 == 0)
                std::this_thread::yield();
        }
        posting = false;
    });
    std::thread render([&] {
        // Frames begin and end; each pass's pre-pass processes holding the state lock.
        while (posting || events.GetQueuedCount() > 0) {
            {
                std::lock_guard<std::recursive_mutex> guard(server.stateLock);
                server.frameInProgress = true;
                bool applied = false, restart = false;
                events.ProcessEvents(applied, restart);
                if (restart)
                    server.RequireRestart();
            }
            server.frameInProgress = false;
            std::this_thread::yield();
        }
    });
    std::thread control([&] {
        while (posting) {
            server.PauseRenderer();
            // Makes a second posting thread, so class-0 events may also be applied here, at the
            // same time as the poster's.
            events.PostEvent(new TestEvent(log, kQuiet, 0, -1));
            server.ResumeRenderer();
            server.SaveImage("/tmp/none.png", 1, false);
            std::this_thread::yield();
        }
    });
    poster.join();
    control.join();
    render.join();
    bool applied = false, restart = false;
    // The render thread may find the queue empty and stop just before the control thread's last
    // post, so one more cycle clears what is left.
    events.ProcessEvents(applied, restart);
    EXPECT_EQ(events.GetQueuedCount(), 0u);
    // Each of the four names gets 100 of the 400 posts and only the kSize ones can be replaced
    // unhandled, so a bound of 200 leaves room whatever the timing.
    EXPECT_GT(handled.load(), kPosts / 2);
}
