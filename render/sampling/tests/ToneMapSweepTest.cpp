// A chain that maps the picture in one sweep gives what its members give one after the other.

#include "ToneMapTestSupport.h"

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapExposure.h"
#include "render/sampling/ToneMapFilmic.h"
#include "render/sampling/ToneMapSpike.h"
#include "render/sampling/ToneMapVarianceTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::Render {
namespace {

using namespace Corvane::Render::Testing;

bool SameBits(const Image& a, const Image& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Color4fSSE)) == 0;
}

// A running mean of noisy passes with a spike that moves, as the frame buffer would show it.
class Passes
{
public:
    Passes(int width, int height) : _mean(static_cast<size_t>(width) * height, Color4fSSE(0, 0, 0, 0)) {}
    const Image& Next(int pass)
    {
        std::mt19937 random(99 + pass);
        std::uniform_real_distribution<float> noise(0.0f, 2.0f);
        const float n = static_cast<float>(pass + 1);
        for (Color4fSSE& m : _mean) {
            m.r += (noise(random) - m.r) / n;
            m.g += (noise(random) * 0.5f - m.g) / n;
            m.b += (noise(random) * 0.25f - m.b) / n;
            m.a = 1.0f;
        }
        _shown = _mean;
        _shown[static_cast<size_t>(pass * 31) % _shown.size()] = Color4fSSE(90.0f, 4.0f, 0.0f, 1.0f);
        return _shown;
    }

private:
    Image _mean;
    Image _shown;
};

// One set of the tone maps a chain may hold, named by letter: s spike, f filmic, v variance test,
// e exposure (which maps no rows).
struct Members
{
    Members() { spike.SetFilterBesidePasses(false); }

    // Within the pass, so that both sets show a run's result at the same pass.
    ToneMapSpike spike;
    ToneMapFilmic filmic;
    ToneMapVarianceTest variance;
    ToneMapExposure exposure;

    IToneMap* Get(char name)
    {
        switch (name) {
        case 's':
            return &spike;
        case 'f':
            return &filmic;
        case 'v':
            return &variance;
        default:
            return &exposure;
        }
    }
};

struct SweepCase
{
    const char* members;
    bool inPlace;
    bool oneSweep; // whether a full-resolution pass is mapped in one sweep
};

class ToneMapSweepTest : public ::testing::TestWithParam<SweepCase>
{
};

