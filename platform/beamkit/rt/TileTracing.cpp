// Tracing: the rays of a chunk through Embree, whole packets where they lie and the rest gathered
// sixteen at a time by kind.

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

// The rows a ray is traced with, as (word in its packet, word in a packet Embree reads): the
// tracer's interval runs to the emitted tmax; the mask is each ray's own.
constexpr std::pair<std::size_t, std::size_t> kTracedRows[] = {
    {BEAMKIT_RAY_WORD(rh.ray.org_x), offsetof(RTCRay16, org_x) / 4}, {BEAMKIT_RAY_WORD(rh.ray.org_y), offsetof(RTCRay16, org_y) / 4},
    {BEAMKIT_RAY_WORD(rh.ray.org_z), offsetof(RTCRay16, org_z) / 4}, {BEAMKIT_RAY_WORD(rh.ray.dir_x), offsetof(RTCRay16, dir_x) / 4},
    {BEAMKIT_RAY_WORD(rh.ray.dir_y), offsetof(RTCRay16, dir_y) / 4}, {BEAMKIT_RAY_WORD(rh.ray.dir_z), offsetof(RTCRay16, dir_z) / 4},
    {BEAMKIT_RAY_WORD(rh.ray.tnear), offsetof(RTCRay16, tnear) / 4}, {BEAMKIT_RAY_WORD(tmax), offsetof(RTCRay16, tfar) / 4},
    {BEAMKIT_RAY_WORD(rh.ray.mask), offsetof(RTCRay16, mask) / 4}};

#if defined(__x86_64__)
// The lanes `mask` of a packet's traced rows into consecutive lanes of a packet for Embree from
// lane `lane` on, in lane order.
__attribute__((target("avx512f"))) void GatherLanesAvx512(const AliasWord* from, AliasWord* to, std::uint32_t mask, std::uint32_t lane)
{
    const auto keep = static_cast<__mmask16>((1u << __builtin_popcount(mask)) - 1);
    for (const auto& [row, toRow] : kTracedRows)
        PackRow(to + toRow + lane, from + row, static_cast<__mmask16>(mask), keep);
}

// TraceableLanes sixteen lanes at once: the same comparisons, each lane's bit set where all hold.
// Spelled out here because the rule's templates (WithinTracerRange, Traceable) cannot be built
// for 512-bit rows outside code built for them; a change to the rule changes both.
__attribute__((target("avx512f"))) std::uint32_t TraceableLanesAvx512(const RayPacket& p, float reach)
{
    const RTCRay16& r = p.rh.ray;
    const __m512 m = _mm512_set1_ps(reach);
    const __m512 minusM = _mm512_set1_ps(-reach);
    const __m512 finite = _mm512_set1_ps(std::numeric_limits<float>::max());
    const __m512 minusFinite = _mm512_set1_ps(-std::numeric_limits<float>::max());
    __mmask16 ok = 0xFFFF;
    for (const float* row : {r.org_x, r.org_y, r.org_z, r.dir_x, r.dir_y, r.dir_z}) {
        const __m512 v = _mm512_load_ps(row);
        ok = _mm512_mask_cmp_ps_mask(ok, v, m, _CMP_LE_OQ);
        ok = _mm512_mask_cmp_ps_mask(ok, v, minusM, _CMP_GE_OQ);
    }
    const __m512 tmin = _mm512_load_ps(p.tmin);
    const __m512 tmax = _mm512_load_ps(p.tmax);
    ok = _mm512_mask_cmp_ps_mask(ok, tmin, finite, _CMP_LE_OQ);
    ok = _mm512_mask_cmp_ps_mask(ok, tmin, minusFinite, _CMP_GE_OQ);
    ok = _mm512_mask_cmp_ps_mask(ok, tmax, tmax, _CMP_EQ_OQ);
    ok = _mm512_mask_cmp_ps_mask(ok, tmax, tmin, _CMP_GE_OQ);
    return ok;
}

// Whether lanes [0, 16) of a traced shadow packet were found occluded, as bytes of 1 and 0.
__attribute__((target("avx512f"))) void OccludedLanesAvx512(const RTCRay16& ray, char* to)
{
    const __mmask16 hit = _mm512_cmp_ps_mask(_mm512_load_ps(ray.tfar), _mm512_set1_ps(-std::numeric_limits<float>::infinity()), _CMP_EQ_OQ);
    _mm512_mask_cvtepi32_storeu_epi8(to, 0xFFFF, _mm512_maskz_set1_epi32(hit, 1));
}

