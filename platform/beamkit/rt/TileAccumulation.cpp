// Accumulation into a tile's buffers: samples added where they land, filtered splats, and the
// buffers' way into the frame's staging.

#include "rt/TileWorker.h"

#include "ir/Lowering.h"
#include "rt/RayRange.h"
#include "rt/TextureSampler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace beamkit::rt {

namespace {

#if defined(__x86_64__)
// The run of sixteen samples, eight lanes to a register where the machine has them (the library
// is built for a baseline without them and picks this at run time, as the machine's kernels do).
// Lane k's sample must lie in pixel (x0 + k, y0) and name attachment `first`; its RGBA pixel is
// column c0 + k of `row`. False, with nothing touched, otherwise. Each component is still one
// IEEE addition of the same two values as the baseline path makes, so pictures do not change.
__attribute__((target("avx2"))) bool AddRunAvx2(float* row, int c0, const std::int32_t* index, int first, const float* sxs, const float* sys,
                                                 const float* const comp[4], float x0, float y0, std::uint32_t mask)
{
    const __m256 step = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 ylo = _mm256_set1_ps(y0), yhi = _mm256_set1_ps(y0 + 1.0f);
    const __m256i want = _mm256_set1_epi32(first);
    std::uint32_t good = 0;
    for (int g = 0; g < 16; g += 8) {
        const __m256 lo = _mm256_add_ps(_mm256_set1_ps(x0 + static_cast<float>(g)), step);
        const __m256 sx = _mm256_loadu_ps(sxs + g), sy = _mm256_loadu_ps(sys + g);
        __m256 ok = _mm256_and_ps(_mm256_cmp_ps(sx, lo, _CMP_GE_OQ), _mm256_cmp_ps(sx, _mm256_add_ps(lo, one), _CMP_LT_OQ));
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(sy, ylo, _CMP_GE_OQ), _mm256_cmp_ps(sy, yhi, _CMP_LT_OQ)));
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + g));
        ok = _mm256_and_ps(ok, _mm256_castsi256_ps(_mm256_cmpeq_epi32(at, want)));
        good |= static_cast<std::uint32_t>(_mm256_movemask_ps(ok)) << g;
    }
    if ((good & mask) != mask)
        return false;
    for (int g = 0; g < 16; g += 8) {
        const std::uint32_t live = (mask >> g) & 0xffu;
        if (live == 0xffu) {
            float* d = row + static_cast<std::size_t>(c0 + g) * 4;
            // Four components of eight samples into eight RGBA pixels: a 4x4 transpose in each
            // half, then the halves regrouped into pixel pairs.
            const __m256 r0 = _mm256_loadu_ps(comp[0] + g), r1 = _mm256_loadu_ps(comp[1] + g);
            const __m256 r2 = _mm256_loadu_ps(comp[2] + g), r3 = _mm256_loadu_ps(comp[3] + g);
            const __m256 a0 = _mm256_unpacklo_ps(r0, r1), a1 = _mm256_unpackhi_ps(r0, r1);
            const __m256 a2 = _mm256_unpacklo_ps(r2, r3), a3 = _mm256_unpackhi_ps(r2, r3);
            const __m256 t0 = _mm256_shuffle_ps(a0, a2, 0x44), t1 = _mm256_shuffle_ps(a0, a2, 0xee);
            const __m256 t2 = _mm256_shuffle_ps(a1, a3, 0x44), t3 = _mm256_shuffle_ps(a1, a3, 0xee);
            const __m256 p01 = _mm256_permute2f128_ps(t0, t1, 0x20), p23 = _mm256_permute2f128_ps(t2, t3, 0x20);
            const __m256 p45 = _mm256_permute2f128_ps(t0, t1, 0x31), p67 = _mm256_permute2f128_ps(t2, t3, 0x31);
            _mm256_storeu_ps(d, _mm256_add_ps(_mm256_loadu_ps(d), p01));
            _mm256_storeu_ps(d + 8, _mm256_add_ps(_mm256_loadu_ps(d + 8), p23));
            _mm256_storeu_ps(d + 16, _mm256_add_ps(_mm256_loadu_ps(d + 16), p45));
            _mm256_storeu_ps(d + 24, _mm256_add_ps(_mm256_loadu_ps(d + 24), p67));
            continue;
        }
        for (std::uint32_t m = live; m; m &= m - 1) {
            const int k = __builtin_ctz(m);
            float* px = row + static_cast<std::size_t>(c0 + g + k) * 4;
            for (int c = 0; c < 4; ++c)
                px[c] += comp[c][g + k];
        }
    }
    return true;
}

