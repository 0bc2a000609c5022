#include "render/sampling/ToneMapSpike.h"

#include "core/IMgrConsole.h"
#include "platform/os/ThreadPriority.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/ToneMapNOP.h"
#include "render/sampling/WideLanes.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapSpike = RegisterToneMap<ToneMapSpike>();

// Linux thread names hold 15 characters.
static constexpr const char* kRunThreadName = "Corvane:Spike";

namespace {

// One pass's bin positions x (0 to 16) of the three channels, each split linearly between the two
// nearest bins: per channel the upper bin and its share, then the lower bin and its share (the same
// bin at either end of the range, where the two shares are added in that order). `spare`: the
// float after the three may be read.
struct BinSplit
{
    alignas(16) int32_t upper[4];
    alignas(16) int32_t lower[4];
    alignas(16) float upperShare[4];
    alignas(16) float lowerShare[4];

    [[gnu::always_inline]] inline BinSplit(const float* positions, bool spare)
    {
        const __m128 zero = _mm_setzero_ps();
        const __m128 half = _mm_set1_ps(0.5f);
        __m128 x = spare ? _mm_loadu_ps(positions) : _mm_setr_ps(positions[0], positions[1], positions[2], 0.0f);
        // A position outside [0, 16] (or NaN, from edges at the float limit) must not index
        // outside; max(x, 0) gives 0 for NaN.
        x = _mm_min_ps(_mm_max_ps(x, zero), _mm_set1_ps(16.0f));
        const __m128 b = _mm_add_ps(x, half);
        // b lies in [0.5, 16.5]: truncation is the floor.
        const __m128i whole = _mm_cvttps_epi32(b);
        const __m128 f = _mm_sub_ps(b, _mm_cvtepi32_ps(whole));
        const __m128 g = _mm_sub_ps(_mm_set1_ps(1.0f), f);
        const __m128i below = _mm_cvttps_epi32(_mm_sub_ps(x, half));
        _mm_store_si128(reinterpret_cast<__m128i*>(upper), whole);
        _mm_store_si128(reinterpret_cast<__m128i*>(lower), below);
        _mm_store_ps(upperShare, f);
        _mm_store_ps(lowerShare, g);
        for (int c = 0; c < 3; ++c) {
            upper[c] = std::min(upper[c], 15);
            lower[c] = std::clamp(lower[c], 0, 15);
        }
    }
};

// Adds one pass's bin positions (bins 0-15 red, 16-31 green, 32-47 blue).
inline void AddPositions(float* bins, const float* positions, bool spare)
{
    const BinSplit split(positions, spare);
    for (int c = 0; c < 3; ++c) {
        float* channel = bins + 16 * c;
        channel[split.upper[c]] += split.upperShare[c];
        channel[split.lower[c]] += split.lowerShare[c];
    }
}

// The record's count with `passes` more, while its bins are at hand.
inline void CountPasses(PixelHistogram& h, int passes)
{
    h.count += static_cast<uint32_t>(passes);
    h.rootCount = std::sqrt(static_cast<float>(h.count));
}

// Four passes' bin splits of one record (pass j's red, green and blue in lanes 4j to 4j + 2): each
// channel's two bins as one-bit lane masks and its two shares, kept in memory, whence a masked add
// takes its mask and its broadcast share at no cost of its own.
struct FoldSplits
{
    alignas(64) int32_t upper[16];
    alignas(64) int32_t lower[16];
    alignas(64) float upperShare[16];
    alignas(64) float lowerShare[16];
};

// BinSplit's arithmetic, lane for lane, for passes [first, first + count) (count at most 4) of the
// record whose positions start `offset` floats into each block. Only the three floats of each
// position are read: the row's last one has no fourth of its own (the next row's, which another
// worker may be staging at this moment).
[[gnu::target("avx512f"), gnu::always_inline]] inline void SplitPasses(const float* const* blocks, size_t offset,
                                                                        int first, int count, FoldSplits& split)
{
    using namespace Wide;
    __m128 q[4];
    for (int j = 0; j < 4; ++j)
        q[j] = j < count ? Quarter<0>(_mm512_maskz_loadu_ps(0x7, blocks[first + j] + offset))
                         : _mm_setzero_ps();
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512i fifteen = _mm512_set1_epi32(15);
    const __m512i one = _mm512_set1_epi32(1);
    // A position outside [0, 16] (or NaN) must not index outside; max(x, 0) gives 0 for NaN.
    const __m512 x = Min(Max(Join(q[0], q[1], q[2], q[3]), _mm512_setzero_ps()), _mm512_set1_ps(16.0f));
    const __m512 b = Add(x, half);
    const __m512i whole = _mm512_maskz_cvttps_epi32(kAll, b);
    const __m512 f = Sub(b, _mm512_maskz_cvtepi32_ps(kAll, whole));
    const __m512i below = _mm512_maskz_cvttps_epi32(kAll, Sub(x, half));
    _mm512_store_si512(split.upper, _mm512_maskz_sllv_epi32(kAll, one, _mm512_maskz_min_epi32(kAll, whole, fifteen)));
    _mm512_store_si512(split.lower,
                       _mm512_maskz_sllv_epi32(kAll, one,
                                               _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, below, _mm512_setzero_si512()),
                                                                      fifteen)));
    _mm512_store_ps(split.upperShare, f);
    _mm512_store_ps(split.lowerShare, Sub(_mm512_set1_ps(1.0f), f));
}

// `records` consecutive records (R of them) through `passes` staged passes, each record's 48 bins
// held in three 16-lane registers through all passes: per pass and channel one masked add per
// share, upper first, bit for bit the scalar sums in the same order. The adds of one record's
// channel depend each on the last; R records side by side give the processor independent chains
// to overlap.
template <int R>
[[gnu::target("avx512f"), gnu::always_inline]] inline void FoldRecordGroup(PixelHistogram* records,
                                                                            const float* const* blocks, int passes,
                                                                            size_t offset)
{
    __m512 bins[R][3];
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < 3; ++c)
            bins[r][c] = _mm512_loadu_ps(records[r].bins + 16 * c);
    FoldSplits split[R];
    for (int first = 0; first < passes; first += 4) {
        const int count = std::min(4, passes - first);
        for (int r = 0; r < R; ++r)
            SplitPasses(blocks, offset + 3 * static_cast<size_t>(r), first, count, split[r]);
        for (int j = 0; j < count; ++j) {
            for (int c = 0; c < 3; ++c) {
                const int lane = 4 * j + c;
                for (int r = 0; r < R; ++r) {
                    bins[r][c] = _mm512_mask_add_ps(bins[r][c], static_cast<__mmask16>(split[r].upper[lane]), bins[r][c],
                                                    _mm512_set1_ps(split[r].upperShare[lane]));
                    bins[r][c] = _mm512_mask_add_ps(bins[r][c], static_cast<__mmask16>(split[r].lower[lane]), bins[r][c],
                                                    _mm512_set1_ps(split[r].lowerShare[lane]));
                }
            }
        }
    }
    for (int r = 0; r < R; ++r) {
        for (int c = 0; c < 3; ++c)
            _mm512_storeu_ps(records[r].bins + 16 * c, bins[r][c]);
        CountPasses(records[r], passes);
    }
}

// The same adds as FoldRecordsScalar for `passes` staged passes of `count` records (and their
// counts), the passes' positions at `blocks[0]` (the oldest) to `blocks[passes - 1]`.
[[gnu::target("avx512f")]] void FoldRecordsWide(PixelHistogram* records, const float* const* blocks, int passes,
                                                size_t count)
{
    // A row is folded on its own, rows apart: its many short streams are fetched ahead, as the
    // processor would not start on them soon enough by itself.
    constexpr size_t kAhead = 32;
    constexpr size_t kSideBySide = 2;
    const auto fetchAhead = [&](size_t i) {
        if (i + kAhead >= count)
            return;
        const char* next = reinterpret_cast<const char*>(records + i + kAhead);
        for (int line = 0; line < 4; ++line)
            _mm_prefetch(next + 64 * line, _MM_HINT_T0);
        if (i % 4 == 0) {
            for (int k = 0; k < passes; ++k)
                _mm_prefetch(reinterpret_cast<const char*>(blocks[k] + 3 * (i + kAhead)), _MM_HINT_T0);
        }
    };
    size_t i = 0;
    for (; i + kSideBySide <= count; i += kSideBySide) {
        for (size_t r = 0; r < kSideBySide; ++r)
            fetchAhead(i + r);
        FoldRecordGroup<kSideBySide>(records + i, blocks, passes, 3 * i);
    }
    for (; i < count; ++i) {
        fetchAhead(i);
        FoldRecordGroup<1>(records + i, blocks, passes, 3 * i);
    }
}

// A row's last position has no fourth float of its own: the next row's, which another worker may
// be staging at this moment, is not read.
void FoldRecordsScalar(PixelHistogram* records, const float* const* blocks, int passes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        for (int k = 0; k < passes; ++k)
            AddPositions(records[i].bins, blocks[k] + 3 * i, i + 1 < count);
        CountPasses(records[i], passes);
    }
}

} // namespace

// The edges in the form the accumulation reads them: for bin i the lower edge (edge i - 1, 0 for
// the first bin) and the reciprocal of the bin's width; entry 16 (at or above the last edge) is
// only there to be read, its result replaced by 16.
struct SpikeBinTable
{
    explicit SpikeBinTable(const float edges[16])
    {
        for (int i = 0; i < 16; ++i) {
            upper[i] = edges[i];
            splat[i] = _mm_set1_ps(edges[i]);
            lower[i] = i == 0 ? 0.0f : edges[i - 1];
            const float width = upper[i] - lower[i];
            inverseWidth[i] = width > 0.0f ? 1.0f / width : 0.0f;
        }
        lower[16] = 0.0f;
        inverseWidth[16] = 0.0f;
    }

    // Per lane of s (red, green, blue; alpha ignored): i + the fraction between edge i - 1 and
    // edge i, i being the number of edges at or below the value; 16 at or above the last edge.
    void Positions(__m128 s, float* positions) const
    {
        __m128i above = _mm_setzero_si128();
        for (int k = 0; k < 16; ++k)
            above = _mm_sub_epi32(above, _mm_castps_si128(_mm_cmple_ps(splat[k], s)));
        alignas(16) int32_t index[4];
        alignas(16) float value[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), above);
        _mm_store_ps(value, s);
        for (int c = 0; c < 3; ++c) {
            const int i = index[c];
            positions[c] = i < 16 ? (value[c] - lower[i]) * inverseWidth[i] + static_cast<float>(i) : 16.0f;
        }
    }

    // The same for the red, green and blue of four pixels (a channel per vector, a pixel per
    // lane), the three counts side by side.
    void ChannelPositions(__m128& r, __m128& g, __m128& b) const
    {
        __m128i aboveR = _mm_setzero_si128(), aboveG = _mm_setzero_si128(), aboveB = _mm_setzero_si128();
        for (int k = 0; k < 16; ++k) {
            const __m128 edge = splat[k];
            aboveR = _mm_sub_epi32(aboveR, _mm_castps_si128(_mm_cmple_ps(edge, r)));
            aboveG = _mm_sub_epi32(aboveG, _mm_castps_si128(_mm_cmple_ps(edge, g)));
            aboveB = _mm_sub_epi32(aboveB, _mm_castps_si128(_mm_cmple_ps(edge, b)));
        }
        r = Interpolate(r, aboveR);
        g = Interpolate(g, aboveG);
        b = Interpolate(b, aboveB);
    }

    // (v - lower) x inverse width + the count per lane, 16 where the count is 16.
    __m128 Interpolate(__m128 v, __m128i above) const
    {
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), above);
        const __m128 low = _mm_setr_ps(lower[index[0]], lower[index[1]], lower[index[2]], lower[index[3]]);
        const __m128 scale = _mm_setr_ps(inverseWidth[index[0]], inverseWidth[index[1]], inverseWidth[index[2]],
                                          inverseWidth[index[3]]);
        const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(v, low), scale), _mm_cvtepi32_ps(above));
        const __m128 top = _mm_castsi128_ps(_mm_cmpeq_epi32(above, _mm_set1_epi32(16)));
        return _mm_or_ps(_mm_and_ps(top, _mm_set1_ps(16.0f)), _mm_andnot_ps(top, x));
    }

    __m128 splat[16];
    float upper[16];
    float lower[17];
    float inverseWidth[17];
};

