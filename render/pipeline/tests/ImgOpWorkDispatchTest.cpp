// The process-wide worker pool and its dispatchers.

#include "PoolTestSupport.h"

#include "platform/os/ThreadPriority.h"
#include "render/pipeline/ImgOpWorkDispatch.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/WaitUntil.h"

#include "testsupport/ThreadState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Corvane::Render {
namespace {

using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;
using Corvane::Testing::ScopedThreadedDisplay;

// Records which band ran where and what GetBand answered for it.
class RecordingUnit : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override
    {
        ++runs;
        this->index = index;
        this->count = count;
        thread = std::this_thread::get_id();
        dispatch->GetBand(index, stride, firstRow, endRow);
        if (order) {
            std::lock_guard<std::mutex> hold(*orderLock);
            order->push_back(index);
        }
    }

    int runs = 0;
    int index = -1;
    int count = 0;
    int stride = 0, firstRow = 0, endRow = 0;
    std::thread::id thread;
    std::vector<int>* order = nullptr;
    std::mutex* orderLock = nullptr;
};

struct Units
{
    explicit Units(int n) : owned(n)
    {
        for (RecordingUnit& unit : owned)
            pointers.push_back(&unit);
    }
    std::vector<RecordingUnit> owned;
    std::vector<IImgOpWorkUnit*> pointers;
};

// How many of this process's threads carry `name`.
int CountNamed(const std::string& name)
{
    return static_cast<int>(Corvane::Testing::ThreadsNamed(name).size());
}

TEST(ImgOpWorkDispatchTest, WorkerCountLeavesOneProcessorToTheCaller)
{
    const struct
    {
        int cores;
        int hyperThreaded;
        int workers;
    } cases[] = {{4, 0, 3}, {4, 4, 7}, {1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {8, 8, 15}};
    for (const auto& c : cases) {
        ProcessorInfo info{1, c.cores, c.hyperThreaded, 1};
        EXPECT_EQ(ImgOpWorkDispatch::WorkerCountFor(info), c.workers) << c.cores << "/" << c.hyperThreaded;
    }
}

TEST(ImgOpWorkDispatchTest, EnvironmentSwitchReadsDecimalZero)
{
    const struct
    {
        const char* value;
        bool threaded;
    } cases[] = {{nullptr, true}, {"1", true}, {"0", false}, {"00", false}, {"no", false}, {"2", true}};
    for (const auto& c : cases) {
        ScopedThreadedDisplay env(c.value);
        EXPECT_EQ(ImgOpWorkDispatch::ThreadedFromEnvironment(), c.threaded) << (c.value ? c.value : "unset");
    }
}

TEST(ImgOpWorkDispatchTest, SwitchedOffRunsEveryUnitInlineInOrder)
{
    ScopedThreadedDisplay env("0");
    // The first user after the switch was turned replaces the threaded pool kept from other tests.
    std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(8, 8));
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->GetNumWorkers(), 1);
    EXPECT_EQ(dispatch->GetNumProcessorPackages(), 1);
    EXPECT_FALSE(ImgOpWorkDispatch::PoolHasThreads());
    EXPECT_EQ(CountNamed("Corvane:ImgOp"), 0);

    // More units than workers still run inline: the count check belongs to the threaded pool.
    Units units(4);
    std::vector<int> order;
    std::mutex lock;
    for (RecordingUnit& unit : units.owned) {
        unit.order = &order;
        unit.orderLock = &lock;
    }
    ASSERT_TRUE(dispatch->Dispatch(units.pointers.data(), 4));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (const RecordingUnit& unit : units.owned) {
        EXPECT_EQ(unit.thread, std::this_thread::get_id());
        EXPECT_EQ(unit.count, 4);
    }
}