// Fractional and full passes, the spike's filter passes 32 and 48, a read-back in pass 40 and a
// restart: the chain's pictures and every member's results against the members one after the
// other, on the pool (the variance sums follow the same bands either way).
TEST_P(ToneMapSweepTest, GivesTheBitsOfTheMembersOneAfterTheOther)
{
    const SweepCase c = GetParam();
    const std::string names = c.members;
    const int width = 37; // neither a multiple of 4 nor of 8
    const int height = 23;
    Members chained, single;
    ToneMapCascaded chain;
    for (char name : names)
        chain.AddToneMap(chained.Get(name));
    chain.InitSession(width, height);
    for (char name : names)
        single.Get(name)->InitSession(width, height);

    Passes passes(width, height);
    const int sequence[] = {-2, -1, 0, 1, 2, 3, 31, 32, 33, 40, 40, 47, 48, 49, 0, 1, 2};
    int order = 0;
    for (int pass : sequence) {
        const Image& in = passes.Next(order++);
        // The second 40 is the frame buffer's read-back: the same pass again with zero times.
        const bool readBack = order > 1 && pass == 40 && sequence[order - 2] == 40;
        const double ms = readBack ? 0.0 : 100.0;
        Image chainOut(in.size(), Color4fSSE(-7, -7, -7, -7));
        Image singleOut = chainOut;
        if (c.inPlace) {
            chainOut = in;
            singleOut = in;
        }
        chain.InitPass(pass, ms, ms);
        chain.MapColors(c.inPlace ? chainOut.data() : const_cast<Color4fSSE*>(in.data()), chainOut.data());
        EXPECT_EQ(chain.LastMapWasOneSweep(), c.oneSweep && pass >= 0) << pass;
        for (size_t k = 0; k < names.size(); ++k) {
            IToneMap* member = single.Get(names[k]);
            member->InitPass(pass, ms, ms);
            if (k == 0)
                member->MapColors(c.inPlace ? singleOut.data() : const_cast<Color4fSSE*>(in.data()), singleOut.data());
            else
                member->MapColors(singleOut.data(), singleOut.data());
        }
        ASSERT_TRUE(SameBits(chainOut, singleOut)) << c.members << " pass " << pass << " call " << order;
    }

    const auto has = [&names](char name) { return names.find(name) != std::string::npos; };
    if (has('s')) {
        EXPECT_EQ(chained.spike.FilterRuns(), single.spike.FilterRuns());
        const HistogramGrid* a = chained.spike.Histograms();
        const HistogramGrid* b = single.spike.Histograms();
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->records.size(), b->records.size());
        EXPECT_EQ(std::memcmp(a->records.data(), b->records.data(), a->records.size() * sizeof(PixelHistogram)), 0);
    }
    if (has('f')) {
        EXPECT_EQ(chained.filmic.GetAdaptedLuminance(), single.filmic.GetAdaptedLuminance());
        EXPECT_EQ(chained.filmic.GetExposureScale(), single.filmic.GetExposureScale());
    }
    if (has('v')) {
        for (int j = 0; j < 2; ++j) {
            const VarianceChannel& x = chained.variance.Channel(j);
            const VarianceChannel& y = single.variance.Channel(j);
            ASSERT_EQ(x.history.size(), y.history.size());
            EXPECT_FALSE(x.history.empty());
            for (size_t i = 0; i < x.history.size(); ++i) {
                EXPECT_EQ(x.history[i].value, y.history[i].value) << j << " " << i;
                EXPECT_EQ(x.history[i].meanLuminance, y.history[i].meanLuminance) << j << " " << i;
            }
            EXPECT_EQ(x.a, y.a);
            EXPECT_EQ(x.b, y.b);
        }
        for (const char* name : {"var_chan0", "var_chan1", "ETA_Q0", "ETA_Q2"})
            EXPECT_EQ(chained.variance.Parameters()->GetValue<float>(name),
                      single.variance.Parameters()->GetValue<float>(name))
                << name;
    }

    chain.ClearToneMapList();
}

INSTANTIATE_TEST_SUITE_P(Chains, ToneMapSweepTest,
                         ::testing::Values(SweepCase{"sfv", false, true}, SweepCase{"sfv", true, true},
                                           SweepCase{"sv", false, true}, SweepCase{"s", false, true},
                                           SweepCase{"fv", false, true}, SweepCase{"vsf", false, true},
                                           SweepCase{"vf", true, true}, SweepCase{"vf", false, true},
                                           SweepCase{"f", false, true},
                                           // a member that maps no rows, and filmic's statistics of a
                                           // picture the sweep has not made yet: member after member
                                           SweepCase{"sev", false, false}, SweepCase{"fs", false, false}));

// The filmic in a chain after the spike measures its exposure region only when the picture it is
// handed is not the one it measured last: the spike's shown result is measured once, when it first
// shows, and its statistics serve the passes after it until a new result shows, the region
// changes, the input shows again (before a frame's first result, after a restart) or a pass is
// mapped member after member (a fractional one). Every picture and the adaptation keep the bits of
// the members one after the other, which measure every pass. With the filter within the pass and
// beside it (each run waited for after its pass, so that its result shows at the next).
class FilmicRegionReuseTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(FilmicRegionReuseTest, MeasuresOnlyAPictureItHasNotMeasured)
{
    const bool beside = GetParam();
    const int width = 37;
    const int height = 23;
    Members chained, single;
    chained.spike.SetFilterBesidePasses(beside);
    single.spike.SetFilterBesidePasses(beside);
    ToneMapCascaded chain;
    chain.AddToneMap(&chained.spike);
    chain.AddToneMap(&chained.filmic);
    chain.InitSession(width, height);
    single.spike.InitSession(width, height);
    single.filmic.InitSession(width, height);

