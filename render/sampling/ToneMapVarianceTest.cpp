/*
 * Passes a rendered picture through unchanged while measuring how noisy it still is, and
 * extrapolates when the noise will reach three target values. InitSession allocates and InitPass
 * arms one round of statistics; the picture then goes through MapColors in one call, or through
 * BeginRows, MapRows and Publish once RowsReady has agreed. Both ways update running means and
 * squared deviations held per group of four pixels, and add the pixels' measures band by band in
 * row order. Publish joins the bands' sums, extends two histories, refits a power curve to them
 * and writes the results to the parameters.
 */
#include "render/sampling/ToneMapVarianceTest.h"

#include "core/IMgrConsole.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/WideLanes.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>

namespace Corvane::Render {

// Initialising this constant does the registration. Nothing reads it, so the attribute keeps it
// from being dropped.
[[gnu::used]] static const uint64_t s_registeredToneMapVarianceTest = RegisterToneMap<ToneMapVarianceTest>();

namespace {

// Stands in for the estimated time, in milliseconds, while a history is still too short to be
// extrapolated.
constexpr double kNoEstimate = 1e15;

std::string Numbered(const char* text, int k) { return text + std::to_string(k); }

} // namespace

void VarianceChannel::Clear()
{
    history.clear();
    a = b = 0.0;
}

// Fits value = a * elapsed^b by least squares on the logarithms, where the curve is a straight
// line with slope b. Only the newer half of the history counts, so early passes lose their
// influence. With four samples whose last two are (2, 4) and (4, 2), the slope is -1 and a is 8.
// Both a and b at 0 mean that there is no fit, which Publish tests for.
void VarianceChannel::Refit()
{
    const size_t n = history.size();
    double su = 0, sw = 0, suw = 0, suu = 0;
    int m = 0;
    for (size_t i = n / 2; i < n; ++i) {
        const VarianceSample& s = history[i];
        // Logarithms need positive arguments; written as negated comparisons, the tests drop NaNs
        // too.
        if (!(s.elapsed > 0.0) || !(s.value > 0.0))
            continue;
        const double u = std::log(s.elapsed);
        const double w = std::log(s.value);
        su += u;
        sw += w;
        suw += u * w;
        suu += u * u;
        ++m;
    }
    const double denominator = m * suu - su * su;
    // One usable sample, or several at the same elapsed time, define no slope, and the division
    // below would be by zero.
    if (m < 2 || denominator == 0.0) {
        a = b = 0.0;
        return;
    }
    b = (m * suw - sw * su) / denominator;
    a = std::exp((sw - b * su) / m);
    if (!std::isfinite(a) || !std::isfinite(b))
        a = b = 0.0;
}

// Called by Begin before each sweep, so the sums cover that sweep alone. The buffers and groups
// are only pointed to and must outlive the sweep.
void VarianceTestWorkUnit::Setup(const Color4fSSE* in, Color4fSSE* out, VarianceGroup* groups_, int width_,
                                 int groupsPerRow_, float normOffset_, bool copyOnly_)
{
    input = in;
    output = out;
    groups = groups_;
    width = width_;
    groupsPerRow = groupsPerRow_;
    normOffset = normOffset_;
    copyOnly = copyOnly_;
    varianceSum = varianceMax = luminanceSum = 0.0;
    count = 0;
}

void VarianceTestWorkUnit::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    const int pass = dispatch->GetPass();
    // The picture always passes through (in place there is nothing to write); statistics only for
    // the passes of a render.
    const bool inPlace = input == output;
    // copyOnly marks a further mapping of a pass already counted: updating the groups again would
    // put a second sample where the divisor allows for one.
    if (copyOnly || pass < 0 || pass == INT_MAX) {
        if (!inPlace)
            ForBandPixels(dispatch, index, [this](size_t i, int, int) { output[i] = input[i]; });
        return;
    }
    // A pass from 0 on has every row and column.
    int stride = 1, first = 0, end = 0;
    dispatch->GetBand(index, stride, first, end);
    // The band's end is cut to the picture's height so that no row below the picture is read.
    AddRows(first, std::min(end, dispatch->GetHeight()), pass);
}

