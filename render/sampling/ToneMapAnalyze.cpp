/*
 * Measures the weighted brightness of an elliptical region of a picture, as sums and extremes that
 * are finally combined into one set of statistics. AnalyzeExposureRegion places the region, resets
 * the units and starts them. At stride 1 the threads claim single rows from a shared counter and
 * store each sample's terms, and whoever finishes a band's last row adds that band up in row and
 * column order. Float sums depend on their order, so this keeps the result independent of which
 * thread measured which row. At other strides, or when memory runs out, each unit scans and sums
 * its own band.
 */
#include "render/sampling/ToneMapAnalyze.h"

#include "core/IMgrConsole.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/ToneMapWorkers.h"
#include "render/sampling/WideLanes.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace Corvane::Render {

// Run adds onto these fields, so Set has to come before every run. The extremes start at 1e30 and
// 0 so that the first sample replaces them; a unit that meets no sample keeps those values. The
// flag wide and the shared rows are left alone.
void ToneMap_AnalyzeWorkUnit::Set(const Color4fSSE* in, Color4fSSE* out, int centreX, int centreY, int radiusX,
                                  int radiusY)
{
    input = in;
    output = out;
    centre[0] = centreX;
    centre[1] = centreY;
    radius[0] = radiusX;
    radius[1] = radiusY;
    weightedSum = weightSum = logSum = logWeightSum = 0.0f;
    minimum = 1e30f;
    maximum = 0.0f;
}

namespace {

// The luminance and weight of the pixels [x, end) of a row (at most 256) that lie inside the
// ellipse (weight above 0), in column order, sixteen pixels at a time: each value through the same
// operations in the same order as ScanRow's per-pixel code. Returns their count.
[[gnu::target("avx512f")]] int EllipseStretchWide(const Color4fSSE* row, int x, int end, float centreX, float rx,
                                                  float dy, float* lums, float* weights)
{
    using namespace Wide;
    const __m512 centre = _mm512_set1_ps(centreX);
    const __m512 radius = _mm512_set1_ps(rx);
    const __m512 dy2 = _mm512_set1_ps(dy * dy);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 wr = _mm512_set1_ps(0.212671f), wg = _mm512_set1_ps(0.71516f), wb = _mm512_set1_ps(0.072169f);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int n = 0;
    for (; x < end; x += 16) {
        const int left = end - x;
        // The last step may cover fewer than sixteen pixels: with 5 left the mask is 0x1f.
        const __mmask16 inRow = left >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << left) - 1u);
        const __m512 column = _mm512_maskz_cvtepi32_ps(kAll, _mm512_add_epi32(_mm512_set1_epi32(x), lanes));
        const __m512 dx = Div(Sub(column, centre), radius);
        const __m512 w = Sub(one, Add(Mul(dx, dx), dy2));
        // The ordered comparison is false for NaN, matching the scalar path's !(w > 0).
        const __mmask16 keep = inRow & _mm512_cmp_ps_mask(w, zero, _CMP_GT_OQ);
        if (!keep)
            continue;
        // Only the pixels of the row are read: four per register, the floats of those left.
        const auto floats = [left](int k) {
            // With 5 pixels left the four masks cover 4, 1, 0 and 0 pixels. Masked-off floats are
            // not accessed, so the loads cannot fault past the end of the picture.
            const int pixels = std::clamp(left - 4 * k, 0, 4);
            return static_cast<__mmask16>((1u << (4 * pixels)) - 1u);
        };
        const float* p = &row[x].r;
        __m512 r = _mm512_maskz_loadu_ps(floats(0), p);
        __m512 g = _mm512_maskz_loadu_ps(floats(1), p + 16);
        __m512 b = _mm512_maskz_loadu_ps(floats(2), p + 32);
        __m512 a = _mm512_maskz_loadu_ps(floats(3), p + 48);
        PixelsToChannels(r, g, b, a);
        const __m512 lum = Add(Add(Mul(wr, Clamp(r)), Mul(wg, Clamp(g))), Mul(wb, Clamp(b)));
        // Packs the kept lanes together without disturbing column order, which the smoothing
        // window in ScanRow relies on. Luminance and weight use the same mask, so entry k of both
        // arrays belongs to the same pixel.
        _mm512_mask_compressstoreu_ps(lums + n, keep, lum);
        _mm512_mask_compressstoreu_ps(weights + n, keep, w);
        n += __builtin_popcount(keep);
    }
    return n;
}