TEST(ImgOpWorkDispatchTest, BandsAlignToThePassStride)
{
    ScopedThreadedDisplay env("0"); // three bands whatever the machine
    const struct
    {
        int height;
        int pass;
        int stride;
        int rows[3][2];
    } cases[] = {
        {480, 0, 1, {{0, 160}, {160, 320}, {320, 480}}},
        {481, -2, 4, {{0, 164}, {164, 324}, {324, 484}}},
        {481, 3, 1, {{0, 161}, {161, 322}, {322, 481}}},
        {10, -3, 8, {{0, 8}, {8, 8}, {8, 16}}},
        {2, 0, 1, {{0, 1}, {1, 2}, {2, 2}}}, // more bands than rows: the last is empty
    };
    for (const auto& c : cases) {
        RecordingAssertHandler handler;
        ScopedAssertHandler scope(&handler);
        std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(16, c.height));
        dispatch->SetPass(c.pass);
        Units units(3);
        ASSERT_TRUE(dispatch->Dispatch(units.pointers.data(), 3));
        for (int b = 0; b < 3; ++b) {
            const RecordingUnit& unit = units.owned[b];
            EXPECT_EQ(unit.stride, c.stride);
            EXPECT_EQ(unit.firstRow, c.rows[b][0]) << c.height << " pass " << c.pass << " band " << b;
            EXPECT_EQ(unit.endRow, c.rows[b][1]) << c.height << " pass " << c.pass << " band " << b;
        }
        EXPECT_TRUE(handler.reports.empty());
    }
}

TEST(ImgOpWorkDispatchTest, PassStrides)
{
    EXPECT_EQ(GetPassStride(0), 1);
    EXPECT_EQ(GetPassStride(5), 1);
    EXPECT_EQ(GetPassStride(-1), 2);
    EXPECT_EQ(GetPassStride(-2), 4);
    EXPECT_EQ(GetPassStride(-3), 8);
    EXPECT_EQ(GetPassStride(-33), 2) << "the shift count is taken modulo 32";
    EXPECT_EQ(GetPassStride(ImgOpWorkDispatch::kNoPass), 1 << 30);
}

TEST(ImgOpWorkDispatchTest, FreshDispatcherState)
{
    std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(640, 480));
    EXPECT_EQ(dispatch->GetPass(), -2147483647);
    EXPECT_EQ(dispatch->GetWidth(), 640);
    EXPECT_EQ(dispatch->GetHeight(), 480);
    Rect2i full;
    full.Set(0, 0, 640, 480);
    EXPECT_EQ(dispatch->GetWorkRect(), full);
    Rect2i part;
    part.Set(10, 20, 30, 40);
    dispatch->SetWorkRect(part);
    EXPECT_EQ(dispatch->GetWorkRect(), part);
    dispatch->ResetWorkRect();
    EXPECT_EQ(dispatch->GetWorkRect(), full);

    ImgOpWorkDispatch plain;
    EXPECT_EQ(plain.GetWidth(), 0);
    EXPECT_EQ(plain.GetWorkRect().min.x, 2147483647);
    EXPECT_EQ(plain.GetWorkRect().max.y, -2147483647 - 1);
}

TEST(ImgOpWorkDispatchTest, ThreadedPoolRunsEachBandOnceOnItsWorkers)
{
    ScopedThreadedDisplay env(nullptr);
    std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(64, 64));
    const int workers = dispatch->GetNumWorkers();
    if (!ImgOpWorkDispatch::PoolHasThreads())
        GTEST_SKIP() << "no processor information on this machine";
    EXPECT_TRUE(Corvane::Testing::WaitUntil([&] { return CountNamed("Corvane:ImgOp") == workers; }))
        << "every worker carries the pool's thread name";
    ProcessorInfo info{};
    ASSERT_TRUE(GetProcessorInfo(info));
    EXPECT_EQ(workers, ImgOpWorkDispatch::WorkerCountFor(info));
    EXPECT_EQ(dispatch->GetNumProcessorPackages(), info.packageCount);

    for (int round = 0; round < 50; ++round) {
        Units units(workers);
        ASSERT_TRUE(dispatch->Dispatch(units.pointers.data(), workers));
        for (int b = 0; b < workers; ++b) {
            EXPECT_EQ(units.owned[b].runs, 1);
            EXPECT_EQ(units.owned[b].index, b);
            EXPECT_EQ(units.owned[b].count, workers);
        }
    }
    Units tooMany(workers + 1);
    EXPECT_FALSE(dispatch->Dispatch(tooMany.pointers.data(), workers + 1));
    for (const RecordingUnit& unit : tooMany.owned)
        EXPECT_EQ(unit.runs, 0);

    // One unit runs on the caller.
    Units one(1);
    ASSERT_TRUE(dispatch->Dispatch(one.pointers.data(), 1));
    EXPECT_EQ(one.owned[0].thread, std::this_thread::get_id());
}

