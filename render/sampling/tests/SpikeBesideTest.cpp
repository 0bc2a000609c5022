// The spike filter beside the passes: its pictures are those of runs within the pass, bit for bit;
// the staging keeps every pass while a run reads the histograms; a restart or the session's end
// gives a run up at once and leaves no trace.

#include "ToneMapTestSupport.h"

#include "platform/os/ThreadPriority.h"
#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapSpike.h"
#include "render/sampling/ToneMapVarianceTest.h"

#include "testsupport/ThreadState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace Corvane::Render {
namespace {

using namespace Corvane::Render::Testing;

bool SameBits(const Image& a, const Image& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Color4fSSE)) == 0;
}

bool SameHistograms(ToneMapSpike& a, ToneMapSpike& b)
{
    const HistogramGrid* x = a.Histograms();
    const HistogramGrid* y = b.Histograms();
    return x && y && x->records.size() == y->records.size() &&
           std::memcmp(x->records.data(), y->records.data(), x->records.size() * sizeof(PixelHistogram)) == 0;
}

bool FilterPass(int pass) { return pass >= 32 && pass % 16 == 0; }

// How the pictures reach the spike: alone, in a chain that sweeps the picture in rows (with the
// variance test, which passes the picture on unchanged), or alone with the output over the input.
enum class Mapping
{
    kAlone,
    kChain,
    kInPlace,
};

std::string MappingName(const ::testing::TestParamInfo<Mapping>& info)
{
    switch (info.param) {
    case Mapping::kAlone:
        return "Alone";
    case Mapping::kChain:
        return "InAChain";
    default:
        return "InPlace";
    }
}

class MappedSpike
{
public:
    explicit MappedSpike(Mapping mapping) : _mapping(mapping)
    {
        if (mapping == Mapping::kChain) {
            _chain.AddToneMap(&spike);
            _chain.AddToneMap(&_variance);
        }
    }
    ~MappedSpike()
    {
        _chain.RemoveToneMap(&spike);
        _chain.RemoveToneMap(&_variance);
    }

    IToneMap& ToneMap() { return _mapping == Mapping::kChain ? static_cast<IToneMap&>(_chain) : spike; }
    void InitSession(int width, int height) { ToneMap().InitSession(width, height); }
    Image Map(const Image& in, int pass)
    {
        if (_mapping != Mapping::kInPlace)
            return MapPass(ToneMap(), in, pass);
        Image picture = in;
        spike.InitPass(pass, 100.0, 100.0);
        spike.MapColors(picture.data(), picture.data());
        return picture;
    }
    // A new frame, as the render session announces it.
    void AnnounceNewFrame()
    {
        auto* background = dynamic_cast<IToneMapBackground*>(&ToneMap());
        ASSERT_NE(background, nullptr);
        background->AbandonBackgroundWork();
    }

    ToneMapSpike spike;

private:
    Mapping _mapping;
    ToneMapVarianceTest _variance;
    ToneMapCascaded _chain;
};

// The niceness of each of this process's threads of that name, from /proc.
std::vector<int> NicenessOfThreadsNamed(const std::string& name)
{
    std::vector<int> found;
    for (const long id : Corvane::Testing::ThreadsNamed(name))
        found.push_back(Os::ThreadNiceness(id));
    return found;
}