// Calls sample(m, w) for the samples of row y, in column order: the smoothed luminance m (> 0)
// and its weight w.
template <class Sample>
void ScanRow(const Color4fSSE* input, int width, int y, int stride, const Rect2i& rect, const int centre[2],
             const int radius[2], bool wide, Sample&& sample)
{
    const float rx = static_cast<float>(radius[0]);
    const float ry = static_cast<float>(radius[1]);
    // A ring of the last 16 luminances inside the ellipse, with their running sum. It starts empty
    // on each row, so rows can be measured independently and in any order.
    float window[16];
    int filled = 0;
    int next = 0;
    float sum = 0.0f;
    const auto take = [&](float lum, float w) {
        // The first 16 pixels only fill the window and yield no sample. The 17th replaces the
        // first and yields the mean of pixels 2 to 17, so a row with 20 pixels in the ellipse
        // gives at most 4 samples.
        if (filled < 16) {
            window[filled++] = lum;
            sum += lum;
            return;
        }
        // The oldest value has to leave the sum before its slot is overwritten. The sample carries
        // the weight of the newest pixel, not an average over the window.
        sum += lum - window[next];
        window[next] = lum;
        next = (next + 1) & 15;
        const float m = sum / 16.0f;
        if (m > 0.0f)
            sample(m, w);
    };
    const float dy = (static_cast<float>(y) - static_cast<float>(centre[1])) / ry;
    // The vector code reads adjacent pixels, so it serves stride 1 only, and wide may be set only
    // where the processor has AVX-512F.
    if (stride == 1 && wide) {
        // The weights and luminances a stretch of the row at a time, then the window over them.
        constexpr int kStretch = 256;
        float lums[kStretch], weights[kStretch];
        const Color4fSSE* row = input + static_cast<size_t>(y) * static_cast<size_t>(width);
        const int end = std::min(rect.max.x, width);
        // The window carries over from one stretch to the next, so the cuts do not affect the
        // samples. A span of 600 columns is taken as 256, 256 and 88.
        for (int x = std::max(rect.min.x, 0); x < end; x += kStretch) {
            const int n = EllipseStretchWide(row, x, std::min(end, x + kStretch), static_cast<float>(centre[0]), rx, dy,
                                             lums, weights);
            for (int k = 0; k < n; ++k)
                take(lums[k], weights[k]);
        }
        return;
    }
    // Counting from 0 rather than from the region's edge keeps the columns on multiples of the
    // stride: with stride 4 and a left edge of 10, the first column used is 12.
    for (int x = 0; x < rect.max.x && x < width; x += stride) {
        if (x < rect.min.x)
            continue;
        const float dx = (static_cast<float>(x) - static_cast<float>(centre[0])) / rx;
        const float w = 1.0f - (dx * dx + dy * dy);
        if (!(w > 0.0f))
            continue;
        const Color4fSSE& p = input[static_cast<size_t>(y) * width + x];
        take(Luminance(ClampChannel(p.r), ClampChannel(p.g), ClampChannel(p.b)), w);
    }
}

inline float LogTerm(float m, float w) { return static_cast<float>(std::log(static_cast<double>(m) + 0.001)) * w; }

} // namespace

// One full-resolution analysis: per row of the region its samples' three terms (m w, w, log term)
// and their extremes; per band its region rows and how many of them are still to be measured.
struct ExposureRows
{
    static constexpr int kTerms = 3;