// Adds a band's rows to the unit through one local Sums, whose destructor stores the totals when
// the function returns.
void VarianceTestWorkUnit::AddRows(int firstRow, int endRow, int pass)
{
    Sums sums(*this, pass, true);
    for (int y = firstRow; y < endRow; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        const size_t groupRow = static_cast<size_t>(y) * static_cast<size_t>(groupsPerRow);
        int x = 0;
        if (wide) {
            // A row's measures a stretch at a time, then added in pixel order.
            constexpr int kStretch = 256;
            float values[2 * kStretch];
            // UpdateWide takes whole blocks of 16 only, and the condition guarantees it at least
            // one, so the loop advances. At width 301 the first round ends at 256 and the second
            // at 288; the loop below does the last 13 pixels.
            while (x + 16 <= width) {
                const int from = x;
                x = sums.UpdateWide(groupRow, input + row, sums.copy ? output + row : nullptr, x, std::min(width, x + kStretch),
                                    values);
                for (int k = 0; k < x - from; ++k)
                    sums.Add(values[2 * k], values[2 * k + 1]);
            }
        }
        for (; x < width; x += 4) {
            // One bit per pixel present in the group: 15 for a full one, and with 3 pixels left (1
            // << 3) - 1 = 7.
            const int lanes = width - x >= 4 ? 15 : (1 << (width - x)) - 1;
            sums.Add(groupRow + static_cast<size_t>(x / 4), row + static_cast<size_t>(x), lanes);
        }
    }
}

// Takes one new sample for up to four pixels and returns their noise measure and luminance. It
// counts on exactly one update per pass since the groups were cleared, because n is the pass
// number plus one. A grey pixel of 1 and then 3 has mean 1 and squares 0 after pass 0, then mean 1
// + 2 / 2 = 2 and squares (3 - 2) * (3 - 1) = 2; with s = 1 the measure is 2 / (2 + normOffset).
inline void VarianceTestWorkUnit::Sums::Update(size_t group, const Color4fSSE* in, Color4fSSE* out, int lanes, __m128& v,
                                               __m128& lum)
{
    // The pixels of the lanes, one channel per vector; lanes not taken read as 0 and are not
    // written back.
    __m128 p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = lanes == 15 || lanes & (1 << k) ? _mm_load_ps(&in[k].r) : _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
    VarianceGroup& g = groups[group];
    const __m128 count_ = _mm_set1_ps(n);
    __m128 m[3], q[3];
    for (int c = 0; c < 3; ++c) {
        // The running mean and the sum of squared deviations, lane by lane as for one pixel.
        const __m128 x = p[c];
        // The old mean is needed twice, for the new mean and for the squares, so the group is
        // written only after both are known.
        const __m128 old = g.mean[c];
        m[c] = _mm_add_ps(old, _mm_div_ps(_mm_sub_ps(x, old), count_));
        q[c] = _mm_add_ps(g.squares[c], _mm_mul_ps(_mm_sub_ps(x, m[c]), _mm_sub_ps(x, old)));
    }
    if (lanes == 15) {
        for (int c = 0; c < 3; ++c) {
            g.mean[c] = m[c];
            g.squares[c] = q[c];
        }
    } else {
        // All-ones or all-zeros masks select bitwise: lanes taken get the new value and the others
        // keep what the group held.
        const __m128 taken = _mm_castsi128_ps(_mm_setr_epi32(lanes & 1 ? -1 : 0, lanes & 2 ? -1 : 0,
                                                             lanes & 4 ? -1 : 0, lanes & 8 ? -1 : 0));
        for (int c = 0; c < 3; ++c) {
            g.mean[c] = _mm_or_ps(_mm_and_ps(taken, m[c]), _mm_andnot_ps(taken, g.mean[c]));
            g.squares[c] = _mm_or_ps(_mm_and_ps(taken, q[c]), _mm_andnot_ps(taken, g.squares[c]));
        }
    }
    // The largest of red, green and blue as std::max({r, g, b}) takes it (NaNs and signed zeros
    // included): each step keeps the one so far unless it is less than the next.
    const auto largestOf = [](const __m128* c) { return _mm_max_ps(c[2], _mm_max_ps(c[1], c[0])); };
    // The variance of the worst channel relative to the brightest mean, so bright and dark areas
    // compare. A normOffset above zero also keeps the divisor of a black pixel from being zero. In
    // pass 0 s is 0, as one sample has no variance.
    v = _mm_div_ps(_mm_mul_ps(largestOf(q), _mm_set1_ps(s)), _mm_add_ps(largestOf(m), _mm_set1_ps(normOffset)));
    // Luminance comes from this pass's pixel, not from the running mean.
    lum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.212671f), p[0]), _mm_mul_ps(_mm_set1_ps(0.71516f), p[1])),
                     _mm_mul_ps(_mm_set1_ps(0.072169f), p[2]));
    if (out) {
        for (int k = 0; k < 4; ++k) {
            if (lanes & (1 << k))
                out[k] = in[k];
        }
    }
}