// A run beside the passes and its crew are background work: the server's window thread must get a
// processor before them.
TEST(SpikeBesideRun, ItsThreadsRunNicerThanTheProcess)
{
    const int width = 45, height = 29;
    constexpr int kHeldPhase = 3; // the crew is at work by then
    MappedSpike mapped(Mapping::kAlone);
    mapped.InitSession(width, height);
    ProgressiveRun run(width, height, 5);
    for (int pass = 0; pass <= 32; ++pass) {
        if (pass == 32)
            mapped.spike.HoldFilterRuns(true, kHeldPhase);
        mapped.Map(run.Next(pass), pass);
    }
    ASSERT_TRUE(mapped.spike.FilterRunInProgress());
    for (int waited = 0; mapped.spike.FilterRunPhase() < kHeldPhase && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<int> niceness = NicenessOfThreadsNamed("Corvane:Spike");
    const int phase = mapped.spike.FilterRunPhase();
    mapped.spike.HoldFilterRuns(false);
    mapped.spike.WaitForFilterRun();
    ASSERT_EQ(phase, kHeldPhase);
    const int expected = std::min(Os::ThreadNiceness(::getpid()) + Os::kBackgroundWorkerNiceness, 19);
    ASSERT_FALSE(niceness.empty());
    for (int n : niceness)
        EXPECT_EQ(n, expected);
}

// Passes 0 to 49 of a new frame, the same on both: each picture, and then the histograms and the
// memory, must be those of the tone map that never saw the frame before.
void ExpectAFreshFrame(MappedSpike& restarted, MappedSpike& fresh, int width, int height)
{
    ProgressiveRun again(width, height), alone(width, height);
    for (int pass = 0; pass <= 49; ++pass) {
        ASSERT_TRUE(SameBits(restarted.Map(again.Next(pass), pass), fresh.Map(alone.Next(pass), pass)))
            << "pass " << pass;
        if (FilterPass(pass)) {
            restarted.spike.WaitForFilterRun();
            fresh.spike.WaitForFilterRun();
        }
    }
    EXPECT_TRUE(SameHistograms(restarted.spike, fresh.spike));
    EXPECT_EQ(restarted.spike.MemoryBytes(), fresh.spike.MemoryBytes());
}

// Which run's picture a pass beside the passes shows: that of the last run done (waited for)
// before the pass; none before the frame's first.
struct ShownRun
{
    int shown = -1;   // the pass whose run's picture shows; -1: the input shows
    int running = -1; // the pass of the run under way
    bool done = false;

    // What pass `pass` shows; starts its run when it is a filter pass and none is under way.
    int Map(int pass)
    {
        if (pass <= 0) {
            shown = running = -1;
            return shown;
        }
        if (running >= 0 && done) {
            shown = running;
            running = -1;
        }
        if (FilterPass(pass) && running < 0) {
            running = pass;
            done = false;
        }
        return shown;
    }
};

// A spike beside the passes (mapped as the test's parameter says) and one within the pass, fed the
// same passes: each pass of the first must show what the second showed at the filter pass of the
// last run done, or its input before the frame's first.
class SpikeBesideTest : public ::testing::TestWithParam<Mapping>
{
protected:
    void Start(int width, int height)
    {
        within.SetFilterBesidePasses(false);
        beside.InitSession(width, height);
        within.InitSession(width, height);
        _run = std::make_unique<ProgressiveRun>(width, height);
    }
    // Maps the pass on both; false, after saying why, when the spike beside the passes shows
    // other bits than it should.
    bool Pass(int pass)
    {
        const Image& in = _run->Next(pass);
        const Image withinOut = MapPass(within, in, pass);
        if (FilterPass(pass))
            _results[pass] = withinOut;
        const int shown = _model.Map(pass);
        const Image out = beside.Map(in, pass);
        const bool same = SameBits(out, shown < 0 ? in : _results.at(shown));
        EXPECT_TRUE(same) << "pass " << pass << " shows the run of " << shown;
        return same;
    }
    // The run under way (if any) is done before the next pass.
    void WaitForTheRun()
    {
        if (_model.running < 0)
            return;
        beside.spike.WaitForFilterRun();
        _model.done = true;
    }

    MappedSpike beside{GetParam()};
    ToneMapSpike within;

private:
    std::unique_ptr<ProgressiveRun> _run;
    std::map<int, Image> _results;
    ShownRun _model;
};

// Every pass beside the passes shows the picture a run within the pass gave for the last run done,
// bit for bit, and the histograms hold the same sums. The run of pass 64 is held for 16 passes
// (more than the pool holds: the staging makes groups beyond it and gives them back after the run),
// so that pass 80 finds it under way and goes unfiltered.
TEST_P(SpikeBesideTest, ShowsTheBitsOfRunsWithinThePass)
{
    const int width = 45, height = 29; // partial blocks at every depth
    Start(width, height);
    size_t settled = 0, held = 0;
    for (int pass = 0; pass <= 100; ++pass) {
        if (pass == 64)
            beside.spike.HoldFilterRuns(true);
        ASSERT_TRUE(Pass(pass));
        if (pass == 63)
            settled = beside.spike.MemoryBytes();
        if (pass == 79) {
            held = beside.spike.MemoryBytes();
            EXPECT_GT(held, settled + 8 * static_cast<size_t>(width * height) * 12)
                << "the passes staged while the run reads the histograms take groups beyond the pool";
        }
        if (pass == 80)
            beside.spike.HoldFilterRuns(false);
        if (pass < 64 || pass >= 80)
            WaitForTheRun();
    }
    EXPECT_TRUE(SameHistograms(beside.spike, within));
    EXPECT_EQ(beside.spike.FilterRuns(), 4) << "32, 48, 64 and 96";
    EXPECT_EQ(within.FilterRuns(), 5);
    // The groups beyond the pool went back.
    EXPECT_EQ(beside.spike.MemoryBytes(), settled);
    EXPECT_EQ(beside.spike.LongestWaitMilliseconds(), 0.0);
}

// A run that reads the histograms while the passes staged meanwhile reach the most the staging
// keeps makes the next pass wait until it is done with them; the pictures and sums stay the same.
// The run of pass 32 is held until another thread lets it go, long after the passes have reached
// that pass.
TEST_P(SpikeBesideTest, APassWaitsWhenTheStagingKeepsNoMore)
{
    Start(37, 23);
    std::thread release;
    int waitedAt = -1;
    for (int pass = 0; pass <= 80; ++pass) {
        if (pass == 32)
            beside.spike.HoldFilterRuns(true);
        if (pass == 33) {
            release = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                beside.spike.HoldFilterRuns(false);
            });
        }
        ASSERT_TRUE(Pass(pass));
        if (waitedAt < 0 && beside.spike.LongestWaitMilliseconds() > 0.0)
            waitedAt = pass;
        if (pass < 32 || waitedAt >= 0)
            WaitForTheRun();
    }
    release.join();
    EXPECT_GT(waitedAt, 32 + 16) << "the staging keeps more passes than sixteen";
    EXPECT_GE(beside.spike.LongestWaitMilliseconds(), 100.0);
    EXPECT_TRUE(SameHistograms(beside.spike, within));
}