// Four RGBA pixels added to `at` where bit k of `live` is set: bit k becomes bits 4k .. 4k + 3
// of the mask of a masked load and store, which leave the other pixels alone.
// Only the components in `kept` (the same four bits for each pixel) are stored.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void AddPixelsAvx512(float* at, __m512 v, std::uint32_t live, __mmask16 kept)
{
    const __mmask16 m = static_cast<__mmask16>(((live & 1u ? 0x000fu : 0u) | (live & 2u ? 0x00f0u : 0u) | (live & 4u ? 0x0f00u : 0u)
                                                | (live & 8u ? 0xf000u : 0u)) & kept);
    if (m)
        _mm512_mask_storeu_ps(at, m, _mm512_add_ps(_mm512_maskz_loadu_ps(m, at), v));
}

// The four components of sixteen samples, a register each, turned into sixteen RGBA pixels, four
// to a register: components 0 and 1 (and 2 and 3) paired per pixel, eight pixels to a register,
// then the pairs joined into whole pixels.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void ToPixelsAvx512(__m512 r0, __m512 r1, __m512 r2, __m512 r3, __m512 px[4])
{
    const __m512i pairLo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i pairHi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512i joinLo = _mm512_setr_epi32(0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23);
    const __m512i joinHi = _mm512_setr_epi32(8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31);
    const __m512 ab0 = _mm512_permutex2var_ps(r0, pairLo, r1), ab1 = _mm512_permutex2var_ps(r0, pairHi, r1);
    const __m512 cd0 = _mm512_permutex2var_ps(r2, pairLo, r3), cd1 = _mm512_permutex2var_ps(r2, pairHi, r3);
    px[0] = _mm512_permutex2var_ps(ab0, joinLo, cd0);
    px[1] = _mm512_permutex2var_ps(ab0, joinHi, cd0);
    px[2] = _mm512_permutex2var_ps(ab1, joinLo, cd1);
    px[3] = _mm512_permutex2var_ps(ab1, joinHi, cd1);
}

const Wide kRunWidth = WidestRegisters();
#endif

