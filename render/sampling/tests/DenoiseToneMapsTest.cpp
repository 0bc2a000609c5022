// The histogram (spike) denoiser, the variance test and the wavelet denoiser.

#include "ToneMapTestSupport.h"

#include "core/MgrConsole.h"
#include "render/pipeline/ImgOpWorkDispatch.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/ToneMapCascaded.h"
#include "render/sampling/ToneMapDenoise.h"
#include "render/sampling/ToneMapFilmic.h"
#include "render/sampling/ToneMapSpike.h"
#include "render/sampling/ToneMapVarianceTest.h"
#include "render/sampling/Wavelet.h"
#include "render/sampling/tests/SamplingTestSupport.h"
#include "testsupport/AddressSpaceLimit.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Render {
namespace {

using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;
using namespace Corvane::Render::Testing;

// A session of `passes` passes of a progressive run at the given size.
void RunSession(IToneMap& toneMap, int width, int height, int passes)
{
    toneMap.InitSession(width, height);
    ProgressiveRun run(width, height);
    for (int pass = 0; pass < passes; ++pass)
        MapPass(toneMap, run.Next(pass), pass);
}

// Within the pass, the order of steps the runs beside the passes keep the bits of.
TEST(ToneMapSpikeTest, FiltersAtPass32And48AndShowsTheLastResultBetween)
{
    ToneMapSpike spike;
    EXPECT_EQ(spike.GetName(), "ToneMapSpike");
    EXPECT_EQ(spike.Parameters(), nullptr);
    EXPECT_TRUE(spike.FilterBesidePasses());
    spike.SetFilterBesidePasses(false);
    spike.InitSession(20, 12); // not a multiple of 8: partial blocks
    ProgressiveRun run(20, 12);
    Image lastFiltered;
    for (int pass = 0; pass <= 50; ++pass) {
        const Image& in = run.Next(pass);
        const Image out = MapPass(spike, in, pass);
        if (pass < 32) {
            EXPECT_TRUE(Same(out, in)) << pass;
            EXPECT_EQ(spike.FilterRuns(), 0);
        } else if (pass == 32 || pass == 48) {
            EXPECT_FALSE(Same(out, in)) << pass;
            EXPECT_EQ(spike.FilterRuns(), pass == 32 ? 1 : 2);
            lastFiltered = out;
        } else {
            EXPECT_TRUE(Same(out, lastFiltered)) << "pass " << pass << " shows the last filtered picture";
        }
    }
    EXPECT_EQ(spike.Histograms()->records[0].count, 51u);
    // The spike keeps its own value: its histogram is unlike every neighbour's.
    const Image out = MapPass(spike, run.Next(51), 51);
    EXPECT_GT(out[5].r, 10.0f);
}

// The filter's pair tables, shared pair tests and picture swaps against the plain walk over each
// cell's window (cells and their pixels tested from the cell's own side, depth after depth, every
// picture copied): the same bits, on a size that leaves partial blocks at every depth.
namespace ReferenceFilter {

void Downsample(HistogramGrid& grid, HistogramGrid& coarser)
{
    coarser.Reset(grid.width / 2, grid.height / 2);
    for (int y = 0; y < coarser.height; ++y) {
        for (int x = 0; x < coarser.width; ++x) {
            PixelHistogram sum{};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const PixelHistogram& h = grid.At(2 * x + dx, 2 * y + dy);
                    for (int k = 0; k < 48; ++k)
                        sum.bins[k] += h.bins[k];
                    sum.count += h.count;
                }
            }
            sum.rootCount = std::sqrt(static_cast<float>(sum.count));
            coarser.At(x, y) = sum;
        }
    }
}

void Depth(HistogramGrid& top, HistogramGrid& grid, int depth, float threshold, int width, int height,
           Image& current)
{
    const int r = 3;
    const int block = 1 << depth;
    Image filtered = current;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            double sums[64][4] = {};
            double weights[64] = {};
            for (int ny = std::max(0, y - r); ny <= std::min(grid.height - 1, y + r); ++ny) {
                for (int nx = std::max(0, x - r); nx <= std::min(grid.width - 1, x + r); ++nx) {
                    const bool own = nx == x && ny == y;
                    float w = 1.0f;
                    if (!own) {
                        float delta = 0.0f;
                        if (!HistogramsAlike(grid.At(x, y), grid.At(nx, ny), threshold, delta))
                            continue;
                        const float d2 = static_cast<float>((nx - x) * (nx - x) + (ny - y) * (ny - y));
                        w = std::exp(-2.0f * (delta * delta + d2 / (2.0f * static_cast<float>(r * r))));
                    }
                    for (int j = 0; j < block; ++j) {
                        const int py = y * block + j, qy = ny * block + j;
                        for (int i = 0; i < block; ++i) {
                            const int px = x * block + i, qx = nx * block + i;
                            if (py >= height || qy >= height || px >= width || qx >= width)
                                continue;
                            float pixelDelta = 0.0f;
                            if (!own && depth > 0 && !HistogramsAlike(top.At(px, py), top.At(qx, qy), threshold, pixelDelta))
                                continue;
                            const Color4fSSE c = current[static_cast<size_t>(qy) * width + qx];
                            double* sum = sums[j * block + i];
                            sum[0] += static_cast<double>(w) * c.r;
                            sum[1] += static_cast<double>(w) * c.g;
                            sum[2] += static_cast<double>(w) * c.b;
                            sum[3] += static_cast<double>(w) * c.a;
                            weights[j * block + i] += w;
                        }
                    }
                }
            }
            for (int j = 0; j < block; ++j) {
                for (int i = 0; i < block; ++i) {
                    const int py = y * block + j, px = x * block + i;
                    if (py >= height || px >= width)
                        continue;
                    const double* sum = sums[j * block + i];
                    const double wsum = weights[j * block + i];
                    filtered[static_cast<size_t>(py) * width + px] =
                        Color4fSSE(static_cast<float>(sum[0] / wsum), static_cast<float>(sum[1] / wsum),
                                   static_cast<float>(sum[2] / wsum), static_cast<float>(sum[3] / wsum));
                }
            }
        }
    }
    current = filtered;
}

// Three coarser depths, two iterations, the coarsest depth first.
Image Run(const HistogramGrid& top, const Image& in, int width, int height, float threshold)
{
    HistogramGrid grids[4];
    grids[0] = top;
    for (int d = 1; d < 4; ++d)
        Downsample(grids[d - 1], grids[d]);
    Image current = in;
    for (int iteration = 0; iteration < 2; ++iteration) {
        for (int d = 3; d >= 0; --d)
            Depth(grids[0], grids[d], d, threshold, width, height, current);
    }
    return current;
}

} // namespace ReferenceFilter

// Sizes: a small picture, and one wider than the stretch of pixels the pixel tests take at a time
// (128), so that stretches and their edges meet at every depth. The 16-lane paths (where the
// processor has them) and the plain ones side by side: the same histograms and the same pictures
// at every pass, and at the filter passes the reference's.
TEST(ToneMapSpikeTest, FilterGivesTheBitsOfThePlainWindowWalk)
{
    for (const auto& [width, height] : {std::pair{45, 29}, std::pair{301, 21}}) {
        ToneMapSpike wide, plain;
        plain.UseWidePaths(false);
        wide.SetFilterBesidePasses(false);
        plain.SetFilterBesidePasses(false);
        wide.InitSession(width, height);
        plain.InitSession(width, height);
        ProgressiveRun run(width, height);
        int compared = 0;
        for (int pass = 0; pass <= 48; ++pass) {
            const Image& in = run.Next(pass);
            const Image out = MapPass(wide, in, pass);
            const Image plainOut = MapPass(plain, in, pass);
            ASSERT_EQ(std::memcmp(out.data(), plainOut.data(), out.size() * sizeof(Color4fSSE)), 0)
                << width << " x " << height << ": the plain paths' picture at pass " << pass;
            if (pass != 32 && pass != 48)
                continue;
            const HistogramGrid& grid = *wide.Histograms();
            const HistogramGrid& plainGrid = *plain.Histograms();
            ASSERT_EQ(grid.records.size(), plainGrid.records.size());
            EXPECT_EQ(std::memcmp(grid.records.data(), plainGrid.records.data(), grid.records.size() * sizeof(PixelHistogram)), 0)
                << width << " x " << height << ": the plain paths' histograms at pass " << pass;
            const float threshold = std::tanh(static_cast<float>(pass) / 96.0f) * wide.GetDenoiseThreshold();
            const Image expected = ReferenceFilter::Run(grid, in, width, height, threshold);
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(Color4fSSE)), 0)
                << width << " x " << height << ", pass " << pass;
            EXPECT_FALSE(Same(out, in)) << pass;
            // What the run alone uses (its likeness bits, the coarser grids the staged ring has no
            // room for) is given back until the next run.
            EXPECT_LT(wide.MemoryBytes(), wide.PeakMemoryBytes()) << pass;
            ++compared;
        }
        EXPECT_EQ(compared, 2);
    }
}