    // Sizes everything for the region and the bands; false when memory runs out.
    bool Prepare(int width, int height, const Rect2i& region, int bandCount)
    {
        firstRow = std::max(region.min.y, 0);
        const int endRow = std::min(region.max.y, height);
        rowCount = std::max(0, endRow - firstRow);
        // The most samples a row can yield, since each column gives at most one; it fixes the size
        // of a row's slot in samples.
        rowCapacity = std::max(0, std::min(region.max.x, width) - std::max(region.min.x, 0));
        try {
            const size_t terms = static_cast<size_t>(rowCount) * static_cast<size_t>(rowCapacity) * kTerms;
            // Only ever grown, so repeated analyses of the same region reuse the memory.
            if (samples.size() < terms)
                samples.resize(terms);
            counts.resize(static_cast<size_t>(rowCount));
            lowest.resize(static_cast<size_t>(rowCount));
            highest.resize(static_cast<size_t>(rowCount));
            bandOfRow.resize(static_cast<size_t>(rowCount));
            bandRows.resize(static_cast<size_t>(bandCount));
            // Atomics cannot be moved, so the array is replaced rather than resized when the band
            // count changes.
            if (bands != bandCount) {
                remaining = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(bandCount));
                bands = bandCount;
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int b = 0; b < bandCount; ++b) {
            int stride = 1, first = 0, end = 0;
            GetBandRows(height, bandCount, 0, b, stride, first, end);
            // Band rows become region rows, half-open. With the region starting at row 100 and 200
            // rows high, a band of rows 128 to 191 becomes {28, 92}. A band outside the region
            // becomes empty; its count stays 0, AddBand is not called for it, and its unit keeps
            // the values from Set.
            first = std::clamp(first - firstRow, 0, rowCount);
            end = std::clamp(end - firstRow, first, rowCount);
            bandRows[static_cast<size_t>(b)] = {first, end};
            for (int r = first; r < end; ++r)
                bandOfRow[static_cast<size_t>(r)] = b;
            remaining[static_cast<size_t>(b)].store(end - first, std::memory_order_relaxed);
        }
        // Prepare must finish before any worker starts. The relaxed stores give no ordering
        // themselves, so the hand-over to the workers has to provide it.
        next.store(0, std::memory_order_relaxed);
        return true;
    }

    // The row is counted from firstRow, not from the top of the picture. With a capacity of 100,
    // row 2 starts at float 600.
    float* Terms(int row) { return samples.data() + static_cast<size_t>(row) * static_cast<size_t>(rowCapacity) * kTerms; }

    // Band b's sums in row and column order, into its unit, as the unit alone would add them.
    void AddBand(int b)
    {
        // Band b reports into unit b, so units must be in the same order as the bands. It runs
        // once per analysis, on the thread that finished the band's last row, which need not be
        // the one running that unit.
        ToneMap_AnalyzeWorkUnit& unit = *units[static_cast<size_t>(b)];
        float weighted = unit.weightedSum, weights = unit.weightSum, logs = unit.logSum, logWeights = unit.logWeightSum;
        float low = unit.minimum, high = unit.maximum;
        const auto [first, end] = bandRows[static_cast<size_t>(b)];
        for (int r = first; r < end; ++r) {
            const float* t = Terms(r);
            const int n = counts[static_cast<size_t>(r)];
            for (int i = 0; i < n; ++i, t += kTerms) {
                weighted += t[0];
                weights += t[1];
                logWeights += t[1];
                logs += t[2];
            }
            if (n > 0) {
                low = std::min(low, lowest[static_cast<size_t>(r)]);
                high = std::max(high, highest[static_cast<size_t>(r)]);
            }
        }
        unit.weightedSum = weighted;
        unit.weightSum = weights;
        unit.logSum = logs;
        unit.logWeightSum = logWeights;
        unit.minimum = low;
        unit.maximum = high;
    }