#if defined(__SSE__)
// `pixels` RGBA pixels from `src` to `dst` (16-byte aligned) with streaming stores: single
// pixels until dst starts a cache line, then whole lines. A line written by one store goes to
// memory whole; four pixel stores to it showed as the flush's cost.
void StreamPixelsBase(float* dst, const float* src, int pixels)
{
    for (int x = 0; x < pixels; ++x)
        _mm_stream_ps(dst + static_cast<std::size_t>(x) * 4, _mm_loadu_ps(src + static_cast<std::size_t>(x) * 4));
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void StreamPixelsAvx512(float* dst, const float* src, int pixels)
{
    int x = 0;
    for (; x < pixels && (reinterpret_cast<std::uintptr_t>(dst + static_cast<std::size_t>(x) * 4) & 63u) != 0; ++x)
        _mm_stream_ps(dst + static_cast<std::size_t>(x) * 4, _mm_loadu_ps(src + static_cast<std::size_t>(x) * 4));
    for (; x + 4 <= pixels; x += 4)
        _mm512_stream_ps(dst + static_cast<std::size_t>(x) * 4, _mm512_loadu_ps(src + static_cast<std::size_t>(x) * 4));
    for (; x < pixels; ++x)
        _mm_stream_ps(dst + static_cast<std::size_t>(x) * 4, _mm_loadu_ps(src + static_cast<std::size_t>(x) * 4));
}

void (*const StreamPixels)(float*, const float*, int) = WidestRegisters() == Wide::Avx512 ? StreamPixelsAvx512 : StreamPixelsBase;
#else
void (*const StreamPixels)(float*, const float*, int) = StreamPixelsBase;
#endif
#endif

// Where the per-lane path adds: what stays the same for every lane of one accumulate.
struct LaneTarget
{
    float* buf;
    int pitch;
    const std::int32_t* index;
    int first;
    const float* sxs;
    const float* sys;
    const float* const* comp;
    int bx0, by0, limX, limY;
    char* rowDirty;
};

#if defined(__x86_64__)
// Lanes of one accumulate whose samples lie anywhere in the tile (secondary rays land scattered,
// several on one pixel): the tests that pick the lanes the tile buffer takes (sample within the
// int range, inside the tile, naming attachment `first`), the pixel offsets and the turn of
// components into RGBA pixels are made for all sixteen lanes at once; the adds then go lane by
// lane in lane order, so each pixel still sees the same IEEE additions in the same order. The
// components past N are written back as they were read. Returns the lanes of `mask` it left.
template <int N>
__attribute__((target("avx512f"))) std::uint32_t AddLanesAvx512(const LaneTarget& t, std::uint32_t mask)
{
    const __m512 sx = _mm512_loadu_ps(t.sxs), sy = _mm512_loadu_ps(t.sys);
    const __m512 lo = _mm512_set1_ps(-1.0e7f), hi = _mm512_set1_ps(1.0e7f);
    // Independent compares joined at the end: masked compares would wait on one another. NaN
    // fails every ordered compare.
    const __mmask16 inRange = _mm512_cmp_ps_mask(sx, lo, _CMP_GE_OQ) & _mm512_cmp_ps_mask(sx, hi, _CMP_LE_OQ)
                            & _mm512_cmp_ps_mask(sy, lo, _CMP_GE_OQ) & _mm512_cmp_ps_mask(sy, hi, _CMP_LE_OQ);
    const __mmask16 named = _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(t.index), _mm512_set1_epi32(t.first));
    // One conversion rounding down: for values in the int range the same pixel FloorToInt gives.
    // (The zero-masked forms: the plain ones trip GCC 12's uninitialized-value warning.)
    const __m512i fx = _mm512_maskz_cvt_roundps_epi32(0xffff, sx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512i fy = _mm512_maskz_cvt_roundps_epi32(0xffff, sy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512i lx = _mm512_sub_epi32(fx, _mm512_set1_epi32(t.bx0)), ly = _mm512_sub_epi32(fy, _mm512_set1_epi32(t.by0));
    const __m512i zero = _mm512_setzero_si512();
    const __mmask16 inside = _mm512_cmpge_epi32_mask(lx, zero) & _mm512_cmplt_epi32_mask(lx, _mm512_set1_epi32(t.limX))
                           & _mm512_cmpge_epi32_mask(ly, zero) & _mm512_cmplt_epi32_mask(ly, _mm512_set1_epi32(t.limY));
    const std::uint32_t ok = mask & inRange & named & inside;
    if (!ok)
        return mask;
    alignas(64) std::int32_t off[kLanes], row[kLanes];
    const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(ly, _mm512_set1_epi32(t.pitch)), lx);
    const __m512i twice = _mm512_add_epi32(at, at); // times four by adds: the shift trips that warning too
    _mm512_store_si512(off, _mm512_add_epi32(twice, twice));
    if (t.rowDirty)
        _mm512_store_si512(row, ly);
    const __m512 none = _mm512_setzero_ps();
    const __m512 r0 = _mm512_loadu_ps(t.comp[0]);
    const __m512 r1 = N > 1 ? _mm512_loadu_ps(t.comp[1]) : none;
    const __m512 r2 = N > 2 ? _mm512_loadu_ps(t.comp[2]) : none;
    const __m512 r3 = N > 3 ? _mm512_loadu_ps(t.comp[3]) : none;
    __m512 four[4];
    ToPixelsAvx512(r0, r1, r2, r3, four);
    // Lanes that lie in one row, lane k at column c0 + k (the frame stage's rows, camera rays
    // shaded in emission order, and about four in ten accumulates of secondary rays): distinct
    // pixels in one stretch of the row, added four at a time. Only each pixel's low N
    // components are stored: adding zero would not leave the others as they are (-0, NaNs).
    {
        const int k0 = __builtin_ctz(ok);
        const __m512i pick = _mm512_set1_epi32(k0);
        const __m512i col = _mm512_sub_epi32(lx, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        const __m512i col0 = _mm512_maskz_permutexvar_epi32(0xffff, pick, col), ly0 = _mm512_maskz_permutexvar_epi32(0xffff, pick, ly);
        const __mmask16 lanes = static_cast<__mmask16>(ok);
        if ((_mm512_mask_cmpeq_epi32_mask(lanes, col, col0) & _mm512_mask_cmpeq_epi32_mask(lanes, ly, ly0)) == lanes) {
            float* d = t.buf + (static_cast<std::ptrdiff_t>(off[k0]) - 4 * k0); // lane k's pixel at d + 4k
            constexpr __mmask16 kept = static_cast<__mmask16>(0x1111u * ((1u << N) - 1u));
            if (ok == 0xffffu) {
                for (int q = 0; q < 4; ++q)
                    _mm512_mask_storeu_ps(d + 16 * q, kept, _mm512_add_ps(_mm512_loadu_ps(d + 16 * q), four[q]));
            } else {
                for (int q = 0; q < 4; ++q)
                    AddPixelsAvx512(d + 16 * q, four[q], (ok >> (4 * q)) & 15u, kept);
            }
            if (t.rowDirty)
                t.rowDirty[row[k0]] = 1;
            return mask & ~ok;
        }
    }
    // Lane k's pixel at px + 4k.
    alignas(64) float px[kLanes * 4];
    for (int q = 0; q < 4; ++q)
        _mm512_store_ps(px + 16 * q, four[q]);
    // Local copies: the stores below might alias the target's fields for all the compiler knows.
    float* const buf = t.buf;
    char* const dirty = t.rowDirty;
    for (std::uint32_t m = ok; m; m &= m - 1) {
        const int k = __builtin_ctz(m);
        float* d = buf + static_cast<std::size_t>(off[k]);
        const __m128 was = _mm_loadu_ps(d);
        __m128 sum = _mm_add_ps(was, _mm_load_ps(px + 4 * k));
        if constexpr (N < 4)
            sum = _mm_blend_ps(sum, was, (0xf << N) & 0xf);
        _mm_storeu_ps(d, sum);
        if (dirty)
            dirty[row[k]] = 1;
    }
    return mask & ~ok;
}

std::uint32_t (*const kAddLanes[4])(const LaneTarget&, std::uint32_t) = {AddLanesAvx512<1>, AddLanesAvx512<2>, AddLanesAvx512<3>,
                                                                            AddLanesAvx512<4>};
#endif

}

void TileWorker::Accumulate(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask)
{
    const int sp = fr.Code().builtins[static_cast<int>(Builtin::SamplePosition)];
    const int n = std::min(in.imm, 4);
    const float* comp[4] = {fr[in.b].f, n > 1 ? fr[in.b + 1].f : nullptr, n > 2 ? fr[in.b + 2].f : nullptr, n > 3 ? fr[in.b + 3].f : nullptr};
    AccumulateLanes(fr[in.a].i, fr[sp].f, fr[sp + 1].f, comp, in.imm, mask);
}

void TileWorker::AccumulateLanes(const std::int32_t* index, const float* sxs, const float* sys, const float* const comp[4], int components,
                                 std::uint32_t mask)
{
    // The common case: one added, unfiltered attachment for every lane, samples in this tile.
    const int first = index[__builtin_ctz(mask)];
    if (first >= 0 && first < BK_MAX_COLOR_ATTACHMENTS && _f.attachments[first].bound && _f.attachments[first].blend == 0
        && !(_f.attachments[first].filter && _f.tableOk)) {
        // Everything lane-invariant is read once: the loop runs for every sample of the
        // frame, so reloading the frame's registers and the limits per lane was measurable.
        Touch(first);
        float* buf = _buffer[first];
        const int n = std::min(components, 4);
        const int limX = std::min(_bw, _f.attachments[first].width - _bx0);
        const int limY = std::min(_bh, _f.attachments[first].height - _by0);
#if defined(__x86_64__)
        const bool wide = kRunWidth == Wide::Avx512 && n >= 1; // runs of lanes included
#else
        const bool wide = false;
#endif
        if (!wide && n == 4 && AccumulateRun(buf, index, first, sxs, sys, comp, limX, limY, mask))
            return;
        std::uint32_t rest = 0;
#if defined(__x86_64__)
        if (wide)
            rest = kAddLanes[n - 1](LaneTarget{buf, _pitch, index, first, sxs, sys, comp, _bx0, _by0, limX, limY, _rowDirty}, mask);
#endif
        for (std::uint32_t m = wide ? 0u : mask; m; m &= m - 1) {
            const int k = __builtin_ctz(m);
            const float sx = sxs[k], sy = sys[k];
            if (!(sx >= -1.0e7f && sx <= 1.0e7f && sy >= -1.0e7f && sy <= 1.0e7f)) {
                rest |= 1u << k;
                continue;
            }
            const int lx = FloorToInt(sx) - _bx0, ly = FloorToInt(sy) - _by0;
            if (index[k] != first || lx < 0 || ly < 0 || lx >= limX || ly >= limY) {
                rest |= 1u << k;
                continue;
            }
            float* d = buf + static_cast<std::size_t>((ly * _pitch + lx) * 4);
            if (_rowDirty)
                _rowDirty[ly] = 1;
            if (n == 4) {
#if defined(__SSE__)
                // One four-wide add per sample: each component is still one IEEE addition
                // of the same two values, so pictures do not change.
                const __m128 v = _mm_set_ps(comp[3][k], comp[2][k], comp[1][k], comp[0][k]);
                _mm_storeu_ps(d, _mm_add_ps(_mm_loadu_ps(d), v));
#else
                d[0] += comp[0][k];
                d[1] += comp[1][k];
                d[2] += comp[2][k];
                d[3] += comp[3][k];
#endif
                continue;
            }
            for (int c = 0; c < n; ++c)
                d[c] += comp[c][k];
        }
        mask = rest;
    }
    for (std::uint32_t m = mask; m; m &= m - 1) {
        const int k = __builtin_ctz(m);
        const int at = index[k];
        if (at < 0 || at >= BK_MAX_COLOR_ATTACHMENTS || !_f.attachments[at].bound)
            continue;
        const AttachmentState& att = _f.attachments[at];
        const float id = Identity(att.blend);
        float v[4] = {id, id, id, id};
        for (int c = 0; c < components && c < 4; ++c)
            v[c] = comp[c][k];
        Splat(at, sxs[k], sys[k], v);
    }
}

// The lanes of `mask` as consecutive pixels of one row of the tile buffer, lane k at column
// c0 + k: how the frame stage lays out its lanes, and how camera rays shaded in emission order
// arrive. Their four-component samples are then added several pixels at a time (with 512-bit
// registers the per-lane path finds such runs itself). False, with nothing touched, when the
// lanes lie otherwise (the per-lane path decides then).
bool TileWorker::AccumulateRun(float* buf, const std::int32_t* index, int first, const float* sxs, const float* sys, const float* const comp[4],
                               int limX, int limY, std::uint32_t mask)
{
    const int k0 = __builtin_ctz(mask), k1 = 31 - __builtin_clz(mask);
    const float sx0 = sxs[k0], sy0 = sys[k0];
    if (!(sx0 >= -1.0e7f && sx0 <= 1.0e7f && sy0 >= -1.0e7f && sy0 <= 1.0e7f))
        return false;
    const int c0 = FloorToInt(sx0) - _bx0 - k0;
    const int ly = FloorToInt(sy0) - _by0;
    if (ly < 0 || ly >= limY || c0 + k0 < 0 || c0 + k1 >= limX)
        return false;
    // floor(s) == p exactly when p <= s < p + 1 (pixel coordinates are exact in a float).
    const float x0 = static_cast<float>(c0 + _bx0), y0 = static_cast<float>(ly + _by0);
#if defined(__x86_64__)
    if (kRunWidth != Wide::Base) {
        float* row = buf + static_cast<std::size_t>(ly * _pitch) * 4;
        if (!AddRunAvx2(row, c0, index, first, sxs, sys, comp, x0, y0, mask))
            return false;
        if (_rowDirty)
            _rowDirty[ly] = 1;
        return true;
    }
#endif
    std::uint32_t good = 0;
    for (int g = 0; g < kLanes; g += 4) {
        const Quad lo = x0 + static_cast<float>(g) + Quad{0.0f, 1.0f, 2.0f, 3.0f};
        const Quad sx = LoadQuad(sxs + g), sy = LoadQuad(sys + g);
        QuadI at;
        std::memcpy(&at, index + g, sizeof at);
        good |= Bits((sx >= lo) & (sx < lo + 1.0f) & (sy >= y0) & (sy < y0 + 1.0f) & (at == first)) << g;
    }
    if ((good & mask) != mask)
        return false;
    float* row = buf + static_cast<std::size_t>(ly * _pitch) * 4;
    if (_rowDirty)
        _rowDirty[ly] = 1;
    for (int g = 0; g < kLanes; g += 4) {
        const std::uint32_t live = (mask >> g) & 15u;
        if (!live)
            continue;
#if defined(__SSE__)
        if (live == 15u) {
            // Four samples turned into four RGBA pixels; each component is still one IEEE
            // addition of the same two values, so pictures do not change.
            __m128 r0 = _mm_loadu_ps(comp[0] + g), r1 = _mm_loadu_ps(comp[1] + g);
            __m128 r2 = _mm_loadu_ps(comp[2] + g), r3 = _mm_loadu_ps(comp[3] + g);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            float* d = row + static_cast<std::size_t>(c0 + g) * 4;
            _mm_storeu_ps(d, _mm_add_ps(_mm_loadu_ps(d), r0));
            _mm_storeu_ps(d + 4, _mm_add_ps(_mm_loadu_ps(d + 4), r1));
            _mm_storeu_ps(d + 8, _mm_add_ps(_mm_loadu_ps(d + 8), r2));
            _mm_storeu_ps(d + 12, _mm_add_ps(_mm_loadu_ps(d + 12), r3));
            continue;
        }
#endif
        for (int k = g; k < g + 4; ++k) {
            if (!((live >> (k - g)) & 1u))
                continue;
            float* d = row + static_cast<std::size_t>(c0 + k) * 4;
            for (int c = 0; c < 4; ++c)
                d[c] += comp[c][k];
        }
    }
    return true;
}

void TileWorker::PrepareTileBuffers()
{
    const int a = _f.apron;
    _bx0 = _x0 - a;
    _by0 = _y0 - a;
    _bw = (_x1 - _x0) + 2 * a;
    _bh = (_y1 - _y0) + 2 * a;
    // One worker, a full frame and no apron: the tile owns its rectangle of each staging buffer
    // and nothing is streamed, so samples add up there directly and the flush has nothing to
    // copy. The staging's rows are cleared as the tile buffers would be; what ends there is the
    // same sums in the same order.
    _touched = 0;
    _inStaging = !_f.streamStaging && !_f.subset && a == 0;
    for (int b = 0; b < _f.boundCount && _inStaging; ++b) {
        const AttachmentState& att = _f.attachments[_f.bound[b]];
        const AttachmentState& first = _f.attachments[_f.bound[0]];
        _inStaging = _x1 <= att.width && _y1 <= att.height && att.sx1 - att.sx0 == first.sx1 - first.sx0;
    }
    if (_inStaging) {
        for (int b = 0; b < _f.boundCount; ++b) {
            const int i = _f.bound[b];
            const AttachmentState& att = _f.attachments[i];
            _pitch = att.sx1 - att.sx0;
            // Its rows are cleared when the tile first adds to the attachment (see Touch).
            _buffer[i] = att.staging + static_cast<std::size_t>(((_y0 - att.sy0) * _pitch + (_x0 - att.sx0)) * 4);
            // The lone worker takes the tiles in order: the next one's rows are fetched for
            // writing now, while this tile traces, rather than missed one by one at its start.
            const int next = _tileIndex + 1;
            if (next < _f.tilesX * _f.tilesY) {
                const int nx0 = _f.rect[0] + next % _f.tilesX * _f.tileSize, ny0 = _f.rect[1] + next / _f.tilesX * _f.tileSize;
                // Only what this staging holds: an attachment may end before the next tile does.
                const int nw = std::min({_f.tileSize, _f.rect[2] - nx0, att.sx1 - nx0});
                const int nh = std::min({_f.tileSize, _f.rect[3] - ny0, att.sy1 - ny0});
                for (int ly = 0; ly < nh && nw > 0; ++ly)
                    for (int lx = 0; lx < nw; lx += 4)
                        __builtin_prefetch(att.staging + static_cast<std::size_t>(((ny0 + ly - att.sy0) * _pitch + (nx0 + lx - att.sx0)) * 4), 1, 3);
            }
        }
        _rowDirty = nullptr;
        return;
    }
    _pitch = _bw;
    // Frames over every pixel write to every row: they clear whole buffers, as fast as it gets.
    bool same = _f.subset && _scratch.cleanW == _bw && _scratch.cleanH == _bh;
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i)
        same = same && _scratch.cleanBlend[i] == (_f.attachments[i].bound ? _f.attachments[i].blend : -1);
    if (same) {
        char* dirty = _scratch.rowDirty.data();
        for (int b = 0; b < _f.boundCount; ++b) {
            const int i = _f.bound[b];
            for (int ly = 0; ly < _bh; ++ly)
                if (dirty[ly])
                    ClearRow(TileBuffer(i) + static_cast<std::size_t>(ly * _bw * 4), _bw, _f.attachments[i].blend);
        }
        std::memset(dirty, 0, static_cast<std::size_t>(_bh));
        _rowDirty = dirty;
        MarkBuffersIdentity();
        for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i)
            _buffer[i] = _f.attachments[i].bound ? TileBuffer(i) : nullptr;
        return;
    }
    // A buffer the tile before left at the identity, in this layout, stays as it is.
    bool sameLayout = _scratch.identityW == _bw && _scratch.identityH == _bh;
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i)
        sameLayout = sameLayout && _scratch.identityBlend[i] == (_f.attachments[i].bound ? _f.attachments[i].blend : -1);
    const std::uint32_t keep = sameLayout ? _scratch.identityBuffers : 0u;
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        auto& buf = _tile[i];
        _scratch.cleanBlend[i] = _f.attachments[i].bound ? _f.attachments[i].blend : -1;
        if (!_f.attachments[i].bound) {
            buf.clear();
            continue;
        }
        if (keep >> i & 1u)
            continue;
        buf.resize(static_cast<std::size_t>(_bw * _bh * 4) + kTileAlign / sizeof(float));
        ClearRow(TileBuffer(i), _bw * _bh, _f.attachments[i].blend);
    }
    MarkBuffersIdentity();
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i)
        _buffer[i] = _f.attachments[i].bound ? TileBuffer(i) : nullptr;
    if (!_f.subset) {
        // Frames over every pixel write to every row and stage whole buffers: they keep no row
        // marks, and the next subset tile clears the whole buffers again.
        _scratch.cleanW = -1;
        _rowDirty = nullptr;
        return;
    }
    _scratch.cleanW = _bw;
    _scratch.cleanH = _bh;
    _scratch.rowDirty.assign(static_cast<std::size_t>(_bh), 0);
    _rowDirty = _scratch.rowDirty.data();
}