// Updates the groups of one row and leaves its measures in values, which must hold 2 * width
// floats, for AddValues to sum later. Different rows use different groups, so they can run side by
// side, but a row may be measured only once per pass.
void VarianceTestWorkUnit::MeasureRow(int y, int pass, float* values, const Color4fSSE* pixels)
{
    // Several workers may measure rows of one unit at once: nothing goes back into the unit.
    Sums sums(*this, pass, false);
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    const size_t groupRow = static_cast<size_t>(y) * static_cast<size_t>(groupsPerRow);
    // A caller's own pixels start at this row's first pixel, while the unit's input starts at the
    // top of the picture.
    const Color4fSSE* const rowIn = pixels ? pixels : input + row;
    Color4fSSE* const rowOut = sums.copy && !pixels ? output + row : nullptr;
    const int start = wide ? sums.UpdateWide(groupRow, rowIn, rowOut, 0, width, values) : 0;
    for (int x = start; x < width; x += 4) {
        const int taken = std::min(4, width - x);
        __m128 v, lum;
        sums.Update(groupRow + static_cast<size_t>(x / 4), rowIn + x, rowOut ? rowOut + x : nullptr, (1 << taken) - 1, v,
                    lum);
        float* to = values + 2 * x;
        if (taken == 4) {
            // Measure and luminance interleaved, pixel by pixel.
            _mm_storeu_ps(to, _mm_unpacklo_ps(v, lum));
            _mm_storeu_ps(to + 4, _mm_unpackhi_ps(v, lum));
            continue;
        }
        // A partial group goes through a buffer, since storing all eight floats would run past the
        // end of the row's values.
        alignas(16) float vs[4], lums[4];
        _mm_store_ps(vs, v);
        _mm_store_ps(lums, lum);
        for (int k = 0; k < taken; ++k) {
            to[2 * k] = vs[k];
            to[2 * k + 1] = lums[k];
        }
    }
}