namespace {

// Lane j of the 16-lane index vectors that put sixteen pixels' red, green and blue (a channel per
// vector) back in pixel order, three floats a pixel over three vectors: element e = 16 o + j of
// output o is channel e % 3 of pixel e / 3.
struct PixelOrder
{
    constexpr PixelOrder()
    {
        for (int o = 0; o < 3; ++o) {
            blueMask[o] = 0;
            for (int j = 0; j < 16; ++j) {
                const int e = 16 * o + j;
                redGreen[o][j] = e / 3 + (e % 3 == 1 ? 16 : 0);
                pixel[o][j] = e / 3;
                if (e % 3 == 2)
                    blueMask[o] = static_cast<uint16_t>(blueMask[o] | (1u << j));
            }
        }
    }
    int32_t redGreen[3][16] = {};
    int32_t pixel[3][16] = {};
    uint16_t blueMask[3] = {};
};

constexpr PixelOrder kPixelOrder;

using Wide::kAll;
using Wide::kNearest;

// A channel's own value this pass, max((p + 1) in - p prev, 0), its input kept as the next
// pass's previous value. `keepPrevious` is empty at a frame's pass 0, whose previous values are
// zero whatever the last frame left (0 x NaN would be NaN).
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 OwnWide(__m512 in, float* prev, __m512 nextPass,
                                                                     __m512 thisPass, __mmask16 keepPrevious)
{
    const __m512 s = _mm512_maskz_max_ps(kAll, _mm512_maskz_sub_round_ps(kAll, _mm512_maskz_mul_round_ps(kAll, nextPass, in, kNearest),
                                                       _mm512_maskz_mul_round_ps(kAll, thisPass, _mm512_maskz_load_ps(keepPrevious, prev), kNearest),
                                                       kNearest),
                                   _mm512_setzero_ps());
    _mm512_store_ps(prev, in);
    return s;
}

// SpikeBinTable::ChannelPositions for one channel of sixteen pixels; `edges` the sixteen edges
// splat, `lower` and `inverseWidth` the table's first sixteen entries (a count of 16 reads
// entry 15, its result replaced by 16 as there).
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 PositionsWide(__m512 v, const __m512* edges, __m512 lower,
                                                                           __m512 inverseWidth)
{
    const __m512i one = _mm512_set1_epi32(1);
    __m512i above = _mm512_setzero_si512();
    for (int k = 0; k < 16; ++k)
        above = _mm512_mask_add_epi32(above, _mm512_cmp_ps_mask(edges[k], v, _CMP_LE_OS), above, one);
    const __m512i entry = _mm512_maskz_min_epi32(kAll, above, _mm512_set1_epi32(15));
    const __m512 low = _mm512_maskz_permutexvar_ps(kAll, entry, lower);
    const __m512 scale = _mm512_maskz_permutexvar_ps(kAll, entry, inverseWidth);
    const __m512 x = _mm512_maskz_add_round_ps(kAll, _mm512_maskz_mul_round_ps(kAll, _mm512_maskz_sub_round_ps(kAll, v, low, kNearest), scale, kNearest),
                                         _mm512_maskz_cvtepi32_ps(kAll, above), kNearest);
    return _mm512_mask_mov_ps(x, _mm512_cmpeq_epi32_mask(above, _mm512_set1_epi32(16)), _mm512_set1_ps(16.0f));
}

// Stages pixels [begin, end) of the input (begin a multiple of 16, as many pixels as a multiple
// of 16) sixteen at a time, one channel per 16-lane vector: the four-wide staging's operations
// lane for lane (explicitly rounded, so none is fused into a multiply-add), the same positions
// bit for bit, streamed in 64-byte stores.
[[gnu::target("avx512f")]] void StageWide(const Color4fSSE* input, SpikePreviousGroup* previous, float* staged,
                                          size_t stagedFrom, size_t begin, size_t end, float pass,
                                          const SpikeBinTable& table)
{
    const __m512 thisPass = _mm512_set1_ps(pass);
    const __m512 nextPass = _mm512_set1_ps(pass + 1.0f);
    const __mmask16 keepPrevious = pass == 0.0f ? 0 : kAll;
    const __m512 lower = _mm512_loadu_ps(table.lower);
    const __m512 inverseWidth = _mm512_loadu_ps(table.inverseWidth);
    __m512 edges[16];
    for (int k = 0; k < 16; ++k)
        edges[k] = _mm512_set1_ps(table.upper[k]);
    // Two pixels' channels interleaved: the first pixel pair's red and green, its blue and alpha.
    const __m512i pairRedGreen = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const __m512i pairBlue = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512i lowHalves = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i highHalves = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    for (size_t i = begin; i < end; i += 16) {
        const __m512 p0 = _mm512_loadu_ps(&input[i].r);
        const __m512 p1 = _mm512_loadu_ps(&input[i + 4].r);
        const __m512 p2 = _mm512_loadu_ps(&input[i + 8].r);
        const __m512 p3 = _mm512_loadu_ps(&input[i + 12].r);
        const __m512 rg01 = _mm512_maskz_permutex2var_ps(kAll, p0, pairRedGreen, p1);
        const __m512 rg23 = _mm512_maskz_permutex2var_ps(kAll, p2, pairRedGreen, p3);
        const __m512 ba01 = _mm512_maskz_permutex2var_ps(kAll, p0, pairBlue, p1);
        const __m512 ba23 = _mm512_maskz_permutex2var_ps(kAll, p2, pairBlue, p3);
        SpikePreviousGroup& group = previous[i / 16];
        const __m512 r = PositionsWide(OwnWide(_mm512_maskz_permutex2var_ps(kAll, rg01, lowHalves, rg23), group.r, nextPass, thisPass, keepPrevious),
                                       edges, lower, inverseWidth);
        const __m512 g = PositionsWide(OwnWide(_mm512_maskz_permutex2var_ps(kAll, rg01, highHalves, rg23), group.g, nextPass, thisPass, keepPrevious),
                                       edges, lower, inverseWidth);
        const __m512 b = PositionsWide(OwnWide(_mm512_maskz_permutex2var_ps(kAll, ba01, lowHalves, ba23), group.b, nextPass, thisPass, keepPrevious),
                                       edges, lower, inverseWidth);
        float* to = staged + 3 * (i - stagedFrom);
        for (int o = 0; o < 3; ++o) {
            const __m512 redGreen =
                _mm512_maskz_permutex2var_ps(kAll, r, _mm512_loadu_si512(kPixelOrder.redGreen[o]), g);
            _mm512_stream_ps(to + 16 * o, _mm512_mask_permutexvar_ps(redGreen, kPixelOrder.blueMask[o],
                                                                     _mm512_loadu_si512(kPixelOrder.pixel[o]), b));
        }
    }
}

} // namespace

void HistogramGrid::Release()
{
    Os::ReleaseMemory(records);
    releasedBytes = 0;
}

void HistogramGrid::ReleaseRowsAbove(int end)
{
    const size_t bytes = static_cast<size_t>(std::clamp(end - firstRow, 0, height)) * static_cast<size_t>(width) *
                         sizeof(PixelHistogram);
    if (records.capacity() * sizeof(PixelHistogram) < Os::kHugePageThreshold || bytes <= releasedBytes)
        return;
    // The block starts on a huge page: the pages before `releasedBytes` are given back already.
    std::byte* const start = reinterpret_cast<std::byte*>(records.data());
    releasedBytes += Os::ReleaseHugePagesWithin(start + releasedBytes, bytes - releasedBytes);
}

void SpikeLikenessTable::Release()
{
    std::vector<std::unique_ptr<std::byte[]>>().swap(rows);
    masksAt = {};
    rowBytes = {};
    used.store(0, std::memory_order_relaxed);
    freedTo = 0;
}

bool SpikeLikenessTable::MakeRow(size_t row, size_t weightBytes, size_t maskBytes)
{
    // Room past the entries for the prefetches of the filter, which ask for as much as a cell's
    // pairs could take.
    const size_t bytes = cellBytes + firstBytes + weightBytes + maskBytes + 128;
    rows[row].reset(new (std::nothrow) std::byte[bytes]());
    if (!rows[row])
        return false;
    masksAt[row] = cellBytes + firstBytes + weightBytes;
    rowBytes[row] = bytes;
    used.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

void SpikeLikenessTable::FreeRowsBelow(int end)
{
    end = std::min(end, static_cast<int>(rows.size()));
    for (; freedTo < end; ++freedTo) {
        const size_t row = static_cast<size_t>(freedTo);
        if (!rows[row])
            continue;
        rows[row].reset();
        used.fetch_sub(rowBytes[row], std::memory_order_relaxed);
    }
}

void HistogramGrid::Reset(int w, int h)
{
    // New memory, which comes zeroed.
    Release();
    width = w;
    height = h;
    records.resize(static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0)));
}

namespace {

// A positive finite float is m * 2^(scale - 150) with a 24-bit integer m and scale its exponent
// field (1 for the subnormals, whose m has no leading bit); its bits, read as an integer, rank the
// same as its value. Values whose top 16 bits agree ("a bucket": the exponent and the 7 leading
// fraction bits) share the exponent, so a bucket's sum is exact as an integer sum of m.
constexpr int kEdgeBuckets = 1 << 15; // positive floats only: the sign bit is 0
constexpr uint32_t kInfinityBits = 0x7f800000u;

inline int ExponentField(uint32_t bits) { return static_cast<int>(bits >> 23); }
inline uint64_t Significand(uint32_t bits)
{
    const uint32_t fraction = bits & 0x7fffffu;
    return ExponentField(bits) == 0 ? fraction : (fraction | 0x800000u);
}

// The exact sum of a chunk's values: per exponent field the integer sum of the significands, and
// how many infinities it holds.
struct ExactChunkSum
{
    uint64_t perExponent[255] = {};
    uint64_t infinities = 0;

    void Add(uint32_t bits, uint64_t copies)
    {
        if (bits >= kInfinityBits)
            infinities += copies;
        else
            perExponent[ExponentField(bits)] += Significand(bits) * copies;
    }
    void AddBucket(int exponent, uint64_t significands) { perExponent[exponent] += significands; }

    // The sum rounded once to double. The parts are added smallest exponent first in a 64-bit
    // significand, each exact (a part holds fewer than 64 bits), the running sum rounding only at
    // 2^-64 of itself per part: far below a double's own rounding.
    double Value() const
    {
        if (infinities > 0)
            return std::numeric_limits<double>::infinity();
        long double sum = 0.0L;
        for (int e = 0; e < 255; ++e) {
            if (perExponent[e] != 0)
                sum += std::ldexp(static_cast<long double>(perExponent[e]), std::max(e, 1) - 150);
        }
        return static_cast<double>(sum);
    }
};

} // namespace

bool ToneMapSpike::ComputeBinEdges(const Color4fSSE* image, size_t count, float edges[16])
{
    std::fill(edges, edges + 16, 0.0f);
    auto positiveBits = [](float v, uint32_t& bits) {
        // NaN and everything at or below 0 stay out.
        if (!(v > 0.0f))
            return false;
        bits = std::bit_cast<uint32_t>(v);
        return true;
    };
    // The positive values ranked by their bits, counted and summed per bucket in one sweep; only
    // the few buckets a chunk boundary falls into need ranking value by value after it. A part of
    // the picture goes into its own counts and sums (infinity's bucket holds infinity alone and
    // is never summed by bucket).
    struct Part
    {
        std::vector<uint32_t> count = std::vector<uint32_t>(kEdgeBuckets, 0);
        std::vector<uint64_t> sum = std::vector<uint64_t>(kEdgeBuckets, 0);
        size_t positives = 0;
        float largest = 0.0f;
    };
    auto sweep = [&](Part& part, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            for (float v : {image[i].r, image[i].g, image[i].b}) {
                uint32_t bits;
                if (!positiveBits(v, bits))
                    continue;
                ++part.positives;
                part.largest = std::max(part.largest, v);
                ++part.count[bits >> 16];
                part.sum[bits >> 16] += Significand(bits);
            }
        }
    };
    // The sweep is most of the work: a large picture's parts go to threads of their own (each
    // part's integer counts and sums add up to the same totals in any split), then into the
    // first part.
    constexpr size_t kPixelsPerThread = 1 << 16;
    const size_t threads =
        std::clamp<size_t>(count / kPixelsPerThread, 1, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    // Part t of `parts` parts of the work on thread t, the first on this one.
    const auto onThreads = [](size_t parts, const auto& work) {
        std::vector<std::thread> running;
        for (size_t t = 1; t < parts; ++t)
            running.emplace_back([&work, t] { work(t); });
        work(0);
        for (std::thread& thread : running)
            thread.join();
    };
    std::vector<Part> parts(threads);
    onThreads(threads, [&](size_t t) { sweep(parts[t], count * t / threads, count * (t + 1) / threads); });
    Part& total = parts[0];
    for (size_t t = 1; t < threads; ++t) {
        total.positives += parts[t].positives;
        total.largest = std::max(total.largest, parts[t].largest);
        for (int b = 0; b < kEdgeBuckets; ++b) {
            total.count[b] += parts[t].count[b];
            total.sum[b] += parts[t].sum[b];
        }
    }
    const size_t n = total.positives / 15;
    if (n == 0)
        return false;
    const size_t used = 15 * n; // the values after the 15th chunk are not used

    // Each chunk's sum: whole buckets that lie inside one chunk by their sums; the buckets a
    // boundary (or the end of the used values) cuts, at most one per boundary and infinity's,
    // value by value in ascending order.
    std::vector<ExactChunkSum> chunks(15);
    struct CutBucket
    {
        uint32_t bucket;
        size_t firstRank;
    };
    std::vector<CutBucket> cutBuckets;
    std::vector<uint8_t> slot(kEdgeBuckets, 0); // 1 + the place in cutBuckets, 0 when whole
    size_t rank = 0;
    for (int b = 0; b < kEdgeBuckets && rank < used; ++b) {
        const size_t c = total.count[b];
        if (c == 0)
            continue;
        const size_t first = rank, last = rank + c - 1;
        if (first / n == last / n && last < used && static_cast<uint32_t>(b) != (kInfinityBits >> 16)) {
            chunks[first / n].AddBucket(ExponentField(static_cast<uint32_t>(b) << 16), total.sum[b]);
        } else {
            cutBuckets.push_back({static_cast<uint32_t>(b), first});
            slot[b] = static_cast<uint8_t>(cutBuckets.size());
        }
        rank += c;
    }
    if (!cutBuckets.empty()) {
        // Inside a bucket the low 16 bits tell the values apart: a count per value ranks them (a
        // picture of few colours puts most of its values into the cut buckets).
        // This second sweep reads the whole picture again: on the same threads as the first, each
        // part counting on its own (integer counts: the same totals in any split), the counts then
        // added up a slice of them per thread.
        constexpr uint32_t kValuesPerBucket = 1u << 16;
        const size_t counted = cutBuckets.size() * kValuesPerBucket;
        std::vector<std::vector<uint32_t>> partCounts(threads);
        onThreads(threads, [&](size_t t) {
            std::vector<uint32_t>& own = partCounts[t];
            own.assign(counted, 0);
            for (size_t i = count * t / threads, end = count * (t + 1) / threads; i < end; ++i) {
                for (float v : {image[i].r, image[i].g, image[i].b}) {
                    uint32_t bits;
                    if (positiveBits(v, bits) && slot[bits >> 16])
                        ++own[(slot[bits >> 16] - 1u) * kValuesPerBucket + (bits & 0xffffu)];
                }
            }
        });
        std::vector<uint32_t>& valueCount = partCounts[0];
        if (threads > 1) {
            onThreads(threads, [&](size_t t) {
                for (size_t part = 1; part < threads; ++part) {
                    const uint32_t* from = partCounts[part].data();
                    for (size_t i = counted * t / threads, end = counted * (t + 1) / threads; i < end; ++i)
                        valueCount[i] += from[i];
                }
            });
        }
        for (size_t c = 0; c < cutBuckets.size(); ++c) {
            size_t at = cutBuckets[c].firstRank;
            for (uint32_t low = 0; low < kValuesPerBucket && at < used; ++low) {
                size_t many = valueCount[c * kValuesPerBucket + low];
                const uint32_t bits = cutBuckets[c].bucket << 16 | low;
                // The value's copies in rank order, chunk by chunk.
                while (many > 0 && at < used) {
                    const size_t take = std::min(many, n - at % n);
                    chunks[at / n].Add(bits, take);
                    at += take;
                    many -= take;
                }
            }
        }
    }
    float means[15];
    for (int k = 0; k < 15; ++k)
        means[k] = static_cast<float>(chunks[static_cast<size_t>(k)].Value() / static_cast<double>(n));
    edges[15] = total.largest;
    for (int k = 1; k <= 14; ++k)
        edges[k] = means[k - 1] * 0.5f + means[k] * 0.5f; // halves first: no overflow near the float limit
    edges[0] = 0.1f * edges[1];
    return true;
}

void SpikeWorkUnit::Run(int, int, IImgOpWorkDispatch*)
{
    if (mode == kWave) {
        int step = 0, band = 0;
        while (owner->NextWaveBand(*run, step, band)) {
            if (step == 0)
                LikenessBand(band);
            else if (!FilterBand(step, band))
                break;
            // A band given up or without memory is not done: the run stops.
            if (run->cancel.load(std::memory_order_acquire) || run->failed.load(std::memory_order_acquire))
                break;
            owner->WaveBandDone(*run, step, band);
        }
        return;
    }
    const int rows = mode == kDownsample ? coarser->height
                     : mode == kCopy     ? owner->_height
                                         : grid->height;
    const bool beside = run && run->beside;
    std::atomic<int>& next = *nextRow;
    for (int row = next.fetch_add(1, std::memory_order_relaxed); row < rows;
         row = next.fetch_add(1, std::memory_order_relaxed)) {
        if (beside && !owner->RunGoesOn(*run))
            break;
        // A fold writes the histograms and reads the staging, which a new frame starts afresh.
        std::optional<ToneMapSpike::SharedRow> shared;
        if (beside && mode == kFold && !shared.emplace(*owner, *run))
            break;
        switch (mode) {
        case kAccumulate:
            Accumulate(row);
            break;
        case kDownsample:
            Downsample(row);
            break;
        case kFold:
            Fold(row);
            break;
        case kCopy:
            Copy(row);
            break;
        case kWave:
            break;
        }
    }
    // The staging and the copies stream past the caches: their stores must be done before the
    // run is.
    if (mode == kAccumulate || mode == kCopy)
        _mm_sfence();
}