void TileWorker::TouchFirst(int i)
{
    _touched |= 1u << i;
    if (!_inStaging)
        return;
    const AttachmentState& att = _f.attachments[i];
    for (int ly = 0; ly < _bh; ++ly)
        ClearRow(_buffer[i] + static_cast<std::size_t>(ly * _pitch) * 4, _bw, att.blend);
}

void TileWorker::MarkBuffersIdentity()
{
    _scratch.identityW = _bw;
    _scratch.identityH = _bh;
    _scratch.identityBuffers = 0;
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        _scratch.identityBlend[i] = _f.attachments[i].bound ? _f.attachments[i].blend : -1;
        if (_f.attachments[i].bound)
            _scratch.identityBuffers |= 1u << i;
    }
}

void TileWorker::ClearRow(float* row, int pixels, int blend)
{
    const std::size_t n = static_cast<std::size_t>(pixels) * 4;
    if (blend == 0) {
        // Added attachments start at +0.0, all zero bits: memset clears in wide stores.
        std::memset(row, 0, n * sizeof(float));
        return;
    }
    std::fill(row, row + n, Identity(blend));
}

namespace {
std::atomic<bool> gFootprintSplats{true};
}

void TileWorker::SetFootprintSplats(bool on)
{
    gFootprintSplats.store(on, std::memory_order_relaxed);
}