    struct Step
    {
        int pass;
        const char* parameter; // set to `value` on both filmics before the pass
        float value;
        bool measuredWithin;
        bool measuredBeside;
    };
    const Step steps[] = {
        {-1, nullptr, 0.0f, true, true}, // fractional: member after member
        {0, nullptr, 0.0f, true, true},
        {1, nullptr, 0.0f, true, true},
        {31, nullptr, 0.0f, true, true},
        {32, nullptr, 0.0f, true, true},   // within: the first result shows
        {33, nullptr, 0.0f, false, true},  // beside: the first result shows
        {34, nullptr, 0.0f, false, false},
        {40, nullptr, 0.0f, false, false},
        {40, nullptr, 0.0f, false, false}, // the frame buffer's read-back
        {41, "AERegionSize", 0.3f, true, true},
        {42, nullptr, 0.0f, false, false},
        {43, "AERegionCenterX", 0.4f, true, true},
        {44, "AERegionCenterY", 0.6f, true, true},
        {45, "ExposureCompensation", 1.5f, false, false}, // not the region
        {46, "Key", 0.0f, false, false},
        {48, nullptr, 0.0f, true, false}, // within: the second result shows
        {49, nullptr, 0.0f, false, true}, // beside: the second result shows
        {50, nullptr, 0.0f, false, false},
        {-2, nullptr, 0.0f, true, true},
        {51, nullptr, 0.0f, true, true}, // the fractional pass measured another picture since
        {52, nullptr, 0.0f, false, false},
        {0, nullptr, 0.0f, true, true},    // a restart shows the input
        {1, nullptr, 0.0f, true, true},
    };
    Passes passes(width, height);
    int order = 0;
    int previous = 1000;
    for (const Step& step : steps) {
        const Image& in = passes.Next(order++);
        const bool readBack = step.pass == previous;
        previous = step.pass;
        const double ms = readBack ? 0.0 : 100.0;
        if (step.parameter) {
            ASSERT_TRUE(chained.filmic.Parameters()->SetValue(step.parameter, step.value));
            ASSERT_TRUE(single.filmic.Parameters()->SetValue(step.parameter, step.value));
        }
        const int before = chained.filmic.RegionAnalyses();
        Image chainOut(in.size(), Color4fSSE(-7, -7, -7, -7));
        chain.InitPass(step.pass, ms, ms);
        chain.MapColors(const_cast<Color4fSSE*>(in.data()), chainOut.data());
        EXPECT_EQ(chain.LastMapWasOneSweep(), step.pass >= 0) << step.pass;
        Image singleOut(in.size(), Color4fSSE(-7, -7, -7, -7));
        single.spike.InitPass(step.pass, ms, ms);
        single.spike.MapColors(const_cast<Color4fSSE*>(in.data()), singleOut.data());
        single.filmic.InitPass(step.pass, ms, ms);
        single.filmic.MapColors(singleOut.data(), singleOut.data());
        if (beside && step.pass >= 32 && step.pass % 16 == 0 && !readBack) {
            chained.spike.WaitForFilterRun();
            single.spike.WaitForFilterRun();
        }

        const bool measured = beside ? step.measuredBeside : step.measuredWithin;
        EXPECT_EQ(chained.filmic.RegionAnalyses() - before, measured ? 1 : 0) << "step " << order << " pass " << step.pass;
        ASSERT_TRUE(SameBits(chainOut, singleOut)) << "step " << order << " pass " << step.pass;
        EXPECT_EQ(chained.filmic.GetAdaptedLuminance(), single.filmic.GetAdaptedLuminance()) << "step " << order;
        EXPECT_EQ(chained.filmic.GetKey(), single.filmic.GetKey()) << "step " << order;
        EXPECT_EQ(chained.filmic.GetExposureScale(), single.filmic.GetExposureScale()) << "step " << order;
    }
    EXPECT_EQ(chained.spike.FilterRuns(), 2);
    EXPECT_EQ(single.filmic.RegionAnalyses(), static_cast<int>(std::size(steps)));
    chain.ClearToneMapList();
}

INSTANTIATE_TEST_SUITE_P(Filter, FilmicRegionReuseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BesideThePasses" : "WithinThePass");
                         });