void SpikeWorkUnit::Accumulate(int y) { owner->StageRow(y, copyTo, keepTo); }

void ToneMapSpike::StageRow(int y, Color4fSSE* copyTo, Color4fSSE* keepTo)
{
    const float p = static_cast<float>(_pass);
    const size_t w = static_cast<size_t>(_width);
    const SpikeBinTable& table = *_binTable;
    // Pixel i's positions at staged + 3 (i - rowStart).
    float* const staged = RowStaged(_stagedPasses, y);
    const __m128 thisPass = _mm_set1_ps(p);
    const __m128 nextPass = _mm_set1_ps(p + 1.0f);
    const __m128 zero = _mm_setzero_ps();
    // A frame's pass 0 reads its previous values as zero, as a fresh session's are: a restart
    // within the session leaves the last frame's there, NaNs and infinities among them.
    const __m128 keepPrevious = _mm_castsi128_ps(_mm_set1_epi32(_pass == 0 ? 0 : -1));
    const size_t rowStart = static_cast<size_t>(y) * w;
    const size_t rowEnd = rowStart + w;
    // (p + 1) in - p prev per channel; max(v, 0) gives 0 for NaN and for -0.
    const auto position = [&](size_t i, float* out) {
        const __m128 in = _mm_load_ps(&_input[i].r);
        SpikePreviousGroup& group = _previousMean[i / 16];
        const size_t lane = i % 16;
        const __m128 prev = _mm_and_ps(_mm_setr_ps(group.r[lane], group.g[lane], group.b[lane], 0.0f), keepPrevious);
        table.Positions(_mm_max_ps(_mm_sub_ps(_mm_mul_ps(nextPass, in), _mm_mul_ps(thisPass, prev)), zero), out);
        group.r[lane] = _input[i].r;
        group.g[lane] = _input[i].g;
        group.b[lane] = _input[i].b;
    };
    // Four pixels at a time, one channel per vector: the edge tests serve four values each.
    const auto four = [&](size_t i) {
        __m128 v[4];
        for (size_t k = 0; k < 4; ++k)
            v[k] = _mm_load_ps(&_input[i + k].r);
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        SpikePreviousGroup& group = _previousMean[i / 16];
        const size_t lane = i % 16;
        const auto own = [&](__m128 in, float* prev) {
            const __m128 s = _mm_max_ps(_mm_sub_ps(_mm_mul_ps(nextPass, in), _mm_mul_ps(thisPass, _mm_and_ps(_mm_load_ps(prev), keepPrevious))), zero);
            _mm_store_ps(prev, in);
            return s;
        };
        __m128 r = own(v[0], group.r + lane), g = own(v[1], group.g + lane), b = own(v[2], group.b + lane);
        table.ChannelPositions(r, g, b);
        // Back to pixel order: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
        const __m128 rg01 = _mm_unpacklo_ps(r, g);
        const __m128 rg23 = _mm_unpackhi_ps(r, g);
        const __m128 b0r1 = _mm_shuffle_ps(b, rg01, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 g1b1 = _mm_shuffle_ps(rg01, b, _MM_SHUFFLE(1, 1, 3, 3));
        const __m128 b2r3 = _mm_shuffle_ps(b, rg23, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 g3b3 = _mm_shuffle_ps(rg23, b, _MM_SHUFFLE(3, 3, 3, 3));
        float* to = staged + 3 * (i - rowStart);
        _mm_stream_ps(to, _mm_shuffle_ps(rg01, b0r1, _MM_SHUFFLE(2, 0, 1, 0)));
        _mm_stream_ps(to + 4, _mm_shuffle_ps(g1b1, rg23, _MM_SHUFFLE(1, 0, 2, 0)));
        _mm_stream_ps(to + 8, _mm_shuffle_ps(b2r3, g3b3, _MM_SHUFFLE(2, 0, 2, 0)));
    };
    // Four and sixteen pixels' positions are three aligned vectors (pixel i at 3i floats modulo
    // sixteen): those are streamed; the pixels before the first and after the last group of four
    // are written as they come.
    size_t i = rowStart;
    for (; i < rowEnd && i % 4 != 0; ++i)
        position(i, staged + 3 * (i - rowStart));
    if (_wide) {
        for (; i + 4 <= rowEnd && i % 16 != 0; i += 4)
            four(i);
        const size_t wideEnd = i + (rowEnd - i) / 16 * 16;
        StageWide(_input, _previousMean.data(), staged, rowStart, i, wideEnd, p, table);
        i = wideEnd;
    }
    for (; i + 4 <= rowEnd; i += 4)
        four(i);
    for (; i < rowEnd; ++i)
        position(i, staged + 3 * (i - rowStart));
    // The row is read: the output, and the copy a run beside the passes keeps, may take it now
    // instead of in a pass of their own.
    if (copyTo && copyTo != _input)
        StreamPixels(copyTo + rowStart, _input + rowStart, w);
    if (keepTo)
        StreamPixels(keepTo + rowStart, _input + rowStart, w);
    // Every 16th row takes its turn (rows a pass apart), so each pass folds a sixteenth of the
    // picture and every band of the chain's sweep its share of it; the row's passes, this one
    // included, go in in pass order. Not while a run reads the row's histograms: the run folds
    // them before it hands the row back.
    if (y % kStagedPasses == _stagedPasses % kStagedPasses &&
        (!_held.load(std::memory_order_acquire) || y < _releasedRows.load(std::memory_order_acquire)))
        FoldRow(y, _stagedPasses + 1);
}

void SpikeWorkUnit::Copy(int y)
{
    const size_t w = static_cast<size_t>(owner->_width);
    const size_t rowStart = static_cast<size_t>(y) * w;
    StreamPixels(copyTo + rowStart, copyFrom + rowStart, w);
}

void SpikeWorkUnit::Fold(int y)
{
    // The rows a run has handed back are the staging's: it folds them on their turns.
    if (run && run->beside && y < owner->_releasedRows.load(std::memory_order_acquire))
        return;
    owner->FoldRow(y, foldTo >= 0 ? foldTo : owner->_stagedDone.load(std::memory_order_acquire));
}

void ToneMapSpike::FoldRow(int y, int upTo)
{
    const size_t w = static_cast<size_t>(_width);
    const size_t rowStart = static_cast<size_t>(y) * w;
    if (_rowStale[static_cast<size_t>(y)]) {
        std::memset(static_cast<void*>(_histograms->records.data() + rowStart), 0, w * sizeof(PixelHistogram));
        _rowStale[static_cast<size_t>(y)] = 0;
    }
    int from = _rowFolded[static_cast<size_t>(y)];
    if (from >= upTo)
        return;
    // Sixteen passes at a time (more are staged only after a run has read the histograms): the
    // records hold their exact sums between, so the adds are those of one fold.
    while (from < upTo) {
        const int passes = std::min(kStagedPasses, upTo - from);
        const float* blocks[kStagedPasses];
        for (int k = 0; k < passes; ++k)
            blocks[k] = RowStaged(from + k, y);
        (_wide ? FoldRecordsWide : FoldRecordsScalar)(_histograms->records.data() + rowStart, blocks, passes, w);
        from += passes;
    }
    _rowFolded[static_cast<size_t>(y)] = upTo;
}

namespace {

// Row y of the grid one coarser than `finer` (`width` records), each record the sum of the 2 x 2
// below it.
void SumRecords(const HistogramGrid& finer, int y, PixelHistogram* out, int width)
{
    for (int x = 0; x < width; ++x) {
        PixelHistogram sum{};
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const PixelHistogram& h = finer.At(2 * x + dx, 2 * y + dy);
                for (int k = 0; k < 48; ++k)
                    sum.bins[k] += h.bins[k];
                sum.count += h.count;
            }
        }
        sum.rootCount = std::sqrt(static_cast<float>(sum.count));
        out[x] = sum;
    }
}

} // namespace

HistogramGrid& SpikeWorkUnit::FinerRows(int first, int count)
{
    const HistogramGrid& top = *owner->_histograms;
    const HistogramGrid& depth1 = run->coarser[0];
    _finerRows.width = depth1.width;
    _finerRows.height = depth1.height;
    _finerRows.firstRow = first;
    _finerRows.records.resize(static_cast<size_t>(std::max(count, 0)) * static_cast<size_t>(depth1.width));
    for (int j = 0; j < count; ++j)
        SumRecords(top, first + j, &_finerRows.records[static_cast<size_t>(j) * static_cast<size_t>(depth1.width)],
                   depth1.width);
    return _finerRows;
}

void SpikeWorkUnit::Downsample(int y)
{
    // The depth 2 grid from depth 1's rows, made here from the histograms as its own rows are.
    const HistogramGrid& finer = grid == &run->coarser[0] ? FinerRows(2 * y, 2) : *grid;
    SumRecords(finer, y, &coarser->At(0, y), coarser->width);
}

namespace {

// Asks for the bytes [at, at + size) to be read (kWrite 0) or written (1) soon. Always inlined, as
// all the prefetches: GCC takes a function of prefetches alone for one without effects and drops
// the calls to it.
template <int kWrite>
[[gnu::always_inline]] inline void PrefetchLines(const void* at, size_t size)
{
    const char* line = static_cast<const char*>(at);
    const char* const last = line + size - 1;
    for (; line < last; line += 64)
        __builtin_prefetch(line, kWrite);
    __builtin_prefetch(last, kWrite);
}

// Asks for records [from, from + count) of a row of `width` ahead of their tests: the tests walk
// several rows at once, too many streams for the processor to foresee on its own.
[[gnu::always_inline]] inline void PrefetchRecords(const PixelHistogram* row, int from, int count, int width)
{
    const int begin = std::max(from, 0);
    const int end = std::min(from + count, width);
    if (begin < end)
        PrefetchLines<0>(row + begin, static_cast<size_t>(end - begin) * sizeof(PixelHistogram));
}

// Up to 16 likeness tests gathered for one batch, each with where its answer goes.
struct PairBatch
{
    const PixelHistogram* a[16];
    const PixelHistogram* b[16];
    size_t target[16];
    int offset[16]; // block tests: the pair's forward offset
    int count = 0;
};

} // namespace

void SpikeWorkUnit::LikenessBand(int band)
{
    ToneMapSpike& o = *owner;
    // Depth d's rows band 2^(3 - d) to (band + 1) 2^(3 - d) - 1 read the histograms' rows from
    // the band's top row (8 band) on, and no band after it reads a row above its own top: once
    // every band before this one is done, the rows above it are read no more. The last band takes
    // the rows of the finer grids below the coarsest one's.
    _bandRow = band << o._scaleCount;
    for (int d = o._scaleCount; d >= 0; --d) {
        const int per = 1 << (o._scaleCount - d);
        const int height = o.GridOf(*run, d)->height;
        const int end = o.BandEnd(band, per, height);
        if (end <= band * per)
            continue;
        // Depth 1's rows are made here: the band's and those its tests reach below them.
        HistogramGrid& rows = d == 1 ? FinerRows(band * per, o.FinerRowsOfBand(band, end, height)) : *o.GridOf(*run, d);
        for (int y = band * per; y < end; ++y) {
            if (run->beside && !o.RunGoesOn(*run, _bandRow))
                return;
            Likeness(d, rows, y);
            if (run->failed.load(std::memory_order_acquire))
                return;
        }
    }
    // Folds rows and hands them back to the staging, which a new frame starts afresh.
    const ToneMapSpike::SharedRow shared(o, *run);
    if (shared && !run->cancel.load(std::memory_order_acquire))
        o.LikenessBandDone(*run, band);
}

bool SpikeWorkUnit::FilterBand(int step, int band)
{
    ToneMapSpike& o = *owner;
    depth = o.StepDepth(step);
    grid = o.GridOf(*run, depth);
    // Step 1 reads the pass's picture (where it is, within the pass, else the run's copy of it in
    // `current`) and writes `filtered`; then each step reads what the one before wrote.
    Color4fSSE* const current = run->current.get();
    Color4fSSE* const filtered = run->filtered.get();
    _from = step == 1 ? (run->input ? run->input : current) : step % 2 == 0 ? filtered : current;
    _to = step % 2 == 0 ? current : filtered;
    const int per = 1 << (o._scaleCount - depth);
    const int end = o.BandEnd(band, per, grid->height);
    const int bandRow = band << o._scaleCount;
    for (int y = band * per; y < end; ++y) {
        if (run->beside && !o.RunGoesOn(*run, bandRow))
            return false;
        Filter(y);
    }
    // The few right and bottom pixels that no block covers (a size not a multiple of the block)
    // keep their value.
    const int coveredWidth = grid->width << depth;
    const int coveredHeight = grid->height << depth;
    const int pixelEnd = o.BandEnd(band, 1 << o._scaleCount, o._height);
    const size_t width = static_cast<size_t>(o._width);
    for (int y = bandRow; y < pixelEnd; ++y) {
        const size_t row = static_cast<size_t>(y) * width;
        const size_t from = y < coveredHeight ? static_cast<size_t>(coveredWidth) : 0;
        std::copy(_from + row + from, _from + row + width, _to + row + from);
    }
    return true;
}