// A run tests likeness and filters band by band (eight picture rows a band, the steps of the filter
// one behind the other): every band's pixels are those of the filter's steps one after the other,
// for a picture of one band, one shorter than a band of the coarsest blocks, heights that are not
// a multiple of the band, and pictures tall enough that the likeness waits for the filter and the
// last steps give the first bands' tables back while the likeness is still going on.
TEST(ToneMapSpikeTest, BandByBandGivesTheBitsOfTheStepsOneAfterTheOther)
{
    for (const auto& [width, height] : {std::pair{23, 8}, std::pair{30, 5}, std::pair{19, 203}, std::pair{17, 421}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        ToneMapSpike within, beside;
        within.SetFilterBesidePasses(false);
        within.InitSession(width, height);
        beside.InitSession(width, height);
        ProgressiveRun run(width, height, 5);
        Image filtered;
        for (int pass = 0; pass <= 33; ++pass) {
            const Image& in = run.Next(pass);
            const Image out = MapPass(within, in, pass);
            const Image besideOut = MapPass(beside, in, pass);
            if (pass == 32) {
                const Image expected = ReferenceFilter::Run(*within.Histograms(), in, width, height,
                                                            std::tanh(32.0f / 96.0f) * within.GetDenoiseThreshold());
                ASSERT_EQ(out.size(), expected.size());
                EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(Color4fSSE)), 0);
                EXPECT_FALSE(Same(out, in));
                filtered = out;
                beside.WaitForFilterRun();
            }
            // Beside the passes the run's result shows from the pass after its own.
            if (pass == 33) {
                EXPECT_TRUE(Same(besideOut, filtered));
            }
        }
        EXPECT_EQ(within.FilterRuns(), 1);
        EXPECT_EQ(beside.FilterRuns(), 1);
    }
}

// The likeness tables of a band go once the last of the filter's steps has done with them: a
// picture twice as tall holds the tables of as many bands at its peak, and only the cells' bits
// and places more (without the bands, its tables would be twice as large).
TEST(ToneMapSpikeTest, TheTablesOfAFewBandsExistAtOnce)
{
    // A picture of one value: every pair is alike, so the entries outweigh the cells' bits and
    // places.
    const auto peakTables = [](int height) {
        const int width = 24;
        ToneMapSpike spike;
        spike.SetFilterBesidePasses(false);
        spike.InitSession(width, height);
        const Image flat(static_cast<size_t>(width) * static_cast<size_t>(height), Color4fSSE(0.5f, 0.25f, 0.125f, 1.0f));
        for (int pass = 0; pass <= 32; ++pass)
            MapPass(spike, flat, pass);
        EXPECT_EQ(spike.FilterRuns(), 1);
        return static_cast<double>(spike.PeakMemorySplit().tables);
    };
    const double shorter = peakTables(800);
    const double taller = peakTables(1600);
    EXPECT_GT(shorter, 0.0);
    EXPECT_LT(taller, 1.3 * shorter) << shorter << " bytes at 800 rows, " << taller << " at 1600";
}

// A band of the likeness without the memory for its tables (the first, one in the middle, the last)
// stops the run: its pass goes unfiltered and the console says why; the histograms keep every pass
// (beside the passes, those staged while the run read them as well), and the next run filters as
// a fresh tone map's does.
TEST(ToneMapSpikeTest, ABandWithoutMemoryForItsTablesLeavesThePassUnfiltered)
{
    const int width = 29, height = 43; // six bands, the last of three rows
    for (bool beside : {false, true}) {
        for (int band : {0, 2, 5}) {
            SCOPED_TRACE(std::string(beside ? "beside" : "within") + ", band " + std::to_string(band));
            auto* recorder = new Corvane::Testing::RecordingConsole();
            GetMgrConsole()->AddConsole(recorder);
            ToneMapSpike failing, fresh;
            failing.SetFilterBesidePasses(beside);
            fresh.SetFilterBesidePasses(beside);
            failing.InitSession(width, height);
            fresh.InitSession(width, height);
            failing.FailTablesAtBand(band);
            ProgressiveRun run(width, height, 3), alone(width, height, 3);
            for (int pass = 0; pass <= 49; ++pass) {
                if (pass == 40)
                    failing.FailTablesAtBand(-1);
                const Image& in = run.Next(pass);
                const Image out = MapPass(failing, in, pass);
                const Image expected = MapPass(fresh, alone.Next(pass), pass);
                if (pass >= 32 && pass % 16 == 0) {
                    failing.WaitForFilterRun();
                    fresh.WaitForFilterRun();
                }
                // Beside the passes the result of the run of pass 32 would show from pass 33.
                if ((pass == 32 && !beside) || pass == 33) {
                    EXPECT_TRUE(Same(out, in)) << "pass " << pass << " is shown as it is";
                    EXPECT_FALSE(Same(expected, in)) << pass;
                }
                if (pass == 32) {
                    EXPECT_EQ(std::memcmp(failing.Histograms()->records.data(), fresh.Histograms()->records.data(),
                                          fresh.Histograms()->records.size() * sizeof(PixelHistogram)),
                              0);
                    EXPECT_LT(failing.MemoryBytes(), fresh.PeakMemoryBytes());
                }
                if (pass >= 49 || (!beside && pass == 48)) {
                    EXPECT_TRUE(Same(out, expected)) << "pass " << pass;
                }
            }
            EXPECT_EQ(failing.FilterRuns(), 1);
            bool said = false;
            for (const std::string& text : recorder->Texts())
                said = said || text.find("The spike denoiser has no memory for its filter: pass 32 goes unfiltered.") != std::string::npos;
            EXPECT_TRUE(said);
            GetMgrConsole()->RemoveConsole(recorder, true);
        }
    }
}

// The sanitizers reserve more address space than the limit below allows.
#if !defined(CORVANE_TEST_ASAN) && !defined(CORVANE_TEST_TSAN)
// A limit on the address space (in a child process, as it holds for the whole process) leaves a
// filter run without the memory it makes each time: the pass goes unfiltered and the console
// says why, and the next run, with the memory back, filters again: within the pass at once,
// beside the passes from the pass after it. The run in the child says what it saw, and ends with
// 0 when all held.
[[noreturn]] void FilterRunWithoutMemory(bool beside)
{
    auto* recorder = new Corvane::Testing::RecordingConsole();
    GetMgrConsole()->AddConsole(recorder);
    // A picture of more than 2 MB, which the run makes on huge pages, not on the heap.
    const int width = 512, height = 288;
    ToneMapSpike spike;
    spike.SetFilterBesidePasses(beside);
    spike.InitSession(width, height);
    ProgressiveRun run(width, height);
    for (int pass = 0; pass < 32; ++pass)
        MapPass(spike, run.Next(pass), pass);
    const Image& in32 = run.Next(32);
    Image out(in32.size());
    // What the process has mapped, and 2 MB: no room for the run's huge-page blocks.
    Corvane::Testing::AddressSpaceLimit limit(rlim_t{2} << 20);
    const bool limited = limit.Held();
    spike.InitPass(32, 30.0, 33.0);
    spike.MapColors(const_cast<Color4fSSE*>(in32.data()), out.data());
    spike.WaitForFilterRun();
    limit.Release();
    bool shownAsItIs = Same(out, in32);
    bool said = false;
    for (const std::string& text : recorder->Texts())
        said = said || text.find("no memory for its filter") != std::string::npos;
    for (int pass = 33; pass < 48; ++pass)
        shownAsItIs = Same(MapPass(spike, run.Next(pass), pass), run.mean) && shownAsItIs;
    shownAsItIs = shownAsItIs && spike.FilterRuns() == 0;
    Image in = run.Next(48);
    bool filteredAgain = !Same(MapPass(spike, in, 48), in);
    if (beside) {
        spike.WaitForFilterRun();
        in = run.Next(49);
        filteredAgain = !filteredAgain && !Same(MapPass(spike, in, 49), in);
    }
    filteredAgain = filteredAgain && spike.FilterRuns() == 1;
    std::fprintf(stderr, "limited %d shown %d said %d again %d\n", limited, shownAsItIs, said, filteredAgain);
    std::exit(limited && shownAsItIs && said && filteredAgain ? 0 : 1);
}