// A member that shows a picture of its own with the stamp the test gives it.
class StampedPicture : public ToneMapNamed<StampedPicture>, public IToneMapRows
{
public:
    static std::string GetStaticName() { return "StampedPicture"; }
    void InitSession(int, int) override {}
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE*, Color4fSSE* out) override { std::copy(picture.begin(), picture.end(), out); }
    bool RowsReady(int) override { return true; }
    bool RowsNeedWholeInput() const override { return false; }
    bool RowsOutputKnownAhead(bool) const override { return true; }
    const Color4fSSE* BeginRows(const Color4fSSE*, Color4fSSE*) override { return picture.data(); }
    void MapRows(int, int, int, Color4fSSE*) override {}
    void EndRows() override {}
    uint64_t RowsResultStamp() const override { return stamp; }

    Image picture;
    uint64_t stamp = 0;
};

// The stamp alone is not enough: a new session (of another size, or the same) measures again, and
// a picture without a stamp is measured every pass.
TEST(FilmicRegionReuseSessionTest, ANewSessionOrAnUnstampedPictureIsMeasured)
{
    StampedPicture stamped;
    ToneMapFilmic filmic;
    ToneMapCascaded chain;
    chain.AddToneMap(&stamped);
    chain.AddToneMap(&filmic);
    const auto pass = [&](int width, int height, int number) {
        const int before = filmic.RegionAnalyses();
        Image in = Uniform(width, height, Grey(0.25f));
        Image out(in.size());
        chain.InitPass(number, 100.0, 100.0);
        chain.MapColors(in.data(), out.data());
        EXPECT_TRUE(chain.LastMapWasOneSweep());
        return filmic.RegionAnalyses() - before;
    };
    stamped.stamp = NewPictureStamp();
    stamped.picture = Uniform(16, 8, Grey(0.5f));
    chain.InitSession(16, 8);
    EXPECT_EQ(pass(16, 8, 0), 1);
    EXPECT_EQ(pass(16, 8, 1), 0);
    chain.InitSession(16, 8);
    EXPECT_EQ(pass(16, 8, 2), 1);
    stamped.picture = Uniform(12, 8, Grey(0.5f));
    chain.InitSession(12, 8);
    EXPECT_EQ(pass(12, 8, 3), 1);
    EXPECT_EQ(pass(12, 8, 4), 0);
    stamped.stamp = 0;
    EXPECT_EQ(pass(12, 8, 5), 1);
    EXPECT_EQ(pass(12, 8, 6), 1);
    chain.ClearToneMapList();
}

// Bands of many steps, so that the workers measure rows of one band at once and add them for one
// another: the variance test's sums and fits still have the bits of each band adding its own rows
// in order, and the pictures are those of the members one after the other; with the usual ring
// and with a ring of one row, where most rows measured ahead of their band go to the overflow.
TEST(ToneMapSweepOrderTest, VarianceSumsFollowTheBandsWhicheverWorkerMeasuresARow)
{
    const int width = 29;
    const int height = 301;
    struct OrderCase
    {
        const char* names;
        int ringRows;
    };
    for (const OrderCase c : {OrderCase{"v", ToneMapVarianceTest::kRingRows}, OrderCase{"fv", ToneMapVarianceTest::kRingRows},
                              OrderCase{"v", 1}, OrderCase{"fv", 1}}) {
        const char* names = c.names;
        Members chained, single;
        chained.variance.SetRingRows(c.ringRows);
        ToneMapCascaded chain;
        for (const char* name = names; *name; ++name)
            chain.AddToneMap(chained.Get(*name));
        chain.InitSession(width, height);
        for (const char* name = names; *name; ++name)
            single.Get(*name)->InitSession(width, height);
        Passes passes(width, height);
        for (int pass = 0; pass < 6; ++pass) {
            const Image& in = passes.Next(pass);
            Image chainOut(in.size()), singleOut(in.size());
            chain.InitPass(pass, 50.0, 50.0);
            chain.MapColors(const_cast<Color4fSSE*>(in.data()), chainOut.data());
            EXPECT_TRUE(chain.LastMapWasOneSweep()) << names;
            for (const char* name = names; *name; ++name) {
                IToneMap* member = single.Get(*name);
                member->InitPass(pass, 50.0, 50.0);
                member->MapColors(name == names ? const_cast<Color4fSSE*>(in.data()) : singleOut.data(), singleOut.data());
            }
            ASSERT_TRUE(SameBits(chainOut, singleOut)) << names << " pass " << pass;
        }
        for (int j = 0; j < 2; ++j) {
            const VarianceChannel& x = chained.variance.Channel(j);
            const VarianceChannel& y = single.variance.Channel(j);
            ASSERT_EQ(x.history.size(), 5u) << names;
            ASSERT_EQ(y.history.size(), 5u) << names;
            for (size_t i = 0; i < x.history.size(); ++i) {
                EXPECT_EQ(x.history[i].value, y.history[i].value) << names << " " << j << " " << i;
                EXPECT_EQ(x.history[i].meanLuminance, y.history[i].meanLuminance) << names << " " << j << " " << i;
            }
            EXPECT_EQ(x.a, y.a) << names;
            EXPECT_EQ(x.b, y.b) << names;
        }
        chain.ClearToneMapList();
    }
}