void SpikeWorkUnit::Likeness(int rowDepth, HistogramGrid& rowGrid, int y)
{
    ToneMapSpike& o = *owner;
    const HistogramGrid& top = *o._histograms;
    const int depth = rowDepth;
    HistogramGrid* const grid = &rowGrid;
    SpikeLikenessTable& table = run->likeness[depth];
    const int block = 1 << depth;
    const int r = o._windowRadius;
    const int width = o._width;
    const int gridWidth = grid->width;
    const size_t maskBits = static_cast<size_t>(table.maskBits);
    const float spread = 2.0f * static_cast<float>(r * r);
    // Each forward offset's squared length.
    float lengths[32];
    for (int dy = 0; dy <= r; ++dy)
        for (int dx = dy == 0 ? 1 : -r; dx <= r; ++dx)
            lengths[o.ForwardIndex(dx, dy)] = static_cast<float>(dx * dx + dy * dy);
    // The cells' pairs, 16 tests at a time: target is the pair's cell.
    _rowAlike.assign(static_cast<size_t>(gridWidth), 0);
    _rowWeights.clear();
    PairBatch batch;
    const auto testCells = [&] {
        float distances[16];
        for (uint32_t alike = HistogramsAlikeMany(batch.a, batch.b, batch.count, threshold, distances); alike != 0;
             alike &= alike - 1) {
            const int p = std::countr_zero(alike);
            const size_t cell = batch.target[p];
            const int k = batch.offset[p];
            const float delta = distances[p];
            // The pairs come in the order their entries are packed in.
            _rowWeights.push_back(std::exp(-2.0f * (delta * delta + lengths[k] / spread)));
            _rowAlike[cell] |= uint32_t{1} << k;
        }
        batch.count = 0;
    };
    // Cells this far ahead are asked for as a cell's tests begin.
    constexpr int kCellsAhead = 8;
    for (int dy = 0; dy <= r && y + dy < grid->height; ++dy)
        PrefetchRecords(&grid->At(0, y + dy), 0, kCellsAhead + r, gridWidth);
    for (int x = 0; x < gridWidth; ++x) {
        const PixelHistogram& self = grid->At(x, y);
        const size_t cell = static_cast<size_t>(x);
        for (int dy = 0; dy <= r && y + dy < grid->height; ++dy)
            PrefetchRecords(&grid->At(0, y + dy), x + kCellsAhead + r, 1, gridWidth);
        for (int dy = 0; dy <= r && y + dy < grid->height; ++dy) {
            for (int dx = dy == 0 ? 1 : -r; dx <= r; ++dx) {
                const int nx = x + dx;
                if (nx < 0 || nx >= gridWidth)
                    continue;
                batch.a[batch.count] = &self;
                batch.b[batch.count] = &grid->At(nx, y + dy);
                batch.target[batch.count] = cell;
                batch.offset[batch.count] = o.ForwardIndex(dx, dy);
                if (++batch.count == 16)
                    testCells();
            }
        }
    }
    if (batch.count > 0)
        testCells();
    // The row's entries after those of the rows done before it: the weights, then room for the
    // masks (the memory comes zeroed), each on cache lines of their own.
    const size_t count = _rowWeights.size();
    const size_t weightBytes = ToneMapSpike::LineUp(count * sizeof(float));
    if (run->failed.load(std::memory_order_relaxed) || o._failTablesAt.load(std::memory_order_relaxed) == y >> (o._scaleCount - depth) ||
        !table.MakeRow(static_cast<size_t>(y), weightBytes, ToneMapSpike::LineUp(table.MaskBytes(count)))) {
        // The run cannot go on: it stops at its next band, and its pass goes unfiltered.
        run->failed.store(true, std::memory_order_release);
        return;
    }
    uint32_t* const rowAlike = table.Alike(static_cast<size_t>(y));
    uint32_t* const firstGroups = table.FirstGroups(static_cast<size_t>(y));
    uint8_t* const firstInGroup = table.FirstInGroup(static_cast<size_t>(y));
    std::memcpy(rowAlike, _rowAlike.data(), static_cast<size_t>(gridWidth) * sizeof(uint32_t));
    if (count > 0)
        std::memcpy(const_cast<float*>(table.Weights(static_cast<size_t>(y))), _rowWeights.data(), count * sizeof(float));
    // Each cell's first entry, and the place of each of its pairs among them (counted here, as the
    // processors without the 16-lane paths may lack a count instruction); the places serve only
    // the pixel tests of the coarser depths below.
    const int offsets = o.ForwardOffsets();
    const bool ranked = depth > 0;
    if (ranked)
        _rowRanks.resize(static_cast<size_t>(gridWidth) * static_cast<size_t>(offsets));
    uint32_t pairs = 0;
    for (int x = 0; x < gridWidth; ++x) {
        const size_t cell = static_cast<size_t>(x);
        if (cell % SpikeLikenessTable::kFirstGroup == 0)
            firstGroups[cell / SpikeLikenessTable::kFirstGroup] = pairs;
        firstInGroup[cell] = static_cast<uint8_t>(pairs - firstGroups[cell / SpikeLikenessTable::kFirstGroup]);
        uint8_t* const ranks = ranked ? &_rowRanks[static_cast<size_t>(x) * static_cast<size_t>(offsets)] : nullptr;
        uint8_t before = 0;
        for (int k = 0; k < offsets; ++k) {
            if (ranked)
                ranks[k] = before;
            before = static_cast<uint8_t>(before + ((rowAlike[cell] >> k) & 1u));
        }
        pairs += before;
    }
    if (depth == 0)
        return;
    uint8_t* const masks = reinterpret_cast<uint8_t*>(table.rows[static_cast<size_t>(y)].get());
    // The pixels of the alike pairs need only the answer. A stretch of cells at a time (128
    // pixels), and in it pixel row by pixel row and offset by offset, so both records of a test
    // come in order along two rows and the stretch's records stay in the nearest caches for all its
    // rows and offsets. A batch holds whole runs: a run is a cell pair's pixel row, `block` tests
    // whose answers are as many consecutive mask bits, all in one byte (a row's bits start at a
    // multiple of the block). Target r: the place of run r's first bit, counted in bits from the
    // entries' start.
    const auto testPixels = [&] {
        float distances[16];
        const uint32_t alike = HistogramsAlikeMany(batch.a, batch.b, batch.count, threshold, distances);
        const uint32_t runBits = (1u << block) - 1u;
        for (int run = 0; run * block < batch.count; ++run) {
            const uint32_t bits = (alike >> (run * block)) & runBits;
            const size_t bit = batch.target[run];
            masks[bit / 8] = static_cast<uint8_t>(masks[bit / 8] | (bits << (bit % 8)));
        }
        batch.count = 0;
    };
    const int stretch = std::max(1, 128 >> depth);
    // Cells this far ahead (16 pixels, at least two cells) are asked for during a row's first sweep.
    const int ahead = std::max(2, 16 >> depth);
    for (int first = 0; first < gridWidth; first += stretch) {
        // A row of pixel tests is the longest work a run beside the passes takes at a time: it
        // also stops or waits between its stretches (a row given up leaves its table unfinished,
        // which nothing reads).
        if (first > 0 && run->beside && !o.RunGoesOn(*run, _bandRow))
            return;
        const int end = std::min(gridWidth, first + stretch);
        // Every row of a grid block lies in the picture; the offsets reach the grid's rows alone,
        // as the cells' pairs do.
        for (int j = 0; j < block; ++j) {
            const int py = y * block + j;
            const PixelHistogram* const pixelRow = &top.records[static_cast<size_t>(py) * static_cast<size_t>(width)];
            for (int dy = 0; dy <= r && y + dy < grid->height; ++dy) {
                const int qy = py + dy * block;
                const PixelHistogram* const otherRow = &top.records[static_cast<size_t>(qy) * static_cast<size_t>(width)];
                // The first offset's sweep asks for the records the row's sweeps will read.
                const int firstDx = dy == 0 ? 1 : -r;
                PrefetchRecords(otherRow, (first - r) * block, (ahead + 2 * r) * block, width);
                if (dy == 0)
                    PrefetchRecords(pixelRow, first * block, ahead * block, width);
                for (int dx = firstDx; dx <= r; ++dx) {
                    const size_t k = static_cast<size_t>(o.ForwardIndex(dx, dy));
                    for (int x = first; x < end; ++x) {
                        if (dx == firstDx) {
                            PrefetchRecords(otherRow, (x + ahead + r) * block, block, width);
                            if (dy == 0)
                                PrefetchRecords(pixelRow, (x + ahead) * block, block, width);
                        }
                        const size_t cell = static_cast<size_t>(x);
                        if (!((rowAlike[cell] >> k) & 1u))
                            continue;
                        // Both cells lie in the grid, so both blocks lie in the picture.
                        const size_t entry = table.FirstOf(static_cast<size_t>(y), cell) +
                                             _rowRanks[static_cast<size_t>(x) * static_cast<size_t>(offsets) + k];
                        batch.target[batch.count / block] =
                            table.masksAt[static_cast<size_t>(y)] * 8 + entry * maskBits +
                            static_cast<size_t>(j * block);
                        const PixelHistogram* const pixels = pixelRow + x * block;
                        const PixelHistogram* const others = otherRow + (x + dx) * block;
                        for (int i = 0; i < block; ++i) {
                            batch.a[batch.count + i] = pixels + i;
                            batch.b[batch.count + i] = others + i;
                        }
                        batch.count += block;
                        if (batch.count == 16)
                            testPixels();
                    }
                }
            }
        }
    }
    if (batch.count > 0)
        testPixels();
}

namespace {

// A cell of a window as the sums take it: its weight, the pixels of the block that take part and
// the first pixel of its own block.
struct WindowCell
{
    double weight;
    uint64_t mask;
    const Color4fSSE* from;
};

// The windows of the cells of grid row y at one depth: the cells whose pixels a cell's pixels are
// averaged with, in the window's (row, column) order, the order in which they are summed.
template <int kDepth>
class FilterWindows
{
public:
    static constexpr int kBlock = 1 << kDepth;
    // The pixels of a cell's block, as the masks number them: bit j * block + i for pixel (i, j).
    // All of them lie in the picture, as the grid is the picture halved `kDepth` times, rounding
    // down (the few right and bottom pixels beyond it are not filtered).
    static constexpr uint64_t kOwn = kBlock == 8 ? ~uint64_t{0} : (uint64_t{1} << (kBlock * kBlock)) - 1;
    // An entry's mask: a bit a pixel, two depth 1 masks to a byte.
    static constexpr size_t kMaskBits = static_cast<size_t>(kBlock * kBlock);
    static constexpr size_t kMaskBytes = std::max<size_t>(kMaskBits / 8, 1);
    // The most cells a window holds (a radius of up to 3).
    static constexpr int kMostCells = 64;
    static constexpr int kAhead = 4;

    // `picture` is read, `filtered` written; both are `width` pixels wide.
    FilterWindows(const SpikeLikenessTable& table, int r, int forwardCount, int gridWidth, int y, const Color4fSSE* picture,
                  Color4fSSE* filtered, int width)
        : _table(table), _radius(r), _forwardCount(forwardCount), _gridWidth(gridWidth), _y(y), _picture(picture),
          _filtered(filtered), _width(static_cast<size_t>(width)), _ownAlike(table.Alike(static_cast<size_t>(y)))
    {
        // The cell itself at `centre`, its forward offset k at centre + 1 + k and the offset
        // opposite it at centre - 1 - k (a radius of 3 gives 49 cells and 24 forward offsets).
        const int side = 2 * r + 1;
        _centre = r * side + r;
        for (int position = 0; position < side * side; ++position) {
            _windowX[position] = position % side - r;
            _windowY[position] = position / side - r;
        }
        // The rows of the cells before this one that hold its backward pairs, per forward offset.
        for (int k = 0; k < forwardCount; ++k) {
            const int by = y - _windowY[_centre + 1 + k];
            _backward[k] = by >= 0 ? table.Alike(static_cast<size_t>(by)) : nullptr;
        }
        // Per window position, the cell that holds the pair (the earlier of the two) relative to
        // cell x, the pair's forward offset in it, and where that cell's row keeps its entries.
        for (int position = 0; position < side * side; ++position) {
            if (position == _centre)
                continue;
            const bool forward = position > _centre;
            const int row = forward ? y : y + _windowY[position];
            const int k = forward ? position - _centre - 1 : _centre - 1 - position;
            _holderColumn[position] = forward ? 0 : _windowX[position];
            _earlierPairs[position] = (uint32_t{1} << k) - 1u;
            if (row < 0)
                continue;
            const size_t r0 = static_cast<size_t>(row);
            _alikeOf[position] = table.Alike(r0);
            _firstGroupsOf[position] = table.FirstGroups(r0);
            _firstInGroupOf[position] = table.FirstInGroup(r0);
            _weightsOf[position] = table.Weights(r0);
            _masksOf[position] = table.Masks(r0);
        }
    }

    // Cell x's window: bit `position` set for the cell itself and each alike neighbour.
    [[gnu::always_inline]] uint64_t Window(int x) const
    {
        uint64_t window = uint64_t{1} << _centre | uint64_t{_ownAlike[x]} << (_centre + 1);
        // The pairs with earlier cells are held by those cells.
        for (int k = 0; k < _forwardCount; ++k) {
            const int bx = x - _windowX[_centre + 1 + k];
            if (_backward[k] && bx >= 0 && bx < _gridWidth)
                window |= uint64_t{(_backward[k][bx] >> k) & 1u} << (_centre - 1 - k);
        }
        return window;
    }

    bool Centre(int position) const { return position == _centre; }
    int GridWidth() const { return _gridWidth; }
    size_t Width() const { return _width; }

    // Where the filtered first pixel of cell x's block goes.
    [[gnu::always_inline]] Color4fSSE* To(int x) const
    {
        return _filtered + static_cast<size_t>(_y * kBlock) * _width + static_cast<size_t>(x * kBlock);
    }

    // The first pixel of the block at `position` of cell x's window.
    [[gnu::always_inline]] const Color4fSSE* From(int x, int position) const
    {
        return _picture + static_cast<size_t>((_y + _windowY[position]) * kBlock) * _width +
               static_cast<size_t>((x + _windowX[position]) * kBlock);
    }

    // The weight and the mask of the pair of cell x and its alike neighbour at `position` (not the
    // centre), held by the earlier cell of the two.
    struct Pair
    {
        const float* weight;
        // Where the mask begins: its byte, and its first bit in it.
        const uint8_t* mask;
        int maskShift;
    };
    [[gnu::always_inline]] Pair Entry(int x, int position) const
    {
        const size_t cell = static_cast<size_t>(x + _holderColumn[position]);
        const size_t entry =
            _firstGroupsOf[position][cell / SpikeLikenessTable::kFirstGroup] + _firstInGroupOf[position][cell] +
            static_cast<size_t>(std::popcount(_alikeOf[position][cell] & _earlierPairs[position]));
        return {_weightsOf[position] + entry, _masksOf[position] + entry * kMaskBits / 8,
                static_cast<int>(entry * kMaskBits % 8)};
    }

    // Asks for the entries of the cells kAhead past the window of cell x that the window of cell
    // x + kAhead will read: those of the rows the window spans (the pairs with earlier rows are held
    // there), as they come from memory written long before, a row apart.
    [[gnu::always_inline]] void Prefetch(int x) const
    {
        const int column = x + kAhead + _radius;
        if (column >= _gridWidth)
            return;
        const size_t offsets = static_cast<size_t>(_forwardCount);
        for (int dy = 0; dy <= _radius && dy <= _y; ++dy) {
            const size_t row = static_cast<size_t>(_y - dy);
            const size_t first = _table.FirstOf(row, static_cast<size_t>(column));
            // As much as a cell's pairs could take: the next cells' entries follow.
            PrefetchLines<0>(_table.Weights(row) + first, offsets * sizeof(float));
            if constexpr (kDepth > 0)
                PrefetchLines<0>(_table.Masks(row) + first * kMaskBits / 8, offsets * kMaskBits / 8 + 1);
        }
    }

    [[gnu::always_inline]] double Weight(const Pair& pair) const { return static_cast<double>(*pair.weight); }

    // The alike pixel pairs of an entry (depths above 0; both pixels in the picture).
    [[gnu::always_inline]] uint64_t Mask(const Pair& pair) const
    {
        uint64_t mask = 0;
        std::memcpy(&mask, pair.mask, kMaskBytes);
        if constexpr (kMaskBits < 8)
            mask = (mask >> pair.maskShift) & kOwn;
        return mask;
    }

