// What a batch reads at its hits: the incoming rays' and hits' built-ins, the attributes at the hit
// with the vertex stage, and the prefetches ahead of a batch that reads through an index.

#include "ir/Operands.h"
#include "rt/TileWorker.h"

#include "ir/Lowering.h"
#include "rt/RayRange.h"
#include "rt/TextureSampler.h"
#include "rt/Transpose4.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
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

// The 512-bit steps of a batch's hit inputs are used where the processor has them (the default).
std::atomic<bool> gWideHitSteps{true};
// Supporting faces' answers are read from the hit tables' records where they keep them (the default).
std::atomic<bool> gRecordedFaceAnswers{true};

// The binding's buffers as they lie, or nothing when it does not name readable float vertices.
std::optional<BufferFetch> Check(const api::AttributeBinding& b)
{
    const std::size_t ib = b.indexType == BK_UNSIGNED_INT ? 4 : b.indexType == BK_UNSIGNED_SHORT ? 2 : b.indexType == BK_UNSIGNED_BYTE ? 1 : 0;
    if (b.source != api::AttributeBinding::Source::Buffer || !b.vertices || !b.indices || b.vertices->deleted || b.indices->deleted
        || b.type != BK_FLOAT || b.size < 1 || b.size > 4 || b.offset < 0 || b.indexOffset < 0 || b.stride < 0 || b.indexStride < 0 || !ib)
        return std::nullopt;
    return BufferFetch{b.indices->storage.Data(),
                       b.indices->storage.Size(),
                       ib,
                       b.indexStride ? static_cast<std::size_t>(b.indexStride) : ib,
                       static_cast<std::size_t>(b.indexOffset),
                       b.vertices->storage.Data(),
                       b.vertices->storage.Size(),
                       b.stride ? static_cast<std::size_t>(b.stride) : static_cast<std::size_t>(b.size) * 4,
                       static_cast<std::size_t>(b.offset),
                       b.size};
}

inline QuadI LoadQuadI(const std::int32_t* lanes)
{
    QuadI v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
}

// Normalize3 on four lanes at once: the same operations, so the same bits in every lane.
[[gnu::always_inline]] inline void Normalize4(Quad v[3])
{
    Quad l = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
#if defined(__SSE__)
    l = reinterpret_cast<Quad>(_mm_sqrt_ps(reinterpret_cast<__m128>(l)));
#else
    for (int i = 0; i < 4; ++i)
        l[i] = std::sqrt(l[i]);
#endif
    const QuadI positive = l > 0.0f;
    for (int c = 0; c < 3; ++c)
        v[c] = positive ? v[c] / l : v[c];
}

// Lanes [0, count) of a row: a block for a whole row, else lane by lane (a copy of a size known
// only at run time would be a library call).
inline void CopyLanes(void* to, const void* from, int count)
{
    if (count == kLanes) {
        std::memcpy(to, from, kLanes * sizeof(std::uint32_t));
        return;
    }
    auto* t = static_cast<AliasWord*>(to);
    const auto* f = static_cast<const AliasWord*>(from);
    for (int k = 0; k < count; ++k)
        t[k] = f[k];
}
}

// Asks the memory for what shading the rays [from, to) of _order will read first where it reads
// through an index: the first index of each hit triangle without a table that serves the batch
// (in the scene's mesh and in the attribute buffers the target program fetches from), or with
// `dependent` the corners' vertices those indices name. Only hints: nothing the shading computes
// depends on them.
void TileWorker::Prefetch(std::size_t from, std::size_t to, bool dependent)
{
    // The first look at a batch notes whether any of its hits reads through an index; the
    // second (dependent) look, a few batches later, has nothing to do without one.
    if (_throughIndex.size() <= from)
        _throughIndex.resize(std::max(from + 1, kChunk), 0);
    if (dependent && !_throughIndex[from])
        return;
    _throughIndex[from] = 0;
    if (from >= to)
        return;
    // A batch has one target.
    const PrimState& ps = _f.prims[_targets[_order[from]]];
    const bool fetches = ps.program->vertexEntry >= 0 && ps.program->readsVaryings;
    // The scene's mesh is read only for the geometric normal.
    const bool normals = ps.program->Uses(Builtin::GeometricNormal) || ps.program->Uses(Builtin::FrontFacing);
    if (!fetches && !normals)
        return;
    // A batch's hits are nearly always on one primitive of one instance with a table, which
    // leaves nothing to ask for: where its first and last rays hit the same such primitive, the
    // lanes between are taken to as well and not visited (their hits are read again shortly, and
    // these are hints).
    {
        const Hit& a = _hits[_order[from]];
        const Hit& b = _hits[_order[to - 1]];
        if (a.hit && b.hit && a.instance == b.instance && a.primitive == b.primitive
            && TableFor(_f.prims[a.primitive], *ps.program, fetches, a))
            return;
    }
    // Otherwise its table is looked up once for each run of lanes that share one.
    const Instance* lastInstance = nullptr;
    std::uint32_t lastPrimitive = 0;
    const HitTable* table = nullptr;
    for (std::size_t o = from; o < to; ++o) {
        const std::size_t idx = _order[o];
        const Hit& h = _hits[idx];
        if (!h.hit)
            continue;
        const PrimState& hp = _f.prims[h.primitive];
        if (h.instance != lastInstance || h.primitive != lastPrimitive) {
            lastInstance = h.instance;
            lastPrimitive = h.primitive;
            table = TableFor(hp, *ps.program, fetches, h);
        }
        // A record has no index to wait for: shading asks for all its lanes' records at once and
        // their misses overlap. Asked for here as well, a batch's lanes fill the core's queue of
        // misses and the prefetches themselves wait: measured, that cost more than it saved.
        if (table)
            continue;
        _throughIndex[from] = 1;
        const std::size_t t = static_cast<std::size_t>(h.triangle) * 3;
        const Mesh* m = normals ? h.instance->mesh.get() : nullptr;
        if (m && t + 2 < m->indices.size()) {
            if (!dependent) {
                __builtin_prefetch(&m->indices[t]);
            } else {
                for (int c = 0; c < 3; ++c) {
                    const std::size_t v = static_cast<std::size_t>(m->indices[t + static_cast<std::size_t>(c)]) * 3;
                    if (v < m->vertices.size())
                        __builtin_prefetch(&m->vertices[v]);
                }
            }
        }
        if (!fetches)
            continue;
        if (_aheadProgram != ps.program || _aheadPrim != &hp) {
            _aheadProgram = ps.program;
            _aheadPrim = &hp;
            _ahead.clear();
            for (std::size_t ai = 0; ai < ps.program->attributes.size(); ++ai) {
                if (!(*ps.attributesUsed)[ai])
                    continue;
                const api::AttributeBinding* b = AttributeOf(hp, ps.program->attributes[ai].slot.name);
                if (const std::optional<BufferFetch> f = b ? Check(*b) : std::nullopt)
                    _ahead.push_back(*f);
            }
        }
        for (const BufferFetch& f : _ahead) {
            if (dependent)
                f.PrefetchVertices(h.triangle);
            else
                f.PrefetchIndices(h.triangle);
        }
    }
}