namespace {

// A group's vectors of one kind: its means or its squares.
using GroupKind = __m128 (VarianceGroup::*)[3];

// Four groups' vectors of one kind (a channel's mean or squares) in the four 128-bit lanes.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 LoadGroups(const VarianceGroup* g, GroupKind kind, int c)
{
    // The member pointer lets one function serve means and squares. Group j fills lanes 4j to 4j +
    // 3, the order that StoreGroups splits up again.
    return Wide::Join((g[0].*kind)[c], (g[1].*kind)[c], (g[2].*kind)[c], (g[3].*kind)[c]);
}

[[gnu::target("avx512f"), gnu::always_inline]] inline void StoreGroups(VarianceGroup* g, GroupKind kind, int c,
                                                                        __m512 v)
{
    (g[0].*kind)[c] = Wide::Quarter<0>(v);
    (g[1].*kind)[c] = Wide::Quarter<1>(v);
    (g[2].*kind)[c] = Wide::Quarter<2>(v);
    (g[3].*kind)[c] = Wide::Quarter<3>(v);
}

// Update's arithmetic for sixteen pixels, lane 4j + k being pixel k of group j: every lane goes
// through the same operations in the same order as in the four-lane code.
[[gnu::target("avx512f")]] int UpdateGroupsWide(const Color4fSSE* rowIn, Color4fSSE* rowOut, VarianceGroup* groups,
                                                size_t groupRow, int x, int width, float n, float s, float normOffset,
                                                float* values)
{
    using namespace Wide;
    const __m512 count = _mm512_set1_ps(n);
    const __m512 scale = _mm512_set1_ps(s);
    const __m512 offset = _mm512_set1_ps(normOffset);
    const __m512 wr = _mm512_set1_ps(0.212671f), wg = _mm512_set1_ps(0.71516f), wb = _mm512_set1_ps(0.072169f);
    // Measure and luminance interleaved, pixel by pixel: lanes 0-7 and 8-15 of each.
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    float* to = values;
    for (; x + 16 <= width; x += 16, to += 32) {
        const float* in = &rowIn[x].r;
        const __m512 p0 = _mm512_loadu_ps(in), p1 = _mm512_loadu_ps(in + 16), p2 = _mm512_loadu_ps(in + 32),
                     p3 = _mm512_loadu_ps(in + 48);
        // Worked on as a copy, because the transposition overwrites its arguments and p0 to p3 are
        // still needed for the output.
        __m512 p[4] = {p0, p1, p2, p3};
        PixelsToChannels(p[0], p[1], p[2], p[3]);
        // Sixteen pixels span four groups, so x has to be a multiple of 4: x = 32 gives groups 8
        // to 11 of the row.
        VarianceGroup* g = groups + groupRow + static_cast<size_t>(x / 4);
        __m512 m[3], q[3];
        for (int c = 0; c < 3; ++c) {
            const __m512 old = LoadGroups(g, &VarianceGroup::mean, c);
            m[c] = Add(old, Div(Sub(p[c], old), count));
            q[c] = Add(LoadGroups(g, &VarianceGroup::squares, c), Mul(Sub(p[c], m[c]), Sub(p[c], old)));
            // Written without a mask, since the loop condition admits only blocks in which all
            // sixteen pixels exist.
            StoreGroups(g, &VarianceGroup::mean, c, m[c]);
            StoreGroups(g, &VarianceGroup::squares, c, q[c]);
        }
        const __m512 v = Div(Mul(Max(q[2], Max(q[1], q[0])), scale), Add(Max(m[2], Max(m[1], m[0])), offset));
        const __m512 lum = Add(Add(Mul(wr, p[0]), Mul(wg, p[1])), Mul(wb, p[2]));
        // Indices below 16 pick from v and the rest from lum, so the pair 0, 16 yields pixel 0's
        // measure and then its luminance.
        _mm512_storeu_ps(to, _mm512_permutex2var_ps(v, low, lum));
        _mm512_storeu_ps(to + 16, _mm512_permutex2var_ps(v, high, lum));
        if (rowOut) {
            float* out = &rowOut[x].r;
            _mm512_storeu_ps(out, p0);
            _mm512_storeu_ps(out + 16, p1);
            _mm512_storeu_ps(out + 32, p2);
            _mm512_storeu_ps(out + 48, p3);
        }
    }
    // The first pixel not handled; callers go on from there with the four-lane code.
    return x;
}

} // namespace

// Only for callers that have checked wide, because the function behind it is compiled to AVX-512
// instructions. It fills values but adds nothing to the sums.
int VarianceTestWorkUnit::Sums::UpdateWide(size_t groupRow, const Color4fSSE* in, Color4fSSE* out, int x, int width,
                                           float* values)
{
    return UpdateGroupsWide(in, out, groups, groupRow, x, width, n, s, normOffset, values);
}

// Adds one measured row to the unit's totals. The Sums reads them, adds and stores them back, so
// two calls on one unit must not overlap; AddReadyRows sees to that. The pass given does not
// matter, as no group is updated here.
void VarianceTestWorkUnit::AddValues(const float* values)
{
    Sums sums(*this, 0, true);
    for (int x = 0; x < width; ++x)
        sums.Add(values[2 * x], values[2 * x + 1]);
}

// Summed in locals: the units lie side by side in memory, and sums kept in them would bounce
// their cache lines between the workers on every pixel.
VarianceTestWorkUnit::Sums::Sums(VarianceTestWorkUnit& unit_, int pass, bool addsToUnit_)
    // Sums that do not go back start from nothing and never read the unit's: another worker may
    // be adding a row of the same band into them meanwhile.
    : unit(unit_), sum(addsToUnit_ ? unit_.varianceSum : 0.0), largest(addsToUnit_ ? unit_.varianceMax : 0.0),
      luminance(addsToUnit_ ? unit_.luminanceSum : 0.0), pixels(addsToUnit_ ? unit_.count : 0), n(static_cast<float>(pass + 1)), s(n < 2.0f ? 0.0f : 1.0f / (n - 1.0f)),
      input(unit_.input), output(unit_.output), groups(unit_.groups), normOffset(unit_.normOffset),
      copy(unit_.input != unit_.output), addsToUnit(addsToUnit_)
{
}