    // Cell x's window in summing order into `cells` (kMostCells of room), its count returned: the cell
    // itself with weight 1 and all its pixels, then each alike neighbour with its weight and its
    // alike pixel pairs. Every entry is read before the first sum needs it.
    [[gnu::always_inline]] int Cells(int x, WindowCell* cells) const
    {
        int count = 0;
        for (uint64_t window = Window(x); window != 0; window &= window - 1) {
            const int position = std::countr_zero(window);
            WindowCell& cell = cells[count++];
            cell.from = From(x, position);
            cell.weight = 1.0;
            cell.mask = kOwn;
            if (!Centre(position)) {
                const Pair pair = Entry(x, position);
                cell.weight = Weight(pair);
                cell.mask = Mask(pair);
            }
        }
        return count;
    }

private:
    const SpikeLikenessTable& _table;
    int _radius;
    int _forwardCount;
    int _gridWidth;
    int _y;
    const Color4fSSE* _picture;
    Color4fSSE* _filtered;
    size_t _width;
    int _centre = 0;
    int _windowX[kMostCells];
    int _windowY[kMostCells];
    const uint32_t* _backward[32];
    const uint32_t* _ownAlike;
    const uint32_t* _alikeOf[kMostCells] = {};
    const uint32_t* _firstGroupsOf[kMostCells] = {};
    const uint8_t* _firstInGroupOf[kMostCells] = {};
    int _holderColumn[kMostCells] = {};
    uint32_t _earlierPairs[kMostCells] = {};
    const float* _weightsOf[kMostCells] = {};
    const uint8_t* _masksOf[kMostCells] = {};
};

} // namespace

// The windows of row y of the unit's grid at depth kDepth, from the run's picture into its other one.
template <int kDepth>
[[gnu::always_inline]] inline auto SpikeWorkUnit::Windows(int y) const
{
    const ToneMapSpike& o = *owner;
    return FilterWindows<kDepth>(run->likeness[kDepth], o._windowRadius, o.ForwardOffsets(), grid->width, y, _from, _to,
                                 o._width);
}

// Inlined into Filter (the processors without 16-lane vectors) and FilterWide.
template <int kDepth>
[[gnu::always_inline]] inline void SpikeWorkUnit::FilterBlocks(int y)
{
    constexpr int block = 1 << kDepth;
    const FilterWindows<kDepth> windows = Windows<kDepth>(y);
    const size_t width = windows.Width();
    // Sums in double: averaging huge finite values must not overflow to infinity.
    double sums[block * block][4];
    double weights[block * block];
    constexpr uint64_t own = FilterWindows<kDepth>::kOwn;
    for (int x = 0; x < windows.GridWidth(); ++x) {
        for (int bit = 0; bit < block * block; ++bit) {
            sums[bit][0] = sums[bit][1] = sums[bit][2] = sums[bit][3] = 0.0;
            weights[bit] = 0.0;
        }
        windows.Prefetch(x);
        for (uint64_t window = windows.Window(x); window != 0; window &= window - 1) {
            const int position = std::countr_zero(window);
            // The pixels of the block that take part: the alike pixel pairs, or all the cell's own.
            double weight = 1.0;
            uint64_t mask = own;
            if (!windows.Centre(position)) {
                const auto pair = windows.Entry(x, position);
                weight = windows.Weight(pair);
                if constexpr (kDepth > 0)
                    mask = windows.Mask(pair);
            }
            const Color4fSSE* const from = windows.From(x, position);
            for (; mask != 0; mask &= mask - 1) {
                const int bit = std::countr_zero(mask);
                const Color4fSSE c = from[static_cast<size_t>(bit >> kDepth) * width + static_cast<size_t>(bit & (block - 1))];
                double* s = sums[bit];
                s[0] += weight * c.r;
                s[1] += weight * c.g;
                s[2] += weight * c.b;
                s[3] += weight * c.a;
                weights[bit] += weight;
            }
        }
        Color4fSSE* const to = windows.To(x);
        for (uint64_t pixels = own; pixels != 0; pixels &= pixels - 1) {
            const int bit = std::countr_zero(pixels);
            const double* s = sums[bit];
            const double wsum = weights[bit];
            to[static_cast<size_t>(bit >> kDepth) * width + static_cast<size_t>(bit & (block - 1))] =
                Color4fSSE(static_cast<float>(s[0] / wsum), static_cast<float>(s[1] / wsum),
                           static_cast<float>(s[2] / wsum), static_cast<float>(s[3] / wsum));
        }
    }
}

// The filter's sums at depth 0 in four doubles a vector: the same IEEE multiplies and adds as two
// at a time (AVX2 alone brings no fused multiply-add), so the same bits.
void SpikeWorkUnit::FilterWide(int y) { FilterBlocks<0>(y); }

// FilterBlocks at the depths above 0 with a block row's pixels two to a vector (a pixel's four
// sums in four lanes): a window cell adds to the pixels of its mask under a lane mask, each lane
// with FilterBlocks' own multiply and add in double (explicitly rounded, so never fused) and in
// the same order of cells, so every sum keeps its bits; the quotients and their conversion to
// float are the same IEEE operations as well.
template <int kDepth>
void SpikeWorkUnit::FilterBlocksAt(int y)
{
    static_assert(kDepth > 0, "a block row of at least two pixels");
    constexpr int block = 1 << kDepth;
    constexpr int pairs = block / 2;
    constexpr uint64_t rowMask = (uint64_t{1} << block) - 1;
    // The lanes of a pixel pair (i, i + 1) whose bits are 0 to 3.
    static constexpr __mmask8 kPairLanes[4] = {0x00, 0x0f, 0xf0, 0xff};
    const FilterWindows<kDepth> windows = Windows<kDepth>(y);
    const size_t width = windows.Width();
    WindowCell cells[FilterWindows<kDepth>::kMostCells];
    // Pixel pair (2i, 2i + 1) of block row j: its sums in sums[j][i], its weights in the lanes of
    // weights[j][i] as well, so a mean is one quotient of lanes.
    __m512d sums[block][pairs];
    __m512d weights[block][pairs];
    for (int x = 0; x < windows.GridWidth(); ++x) {
        for (int j = 0; j < block; ++j)
            for (int i = 0; i < pairs; ++i)
                sums[j][i] = weights[j][i] = _mm512_setzero_pd();
        windows.Prefetch(x);
        const int count = windows.Cells(x, cells);
        for (int n = 0; n < count; ++n) {
            const __m512d weight = _mm512_set1_pd(cells[n].weight);
            for (int j = 0; j < block; ++j) {
                const auto bits = static_cast<unsigned>((cells[n].mask >> (j * block)) & rowMask);
                if (block > 2 && bits == 0)
                    continue;
                const Color4fSSE* const from = cells[n].from + static_cast<size_t>(j) * width;
                for (int i = 0; i < pairs; ++i) {
                    const __mmask8 lanes = kPairLanes[(bits >> (2 * i)) & 3u];
                    // Both pixels lie in the picture, as every block of the grid does.
                    const __m512d c = _mm512_maskz_cvtps_pd(lanes, _mm256_loadu_ps(reinterpret_cast<const float*>(from + 2 * i)));
                    const __m512d product = _mm512_maskz_mul_round_pd(0xff, weight, c, kNearest);
                    sums[j][i] = _mm512_mask_add_round_pd(sums[j][i], lanes, sums[j][i], product, kNearest);
                    weights[j][i] = _mm512_mask_add_round_pd(weights[j][i], lanes, weights[j][i], weight, kNearest);
                }
            }
        }
        // Every pixel of the block is its own.
        Color4fSSE* const to = windows.To(x);
        for (int j = 0; j < block; ++j) {
            for (int i = 0; i < pairs; ++i) {
                const __m256 means = _mm512_maskz_cvt_roundpd_ps(
                    0xff, _mm512_maskz_div_round_pd(0xff, sums[j][i], weights[j][i], kNearest), kNearest);
                _mm256_storeu_ps(reinterpret_cast<float*>(to + static_cast<size_t>(j) * width + static_cast<size_t>(2 * i)), means);
            }
        }
    }
}

void SpikeWorkUnit::Filter(int y)
{
    // The processors with the 16-lane paths have the 256-bit ones.
    const bool wide = owner->_wide;
    switch (depth) {
    case 0:
        wide ? FilterWide(y) : FilterBlocks<0>(y);
        break;
    case 1:
        wide ? FilterBlocksAt<1>(y) : FilterBlocks<1>(y);
        break;
    case 2:
        wide ? FilterBlocksAt<2>(y) : FilterBlocks<2>(y);
        break;
    default:
        wide ? FilterBlocksAt<3>(y) : FilterBlocks<3>(y);
        break;
    }
}

ToneMapSpike::ToneMapSpike() = default;

ToneMapSpike::~ToneMapSpike() { Shutdown(); }

void ToneMapSpike::SetDenoiseThreshold(float threshold)
{
    _threshold = threshold > 1.0f ? 1.0f : (threshold > 0.0f ? threshold : 0.0f);
}

void ToneMapSpike::SetFilterBesidePasses(bool beside)
{
    if (beside == _beside)
        return;
    EndRun();
    _beside = beside;
}

void ToneMapSpike::InitSession(int width, int height)
{
    // A session at the size of the one before (a resync, or the same view again) keeps the
    // arrays: giving them back and mapping them anew costs the new frame's first passes the
    // kernel's zeroing of some 0.4 GB at 1080p, where the rows' records are cleared on the
    // workers as each row is next folded, as for any new frame.
    if (_histograms && width == _width && height == _height && !_histograms->records.empty()) {
        KeepSession();
        return;
    }
    Shutdown();
    _width = width;
    _height = height;
    const size_t count = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    try {
        _histograms = std::make_unique<HistogramGrid>();
        _histograms->Reset(width, height);
        // Shutdown gave every array's memory back: these come zeroed, untouched until used.
        _previousMean.resize((count + 15) / 16);
        _rowStride = (3 * static_cast<size_t>(std::max(width, 0)) + 15 + kStagedSpare + 15) / 16 * 16;
        // A class holds `chunks` rows; its bands hold `_bandChunks` of them each.
        const size_t chunks = std::max<size_t>(
            (static_cast<size_t>(std::max(height, 0)) + kStagedPasses - 1) / kStagedPasses, 1);
        _bandChunks = (chunks + kStagingBands - 1) / kStagingBands;
        _slots = kStagedPasses * static_cast<int>((chunks + _bandChunks - 1) / _bandChunks);
        _poolGroups = _slots * kPoolPasses;
        _groupStride = _rowStride * _bandChunks;
        _chunkGroups = static_cast<int>(
            std::clamp<size_t>(kChunkBytes / (_groupStride * sizeof(float)), 1, static_cast<size_t>(_slots)));
        _pool.resize(_groupStride * static_cast<size_t>(_poolGroups));
        _rowFolded.assign(static_cast<size_t>(std::max(height, 0)), 0);
        _rowStale.assign(static_cast<size_t>(std::max(height, 0)), 0);
        _binTable = std::make_unique<SpikeBinTable>(_histograms->edges);
        _freeGroups.reserve(static_cast<size_t>(_poolGroups));
    } catch (const std::bad_alloc&) {
        Shutdown();
        return;
    }
    ResetGroups();
    _workers.Start(width, height);
    for (auto& unit : _workers.Units())
        unit->owner = this;
    _passPending = true;
    _filterRuns = 0;
    _haveFiltered = false;
    OwnBytesChanged();
}

void ToneMapSpike::KeepSession()
{
    EndSessionState(true);
    // The previous values stay: a frame's pass 0 reads them as zero.
    // Every row's records back to zero on its next fold, before a new pass 0 stages anything.
    std::fill(_rowStale.begin(), _rowStale.end(), uint8_t{1});
    _staleRows = true;
    std::fill(std::begin(_histograms->edges), std::end(_histograms->edges), 0.0f);
    *_binTable = SpikeBinTable(_histograms->edges);
    _binsUnusable = false;
    ResetGroups();
    _passPending = true;
    _filterRuns = 0;
    ResetMemoryFigures();
    OwnBytesChanged();
}

void ToneMapSpike::EndSessionState(bool keepArrays)
{
    if (keepArrays && _run) {
        GiveUpRun();
    } else {
        EndRun();
        _held.store(false, std::memory_order_relaxed);
        _releasedRows.store(0, std::memory_order_relaxed);
    }
    _starting.reset();
    _shown.reset();
    _shownStamp = 0;
    _haveFiltered = false;
    _longestWaitMs = 0.0;
}

void ToneMapSpike::ResetMemoryFigures()
{
    std::lock_guard<std::mutex> lock(_memoryLock);
    _ownBytes.store(0, std::memory_order_relaxed);
    _peakBytes.store(0, std::memory_order_relaxed);
    _ownSplit = {};
    _peakSplit = {};
}

void ToneMapSpike::InitPass(int pass, double renderMilliseconds, double passMilliseconds)
{
    // The frame buffer's read-back repeats the current pass with zero times: not a new pass.
    const bool repeat = pass == _pass && renderMilliseconds == 0.0 && passMilliseconds == 0.0;
    // A pass that does not follow the last begins a new frame: a run for the last is of no use.
    if (!repeat && (pass <= 0 || pass < _pass))
        AbandonBackgroundWork();
    _pass = pass;
    _workers.SetPass(pass);
    if (!repeat)
        _passPending = true;
}

void ToneMapSpike::Shutdown()
{
    EndSessionState();
    _workers.Stop();
    _histograms.reset();
    Os::ReleaseMemory(_previousMean);
    Os::ReleaseMemory(_pool);
    _extraChunks = {};
    NoteStagingBytes();
    _freeGroups = {};
    _rowFolded = {};
    _rowStale = {};
    _staleRows = false;
    _stagedPasses = 0;
    std::fill(std::begin(_oldestPass), std::end(_oldestPass), 0);
    _stagedDone.store(0, std::memory_order_relaxed);
    _binTable.reset();
    ResetMemoryFigures();
}

size_t ToneMapSpike::PeakMemoryBytes() const
{
    return std::max(_peakBytes.load(std::memory_order_relaxed), MemoryBytes());
}

size_t ToneMapSpike::MemoryBytes() const
{
    size_t bytes = _ownBytes.load(std::memory_order_relaxed);
    if (_run && !_run->cancel.load(std::memory_order_acquire))
        bytes += _run->bytes.load(std::memory_order_relaxed);
    if (_starting)
        bytes += _starting->bytes.load(std::memory_order_relaxed);
    return bytes;
}

SpikeMemorySplit ToneMapSpike::PeakMemorySplit() const
{
    std::lock_guard<std::mutex> lock(_memoryLock);
    return _peakSplit;
}

SpikeMemorySplit ToneMapSpike::MemorySplit() const
{
    std::lock_guard<std::mutex> lock(_memoryLock);
    return SplitNow();
}

SpikeMemorySplit ToneMapSpike::SplitNow() const
{
    // A run given up counts no more, though its threads may still be letting go of its memory.
    SpikeMemorySplit now = _ownSplit;
    for (const SpikeRun* run : {_run.get(), _starting.get()})
        if (run && !run->cancel.load(std::memory_order_acquire))
            now = now + run->split;
    return now;
}

SpikeMemorySplit ToneMapSpike::OwnSplit() const
{
    SpikeMemorySplit split;
    if (_histograms)
        split.histograms = _histograms->records.capacity() * sizeof(PixelHistogram);
    split.staging = _stagingBytes.load(std::memory_order_relaxed);
    split.pictures = _shown.size() * sizeof(Color4fSSE);
    split.other = _previousMean.capacity() * sizeof(SpikePreviousGroup) + _rowFolded.capacity() * sizeof(int) +
                  _rowStale.capacity();
    return split;
}

void ToneMapSpike::OwnBytesChanged()
{
    const SpikeMemorySplit own = OwnSplit();
    std::lock_guard<std::mutex> lock(_memoryLock);
    _ownSplit = own;
    _ownBytes.store(own.Total(), std::memory_order_relaxed);
    NotePeak(SplitNow());
}