// Waits, up to a bound, until some band of the dispatch has run on the dispatching thread.
class AwaitingCallerUnit : public RecordingUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override
    {
        if (std::this_thread::get_id() == caller)
            *callerRan = true;
        else
            sawCaller = Corvane::Testing::WaitUntil([this] { return callerRan->load(); }, std::chrono::seconds(1));
        RecordingUnit::Run(index, count, dispatch);
    }
    std::thread::id caller;
    std::atomic<bool>* callerRan = nullptr;
    bool sawCaller = true;
};

// The dispatching thread claims bands as the workers do, so that a dispatch does not wait for
// sleeping workers to wake: here every band a worker runs waits for one to run on the caller,
// and that happens although every worker is held up. Workers that are already awake may claim
// every band before the caller gets to one (a loaded machine can hold the caller back), so the
// test looks for a round in which the caller ran a band; a pool whose caller only waits never
// gives one.
TEST(ImgOpWorkDispatchTest, TheCallerClaimsBandsWhileTheWorkersWake)
{
    ScopedThreadedDisplay env(nullptr);
    std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(64, 64));
    const int workers = dispatch->GetNumWorkers();
    if (!ImgOpWorkDispatch::PoolHasThreads() || workers < 2)
        GTEST_SKIP() << "no worker threads on this machine";
    bool callerHeldTheWorkersUp = false;
    for (int round = 0; round < 20 && !callerHeldTheWorkersUp; ++round) {
        std::atomic<bool> callerRan{false};
        std::vector<AwaitingCallerUnit> units(static_cast<size_t>(workers));
        std::vector<IImgOpWorkUnit*> pointers;
        for (AwaitingCallerUnit& unit : units) {
            unit.caller = std::this_thread::get_id();
            unit.callerRan = &callerRan;
            pointers.push_back(&unit);
        }
        ASSERT_TRUE(dispatch->Dispatch(pointers.data(), workers));
        bool everyBandSawTheCaller = true;
        for (int b = 0; b < workers; ++b) {
            EXPECT_EQ(units[static_cast<size_t>(b)].runs, 1) << "round " << round << ", band " << b;
            everyBandSawTheCaller = everyBandSawTheCaller && units[static_cast<size_t>(b)].sawCaller;
        }
        callerHeldTheWorkersUp = callerRan.load() && everyBandSawTheCaller;
    }
    EXPECT_TRUE(callerHeldTheWorkersUp);
}

// Records the niceness of the thread that ran it, after a pause long enough for the workers to
// take their bands.
class NicenessUnit : public IImgOpWorkUnit
{
public:
    void Run(int, int, IImgOpWorkDispatch*) override
    {
        thread = std::this_thread::get_id();
        niceness = Os::ThreadNiceness();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::thread::id thread;
    int niceness = -100;
};

TEST(ImgOpWorkDispatchTest, WorkersRunNicerThanTheCaller)
{
    // The server's window thread maps pictures too, and must not wait behind the workers' bands
    // of a large tone map for a processor; the caller's own bands keep its priority.
    ScopedThreadedDisplay env(nullptr);
    std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(64, 64));
    const int workers = dispatch->GetNumWorkers();
    if (!ImgOpWorkDispatch::PoolHasThreads() || workers < 2)
        GTEST_SKIP() << "no worker threads on this machine";
    const int caller = Os::ThreadNiceness();
    const int expected = std::min(Os::ThreadNiceness(::getpid()) + Os::kBackgroundWorkerNiceness, 19);
    std::vector<NicenessUnit> units(static_cast<size_t>(workers));
    std::vector<IImgOpWorkUnit*> pointers;
    for (NicenessUnit& unit : units)
        pointers.push_back(&unit);
    ASSERT_TRUE(dispatch->Dispatch(pointers.data(), workers));
    int onWorkers = 0;
    for (const NicenessUnit& unit : units) {
        if (unit.thread == std::this_thread::get_id()) {
            EXPECT_EQ(unit.niceness, caller);
        } else {
            ++onWorkers;
            EXPECT_EQ(unit.niceness, expected);
        }
    }
    EXPECT_GT(onWorkers, 0);
}

class AlongsideUnit : public RecordingUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override
    {
        started = true;
        RecordingUnit::Run(index, count, dispatch);
    }
    std::atomic<bool> started{false};
};

