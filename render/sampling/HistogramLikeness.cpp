#include "render/sampling/HistogramLikeness.h"

#include "render/sampling/ToneMapWorkers.h"
#include "render/sampling/WideLanes.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

namespace Corvane::Render {

using Wide::kAll;
using Wide::kNearest;

bool HistogramsAlike(const PixelHistogram& a, const PixelHistogram& b, float threshold, float& distance)
{
    if (a.count == 0 || b.count == 0)
        return false;
    const __m128 ab = _mm_set1_ps(b.rootCount / a.rootCount);
    const __m128 ba = _mm_set1_ps(a.rootCount / b.rootCount);
    const __m128 zero = _mm_setzero_ps();
    bool compared = false;
    distance = 0.0f;
    // Every term is >= 0, so a channel whose mean reaches the threshold decides at once; summing
    // four bins at a time reaches the same decisions as bin by bin with an early exit.
    for (int channel = 0; channel < 3; ++channel) {
        __m128 sum = zero;
        int nonEmpty = 0;
        for (int q = 0; q < 4; ++q) {
            const __m128 va = _mm_loadu_ps(a.bins + 16 * channel + 4 * q);
            const __m128 vb = _mm_loadu_ps(b.bins + 16 * channel + 4 * q);
            const __m128 total = _mm_add_ps(va, vb);
            const __m128 used = _mm_cmpgt_ps(total, zero);
            const __m128 d = _mm_sub_ps(_mm_mul_ps(va, ab), _mm_mul_ps(vb, ba));
            sum = _mm_add_ps(sum, _mm_and_ps(used, _mm_div_ps(_mm_mul_ps(d, d), total)));
            static constexpr int kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
            nonEmpty += kBits[_mm_movemask_ps(used)];
        }
        if (nonEmpty == 0)
            continue;
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, sum);
        const float mean = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) / static_cast<float>(nonEmpty);
        if (!(mean < threshold))
            return false;
        compared = true;
        distance = std::max(distance, mean);
    }
    return compared && distance < threshold;
}

namespace {

// Both roots the same positive finite value (false for NaN): both of HistogramsAlike's ratios are
// then exactly 1, and va x 1 - vb x 1 is the plain difference.
inline bool SameRoots(const PixelHistogram& a, const PixelHistogram& b)
{
    return a.rootCount == b.rootCount && a.rootCount > 0.0f && a.rootCount <= std::numeric_limits<float>::max();
}

// `sameCount`: both square roots are the same positive finite value, so both ratios are exactly 1
// and the products are the bins themselves (every pixel of a picture has as many passes).
template <bool sameCount>
[[gnu::target("avx512f"), gnu::always_inline]] inline bool AlikeWide(const PixelHistogram& a, const PixelHistogram& b,
                                                                     float threshold, float& distance)
{
    const __m512 ab = _mm512_set1_ps(sameCount ? 1.0f : b.rootCount / a.rootCount);
    const __m512 ba = _mm512_set1_ps(sameCount ? 1.0f : a.rootCount / b.rootCount);
    const __m512 zero = _mm512_setzero_ps();
    bool compared = false;
    distance = 0.0f;
    for (int channel = 0; channel < 3; ++channel) {
        const __m512 va = _mm512_loadu_ps(a.bins + 16 * channel);
        const __m512 vb = _mm512_loadu_ps(b.bins + 16 * channel);
        const __m512 total = _mm512_maskz_add_round_ps(kAll, va, vb, kNearest);
        const __mmask16 used = _mm512_cmp_ps_mask(total, zero, _CMP_GT_OQ);
        if (used == 0)
            continue;
        const __m512 d = sameCount ? _mm512_maskz_sub_round_ps(kAll, va, vb, kNearest)
                                   : _mm512_maskz_sub_round_ps(kAll, _mm512_maskz_mul_round_ps(kAll, va, ab, kNearest),
                                                               _mm512_maskz_mul_round_ps(kAll, vb, ba, kNearest), kNearest);
        const __m512 terms =
            _mm512_maskz_div_round_ps(used, _mm512_maskz_mul_round_ps(kAll, d, d, kNearest), total, kNearest);
        alignas(64) float term[16];
        _mm512_store_ps(term, terms);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_load_ps(term), _mm_load_ps(term + 4)), _mm_load_ps(term + 8)),
                                      _mm_load_ps(term + 12));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, sum);
        const float mean = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) /
                           static_cast<float>(__builtin_popcount(static_cast<unsigned>(used)));
        if (!(mean < threshold))
            return false;
        compared = true;
        distance = std::max(distance, mean);
    }
    return compared && distance < threshold;
}