// The locals began with the unit's totals, so storing them replaces the old values rather than
// adding to them.
VarianceTestWorkUnit::Sums::~Sums()
{
    if (!addsToUnit)
        return;
    unit.varianceSum = sum;
    unit.varianceMax = largest;
    unit.luminanceSum = luminance;
    unit.count = pixels;
}

void VarianceTestWorkUnit::Sums::Add(size_t group, size_t first, int lanes)
{
    __m128 vv, lumv;
    Update(group, input + first, copy ? output + first : nullptr, lanes, vv, lumv);
    alignas(16) float v[4], lum[4];
    _mm_store_ps(v, vv);
    _mm_store_ps(lum, lumv);
    // In pixel order, as one pixel after the other would add them.
    for (int k = 0; k < 4; ++k) {
        // Lanes outside the picture hold no pixel and would distort the count and the mean.
        if (lanes & (1 << k))
            Add(v[k], lum[k]);
    }
}

// The numbered names are built again in InitPass, ClearHistories and Publish, so a renamed
// parameter has to change there as well.
ToneMapVarianceTest::ToneMapVarianceTest()
{
    _params.AddParam<float>("norm_offset", 0.0f, kLarge, 0.01f);
    _params.AddParam<bool>("debug_print_on", false, true, false);
    _params.AddParam<float>("reset_treshold", 0.0f, kLarge, 0.05f);
    for (int j = 0; j < 2; ++j)
        _params.AddParam<float>(Numbered("var_chan", j), 0.0f, kLarge, 0.0f);
    const float targets[3] = {0.01f, 0.005f, 0.001f};
    for (int k = 0; k < 3; ++k)
        _params.AddParam<float>(Numbered("var_target_Q", k), 0.0f, kLarge, targets[k]);
    for (int k = 0; k < 3; ++k)
        _params.AddParam<int>(Numbered("var_mode_Q", k), 0, 2, 0);
    for (int k = 0; k < 3; ++k)
        _params.AddParam<float>(Numbered("ETA_Q", k), -kLarge, kLarge, 0.0f);
    for (int k = 0; k < 3; ++k)
        _params.AddParam<bool>(Numbered("is_ETA_reliable_Q", k), false, true, false);
}

ToneMapVarianceTest::~ToneMapVarianceTest() { Shutdown(); }

void ToneMapVarianceTest::ClearHistories()
{
    for (VarianceChannel& channel : _channels)
        channel.Clear();
    for (int k = 0; k < 3; ++k) {
        // With an empty history no estimate holds, so the flags go back to false; the first failed
        // write ends the loop.
        if (!_params.SetValue(Numbered("is_ETA_reliable_Q", k), false))
            break;
    }
}

void ToneMapVarianceTest::InitSession(int width, int height)
{
    // Ends an earlier session first, so its workers are stopped before the size and the buffers
    // change.
    Shutdown();
    _width = width;
    _height = height;
    _elapsed = 0.0;
    // Statistics start at pass 0, so with this value a first InitPass for pass 0 with zero times
    // is not mistaken for a repeat.
    _pass = -100;
    ClearHistories();
    _workers.Start(width, height);
    // Rounded up so that a partial group at the row's end has its own place: width 10 gives 13 / 4
    // = 3 groups.
    _groupsPerRow = (std::max(width, 0) + 3) / 4;
    try {
        // Shutdown gave the memory back: the groups come zeroed, their pages touched first by the
        // workers of the first pass.
        _groups.resize(static_cast<size_t>(_groupsPerRow) * static_cast<size_t>(std::max(height, 0)));
    } catch (const std::bad_alloc&) {
        // Leaves the groups empty, which makes Begin refuse, and the size negative, which makes
        // PrepareBands below refuse.
        Shutdown();
    }
    // Without them the chain maps member after member.
    if (!PrepareBands(_workers.Count())) {
        // PrepareBands may have failed halfway; without _bands, RowsReady answers false and the
        // partly allocated rest is not used.
        _bands.reset();
        _bandCount = 0;
    }
    _passPending = true;
}