// Waits, up to a bound, until the caller's share has begun.
class WaitingUnit : public RecordingUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override
    {
        if (alongside)
            sawAlongside = Corvane::Testing::WaitUntil([this] { return alongside->started.load(); });
        RecordingUnit::Run(index, count, dispatch);
    }
    const AlongsideUnit* alongside = nullptr;
    bool sawAlongside = false;
};

// The caller's own share runs once on the caller, as band `count`, while the workers run the
// units (each of which waits for it to begin; the caller claims what they left once its share is
// done); switched off, after the units, in order. Refused with the dispatch when there are more
// units than workers.
TEST(ImgOpWorkDispatchTest, DispatchAlongsideRunsTheCallersShareWithTheWorkers)
{
    for (const char* mode : {static_cast<const char*>(nullptr), "0"}) {
        ScopedThreadedDisplay env(mode);
        const std::string what = mode ? "switched off" : "threaded";
        ImgOpWorkDispatch dispatch(16, 16);
        const int n = dispatch.GetNumWorkers();
        const bool together = ImgOpWorkDispatch::PoolHasThreads() && n > 1;
        std::vector<int> order;
        std::mutex orderLock;
        AlongsideUnit alongside;
        alongside.order = &order;
        alongside.orderLock = &orderLock;
        std::vector<WaitingUnit> units(static_cast<size_t>(n));
        std::vector<IImgOpWorkUnit*> pointers;
        for (WaitingUnit& unit : units) {
            unit.alongside = together ? &alongside : nullptr;
            unit.order = &order;
            unit.orderLock = &orderLock;
            pointers.push_back(&unit);
        }
        ASSERT_TRUE(dispatch.DispatchAlongside(pointers.data(), n, &alongside)) << what;
        EXPECT_EQ(alongside.runs, 1) << what;
        EXPECT_EQ(alongside.index, n) << what;
        EXPECT_EQ(alongside.count, n) << what;
        EXPECT_EQ(alongside.firstRow, alongside.endRow) << what << ": no band of its own";
        EXPECT_EQ(alongside.thread, std::this_thread::get_id()) << what;
        for (int b = 0; b < n; ++b) {
            EXPECT_EQ(units[static_cast<size_t>(b)].runs, 1) << what;
            EXPECT_EQ(units[static_cast<size_t>(b)].index, b) << what;
            if (together) {
                EXPECT_TRUE(units[static_cast<size_t>(b)].sawAlongside) << what << " band " << b;
            }
        }
        if (!together) {
            std::vector<int> expected;
            for (int b = 0; b <= n; ++b)
                expected.push_back(b);
            EXPECT_EQ(order, expected) << what;
        }
        if (together) {
            Units tooMany(n + 1);
            AlongsideUnit refused;
            EXPECT_FALSE(dispatch.DispatchAlongside(tooMany.pointers.data(), n + 1, &refused));
            EXPECT_EQ(refused.runs, 0);
        }
    }
}

TEST(ImgOpWorkDispatchTest, DispatchesFromSeveralThreadsTakeTurns)
{
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(32, 32));
            const int n = dispatch->GetNumWorkers();
            for (int round = 0; round < 100; ++round) {
                Units units(n);
                if (!dispatch->Dispatch(units.pointers.data(), n))
                    ++failures;
                for (const RecordingUnit& unit : units.owned)
                    failures += unit.runs != 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ImgOpWorkDispatch::PoolHasThreads(), ImgOpWorkDispatch::ThreadedFromEnvironment())
        << "the pool outlives its last dispatcher";
}