#if defined(__x86_64__)
namespace {

// Normalize4 on sixteen lanes: the same operations, so the same bits.
__attribute__((target("avx512f"))) inline void Normalize16(__m512 v[3])
{
    constexpr int kExact = _MM_FROUND_CUR_DIRECTION;
    const __m512 l = _mm512_maskz_add_round_ps(0xffff,
                                               _mm512_maskz_add_round_ps(0xffff, _mm512_maskz_mul_round_ps(0xffff, v[0], v[0], kExact),
                                                                         _mm512_maskz_mul_round_ps(0xffff, v[1], v[1], kExact), kExact),
                                               _mm512_maskz_mul_round_ps(0xffff, v[2], v[2], kExact), kExact);
    const __m512 length = _mm512_maskz_sqrt_round_ps(0xffff, l, kExact);
    const __mmask16 positive = _mm512_cmp_ps_mask(length, _mm512_setzero_ps(), _CMP_GT_OQ);
    for (int c = 0; c < 3; ++c)
        v[c] = _mm512_mask_div_round_ps(v[c], positive, v[c], length, kExact);
}

__attribute__((target("avx512f"))) inline __m512 Mul16(__m512 a, __m512 b)
{
    return _mm512_maskz_mul_round_ps(0xffff, a, b, _MM_FROUND_CUR_DIRECTION);
}

__attribute__((target("avx512f"))) inline __m512 Add16(__m512 a, __m512 b)
{
    return _mm512_maskz_add_round_ps(0xffff, a, b, _MM_FROUND_CUR_DIRECTION);
}

// The lanes of `lanes` whose hit is on `primitive`.
__attribute__((target("avx512f"))) inline std::uint32_t SamePrimitiveLanesAvx512(const HitRows& rows, std::uint32_t lanes, std::uint32_t primitive)
{
    return _mm512_mask_cmpeq_epi32_mask(static_cast<__mmask16>(lanes), _mm512_load_si512(rows.primitive),
                                        _mm512_set1_epi32(static_cast<int>(primitive)));
}

// The word at byte `at` of the hits of the lanes `lo` (lanes 0-7) and `hi` (8-15), whose records
// lie at p0 and p1, into `to`; zeros on the other lanes.
__attribute__((target("avx512f"))) inline void HitWords(__m512i p0, __m512i p1, __mmask8 lo, __mmask8 hi, std::size_t at, void* to)
{
    const __m512i offset = _mm512_set1_epi64(static_cast<long long>(at));
    const __m256i a = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), lo, _mm512_add_epi64(p0, offset), nullptr, 1);
    const __m256i b = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), hi, _mm512_add_epi64(p1, offset), nullptr, 1);
    _mm256_store_si256(static_cast<__m256i*>(to), a);
    _mm256_store_si256(static_cast<__m256i*>(to) + 1, b);
}

// TakeHitRows on all sixteen lanes. The hits of a batch that is one packet lie one after the
// other, two a line: their records are loaded as they lie and turned into rows in registers.
// Other batches' rows are two gathers each through the lanes' pointers.
__attribute__((target("avx512f"))) void HitRowsAvx512(const Hit* const* hits, std::uint32_t hitBits, HitRows& rows)
{
    const auto lo = static_cast<__mmask8>(hitBits), hi = static_cast<__mmask8>(hitBits >> 8);
    const __m512i p0 = _mm512_maskz_loadu_epi64(lo, hits), p1 = _mm512_maskz_loadu_epi64(hi, hits + 8);
    const __m512i first = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(hits[__builtin_ctz(hitBits)])));
    constexpr long long kHit = sizeof(Hit);
    const __m512i step = _mm512_setr_epi64(0, kHit, 2 * kHit, 3 * kHit, 4 * kHit, 5 * kHit, 6 * kHit, 7 * kHit);
    const __m512i at0 = _mm512_add_epi64(_mm512_sub_epi64(first, _mm512_set1_epi64(kHit * __builtin_ctz(hitBits))), step);
    const __m512i at1 = _mm512_add_epi64(at0, _mm512_set1_epi64(8 * kHit));
    __m512i i0, i1;
    if (_mm512_mask_cmpeq_epi64_mask(lo, p0, at0) == lo && _mm512_mask_cmpeq_epi64_mask(hi, p1, at1) == hi) {
        // Hit k at h + k for every hit lane k; only those are read, the rest load as zeros. A pair
        // of lanes without a hit is zeros without a load: its address may lie past the hits.
        const std::uintptr_t h = reinterpret_cast<std::uintptr_t>(hits[__builtin_ctz(hitBits)]) - sizeof(Hit) * __builtin_ctz(hitBits);
        __m512i l[8];
        for (int j = 0; j < 8; ++j) {
            const std::uint32_t pair = hitBits >> (2 * j);
            if ((pair & 3u) == 0) {
                l[j] = _mm512_setzero_si512();
                continue;
            }
            const auto words = static_cast<__mmask16>(((pair & 1u) ? 0x00FFu : 0u) | ((pair & 2u) ? 0xFF00u : 0u));
            l[j] = _mm512_maskz_loadu_epi32(words, reinterpret_cast<const void*>(h + 2 * sizeof(Hit) * static_cast<std::size_t>(j)));
        }
        // Register m (of b: words 0-3, of c: words 4-7) holds in quarter q those of hit 4q + m.
        __m512i b[4], c[4];
        for (int half = 0; half < 2; ++half) {
            const __m512i p = _mm512_maskz_shuffle_i32x4(0xFFFF, l[half], l[half + 2], 0x88);
            const __m512i q = _mm512_maskz_shuffle_i32x4(0xFFFF, l[half + 4], l[half + 6], 0x88);
            const __m512i pp = _mm512_maskz_shuffle_i32x4(0xFFFF, l[half], l[half + 2], 0xDD);
            const __m512i qq = _mm512_maskz_shuffle_i32x4(0xFFFF, l[half + 4], l[half + 6], 0xDD);
            b[2 * half] = _mm512_maskz_shuffle_i32x4(0xFFFF, p, q, 0x88);
            b[2 * half + 1] = _mm512_maskz_shuffle_i32x4(0xFFFF, p, q, 0xDD);
            c[2 * half] = _mm512_maskz_shuffle_i32x4(0xFFFF, pp, qq, 0x88);
            c[2 * half + 1] = _mm512_maskz_shuffle_i32x4(0xFFFF, pp, qq, 0xDD);
        }
        __m512i w[4], x[4];
        Transpose4(b, w);
        Transpose4(c, x);
        _mm512_store_si512(rows.t, w[1]);
        _mm512_store_si512(rows.u, w[2]);
        _mm512_store_si512(rows.v, w[3]);
        _mm512_store_si512(rows.primitive, x[0]);
        _mm512_store_si512(rows.triangle, x[1]);
        // The address's halves back together: lanes 4q, 4q + 1 of quarter q, then 4q + 2, 4q + 3.
        const __m512i y = _mm512_maskz_unpacklo_epi32(0xFFFF, x[2], x[3]), z = _mm512_maskz_unpackhi_epi32(0xFFFF, x[2], x[3]);
        i0 = _mm512_permutex2var_epi64(y, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), z);
        i1 = _mm512_permutex2var_epi64(y, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), z);
    } else {
        HitWords(p0, p1, lo, hi, offsetof(Hit, t), rows.t);
        HitWords(p0, p1, lo, hi, offsetof(Hit, u), rows.u);
        HitWords(p0, p1, lo, hi, offsetof(Hit, v), rows.v);
        HitWords(p0, p1, lo, hi, offsetof(Hit, primitive), rows.primitive);
        HitWords(p0, p1, lo, hi, offsetof(Hit, triangle), rows.triangle);
        const __m512i at = _mm512_set1_epi64(static_cast<long long>(offsetof(Hit, instance)));
        i0 = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), lo, _mm512_add_epi64(p0, at), nullptr, 1);
        i1 = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), hi, _mm512_add_epi64(p1, at), nullptr, 1);
    }
    _mm512_store_si512(rows.instance, i0);
    _mm512_store_si512(rows.instance + 8, i1);
    rows.bits = hitBits;
    const int firstHit = __builtin_ctz(hitBits);
    const __m512i instance = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(rows.instance[firstHit])));
    rows.oneInstance = _mm512_mask_cmpeq_epi64_mask(lo, i0, instance) == lo && _mm512_mask_cmpeq_epi64_mask(hi, i1, instance) == hi;
    rows.onePrimitive = SamePrimitiveLanesAvx512(rows, hitBits, rows.primitive[firstHit]) == hitBits;
}