void TileWorker::Splat(int index, float sx, float sy, const float* v)
{
    const AttachmentState& att = _f.attachments[index];
    if (!std::isfinite(sx) || !std::isfinite(sy))
        return;
    if (att.blend == 0 && att.filter && _f.tableOk) {
        const float r = _f.radius;
        const int n = _f.tableSize;
        const float step = r / static_cast<float>(n);
        const int px0 = static_cast<int>(std::ceil(std::max(sx - r - 0.5f, -1.0e7f)));
        const int px1 = static_cast<int>(std::floor(std::min(sx + r - 0.5f, 1.0e7f)));
        const int py0 = static_cast<int>(std::ceil(std::max(sy - r - 0.5f, -1.0e7f)));
        const int py1 = static_cast<int>(std::floor(std::min(sy + r - 0.5f, 1.0e7f)));
        if (px1 - px0 < kSplatSpan && py1 - py0 < kSplatSpan && gFootprintSplats.load(std::memory_order_relaxed)) {
            SplatFootprint(index, sx, sy, v, px0, px1, py0, py1);
            return;
        }
        for (int py = py0; py <= py1; ++py) {
            const float dy = std::fabs(static_cast<float>(py) + 0.5f - sy);
            if (dy >= r)
                continue;
            const int i = std::min(n - 1, static_cast<int>(dy / step + 0.5f));
            for (int px = px0; px <= px1; ++px) {
                const float dx = std::fabs(static_cast<float>(px) + 0.5f - sx);
                if (dx >= r)
                    continue;
                const int j = std::min(n - 1, static_cast<int>(dx / step + 0.5f));
                const float w = _f.table[static_cast<std::size_t>(i * n + j)];
                if (w == 0.0f)
                    continue;
                const float wv[4] = {v[0] * w, v[1] * w, v[2] * w, v[3] * w};
                SplatPixel(index, px, py, wv);
            }
        }
        return;
    }
    if (std::fabs(sx) > 1.0e7f || std::fabs(sy) > 1.0e7f)
        return;
    SplatPixel(index, static_cast<int>(std::floor(sx)), static_cast<int>(std::floor(sy)), v);
}