// A new frame while a run is under way: the new frame's pictures, histograms and memory are those
// of a tone map that saw only the new frame, whether the run was reading the histograms (with
// blocks beyond the ring), done but not yet shown, or going on unhindered (past the histograms, held
// at its last phase only so that it is still under way however fast it goes); the new frame begun
// at pass 0, or announced by the render session and begun with fractional passes; the old frame's
// last pass holding a NaN and an infinity, which the new frame's pass 0 must not read.
struct RestartCase
{
    const char* name;
    bool held;             // the run is held from its start
    int passesAfter;       // passes of the old frame after the filter pass 32
    bool waited;           // the run was done before the new frame
    bool announced;        // the session says so before the new frame's passes -2, -1 and 0
    bool poisoned = false; // the old frame's last pass holds a NaN and an infinity
    bool plainPaths = false; // the restarted tone map stages on its four-lane paths
};

TEST_P(SpikeBesideTest, ARestartDuringARunLeavesNoTraceInTheNewFrame)
{
    const int width = 45, height = 29;
    const RestartCase cases[] = {
        {"held while reading the histograms", true, 6, false, false},
        {"done, its picture not yet shown", false, 0, true, false},
        {"announced while held", true, 1, false, true},
        {"going on unhindered", false, 0, false, false},
        {"going on unhindered, announced", false, 2, false, true},
        {"done, the last pass with a NaN and an infinity", false, 0, true, false, true},
        {"announced, the last pass with a NaN and an infinity", true, 3, false, true, true},
        {"done, the last pass with a NaN and an infinity, four lanes", false, 0, true, false, true, true},
    };
    for (const RestartCase& c : cases) {
        SCOPED_TRACE(c.name);
        MappedSpike restarted(GetParam()), fresh(GetParam());
        restarted.spike.UseWidePaths(!c.plainPaths);
        restarted.InitSession(width, height);
        fresh.InitSession(width, height);
        ProgressiveRun old(width, height, 77);
        const bool unhindered = !c.held && !c.waited;
        constexpr int kLastPhase = 6;
        for (int pass = 0; pass <= 32 + c.passesAfter; ++pass) {
            if (pass == 32 && c.held)
                restarted.spike.HoldFilterRuns(true);
            if (pass == 32 && unhindered)
                restarted.spike.HoldFilterRuns(true, kLastPhase);
            Image in = old.Next(pass);
            if (c.poisoned && pass == 32 + c.passesAfter) {
                in[7].g = std::numeric_limits<float>::quiet_NaN();
                in[100].r = std::numeric_limits<float>::infinity();
            }
            restarted.Map(in, pass);
        }
        ASSERT_TRUE(restarted.spike.FilterRunInProgress());
        for (int waited = 0; unhindered && restarted.spike.FilterRunPhase() < kLastPhase && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (unhindered) {
            ASSERT_EQ(restarted.spike.FilterRunPhase(), kLastPhase);
        }
        if (c.waited)
            restarted.spike.WaitForFilterRun();
        std::vector<int> passes;
        if (c.announced) {
            restarted.AnnounceNewFrame();
            passes = {-2, -1};
        }
        restarted.spike.HoldFilterRuns(false);
        for (int pass = 0; pass <= 49; ++pass)
            passes.push_back(pass);
        ProgressiveRun again(width, height), alone(width, height);
        int order = 0;
        for (int pass : passes) {
            const Image& in = again.Next(order);
            alone.Next(order++);
            ASSERT_TRUE(SameBits(restarted.Map(in, pass), fresh.Map(alone.mean, pass))) << "pass " << pass;
            if (FilterPass(pass)) {
                restarted.spike.WaitForFilterRun();
                fresh.spike.WaitForFilterRun();
            }
        }
        EXPECT_TRUE(SameHistograms(restarted.spike, fresh.spike));
        EXPECT_EQ(restarted.spike.MemoryBytes(), fresh.spike.MemoryBytes());
        EXPECT_EQ(fresh.spike.FilterRuns(), 2) << "the runs of passes 32 and 48, shown from the pass after";
    }
}

// A run's threads start once for the run, not for each of its phases, and a run given up in the
// middle of any phase (reading the histograms, testing likeness, filtering) lets its threads go:
// the new frame is a fresh tone map's.
TEST_P(SpikeBesideTest, ARunGivenUpInAnyPhaseLeavesNoTrace)
{
    const int width = 45, height = 29;
    // Phases: 1 folds, 2-3 sum the coarser grids, 4 tests likeness with the filter's steps behind
    // it band by band (held there as well once it has handed the first band of rows back, and all
    // but the last), 5 folds the passes staged meanwhile, 6 the rest of the filter's steps (held
    // from its first band, and with the bands above a band's row done: the first, a middle and
    // the last band).
    const std::pair<int, int> holds[] = {{1, 0}, {3, 0}, {4, 0}, {4, 8}, {4, 24}, {5, 0}, {6, 0}, {6, 8}, {6, 24}};
    for (const auto& [phase, rows] : holds) {
        SCOPED_TRACE("held in phase " + std::to_string(phase) + " from row " + std::to_string(rows));
        MappedSpike restarted(GetParam()), fresh(GetParam());
        restarted.InitSession(width, height);
        fresh.InitSession(width, height);
        ProgressiveRun old(width, height, 31);
        const int startedBefore = SpikeCrew::ThreadsStarted();
        for (int pass = 0; pass <= 34; ++pass) {
            if (pass == 32)
                restarted.spike.HoldFilterRuns(true, phase, rows);
            restarted.Map(old.Next(pass), pass);
        }
        ASSERT_TRUE(restarted.spike.FilterRunInProgress());
        for (int waited = 0;
             (restarted.spike.FilterRunPhase() < phase || restarted.spike.ReleasedRows() < rows) && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(restarted.spike.FilterRunPhase(), phase);
        ASSERT_GE(restarted.spike.ReleasedRows(), rows);
        restarted.AnnounceNewFrame();
        restarted.spike.HoldFilterRuns(false);
        ASSERT_NO_FATAL_FAILURE(ExpectAFreshFrame(restarted, fresh, width, height));
        EXPECT_EQ(restarted.spike.FilterRuns(), 2);
        // Five runs (the one given up, then 32 and 48 on each tone map) by a crew each; one per
        // phase would start several times as many.
        const int started = SpikeCrew::ThreadsStarted() - startedBefore;
        EXPECT_GT(started, 0);
        EXPECT_LE(started, 5 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    }
}

// A new frame does not wait for the run given up to end: once the run's threads are out of the
// staging, the passes go on while the run ends on its own (held here, as a run whose threads the
// machine does not schedule would be). No run starts on top of it: the frame's first filter pass
// waits for it to have ended. The frame is a fresh tone map's, bit for bit.
TEST_P(SpikeBesideTest, ANewFrameGoesOnWhileTheRunGivenUpEnds)
{
    const int width = 45, height = 29;
    // Given up before its first fold, and while testing likeness (reading the histograms).
    for (const int phase : {1, 4}) {
        SCOPED_TRACE("given up in phase " + std::to_string(phase));
        MappedSpike restarted(GetParam()), fresh(GetParam());
        restarted.InitSession(width, height);
        fresh.InitSession(width, height);
        ProgressiveRun old(width, height, 41);
        for (int pass = 0; pass <= 34; ++pass) {
            if (pass == 32)
                restarted.spike.HoldFilterRuns(true, phase);
            restarted.Map(old.Next(pass), pass);
        }
        for (int waited = 0; restarted.spike.FilterRunPhase() < phase && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(restarted.spike.FilterRunPhase(), phase);
        restarted.spike.HoldGivenUpRuns(true);
        restarted.AnnounceNewFrame();
        restarted.spike.HoldFilterRuns(false);

        ProgressiveRun again(width, height), alone(width, height);
        std::vector<Image> mapped;
        std::atomic<int> passesDone{0};
        auto frame = std::async(std::launch::async, [&] {
            for (int pass = 0; pass <= 32; ++pass) {
                mapped.push_back(restarted.Map(again.Next(pass), pass));
                passesDone.store(pass + 1);
            }
        });
        for (int waited = 0; passesDone.load() < 32 && waited < 20000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(passesDone.load(), 32) << "the new frame waited for the run given up to end";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(passesDone.load(), 32) << "pass 32 did not wait for the run given up to end";
        restarted.spike.HoldGivenUpRuns(false);
        frame.get();
        ASSERT_EQ(mapped.size(), 33u);

        for (int pass = 0; pass <= 49; ++pass) {
            const Image expected = fresh.Map(alone.Next(pass), pass);
            const Image got = pass <= 32 ? mapped[static_cast<size_t>(pass)] : restarted.Map(again.Next(pass), pass);
            ASSERT_TRUE(SameBits(got, expected)) << "pass " << pass;
            if (FilterPass(pass)) {
                restarted.spike.WaitForFilterRun();
                fresh.spike.WaitForFilterRun();
            }
        }
        EXPECT_TRUE(SameHistograms(restarted.spike, fresh.spike));
        EXPECT_EQ(restarted.spike.MemoryBytes(), fresh.spike.MemoryBytes());
        EXPECT_EQ(restarted.spike.FilterRuns(), 2);
    }
}

// A run hands the rows of the histograms back from the top as its likeness tests are done with
// them: it folds the passes staged meanwhile into them and their groups go back at once, while the
// rows below stay held; then the rows fold on their turns again. Held at the start of its likeness
// tests for 8 passes, then for 12 more once it has handed back none of the rows, the first band of
// them, half of them, or all but the last band (100 rows: bands of 8 rows for the tests, the last
// one of 4, and of 16 for the staging), the run shows the bits of a run within the pass, the
// histograms hold the same sums, and the fewer rows it holds, the fewer passes the staging keeps.
TEST(SpikeBesideSessionTest, ARunHandsTheRowsBackAsItsLikenessTestsGoOn)
{
    const int width = 40, height = 100;
    const size_t pass = static_cast<size_t>(width * height) * 3 * sizeof(float);
    std::map<int, size_t> heldBytes;
    for (const int rows : {0, 16, 56, 96}) {
        SCOPED_TRACE("held from row " + std::to_string(rows));
        ToneMapSpike beside, within;
        within.SetFilterBesidePasses(false);
        beside.InitSession(width, height);
        within.InitSession(width, height);
        ProgressiveRun run(width, height, 21);
        std::map<int, Image> results;
        ShownRun model;
        size_t settled = 0;
        for (int p = 0; p <= 70; ++p) {
            if (p == 32)
                beside.HoldFilterRuns(true, 4, 0);
            const Image& in = run.Next(p);
            const Image withinOut = MapPass(within, in, p);
            if (FilterPass(p))
                results[p] = withinOut;
            const int shown = model.Map(p);
            ASSERT_TRUE(SameBits(MapPass(beside, in, p), shown < 0 ? in : results.at(shown))) << "pass " << p;
            if (p == 31)
                settled = beside.MemoryBytes();
            if (p == 32 || p == 40) {
                // The run reaches its likeness tests, and then hands back the rows it is held from.
                const int from = p == 32 ? 0 : rows;
                beside.HoldFilterRuns(true, 4, from);
                for (int waited = 0; (beside.FilterRunPhase() < 4 || beside.ReleasedRows() < from) && waited < 10000;
                     ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_EQ(beside.FilterRunPhase(), 4);
                ASSERT_EQ(beside.ReleasedRows(), from);
            }
            if (p == 52) {
                heldBytes[rows] = beside.MemoryBytes() - settled;
                beside.HoldFilterRuns(false);
            }
            if (p < 32 || p >= 52) {
                beside.WaitForFilterRun();
                model.done = model.running >= 0;
            }
        }
        EXPECT_TRUE(SameHistograms(beside, within));
        EXPECT_EQ(beside.LongestWaitMilliseconds(), 0.0);
    }
    EXPECT_GT(heldBytes[0], 10 * pass) << "twenty passes staged for every row, beyond the pool";
    EXPECT_LT(heldBytes[16], heldBytes[0]);
    EXPECT_LT(heldBytes[56], heldBytes[0] - 6 * pass) << "the rows handed back took the passes of their hold at once";
    EXPECT_LT(heldBytes[96], heldBytes[56]);
}

// The groups a run's hold made for the passes staged meanwhile go back as the run lets go of the
// histograms, not at the next pass: the filter's picture, made then, and every band's tables must
// not come on top of them. Held at the start of its likeness tests for 20 passes, the run leaves
// the staging at its pool once done, before any pass follows, and shows the bits of a run within
// the pass.
TEST(SpikeBesideSessionTest, ARunGivesItsHoldsGroupsBackAsItLetsGoOfTheHistograms)
{
    const int width = 40, height = 100;
    const size_t pass = static_cast<size_t>(width * height) * 3 * sizeof(float);
    ToneMapSpike beside, within;
    within.SetFilterBesidePasses(false);
    beside.InitSession(width, height);
    within.InitSession(width, height);
    ProgressiveRun run(width, height, 22);
    const size_t pool = beside.MemorySplit().staging;
    Image filtered;
    for (int p = 0; p <= 53; ++p) {
        if (p == 32)
            beside.HoldFilterRuns(true, 4, 0);
        const Image& in = run.Next(p);
        const Image withinOut = MapPass(within, in, p);
        if (p == 32)
            filtered = withinOut;
        const Image besideOut = MapPass(beside, in, p);
        if (p == 32) {
            for (int waited = 0; beside.FilterRunPhase() < 4 && waited < 10000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(beside.FilterRunPhase(), 4);
        }
        if (p == 52) {
            ASSERT_GT(beside.MemorySplit().staging, pool + 4 * pass) << "the hold's passes beyond the pool";
            beside.HoldFilterRuns(false);
            beside.WaitForFilterRun();
            EXPECT_EQ(beside.MemorySplit().staging, pool);
        }
        if (p == 53) {
            EXPECT_TRUE(SameBits(besideOut, filtered));
        }
    }
    EXPECT_EQ(beside.FilterRuns(), 1);
    EXPECT_EQ(beside.LongestWaitMilliseconds(), 0.0);
}

// A run holds what its likeness tests and its filter make only once they make it: held before its
// first likeness band, it holds its copy of the pass's picture alone (the filter's picture is made
// as the filter's first band begins, which a likeness ahead of the filter may keep waiting long)
// and no likeness tables but the list of their rows (a row's cells' bits and places come with its
// pairs). Let go, it shows the bits of a run within the pass.
TEST(SpikeBesideSessionTest, ARunMakesItsPicturesAndTablesAsItNeedsThem)
{
    const int width = 40, height = 100;
    const size_t picture = static_cast<size_t>(width * height) * sizeof(Color4fSSE);
    ToneMapSpike beside, within;
    within.SetFilterBesidePasses(false);
    beside.InitSession(width, height);
    within.InitSession(width, height);
    ProgressiveRun run(width, height, 5);
    Image filtered;
    for (int p = 0; p <= 40; ++p) {
        if (p == 32)
            beside.HoldFilterRuns(true, 4, 0);
        const Image& in = run.Next(p);
        const Image withinOut = MapPass(within, in, p);
        if (p == 32)
            filtered = withinOut;
        const Image besideOut = MapPass(beside, in, p);
        if (p <= 32) {
            ASSERT_TRUE(SameBits(besideOut, in)) << "pass " << p;
        } else if (p == 40) {
            ASSERT_TRUE(SameBits(besideOut, filtered));
        }
        if (p == 32) {
            for (int waited = 0; beside.FilterRunPhase() < 4 && waited < 10000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(beside.FilterRunPhase(), 4);
        }
        if (p == 36) {
            EXPECT_EQ(beside.PeakMemorySplit().pictures, picture) << "the run's copy of the pass's picture alone";
            EXPECT_LT(beside.PeakMemorySplit().tables, static_cast<size_t>(width * height) * sizeof(uint32_t))
                << "less than a word per pixel";
            beside.HoldFilterRuns(false);
            beside.WaitForFilterRun();
            EXPECT_EQ(beside.PeakMemorySplit().pictures, 2 * picture) << "the filter's picture as well";
        }
    }
    EXPECT_EQ(beside.FilterRuns(), 1);
}

// The split of the most the tone map held adds up to it, and names what a run made: its tables,
// and its copy of the pass's picture.
TEST(SpikeBesideSessionTest, ThePeakSplitAddsUp)
{
    const int width = 45, height = 29;
    ToneMapSpike spike;
    spike.InitSession(width, height);
    ProgressiveRun run(width, height, 3);
    for (int pass = 0; pass <= 33; ++pass) {
        MapPass(spike, run.Next(pass), pass);
        spike.WaitForFilterRun();
    }
    ASSERT_EQ(spike.FilterRuns(), 1);
    const SpikeMemorySplit split = spike.PeakMemorySplit();
    EXPECT_EQ(split.Total(), spike.PeakMemoryBytes());
    EXPECT_EQ(split.histograms, static_cast<size_t>(width * height) * sizeof(PixelHistogram));
    EXPECT_GE(split.staging, static_cast<size_t>(width * height) * 12 * 8) << "the pool of staged passes";
    EXPECT_GT(split.tables, 0u);
    EXPECT_GE(split.pictures, static_cast<size_t>(width * height) * sizeof(Color4fSSE)) << "the run's copy";
    EXPECT_GT(split.other, 0u);
}

// Without a run beside the passes to hold the histograms, the staged passes' groups go back as
// each class of rows folds them: the staging never holds sixteen whole passes.
TEST(SpikeBesideSessionTest, TheStagingHoldsLessThanSixteenPassesBetweenRuns)
{
    const int width = 64, height = 48;
    ToneMapSpike spike;
    spike.SetFilterBesidePasses(false);
    spike.InitSession(width, height);
    ProgressiveRun run(width, height, 9);
    for (int pass = 0; pass <= 40; ++pass)
        MapPass(spike, run.Next(pass), pass);
    ASSERT_EQ(spike.FilterRuns(), 1);
    const size_t pass = static_cast<size_t>(width * height) * 3 * sizeof(float);
    EXPECT_LT(spike.PeakMemorySplit().staging, 12 * pass) << "8.5 passes, and the rows' padding";
    EXPECT_GE(spike.PeakMemorySplit().staging, 8 * pass);
}

// The coarser grids serve the likeness tests alone: a run gives their rows back as its likeness
// bands pass them (those on whole huge pages: a picture whose depth 2 grid takes more than two),
// and shows the bits of a run within the pass.
TEST(SpikeBesideSessionTest, ARunGivesTheGridsRowsBackAsItsLikenessGoesOn)
{
    const int width = 768, height = 448, heldFrom = 224;
    const size_t grids = static_cast<size_t>((width / 4) * (height / 4) + (width / 8) * (height / 8)) * sizeof(PixelHistogram);
    ToneMapSpike beside, within;
    within.SetFilterBesidePasses(false);
    beside.InitSession(width, height);
    within.InitSession(width, height);
    ProgressiveRun run(width, height, 6);
    Image filtered;
    for (int p = 0; p <= 33; ++p) {
        if (p == 32)
            beside.HoldFilterRuns(true, 4, heldFrom);
        const Image& in = run.Next(p);
        const Image withinOut = MapPass(within, in, p);
        const Image besideOut = MapPass(beside, in, p);
        if (p == 32) {
            filtered = withinOut;
            for (int waited = 0; beside.ReleasedRows() < heldFrom && waited < 20000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(beside.ReleasedRows(), heldFrom);
            // Half the likeness bands are done: depth 2's rows above 112 of 112 x 192 records.
            const size_t gridsHeld = beside.MemorySplit().grids;
            EXPECT_GT(gridsHeld, 0u);
            EXPECT_LE(gridsHeld, grids - Os::kHugePageBytes);
            beside.HoldFilterRuns(false);
            beside.WaitForFilterRun();
        }
        if (p == 33) {
            EXPECT_TRUE(SameBits(besideOut, filtered));
        }
    }
    EXPECT_EQ(beside.FilterRuns(), 1);
}

// A tall picture's pool of staged passes holds nine passes of the rows the picture has, each with
// its padding (at most 34 floats), not of the rows its bands round up to (400 rows: 25 of each
// class, which bands of 4 rounded up to 28).
TEST(SpikeBesideSessionTest, TheStagingPoolHoldsTheRowsOfATallPicture)
{
    const int width = 40, height = 400;
    ToneMapSpike spike;
    spike.SetFilterBesidePasses(false);
    spike.InitSession(width, height);
    ProgressiveRun run(width, height, 4);
    for (int pass = 0; pass <= 20; ++pass)
        MapPass(spike, run.Next(pass), pass);
    const size_t paddedRow = (3 * static_cast<size_t>(width) + 34 + 15) / 16 * 16 * sizeof(float);
    EXPECT_LE(spike.PeakMemorySplit().staging, 9 * static_cast<size_t>(height) * paddedRow);
    EXPECT_GE(spike.PeakMemorySplit().staging, 9 * static_cast<size_t>(height) * 3 * width * sizeof(float));
}

// A member after the spike in a chain that sweeps in rows: at the start of a sweep (the spike's
// sweep flag set) it runs what the test gives it, while the passes map the picture.
class SweepProbe : public ToneMapNamed<SweepProbe>, public IToneMapRows
{
public:
    static std::string GetStaticName() { return "SweepProbe"; }

    void InitSession(int, int) override {}
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE*, Color4fSSE*) override { ADD_FAILURE() << "the chain did not sweep in rows"; }

    bool RowsReady(int) override { return true; }
    bool RowsNeedWholeInput() const override { return false; }
    bool RowsOutputKnownAhead(bool inputKnown) const override { return inputKnown; }
    const Color4fSSE* BeginRows(const Color4fSSE* in, Color4fSSE*) override
    {
        if (duringSweep)
            std::exchange(duringSweep, nullptr)();
        return in;
    }
    void MapRows(int, int, int, Color4fSSE*) override {}
    void EndRows() override {}

    std::function<void()> duringSweep;
};

// The phase the run reaches within `milliseconds` (at once when it reaches `phase`).
int PhaseWithin(ToneMapSpike& spike, int phase, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (spike.FilterRunPhase() < phase && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return spike.FilterRunPhase();
}

// The bands the run's filter has done once it reaches `bands` (or `milliseconds` have passed).
int FilterBandsWithin(ToneMapSpike& spike, int bands, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (spike.FilterBandsDone() < bands && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return spike.FilterBandsDone();
}

// A run leaves the processors to the passes while they map a picture: while it holds the
// histograms (phases 1 to 5), in the first eight passes after its own, and no longer after them,
// so that the staging keeps few passes; filtering, always. The test holds the run at a phase and
// lets it go at the start of a pass's sweep.
TEST(SpikeBesideSessionTest, ARunSitsOutTheSweepsOfItsHoldsFirstPasses)
{
    const int width = 64, height = 48;
    ToneMapSpike spike;
    SweepProbe probe;
    ToneMapCascaded chain;
    chain.AddToneMap(&spike);
    chain.AddToneMap(&probe);
    chain.InitSession(width, height);
    ProgressiveRun run(width, height, 11);
    int during = -1;
    // Pass `pass` with the run held at phase `heldAt` before it, let go during the sweep up to
    // phase `nextHold`; `during`: the phase it reached in the sweep, within `milliseconds` (at
    // once if it reaches `nextHold`).
    const auto sweep = [&](int pass, int heldAt, int nextHold, int milliseconds) {
        ASSERT_EQ(PhaseWithin(spike, heldAt, 10000), heldAt) << "pass " << pass;
        probe.duringSweep = [&, nextHold, milliseconds] {
            spike.HoldFilterRuns(true, nextHold);
            during = PhaseWithin(spike, nextHold, milliseconds);
        };
        MapPass(chain, run.Next(pass), pass);
        ASSERT_TRUE(chain.LastMapWasOneSweep());
    };
    for (int pass = 0; pass < 32; ++pass)
        MapPass(chain, run.Next(pass), pass);
    spike.HoldFilterRuns(true, 2);
    MapPass(chain, run.Next(32), 32);
    ASSERT_TRUE(spike.FilterRunInProgress());
    // Reading the histograms in the hold's first passes: it sits the sweep out.
    sweep(33, 2, 3, 50);
    EXPECT_EQ(during, 2) << "the run went on during the sweep of pass 33";
    for (int pass = 34; pass < 41; ++pass)
        MapPass(chain, run.Next(pass), pass);
    // Eight passes after its own: it goes on during the sweep, through the hold to its filter.
    sweep(41, 3, 6, 10000);
    EXPECT_EQ(during, 6) << "the run sat the sweep of pass 41 out";
    // Filtering, it sits the sweep out again: let go during the sweep (held again from the
    // filter's bands at picture row 24 on), it does none of the bands above them until the sweep
    // is done, and then it does.
    ASSERT_EQ(PhaseWithin(spike, 6, 10000), 6);
    const int filtered = spike.FilterBandsDone();
    int filteredDuring = -1;
    probe.duringSweep = [&] {
        spike.HoldFilterRuns(true, 6, 24);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        filteredDuring = spike.FilterBandsDone();
    };
    MapPass(chain, run.Next(42), 42);
    ASSERT_TRUE(chain.LastMapWasOneSweep());
    EXPECT_EQ(filteredDuring, filtered) << "the run filtered during the sweep of pass 42";
    EXPECT_GT(FilterBandsWithin(spike, filtered + 1, 10000), filtered) << "the run filtered nothing after the sweep";
    spike.HoldFilterRuns(false);
    spike.WaitForFilterRun();
    MapPass(chain, run.Next(43), 43);
    EXPECT_EQ(spike.FilterRuns(), 1);
    EXPECT_EQ(spike.LongestWaitMilliseconds(), 0.0);
    chain.RemoveToneMap(&spike);
    chain.RemoveToneMap(&probe);
}

// A new session at the size of the one before (a resync) keeps the tone map's arrays, and its
// frame is a fresh tone map's bit for bit: after a run given up reading the histograms, and after
// a frame whose last pass held a NaN and an infinity (the previous values a pass 0 must not read).
TEST_P(SpikeBesideTest, ANewSessionAtTheSameSizeKeepsItsMemoryAndLeavesNoTrace)
{
    const int width = 45, height = 29;
    const struct
    {
        const char* name;
        bool held;
        bool poisoned;
    } cases[] = {
        {"a run held reading the histograms", true, false},
        {"the last pass with a NaN and an infinity", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MappedSpike restarted(GetParam()), fresh(GetParam());
        restarted.InitSession(width, height);
        const PixelHistogram* records = restarted.spike.Histograms()->records.data();
        ProgressiveRun old(width, height, 53);
        for (int pass = 0; pass <= 34; ++pass) {
            if (pass == 32 && c.held)
                restarted.spike.HoldFilterRuns(true);
            Image in = old.Next(pass);
            if (c.poisoned && pass == 34) {
                in[7].g = std::numeric_limits<float>::quiet_NaN();
                in[100].r = std::numeric_limits<float>::infinity();
            }
            restarted.Map(in, pass);
        }
        restarted.InitSession(width, height);
        fresh.InitSession(width, height);
        restarted.spike.HoldFilterRuns(false);
        EXPECT_FALSE(restarted.spike.FilterRunInProgress());
        EXPECT_EQ(restarted.spike.PeakMemoryBytes(), fresh.spike.PeakMemoryBytes());
        ASSERT_NO_FATAL_FAILURE(ExpectAFreshFrame(restarted, fresh, width, height));
        EXPECT_EQ(fresh.spike.FilterRuns(), 2);
        EXPECT_EQ(restarted.spike.FilterRuns(), 2);
        EXPECT_EQ(restarted.spike.Histograms()->records.data(), records) << "the records were mapped anew";
    }
}

INSTANTIATE_TEST_SUITE_P(Mappings, SpikeBesideTest,
                         ::testing::Values(Mapping::kAlone, Mapping::kChain, Mapping::kInPlace), MappingName);

// The session's end gives a run up at once, even one held while it reads the histograms: a new
// session (of the same size or another), Shutdown and the destructor return, and the next session
// is a fresh tone map's.
TEST(SpikeBesideSessionTest, TheSessionsEndGivesUpTheRunAtOnce)
{
    const int width = 30, height = 20;
    const std::pair<const char*, std::function<void(std::unique_ptr<ToneMapSpike>&)>> endings[] = {
        {"a new session of the same size", [](auto& spike) { spike->InitSession(30, 20); }},
        {"a new session of another size", [](auto& spike) { spike->InitSession(17, 9); }},
        {"shut down", [](auto& spike) { spike->Shutdown(); }},
        {"deleted", [](auto& spike) { spike.reset(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        auto spike = std::make_unique<ToneMapSpike>();
        spike->InitSession(width, height);
        ProgressiveRun old(width, height, 5);
        for (int pass = 0; pass <= 32; ++pass) {
            if (pass == 32)
                spike->HoldFilterRuns(true);
            MapPass(*spike, old.Next(pass), pass);
        }
        ASSERT_TRUE(spike->FilterRunInProgress());
        end(spike);
        if (!spike)
            continue;
        spike->HoldFilterRuns(false);
        EXPECT_FALSE(spike->FilterRunInProgress());
        EXPECT_EQ(spike->FilterRuns(), 0);
        ToneMapSpike fresh;
        spike->InitSession(width, height);
        fresh.InitSession(width, height);
        ProgressiveRun again(width, height), alone(width, height);
        for (int pass = 0; pass <= 49; ++pass) {
            ASSERT_TRUE(SameBits(MapPass(*spike, again.Next(pass), pass), MapPass(fresh, alone.Next(pass), pass)))
                << "pass " << pass;
            spike->WaitForFilterRun();
            fresh.WaitForFilterRun();
        }
        EXPECT_TRUE(SameHistograms(*spike, fresh));
        EXPECT_EQ(spike->MemoryBytes(), fresh.MemoryBytes());
    }
}


// While a run holds the histograms, a pass's sweep keeps every worker until the staging nears the
// most it keeps, then leaves one worker less to the run every few passes, down to one.
TEST(SpikeSweepWorkersTest, FewerWorkersAsTheStagingNearsItsMost)
{
    constexpr int most = ToneMapSpike::kMostPassesInFlight;
    constexpr int easing = ToneMapSpike::kEasingPasses;
    struct Case
    {
        int workers;
        int inFlight;
        int expected;
    };
    const Case cases[] = {
        {9, 1, 9},           {9, most - easing, 9},     {9, most - easing + 1, 9}, {9, most - easing / 2, 5},
        {9, most - 1, 1},    {9, most, 1},              {9, most + 5, 1},          {1, most - 1, 1},
        {0, 1, 1},           {16, most - easing + 1, 15}, {16, most - 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToneMapSpike::SweepWorkers(c.workers, c.inFlight), c.expected) << c.workers << " " << c.inFlight;
    // Never more as the staging fills.
    for (int workers : {2, 8, 9}) {
        for (int n = 1; n <= most; ++n)
            EXPECT_LE(ToneMapSpike::SweepWorkers(workers, n), ToneMapSpike::SweepWorkers(workers, n - 1)) << n;
    }
    // Without a run under way a sweep keeps every worker.
    ToneMapSpike spike;
    spike.InitSession(8, 8);
    EXPECT_EQ(spike.RowsWorkers(9), 9);
}
}
}