__attribute__((target("avx512f"))) void ZeroRowsAvx512(float (&rows)[3][kLanes])
{
    for (auto& row : rows)
        _mm512_store_ps(row, _mm512_setzero_ps());
}

// A matrix entry on every lane as the four-lane steps take a shared instance's: added to zero.
__attribute__((target("avx512f"))) inline __m512 Entry16(float e)
{
    return _mm512_set1_ps(0.0f + e);
}

// The geometric normals and facing of SetRayInputs on all sixteen lanes, for hit lanes all on
// `inst`: per lane the operations of its four-lane steps in their order (products and sums
// rounded one by one, never fused), so the same bits; lanes without a hit get (0, 0, 0) and
// back-facing.
__attribute__((target("avx512f"))) void GeometricNormalsAvx512(const Instance& inst, const float (&wound)[3][kLanes], const float (&dir)[3][kLanes],
                                                              std::uint32_t hitBits, float (&ng)[3][kLanes], std::int32_t (&facing)[kLanes])
{
    const auto hit = static_cast<__mmask16>(hitBits);
    const __m512 wn[3] = {_mm512_load_ps(wound[0]), _mm512_load_ps(wound[1]), _mm512_load_ps(wound[2])};
    const float* nm = inst.normalMatrix;
    __m512 n[3];
    for (int r = 0; r < 3; ++r) {
        n[r] = Add16(Add16(Mul16(Entry16(nm[r]), wn[0]), Mul16(Entry16(nm[3 + r]), wn[1])), Mul16(Entry16(nm[6 + r]), wn[2]));
        if (inst.flipNormal)
            n[r] = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(n[r]), _mm512_set1_epi32(static_cast<int>(0x80000000u))));
    }
    Normalize16(n);
    for (int c = 0; c < 3; ++c) {
        n[c] = _mm512_maskz_mov_ps(hit, n[c]);
        _mm512_store_ps(ng[c], n[c]);
    }
    const __m512 d[3] = {_mm512_load_ps(dir[0]), _mm512_load_ps(dir[1]), _mm512_load_ps(dir[2])};
    const __m512 dot = Add16(Add16(Mul16(n[0], d[0]), Mul16(n[1], d[1])), Mul16(n[2], d[2]));
    const __mmask16 front = _mm512_mask_cmp_ps_mask(hit, dot, _mm512_setzero_ps(), _CMP_LT_OQ);
    _mm512_store_si512(facing, _mm512_maskz_mov_epi32(front, _mm512_set1_epi32(-1)));
}

}
#endif

namespace {

// Three rows of sixteen lanes zeroed: a register a row where the processor has 512-bit ones (a
// zeroed declaration or memset of this size is a string store, slow to start, in every batch).
void ZeroRows(float (&rows)[3][kLanes])
{
#if defined(__x86_64__)
    if (PackRows) {
        ZeroRowsAvx512(rows);
        return;
    }
#endif
    std::memset(rows, 0, sizeof rows);
}

}

const HitRows* TileWorker::RowsFor(std::uint32_t bits) const
{
    return _hitRows.taken && _hitRows.bits == bits ? &_hitRows : nullptr;
}

void TileWorker::TakeHitRows(const Hit* const* hits, std::uint32_t hitBits)
{
    _hitRows.taken = false;
#if defined(__x86_64__)
    // Batches without a hit (misses, shadows) read no hit rows.
    if (hitBits && PackRows && gWideHitSteps.load(std::memory_order_relaxed) && WidePacketHits()) {
        HitRowsAvx512(hits, hitBits, _hitRows);
        _hitRows.taken = true;
    }
#else
    (void)hits;
    (void)hitBits;
#endif
}