// A ring size set during a session waits for the next one: the session's rings were sized with
// the old one, and a sweep must neither reach past them nor sum differently.
TEST(ToneMapSweepOrderTest, RingRowsSetDuringASessionWaitForTheNext)
{
    const int width = 29;
    const int height = 301;
    Members chained, single;
    ToneMapCascaded chain;
    chain.AddToneMap(chained.Get('v'));
    chain.InitSession(width, height);
    chained.variance.SetRingRows(1 << 22);
    single.Get('v')->InitSession(width, height);
    Passes passes(width, height);
    for (int pass = 0; pass < 3; ++pass) {
        const Image& in = passes.Next(pass);
        Image chainOut(in.size()), singleOut(in.size());
        chain.InitPass(pass, 50.0, 50.0);
        chain.MapColors(const_cast<Color4fSSE*>(in.data()), chainOut.data());
        EXPECT_TRUE(chain.LastMapWasOneSweep());
        single.Get('v')->InitPass(pass, 50.0, 50.0);
        single.Get('v')->MapColors(const_cast<Color4fSSE*>(in.data()), singleOut.data());
        ASSERT_TRUE(SameBits(chainOut, singleOut)) << "pass " << pass;
    }
    for (int j = 0; j < 2; ++j) {
        const VarianceChannel& x = chained.variance.Channel(j);
        const VarianceChannel& y = single.variance.Channel(j);
        ASSERT_EQ(x.history.size(), y.history.size());
        for (size_t i = 0; i < x.history.size(); ++i)
            EXPECT_EQ(x.history[i].value, y.history[i].value) << j << " " << i;
    }
    chain.ClearToneMapList();
}


// A member whose mapping holds the chain (as a long sweep does) until the test lets it go.
class HeldToneMap : public ToneMapNamed<HeldToneMap>
{
public:
    static std::string GetStaticName() { return "HeldToneMap"; }
    void InitSession(int, int) override {}
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE*, Color4fSSE*) override
    {
        entered.set_value();
        released.wait();
    }

    std::promise<void> entered;
    std::shared_future<void> released;
};

// A member with work beside the passes, counting the new frames it is told of.
class NoticedToneMap : public ToneMapNamed<NoticedToneMap>, public IToneMapBackground
{
public:
    static std::string GetStaticName() { return "NoticedToneMap"; }
    void InitSession(int, int) override {}
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override { std::copy(in, in + 16, out); }
    void AbandonBackgroundWork() override { ++notices; }

    std::atomic<int> notices{0};
};