// HistogramsAlike with a channel's 16 bins in one vector: every lane does the same IEEE operations
// as the four-wide form (explicitly rounded ones, which no compiler fuses into a multiply-add), and
// the lanes are summed in that form's order (bins k, k + 4, k + 8, k + 12, then the four lanes
// pairwise), so the answer and the distance keep their bits.
[[gnu::target("avx512f")]] bool HistogramsAlikeWide(const PixelHistogram& a, const PixelHistogram& b,
                                                    float threshold, float& distance)
{
    if (a.count == 0 || b.count == 0)
        return false;
    if (SameRoots(a, b))
        return AlikeWide<true>(a, b, threshold, distance);
    return AlikeWide<false>(a, b, threshold, distance);
}

// Lane p: the sum of t[p]'s sixteen lanes in HistogramsAlike's order (lanes k, k + 4, k + 8 and
// k + 12 in turn, then the four partial sums pairwise). The 128-bit blocks of four vectors are
// transposed, so one vector's four adds serve four pairs, then the lanes of four such.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 LaneSums(const __m512* t)
{
    __m512 partial[4]; // block i of partial[g]: pair 4g + i's four partial sums
    for (int g = 0; g < 4; ++g) {
        const __m512* q = t + 4 * g;
        const __m512 low01 = _mm512_maskz_shuffle_f32x4(kAll, q[0], q[1], _MM_SHUFFLE(1, 0, 1, 0));
        const __m512 high01 = _mm512_maskz_shuffle_f32x4(kAll, q[0], q[1], _MM_SHUFFLE(3, 2, 3, 2));
        const __m512 low23 = _mm512_maskz_shuffle_f32x4(kAll, q[2], q[3], _MM_SHUFFLE(1, 0, 1, 0));
        const __m512 high23 = _mm512_maskz_shuffle_f32x4(kAll, q[2], q[3], _MM_SHUFFLE(3, 2, 3, 2));
        const __m512 v0 = _mm512_maskz_shuffle_f32x4(kAll, low01, low23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m512 v1 = _mm512_maskz_shuffle_f32x4(kAll, low01, low23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m512 v2 = _mm512_maskz_shuffle_f32x4(kAll, high01, high23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m512 v3 = _mm512_maskz_shuffle_f32x4(kAll, high01, high23, _MM_SHUFFLE(3, 1, 3, 1));
        partial[g] = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(v0, v1), v2), v3);
    }
    // Lane l of block i of w[l]: lane l of block i of partial[0..3] in its lanes 0..3.
    const __m512 t0 = _mm512_maskz_unpacklo_ps(kAll, partial[0], partial[1]);
    const __m512 t1 = _mm512_maskz_unpackhi_ps(kAll, partial[0], partial[1]);
    const __m512 t2 = _mm512_maskz_unpacklo_ps(kAll, partial[2], partial[3]);
    const __m512 t3 = _mm512_maskz_unpackhi_ps(kAll, partial[2], partial[3]);
    const __m512 w0 = _mm512_maskz_shuffle_ps(kAll, t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 w1 = _mm512_maskz_shuffle_ps(kAll, t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 w2 = _mm512_maskz_shuffle_ps(kAll, t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 w3 = _mm512_maskz_shuffle_ps(kAll, t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    // Lane 4i + g now holds pair 4g + i.
    const __m512 sums = _mm512_add_ps(_mm512_add_ps(w0, w1), _mm512_add_ps(w2, w3));
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm512_maskz_permutexvar_ps(kAll, order, sums);
}

// HistogramsAlike for up to 16 pairs: the answers in `alike`, and for the alike pairs their
// distances. Lanes from `count` on repeat pair 0 and are not answered. Every lane makes the
// single test's IEEE operations (explicitly rounded, so none is fused), and LaneSums keeps its
// summing order, so answers and distances keep their bits. `sameCount`: every pair's two roots
// are the same positive finite value (as in every grid the filter tests), so both ratios are
// exactly 1 and the products the bins themselves.
template <bool sameCount>
[[gnu::target("avx512f"), gnu::always_inline]] inline uint32_t
AlikeBatchWide(const PixelHistogram* const* pa, const PixelHistogram* const* pb, int count, __mmask16 empty,
               const float* ab, const float* ba, float threshold, float* distances)
{
    const __m512 zero = _mm512_setzero_ps();
    const __m512 limit = _mm512_set1_ps(threshold);
    const __mmask16 valid = static_cast<__mmask16>(count >= 16 ? 0xffffu : (1u << count) - 1u);
    // Lanes whose answer is no whatever the channels left hold.
    const __mmask16 answeredNo = static_cast<__mmask16>(empty | ~valid);
    __m512 distance = zero;
    __mmask16 compared = 0, failed = 0;
    for (int channel = 0; channel < 3; ++channel) {
        // A failed pair stays failed: once every pair is no, the channels left are not read.
        if (static_cast<__mmask16>(failed | answeredNo) == 0xffff)
            return 0;
        __m512 terms[16];
        alignas(64) int32_t used[16];
        for (int p = 0; p < 16; ++p) {
            const __m512 va = _mm512_loadu_ps(pa[p]->bins + 16 * channel);
            const __m512 vb = _mm512_loadu_ps(pb[p]->bins + 16 * channel);
            const __m512 total = _mm512_maskz_add_round_ps(kAll, va, vb, kNearest);
            const __mmask16 nonEmpty = _mm512_cmp_ps_mask(total, zero, _CMP_GT_OQ);
            used[p] = __builtin_popcount(static_cast<unsigned>(nonEmpty));
            const __m512 d = sameCount ? _mm512_maskz_sub_round_ps(kAll, va, vb, kNearest)
                                       : _mm512_maskz_sub_round_ps(
                                             kAll, _mm512_maskz_mul_round_ps(kAll, va, _mm512_set1_ps(ab[p]), kNearest),
                                             _mm512_maskz_mul_round_ps(kAll, vb, _mm512_set1_ps(ba[p]), kNearest),
                                             kNearest);
            terms[p] = _mm512_maskz_div_round_ps(nonEmpty, _mm512_maskz_mul_round_ps(kAll, d, d, kNearest), total,
                                                 kNearest);
        }
        const __m512 sums = LaneSums(terms);
        const __m512i usedCount = _mm512_load_si512(used);
        // A channel without a used bin is skipped; a mean at or above the threshold (or NaN)
        // fails the pair, and the distance is the largest mean, from 0.
        const __mmask16 here = _mm512_cmpgt_epi32_mask(usedCount, _mm512_setzero_si512());
        const __m512 mean =
            _mm512_maskz_div_round_ps(here, sums, _mm512_maskz_cvtepi32_ps(kAll, usedCount), kNearest);
        compared = static_cast<__mmask16>(compared | here);
        failed = static_cast<__mmask16>(failed | _mm512_mask_cmp_ps_mask(here, mean, limit, _CMP_NLT_UQ));
        distance = _mm512_mask_max_ps(distance, here, distance, mean);
    }
    const __mmask16 yes = static_cast<__mmask16>(compared & ~failed & ~answeredNo);
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, distance);
    for (uint32_t open = yes; open != 0; open &= open - 1)
        distances[std::countr_zero(open)] = lanes[std::countr_zero(open)];
    return yes;
}

// The counts (low halves) and roots (high halves) of eight records, gathered as 64-bit lanes.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i CountsAndRoots(const PixelHistogram* const* records)
{
    static_assert(offsetof(PixelHistogram, rootCount) == offsetof(PixelHistogram, count) + 4);
    const __m512i at = _mm512_add_epi64(_mm512_loadu_si512(records),
                                        _mm512_set1_epi64(static_cast<long long>(offsetof(PixelHistogram, count))));
    return _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, at, nullptr, 1);
}

// The counts (`roots` false) or the roots of sixteen records' CountsAndRoots, one per 32-bit lane.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i Halves(__m512i first, __m512i second, bool roots)
{
    const __m512i order = roots ? _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31)
                                : _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return _mm512_maskz_permutex2var_epi32(0xffff, first, order, second);
}

// The pairs of a batch (lanes from `count` on repeating pair 0), their empty ones and ratios, and
// the form for their counts. A full batch whose pairs all have the same positive finite roots (as
// every pair the filter tests) reads its counts and roots in four gathers.
[[gnu::target("avx512f")]] uint32_t AlikeBatch(const PixelHistogram* const* a, const PixelHistogram* const* b,
                                               int count, float threshold, float* distances)
{
    if (count == 16) {
        const __m512i a0 = CountsAndRoots(a), a1 = CountsAndRoots(a + 8);
        const __m512i b0 = CountsAndRoots(b), b1 = CountsAndRoots(b + 8);
        const __m512i zero = _mm512_setzero_si512();
        const __mmask16 empty = static_cast<__mmask16>(_mm512_cmpeq_epi32_mask(Halves(a0, a1, false), zero) |
                                                       _mm512_cmpeq_epi32_mask(Halves(b0, b1, false), zero));
        const __m512 rootA = _mm512_castsi512_ps(Halves(a0, a1, true));
        const __m512 rootB = _mm512_castsi512_ps(Halves(b0, b1, true));
        // SameRoots, lane by lane.
        const __mmask16 same = _mm512_mask_cmp_ps_mask(
            _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(rootA, rootB, _CMP_EQ_OQ), rootA, _mm512_setzero_ps(), _CMP_GT_OQ),
            rootA, _mm512_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ);
        if (same == 0xffff)
            return AlikeBatchWide<true>(a, b, count, empty, nullptr, nullptr, threshold, distances);
    }
    const PixelHistogram* pa[16];
    const PixelHistogram* pb[16];
    alignas(64) float ab[16];
    alignas(64) float ba[16];
    __mmask16 empty = 0;
    bool allSame = true;
    for (int p = 0; p < 16; ++p) {
        pa[p] = a[p < count ? p : 0];
        pb[p] = b[p < count ? p : 0];
        const PixelHistogram& x = *pa[p];
        const PixelHistogram& y = *pb[p];
        if (x.count == 0 || y.count == 0)
            empty = static_cast<__mmask16>(empty | (1u << p));
        // HistogramsAlike's ratios.
        const bool same = SameRoots(x, y);
        allSame = allSame && same;
        ab[p] = same ? 1.0f : y.rootCount / x.rootCount;
        ba[p] = same ? 1.0f : x.rootCount / y.rootCount;
    }
    return allSame ? AlikeBatchWide<true>(pa, pb, count, empty, ab, ba, threshold, distances)
                   : AlikeBatchWide<false>(pa, pb, count, empty, ab, ba, threshold, distances);
}

using AlikeFunction = bool (*)(const PixelHistogram&, const PixelHistogram&, float, float&);

const AlikeFunction s_alike = HasWideVectors() ? HistogramsAlikeWide : HistogramsAlike;

} // namespace

bool HistogramsAlikeFast(const PixelHistogram& a, const PixelHistogram& b, float threshold, float& distance)
{
    return s_alike(a, b, threshold, distance);
}

uint32_t HistogramsAlikeMany(const PixelHistogram* const* a, const PixelHistogram* const* b, int count,
                             float threshold, float* distances)
{
    count = std::clamp(count, 0, 16);
    if (count == 0)
        return 0;
    if (HasWideVectors())
        return AlikeBatch(a, b, count, threshold, distances);
    uint32_t alike = 0;
    for (int p = 0; p < count; ++p) {
        if (HistogramsAlike(*a[p], *b[p], threshold, distances[p]))
            alike |= 1u << p;
    }
    return alike;
}

}