// An added sample spread over a footprint of at most kSplatSpan pixels a side: the weights'
// columns found once for all its rows, and the pixels that lie in the tile's buffer added to it
// directly. Each pixel gets the very product and addition the general loop gives it (the table's
// weight times each component, then one IEEE addition), so pictures do not change.
void TileWorker::SplatFootprint(int index, float sx, float sy, const float* v, int px0, int px1, int py0, int py1)
{
    const AttachmentState& att = _f.attachments[index];
    const float r = _f.radius;
    const int n = _f.tableSize;
    const float step = r / static_cast<float>(n);
    int colX[kSplatSpan];
    int colJ[kSplatSpan];
    int cols = 0;
    for (int px = px0; px <= px1; ++px) {
        const float dx = std::fabs(static_cast<float>(px) + 0.5f - sx);
        if (dx >= r)
            continue;
        colX[cols] = px;
        colJ[cols] = std::min(n - 1, static_cast<int>(dx / step + 0.5f));
        ++cols;
    }
    if (cols == 0)
        return;
    // The columns that lie in the picture and in the tile's buffer: the same for every row.
    const bool colsInside = colX[0] >= 0 && colX[cols - 1] < att.width && colX[0] - _bx0 >= 0 && colX[cols - 1] - _bx0 < _bw;
#if defined(__SSE__)
    const __m128 value = _mm_loadu_ps(v);
#endif
    const float* table = _f.table.data();
    for (int py = py0; py <= py1; ++py) {
        const float dy = std::fabs(static_cast<float>(py) + 0.5f - sy);
        if (dy >= r)
            continue;
        const float* weights = table + static_cast<std::size_t>(std::min(n - 1, static_cast<int>(dy / step + 0.5f)) * n);
        const int ly = py - _by0;
        if (!colsInside || py < 0 || py >= att.height || ly < 0 || ly >= _bh) {
            for (int c = 0; c < cols; ++c) {
                const float w = weights[colJ[c]];
                if (w == 0.0f)
                    continue;
                const float wv[4] = {v[0] * w, v[1] * w, v[2] * w, v[3] * w};
                SplatPixel(index, colX[c], py, wv);
            }
            continue;
        }
        float w[kSplatSpan];
        bool any = false;
        for (int c = 0; c < cols; ++c) {
            w[c] = weights[colJ[c]];
            any |= w[c] != 0.0f;
        }
        if (!any)
            continue;
        Touch(index);
        if (_rowDirty)
            _rowDirty[ly] = 1;
        float* d = _buffer[index] + static_cast<std::size_t>(ly * _pitch + (colX[0] - _bx0)) * 4;
        for (int c = 0; c < cols; ++c) {
            // The columns within the radius are consecutive: the distance grows both ways.
            float* p = d + static_cast<std::size_t>(c) * 4;
#if defined(__SSE__)
            // A zero weight leaves the pixel as it was (not even -0 + 0): selected, not branched
            // on, as the filter's zero crossings fall anywhere.
            const __m128 weight = _mm_set1_ps(w[c]);
            const __m128 keep = _mm_cmpeq_ps(weight, _mm_setzero_ps());
            const __m128 old = _mm_loadu_ps(p);
            const __m128 sum = _mm_add_ps(old, _mm_mul_ps(value, weight));
            _mm_storeu_ps(p, _mm_or_ps(_mm_and_ps(keep, old), _mm_andnot_ps(keep, sum)));
#else
            if (w[c] == 0.0f)
                continue;
            const float wv[4] = {v[0] * w[c], v[1] * w[c], v[2] * w[c], v[3] * w[c]};
            for (int k = 0; k < 4; ++k)
                p[k] += wv[k];
#endif
        }
    }
}