void ToneMapVarianceTest::InitPass(int pass, double renderMilliseconds, double passMilliseconds)
{
    _workers.SetPass(pass);
    // The frame buffer's read-back repeats the current pass with zero times: not a new pass.
    if (pass == _pass && renderMilliseconds == 0.0 && passMilliseconds == 0.0)
        return;
    // Allows the next Begin to gather statistics once; further mappings of the same pass only
    // copy.
    _passPending = true;
    _pass = pass;
    // The clock starts at the end of pass 0, whose own time is not counted.
    _elapsed = pass > 0 ? _elapsed + passMilliseconds : 0.0;
    if (pass < 1)
        ClearHistories();
    _normOffset = _params.GetValue<float>("norm_offset");
    if (pass == 0) {
        // The squares are only ever added to, so those of an earlier render would carry over into
        // this one.
        std::fill(_groups.begin(), _groups.end(), VarianceGroup{});
    }
    for (int k = 0; k < 3; ++k) {
        // Only channels 0 and 1 exist: mode 2 reads the largest variance like mode 1.
        _targets[k].mode = std::clamp(_params.GetValue<int>(Numbered("var_mode_Q", k)), 0, 1);
        _targets[k].target = _params.GetValue<float>(Numbered("var_target_Q", k));
    }
}