void ToneMapSpike::RunBytesChanged(SpikeRun& run)
{
    SpikeMemorySplit split;
    split.pictures = run.pictureBytes.load(std::memory_order_acquire);
    {
        // The likeness bands give the grids' rows back under it.
        std::lock_guard<std::mutex> lock(run.frontierLock);
        for (const HistogramGrid& grid : run.coarser)
            split.grids += grid.HeldBytes();
    }
    for (const SpikeLikenessTable& table : run.likeness) {
        split.tables += (table.rows.capacity() + table.masksAt.capacity() + table.rowBytes.capacity()) * sizeof(size_t) +
                        table.used.load(std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(_memoryLock);
    run.split = split;
    run.bytes.store(split.Total(), std::memory_order_relaxed);
    if (!run.cancel.load(std::memory_order_acquire))
        NotePeak(_ownSplit + split);
}

void ToneMapSpike::NotePeak(const SpikeMemorySplit& split)
{
    const size_t bytes = split.Total();
    if (bytes > _peakBytes.load(std::memory_order_relaxed)) {
        _peakBytes.store(bytes, std::memory_order_relaxed);
        _peakSplit = split;
    }
}

void ToneMapSpike::RunMode(SpikeWorkUnit::Mode mode, int depth, HistogramGrid* grid, HistogramGrid* coarser,
                           float threshold, Color4fSSE* copyTo, const Color4fSSE* copyFrom, Color4fSSE* keepTo,
                           int foldTo)
{
    _nextRow.store(0, std::memory_order_relaxed);
    for (auto& unit : _workers.Units()) {
        unit->run = nullptr;
        unit->nextRow = &_nextRow;
        unit->mode = mode;
        unit->depth = depth;
        unit->grid = grid;
        unit->coarser = coarser;
        unit->threshold = threshold;
        unit->copyTo = copyTo;
        unit->keepTo = keepTo;
        unit->copyFrom = copyFrom;
        unit->foldTo = foldTo;
    }
    _workers.Run();
}

void ToneMapSpike::CopyOnPool(const Color4fSSE* from, Color4fSSE* to)
{
    if (from != to)
        RunMode(SpikeWorkUnit::kCopy, 0, nullptr, nullptr, 0.0f, to, from);
}

void ToneMapSpike::FoldStaged()
{
    const bool unfolded =
        std::any_of(_oldestPass, _oldestPass + _slots, [this](int oldest) { return oldest < _stagedPasses; });
    if (_histograms && !_held.load(std::memory_order_acquire) && (unfolded || _staleRows)) {
        RunMode(SpikeWorkUnit::kFold, 0, _histograms.get(), nullptr, 0.0f, nullptr, nullptr, nullptr, _stagedPasses);
        _staleRows = false;
        RetireGroups();
    }
}

const HistogramGrid* ToneMapSpike::Histograms()
{
    WaitForFilterRun();
    FoldStaged();
    return _histograms.get();
}

float* ToneMapSpike::GroupData(int group)
{
    if (group < _poolGroups)
        return _pool.data() + static_cast<size_t>(group) * _groupStride;
    const int extra = group - _poolGroups;
    return _extraChunks[static_cast<size_t>(extra / _chunkGroups)].data.data() +
           static_cast<size_t>(extra % _chunkGroups) * _groupStride;
}

void ToneMapSpike::FreeGroup(int group, std::vector<HugePageVector<float>>& gone)
{
    if (group < _poolGroups) {
        _freeGroups.push_back(group);
        return;
    }
    ExtraChunk& extra = _extraChunks[static_cast<size_t>((group - _poolGroups) / _chunkGroups)];
    extra.free.push_back(group);
    if (--extra.inUse > 0)
        return;
    // The pool suffices again: the chunk's memory goes back, once the caller has let go of the
    // lock (unmapping it would hold up the other thread).
    gone.push_back(std::move(extra.data));
    Os::ReleaseMemory(extra.data);
    extra.free = {};
    NoteStagingBytes();
}

void ToneMapSpike::NoteStagingBytes()
{
    size_t bytes = _pool.capacity() * sizeof(float);
    for (const ExtraChunk& chunk : _extraChunks)
        bytes += chunk.data.capacity() * sizeof(float);
    _stagingBytes.store(bytes, std::memory_order_relaxed);
}

int ToneMapSpike::TakeExtraGroup(bool& made)
{
    ExtraChunk* fullest = nullptr;
    for (ExtraChunk& chunk : _extraChunks)
        if (!chunk.free.empty() && (!fullest || chunk.inUse > fullest->inUse))
            fullest = &chunk;
    if (!fullest) {
        // A chunk more, in the first place given back.
        size_t slot = 0;
        while (slot < _extraChunks.size() && _extraChunks[slot].data.capacity() != 0)
            ++slot;
        try {
            if (slot == _extraChunks.size())
                _extraChunks.emplace_back();
            fullest = &_extraChunks[slot];
            fullest->data.resize(_groupStride * static_cast<size_t>(_chunkGroups));
            fullest->free.reserve(static_cast<size_t>(_chunkGroups));
            for (int g = _chunkGroups - 1; g >= 0; --g)
                fullest->free.push_back(_poolGroups + static_cast<int>(slot) * _chunkGroups + g);
            made = true;
            NoteStagingBytes();
        } catch (const std::bad_alloc&) {
            if (slot < _extraChunks.size()) {
                Os::ReleaseMemory(_extraChunks[slot].data);
                _extraChunks[slot].free = {};
            }
            NoteStagingBytes();
            return -1;
        }
    }
    const int group = fullest->free.back();
    fullest->free.pop_back();
    ++fullest->inUse;
    return group;
}

void ToneMapSpike::ResetGroups()
{
    // A run given up may still be ending: it retires no groups any more (GiveUpRun waited for it).
    std::lock_guard<std::mutex> lock(_groupLock);
    _extraChunks = {};
    _freeGroups.clear();
    for (int group = _poolGroups - 1; group >= 0; --group)
        _freeGroups.push_back(group);
    _stagedPasses = 0;
    std::fill(std::begin(_oldestPass), std::end(_oldestPass), 0);
    _stagedDone.store(0, std::memory_order_relaxed);
    std::fill(_rowFolded.begin(), _rowFolded.end(), 0);
    NoteStagingBytes();
}

void ToneMapSpike::RetireGroups()
{
    // The rows a run reads the histograms of: it folds for them and says how far. The others say,
    // each folding on its turn (none is folding now: the pass's work is not under way; the run
    // folded those it handed back before it did).
    const int released =
        _held.load(std::memory_order_acquire) ? _releasedRows.load(std::memory_order_acquire) : _height;
    const int runFolded = _runFoldedTo.load(std::memory_order_acquire);
    int folded[kMostSlots];
    std::fill(folded, folded + _slots, _stagedPasses);
    for (int y = 0; y < static_cast<int>(_rowFolded.size()); ++y) {
        int& slot = folded[SlotOf(y)];
        slot = std::min(slot, y < released ? _rowFolded[static_cast<size_t>(y)] : runFolded);
    }
    FreeFoldedGroups(folded);
}

void ToneMapSpike::RetireHeldGroups(SpikeRun& run)
{
    // The run has folded every row it holds, and it folded each row it handed back before it did:
    // with the staging's folds of those since, which are the pass's workers' to know, they hold at
    // least that. The groups before are read no more; the render thread's next pass gives back the
    // rest as usual.
    const int released = _releasedRows.load(std::memory_order_acquire);
    const int runFolded = _runFoldedTo.load(std::memory_order_acquire);
    int folded[kMostSlots];
    std::fill(folded, folded + _slots, _stagedDone.load(std::memory_order_acquire));
    {
        std::lock_guard<std::mutex> lock(run.frontierLock);
        for (int y = 0; y < _height; ++y) {
            int& slot = folded[SlotOf(y)];
            slot = std::min(slot, y < released ? run.rowCaughtUp[static_cast<size_t>(y)] : runFolded);
        }
    }
    FreeFoldedGroups(folded);
}

void ToneMapSpike::FreeFoldedGroups(const int* folded)
{
    std::vector<HugePageVector<float>> gone;
    bool gaveBack = false;
    {
        std::lock_guard<std::mutex> lock(_groupLock);
        for (int c = 0; c < _slots; ++c) {
            for (; _oldestPass[c] < folded[c]; ++_oldestPass[c]) {
                const int group = _passGroup[_oldestPass[c] % kMostPassesInFlight][c];
                gaveBack = gaveBack || group >= _poolGroups;
                FreeGroup(group, gone);
            }
        }
        // Trailing given-back chunks go, so that the chunks do not grow run after run.
        while (!_extraChunks.empty() && _extraChunks.back().data.capacity() == 0)
            _extraChunks.pop_back();
    }
    gone.clear();
    if (gaveBack)
        OwnBytesChanged();
}

namespace {

// How far a run's pixel values may stray: the threshold grows to its full value over the passes.
float RunThreshold(int pass, float threshold)
{
    return std::tanh(static_cast<float>(pass) / 96.0f) * threshold;
}

void SayNoMemory(int pass)
{
    GetMgrConsole()->Error("The spike denoiser has no memory for its filter: pass %d goes unfiltered.\n", pass);
}

// Keeps the longest wait of a pass for a run, from `start` to now.
void NoteWait(double& longestMs, std::chrono::steady_clock::time_point start)
{
    longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

} // namespace

void ToneMapSpike::TakeGroups()
{
    RetireGroups();
    // One group per slot, from the pool or, while a run reads the histograms (the rows it holds
    // fold none of the passes meanwhile), made for the purpose if there is the memory; false when
    // one of them cannot be had. A slot keeps at most kMostPassesInFlight passes.
    int taken[kMostSlots];
    const auto take = [&] {
        std::vector<HugePageVector<float>> gone;
        std::lock_guard<std::mutex> lock(_groupLock);
        int count = 0;
        bool made = false;
        for (int c = 0; c < _slots; ++c) {
            if (_stagedPasses - _oldestPass[c] >= kMostPassesInFlight)
                break;
            int group = -1;
            if (!_freeGroups.empty()) {
                group = _freeGroups.back();
                _freeGroups.pop_back();
            } else {
                group = TakeExtraGroup(made);
                if (group < 0)
                    break;
            }
            taken[count++] = group;
        }
        if (made)
            OwnBytesChanged();
        if (count == _slots) {
            for (int c = 0; c < _slots; ++c) {
                _passGroup[_stagedPasses % kMostPassesInFlight][c] = taken[c];
                _passGroupData[_stagedPasses % kMostPassesInFlight][c] = GroupData(taken[c]);
            }
            return true;
        }
        // Back where they came from: the pass waits, or every row folds, first.
        while (count > 0)
            FreeGroup(taken[--count], gone);
        OwnBytesChanged();
        return false;
    };
    if (!take()) {
        // The passes staged while a run reads the histograms have reached the most the staging
        // keeps (or there is no memory for more groups): the run lets go of them first.
        if (_held.load(std::memory_order_acquire)) {
            const auto start = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(_runLock);
            _runWake.wait(lock, [this] { return !_held.load(std::memory_order_acquire); });
            lock.unlock();
            NoteWait(_longestWaitMs, start);
            RetireGroups();
        }
        // Without a run, every row takes its staged passes now: every group is free.
        if (!take()) {
            FoldStaged();
            take();
        }
    }
}

ToneMapSpike::Plan ToneMapSpike::PlanPass()
{
    Plan plan;
    plan.fresh = _passPending;
    _passPending = false;
    // Pass 0 may find the bins unusable, but it never filters: the decision below holds.
    const bool filtering = Filtering();
    // Beside the passes a run is never started on top of one under way: its pass goes unfiltered.
    plan.filterNow = filtering && plan.fresh && _pass % 16 == 0 && !_run;
    plan.showInput = !filtering || (!(plan.filterNow && !_beside) && !_haveFiltered);
    return plan;
}

void ToneMapSpike::StartPass(const Color4fSSE* in)
{
    _input = in;
    if (_pass == 0) {
        // A new frame. The run given up with the last one lets go first (long since, when the
        // render session told the tone map as the frame began).
        if (_run) {
            const auto start = std::chrono::steady_clock::now();
            GiveUpRun();
            NoteWait(_longestWaitMs, start);
        }
        const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height);
        _binsUnusable = !ComputeBinEdges(in, count, _histograms->edges);
        *_binTable = SpikeBinTable(_histograms->edges);
        // The records go back to zero row by row as their rows are next folded, on the workers and
        // while the rows are at hand, instead of the whole grid here before the pass is shown.
        std::fill(_rowStale.begin(), _rowStale.end(), uint8_t{1});
        _staleRows = true;
        ResetGroups();
        _haveFiltered = false;
        _shown.reset();
        _shownStamp = 0;
        OwnBytesChanged();
    }
}

void ToneMapSpike::PassStaged()
{
    ++_stagedPasses;
    _stagedDone.store(_stagedPasses, std::memory_order_release);
    // The pass that lets the likeness go on without waiting for the filter wakes the run's threads
    // that wait for a band to take: else they would sleep on until a band under way is done.
    if (_run && _held.load(std::memory_order_acquire) && _stagedPasses - _run->passes == kYieldingPasses) {
        {
            std::lock_guard<std::mutex> lock(_run->wave.lock);
        }
        _run->wave.change.notify_all();
    }
}

void ToneMapSpike::RunFilter(const Color4fSSE* in)
{
    SpikeRun run;
    run.pass = _pass;
    run.threshold = RunThreshold(_pass, _threshold);
    run.passes = _stagedPasses;
    // The first depth reads the pass's picture where it is.
    run.input = in;
    bool made = false;
    try {
        made = MakeRun(run);
    } catch (const std::bad_alloc&) {
        SayNoMemory(run.pass);
    }
    // A band of its likeness found no memory for its tables.
    if (run.failed.load(std::memory_order_acquire))
        SayNoMemory(run.pass);
    if (made) {
        _shown = std::move(run.current);
        _shownStamp = NewPictureStamp();
        _haveFiltered = true;
        ++_filterRuns;
    }
    OwnBytesChanged();
}

std::unique_ptr<SpikeRun> ToneMapSpike::NewRun()
{
    const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height);
    std::unique_ptr<SpikeRun> run(new (std::nothrow) SpikeRun());
    if (run)
        run->current = Os::TryAllocateZeroed<Color4fSSE>(count);
    if (!run || !run->current) {
        SayNoMemory(_pass);
        return nullptr;
    }
    NotePictures(*run);
    run->pass = _pass;
    run->threshold = RunThreshold(_pass, _threshold);
    run->beside = true;
    RunBytesChanged(*run);
    return run;
}

void ToneMapSpike::LaunchRun(std::unique_ptr<SpikeRun> run)
{
    run->passes = _stagedPasses;
    // The run reads the histograms from now on: the staging folds none of the rows until it is
    // done with them.
    {
        std::lock_guard<std::mutex> lock(_groupLock);
        _runFoldedTo.store(OldestUnfolded(), std::memory_order_relaxed);
    }
    _releasedRows.store(0, std::memory_order_relaxed);
    _held.store(true, std::memory_order_release);
    SpikeRun* const started = run.get();
    {
        std::lock_guard<std::mutex> lock(_runLock);
        _run = std::move(run);
    }
    try {
        started->worker = std::thread([this, started] { WorkRun(*started); });
    } catch (const std::system_error&) {
        GetMgrConsole()->Error("The spike denoiser could not start its filter: pass %d goes unfiltered.\n", started->pass);
        _held.store(false, std::memory_order_release);
        std::lock_guard<std::mutex> lock(_runLock);
        _run.reset();
    }
}

void ToneMapSpike::WorkRun(SpikeRun& run)
{
    pthread_setname_np(pthread_self(), kRunThreadName);
    // A run beside the passes is background work: the window's thread must not wait behind it.
    // Its crew, started from here, inherits the niceness.
    Corvane::Os::RunAsBackgroundWorker();
    bool made = false;
    try {
        // Its threads start once and share every phase of the run.
        run.crew = std::make_unique<SpikeCrew>(_workers.Count());
        made = MakeRun(run);
    } catch (const std::bad_alloc&) {
        SayNoMemory(run.pass);
    }
    // A band of its likeness found no memory for its tables.
    if (run.failed.load(std::memory_order_acquire))
        SayNoMemory(run.pass);
    // A run that stopped while reading the histograms lets go of them, with the passes staged
    // meanwhile in them unless the frame was given up (the next one starts them afresh).
    if (_held.load(std::memory_order_acquire)) {
        if (!run.cancel.load(std::memory_order_acquire))
            CatchUp(run);
        ReleaseHold();
    }
    if (run.cancel.load(std::memory_order_acquire) && _givenUpHeldByTest.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(_runLock);
        _runWake.wait(lock, [this] { return !_givenUpHeldByTest.load(std::memory_order_acquire); });
    }
    // What the run made on its way goes back now, on this thread; its picture waits for the pass
    // that shows it.
    run.crew.reset();
    for (HistogramGrid& grid : run.coarser)
        grid = HistogramGrid();
    for (SpikeLikenessTable& table : run.likeness)
        table.Release();
    run.filtered.reset();
    if (!made)
        run.current.reset();
    NotePictures(run);
    RunBytesChanged(run);
    {
        std::lock_guard<std::mutex> lock(_runLock);
        run.made = made;
        run.done = true;
    }
    _runWake.notify_all();
}

bool ToneMapSpike::MakeRun(SpikeRun& run)
{
    // The histograms with every pass up to the run's. Beside the passes the run folds what the
    // rows lack of them, the staging folding none meanwhile, and then tells the staging, which
    // may take the blocks of those passes again.
    if (run.beside) {
        if (!RunPhase(run, SpikeWorkUnit::kFold, 0, _histograms.get(), nullptr, run.passes))
            return false;
        const SharedRow shared(*this, run);
        if (!shared)
            return false;
        _runFoldedTo.store(run.passes, std::memory_order_release);
    } else {
        FoldStaged();
    }
    // The coarser grids, each record the sum of the 2 x 2 below it. Depth 1's records are made
    // where they are read (the depth 2 grid's sums, its likeness tests), a few rows at a time.
    HistogramGrid* grid = _histograms.get();
    for (int depth = 0; depth < _scaleCount; ++depth) {
        HistogramGrid& coarser = run.coarser[depth];
        if (depth == 0) {
            coarser.width = grid->width / 2;
            coarser.height = grid->height / 2;
            grid = &coarser;
            continue;
        }
        coarser.Reset(grid->width / 2, grid->height / 2);
        RunBytesChanged(run);
        if (!RunPhase(run, SpikeWorkUnit::kDownsample, depth, grid, &coarser))
            return false;
        grid = &coarser;
    }
    // Every depth's likeness, in bands from the top of the picture, and behind it the filter's
    // steps band by band: beside the passes the rows above the likeness bands done go back to the
    // staging as the tests go on. A coarser grid's records serve the likeness alone (the filter
    // reads only its size): they go back after it.
    for (int depth = _scaleCount; depth >= 0; --depth)
        MakeTable(run, depth, *GridOf(run, depth));
    run.bandDone = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(LikenessBands()));
    run.frontier = 0;
    run.foldClaimed.store(0, std::memory_order_relaxed);
    run.rowCaughtUp.assign(run.beside ? static_cast<size_t>(_height) : 0, 0);
    MakeWave(run);
    if (!RunPhase(run, SpikeWorkUnit::kWave, 0, _histograms.get(), nullptr) || run.failed.load(std::memory_order_acquire))
        return false;
    for (HistogramGrid& coarser : run.coarser)
        coarser.Release();
    RunBytesChanged(run);
    // Beside the passes the histograms are read no more: the passes staged meanwhile go in.
    if (run.beside) {
        CatchUp(run);
        ReleaseHold();
        if (run.cancel.load(std::memory_order_acquire))
            return false;
    }
    // The rest of the filter's steps.
    {
        std::lock_guard<std::mutex> lock(run.wave.lock);
        run.wave.likenessOnly = false;
    }
    if (!RunPhase(run, SpikeWorkUnit::kWave, 0, _histograms.get(), nullptr) || run.failed.load(std::memory_order_acquire))
        return false;
    // A picture without rows has no band to make them.
    if (!run.filtered && !MakeFilterPictures(run)) {
        run.failed.store(true, std::memory_order_release);
        return false;
    }
    // The last step wrote `current` (an even step) or `filtered`.
    if ((run.wave.steps - 1) % 2 != 0)
        std::swap(run.current, run.filtered);
    run.input = nullptr;
    return true;
}