void TileWorker::SplatPixel(int index, int x, int y, const float* v)
{
    const AttachmentState& att = _f.attachments[index];
    if (x < 0 || y < 0 || x >= att.width || y >= att.height)
        return;
    const int lx = x - _bx0, ly = y - _by0;
    if (lx >= 0 && ly >= 0 && lx < _bw && ly < _bh) {
        Touch(index);
        Blend(att.blend, _buffer[index] + static_cast<std::size_t>((ly * _pitch + lx) * 4), v);
        if (_rowDirty)
            _rowDirty[ly] = 1;
        return;
    }
    Deferred d{index, x, y, {v[0], v[1], v[2], v[3]}};
    _deferred->push_back(d);
}

void TileWorker::FlushTileBuffers()
{
    if (_inStaging) {
        // The samples are in staging already, on rows the tile cleared there when it first added
        // to the attachment.
        for (int b = 0; b < _f.boundCount; ++b)
            if (_touched >> _f.bound[b] & 1u)
                std::memset(_f.StagedRows(_f.bound[b], _tileIndex), 1, static_cast<std::size_t>(_y1 - _y0));
        return;
    }
    // A buffer the tile added nothing to holds the identity: it is not staged, and stays clean.
    _scratch.identityBuffers &= ~_touched;
    bool streamed = false;
    for (int ly = 0; ly < _bh; ++ly) {
        const int y = _by0 + ly;
        const bool interiorRow = y >= _y0 && y < _y1;
        const char dirty = _rowDirty ? _rowDirty[ly] : 1;
        for (int b = 0; b < _f.boundCount; ++b) {
            const int i = _f.bound[b];
            if (!(_touched >> i & 1u))
                continue;
            if (interiorRow)
                _f.StagedRows(i, _tileIndex)[y - _y0] = dirty;
            if (!dirty)
                continue;
            const AttachmentState& att = _f.attachments[i];
            const float id = Identity(att.blend);
            const int stagingW = att.sx1 - att.sx0;
            if (_f.apron == 0 && y < att.height && _x1 <= att.width) {
                // Without an apron the buffer is exactly the tile: each row goes to staging whole.
                float* dst = att.staging + static_cast<std::size_t>(((y - att.sy0) * stagingW + (_x0 - att.sx0)) * 4);
                const float* src = TileBuffer(i) + static_cast<std::size_t>(ly * _bw * 4);
#if defined(__SSE__)
                // Staging is read only after every tile is done, by then long out of the cache:
                // streaming stores spare reading each of its lines in before overwriting it.
                // Pixels are 16 bytes and staging rows start on pixels, so dst is aligned.
                if (_f.streamStaging) {
                    StreamPixels(dst, src, _bw);
                    streamed = true;
                    continue;
                }
#endif
                std::memcpy(dst, src, static_cast<std::size_t>(_bw) * 16);
                continue;
            }
            for (int lx = 0; lx < _bw; ++lx) {
                const float* v = TileBuffer(i) + static_cast<std::size_t>((ly * _bw + lx) * 4);
                const int x = _bx0 + lx;
                if (x < 0 || y < 0 || x >= att.width || y >= att.height)
                    continue;
                const bool interior = x >= _x0 && x < _x1 && interiorRow;
                if (interior) {
                    // Only this tile writes its own pixels during the parallel phase.
                    float* dst = att.staging + static_cast<std::size_t>(((y - att.sy0) * stagingW + (x - att.sx0)) * 4);
                    std::memcpy(dst, v, 16);
                } else if (v[0] != id || v[1] != id || v[2] != id || v[3] != id) {
                    _deferred->push_back(Deferred{i, x, y, {v[0], v[1], v[2], v[3]}});
                }
            }
        }
    }
#if defined(__SSE__)
    if (streamed)
        _mm_sfence(); // the streaming stores are visible before the worker takes its next task
#endif
}

}