// Allocates what the row-wise path needs: a ring of row slots for each band, a picture-sized
// overflow and a stamp per row. Returns false if there is nothing to divide or memory runs out.
bool ToneMapVarianceTest::PrepareBands(int bands)
{
    if (bands < 1 || _width < 1 || _height < 1)
        return false;
    try {
        const size_t row = static_cast<size_t>(_width) * 2;
        // Fixed for the session, because the ring's size and the slot arithmetic in RowValues must
        // use the same number.
        _sessionRingRows = _ringRows;
        _ring.assign(static_cast<size_t>(bands) * static_cast<size_t>(_sessionRingRows) * row, 0.0f);
        // Left uninitialised on purpose: a row is written by MeasureRow before AddValues reads it.
        _overflow.reset(new float[static_cast<size_t>(_height) * row]);
        _rowValues = std::make_unique<float*[]>(static_cast<size_t>(_height));
        _bands = std::make_unique<BandRows[]>(static_cast<size_t>(bands));
        _measured = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(_height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Sweeps are numbered from 1, so a stamp of 0 means not measured.
    for (int y = 0; y < _height; ++y)
        _measured[static_cast<size_t>(y)].store(0, std::memory_order_relaxed);
    for (int b = 0; b < bands; ++b) {
        int stride = 1, first = 0, end = 0;
        GetBandRows(_height, bands, 0, b, stride, first, end);
        _bands[static_cast<size_t>(b)].first = first;
        _bands[static_cast<size_t>(b)].end = std::min(end, _height);
    }
    _bandCount = bands;
    _sweep = 0;
    return true;
}

// Picks where row r of a band, which is row y of the picture, puts its measures. With 8 ring rows,
// row 10 shares slot 2 with row 2 and may have it once more than 2 rows are added; until then it
// goes to the overflow, where each picture row has its own place. The first 8 rows always get a
// slot.
float* ToneMapVarianceTest::RowValues(int band, int r, int y)
{
    const size_t row = static_cast<size_t>(_width) * 2;
    // The slot's last row, a ring's length above, is added once the band has added more than it.
    const int ringRows = _sessionRingRows;
    // Acquire pairs with the release in AddReadyRows: the old row's values have been read before
    // the slot is written again.
    if (_bands[static_cast<size_t>(band)].added.load(std::memory_order_acquire) > r - ringRows) {
        const size_t slot = static_cast<size_t>(band) * static_cast<size_t>(ringRows) + static_cast<size_t>(r % ringRows);
        return _ring.data() + slot * row;
    }
    return _overflow.get() + static_cast<size_t>(y) * row;
}

// Adds the band's measured rows strictly from top to bottom, whichever order they were finished
// in, so the floating-point sums do not depend on the timing of the workers. It stops at the first
// row not yet stamped with the current sweep.
void ToneMapVarianceTest::AddReadyRows(int band)
{
    BandRows& rows = _bands[static_cast<size_t>(band)];
    VarianceTestWorkUnit& unit = _workers.Unit(band);
    const int count = rows.end - rows.first;
    for (;;) {
        // One worker adds at a time; the one adding looks again once it has stopped, so a row
        // measured meanwhile is not left behind.
        if (rows.adding.exchange(true))
            return;
        int r = rows.added.load(std::memory_order_relaxed);
        // Acquire makes the row's values and the pointer to them visible, as both were written
        // before the stamp.
        while (r < count && _measured[static_cast<size_t>(rows.first + r)].load(std::memory_order_acquire) == _sweep) {
            unit.AddValues(_rowValues[static_cast<size_t>(rows.first + r)]);
            // Raised only after the values have been added, since this count is what lets
            // RowValues reuse the slot.
            rows.added.store(++r, std::memory_order_release);
        }
        rows.adding.store(false);
        // This second look needs the default sequentially consistent order, as do the stamp in
        // MapRows and the flag. Either this load sees a new stamp, or the worker that set it finds
        // the flag free and adds the row itself.
        if (r >= count || _measured[static_cast<size_t>(rows.first + r)].load() != _sweep)
            return;
    }
}

void ToneMapVarianceTest::Shutdown()
{
    // Comes first, as the workers use the memory released below.
    _workers.Stop();
    _bands.reset();
    _bandCount = 0;
    _ring = {};
    _overflow.reset();
    _rowValues.reset();
    _measured.reset();
    Os::ReleaseMemory(_groups);
    _groupsPerRow = 0;
    _width = _height = -2;
}

// The columns must stay in the order in which StatisticsLine writes them.
std::string ToneMapVarianceTest::StatisticsHeader()
{
    std::ostringstream line;
    line << "PassNo, Time(ms), ";
    for (int j = 0; j < 2; ++j)
        line << "Chan" << j << "_var, " << "Chan" << j << "_lum, " << "Chan" << j << "A, " << "Chan" << j << "B, ";
    for (int k = 0; k < 3; ++k)
        line << "Targ" << k << "_Var, " << "Targ" << k << "_Time, " << "Targ" << k << "_ETA, ";
    return line.str();
}

std::string ToneMapVarianceTest::StatisticsLine() const
{
    std::ostringstream line;
    line << _pass << ", " << _elapsed << ", ";
    for (const VarianceChannel& channel : _channels) {
        // Before the first sample the line shows zeros, so the number of columns stays the same.
        const VarianceSample last = channel.history.empty() ? VarianceSample{0, 0, 0, 0} : channel.history.back();
        line << last.value << ", " << last.meanLuminance << ", " << channel.a << ", " << channel.b << ", ";
    }
    for (const VarianceTarget& target : _targets)
        line << target.target << ", " << target.estimate << ", " << target.estimate - _elapsed << ", ";
    return line.str();
}

bool ToneMapVarianceTest::Begin(const Color4fSSE* in, Color4fSSE* out)
{
    if (!_workers.Ready() || _groups.empty())
        return false;
    // Kept for the whole sweep, as MapRows and Publish ask for it later, while the pending mark is
    // used up here.
    _fresh = _passPending;
    _passPending = false;
    for (auto& unit : _workers.Units())
        unit->Setup(in, out, _groups.data(), _width, _groupsPerRow, _normOffset, !_fresh);
    return true;
}

void ToneMapVarianceTest::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    if (!Begin(in, out))
        return;
    _workers.Run();
    Publish();
}

// To be asked before BeginRows, which ignores the result of Begin and relies on the bands being
// there.
bool ToneMapVarianceTest::RowsReady(int bands)
{
    IImgOpWorkDispatch* dispatch = _workers.Dispatch();
    // The bands must be the units': each sums its own band, in the order MapColors does.
    return _workers.Ready() && !_groups.empty() && dispatch->GetPass() >= 0 && dispatch->GetPass() < INT_MAX &&
           bands == _workers.Count() && _bands && bands == _bandCount;
}

const Color4fSSE* ToneMapVarianceTest::BeginRows(const Color4fSSE* in, Color4fSSE* out)
{
    // When the picture is mapped in place, MapRows reads the rows handed to it instead of the
    // input buffer.
    _rowsReadOutput = in == out;
    // The picture passes through: the statistics read the rows where they are.
    Begin(in, const_cast<Color4fSSE*>(in));
    // Counting on would overflow. With the stamps back at 0, none can match the next sweep, which
    // is 1.
    if (_sweep == INT_MAX) {
        for (int y = 0; y < _height; ++y)
            _measured[static_cast<size_t>(y)].store(0, std::memory_order_relaxed);
        _sweep = 0;
    }
    // A new number outdates the stamps of the last sweep at once, without touching them row by
    // row.
    ++_sweep;
    for (int b = 0; b < _bandCount; ++b)
        _bands[static_cast<size_t>(b)].added.store(0, std::memory_order_relaxed);
    return in;
}

// Measures the given rows of a band, then adds whatever has become ready. Several workers may
// serve one band, in any row order.
void ToneMapVarianceTest::MapRows(int band, int firstRow, int endRow, Color4fSSE* rows)
{
    if (!_fresh)
        return;
    for (int y = firstRow; y < endRow; ++y) {
        // The ring counts rows from the start of the band, the overflow from the top of the
        // picture.
        float* values = RowValues(band, y - _bands[static_cast<size_t>(band)].first, y);
        const Color4fSSE* pixels =
            rows && _rowsReadOutput ? rows + static_cast<size_t>(y - firstRow) * static_cast<size_t>(_width) : nullptr;
        _workers.Unit(band).MeasureRow(y, _pass, values, pixels);
        // Published with the row's stamp.
        _rowValues[static_cast<size_t>(y)] = values;
        // Must follow the values and their pointer, since another worker may add the row as soon
        // as it sees the stamp.
        _measured[static_cast<size_t>(y)].store(_sweep);
        AddReadyRows(band);
    }
}

// Runs after the sweep's rows have been added. Channel 0 follows the mean of the pixels' measures
// and channel 1 the largest one.
void ToneMapVarianceTest::Publish()
{
    // Pass 0 has only one sample per pixel and so no variance; a repeated mapping would enter the
    // same pass twice.
    if (!_fresh || _pass < 1)
        return;

    int count = 0;
    double sum = 0, luminance = 0, largest = 0;
    for (auto& unit : _workers.Units()) {
        count += unit->count;
        sum += unit->varianceSum;
        luminance += unit->luminanceSum;
        largest = std::max(largest, unit->varianceMax);
    }
    const double meanVariance = count < 1 ? 0.0 : sum / count;
    const double meanLuminance = count < 1 ? 0.0 : luminance / count;
    _channels[0].history.push_back({_pass, _elapsed, meanVariance, meanLuminance});
    _channels[0].Refit();
    _channels[1].history.push_back({_pass, _elapsed, largest, meanLuminance});
    _channels[1].Refit();

    bool published = true;
    for (int j = 0; j < 2 && published; ++j) {
        const auto& history = _channels[j].history;
        // After the first failed write the remaining ones are skipped, and a single error is
        // reported below.
        published = _params.SetValue(Numbered("var_chan", j), history.empty() ? 0.0f : static_cast<float>(history.back().value));
    }
    for (int k = 0; k < 3 && published; ++k) {
        VarianceTarget& target = _targets[k];
        const VarianceChannel& channel = _channels[target.mode];
        // Needs at least 33 samples, of which Refit uses the last 17.
        const bool reliable = channel.history.size() > 32;
        double estimate = kNoEstimate;
        if (reliable) {
            const double ratio = target.target / channel.a;
            // Solves target = a * t^b for t. With a = 8, b = -1 and a target of 0.01 the ratio is
            // 0.00125 and t is 800 ms. Without a fit, or with a target of 0, the estimate is 0.
            estimate = channel.a == 0.0 || channel.b == 0.0 || !(ratio > 0.0) ? 0.0 : std::exp(std::log(ratio) / channel.b);
        }
        target.estimate = estimate;
        // Published as time remaining, which turns negative once the estimated moment has passed.
        published = _params.SetValue(Numbered("ETA_Q", k), static_cast<float>(estimate - _elapsed)) &&
                    _params.SetValue(Numbered("is_ETA_reliable_Q", k), reliable);
    }
    if (!published)
        GetMgrConsole()->Error("Errors encountered in ToneMapVarianceTest::MapColors()\n");

    if (_params.GetValue<bool>("debug_print_on")) {
        // Pass 1 is the first with a line of statistics, so the header goes out just before it.
        if (_pass == 1)
            GetMgrConsole()->Debug("%s", (StatisticsHeader() + "\n").c_str());
        GetMgrConsole()->Debug("%s", (StatisticsLine() + "\n").c_str());
    }
}

}