void ToneMapSpike::MakeTable(SpikeRun& run, int depth, const HistogramGrid& grid)
{
    SpikeLikenessTable& table = run.likeness[depth];
    const size_t rows = static_cast<size_t>(std::max(grid.height, 0));
    table.maskBits = depth == 0 ? 0 : 1 << (2 * depth);
    // The likeness rows write every cell's bits and places, and make their rows' entries (those of
    // their alike pairs alone): the memory comes zeroed and is touched where written.
    const size_t cells = static_cast<size_t>(std::max(grid.width, 0));
    table.cellBytes = LineUp(cells * sizeof(uint32_t));
    table.firstGroupBytes =
        LineUp((cells + SpikeLikenessTable::kFirstGroup - 1) / SpikeLikenessTable::kFirstGroup * sizeof(uint32_t));
    table.firstBytes = table.firstGroupBytes + LineUp(cells);
    // A group's earlier cells hold at most this many pairs.
    static_assert((SpikeLikenessTable::kFirstGroup - 1) * 32 < 256);
    table.rows.clear();
    table.rows.resize(rows);
    table.masksAt.assign(rows, 0);
    table.rowBytes.assign(rows, 0);
    table.freedTo = 0;
    table.used.store(0, std::memory_order_relaxed);
    RunBytesChanged(run);
}

void ToneMapSpike::MakeWave(SpikeRun& run)
{
    SpikeWave& wave = run.wave;
    // Under its lock: a test may look at the bands done meanwhile.
    std::lock_guard<std::mutex> lock(wave.lock);
    wave.steps = 1 + _iterationCount * (_scaleCount + 1);
    wave.bands = LikenessBands();
    const size_t steps = static_cast<size_t>(wave.steps);
    wave.next.assign(steps, 0);
    wave.done.assign(steps, 0);
    wave.finished.assign(steps, std::vector<uint8_t>(static_cast<size_t>(wave.bands), 0));
    wave.reach.assign(steps, 0);
    wave.likenessOnly = true;
    // A step's band reads the rows of the step before from `radius` blocks above its own to as
    // many below, and writes the picture that step read: it waits for the bands of that step
    // whose windows reach its rows and for those its own windows reach. The first step needs the
    // likeness of its own band alone (a row's pairs with the rows above are held by those).
    const int bandRows = 1 << _scaleCount;
    int lag = 0;
    for (int step = 1; step < wave.steps; ++step) {
        const int block = 1 << StepDepth(step);
        const int before = step == 1 ? 0 : 1 << StepDepth(step - 1);
        wave.reach[static_cast<size_t>(step)] = (_windowRadius * std::max(block, before) + bandRows - 1) / bandRows;
        lag += 1 + wave.reach[static_cast<size_t>(step)];
    }
    // The likeness goes this far ahead of the last step (the tables of as many bands exist), more
    // than the steps' lag, so that the likeness is never what holds the filter.
    wave.lead = lag + kLikenessLead;
}

bool ToneMapSpike::NextWaveBand(SpikeRun& run, int& step, int& band)
{
    SpikeWave& wave = run.wave;
    std::unique_lock<std::mutex> lock(wave.lock);
    const int last = wave.steps - 1;
    for (;;) {
        if (run.cancel.load(std::memory_order_acquire) || run.failed.load(std::memory_order_acquire))
            return false;
        if (wave.done[static_cast<size_t>(last)] == wave.bands ||
            (wave.likenessOnly && wave.next[0] == wave.bands))
            return false;
        // The likeness first, within its lead, so that the rows go back to the staging soon; then
        // the later steps before the earlier ones, which give the tables back.
        const auto ready = [&](int s) {
            const int k = wave.next[static_cast<size_t>(s)];
            if (k >= wave.bands)
                return false;
            // Once the passes staged during the hold reach the point where the run takes the
            // whole machine to let go of them, the likeness goes on without waiting for the filter:
            // the histograms then go back as soon as they did before the bands, at the cost of
            // more bands' tables at once, where the staging would otherwise make the passes wait.
            if (s == 0)
                return k < wave.done[static_cast<size_t>(last)] + wave.lead ||
                       (run.beside && _stagedDone.load(std::memory_order_acquire) - run.passes >= kYieldingPasses);
            const int needed = std::min(wave.bands, k + 1 + wave.reach[static_cast<size_t>(s)]);
            return wave.done[static_cast<size_t>(s - 1)] >= needed;
        };
        int chosen = -1;
        if (ready(0))
            chosen = 0;
        for (int s = last; chosen < 0 && s >= 1; --s)
            if (ready(s))
                chosen = s;
        if (chosen >= 0) {
            // The filter's pictures are made as its first band begins: a likeness that runs ahead
            // (a run that holds the histograms long) does without them.
            const bool makePictures = chosen > 0 && !run.filtered;
            if (makePictures && !MakeFilterPictures(run)) {
                run.failed.store(true, std::memory_order_release);
                wave.change.notify_all();
                return false;
            }
            step = chosen;
            band = wave.next[static_cast<size_t>(chosen)]++;
            if (makePictures) {
                lock.unlock();
                RunBytesChanged(run);
            }
            return true;
        }
        // The bands under way hold the others: one of them is done first (or the run given up).
        wave.change.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void ToneMapSpike::WaveBandDone(SpikeRun& run, int step, int band)
{
    SpikeWave& wave = run.wave;
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(wave.lock);
        const size_t s = static_cast<size_t>(step);
        wave.finished[s][static_cast<size_t>(band)] = 1;
        int& done = wave.done[s];
        while (done < wave.bands && wave.finished[s][static_cast<size_t>(done)])
            ++done;
        // The last iteration's step of a depth: the rows no band after those done reads (a row's
        // pairs with the rows above are held by those) give their entries back.
        if (step > (_iterationCount - 1) * (_scaleCount + 1)) {
            const int depth = StepDepth(step);
            const int per = 1 << (_scaleCount - depth);
            const int end = done == wave.bands ? std::numeric_limits<int>::max() : done * per - _windowRadius;
            SpikeLikenessTable& table = run.likeness[depth];
            if (end > table.freedTo) {
                table.FreeRowsBelow(end);
                freed = true;
            }
        }
    }
    wave.change.notify_all();
    if (freed || step == 0)
        RunBytesChanged(run);
}

bool ToneMapSpike::MakeFilterPictures(SpikeRun& run)
{
    // Within the pass the first step reads the pass's picture where it is: the run makes both.
    const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height);
    if (!run.current)
        run.current = Os::TryAllocateZeroed<Color4fSSE>(count);
    run.filtered = Os::TryAllocateZeroed<Color4fSSE>(count);
    NotePictures(run);
    return run.current && run.filtered;
}

void ToneMapSpike::NotePictures(SpikeRun& run)
{
    run.pictureBytes.store((run.current.size() + run.filtered.size()) * sizeof(Color4fSSE), std::memory_order_release);
}

size_t ToneMapSpike::FinerRowsMost(SpikeRun& run) const
{
    // A unit sums two rows for a depth 2 record, and a likeness band's rows of depth 1 with those
    // its tests reach below them.
    const HistogramGrid& depth1 = run.coarser[0];
    const int per = 1 << (_scaleCount - 1);
    int most = 2;
    for (int band = 0; band < LikenessBands(); ++band) {
        const int end = BandEnd(band, per, depth1.height);
        if (end > band * per)
            most = std::max(most, FinerRowsOfBand(band, end, depth1.height));
    }
    return static_cast<size_t>(most) * static_cast<size_t>(std::max(depth1.width, 0));
}

bool ToneMapSpike::RunPhase(SpikeRun& run, SpikeWorkUnit::Mode mode, int depth, HistogramGrid* grid,
                            HistogramGrid* coarser, int foldTo)
{
    run.nextRow.store(0, std::memory_order_relaxed);
    // Depth 1's rows are summed where they are read, into each unit's own rows: their room is
    // made here, where a run without the memory for it gives up, not on the units' threads.
    const bool finerRows = _scaleCount >= 1 && (mode == SpikeWorkUnit::kWave ||
                                                (mode == SpikeWorkUnit::kDownsample && grid == &run.coarser[0]));
    const size_t finerRecords = finerRows ? FinerRowsMost(run) : 0;
    const auto setUp = [&](SpikeWorkUnit& unit) {
        if (finerRows)
            unit.ReserveFinerRows(finerRecords);
        // The likeness rows' pairs as well: a run without the memory gives up here, before the
        // filter's pictures, made as its filter begins.
        if (mode == SpikeWorkUnit::kWave)
            unit.ReserveLikenessRow(static_cast<size_t>(std::max(_width, 0)), static_cast<size_t>(ForwardOffsets()));
        unit.owner = this;
        unit.run = &run;
        unit.nextRow = &run.nextRow;
        unit.mode = mode;
        unit.depth = depth;
        unit.grid = grid;
        unit.coarser = coarser;
        unit.threshold = run.threshold;
        unit.copyTo = nullptr;
        unit.keepTo = nullptr;
        unit.copyFrom = nullptr;
        unit.foldTo = foldTo;
    };
    if (!run.beside) {
        for (auto& unit : _workers.Units())
            setUp(*unit);
        _workers.Run();
        return true;
    }
    // As many units as the pool has workers and one (the machine's processors, which the run
    // shares with the rendering, and which it leaves to the passes while they map a picture), but
    // none without a few rows to take. Without a crew (no memory for it) the run's own thread
    // takes every row.
    constexpr int kRowsPerThread = 4;
    const int rows = mode == SpikeWorkUnit::kDownsample ? coarser->height
                     : mode == SpikeWorkUnit::kWave     ? LikenessBands() * run.wave.steps
                                                        : grid->height;
    SpikeCrew* const crew = run.crew.get();
    SpikeWorkUnit alone;
    const int count = crew ? std::clamp(rows / kRowsPerThread, 1, crew->Size()) : 1;
    for (int i = 0; i < count; ++i)
        setUp(crew ? crew->Unit(i) : alone);
    run.phase.fetch_add(1, std::memory_order_acq_rel);
    if (crew)
        crew->Step(count);
    else
        alone.Run(0, 1, nullptr);
    return !run.cancel.load(std::memory_order_acquire);
}