// The built-ins of the incoming rays and their hits on the batch's lanes, each only where the
// program names it, a register row at a time; `hitBits` are the lanes with a hit.
void TileWorker::SetRayInputs(vm::Frame& fr, std::uint32_t target, const Hit* const* hits, std::uint32_t hitBits)
{
    const vm::Program& prog = fr.Code();
    const auto at = [&](Builtin b) { return prog.Uses(b) ? prog.builtins[static_cast<int>(b)] : -1; };
    const int fragCoord = at(Builtin::FragCoord), origin = at(Builtin::RayOrigin), direction = at(Builtin::RayDirection);
    const int tmin = at(Builtin::RayTMin), depth = at(Builtin::RayDepth), kind = at(Builtin::InvocationKind);
    const int self = at(Builtin::ThisPrimitive), hitPrim = at(Builtin::HitPrimitive), distance = at(Builtin::HitDistance);
    const int bary = at(Builtin::Barycentrics), position = at(Builtin::HitPosition), normal = at(Builtin::GeometricNormal);
    const int front = at(Builtin::FrontFacing);
    const int count = _lanes.count;
    if (fragCoord >= 0)
        for (int k = 0; k < count; ++k) {
            const RayPacket& p = *_laneRay[k];
            const int j = _laneRayLane[k];
            // FloorToInt is floor within the clamp; NaN goes to the same integer either way.
            fr[fragCoord].i[k] = FloorToInt(std::clamp(p.sample[0][j], -1.0e9f, 1.0e9f));
            fr[fragCoord + 1].i[k] = FloorToInt(std::clamp(p.sample[1][j], -1.0e9f, 1.0e9f));
        }
    // Origin and direction: wanted as such, or for the hit position, the normal or the facing.
    // Wanted only as such (rays without hit built-ins: misses, shadows), straight into their
    // registers; otherwise into rows whose lanes past a short batch are zeroed, since four-lane
    // steps read them and drop what they give.
    static constexpr std::size_t kOrg[3] = {BEAMKIT_RAY_WORD(rh.ray.org_x), BEAMKIT_RAY_WORD(rh.ray.org_y), BEAMKIT_RAY_WORD(rh.ray.org_z)};
    static constexpr std::size_t kDir[3] = {BEAMKIT_RAY_WORD(rh.ray.dir_x), BEAMKIT_RAY_WORD(rh.ray.dir_y), BEAMKIT_RAY_WORD(rh.ray.dir_z)};
    const bool orgRows = position >= 0;
    const bool dirRows = position >= 0 || normal >= 0 || front >= 0;
    alignas(64) float org[3][kLanes], dir[3][kLanes];
    if (count < kLanes) {
        if (orgRows)
            ZeroRows(org);
        if (dirRows)
            ZeroRows(dir);
    }
    for (int c = 0; c < 3; ++c) {
        if (orgRows)
            _lanes.Copy(reinterpret_cast<std::uint32_t*>(org[c]), _lanes.ray, kOrg[c]);
        if (dirRows)
            _lanes.Copy(reinterpret_cast<std::uint32_t*>(dir[c]), _lanes.ray, kDir[c]);
        if (origin >= 0) {
            if (orgRows)
                CopyLanes(fr[origin + c].f, org[c], count);
            else
                _lanes.Copy(fr[origin + c].u, _lanes.ray, kOrg[c]);
        }
        if (direction >= 0) {
            if (dirRows)
                CopyLanes(fr[direction + c].f, dir[c], count);
            else
                _lanes.Copy(fr[direction + c].u, _lanes.ray, kDir[c]);
        }
    }
    if (tmin >= 0)
        _lanes.Copy(fr[tmin].u, _lanes.ray, BEAMKIT_RAY_WORD(tmin));
    if (depth >= 0)
        _lanes.Copy(fr[depth].u, _lanes.ray, BEAMKIT_RAY_WORD(depth));
    if (kind >= 0)
        CopyLanes(fr[kind].i, _laneKind, count);
    if (self >= 0)
        for (int k = 0; k < count; ++k)
            fr[self].i[k] = static_cast<std::int32_t>(target);
    // Nothing of the hits wanted (most batches: misses and shadows): their records stay unread.
    if (hitPrim < 0 && distance < 0 && bary < 0 && position < 0 && normal < 0 && front < 0)
        return;
    // Each lane's hit read once into rows; lanes without a hit (and past the batch) read as a miss
    // with all zeros, which is what every built-in below gives them.
    // The hit lanes are found first and only they are visited: hits and misses mix within a
    // batch, and a branch per lane on which it is mispredicts.
    // The batch's hit rows where they were taken; else read here, lane by lane.
    const HitRows* rows = RowsFor(hitBits);
    alignas(16) float hitRows[3][kLanes];
    alignas(16) std::int32_t hitPrimitiveRow[kLanes], hitLane[kLanes] = {};
    const float* hitT = _hitRows.t;
    const float* hitU = _hitRows.u;
    const float* hitV = _hitRows.v;
    const std::int32_t* hitPrimitive = reinterpret_cast<const std::int32_t*>(_hitRows.primitive);
    for (std::uint32_t rest = hitBits; rest; rest &= rest - 1)
        hitLane[__builtin_ctz(rest)] = -1;
    if (!rows) {
        std::memset(hitRows, 0, sizeof hitRows);
        std::memset(hitPrimitiveRow, 0, sizeof hitPrimitiveRow);
        for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
            const int k = __builtin_ctz(rest);
            const Hit& h = *hits[k];
            hitRows[0][k] = h.t;
            hitRows[1][k] = h.u;
            hitRows[2][k] = h.v;
            hitPrimitiveRow[k] = static_cast<std::int32_t>(h.primitive);
        }
        hitT = hitRows[0];
        hitU = hitRows[1];
        hitV = hitRows[2];
        hitPrimitive = hitPrimitiveRow;
    }
    if (hitPrim >= 0)
        CopyLanes(fr[hitPrim].i, hitPrimitive, count);
    if (distance >= 0)
        CopyLanes(fr[distance].f, hitT, count);
    if (bary >= 0) {
        CopyLanes(fr[bary].f, hitU, count);
        CopyLanes(fr[bary + 1].f, hitV, count);
    }
    if (position >= 0) {
        // org + dir * t four lanes at a time: the same two operations as one lane at a time.
        alignas(16) float p[3][kLanes];
        for (int g = 0; g < count; g += 4) {
            const QuadI hit = LoadQuadI(hitLane + g);
            const Quad t = LoadQuad(hitT + g);
            for (int c = 0; c < 3; ++c) {
                const Quad v = LoadQuad(org[c] + g) + LoadQuad(dir[c] + g) * t;
                const Quad kept = hit ? v : Quad{};
                std::memcpy(p[c] + g, &kept, sizeof kept);
            }
        }
        for (int c = 0; c < 3; ++c)
            CopyLanes(fr[position + c].f, p[c], count);
    }
    if (normal < 0 && front < 0)
        return;
    // Every lane's winding normal is read (from its primitive's table) or its corners are, before
    // any is used: the lanes' misses overlap instead of each waiting behind the arithmetic of the
    // lane before. A batch's hits are nearly always on one instance: its matrix is then taken once.
    alignas(64) float wound[3][kLanes];
    ZeroRows(wound);
    float corners[kLanes][3][3];
    std::uint32_t fromMesh = 0;
    const Instance* instance = hitBits ? hits[__builtin_ctz(hitBits)]->instance : nullptr;
    bool oneInstance = true;
    bool onePrimitive = true;
    const std::uint32_t firstPrimitive = hitBits ? hits[__builtin_ctz(hitBits)]->primitive : 0;
    if (rows) {
        oneInstance = _hitRows.oneInstance;
        onePrimitive = _hitRows.onePrimitive;
    } else {
        for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
            const Hit& h = *hits[__builtin_ctz(rest)];
            oneInstance &= h.instance == instance;
            onePrimitive &= h.primitive == firstPrimitive;
        }
    }
    // Nearly always: one primitive of one instance, whose table is looked up once.
    const HitTable* oneTable = nullptr;
    if (hitBits && oneInstance && onePrimitive) {
        const HitTable* table = _f.prims[firstPrimitive].hitTable;
        if (table && table->mesh == instance->mesh.get())
            oneTable = table;
    }
    if (oneTable) {
        for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
            const int k = __builtin_ctz(rest);
            const float* record = oneTable->Record(rows ? _hitRows.triangle[k] : hits[k]->triangle) + HitTable::kNormal;
            // The attributes read the record's last line later, or its corners' rows: their
            // misses overlap this one's and each other's.
            if (oneTable->rows) {
                for (int c = 0; c < 3; ++c)
                    __builtin_prefetch(oneTable->Row(record - HitTable::kNormal, static_cast<std::size_t>(c)));
            } else {
                __builtin_prefetch(record + oneTable->stride - 1);
            }
            wound[0][k] = record[0];
            wound[1][k] = record[1];
            wound[2][k] = record[2];
        }
    } else {
        std::uint32_t lastPrimitive = ~0u;
        const HitTable* table = nullptr;
        for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
            const int k = __builtin_ctz(rest);
            const Hit& h = *hits[k];
            const Mesh& m = *h.instance->mesh;
            if (h.primitive != lastPrimitive) {
                lastPrimitive = h.primitive;
                table = _f.prims[h.primitive].hitTable;
            }
            if (table && table->mesh == &m) {
                const float* record = table->Record(h.triangle) + HitTable::kNormal;
                for (int c = 0; c < 3; ++c)
                    wound[c][k] = record[c];
                continue;
            }
            fromMesh |= 1u << k;
            const std::uint32_t* tri = &m.indices[static_cast<std::size_t>(h.triangle) * 3];
            for (int i = 0; i < 3; ++i)
                std::memcpy(corners[k][i], &m.vertices[static_cast<std::size_t>(tri[i]) * 3], sizeof corners[k][i]);
        }
    }
    for (std::uint32_t rest = fromMesh; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        float n[3];
        WindingNormal(corners[k][0], corners[k][1], corners[k][2], n);
        for (int c = 0; c < 3; ++c)
            wound[c][k] = n[c];
    }
    // Four lanes at a time, each with the operations of Mat3Mul, Normalize3 and Dot3 in their
    // order, so the same bits; lanes without a hit get (0, 0, 0) and back-facing.
    alignas(64) float ng[3][kLanes];
    alignas(64) std::int32_t facing[kLanes];