TEST(ImgOpWorkDispatchTest, TheLastDispatcherLeavesThePoolsWorkersToTheNext)
{
    // A render session started again lets go of every dispatcher and makes new ones at once: the
    // workers stay, so the thread that ends the session does not wait for them to exit.
    ScopedThreadedDisplay env(nullptr);
    auto* first = CreateImgOpWorkDispatch(4, 4);
    auto* second = CreateImgOpWorkDispatch(4, 4);
    const bool threads = ImgOpWorkDispatch::PoolHasThreads();
    const int workers = threads ? first->GetNumWorkers() : 0;
    // A new pool's workers name themselves once they run.
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] { return CountNamed("Corvane:ImgOp") == workers; }));
    delete first;
    EXPECT_EQ(ImgOpWorkDispatch::PoolHasThreads(), threads) << "one user is left";
    delete second;
    EXPECT_EQ(ImgOpWorkDispatch::PoolHasThreads(), threads) << "no user is left, the workers stay";
    EXPECT_EQ(CountNamed("Corvane:ImgOp"), workers);
    std::unique_ptr<IImgOpWorkDispatch> again(CreateImgOpWorkDispatch(4, 4));
    EXPECT_EQ(ImgOpWorkDispatch::PoolHasThreads(), threads);
    EXPECT_EQ(CountNamed("Corvane:ImgOp"), workers) << "the next user started none of its own";
    Units units(again->GetNumWorkers());
    EXPECT_TRUE(again->Dispatch(units.pointers.data(), again->GetNumWorkers()));
    for (const RecordingUnit& unit : units.owned)
        EXPECT_EQ(unit.runs, 1);
}

TEST(ImgOpWorkDispatchTest, ATurnedSwitchReplacesTheKeptPoolForItsNextUser)
{
    {
        ScopedThreadedDisplay env(nullptr);
        std::unique_ptr<IImgOpWorkDispatch> threaded(CreateImgOpWorkDispatch(4, 4));
    }
    {
        ScopedThreadedDisplay env("0");
        std::unique_ptr<IImgOpWorkDispatch> inline_(CreateImgOpWorkDispatch(4, 4));
        EXPECT_FALSE(ImgOpWorkDispatch::PoolHasThreads());
        EXPECT_EQ(CountNamed("Corvane:ImgOp"), 0) << "the kept workers have ended";
        EXPECT_EQ(inline_->GetNumWorkers(), 1);
    }
}

TEST(ImgOpWorkDispatchTest, AProcessEndsWhileItsPoolIsInUse)
{
    // A program may leave its dispatchers to the end of the process (a scene built once and kept
    // for the program's life): its exit must not wait for the sleeping workers. An alarm ends a
    // child that hangs, and the test then fails instead of hanging too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            ScopedThreadedDisplay env(nullptr);
            auto* kept = CreateImgOpWorkDispatch(4, 4);
            Units units(kept->GetNumWorkers());
            kept->Dispatch(units.pointers.data(), kept->GetNumWorkers());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A unit that tries to dispatch again from inside its band.
// Workers report from their own threads at the same time.
class LockingAssertHandler : public RecordingAssertHandler
{
public:
    int Report(const char* expression, int line, const char* file, const char* message) override
    {
        std::lock_guard<std::mutex> guard(_lock);
        return RecordingAssertHandler::Report(expression, line, file, message);
    }

private:
    std::mutex _lock;
};

class NestingUnit : public IImgOpWorkUnit
{
public:
    void Run(int, int, IImgOpWorkDispatch* dispatch) override
    {
        RecordingUnit inner;
        IImgOpWorkUnit* units[] = {&inner, &inner};
        const int count = std::min(2, dispatch->GetNumWorkers());
        nestedResult = dispatch->Dispatch(units, count);
        innerRuns = inner.runs;
    }
    std::atomic<bool> nestedResult{true};
    int innerRuns = -1;
};

TEST(ImgOpWorkDispatchTest, NestedDispatchIsRefused)
{
    for (const char* mode : {static_cast<const char*>(nullptr), "0"}) {
        ScopedThreadedDisplay env(mode);
        LockingAssertHandler handler;
        ScopedAssertHandler scope(&handler);
        std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(4, 4));
        const int n = std::min(2, dispatch->GetNumWorkers());
        std::vector<NestingUnit> units(n);
        std::vector<IImgOpWorkUnit*> pointers;
        for (NestingUnit& unit : units)
            pointers.push_back(&unit);
        ASSERT_TRUE(dispatch->Dispatch(pointers.data(), n));
        for (const NestingUnit& unit : units) {
            EXPECT_FALSE(unit.nestedResult) << (mode ? mode : "threaded");
            EXPECT_EQ(unit.innerRuns, 0);
        }
        EXPECT_FALSE(handler.reports.empty());
        // The pool is still usable afterwards.
        Units plain(n);
        EXPECT_TRUE(dispatch->Dispatch(plain.pointers.data(), n));
    }
}

}
}