TEST(ToneMapSpikeTest, AFilterRunWithoutMemoryLeavesThePassUnfiltered)
{
    // The child starts the program afresh: a plain fork would inherit the image workers' pool of
    // an earlier test without its threads, and end by destroying it (and the temporary folders
    // the parent still uses) on its way out.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool beside : {false, true}) {
        SCOPED_TRACE(beside);
        EXPECT_EXIT(FilterRunWithoutMemory(beside), ::testing::ExitedWithCode(0), "limited 1 shown 1 said 1 again 1");
    }
}
#endif

// The filter reads the pass's picture where it is (within the pass), or a copy the staging makes
// as it reads the picture (beside the passes): mapped in place (the output over the input, as a
// frame buffer may ask), every pass gives the bits of a separate output.
TEST(ToneMapSpikeTest, MappedInPlaceGivesTheSameBits)
{
    const int width = 21, height = 19;
    for (bool beside : {false, true}) {
        SCOPED_TRACE(beside);
        ToneMapSpike apart, inPlace;
        apart.SetFilterBesidePasses(beside);
        inPlace.SetFilterBesidePasses(beside);
        apart.InitSession(width, height);
        inPlace.InitSession(width, height);
        ProgressiveRun run(width, height);
        for (int pass = 0; pass <= 49; ++pass) {
            const Image& in = run.Next(pass);
            const Image expected = MapPass(apart, in, pass);
            Image picture = in;
            inPlace.InitPass(pass, 100.0, 100.0);
            inPlace.MapColors(picture.data(), picture.data());
            apart.WaitForFilterRun();
            inPlace.WaitForFilterRun();
            ASSERT_EQ(std::memcmp(picture.data(), expected.data(), picture.size() * sizeof(Color4fSSE)), 0) << pass;
        }
        EXPECT_EQ(inPlace.FilterRuns(), 2);
    }
}

TEST(ToneMapSpikeTest, APassIsCountedOnce)
{
    ToneMapSpike spike;
    spike.InitSession(8, 8);
    ProgressiveRun run(8, 8);
    MapPass(spike, run.Next(0), 0);
    const Image& in = run.Next(1);
    MapPass(spike, in, 1);
    // A save while the display refreshes, and the frame buffer's read-back with zero times.
    Image again(in.size());
    spike.MapColors(const_cast<Color4fSSE*>(in.data()), again.data());
    spike.InitPass(1, 0.0, 0.0);
    spike.MapColors(const_cast<Color4fSSE*>(in.data()), again.data());
    EXPECT_EQ(spike.Histograms()->records[9].count, 2u);
    MapPass(spike, run.Next(2), 2);
    EXPECT_EQ(spike.Histograms()->records[9].count, 3u);
}

// A restart (pass 0 again) starts the histograms from nothing: after a frame of 21 passes, the
// next frame's histograms and pictures are those of a fresh session, read right after its first
// pass, after the staging has folded rows by itself, and after a filter run; a restart whose first
// pass is black leaves every record empty.
TEST(ToneMapSpikeTest, ARestartStartsTheHistogramsAfresh)
{
    constexpr int kW = 21, kH = 13;
    for (int passesAfter : {1, 18, 33}) {
        SCOPED_TRACE(passesAfter);
        ToneMapSpike restarted, fresh;
        restarted.InitSession(kW, kH);
        fresh.InitSession(kW, kH);
        ProgressiveRun before(kW, kH);
        for (int pass = 0; pass <= 20; ++pass)
            MapPass(restarted, before.Next(pass), pass);
        ProgressiveRun again(kW, kH), alone(kW, kH);
        for (int pass = 0; pass < passesAfter; ++pass)
            ASSERT_TRUE(Same(MapPass(restarted, again.Next(pass), pass), MapPass(fresh, alone.Next(pass), pass)))
                << "pass " << pass;
        const HistogramGrid* a = restarted.Histograms();
        const HistogramGrid* b = fresh.Histograms();
        ASSERT_EQ(a->records.size(), b->records.size());
        EXPECT_EQ(std::memcmp(a->records.data(), b->records.data(), a->records.size() * sizeof(PixelHistogram)), 0);
        EXPECT_EQ(a->records[0].count, static_cast<uint32_t>(passesAfter));
    }

    ToneMapSpike spike;
    spike.InitSession(kW, kH);
    ProgressiveRun run(kW, kH);
    for (int pass = 0; pass <= 20; ++pass)
        MapPass(spike, run.Next(pass), pass);
    const Image black = Uniform(kW, kH, Color4fSSE(0, 0, 0, 1));
    EXPECT_TRUE(Same(MapPass(spike, black, 0), black));
    EXPECT_TRUE(spike.BinsUnusable());
    for (const PixelHistogram& h : spike.Histograms()->records)
        ASSERT_EQ(h.count, 0u);
}

// A new session on a tone map that has run (filtered, then taken another size) starts from
// nothing: its pictures through two filter runs and its histograms are a fresh tone map's. The
// larger size puts the histograms and the staging on huge pages, the smaller arrays on the heap.
TEST(ToneMapSpikeTest, ANewSessionStartsFromNothing)
{
    constexpr int kW = 300, kH = 200;
    ToneMapSpike used, fresh;
    used.SetFilterBesidePasses(false);
    fresh.SetFilterBesidePasses(false);
    RunSession(used, kW, kH, 41);
    ASSERT_EQ(used.FilterRuns(), 1);
    RunSession(used, 37, 23, 5);
    used.InitSession(kW, kH);
    EXPECT_EQ(used.FilterRuns(), 0);
    fresh.InitSession(kW, kH);
    // The second session's passes differ from the first's, so that nothing left of it could pass
    // for them.
    ProgressiveRun again(kW, kH, 99), alone(kW, kH, 99);
    for (int pass = 0; pass <= 48; ++pass)
        ASSERT_TRUE(Same(MapPass(used, again.Next(pass), pass), MapPass(fresh, alone.Next(pass), pass))) << "pass " << pass;
    EXPECT_EQ(used.FilterRuns(), 2);
    const HistogramGrid* a = used.Histograms();
    const HistogramGrid* b = fresh.Histograms();
    ASSERT_EQ(a->records.size(), b->records.size());
    EXPECT_EQ(std::memcmp(a->records.data(), b->records.data(), a->records.size() * sizeof(PixelHistogram)), 0);
}