#if defined(__x86_64__)
    const bool sixteen = PackRows && gWideHitSteps.load(std::memory_order_relaxed) && hitBits && oneInstance;
    if (sixteen)
        GeometricNormalsAvx512(*instance, wound, dir, hitBits, ng, facing);
#else
    constexpr bool sixteen = false;
#endif
    Quad nm[9];
    QuadI flip = {};
    if (!sixteen) {
        for (int e = 0; e < 9; ++e)
            nm[e] = instance && oneInstance ? Quad{} + instance->normalMatrix[e] : Quad{};
        flip = QuadI{} - (instance && oneInstance && instance->flipNormal ? 1 : 0);
    }
    for (int g = 0; g < count && !sixteen; g += 4) {
        if (!((hitBits >> g) & 15u)) {
            // No hit in these four lanes: (0, 0, 0) and back-facing, as the arithmetic gives them.
            for (int c = 0; c < 3; ++c)
                std::memset(ng[c] + g, 0, 4 * sizeof(float));
            std::memset(facing + g, 0, 4 * sizeof(std::int32_t));
            continue;
        }
        const QuadI hit = LoadQuadI(hitLane + g);
        if (!oneInstance)
            for (int i = 0; i < 4; ++i) {
                const bool lane = g + i < count && hits[g + i]->hit;
                for (int e = 0; e < 9; ++e)
                    nm[e][i] = lane ? hits[g + i]->instance->normalMatrix[e] : 0.0f;
                flip[i] = lane && hits[g + i]->instance->flipNormal ? -1 : 0;
            }
        const Quad wn[3] = {LoadQuad(wound[0] + g), LoadQuad(wound[1] + g), LoadQuad(wound[2] + g)};
        Quad n[3];
        for (int r = 0; r < 3; ++r) {
            n[r] = nm[r] * wn[0] + nm[3 + r] * wn[1] + nm[6 + r] * wn[2];
            n[r] = flip ? -n[r] : n[r];
        }
        Normalize4(n);
        for (int c = 0; c < 3; ++c) {
            n[c] = hit ? n[c] : Quad{};
            std::memcpy(ng[c] + g, &n[c], sizeof n[c]);
        }
        const Quad d[3] = {LoadQuad(dir[0] + g), LoadQuad(dir[1] + g), LoadQuad(dir[2] + g)};
        const QuadI f = hit & (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] < 0.0f);
        std::memcpy(facing + g, &f, sizeof f);
    }
    if (normal >= 0)
        for (int c = 0; c < 3; ++c)
            CopyLanes(fr[normal + c].f, ng[c], count);
    if (front >= 0)
        CopyLanes(fr[front].i, facing, count);
}

#if defined(__x86_64__)
namespace {

// The varyings' qualifier steps on all sixteen lanes of a batch whose hit lanes are all on
// `inst`: per lane the operations of the four-lane steps in RunVertexStage, in their order
// (products and sums rounded one by one, never fused), written to the hit lanes only.
__attribute__((target("avx512f"))) void QualifyVaryingsAvx512(vm::Frame& fr, const vm::Program& prog, const Instance& inst, std::uint32_t hitMask)
{
    const auto hit = static_cast<__mmask16>(hitMask);
    for (const vm::Varying& v : prog.varyings) {
        if (v.kind == vm::VaryingKind::Plain || v.slot.count < 3)
            continue;
        float* reg[3] = {fr[v.slot.reg].f, fr[v.slot.reg + 1].f, fr[v.slot.reg + 2].f};
        const __m512 in[3] = {_mm512_load_ps(reg[0]), _mm512_load_ps(reg[1]), _mm512_load_ps(reg[2])};
        __m512 out[3];
        switch (v.kind) {
        case vm::VaryingKind::TransformedNormal: {
            const float* nm = inst.normalMatrix;
            for (int row = 0; row < 3; ++row)
                out[row] = Add16(Add16(Mul16(Entry16(nm[row]), in[0]), Mul16(Entry16(nm[3 + row]), in[1])), Mul16(Entry16(nm[6 + row]), in[2]));
            Normalize16(out);
            break;
        }
        case vm::VaryingKind::Normalized:
            for (int c = 0; c < 3; ++c)
                out[c] = in[c];
            Normalize16(out);
            break;
        case vm::VaryingKind::TransformedPoint: {
            const float* om = inst.objectToWorld;
            for (int row = 0; row < 3; ++row)
                out[row] = Add16(Add16(Add16(Mul16(Entry16(om[row]), in[0]), Mul16(Entry16(om[4 + row]), in[1])), Mul16(Entry16(om[8 + row]), in[2])),
                               Entry16(om[12 + row]));
            break;
        }
        default: {
            const float* om = inst.objectToWorld;
            for (int row = 0; row < 3; ++row)
                out[row] = Add16(Add16(Mul16(Entry16(om[row]), in[0]), Mul16(Entry16(om[4 + row]), in[1])), Mul16(Entry16(om[8 + row]), in[2]));
            break;
        }
        }
        for (int c = 0; c < 3; ++c)
            _mm512_mask_store_ps(reg[c], hit, out[c]);
    }
}

}
#endif