// TakeHit on all sixteen lanes of a traced packet whose hits go to to[0, 16): the same words in
// every hit lane's record, lanes without a hit (no geometry, or an instance the scene does not
// know) a record that says so with zeros in every other word. The sixteen records are made as
// eight rows (flag, t, u, v, primitive, triangle, the instance's address in two halves) turned
// into records in registers, two records a store. Needs every instance's offset within 32 bits.
// (The zero-masked forms: the plain ones trip GCC 12's uninitialized-value warning.)
static_assert(sizeof(Hit) == 32 && offsetof(Hit, t) == 4 && offsetof(Hit, u) == 8 && offsetof(Hit, v) == 12 && offsetof(Hit, primitive) == 16
                  && offsetof(Hit, triangle) == 20 && offsetof(Hit, instance) == 24,
              "a Hit is eight words: flag, t, u, v, primitive, triangle, instance");
__attribute__((target("avx512f"))) void TakeHitsAvx512(const RTCRayHit16& rh, const Instance* instances, std::uint32_t instanceCount,
                                                       Hit* to)
{
    const __m512i geom = _mm512_load_si512(rh.hit.geomID);
    const __m512i inst = _mm512_load_si512(rh.hit.instID[0]);
    const __mmask16 found = _mm512_cmpneq_epi32_mask(geom, _mm512_set1_epi32(static_cast<int>(RTC_INVALID_GEOMETRY_ID)));
    const __mmask16 hit = _mm512_mask_cmplt_epu32_mask(found, inst, _mm512_set1_epi32(static_cast<int>(instanceCount)));
    const __m512i offset = _mm512_mullo_epi32(inst, _mm512_set1_epi32(static_cast<int>(sizeof(Instance))));
    const auto* base = reinterpret_cast<const char*>(instances);
    const int primitiveAt = static_cast<int>(reinterpret_cast<const char*>(&instances->index) - base);
    // The instance's address: 64-bit sums of eight lanes each, then their low and high halves.
    const __m512i start = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(base)));
    const __m512i low8 = _mm512_add_epi64(start, _mm512_maskz_cvtepu32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, offset, 0)));
    const __m512i high8 = _mm512_add_epi64(start, _mm512_maskz_cvtepu32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, offset, 1)));
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    const __m512i a[8] = {
        _mm512_maskz_set1_epi32(hit, 1),
        _mm512_maskz_load_epi32(hit, rh.ray.tfar),
        _mm512_maskz_load_epi32(hit, rh.hit.u),
        _mm512_maskz_load_epi32(hit, rh.hit.v),
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), hit, _mm512_add_epi32(offset, _mm512_set1_epi32(primitiveAt)), base, 1),
        _mm512_maskz_load_epi32(hit, rh.hit.primID),
        _mm512_maskz_permutex2var_epi32(hit, low8, even, high8),
        _mm512_maskz_permutex2var_epi32(hit, low8, odd, high8),
    };
    // In each 128-bit quarter q: lo[m] holds words 0-3 of record 4q + m, hi[m] its words 4-7.
    __m512i lo[4], hi[4];
    Transpose4({a[0], a[1], a[2], a[3]}, lo);
    Transpose4({a[4], a[5], a[6], a[7]}, hi);
    // Records 4q + m and 4q + m + 1 (m 0 or 2) whole, one register each.
    for (int m = 0; m < 4; m += 2) {
        const __m512i lowA = _mm512_maskz_shuffle_i32x4(0xFFFF, lo[m], hi[m], 0x44), lowB = _mm512_maskz_shuffle_i32x4(0xFFFF, lo[m + 1], hi[m + 1], 0x44);
        const __m512i highA = _mm512_maskz_shuffle_i32x4(0xFFFF, lo[m], hi[m], 0xEE), highB = _mm512_maskz_shuffle_i32x4(0xFFFF, lo[m + 1], hi[m + 1], 0xEE);
        _mm512_storeu_si512(to + m, _mm512_maskz_shuffle_i32x4(0xFFFF, lowA, lowB, 0x88));
        _mm512_storeu_si512(to + 4 + m, _mm512_maskz_shuffle_i32x4(0xFFFF, lowA, lowB, 0xDD));
        _mm512_storeu_si512(to + 8 + m, _mm512_maskz_shuffle_i32x4(0xFFFF, highA, highB, 0x88));
        _mm512_storeu_si512(to + 12 + m, _mm512_maskz_shuffle_i32x4(0xFFFF, highA, highB, 0xDD));
    }
}
#endif

// Packets of hits are taken sixteen lanes at a time where the processor has 512-bit registers
// (the default).
std::atomic<bool> gWidePacketHits{true};

std::uint32_t AllTraceableLanes(const RayPacket& p, float reach)
{
#if defined(__x86_64__)
    if (PackRows)
        return TraceableLanesAvx512(p, reach);
#endif
    return TraceableLanes(p, reach);
}

}