// Each pass's own value, recovered from the running mean, as a position between the edges, split
// linearly between the two nearest bins; checked against the plain formulas one value at a time,
// for values at and between the edges, beyond the last, negative, NaN and huge. The staged passes
// reach the histograms a few rows at a time over the passes and all at once when they are asked
// for: read after a few passes, after many more than the staging holds (with more rows than a
// pass folds), and at the end; mapped alone and in a chain's sweep.
class SpikeHistogramTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(SpikeHistogramTest, HoldEachPassesValueSplitBetweenItsTwoNearestBins)
{
    const bool inChain = GetParam();
    constexpr int kW = 37, kH = 37; // rows of a width not a multiple of 4 or 16
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> colour(0.0f, 3.0f);
    const float specials[] = {0.0f, -1.0f, kNaN, 1e30f, 3e38f, 50.0f};
    auto picture = [&](int pass) {
        Image in(kW * kH);
        for (size_t i = 0; i < in.size(); ++i) {
            float c[3];
            for (float& v : c)
                v = colour(random);
            if (pass > 0 && i % 5 == static_cast<size_t>(pass % 5))
                c[i % 3] = specials[(i + static_cast<size_t>(pass)) % 6];
            in[i] = Color4fSSE(c[0], c[1], c[2], 1.0f);
        }
        return in;
    };
    ToneMapSpike spike;
    spike.SetDenoiseThreshold(0.0f); // the filter would ask for the histograms too
    ToneMapCascaded chain;
    IToneMap* mapped = &spike;
    if (inChain) {
        chain.AddToneMap(&spike);
        mapped = &chain;
    }
    mapped->InitSession(kW, kH);
    std::vector<Color4fSSE> previous(kW * kH, Color4fSSE(0, 0, 0, 0));
    std::vector<PixelHistogram> expected(kW * kH, PixelHistogram{});
    float edges[16] = {};
    constexpr int kPasses = 45;
    for (int pass = 0; pass < kPasses; ++pass) {
        const Image in = picture(pass);
        if (pass == 0) {
            ASSERT_TRUE(ToneMapSpike::ComputeBinEdges(in.data(), in.size(), edges));
        }
        MapPass(*mapped, in, pass);
        if (inChain) {
            ASSERT_TRUE(chain.LastMapWasOneSweep());
        }
        const float p = static_cast<float>(pass);
        for (size_t i = 0; i < in.size(); ++i) {
            const float now[3] = {in[i].r, in[i].g, in[i].b};
            const float before[3] = {previous[i].r, previous[i].g, previous[i].b};
            for (int c = 0; c < 3; ++c) {
                float s = (p + 1.0f) * now[c] - p * before[c];
                s = s > 0.0f ? s : 0.0f;
                int k = 0;
                while (k < 16 && edges[k] <= s)
                    ++k;
                float x = 16.0f;
                if (k < 16) {
                    const float lower = k == 0 ? 0.0f : edges[k - 1];
                    const float width = edges[k] - lower;
                    x = (s - lower) * (width > 0.0f ? 1.0f / width : 0.0f) + static_cast<float>(k);
                }
                x = x > 0.0f ? (x < 16.0f ? x : 16.0f) : 0.0f;
                const float b = x + 0.5f;
                const float whole = std::floor(b);
                float* bins = expected[i].bins + 16 * c;
                bins[std::min(static_cast<int>(whole), 15)] += b - whole;
                bins[std::clamp(static_cast<int>(x - 0.5f), 0, 15)] += 1.0f - (b - whole);
            }
            previous[i] = in[i];
        }
        if (pass == 2 || pass == 5 || pass == 40 || pass == kPasses - 1) {
            const HistogramGrid* grid = spike.Histograms();
            ASSERT_NE(grid, nullptr);
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(grid->records[i].count, static_cast<uint32_t>(pass + 1)) << i;
                for (int bin = 0; bin < 48; ++bin)
                    ASSERT_EQ(grid->records[i].bins[bin], expected[i].bins[bin])
                        << "pass " << pass << " pixel " << i << " bin " << bin;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AloneAndInAChain, SpikeHistogramTest, ::testing::Bool());

TEST(ToneMapSpikeTest, ThresholdZeroNeverFiltersButStillAccumulates)
{
    ToneMapSpike spike;
    spike.SetDenoiseThreshold(-2.0f);
    EXPECT_EQ(spike.GetDenoiseThreshold(), 0.0f);
    spike.SetDenoiseThreshold(7.0f);
    EXPECT_EQ(spike.GetDenoiseThreshold(), 1.0f);
    spike.SetDenoiseThreshold(0.0f);
    spike.InitSession(8, 8);
    ProgressiveRun run(8, 8);
    for (int pass = 0; pass <= 32; ++pass) {
        const Image& in = run.Next(pass);
        EXPECT_TRUE(Same(MapPass(spike, in, pass), in));
    }
    EXPECT_EQ(spike.FilterRuns(), 0);
    EXPECT_EQ(spike.Histograms()->records[0].count, 33u);
}

TEST(ToneMapSpikeTest, FewPositiveValuesMakeTheBinsUnusable)
{
    // 14 positive values cannot fill 15 chunks; the picture then passes unchanged.
    ToneMapSpike spike;
    spike.InitSession(8, 8);
    Image in = Uniform(8, 8, Color4fSSE(0, 0, 0, 1));
    for (int i = 0; i < 14; ++i)
        in[i].r = 1.0f + i;
    for (int pass = 0; pass <= 32; ++pass)
        EXPECT_TRUE(Same(MapPass(spike, in, pass), in));
    EXPECT_TRUE(spike.BinsUnusable());
    EXPECT_EQ(spike.Histograms()->records[0].count, 0u);

    // Negative passes show the input.
    ToneMapSpike other;
    other.InitSession(4, 4);
    const Image grey = Uniform(4, 4, Grey(0.5f));
    EXPECT_TRUE(Same(MapPass(other, grey, -2), grey));
}

TEST(ToneMapSpikeTest, BinEdgesFromChunkMeans)
{
    // 45 positive values 1..45 (and zeros): chunks of 3, means 2, 5, 8, ... 44.
    Image in(15, Color4fSSE(0, 0, 0, 1));
    for (int i = 0; i < 15; ++i)
        in[i] = Color4fSSE(static_cast<float>(3 * i + 1), static_cast<float>(3 * i + 2), static_cast<float>(3 * i + 3), 0);
    float edges[16];
    ASSERT_TRUE(ToneMapSpike::ComputeBinEdges(in.data(), in.size(), edges));
    EXPECT_EQ(edges[15], 45.0f);
    EXPECT_FLOAT_EQ(edges[1], (2.0f + 5.0f) / 2.0f);
    EXPECT_FLOAT_EQ(edges[14], (41.0f + 44.0f) / 2.0f);
    EXPECT_FLOAT_EQ(edges[0], 0.35f);
    Image dark(4, Color4fSSE(-1, 0, 0, 1));
    EXPECT_FALSE(ToneMapSpike::ComputeBinEdges(dark.data(), dark.size(), edges));
    EXPECT_EQ(edges[15], 0.0f);
}

// The edges as the rule gives them: every positive value sorted, the 15 chunks' means from
// their sums. Long double keeps the sums of the cases below exact.
bool ReferenceBinEdges(const Image& image, float edges[16])
{
    std::vector<float> values;
    for (const Color4fSSE& p : image) {
        for (float v : {p.r, p.g, p.b}) {
            if (v > 0.0f)
                values.push_back(v);
        }
    }
    std::fill(edges, edges + 16, 0.0f);
    const size_t n = values.size() / 15;
    if (n == 0)
        return false;
    std::sort(values.begin(), values.end());
    float means[15];
    for (size_t k = 0; k < 15; ++k) {
        long double sum = 0.0L;
        for (size_t i = k * n; i < (k + 1) * n; ++i)
            sum += values[i];
        means[k] = static_cast<float>(static_cast<double>(sum) / static_cast<double>(n));
    }
    edges[15] = values.back();
    for (int k = 1; k <= 14; ++k)
        edges[k] = means[k - 1] * 0.5f + means[k] * 0.5f;
    edges[0] = 0.1f * edges[1];
    return true;
}

TEST(ToneMapSpikeTest, BinEdgesMatchTheSortedChunksBitForBit)
{
    // Values whose sums are exact either way, so the two must agree bit for bit: the chunks'
    // boundaries fall among equal values, inside and between the ranking's buckets, across the
    // parts a large picture is swept in, and beside zeros, negatives, NaN, subnormals, huge values
    // and infinity (which are left out or ranked last).
    struct Case
    {
        const char* name;
        size_t pixels;
        std::function<float(std::mt19937&)> value;
    };
    const float denormal = std::numeric_limits<float>::denorm_min();
    const Case cases[] = {
        {"fifteen values", 5, [](std::mt19937& r) { return static_cast<float>(r() % 64 + 1); }},
        {"one value everywhere", 1000, [](std::mt19937&) { return 0.75f; }},
        {"few distinct values", 3001, [](std::mt19937& r) { return static_cast<float>(r() % 7 + 1) * 0.125f; }},
        {"dyadic spread", 4099, [](std::mt19937& r) { return static_cast<float>(r() % (1u << 20)) / 1024.0f; }},
        {"swept in parts", 300001, [](std::mt19937& r) { return static_cast<float>(r() % (1u << 16)) / 256.0f; }},
        {"few distinct values swept in parts", 300001,
         [](std::mt19937& r) { return static_cast<float>(r() % 7 + 1) * 0.125f; }},
        {"one value swept in parts", 200003, [](std::mt19937&) { return 0.75f; }},
        {"with what is left out", 2000,
         [](std::mt19937& r) {
             const float odd[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f};
             return r() % 3 == 0 ? odd[r() % 4] : static_cast<float>(r() % 100 + 1);
         }},
        {"subnormals and normals", 2000,
         [denormal](std::mt19937& r) { return r() % 2 ? denormal * static_cast<float>(r() % 1000 + 1) : 1.0f + static_cast<float>(r() % 8); }},
        {"infinity among the largest", 1500,
         [](std::mt19937& r) { return r() % 50 == 0 ? std::numeric_limits<float>::infinity() : static_cast<float>(r() % 300 + 1); }},
        {"near the float limit", 1500,
         [](std::mt19937& r) { return std::numeric_limits<float>::max() / static_cast<float>(1u << (r() % 4)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        Image image(c.pixels);
        for (Color4fSSE& p : image)
            p = Color4fSSE(c.value(random), c.value(random), c.value(random), 1.0f);
        float edges[16], expected[16];
        const bool usable = ToneMapSpike::ComputeBinEdges(image.data(), image.size(), edges);
        ASSERT_EQ(usable, ReferenceBinEdges(image, expected));
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(std::bit_cast<uint32_t>(edges[k]), std::bit_cast<uint32_t>(expected[k])) << "edge " << k;
    }
}

TEST(ToneMapSpikeTest, BinEdgesOfARenderedSpreadStayWithinRounding)
{
    // Arbitrary floats over many octaves: the sums round, in another order than the sorted one,
    // so the means may differ in their last bit only.
    std::mt19937 random(11);
    std::exponential_distribution<float> spread(1.0f);
    Image image(200000);
    for (Color4fSSE& p : image)
        p = Color4fSSE(spread(random), spread(random) * 1e-3f, spread(random) * 1e3f, 1.0f);
    float edges[16], expected[16];
    ASSERT_TRUE(ToneMapSpike::ComputeBinEdges(image.data(), image.size(), edges));
    ASSERT_TRUE(ReferenceBinEdges(image, expected));
    for (int k = 0; k < 16; ++k)
        EXPECT_LE(std::abs(static_cast<int64_t>(std::bit_cast<uint32_t>(edges[k])) -
                           static_cast<int64_t>(std::bit_cast<uint32_t>(expected[k]))),
                  1)
            << "edge " << k << ": " << edges[k] << " against " << expected[k];
}

TEST(ToneMapSpikeTest, HistogramLikeness)
{
    PixelHistogram a{}, b{};
    float distance = -1.0f;
    EXPECT_FALSE(HistogramsAlike(a, b, 1.0f, distance)) << "empty histograms are never alike";
    a.bins[3] = 4.0f;
    a.count = 4;
    a.rootCount = 2.0f;
    b = a;
    EXPECT_TRUE(HistogramsAlike(a, b, 0.5f, distance));
    EXPECT_EQ(distance, 0.0f);
    b.bins[3] = 0.0f;
    b.bins[12] = 4.0f;
    EXPECT_FALSE(HistogramsAlike(a, b, 0.5f, distance));
}

// The filter calls the vector form and tests each pair from one side only: both must give the
// reference's answer and distance bit for bit, from either side. Random records with empty bins,
// empty channels and empty counts, at thresholds around their distances.
TEST(ToneMapSpikeTest, FastLikenessKeepsTheBitsFromEitherSide)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(0.0f, 6.0f);
    std::uniform_int_distribution<int> kind(0, 5);
    const auto record = [&] {
        PixelHistogram h{};
        const int shape = kind(random);
        for (int k = 0; k < 48; ++k) {
            // 0: all bins; 1: a few bins; 2: the red channel empty; 3: one bin; 4: nothing; 5: tiny values.
            const bool used = shape == 0 || (shape == 1 && k % 7 == 2) || (shape == 2 && k >= 16) || (shape == 3 && k == 20);
            if (used)
                h.bins[k] = shape == 5 ? value(random) * 1e-6f : value(random);
            else if (shape == 5)
                h.bins[k] = value(random) * 1e-30f;
        }
        h.count = shape == 4 ? 0u : static_cast<uint32_t>(1 + kind(random) * 7);
        h.rootCount = std::sqrt(static_cast<float>(h.count));
        return h;
    };
    int alike = 0;
    int different = 0;
    for (int n = 0; n < 4000; ++n) {
        const PixelHistogram a = record();
        const PixelHistogram b = n % 5 == 0 ? a : record();
        for (const float threshold : {0.05f, 0.4f, 1.0f, 3.0f, 1e6f}) {
            float expected = -1.0f, fast = -1.0f, swapped = -1.0f;
            const bool answer = HistogramsAlike(a, b, threshold, expected);
            ASSERT_EQ(HistogramsAlikeFast(a, b, threshold, fast), answer) << n;
            ASSERT_EQ(HistogramsAlikeFast(b, a, threshold, swapped), answer) << n;
            if (answer) {
                EXPECT_EQ(std::bit_cast<uint32_t>(fast), std::bit_cast<uint32_t>(expected)) << n;
                EXPECT_EQ(std::bit_cast<uint32_t>(swapped), std::bit_cast<uint32_t>(expected)) << n;
                ++alike;
            } else {
                ++different;
            }
        }
    }
    EXPECT_GT(alike, 1000);
    EXPECT_GT(different, 1000);
}

// The filter's batches of 16 tests: each pair's answer and, when alike, its distance, bit for bit
// HistogramsAlike's, whatever the batch mixes (equal and unequal counts, empty records, empty
// channels, huge, tiny, NaN and negative bins), for every batch size. A table of the cases that
// decide on the threshold's edge or off the ordinary path, then a random sweep.
TEST(ToneMapSpikeTest, BatchedLikenessKeepsTheBitsOfSingleTests)
{
    const auto histogram = [](std::initializer_list<std::pair<int, float>> bins, uint32_t count) {
        PixelHistogram h{};
        for (const auto& [bin, value] : bins)
            h.bins[bin] = value;
        h.count = count;
        h.rootCount = std::sqrt(static_cast<float>(count));
        return h;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = std::numeric_limits<float>::max();
    struct Case
    {
        const char* what;
        PixelHistogram a, b;
    };
    std::vector<Case> cases = {
        {"same", histogram({{1, 3.0f}, {2, 1.0f}, {17, 4.0f}, {40, 4.0f}}, 4), histogram({{1, 3.0f}, {2, 1.0f}, {17, 4.0f}, {40, 4.0f}}, 4)},
        {"one empty", histogram({{1, 4.0f}}, 4), histogram({}, 0)},
        {"both empty", histogram({}, 0), histogram({}, 0)},
        {"no used bin", histogram({}, 4), histogram({}, 4)},
        {"one channel only", histogram({{20, 2.0f}, {21, 2.0f}}, 4), histogram({{20, 2.5f}, {21, 1.5f}}, 4)},
        {"unequal counts", histogram({{1, 3.0f}, {2, 1.0f}}, 4), histogram({{1, 5.0f}, {2, 4.0f}}, 9)},
        {"huge bins", histogram({{3, huge}, {4, huge}}, 4), histogram({{3, huge}, {5, 1.0f}}, 4)},
        {"tiny bins", histogram({{3, 1e-38f}, {4, 1e-45f}}, 4), histogram({{3, 2e-38f}, {4, 3e-45f}}, 4)},
        {"NaN bin", histogram({{3, nan}, {4, 1.0f}}, 4), histogram({{3, 1.0f}, {4, 1.0f}}, 4)},
        {"negative bin", histogram({{3, -1.0f}, {4, 2.0f}}, 4), histogram({{3, 2.0f}, {4, 2.0f}}, 4)},
        {"zero root", histogram({{3, 1.0f}}, 4), histogram({{3, 1.0f}}, 0)},
    };
    cases.back().b.count = 4; // a count without its root
    cases.push_back({"a root without its count", histogram({{1, 4.0f}}, 4), histogram({{1, 4.0f}}, 4)});
    cases.back().b.count = 0; // empty, with the same root as its partner
    // Pairs whose distance lies at the threshold exactly, and a float to either side of it.
    const PixelHistogram edgeA = histogram({{0, 3.0f}, {1, 1.0f}, {16, 2.0f}, {17, 2.0f}, {32, 4.0f}}, 4);
    const PixelHistogram edgeB = histogram({{0, 2.0f}, {1, 2.0f}, {16, 2.0f}, {17, 2.0f}, {32, 4.0f}}, 4);
    float edge = 0.0f;
    ASSERT_TRUE(HistogramsAlike(edgeA, edgeB, 1e6f, edge));
    const float thresholds[] = {0.05f, 0.4f, 1.0f, edge, std::nextafter(edge, 0.0f), std::nextafter(edge, 1e9f), 1e6f};
    cases.push_back({"at the threshold's edge", edgeA, edgeB});

    const auto check = [&](const std::vector<const PixelHistogram*>& a, const std::vector<const PixelHistogram*>& b,
                           float threshold, const std::string& what) {
        float distances[16];
        std::fill(distances, distances + 16, -7.0f);
        const uint32_t alike = HistogramsAlikeMany(a.data(), b.data(), static_cast<int>(a.size()), threshold, distances);
        EXPECT_EQ(alike >> a.size(), 0u) << what << ": no answer beyond the batch";
        for (size_t p = 0; p < a.size(); ++p) {
            float expected = 0.0f;
            const bool answer = HistogramsAlike(*a[p], *b[p], threshold, expected);
            ASSERT_EQ(((alike >> p) & 1u) != 0, answer) << what << " pair " << p << " at " << threshold;
            if (answer)
                EXPECT_EQ(std::bit_cast<uint32_t>(distances[p]), std::bit_cast<uint32_t>(expected))
                    << what << " pair " << p;
            else
                EXPECT_EQ(distances[p], -7.0f) << what << ": an unlike pair's distance is not written";
        }
    };
    // Each case alone and in a full batch among ordinary pairs, at every place.
    for (const Case& c : cases) {
        for (const float threshold : thresholds) {
            check({&c.a}, {&c.b}, threshold, c.what);
            for (int place = 0; place < 16; place += 5) {
                std::vector<const PixelHistogram*> a(16, &edgeA), b(16, &edgeB);
                a[static_cast<size_t>(place)] = &c.a;
                b[static_cast<size_t>(place)] = &c.b;
                check(a, b, threshold, c.what);
            }
        }
    }
    EXPECT_EQ(HistogramsAlikeMany(nullptr, nullptr, 0, 1.0f, nullptr), 0u) << "an empty batch";

    // Random records: dense, sparse, channels left out, counts equal or not, values spanning
    // many magnitudes; batches of every size.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 6.0f);
    std::uniform_int_distribution<int> kind(0, 6);
    const auto record = [&](uint32_t count) {
        PixelHistogram h{};
        const int shape = kind(random);
        for (int k = 0; k < 48; ++k) {
            const bool used = shape <= 1 || (shape == 2 && k % 5 == 1) || (shape == 3 && k >= 16) || (shape == 4 && k == 33);
            if (used)
                h.bins[k] = shape == 1 ? value(random) * std::ldexp(1.0f, static_cast<int>(value(random) * 8.0f) - 24)
                                       : value(random);
        }
        h.count = shape == 5 ? 0u : count;
        h.rootCount = std::sqrt(static_cast<float>(h.count));
        return h;
    };
    std::vector<PixelHistogram> records;
    for (int n = 0; n < 4000; ++n)
        records.push_back(record(n % 3 == 0 ? static_cast<uint32_t>(1 + kind(random) * 5) : 24u));
    std::uniform_int_distribution<size_t> pick(0, records.size() - 1);
    for (int batch = 0; batch < 3000; ++batch) {
        const size_t size = 1 + static_cast<size_t>(batch) % 16;
        std::vector<const PixelHistogram*> a, b;
        for (size_t p = 0; p < size; ++p) {
            a.push_back(&records[pick(random)]);
            // A record against itself or a slightly changed copy now and then: alike pairs.
            b.push_back(p % 4 == 0 ? a.back() : &records[pick(random)]);
        }
        check(a, b, thresholds[static_cast<size_t>(batch) % 7 == 3 ? 2 : static_cast<size_t>(batch) % 7], "random");
    }
}

TEST(VarianceToneMapTest, EstimatesBecomeReliableFrom33Samples)
{
    ToneMapVarianceTest variance;
    EXPECT_EQ(variance.GetName(), "ToneMapVarianceTest");
    ParamBlock* p = variance.Parameters();
    EXPECT_FLOAT_EQ(p->GetValue<float>("var_target_Q1"), 0.005f);
    EXPECT_FLOAT_EQ(p->GetValue<float>("reset_treshold"), 0.05f);
    p->SetValue("var_mode_Q2", 2); // only two channels: reads the largest variance
    variance.InitSession(16, 8);
    ProgressiveRun run(16, 8);
    for (int pass = 0; pass <= 33; ++pass) {
        const Image& in = run.Next(pass);
        const Image out = MapPass(variance, in, pass);
        EXPECT_TRUE(Same(out, in)) << "the picture passes through";
        const size_t samples = variance.Channel(0).history.size();
        EXPECT_EQ(samples, static_cast<size_t>(pass)) << "pass 1 gives the first sample";
        for (int k = 0; k < 3; ++k) {
            const std::string q = std::to_string(k);
            EXPECT_EQ(p->GetValue<bool>("is_ETA_reliable_Q" + q), pass >= 33) << pass;
            if (pass >= 1 && pass < 33) { // pass 0 publishes nothing
                EXPECT_FLOAT_EQ(p->GetValue<float>("ETA_Q" + q), static_cast<float>(1e15 - variance.Elapsed()));
            }
        }
    }
    EXPECT_DOUBLE_EQ(variance.Elapsed(), 33 * 100.0) << "passes 1 to 33";
    EXPECT_LT(variance.Channel(0).b, 0.0) << "the variance falls with time";
    EXPECT_GT(p->GetValue<float>("var_chan1"), p->GetValue<float>("var_chan0"));
    EXPECT_LT(std::fabs(p->GetValue<float>("ETA_Q0")), 1e15f);

    // A restart clears the measurement.
    MapPass(variance, run.Next(0), 0);
    EXPECT_TRUE(variance.Channel(1).history.empty());
    EXPECT_FALSE(p->GetValue<bool>("is_ETA_reliable_Q0"));
    EXPECT_EQ(variance.Elapsed(), 0.0);
}

TEST(VarianceToneMapTest, APassIsCountedOnceAndZeroVarianceStaysOutOfTheFit)
{
    ToneMapVarianceTest variance;
    variance.InitSession(4, 4);
    const Image flat = Uniform(4, 4, Grey(0.5f));
    for (int pass = 0; pass < 5; ++pass) {
        MapPass(variance, flat, pass);
        Image again(flat.size());
        variance.MapColors(const_cast<Color4fSSE*>(flat.data()), again.data());
        variance.InitPass(pass, 0.0, 0.0);
        variance.MapColors(const_cast<Color4fSSE*>(flat.data()), again.data());
        EXPECT_TRUE(Same(again, flat));
    }
    EXPECT_EQ(variance.Channel(0).history.size(), 4u);
    EXPECT_DOUBLE_EQ(variance.Elapsed(), 400.0);
    EXPECT_EQ(variance.Channel(0).history.back().value, 0.0);
    EXPECT_EQ(variance.Channel(0).a, 0.0) << "ln 0 kept out: no fit, no NaN";
    EXPECT_EQ(variance.Channel(0).b, 0.0);
}

// A new session on a tone map that has measured (and taken another size) starts from nothing:
// every pass's measure and the fit are a fresh tone map's, bit for bit. The larger size puts the
// per-pixel sums on huge pages.
TEST(VarianceToneMapTest, ANewSessionStartsFromNothing)
{
    constexpr int kW = 300, kH = 200;
    ToneMapVarianceTest used, fresh;
    RunSession(used, kW, kH, 13);
    RunSession(used, 37, 23, 3);
    used.InitSession(kW, kH);
    fresh.InitSession(kW, kH);
    ProgressiveRun again(kW, kH, 99), alone(kW, kH, 99);
    for (int pass = 0; pass <= 12; ++pass) {
        MapPass(used, again.Next(pass), pass);
        MapPass(fresh, alone.Next(pass), pass);
    }
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto& a = used.Channel(k);
        const auto& b = fresh.Channel(k);
        ASSERT_EQ(a.history.size(), 12u);
        ASSERT_EQ(a.history.size(), b.history.size());
        for (size_t i = 0; i < a.history.size(); ++i)
            EXPECT_EQ(a.history[i].value, b.history[i].value) << i;
        EXPECT_EQ(a.a, b.a);
        EXPECT_EQ(a.b, b.b);
    }
}

TEST(VarianceToneMapTest, StatisticsLines)
{
    EXPECT_EQ(ToneMapVarianceTest::StatisticsHeader(),
              "PassNo, Time(ms), Chan0_var, Chan0_lum, Chan0A, Chan0B, Chan1_var, Chan1_lum, Chan1A, Chan1B, "
              "Targ0_Var, Targ0_Time, Targ0_ETA, Targ1_Var, Targ1_Time, Targ1_ETA, Targ2_Var, Targ2_Time, Targ2_ETA, ");
    Corvane::Testing::RecordingConsole* recorder = new Corvane::Testing::RecordingConsole();
    GetMgrConsole()->AddConsole(recorder);
    const int verbosity = GetMgrConsole()->GetVerbosity();
    GetMgrConsole()->SetVerbosity(IConsole::Debug);
    ToneMapVarianceTest variance;
    variance.InitSession(4, 4);
    ProgressiveRun run(4, 4);
    MapPass(variance, run.Next(0), 0);
    MapPass(variance, run.Next(1), 1);
    EXPECT_TRUE(recorder->entries.empty()) << "debug_print_on is off";
    variance.Parameters()->SetValue("debug_print_on", true);
    MapPass(variance, run.Next(0), 0);
    MapPass(variance, run.Next(1), 1);
    MapPass(variance, run.Next(2), 2);
    const std::vector<std::string> lines = recorder->Texts();
    GetMgrConsole()->SetVerbosity(verbosity);
    GetMgrConsole()->RemoveConsole(recorder, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ToneMapVarianceTest::StatisticsHeader() + "\n");
    EXPECT_EQ(lines[1].rfind("1, 100, ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("2, 200, ", 0), 0u) << lines[2];
}

TEST(WaveletTest, PaddingAndLevels)
{
    Wavelet_Daub97_Fast<Color4fSSE> wavelet;
    ASSERT_TRUE(wavelet.Init(640, 480, 6));
    EXPECT_EQ(wavelet.GetPaddedWidth(), 640);
    EXPECT_EQ(wavelet.GetPaddedHeight(), 512);
    EXPECT_EQ(wavelet.GetPaddedWidth() >> 6, 10) << "coarsest low-pass block";
    EXPECT_EQ(wavelet.GetPaddedHeight() >> 6, 8);
    ASSERT_TRUE(wavelet.Init(1, 1, 6));
    EXPECT_EQ(wavelet.GetPaddedWidth(), 64);
    EXPECT_EQ(wavelet.GetPaddedHeight(), 64);
    EXPECT_FALSE(wavelet.Init(INT_MAX, INT_MAX, 6)) << "a buffer that cannot be had";
    EXPECT_EQ(wavelet.GetData(), nullptr);
}

TEST(WaveletTest, RoundTripWithinRounding)
{
    ToneMapDenoise denoise;
    EXPECT_EQ(denoise.GetThreshold(), 0.0f);
    denoise.InitSession(640, 480);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-2.0f, 8.0f);
    Image in(640 * 480);
    for (Color4fSSE& p : in)
        p = Color4fSSE(value(random), value(random), value(random), value(random));
    const Image out = MapPass(denoise, in, 0);
    float worst = 0.0f;
    for (size_t i = 0; i < in.size(); ++i) {
        worst = std::max({worst, std::fabs(out[i].r - in[i].r), std::fabs(out[i].g - in[i].g),
                          std::fabs(out[i].b - in[i].b), std::fabs(out[i].a - in[i].a)});
    }
    EXPECT_LT(worst, 1e-4f);
    EXPECT_EQ(denoise.GetWavelet()->GetLevelsTransformed(), 0);

    // 1 x 1 comes back too.
    denoise.InitSession(1, 1);
    const Image one = {Color4fSSE(0.25f, 0.5f, 0.75f, 1.0f)};
    const Image back = MapPass(denoise, one, 0);
    EXPECT_NEAR(back[0].g, 0.5f, 1e-5f);
}

TEST(WaveletTest, ThresholdShrinksTheDetailOnly)
{
    // A large threshold leaves the six-level low-pass picture: a flat image stays flat inside.
    ToneMapDenoise denoise;
    denoise.SetThreshold(1e6f);
    denoise.InitSession(128, 128);
    Image in = Uniform(128, 128, Grey(0.5f));
    in[64 * 128 + 64] = Grey(100.0f);
    const Image out = MapPass(denoise, in, 0);
    EXPECT_LT(out[64 * 128 + 64].r, 1.0f) << "the spike is gone";
    EXPECT_NEAR(out[10 * 128 + 10].r, 0.5f + 99.5f / (128.0f * 128.0f), 0.05f);

    Wavelet_Daub97_Fast<Color4fSSE> wavelet;
    ASSERT_TRUE(wavelet.Init(16, 16, 3));
    for (int i = 0; i < 256; ++i)
        wavelet.GetData()[i] = Color4fSSE(-0.0f, 0.5f, -0.5f, 3.0f);
    EXPECT_FALSE(wavelet.SoftThreshold(1.0f, 0)) << "nothing transformed";
    wavelet.Forward(2);
    EXPECT_FALSE(wavelet.SoftThreshold(1.0f, 2));
    wavelet.Inverse(2);
    for (int i = 0; i < 256; ++i)
        wavelet.GetData()[i] = Color4fSSE(-0.0f, 0.5f, -0.5f, 3.0f);
    wavelet.Forward(3);
    wavelet.GetData()[0] = Color4fSSE(-0.0f, 0.5f, -0.5f, 3.0f);     // low pass: untouched
    wavelet.GetData()[16 * 2 + 3] = Color4fSSE(-0.0f, 0.5f, -2.5f, 3.0f); // level 2 detail (block 4 x 4)
    wavelet.GetData()[16 * 0 + 5] = Color4fSSE(-0.0f, 0.5f, -0.5f, 3.0f); // level 1 detail: untouched
    ASSERT_TRUE(wavelet.SoftThreshold(1.0f, 2));
    const Color4fSSE shrunk = wavelet.GetData()[16 * 2 + 3];
    EXPECT_TRUE(std::signbit(shrunk.r)) << "-0 stays -0";
    EXPECT_EQ(shrunk.g, 0.0f);
    EXPECT_EQ(shrunk.b, -1.5f);
    EXPECT_EQ(shrunk.a, 2.0f) << "alpha is shrunk too";
    EXPECT_EQ(wavelet.GetData()[0].a, 3.0f);
    EXPECT_EQ(wavelet.GetData()[5].a, 3.0f);
}

TEST(WaveletTest, DenoiseGivesTheBitsOfTheSeparateSteps)
{
    // The fused run against loading, transforming, thresholding, inverting and copying step by
    // step: on the pool (600 x 470 pads to 640 x 512, whose first levels are large enough) and on
    // the calling thread, into another picture and in place, with values to clamp and a NaN.
    // 83 x 61 pads to 128 x 64: at its fourth level the block's middle falls inside a column strip.
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const Color4fSSE padding(0.0f, 0.0f, 0.0f, 1.0f);
    for (const auto& [width, height] : {std::pair{600, 470}, std::pair{83, 61}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-1.0f, 3.0f);
        Image in(static_cast<size_t>(width) * height);
        for (Color4fSSE& p : in)
            p = Color4fSSE(value(random), value(random), value(random), value(random));
        in[7] = Color4fSSE(3e38f, -3e38f, kNaN, 1.0f);

        std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(width, height));
        Wavelet_Daub97_Fast<Color4fSSE> reference;
        ASSERT_TRUE(reference.Init(width, height, 6));
        reference.SetDispatcher(dispatch.get());
        const int pw = reference.GetPaddedWidth();
        for (int y = 0; y < reference.GetPaddedHeight(); ++y) {
            for (int x = 0; x < pw; ++x) {
                Color4fSSE p = padding;
                if (x < width && y < height) {
                    p = in[static_cast<size_t>(y) * width + x];
                    for (float* c : {&p.r, &p.g, &p.b, &p.a})
                        *c = std::min(std::max(*c, -1e30f), 1e30f);
                    if (std::isnan(in[static_cast<size_t>(y) * width + x].b))
                        p.b = -1e30f; // the vector clamp takes the bound for NaN
                }
                reference.GetData()[static_cast<size_t>(y) * pw + x] = p;
            }
        }
        reference.Forward(6);
        reference.SoftThreshold(0.05f, -1);
        reference.Inverse(6);

        Wavelet_Daub97_Fast<Color4fSSE> fused;
        ASSERT_TRUE(fused.Init(width, height, 6));
        fused.SetDispatcher(dispatch.get());
        Image out(in.size(), Color4fSSE(-7, -7, -7, -7));
        ASSERT_TRUE(fused.Denoise(in.data(), out.data(), 6, 0.05f, padding, 1e30f));
        EXPECT_EQ(fused.GetLevelsTransformed(), 0);
        Image inPlace = in;
        ASSERT_TRUE(fused.Denoise(inPlace.data(), inPlace.data(), 6, 0.05f, padding, 1e30f));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Color4fSSE& want = reference.GetData()[static_cast<size_t>(y) * pw + x];
                const size_t i = static_cast<size_t>(y) * width + x;
                ASSERT_EQ(std::memcmp(&out[i], &want, sizeof(Color4fSSE)), 0) << x << ", " << y;
                ASSERT_EQ(std::memcmp(&inPlace[i], &want, sizeof(Color4fSSE)), 0) << x << ", " << y;
            }
        }
        EXPECT_FALSE(fused.Denoise(in.data(), out.data(), 8, 0.05f, padding, 1e30f)) << "a line of odd length";
    }
}

TEST(WaveletTest, MisuseIsReportedAndAFailedInitLeavesNoWavelet)
{
    RecordingAssertHandler handler;
    ScopedAssertHandler scope(&handler);
    Wavelet_Daub97_Fast<Color4fSSE> wavelet;
    ASSERT_TRUE(wavelet.Init(8, 8, 2));
    wavelet.Forward(1);
    wavelet.Forward(1);
    wavelet.Inverse(2);
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[0].expression, "_levels_transformed==0");
    EXPECT_EQ(handler.reports[1].expression, "nLevels <= _levels_transformed");

    ToneMapDenoise denoise;
    Image out(1, Color4fSSE(-7, -7, -7, -7));
    Image in(1, Grey(1.0f));
    denoise.MapColors(in.data(), out.data());
    EXPECT_EQ(out[0].r, -7.0f) << "no session";
    denoise.InitSession(INT_MAX, INT_MAX);
    EXPECT_EQ(denoise.GetWavelet(), nullptr);
    denoise.MapColors(in.data(), out.data());
    EXPECT_EQ(out[0].r, -7.0f);
    denoise.InitSession(1, 1);
    IWavelet<Color4fSSE>* kept = denoise.GetWavelet();
    denoise.InitSession(1, 1);
    EXPECT_EQ(denoise.GetWavelet(), kept) << "the same size keeps the wavelet";
}

}
}