// Attributes at the hit, interpolated from the hit primitive's corners, then the vertex stage
// and the varyings' qualifier steps.
void TileWorker::RunVertexStage(vm::Frame& fr, const PrimState& ps, const Hit* const* hits, std::uint32_t hitMask)
{
    const vm::Program& prog = *ps.program;
    // Lanes without a hit read zeros. With every lane hit, the components a used attribute gets
    // are all written below: only the rest are cleared.
    const bool everyLane = hitMask == kAllLanes;
    for (std::size_t ai = 0; ai < prog.attributes.size(); ++ai) {
        const vm::Slot& slot = prog.attributes[ai].slot;
        const int written = everyLane && (*ps.attributesUsed)[ai] ? std::min(slot.count, 4) : 0;
        for (int c = written; c < slot.count; ++c)
            std::memset(fr[slot.reg + c].f, 0, sizeof fr[slot.reg + c].f);
    }
    const int m = prog.builtins[static_cast<int>(Builtin::TransformMatrix)];
    const int mit = prog.builtins[static_cast<int>(Builtin::TransformMatrixIT)];
    // The lanes of a batch are nearly always hit on one primitive: they go group by group of
    // one hit primitive, whose bindings are resolved once for the group.
    bool foreign = false;
    const HitRows* rows = RowsFor(hitMask);
    for (std::uint32_t rest = hitMask; rest;) {
        const std::uint32_t primitive = hits[__builtin_ctz(rest)]->primitive;
        std::uint32_t group = 0;
#if defined(__x86_64__)
        if (rows)
            group = SamePrimitiveLanesAvx512(_hitRows, rest, primitive);
#endif
        for (std::uint32_t r = rows ? 0 : rest; r; r &= r - 1) {
            const int k = __builtin_ctz(r);
            group |= (hits[k]->primitive == primitive ? 1u : 0u) << k;
        }
        rest &= ~group;
        const PrimState& hp = _f.prims[primitive];
        BindAttributes(prog, hp);
        const HitTable* table = TableFor(hp, prog, true, *hits[__builtin_ctz(group)]);
        // The attributes the table holds are read together, a record once for all of them.
        std::uint32_t recorded = 0;
        for (std::size_t ai = 0; ai < _bindings.size(); ++ai) {
            if (!(*ps.attributesUsed)[ai])
                continue;
            if (table && table->fieldAt[ai] >= 0)
                recorded |= 1u << ai;
            else
                FetchAttribute(_bindings[ai], prog.attributes[ai].slot, hits, group, fr);
        }
        if (recorded)
            FetchRecorded(*table, prog, recorded, hits, rows, group, fr);
        // The vertex stage sees the transform of the primitive it was hit on.
        if (&hp == &ps)
            continue;
        foreign = true;
        for (std::uint32_t r = group; r; r &= r - 1) {
            const int k = __builtin_ctz(r);
            if (prog.Uses(Builtin::TransformMatrix))
                for (int c = 0; c < 16; ++c)
                    fr[m + c].f[k] = hp.transform[c];
            if (prog.Uses(Builtin::TransformMatrixIT))
                for (int c = 0; c < 16; ++c)
                    fr[mit + c].f[k] = hp.transformIT[c];
        }
    }
    fr.SetLiveLanes(hitMask);
    vm::Run(fr, prog.vertexEntry, *this);
    // Four lanes at a time, each with its own hit instance's matrices: the same operations in
    // the same order as one lane at a time, so the same bits, written to the hit lanes only.
    bool qualified = false, normals = false, transforms = false;
    for (const vm::Varying& v : prog.varyings) {
        if (v.kind == vm::VaryingKind::Plain || v.slot.count < 3)
            continue;
        qualified = true;
        normals |= v.kind == vm::VaryingKind::TransformedNormal;
        transforms |= v.kind == vm::VaryingKind::TransformedPoint || v.kind == vm::VaryingKind::TransformedDirection;
    }
    const Instance* any = hits[__builtin_ctz(hitMask)]->instance;
#if defined(__x86_64__)
    // Nearly always every hit lane is on one instance: all sixteen lanes at once.
    if (qualified && PackRows && gWideHitSteps.load(std::memory_order_relaxed)) {
        bool oneInstance = true;
        if (rows)
            oneInstance = _hitRows.oneInstance;
        else
            for (std::uint32_t r = hitMask; r; r &= r - 1)
                oneInstance &= hits[__builtin_ctz(r)]->instance == any;
        if (oneInstance) {
            QualifyVaryingsAvx512(fr, prog, *any, hitMask);
            qualified = false;
        }
    }
#endif
    for (int g = 0; g < kLanes && qualified; g += 4) {
        const std::uint32_t quad = (hitMask >> g) & 15u;
        if (!quad)
            continue;
        const Instance* inst[4];
        bool shared = true;
        for (int i = 0; i < 4; ++i) {
            inst[i] = (quad >> i) & 1u ? hits[g + i]->instance : any;
            shared &= inst[i] == inst[0];
        }
        // Each entry of the lanes' matrices as one value (column-major, as the instance has them).
        Quad nm[9], om[16];
        const auto gather = [&](Quad* to, int entries, auto of) {
            for (int e = 0; e < entries; ++e) {
                if (shared) {
                    to[e] = Quad{} + of(*inst[0])[e];
                    continue;
                }
                for (int i = 0; i < 4; ++i)
                    to[e][i] = of(*inst[i])[e];
            }
        };
        if (normals)
            gather(nm, 9, [](const Instance& in) { return in.normalMatrix; });
        if (transforms)
            gather(om, 16, [](const Instance& in) { return in.objectToWorld; });
        const QuadI hit = (QuadI{1, 2, 4, 8} & static_cast<std::int32_t>(quad)) != 0;
        for (const vm::Varying& v : prog.varyings) {
            if (v.kind == vm::VaryingKind::Plain || v.slot.count < 3)
                continue;
            float* reg[3] = {fr[v.slot.reg].f + g, fr[v.slot.reg + 1].f + g, fr[v.slot.reg + 2].f + g};
            const Quad in[3] = {LoadQuad(reg[0]), LoadQuad(reg[1]), LoadQuad(reg[2])};
            Quad out[3];
            switch (v.kind) {
            case vm::VaryingKind::TransformedNormal:
                for (int row = 0; row < 3; ++row)
                    out[row] = nm[row] * in[0] + nm[3 + row] * in[1] + nm[6 + row] * in[2];
                Normalize4(out);
                break;
            case vm::VaryingKind::Normalized:
                for (int c = 0; c < 3; ++c)
                    out[c] = in[c];
                Normalize4(out);
                break;
            case vm::VaryingKind::TransformedPoint:
                for (int row = 0; row < 3; ++row)
                    out[row] = om[row] * in[0] + om[4 + row] * in[1] + om[8 + row] * in[2] + om[12 + row];
                break;
            default:
                for (int row = 0; row < 3; ++row)
                    out[row] = om[row] * in[0] + om[4 + row] * in[1] + om[8 + row] * in[2];
                break;
            }
            for (int c = 0; c < 3; ++c) {
                const Quad kept = hit ? out[c] : in[c];
                std::memcpy(reg[c], &kept, sizeof kept);
            }
        }
    }
    // Transform built-ins go back to the shaded primitive's for the ray stage (the vertex stage
    // may not write them, so only a foreign hit primitive's leave anything to undo).
    if (foreign)
        SetTransforms(fr, ps);
}

void TileWorker::SetWideHitSteps(bool on)
{
    gWideHitSteps.store(on, std::memory_order_relaxed);
}

void TileWorker::SetRecordedFaceAnswers(bool on)
{
    gRecordedFaceAnswers.store(on, std::memory_order_relaxed);
}

void TileWorker::ResolveAttributes(const vm::Program& prog, const PrimState& hp, std::vector<AttributeSource>& out)
{
    out.assign(prog.attributes.size(), AttributeSource{});
    for (std::size_t ai = 0; ai < out.size(); ++ai) {
        AttributeSource& source = out[ai];
        const api::AttributeBinding* b = AttributeOf(hp, prog.attributes[ai].slot.name);
        if (!b)
            continue;
        if (b->source == api::AttributeBinding::Source::Constant) {
            source.kind = AttributeSource::Kind::Constant;
            std::copy(b->constant, b->constant + 4, source.constant);
        } else if (const std::optional<BufferFetch> f = Check(*b)) {
            source.kind = AttributeSource::Kind::Buffer;
            source.buffer = *f;
        }
    }
}

// The bindings of `prog`'s attributes on the hit primitive `hp`: kept from one batch to the next
// while program and primitive stay the same (both outlive the frame).
void TileWorker::BindAttributes(const vm::Program& prog, const PrimState& hp)
{
    if (_bindingsProgram == &prog && _bindingsPrim == &hp)
        return;
    ResolveAttributes(prog, hp, _bindings);
    _bindingsProgram = &prog;
    _bindingsPrim = &hp;
}