// Called for every traced closest-hit lane: inlined into the packet loops.
__attribute__((always_inline)) inline void TileWorker::TakeHit(const RTCRayHit16& rh, int k, std::size_t i)
{
    Hit& h = _hits[i];
    const Instance* inst = rh.hit.geomID[k] == RTC_INVALID_GEOMETRY_ID ? nullptr : _f.scene->InstanceOf(rh.hit.instID[0][k]);
    h.hit = inst != nullptr;
    if (!inst)
        return;
    h.t = rh.ray.tfar[k];
    h.u = rh.hit.u[k];
    h.v = rh.hit.v[k];
    h.triangle = rh.hit.primID[k];
    h.primitive = inst->index;
    h.instance = inst;
}

// The rays [begin, begin + n) of a chunk (begin on a packet boundary) through Embree: a full
// packet of traceable closest-hit rays where it lies, the rest sixteen at a time gathered by
// kind. Hits go to _hits, occlusion to _occluded, both indexed from `begin`.
void TileWorker::TracePackets(Stream& s, std::size_t begin, std::size_t n)
{
    _occluded.assign(n, 0);
    RTCScene scene = _f.scene ? _f.scene->Handle() : nullptr;
    const float reach = _f.scene ? _f.scene->RayReach() : kMinRayReach;
    if (!scene) {
        for (std::size_t i = 0; i < n; ++i)
            _hits[i].hit = false;
        return;
    }
    _closest.clear();
    _shadow.clear();
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    alignas(64) static constexpr int kAllValid[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    alignas(64) int valid[16];
#if defined(__x86_64__)
    // Every instance lies within 32 bits of the first for the wide steps to find it.
    const std::size_t instanceCount = _f.scene->InstanceCount();
    const Instance* instances = instanceCount ? _f.scene->InstanceOf(0) : nullptr;
    const bool wideHits = PackRows && instanceCount && instanceCount * sizeof(Instance) <= std::numeric_limits<std::int32_t>::max()
                       && WidePacketHits();
#endif
    for (std::size_t first = 0; first < n; first += kLanes) {
        RayPacket& p = s.packets[(begin + first) / kLanes];
        const std::size_t count = std::min<std::size_t>(kLanes, n - first);
        // A full packet is checked four lanes at a time; the chunk's last, partial one lane by
        // lane, since its lanes past `count` hold nothing.
        std::uint32_t traceable = 0;
        if (count == kLanes) {
            traceable = AllTraceableLanes(p, reach);
        } else {
            for (std::size_t k = 0; k < count; ++k)
                traceable |= static_cast<std::uint32_t>(Traceable(p, static_cast<int>(k), reach)) << k;
        }
        if (count == kLanes && p.whole && (p.kind[0] == RayKind::Closest || p.kind[0] == RayKind::Prefix) && traceable == kAllLanes) {
            ctx.flags = p.depth[0] == 1 ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
            rtcIntersect16(kAllValid, scene, &ctx, &p.rh);
            _rays += kLanes;
            // Camera rays of an open scene mostly miss, whole packets of them: those are marked
            // at once, without a branch per lane that the mix of hits and misses mispredicts.
            std::uint32_t anyHit = 0;
            for (int k = 0; k < kLanes; ++k)
                anyHit |= ~p.rh.hit.geomID[k];
            if (!anyHit) {
                for (int k = 0; k < kLanes; ++k)
                    _hits[first + static_cast<std::size_t>(k)].hit = false;
                continue;
            }
#if defined(__x86_64__)
            if (wideHits) {
                TakeHitsAvx512(p.rh, instances, instanceCount, &_hits[first]);
                continue;
            }
#endif
            for (int k = 0; k < kLanes; ++k)
                TakeHit(p.rh, k, first + static_cast<std::size_t>(k));
            continue;
        }
        // A whole packet of shadow rays (the usual case on open ground, where every lane faces
        // the light) is traced where it lies too: its rays, mask and tfar are set for Embree at
        // emission, and its sixteen neighbouring origins make a packet as good as any gathered one.
        if (count == kLanes && p.whole && p.kind[0] == RayKind::Shadow && traceable == kAllLanes) {
            ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
            rtcOccluded16(kAllValid, scene, &ctx, &p.rh.ray);
            _rays += kLanes;
            _shadowRays += kLanes;
            for (int k = 0; k < kLanes; ++k)
                _hits[first + static_cast<std::size_t>(k)].hit = false;
#if defined(__x86_64__)
            if (PackRows) {
                OccludedLanesAvx512(p.rh.ray, _occluded.data() + first);
                continue;
            }
#endif
            for (int k = 0; k < kLanes; ++k)
                _occluded[first + static_cast<std::size_t>(k)] = p.rh.ray.tfar[k] == -std::numeric_limits<float>::infinity();
            continue;
        }
        for (std::size_t k = 0; k < count; ++k) {
            _hits[first + k].hit = false;
            const RayKind kind = p.kind[k];
            if (!(traceable >> k & 1)) {
                // Dropped: the ray goes on as a miss, untraced.
                _dropped += kind != RayKind::Direct && !InTracerRange(p, static_cast<int>(k), reach);
                continue;
            }
            if (kind == RayKind::Closest || kind == RayKind::Prefix)
                _closest.push_back(static_cast<std::uint32_t>(first + k));
            else if (kind == RayKind::Shadow)
                _shadow.push_back(static_cast<std::uint32_t>(first + k));
        }
    }
    // The gathered packet: Embree reads but never writes time, id and flags, so those
    // are stored once here instead of for every lane of every packet.
    alignas(64) RTCRayHit16 rh;
    for (std::size_t k = 0; k < 16; ++k) {
        rh.ray.time[k] = 0.0f;
        rh.ray.id[k] = 0;
        rh.ray.flags[k] = 0;
    }
    // The rays list[g, g + count) into lanes [0, count) of `to`, the lanes past them a copy of
    // lane 0 (never valid, but traced rays all the same). The list runs in stream order, so
    // its rays of one packet go to consecutive lanes in lane order: with 512-bit registers, a
    // packet at a time.
    const auto gather = [&](RTCRay16& to, const std::vector<std::uint32_t>& list, std::size_t g, std::size_t count) {
        for (std::size_t k = 0; k < 16; ++k)
            valid[k] = k < count ? -1 : 0;
#if defined(__x86_64__)
        if (PackRows) {
            auto* rows = reinterpret_cast<AliasWord*>(&to);
            for (std::size_t k = 0; k < count;) {
                const std::size_t packet = (begin + list[g + k]) / kLanes;
                std::uint32_t mask = 0;
                std::size_t m = k;
                for (; m < count && (begin + list[g + m]) / kLanes == packet; ++m)
                    mask |= 1u << ((begin + list[g + m]) % kLanes);
                GatherLanesAvx512(reinterpret_cast<const AliasWord*>(&s.packets[packet]), rows, mask, static_cast<std::uint32_t>(k));
                k = m;
            }
            for (std::size_t k = count; k < 16; ++k)
                for (const auto& row : kTracedRows)
                    rows[row.second + k] = rows[row.second];
            return;
        }
#endif
        for (std::size_t k = 0; k < 16; ++k) {
            const std::size_t i = begin + list[g + (k < count ? k : 0)];
            const RayPacket& from = s.packets[i / kLanes];
            const std::size_t j = i % kLanes;
            to.org_x[k] = from.rh.ray.org_x[j];
            to.org_y[k] = from.rh.ray.org_y[j];
            to.org_z[k] = from.rh.ray.org_z[j];
            to.dir_x[k] = from.rh.ray.dir_x[j];
            to.dir_y[k] = from.rh.ray.dir_y[j];
            to.dir_z[k] = from.rh.ray.dir_z[j];
            to.tnear[k] = from.rh.ray.tnear[j];
            to.tfar[k] = from.tmax[j];
            to.mask[k] = from.rh.ray.mask[j];
        }
    };
    for (std::size_t g = 0; g < _closest.size(); g += 16) {
        const std::size_t count = std::min<std::size_t>(16, _closest.size() - g);
        gather(rh.ray, _closest, g, count);
        for (std::size_t k = 0; k < 16; ++k) {
            rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
        }
        ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        rtcIntersect16(valid, scene, &ctx, &rh);
        _rays += static_cast<std::int64_t>(count);
        for (std::size_t k = 0; k < count; ++k)
            TakeHit(rh, static_cast<int>(k), _closest[g + k]);
    }
    ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
    alignas(64) RTCRay16 ray;
    for (std::size_t k = 0; k < 16; ++k) {
        ray.time[k] = 0.0f;
        ray.id[k] = 0;
        ray.flags[k] = 0;
    }
    for (std::size_t g = 0; g < _shadow.size(); g += 16) {
        const std::size_t count = std::min<std::size_t>(16, _shadow.size() - g);
        gather(ray, _shadow, g, count);
        rtcOccluded16(valid, scene, &ctx, &ray);
        _rays += static_cast<std::int64_t>(count);
        _shadowRays += static_cast<std::int64_t>(count);
        for (std::size_t k = 0; k < count; ++k)
            _occluded[_shadow[g + k]] = ray.tfar[k] == -std::numeric_limits<float>::infinity();
    }
}

void TileWorker::SetWidePacketHits(bool on)
{
    gWidePacketHits.store(on, std::memory_order_relaxed);
}

bool TileWorker::WidePacketHits()
{
    return gWidePacketHits.load(std::memory_order_relaxed);
}

}