namespace Corvane::Render {
namespace {

uint64_t HashImage(const Image& image, uint64_t hash = 14695981039346656037ull)
{
    for (const Color4fSSE& p : image) {
        for (float v : {p.r, p.g, p.b, p.a}) {
            uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof(bits));
            for (int k = 0; k < 4; ++k)
                hash = (hash ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
        }
    }
    return hash;
}

uint64_t HashDoubles(std::initializer_list<double> values, uint64_t hash)
{
    for (double v : values) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof(bits));
        hash = (hash ^ bits) * 1099511628211ull;
    }
    return hash;
}

// The spike's pictures, one per pass, and the wavelet's.
std::vector<uint64_t> SpikeAndWavelet(int width, int height)
{
    std::vector<uint64_t> hashes;
    ToneMapSpike spike;
    spike.SetFilterBesidePasses(false);
    spike.InitSession(width, height);
    ProgressiveRun run(width, height);
    for (int pass = 0; pass <= 64; ++pass) {
        Image in = run.Next(pass);
        in[static_cast<size_t>(pass * 37 % (width * height))] = Color4fSSE(80.0f, 3.0f, 0.5f, 1.0f);
        hashes.push_back(HashImage(MapPass(spike, in, pass)));
    }
    ToneMapDenoise denoise;
    denoise.SetThreshold(0.05f);
    denoise.InitSession(width, height);
    const Image in = run.Next(65);
    Image out(in.size());
    denoise.MapColors(const_cast<Color4fSSE*>(in.data()), out.data());
    hashes.push_back(HashImage(out));
    return hashes;
}