namespace {

// Whether `table` keeps the face answers of `mesh` on its records (a table made for another mesh,
// or for one without the convex check, does not).
bool KeepsFaceAnswers(const HitTable* table, const Mesh* mesh)
{
    return table && table->support && table->mesh == mesh;
}

}

// Asks for the records of the batch's hit lanes that keep their faces' answers, both lines of
// each: the lanes' misses then overlap instead of each waiting behind the planes worked out for
// the lanes before it. The rest of the batch's hit inputs read the same lines.
void TileWorker::PrefetchFaceRecords(const Hit* const* hits, std::uint32_t hitBits)
{
    if (!gRecordedFaceAnswers.load(std::memory_order_relaxed))
        return;
    // Nearly always one instance and primitive: asked about once, then only the triangles read.
    if (const HitRows* rows = RowsFor(hitBits); rows && rows->oneInstance && rows->onePrimitive && hitBits) {
        const int first = __builtin_ctz(hitBits);
        const Instance& inst = *_hitRows.instance[first];
        const HitTable* table = _f.prims[_hitRows.primitive[first]].hitTable;
        if (!inst.group || !KeepsFaceAnswers(table, inst.mesh.get()))
            return;
        for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
            const float* record = table->Record(_hitRows.triangle[__builtin_ctz(rest)]);
            __builtin_prefetch(record);
            __builtin_prefetch(record + table->stride - 1);
        }
        return;
    }
    std::uint32_t lastPrimitive = ~0u;
    const HitTable* table = nullptr;
    for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
        const Hit& h = *hits[__builtin_ctz(rest)];
        if (!h.instance->group)
            continue;
        if (h.primitive != lastPrimitive) {
            lastPrimitive = h.primitive;
            table = _f.prims[h.primitive].hitTable;
        }
        if (!KeepsFaceAnswers(table, h.instance->mesh.get()))
            continue;
        const float* record = table->Record(h.triangle);
        __builtin_prefetch(record);
        __builtin_prefetch(record + table->stride - 1);
    }
}

bool TileWorker::SupportOf(const Hit& h, float n[3], float& limit)
{
    const Mesh* mesh = h.instance->mesh.get();
    const HitTable* table = _f.prims[h.primitive].hitTable;
    if (!KeepsFaceAnswers(table, mesh) || !gRecordedFaceAnswers.load(std::memory_order_relaxed))
        return mesh->support->Supports(h.triangle, n, limit);
    return table->Supports(h.triangle, n, limit);
}

// The table of the hit primitive `hp` where it serves a batch of `prog` at the hit `h`: its
// normals are of the hit's mesh, and with `attributes` its records hold `prog`'s attributes.
const HitTable* TileWorker::TableFor(const PrimState& hp, const vm::Program& prog, bool attributes, const Hit& h)
{
    const HitTable* table = hp.hitTable;
    if (!table || table->mesh != h.instance->mesh.get() || (attributes && table->program != &prog))
        return nullptr;
    return table;
}

// The binding of the attribute called `name` on a hit primitive; null when it has none.
const api::AttributeBinding* TileWorker::AttributeOf(const PrimState& hp, const std::string& name)
{
    if (!hp.primitive || !hp.apiProgram)
        return nullptr;
    int location = -1;
    for (const bksl::AttributeInfo& a : hp.apiProgram->attributes)
        if (a.name == name)
            location = a.location;
    auto it = hp.primitive->attributes.find(location);
    return it == hp.primitive->attributes.end() ? nullptr : &it->second;
}

namespace {

// The attribute at a hit from its triangle's corners `c0`, `c1`, `c2` of `size` components each
// into v: the same sums in the same order as ever, so pictures stay bit for bit what they were.
inline void Interpolate(const Hit& h, const float* c0, const float* c1, const float* c2, int size, float v[4])
{
    const float w[3] = {1.0f - h.u - h.v, h.u, h.v};
    const float* c[3] = {c0, c1, c2};
    v[0] = v[1] = v[2] = 0.0f;
    v[3] = 1.0f;
    for (int comp = 0; comp < size; ++comp) {
        float acc = 0.0f;
        for (int corner = 0; corner < 3; ++corner)
            acc += w[corner] * c[corner][comp];
        v[comp] = acc;
    }
}

constexpr float kDefaultAttribute[4] = {0, 0, 0, 1};

inline void PutLane(vm::Frame& fr, const vm::Slot& slot, int k, const float* v)
{
    const int components = std::min(slot.count, 4);
    for (int c = 0; c < components; ++c)
        fr[slot.reg + c].f[k] = v[c];
}

}

// The attribute from `source` at the hits of the lanes in `lanes` into the registers of `slot`.
// A lane whose attribute cannot be read (no binding, a deleted or malformed buffer, an index or
// vertex out of bounds) gets (0, 0, 0, 1).
void TileWorker::FetchAttribute(const AttributeSource& source, const vm::Slot& slot, const Hit* const* hits, std::uint32_t lanes,
                                vm::Frame& fr)
{
    if (source.kind != AttributeSource::Kind::Buffer) {
        const float* v = source.kind == AttributeSource::Kind::Constant ? source.constant : kDefaultAttribute;
        // One value a register: a whole batch of lanes takes it in one row.
        const int components = std::min(slot.count, 4);
        for (int c = 0; c < components; ++c) {
            float* row = fr[slot.reg + c].f;
            if (lanes == kAllLanes) {
                for (int k = 0; k < kLanes; ++k)
                    row[k] = v[c];
                continue;
            }
            for (std::uint32_t r = lanes; r; r &= r - 1)
                row[__builtin_ctz(r)] = v[c];
        }
        return;
    }
    const BufferFetch& f = source.buffer;
    // All lanes' corners first, so that their misses overlap, then the sums.
    float corners[kLanes][3][4];
    std::uint32_t readable = 0;
    for (std::uint32_t r = lanes; r; r &= r - 1) {
        const int k = __builtin_ctz(r);
        readable |= static_cast<std::uint32_t>(f.CornersOf(hits[k]->triangle, corners[k])) << k;
    }
    for (std::uint32_t r = lanes; r; r &= r - 1) {
        const int k = __builtin_ctz(r);
        if (!((readable >> k) & 1u)) {
            PutLane(fr, slot, k, kDefaultAttribute);
            continue;
        }
        float v[4];
        Interpolate(*hits[k], corners[k][0], corners[k][1], corners[k][2], f.size, v);
        PutLane(fr, slot, k, v);
    }
}