namespace {
std::atomic<int> crewThreadsStarted{0};
}

SpikeCrew::SpikeCrew(int helpers) : _units(static_cast<size_t>(std::max(helpers, 0)) + 1)
{
    _threads.reserve(static_cast<size_t>(std::max(helpers, 0)));
    try {
        for (int i = 1; i <= helpers; ++i) {
            _threads.emplace_back([this, i] { Work(i); });
            crewThreadsStarted.fetch_add(1, std::memory_order_relaxed);
        }
    } catch (const std::system_error&) {
        // Fewer threads: the rows are shared out among those there are.
    }
    _size = static_cast<int>(_threads.size()) + 1;
}

SpikeCrew::~SpikeCrew()
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        _stop = true;
    }
    _wake.notify_all();
    for (std::thread& thread : _threads)
        thread.join();
}

int SpikeCrew::ThreadsStarted() { return crewThreadsStarted.load(std::memory_order_relaxed); }

void SpikeCrew::Step(int count)
{
    count = std::clamp(count, 1, _size);
    {
        std::lock_guard<std::mutex> lock(_lock);
        _count = count;
        _busy = count - 1;
        ++_step;
    }
    if (count > 1)
        _wake.notify_all();
    _units[0].Run(0, count, nullptr);
    std::unique_lock<std::mutex> lock(_lock);
    _done.wait(lock, [this] { return _busy == 0; });
}

void SpikeCrew::Work(int index)
{
    pthread_setname_np(pthread_self(), kRunThreadName);
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(_lock);
    for (;;) {
        _wake.wait(lock, [&] { return _stop || _step != seen; });
        if (_stop)
            return;
        seen = _step;
        // A step with fewer units than the crew leaves this thread asleep.
        if (index >= _count)
            continue;
        const int count = _count;
        lock.unlock();
        _units[static_cast<size_t>(index)].Run(index, count, nullptr);
        lock.lock();
        if (--_busy == 0)
            _done.notify_one();
    }
}

void ToneMapSpike::CatchUp(SpikeRun& run)
{
    if (!RunPhase(run, SpikeWorkUnit::kFold, 0, _histograms.get(), nullptr, -1))
        return;
    const SharedRow shared(*this, run);
    if (!shared)
        return;
    // The staging folds none of the rows not handed back until the hold ends: their counts are
    // the run's to read (those of the rows handed back are the staging's).
    const size_t released = static_cast<size_t>(_releasedRows.load(std::memory_order_acquire));
    if (released < _rowFolded.size()) {
        int folded = std::numeric_limits<int>::max();
        for (size_t y = released; y < _rowFolded.size(); ++y)
            folded = std::min(folded, _rowFolded[y]);
        _runFoldedTo.store(folded, std::memory_order_release);
    }
    RetireHeldGroups(run);
}

void ToneMapSpike::LikenessBandDone(SpikeRun& run, int band)
{
    run.bandDone[static_cast<size_t>(band)].store(true, std::memory_order_release);
    const int bands = LikenessBands();
    int rows = 0;
    bool gridsGaveBack = false;
    {
        std::lock_guard<std::mutex> lock(run.frontierLock);
        const int from = run.frontier;
        while (run.frontier < bands && run.bandDone[static_cast<size_t>(run.frontier)].load(std::memory_order_acquire))
            ++run.frontier;
        rows = run.frontier == bands ? _height : std::min(_height, run.frontier << _scaleCount);
        // The coarser grids serve the likeness alone, and no band from the frontier on reads their
        // rows above its own: those go as the tests go on, not all at the likeness's end.
        if (run.frontier > from) {
            for (int depth = 2; depth <= _scaleCount; ++depth) {
                HistogramGrid& grid = run.coarser[depth - 1];
                const size_t before = grid.releasedBytes;
                grid.ReleaseRowsAbove(run.frontier == bands ? grid.height : run.frontier << (_scaleCount - depth));
                gridsGaveBack = gridsGaveBack || grid.releasedBytes != before;
            }
        }
    }
    if (gridsGaveBack)
        RunBytesChanged(run);
    if (!run.beside)
        return;
    // The rows above the frontier take the passes staged so far (the run holds them: the staging
    // folds none of them meanwhile), a band's rows at a time on each thread that finishes a band:
    // one thread folding them all could not keep up with the likeness on the others, and its rows
    // would hold their staged passes the longer. Then their turns come with the staging's.
    const int claim = 1 << _scaleCount;
    int first = run.foldClaimed.load(std::memory_order_relaxed);
    while (first < rows) {
        const int end = std::min(rows, first + claim);
        if (!run.foldClaimed.compare_exchange_weak(first, end, std::memory_order_acq_rel))
            continue;
        const int upTo = _stagedDone.load(std::memory_order_acquire);
        for (int y = first; y < end; ++y)
            FoldRow(y, upTo);
        bool handedBack = false;
        {
            std::lock_guard<std::mutex> lock(run.frontierLock);
            std::fill(run.rowCaughtUp.begin() + first, run.rowCaughtUp.begin() + end, upTo);
            int released = _releasedRows.load(std::memory_order_relaxed);
            const int from = released;
            while (released < _height && run.rowCaughtUp[static_cast<size_t>(released)])
                ++released;
            if (released > from) {
                _releasedRows.store(released, std::memory_order_release);
                handedBack = true;
            }
        }
        if (handedBack)
            RunBytesChanged(run);
        first = run.foldClaimed.load(std::memory_order_relaxed);
    }
}

int ToneMapSpike::FilterBandsDone() const
{
    if (!_run)
        return 0;
    SpikeWave& wave = _run->wave;
    std::lock_guard<std::mutex> lock(wave.lock);
    int done = 0;
    for (size_t step = 1; step < wave.finished.size(); ++step)
        done += static_cast<int>(std::count(wave.finished[step].begin(), wave.finished[step].end(), uint8_t{1}));
    return done;
}

void ToneMapSpike::ReleaseHold()
{
    {
        std::lock_guard<std::mutex> lock(_runLock);
        _held.store(false, std::memory_order_release);
    }
    _runWake.notify_all();
}

bool ToneMapSpike::RunGoesOn(SpikeRun& run, int bandRow)
{
    const auto waits = [this, &run, bandRow] {
        if (_sweeping.load(std::memory_order_acquire))
            return true;
        if (!_heldByTest.load(std::memory_order_acquire))
            return false;
        const int phase = run.phase.load(std::memory_order_acquire);
        const int from = _holdFromPhase.load(std::memory_order_acquire);
        return phase > from || (phase == from && bandRow >= _holdFromRows.load(std::memory_order_acquire));
    };
    if (run.cancel.load(std::memory_order_acquire))
        return false;
    if (waits()) {
        std::unique_lock<std::mutex> lock(_runLock);
        _runWake.wait(lock, [&] { return run.cancel.load(std::memory_order_acquire) || !waits(); });
    }
    return !run.cancel.load(std::memory_order_acquire);
}

void ToneMapSpike::SetSweeping(bool sweeping)
{
    // The run leaves the processors to the passes while they map a picture. While it holds the
    // histograms (reading them, then folding in the passes staged meanwhile), only as long as few
    // passes are staged after its own: every sweep it sits out makes the hold longer, and the
    // staging keeps every pass of the hold (kMostPassesInFlight at most before a pass waits for
    // it); past kYieldingPasses it goes on at full speed to let go of them.
    const bool wait =
        sweeping && _run && (!_held.load(std::memory_order_acquire) || _stagedPasses - _run->passes < kYieldingPasses);
    if (wait == _sweeping.load(std::memory_order_relaxed))
        return;
    {
        std::lock_guard<std::mutex> lock(_runLock);
        _sweeping.store(wait, std::memory_order_release);
    }
    _runWake.notify_all();
}

void ToneMapSpike::HoldFilterRuns(bool hold, int fromPhase, int fromRows)
{
    {
        std::lock_guard<std::mutex> lock(_runLock);
        _holdFromPhase.store(fromPhase, std::memory_order_release);
        _holdFromRows.store(fromRows, std::memory_order_release);
        _heldByTest.store(hold, std::memory_order_release);
    }
    // A hold from a later phase lets a run held now go on as well.
    _runWake.notify_all();
}

void ToneMapSpike::AbandonBackgroundWork()
{
    {
        std::lock_guard<std::mutex> lock(_runLock);
        if (!_run)
            return;
        // Sequentially consistent, against the rows entered (EnterShared).
        _run->cancel.store(true);
        _run->wave.change.notify_all();
    }
    _runWake.notify_all();
}

void ToneMapSpike::HoldGivenUpRuns(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(_runLock);
        _givenUpHeldByTest.store(hold, std::memory_order_release);
    }
    _runWake.notify_all();
}

bool ToneMapSpike::EnterShared(SpikeRun& run)
{
    run.sharing.fetch_add(1);
    if (!run.cancel.load())
        return true;
    LeaveShared(run);
    return false;
}

void ToneMapSpike::LeaveShared(SpikeRun& run)
{
    if (run.sharing.fetch_sub(1) == 1 && run.cancel.load()) {
        // Under the lock the waiter checks the count with: it cannot miss the wake-up.
        { std::lock_guard<std::mutex> lock(_runLock); }
        _runWake.notify_all();
    }
}

void ToneMapSpike::GiveUpRun()
{
    if (!_run)
        return;
    AbandonBackgroundWork();
    SpikeRun& run = *_run;
    {
        std::unique_lock<std::mutex> lock(_runLock);
        _runWake.wait(lock, [&run] { return run.sharing.load() == 0; });
    }
    // Its threads may still read the histograms (its coarser grids, its likeness tests), which
    // nothing writes while the hold lasts: the hold stays, over the new frame's staging, with none
    // of its rows handed back and none of its passes folded, until the run's thread ends it.
    _releasedRows.store(0, std::memory_order_release);
    _runFoldedTo.store(0, std::memory_order_release);
}

void ToneMapSpike::EndRun()
{
    if (!_run)
        return;
    AbandonBackgroundWork();
    WaitForFilterRun();
    std::lock_guard<std::mutex> lock(_runLock);
    _run.reset();
}

void ToneMapSpike::WaitForFilterRun()
{
    if (_run && _run->worker.joinable())
        _run->worker.join();
}

void ToneMapSpike::TakeFinishedRun()
{
    if (!_run)
        return;
    // A run given up ends on its own, long before the frame's first run as a rule: that pass waits
    // for it to have ended, so that runs never overlap and every filter pass is filtered.
    const bool slotNeeded = _run->cancel.load(std::memory_order_acquire) && FilterDue();
    {
        std::lock_guard<std::mutex> lock(_runLock);
        if (!_run->done && !slotNeeded)
            return;
    }
    if (_run->worker.joinable()) {
        const auto start = std::chrono::steady_clock::now();
        _run->worker.join();
        if (slotNeeded)
            NoteWait(_longestWaitMs, start);
    }
    if (_run->made && !_run->cancel.load(std::memory_order_acquire)) {
        _shown = std::move(_run->current);
        _shownStamp = NewPictureStamp();
        _haveFiltered = true;
        ++_filterRuns;
    }
    {
        std::lock_guard<std::mutex> lock(_runLock);
        _run.reset();
    }
    OwnBytesChanged();
}

void ToneMapSpike::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    if (!_workers.Ready() || !_histograms || _pass < 0) {
        CopyPixels(in, out, _width, _height);
        return;
    }
    TakeFinishedRun();
    const Plan plan = PlanPass();
    bool shown = false;
    if (plan.fresh) {
        StartPass(in);
        if (!_binsUnusable) {
            TakeGroups();
            // A run beside the passes keeps the pass's picture, copied as the staging reads it.
            if (plan.filterNow && _beside)
                _starting = NewRun();
            SetSweeping(true);
            RunMode(SpikeWorkUnit::kAccumulate, 0, _histograms.get(), nullptr, 0.0f, plan.showInput ? out : nullptr,
                    nullptr, _starting ? _starting->current.get() : nullptr);
            SetSweeping(false);
            shown = plan.showInput;
            PassStaged();
            if (_starting)
                LaunchRun(std::move(_starting));
        }
    }
    if (plan.filterNow && !_beside)
        RunFilter(in);
    if (plan.showInput || !_haveFiltered) {
        if (!shown)
            CopyOnPool(in, out);
        return;
    }
    SetSweeping(true);
    CopyOnPool(_shown.get(), out);
    SetSweeping(false);
}

bool ToneMapSpike::RowsReady(int bands)
{
    return _workers.Ready() && _histograms && _pass >= 0 && bands > 0;
}

const Color4fSSE* ToneMapSpike::BeginRows(const Color4fSSE* in, Color4fSSE*)
{
    TakeFinishedRun();
    const Plan plan = PlanPass();
    _stagingRows = false;
    if (plan.fresh) {
        StartPass(in);
        if (!_binsUnusable) {
            TakeGroups();
            if (plan.filterNow && !_beside) {
                // The filter must see this pass in the histograms before any row shows its result.
                RunMode(SpikeWorkUnit::kAccumulate, 0, _histograms.get(), nullptr, 0.0f);
                PassStaged();
            } else {
                // A run beside the passes keeps the pass's picture, copied as the sweep stages it,
                // and starts once the sweep is done.
                if (plan.filterNow)
                    _starting = NewRun();
                _stagingRows = true;
            }
        }
    }
    if (plan.filterNow && !_beside)
        RunFilter(in);
    // The run under way waits while the chain sweeps the picture.
    SetSweeping(true);
    if (plan.showInput || !_haveFiltered) {
        _resultStamp = 0;
        return in;
    }
    _resultStamp = _shownStamp;
    return _shown.get();
}

void ToneMapSpike::MapRows(int, int firstRow, int endRow, Color4fSSE*)
{
    if (!_stagingRows)
        return;
    Color4fSSE* const keepTo = _starting ? _starting->current.get() : nullptr;
    for (int y = firstRow; y < endRow; ++y)
        StageRow(y, nullptr, keepTo);
    // The staging streams past the caches: its stores must be done before the sweep is.
    _mm_sfence();
}

int ToneMapSpike::SweepWorkers(int workers, int passesInFlight)
{
    workers = std::max(workers, 1);
    const int left = kMostPassesInFlight - passesInFlight;
    if (left >= kEasingPasses)
        return workers;
    // In proportion to the passes left, rounded up: a run that holds the histograms for longer
    // than the passes take to fill the staging gets more of the machine with each pass, where a
    // pass would otherwise stop dead until the run is done.
    return std::clamp((workers * std::max(left, 0) + kEasingPasses - 1) / kEasingPasses, 1, workers);
}

int ToneMapSpike::RowsWorkers(int workers) const
{
    // Only a pass that stages while a run reads the histograms (its groups taken already).
    if (!_stagingRows || !_run || !_held.load(std::memory_order_acquire))
        return workers;
    // The run's thread may be giving back the groups of its hold meanwhile.
    std::lock_guard<std::mutex> lock(_groupLock);
    return SweepWorkers(workers, _stagedPasses + 1 - OldestUnfolded());
}

void ToneMapSpike::EndRows()
{
    SetSweeping(false);
    if (_stagingRows)
        PassStaged();
    _stagingRows = false;
    if (_starting)
        LaunchRun(std::move(_starting));
}

}