// The server's chain and the wavelet denoiser keep their bits: every pass's picture and the
// variance test's fit against values taken once, on the calling thread (the variance test's and
// the exposure's sums follow the workers' bands, so only one band gives the same bits on every
// machine); and the spike and the wavelet, whose pixels do not depend on the bands, the same on
// the pool. The picture is not a multiple of the spike's blocks.
TEST(ToneMapGoldenTest, ServerChainAndWaveletGiveTheSameBits)
{
    const int width = 83;
    const int height = 61;
    std::vector<uint64_t> hashes;
    std::vector<uint64_t> inline_;
    {
        Corvane::Testing::ScopedEnv unthreaded("CORVANE_THREADED_DISPLAY", "0");
        ToneMapSpike spike;
        spike.SetFilterBesidePasses(false);
        ToneMapFilmic filmic;
        ToneMapVarianceTest variance;
        ToneMapCascaded chain;
        chain.AddToneMap(&spike);
        chain.AddToneMap(&filmic);
        chain.AddToneMap(&variance);
        chain.InitSession(width, height);
        ASSERT_FALSE(ImgOpWorkDispatch::PoolHasThreads());
        ProgressiveRun run(width, height);
        for (int pass = 0; pass <= 64; ++pass) {
            Image in = run.Next(pass);
            in[static_cast<size_t>(pass * 37 % (width * height))] = Color4fSSE(80.0f, 3.0f, 0.5f, 1.0f);
            const Image out = MapPass(chain, in, pass);
            const VarianceChannel& channel = variance.Channel(0);
            const double last = channel.history.empty() ? -1.0 : channel.history.back().value;
            hashes.push_back(HashDoubles({last, channel.a, channel.b}, HashImage(out)));
        }
        chain.RemoveToneMap(&spike);
        chain.RemoveToneMap(&filmic);
        chain.RemoveToneMap(&variance);
        inline_ = SpikeAndWavelet(width, height);
        hashes.push_back(inline_.back());
    }
    EXPECT_EQ(SpikeAndWavelet(width, height), inline_);

    const std::vector<uint64_t> expected = {
        0x8bf6e6b9e2848836ull, 0x5cc1ad04ec528dfaull, 0x621d57b8215f6e37ull, 0xb6441078500aee11ull,
        0x3f58e5ae46e650ffull, 0xa2a8940a8e53f0b1ull, 0xd90088ac5a7e5a8bull, 0x870a20a39628743cull,
        0xae757b7cb8018712ull, 0x4d5c8d0afa8dc2acull, 0x5b8e9b2e4389bc07ull, 0x4e90f20f13a7c6f8ull,
        0x42c99f74cb334797ull, 0x1dc2fc176ff4f406ull, 0x2eb3e83cfc2da68aull, 0x29793e6118f488b4ull,
        0xe631cd7b01e57976ull, 0x2c7e9cc6ff951e04ull, 0xff846139449f2d03ull, 0xb8366596c33caddull,
        0x77868a75b2afe1a1ull, 0xadd5bf455529ccaull, 0xfdc1c4a031d84df1ull, 0x81902f90ea0ec324ull,
        0x677b01317ae4b8d9ull, 0x433f75fdead33e8cull, 0xf44b8f855961dbdull, 0x75412abda7e85158ull,
        0x16dcdefdf76dfa5eull, 0x80e47e23d887ff90ull, 0x771f275fd469011bull, 0x526ba0d910de4566ull,
        0xb283dcbc96508d83ull, 0xb70599f70370ea79ull, 0xda22965ecf556105ull, 0xd97f94173c65f5dbull,
        0x2ef26b30c778c2e4ull, 0x592cfba927f18d0bull, 0x862f34c0f0078fd2ull, 0x69a4a313b5c194bdull,
        0x868df77a0094ffe4ull, 0x5c55ffa06089f822ull, 0xc4cade89ba350c02ull, 0xe3bc93912df6e3d5ull,
        0x4ca978d641613729ull, 0xf6a5c1d795c48777ull, 0x74f80de502ef3841ull, 0x71eb800276493b4aull,
        0x32ff6d974f4215d0ull, 0x567822b4a9c8c713ull, 0xe8fc7d838853f587ull, 0x768e5cc520b9cd21ull,
        0x746f8fd88368858dull, 0x502997c86fa0af24ull, 0x5aba683c2dc158ffull, 0x988835d7c2987976ull,
        0x76d403b8bd92ffefull, 0xdb5893971116677cull, 0x3a696cdf857952bbull, 0xa07dbd9af3c6b0d3ull,
        0x3b51bfa1ab1fc686ull, 0xfd518033fae202f4ull, 0xd1c88b208b79359ull, 0x4aa8b4a03f1a8104ull,
        0xe0b186fe65da5c40ull, 0xc5fd5b7cd80e369ull,
    };
    Corvane::Testing::ExpectHashes(hashes, expected);
}

}
}