    // Plain pointers, while the units hold this object through shared pointers; the units must
    // outlive any run that uses it.
    std::vector<ToneMap_AnalyzeWorkUnit*> units;
    // What the calling thread runs while the workers run the units.
    ToneMap_AnalyzeWorkUnit alongside;
    std::vector<float> samples;
    std::vector<int> counts;
    std::vector<float> lowest, highest;
    std::vector<int> bandOfRow;
    // Half-open ranges of region rows, one per band.
    std::vector<std::pair<int, int>> bandRows;
    std::unique_ptr<std::atomic<int>[]> remaining;
    int bands = 0;
    int firstRow = 0;
    int rowCount = 0;
    int rowCapacity = 0;
    // The next region row to claim. It ends above rowCount, because each thread makes one claim
    // too many before it stops.
    std::atomic<int> next{0};
};

void ToneMap_AnalyzeWorkUnit::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    const int width = dispatch->GetWidth();
    const Rect2i rect = dispatch->GetWorkRect();
    // In this mode index is ignored and the unit is merely a thread's entry point: its own sums
    // are written by AddBand, possibly from another thread, so they must not be touched here.
    if (rows) {
        ExposureRows& shared = *rows;
        for (;;) {
            // The atomic increment gives each row to exactly one thread, which may then write that
            // row's slots without a lock. Relaxed order is enough, as only the uniqueness of the
            // number matters.
            const int r = shared.next.fetch_add(1, std::memory_order_relaxed);
            if (r >= shared.rowCount)
                break;
            float* terms = shared.Terms(r);
            int n = 0;
            float low = 1e30f, high = 0.0f;
            ScanRow(input, width, shared.firstRow + r, 1, rect, centre, radius, wide, [&](float m, float w) {
                terms[0] = m * w;
                terms[1] = w;
                terms[2] = LogTerm(m, w);
                terms += ExposureRows::kTerms;
                ++n;
                low = std::min(low, m);
                high = std::max(high, m);
            });
            // These must be stored before the countdown below, whose release makes them visible to
            // the thread that adds up the band.
            shared.counts[static_cast<size_t>(r)] = n;
            shared.lowest[static_cast<size_t>(r)] = low;
            shared.highest[static_cast<size_t>(r)] = high;
            const int band = shared.bandOfRow[static_cast<size_t>(r)];
            // The last row of a band sees the others' rows through the count.
            if (shared.remaining[static_cast<size_t>(band)].fetch_sub(1, std::memory_order_acq_rel) == 1)
                shared.AddBand(band);
        }
        return;
    }
    const int height = dispatch->GetHeight();
    int stride = 1, first = 0, end = 0;
    dispatch->GetBand(index, stride, first, end);
    // Summed in locals: the units lie side by side in memory, and sums kept in them would bounce
    // their cache lines between the workers on every pixel.
    float weighted = weightedSum, weights = weightSum, logs = logSum, logWeights = logWeightSum;
    float lowest = minimum, highest = maximum;
    for (int y = first; y < end && y < height; y += stride) {
        // The region's max is exclusive here, as it is for columns in ScanRow.
        if (y < rect.min.y || y >= rect.max.y)
            continue;
        ScanRow(input, width, y, stride, rect, centre, radius, wide, [&](float m, float w) {
            weighted += m * w;
            weights += w;
            logWeights += w;
            logs += LogTerm(m, w);
            lowest = std::min(lowest, m);
            highest = std::max(highest, m);
        });
    }
    weightedSum = weighted;
    weightSum = weights;
    logSum = logs;
    logWeightSum = logWeights;
    minimum = lowest;
    maximum = highest;
}