// A new frame's notice reaches the chain's members at once while a mapping holds the chain, and
// none that the chain no longer holds.
TEST(ToneMapChainNoticeTest, ANewFrameReachesTheMembersWhileTheChainMaps)
{
    HeldToneMap held;
    NoticedToneMap noticed, replacement;
    std::promise<void> release;
    held.released = release.get_future().share();
    ToneMapCascaded chain;
    chain.AddToneMap(&held);
    chain.AddToneMap(&noticed);
    chain.InitSession(4, 4);
    chain.InitPass(1, 10.0, 10.0);
    std::vector<Color4fSSE> in(16), out(16);
    std::thread mapping([&] { chain.MapColors(in.data(), out.data()); });
    held.entered.get_future().wait();
    auto notice = std::async(std::launch::async, [&] { chain.AbandonBackgroundWork(); });
    const bool prompt = notice.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "the notice waited for the mapping";
    EXPECT_EQ(noticed.notices.load(), prompt ? 1 : 0);
    release.set_value();
    mapping.join();
    notice.wait();
    EXPECT_EQ(noticed.notices.load(), 1);

    // A replaced member, and a removed one, are told no more.
    ASSERT_TRUE(chain.ReplaceToneMap(&noticed, &replacement, false));
    chain.AbandonBackgroundWork();
    EXPECT_EQ(noticed.notices.load(), 1);
    EXPECT_EQ(replacement.notices.load(), 1);
    chain.RemoveToneMap(&replacement);
    chain.AbandonBackgroundWork();
    EXPECT_EQ(replacement.notices.load(), 1);
    chain.RemoveToneMap(&held);
}

// A member that asks for `wanted` of the sweep's workers and notes which thread maps each row.
class SparingMember : public ToneMapNamed<SparingMember>, public IToneMapRows
{
public:
    static std::string GetStaticName() { return "SparingMember"; }
    void InitSession(int width, int height) override
    {
        _pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        rows.assign(static_cast<size_t>(height), {});
    }
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override { std::copy(in, in + _pixels, out); }
    bool RowsReady(int) override { return true; }
    bool RowsNeedWholeInput() const override { return false; }
    bool RowsOutputKnownAhead(bool known) const override { return known; }
    const Color4fSSE* BeginRows(const Color4fSSE* in, Color4fSSE*) override { return in; }
    void MapRows(int, int firstRow, int endRow, Color4fSSE*) override
    {
        std::lock_guard<std::mutex> lock(_lock);
        for (int y = firstRow; y < endRow; ++y)
            rows[static_cast<size_t>(y)].push_back(std::this_thread::get_id());
    }
    void EndRows() override {}
    int RowsWorkers(int workers) const override { return std::min(workers, wanted); }

    int wanted = 1;
    std::vector<std::vector<std::thread::id>> rows;

private:
    std::mutex _lock;
    size_t _pixels = 0;
};

// A member that asks for fewer workers gets every row mapped once, by that many threads at most
// (the calling thread alone for one, none for a request of none), and the chain's picture is that
// of a sweep on every worker.
TEST(ToneMapSweepWorkersTest, FewerWorkersMapEveryRowOnceWithTheSameBits)
{
    const int width = 37, height = 61;
    Passes passes(width, height);
    const Image& in = passes.Next(3);
    const auto sweep = [&](int wanted, std::vector<std::vector<std::thread::id>>* rows) {
        SparingMember sparing;
        sparing.wanted = wanted;
        ToneMapVarianceTest variance;
        ToneMapCascaded chain;
        chain.AddToneMap(&sparing);
        chain.AddToneMap(&variance);
        chain.InitSession(width, height);
        Image out(in.size(), Color4fSSE(-7, -7, -7, -7));
        chain.InitPass(0, 100.0, 100.0);
        chain.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
        EXPECT_TRUE(chain.LastMapWasOneSweep());
        *rows = sparing.rows;
        chain.ClearToneMapList();
        return out;
    };
    std::vector<std::vector<std::thread::id>> allRows;
    const Image all = sweep(1000, &allRows);
    EXPECT_TRUE(SameBits(all, in));
    for (int wanted : {0, 1, 2, 3}) {
        SCOPED_TRACE(wanted);
        std::vector<std::vector<std::thread::id>> rows;
        EXPECT_TRUE(SameBits(sweep(wanted, &rows), all));
        std::vector<std::thread::id> threads;
        for (const auto& row : rows) {
            ASSERT_EQ(row.size(), 1u) << "every row once";
            if (std::find(threads.begin(), threads.end(), row[0]) == threads.end())
                threads.push_back(row[0]);
        }
        EXPECT_LE(threads.size(), static_cast<size_t>(std::max(wanted, 1)));
        if (wanted <= 1) {
            EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

}
}