#if defined(__x86_64__)
namespace {

// FetchRecorded on all sixteen lanes at once, for tables whose word offsets fit 32 bits: each
// corner a gather, then per lane the operations of Interpolate in their order (products and sums
// each rounded on their own, never fused), so the same bits as four lanes at a time. (The
// zero-masked forms: the plain ones trip GCC 12's uninitialized-value warning.)
// With `rows` (the batch's hit rows), the lanes' triangles and barycentrics are read from those.
__attribute__((target("avx512f"))) void FetchRecordedAvx512(const HitTable& table, const vm::Program& prog, std::uint32_t recorded,
                                                           const Hit* const* hits, const HitRows* rows, std::uint32_t lanes, vm::Frame& fr)
{
    constexpr int kExact = _MM_FROUND_CUR_DIRECTION;
    const auto live = static_cast<__mmask16>(lanes);
    __m512i record;
    __m512 u, v;
    if (rows) {
        record = _mm512_maskz_mullo_epi32(live, _mm512_load_si512(rows->triangle), _mm512_set1_epi32(static_cast<int>(table.stride)));
        u = _mm512_maskz_load_ps(live, rows->u);
        v = _mm512_maskz_load_ps(live, rows->v);
    } else {
        alignas(64) std::int32_t at[kLanes] = {};
        alignas(64) float us[kLanes] = {}, vs[kLanes] = {};
        for (std::uint32_t r = lanes; r; r &= r - 1) {
            const int k = __builtin_ctz(r);
            const Hit& h = *hits[k];
            at[k] = static_cast<std::int32_t>(static_cast<std::size_t>(h.triangle) * table.stride);
            us[k] = h.u;
            vs[k] = h.v;
        }
        record = _mm512_load_si512(at);
        u = _mm512_load_ps(us);
        v = _mm512_load_ps(vs);
    }
    const float* words = table.records;
    const __m512i flags = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, _mm512_add_epi32(record, _mm512_set1_epi32(HitTable::kFlags)),
                                                      words, 4);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 w0 = _mm512_maskz_sub_round_ps(0xffff, _mm512_maskz_sub_round_ps(0xffff, _mm512_set1_ps(1.0f), u, kExact), v, kExact);
    // Where each corner's values start: in the record, or in the row of the corner's vertex.
    __m512i corner[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    const float* from = words;
    if (table.rows) {
        from = table.rows;
        const __m512i rowStride = _mm512_set1_epi32(static_cast<int>(table.rowStride));
        for (int k = 0; k < 3; ++k)
            corner[k] = _mm512_mullo_epi32(
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, _mm512_add_epi32(record, _mm512_set1_epi32(HitTable::kCorners + k)), words, 4),
                rowStride);
    }
    for (std::uint32_t rest = recorded; rest; rest &= rest - 1) {
        const int ai = __builtin_ctz(rest);
        const int field = table.fieldAt[static_cast<std::size_t>(ai)];
        const int size = table.fieldSize[static_cast<std::size_t>(ai)];
        const vm::Slot& slot = prog.attributes[static_cast<std::size_t>(ai)].slot;
        const int components = std::min(slot.count, 4);
        const __mmask16 read = _mm512_mask_test_epi32_mask(live, flags, _mm512_set1_epi32(static_cast<int>(1u << ai)));
        if (!table.rows)
            for (int k = 0; k < 3; ++k)
                corner[k] = _mm512_add_epi32(record, _mm512_set1_epi32(k * size));
        for (int comp = 0; comp < components; ++comp) {
            __m512 value = _mm512_set1_ps(kDefaultAttribute[comp]);
            if (comp < size) {
                const __m512i at = _mm512_set1_epi32(field + comp);
                const __m512 c0 = _mm512_mask_i32gather_ps(zero, read, _mm512_add_epi32(corner[0], at), from, 4);
                const __m512 c1 = _mm512_mask_i32gather_ps(zero, read, _mm512_add_epi32(corner[1], at), from, 4);
                const __m512 c2 = _mm512_mask_i32gather_ps(zero, read, _mm512_add_epi32(corner[2], at), from, 4);
                __m512 acc = _mm512_maskz_add_round_ps(0xffff, zero, _mm512_maskz_mul_round_ps(0xffff, w0, c0, kExact), kExact);
                acc = _mm512_maskz_add_round_ps(0xffff, acc, _mm512_maskz_mul_round_ps(0xffff, u, c1, kExact), kExact);
                acc = _mm512_maskz_add_round_ps(0xffff, acc, _mm512_maskz_mul_round_ps(0xffff, v, c2, kExact), kExact);
                value = _mm512_mask_mov_ps(value, read, acc);
            }
            _mm512_mask_store_ps(fr[slot.reg + comp].f, live, value);
        }
    }
}

}
#endif

// The attributes `recorded` (bits by attribute of the table's program `prog`) at the hits of the
// lanes in `lanes` (all on the table's primitive) from the hit triangles' records: the same
// corners as the buffers hold, and the same (0, 0, 0, 1) where they could not be read. Four lanes
// at a time, each with the operations of Interpolate in the same order, so the same bits.
void TileWorker::FetchRecorded(const HitTable& table, const vm::Program& prog, std::uint32_t recorded, const Hit* const* hits,
                               const HitRows* rows, std::uint32_t lanes, vm::Frame& fr)
{
#if defined(__x86_64__)
    constexpr auto kMaxWord = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (PackRows && gWideHitSteps.load(std::memory_order_relaxed) && table.triangles * table.stride <= kMaxWord
        && table.vertices * table.rowStride <= kMaxWord) {
        FetchRecordedAvx512(table, prog, recorded, hits, rows, lanes, fr);
        return;
    }
#else
    (void)rows;
#endif
    // Corners of lanes outside `lanes`, or unreadable: read as zeros, never kept.
    static constexpr float kNoCorners[12] = {};
    for (int g = 0; g < kLanes; g += 4) {
        const std::uint32_t quad = (lanes >> g) & 15u;
        if (!quad)
            continue;
        const float* record[4] = {};
        std::uint32_t flags[4] = {};
        Quad u = {}, v = {};
        for (int i = 0; i < 4; ++i) {
            if (!((quad >> i) & 1u))
                continue;
            const Hit& h = *hits[g + i];
            record[i] = table.Record(h.triangle);
            flags[i] = HitTable::Flags(record[i]);
            u[i] = h.u;
            v[i] = h.v;
        }
        // What unreadable lanes sum is dropped for the default.
        const Quad w0 = Quad{} + 1.0f - u - v;
        const QuadI kept = (QuadI{1, 2, 4, 8} & static_cast<std::int32_t>(quad)) != 0;
        for (std::uint32_t rest = recorded; rest; rest &= rest - 1) {
            const int ai = __builtin_ctz(rest);
            const int size = table.fieldSize[static_cast<std::size_t>(ai)];
            const vm::Slot& slot = prog.attributes[static_cast<std::size_t>(ai)].slot;
            const int components = std::min(slot.count, 4);
            const float* c[4][3];
            std::uint32_t readable = 0;
            for (int i = 0; i < 4; ++i) {
                const bool read = record[i] && ((flags[i] >> ai) & 1u);
                readable |= static_cast<std::uint32_t>(read) << i;
                for (std::size_t k = 0; k < 3; ++k)
                    c[i][k] = read ? table.Corner(record[i], static_cast<std::size_t>(ai), k) : kNoCorners;
            }
            const QuadI read = (QuadI{1, 2, 4, 8} & static_cast<std::int32_t>(readable)) != 0;
            for (int comp = 0; comp < components; ++comp) {
                Quad value = Quad{} + kDefaultAttribute[comp];
                if (comp < size) {
                    const auto corner = [&](std::size_t k) {
                        return Quad{c[0][k][comp], c[1][k][comp], c[2][k][comp], c[3][k][comp]};
                    };
                    Quad acc = Quad{};
                    acc += w0 * corner(0);
                    acc += u * corner(1);
                    acc += v * corner(2);
                    value = read ? acc : value;
                }
                float* row = fr[slot.reg + comp].f + g;
                const Quad out = kept ? value : LoadQuad(row);
                std::memcpy(row, &out, sizeof out);
            }
        }
    }
}

}