ExposureRegion::ExposureRegion(int width, int height, float centreX, float centreY, float size)
{
    const float cx = std::clamp(centreX, 0.0f, 1.0f);
    const float cy = std::clamp(centreY, 0.0f, 1.0f);
    const float s = std::clamp(size, 0.01f, 1.0f);
    const float half = 0.5f * s;
    const float w1 = static_cast<float>(width - 1);
    const float h1 = static_cast<float>(height - 1);
    rect.Set(std::max(0, static_cast<int>(w1 * (cx - half))), std::max(0, static_cast<int>(h1 * (cy - half))),
             std::min(width - 1, static_cast<int>(w1 * (cx + half))),
             std::min(height - 1, static_cast<int>(h1 * (cy + half))));
    centre[0] = static_cast<int>(w1 * cx);
    centre[1] = static_cast<int>(h1 * cy);
    // A radius that truncates to 0 makes the distance infinite or NaN, and then no pixel passes
    // the weight test.
    radius[0] = static_cast<int>(w1 * half);
    radius[1] = static_cast<int>(h1 * half);
}

RegionStatistics AnalyzeExposureRegion(ToneMapWorkers<ToneMap_AnalyzeWorkUnit>& analysis, ParamBlock& params,
                                       const Color4fSSE* in, Color4fSSE* out)
{
    return AnalyzeExposureRegion(analysis, params.GetValue<float>("AERegionCenterX"),
                                 params.GetValue<float>("AERegionCenterY"), params.GetValue<float>("AERegionSize"), in,
                                 out);
}

RegionStatistics AnalyzeExposureRegion(ToneMapWorkers<ToneMap_AnalyzeWorkUnit>& analysis, float centreX,
                                       float centreY, float size, const Color4fSSE* in, Color4fSSE* out)
{
    IImgOpWorkDispatch* dispatch = analysis.Dispatch();
    const ExposureRegion region(dispatch->GetWidth(), dispatch->GetHeight(), centreX, centreY, size);
    // Run reads the rectangle back from the dispatch, so it has to be set before the units start
    // and stay until they finish.
    dispatch->SetWorkRect(region.rect);
    for (auto& unit : analysis.Units())
        unit->Set(in, out, region.centre[0], region.centre[1], region.radius[0], region.radius[1]);
    std::shared_ptr<ExposureRows> rows;
    if (GetPassStride(dispatch->GetPass()) == 1 && analysis.Count() > 0) {
        // Made once per set of units and kept with them.
        rows = analysis.Unit(0).rows;
        if (!rows) {
            rows = std::shared_ptr<ExposureRows>(new (std::nothrow) ExposureRows());
            if (rows) {
                for (auto& unit : analysis.Units())
                    rows->units.push_back(unit.get());
            }
        }
        // On failure the local pointer is dropped, and the loop below then sends every unit down
        // the band-by-band path.
        if (rows && !rows->Prepare(dispatch->GetWidth(), dispatch->GetHeight(), region.rect, analysis.Count()))
            rows.reset();
    }
    // Assigned on every call, even when null, because Run chooses its path by this pointer and a
    // leftover one would refer to an earlier region.
    for (auto& unit : analysis.Units())
        unit->rows = rows;
    if (rows) {
        // The calling thread's unit needs the same input and ellipse as the others. Its own sums
        // stay unused: whatever it measures goes into the shared rows.
        rows->alongside.Set(in, out, region.centre[0], region.centre[1], region.radius[0], region.radius[1]);
        // Only for the run: the shared rows must not hold themselves.
        rows->alongside.rows = rows;
        analysis.RunAlongside(rows->alongside);
        rows->alongside.rows.reset();
    } else {
        analysis.Run();
    }
    // Later work on the same dispatch must not inherit this region.
    dispatch->ResetWorkRect();
    return CombineRegionStatistics(analysis.Units());
}

void PrintSceneIllumination(const RegionStatistics& stats)
{
    // In the log line gAvg is the geometric mean and aAvg the arithmetic one.
    GetMgrConsole()->Debug("Scene illum: min:%f, max:%f, gAvg:%f, aAvg=%f ", stats.minimum, stats.maximum,
                           stats.geometricMean, stats.arithmeticMean);
}

}
