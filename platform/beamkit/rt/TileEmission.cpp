// Emission: rays from the machine's registers into the streams of their depth, sixteen lanes at a
// time where they can.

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

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace beamkit::rt {

namespace {

// Sixteen lanes of one emission, as the machine's registers hold them.
struct LaneRays {
    const float* org[3];
    const float* dir[3];
    const float* tmin;
    const float* tmax;
    const std::uint32_t* miss;
    const std::uint32_t* over;
    const std::uint32_t* target;
    const std::uint32_t* mask;
    const float* sample[2];
    int depth;
    RayKind kind;
};

[[gnu::always_inline]] inline void CopyRow(void* dst, const void* src)
{
    *static_cast<RowU*>(dst) = *static_cast<const RowU*>(src);
}

[[gnu::always_inline]] inline void FillRow(void* dst, std::uint32_t v)
{
    *static_cast<RowU*>(dst) = RowU{} + v;
}

// A whole packet written from the lanes (all but its payload): some two kilobytes for every
// sixteen camera rays, so the width of the stores shows. The body is built once for the
// baseline and once each for wider registers, picked at run time as the machine's kernels are;
// the same bytes are written either way.
[[gnu::always_inline]] inline void WritePacketBody(RayPacket& p, const LaneRays& r)
{
    CopyRow(p.sample[0], r.sample[0]);
    CopyRow(p.sample[1], r.sample[1]);
    FillRow(p.depth, static_cast<std::uint32_t>(r.depth));
    std::memset(p.kind, static_cast<int>(r.kind), sizeof p.kind);
    p.whole = true;
    FillRow(p.rh.ray.time, 0);
    CopyRow(p.rh.ray.mask, r.mask);
    FillRow(p.rh.ray.id, 0);
    FillRow(p.rh.ray.flags, 0);
    FillRow(p.rh.hit.geomID, RTC_INVALID_GEOMETRY_ID);
    FillRow(p.rh.hit.instID[0], RTC_INVALID_GEOMETRY_ID);
    CopyRow(p.rh.ray.org_x, r.org[0]);
    CopyRow(p.rh.ray.org_y, r.org[1]);
    CopyRow(p.rh.ray.org_z, r.org[2]);
    CopyRow(p.rh.ray.dir_x, r.dir[0]);
    CopyRow(p.rh.ray.dir_y, r.dir[1]);
    CopyRow(p.rh.ray.dir_z, r.dir[2]);
    const RowF t = *reinterpret_cast<const RowF*>(r.tmin);
    *reinterpret_cast<RowF*>(p.rh.ray.tnear) = t < RowF{} ? RowF{} : t; // std::max(tmin, 0.0f), NaN kept
    CopyRow(p.tmin, r.tmin);
    CopyRow(p.tmax, r.tmax);
    CopyRow(p.rh.ray.tfar, r.tmax);
    CopyRow(p.miss, r.miss);
    CopyRow(p.override, r.over);
    CopyRow(p.target, r.target);
}

void WritePacketBase(RayPacket& p, const LaneRays& r)
{
    WritePacketBody(p, r);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void WritePacketAvx2(RayPacket& p, const LaneRays& r)
{
    WritePacketBody(p, r);
}

__attribute__((target("avx512f"))) void WritePacketAvx512(RayPacket& p, const LaneRays& r)
{
    WritePacketBody(p, r);
}

void (*const WritePacket)(RayPacket&, const LaneRays&) = PickBuild(WritePacketBase, WritePacketAvx2, WritePacketAvx512);
#else
void (*const WritePacket)(RayPacket&, const LaneRays&) = WritePacketBase;
#endif

// A run of n lanes of one emission written to lanes [first, first + n) of the tail packet: the
// lanes of `take`, in lane order, and the payload rows at `payload` (ray first's word 0).
struct TailRun
{
    RayPacket* packet;
    std::uint32_t* payload;
    int first, n;
    std::uint32_t take;
};

#if defined(__x86_64__)
// Everything of a run but the payload words passed on from incoming rays that are not one whole
// packet: the ray, its bookkeeping and the program's ray attributes, a row at a time.
__attribute__((target("avx512f"))) void WriteRunAvx512(const TailRun& run, const LaneRays& r, const vm::Reg* regs, const std::vector<AttributeRow>& rows,
                                                       const std::vector<int>& passed, const std::uint32_t* incoming)
{
    RayPacket& p = *run.packet;
    const int j = run.first;
    const __mmask16 take = static_cast<__mmask16>(run.take);
    const __mmask16 low = static_cast<__mmask16>((1u << run.n) - 1u);
    PackRow(p.sample[0] + j, r.sample[0], take, low);
    PackRow(p.sample[1] + j, r.sample[1], take, low);
    _mm512_mask_storeu_epi32(p.depth + j, low, _mm512_set1_epi32(r.depth));
    std::memset(p.kind + j, static_cast<int>(r.kind), static_cast<std::size_t>(run.n));
    PackRow(p.rh.ray.org_x + j, r.org[0], take, low);
    PackRow(p.rh.ray.org_y + j, r.org[1], take, low);
    PackRow(p.rh.ray.org_z + j, r.org[2], take, low);
    PackRow(p.rh.ray.dir_x + j, r.dir[0], take, low);
    PackRow(p.rh.ray.dir_y + j, r.dir[1], take, low);
    PackRow(p.rh.ray.dir_z + j, r.dir[2], take, low);
    const __m512 tmin = _mm512_loadu_ps(r.tmin);
    PackRow(p.tmin + j, _mm512_castps_si512(tmin), take, low);
    // std::max(tmin, 0.0f): zero only where tmin < 0, so NaN and -0 stay as they are.
    const __m512 tnear = _mm512_mask_mov_ps(tmin, _mm512_cmp_ps_mask(tmin, _mm512_setzero_ps(), _CMP_LT_OQ), _mm512_setzero_ps());
    PackRow(p.rh.ray.tnear + j, _mm512_castps_si512(tnear), take, low);
    const __m512i tmax = _mm512_loadu_si512(r.tmax);
    PackRow(p.tmax + j, tmax, take, low);
    PackRow(p.rh.ray.tfar + j, tmax, take, low);
    PackRow(p.miss + j, r.miss, take, low);
    PackRow(p.override + j, r.over, take, low);
    PackRow(p.target + j, r.target, take, low);
    PackRow(p.rh.ray.mask + j, r.mask, take, low);
    // Incoming payload rows lie whole where the batch is one packet in lane order; frame-stage
    // lanes have none and pass zeros.
    if (incoming) {
        for (const int w : passed)
            PackRow(run.payload + static_cast<std::size_t>(w) * kLanes, incoming + static_cast<std::size_t>(w) * kLanes, take, low);
    }
    for (const AttributeRow& row : rows)
        PackRow(run.payload + static_cast<std::size_t>(row.word) * kLanes, regs[row.reg].u, take, low);
}

const bool kPackRuns = WidestRegisters() == Wide::Avx512;

// Rays leave out the groups whose ball they pass by (the default).
std::atomic<bool> gBoundingBalls{true};

// The ray masks of an emission's lanes: `kindMask` less the lane's group on the lanes of `apart`
// whose ray starts in front of the plane of the face they hit and does not turn towards it. The
// same double products and sums, in the same order, as the lane-by-lane test.
__attribute__((target("avx512f"))) void LeavingMasksAvx512(std::uint32_t* laneMask, std::uint32_t kindMask, std::uint32_t apart, const vm::Reg* o,
                                                           const vm::Reg* d, const double (*plane)[kLanes], const std::uint32_t* group)
{
    std::uint32_t leaving = 0;
    for (int half = 0; half < kLanes; half += 8) {
        const auto lanes = static_cast<__mmask8>(apart >> half);
        if (!lanes)
            continue;
        const __m512d px = _mm512_load_pd(plane[0] + half), py = _mm512_load_pd(plane[1] + half), pz = _mm512_load_pd(plane[2] + half);
        __m512d dot[2];
        for (int v = 0; v < 2; ++v) {
            const vm::Reg* r = v == 0 ? o : d;
            const __m512d x = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(r[0].f + half));
            const __m512d y = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(r[1].f + half));
            const __m512d z = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(r[2].f + half));
            dot[v] = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(px, x), _mm512_mul_pd(py, y)), _mm512_mul_pd(pz, z));
        }
        const __mmask8 in = _mm512_mask_cmp_pd_mask(lanes, dot[0], _mm512_load_pd(plane[3] + half), _CMP_GT_OQ);
        const __mmask8 out = _mm512_mask_cmp_pd_mask(in, dot[1], _mm512_setzero_pd(), _CMP_GE_OQ);
        leaving |= static_cast<std::uint32_t>(out) << half;
    }
    const __m512i all = _mm512_set1_epi32(static_cast<int>(kindMask));
    _mm512_store_si512(laneMask, _mm512_mask_andnot_epi32(all, static_cast<__mmask16>(leaving), _mm512_load_si512(group), all));
}
#endif

// Whether a ray cannot meet the ball `b`: it starts outside and its line passes outside, or it
// heads away from the centre. In double, from the ray's single-precision values.
bool MissesBall(const GroupBall& b, double ox, double oy, double oz, double dx, double dy, double dz)
{
    const double wx = b.centre[0] - ox, wy = b.centre[1] - oy, wz = b.centre[2] - oz;
    const double ww = wx * wx + wy * wy + wz * wz;
    const double along = wx * dx + wy * dy + wz * dz;
    const double dd = dx * dx + dy * dy + dz * dz;
    const double r = b.radius + b.originPad * (std::fabs(ox) + std::fabs(oy) + std::fabs(oz));
    const double r2 = r * r;
    return dd > 0.0 && ww > r2 && (along <= 0.0 || ww * dd - along * along > r2 * dd);
}

// The lanes of `lanes` whose ray cannot meet the ball `b`.
std::uint32_t BallMissesBase(const GroupBall& b, const vm::Reg* o, const vm::Reg* d, std::uint32_t lanes)
{
    std::uint32_t out = 0;
    for (std::uint32_t m = lanes; m; m &= m - 1) {
        const int k = __builtin_ctz(m);
        if (MissesBall(b, o[0].f[k], o[1].f[k], o[2].f[k], d[0].f[k], d[1].f[k], d[2].f[k]))
            out |= 1u << k;
    }
    return out;
}

#if defined(__x86_64__)
// BallMissesBase eight lanes at a time: the same test (a NaN fails every compare, as there).
__attribute__((target("avx512f"))) std::uint32_t BallMissesAvx512(const GroupBall& b, const vm::Reg* o, const vm::Reg* d, std::uint32_t lanes)
{
    std::uint32_t out = 0;
    const __m512d zero = _mm512_setzero_pd();
    for (int half = 0; half < kLanes; half += 8) {
        const auto active = static_cast<__mmask8>(lanes >> half);
        if (!active)
            continue;
        __m512d v[2][3];
        for (int w = 0; w < 2; ++w)
            for (int c = 0; c < 3; ++c)
                v[w][c] = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps((w == 0 ? o : d)[c].f + half));
        const __m512d wx = _mm512_sub_pd(_mm512_set1_pd(b.centre[0]), v[0][0]);
        const __m512d wy = _mm512_sub_pd(_mm512_set1_pd(b.centre[1]), v[0][1]);
        const __m512d wz = _mm512_sub_pd(_mm512_set1_pd(b.centre[2]), v[0][2]);
        const __m512d ww = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(wx, wx), _mm512_mul_pd(wy, wy)), _mm512_mul_pd(wz, wz));
        const __m512d along = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(wx, v[1][0]), _mm512_mul_pd(wy, v[1][1])), _mm512_mul_pd(wz, v[1][2]));
        const __m512d dd = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(v[1][0], v[1][0]), _mm512_mul_pd(v[1][1], v[1][1])),
                                         _mm512_mul_pd(v[1][2], v[1][2]));
        const __m512d reach = _mm512_add_pd(_mm512_add_pd(_mm512_abs_pd(v[0][0]), _mm512_abs_pd(v[0][1])),
                                            _mm512_abs_pd(v[0][2]));
        const __m512d r = _mm512_add_pd(_mm512_set1_pd(b.radius), _mm512_mul_pd(_mm512_set1_pd(b.originPad), reach));
        const __m512d r2 = _mm512_mul_pd(r, r);
        __mmask8 miss = _mm512_mask_cmp_pd_mask(active, dd, zero, _CMP_GT_OQ);
        miss = _mm512_mask_cmp_pd_mask(miss, ww, r2, _CMP_GT_OQ);
        const __mmask8 away = _mm512_mask_cmp_pd_mask(miss, along, zero, _CMP_LE_OQ);
        const __m512d apart = _mm512_sub_pd(_mm512_mul_pd(ww, dd), _mm512_mul_pd(along, along));
        const __mmask8 past = _mm512_mask_cmp_pd_mask(miss, apart, _mm512_mul_pd(r2, dd), _CMP_GT_OQ);
        out |= static_cast<std::uint32_t>(away | past) << half;
    }
    return out;
}

std::uint32_t (*const BallMisses)(const GroupBall&, const vm::Reg*, const vm::Reg*, std::uint32_t) =
    WidestRegisters() == Wide::Avx512 ? BallMissesAvx512 : BallMissesBase;
#else
std::uint32_t (*const BallMisses)(const GroupBall&, const vm::Reg*, const vm::Reg*, std::uint32_t) = BallMissesBase;
#endif

// Whole register rows into the payload rows of a packet: with wider registers a row is one or
// two stores rather than four.
[[gnu::always_inline]] inline void CopyRowsBody(std::uint32_t* payload, const vm::Reg* regs, const AttributeRow* rows, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        CopyRow(payload + static_cast<std::size_t>(rows[i].word) * kLanes, regs[rows[i].reg].u);
}

void CopyRowsBase(std::uint32_t* payload, const vm::Reg* regs, const AttributeRow* rows, std::size_t n)
{
    CopyRowsBody(payload, regs, rows, n);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void CopyRowsAvx2(std::uint32_t* payload, const vm::Reg* regs, const AttributeRow* rows, std::size_t n)
{
    CopyRowsBody(payload, regs, rows, n);
}

__attribute__((target("avx512f"))) void CopyRowsAvx512(std::uint32_t* payload, const vm::Reg* regs, const AttributeRow* rows, std::size_t n)
{
    CopyRowsBody(payload, regs, rows, n);
}

void (*const CopyRows)(std::uint32_t*, const vm::Reg*, const AttributeRow*, std::size_t) = PickBuild(CopyRowsBase, CopyRowsAvx2, CopyRowsAvx512);
#else
void (*const CopyRows)(std::uint32_t*, const vm::Reg*, const AttributeRow*, std::size_t) = CopyRowsBase;
#endif

}

void TileWorker::Emit(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask)
{
    const auto kind = static_cast<vm::EmitKind>(in.imm);
    const RayKind rayKind = kind == vm::EmitKind::Prefix ? RayKind::Prefix : kind == vm::EmitKind::Shadow ? RayKind::Shadow : RayKind::Closest;
    const vm::Reg* o = &fr[in.a];
    const vm::Reg* d = &fr[in.b];
    const vm::Reg* range = &fr[in.c];
    const vm::Reg* handles = &fr[in.d];
    const std::uint32_t* miss = kind == vm::EmitKind::RayWithMiss ? handles[0].u : kind == vm::EmitKind::Prefix ? handles[1].u : _laneMiss;
    const std::uint32_t* over = kind == vm::EmitKind::Prefix ? handles[0].u : _zeroLanes;
    const std::uint32_t* target = kind == vm::EmitKind::Shadow ? handles[0].u : _zeroLanes;
    const int sp = fr.Code().builtins[static_cast<int>(Builtin::SamplePosition)];
    // Each lane's ray mask: the kind's, less the group of the instance its lane hit where the face
    // hit has all of its mesh behind it and the ray starts in front of that face and does not
    // turn towards it (a ray leaving a convex mesh).
    alignas(64) std::uint32_t laneMask[kLanes];
    const std::uint32_t kindMask = rayKind == RayKind::Shadow ? kMaskOccluder : kMaskVisible;
    const std::uint32_t apart = mask & _laneApart;
#if defined(__x86_64__)
    if (kPackRuns && apart) {
        LeavingMasksAvx512(laneMask, kindMask, apart, o, d, _lanePlane, _laneGroup);
    } else
#endif
    {
        std::fill(laneMask, laneMask + kLanes, kindMask);
        for (std::uint32_t rest = apart; rest; rest &= rest - 1) {
            const int k = __builtin_ctz(rest);
            const double from = _lanePlane[0][k] * o[0].f[k] + _lanePlane[1][k] * o[1].f[k] + _lanePlane[2][k] * o[2].f[k];
            const double towards = _lanePlane[0][k] * d[0].f[k] + _lanePlane[1][k] * d[1].f[k] + _lanePlane[2][k] * d[2].f[k];
            if (from > _lanePlane[3][k] && towards >= 0.0)
                laneMask[k] &= ~_laneGroup[k];
        }
    }
    // Less the groups whose instance the ray cannot meet at all (on an open scene most rays pass
    // the one large object by; those that enter its box would walk its tree for nothing).
    if (_f.scene && gBoundingBalls.load(std::memory_order_relaxed))
        for (const GroupBall& b : _f.scene->Balls())
            for (std::uint32_t rest = BallMisses(b, o, d, mask); rest; rest &= rest - 1)
                laneMask[__builtin_ctz(rest)] &= ~b.bits;
    LaneRays rays{{o[0].f, o[1].f, o[2].f}, {d[0].f, d[1].f, d[2].f}, range[0].f, range[1].f, miss, over, target, laneMask, {fr[sp].f, fr[sp + 1].f}, 0, rayKind};
    ForEachDepth(mask, [&](Stream& s, int depth, std::uint32_t lanes) {
        rays.depth = depth;
        if (lanes == kAllLanes && s.count % kLanes == 0 && _queued + kLanes <= _budget) {
            WritePacket(NewPacket(fr, s), rays);
            return;
        }
        // The lanes go to consecutive rays: as many as the tail packet holds at a time, each
        // input row then written to one run of that packet's lanes.
        const std::size_t words = static_cast<std::size_t>(_f.payloadSize);
        for (std::uint32_t rest = lanes; rest;) {
            if (_queued >= _budget)
                return;
            RayPacket& p = s.Tail(words);
            const int first = static_cast<int>(s.count % kLanes);
            const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(kLanes - first), _budget - _queued);
            // The lowest `room` lanes of the rest (all of them, as a rule).
            std::uint32_t take = rest;
            int n = __builtin_popcount(rest);
            if (static_cast<std::size_t>(n) > room) {
                n = static_cast<int>(room);
                std::uint32_t past = rest;
                for (int i = 0; i < n; ++i)
                    past &= past - 1;
                take = rest & ~past;
            }
            rest &= ~take;
            std::uint32_t* payload = s.Payload(s.count, words);
            s.count += static_cast<std::size_t>(n);
            _queued += static_cast<std::size_t>(n);
            p.whole = false;
#if defined(__x86_64__)
            if (kPackRuns) {
                // Rows of incoming payload lie whole only where the batch is one packet in lane order.
                const std::uint32_t* whole = _lanePayload[0] && _lanes.wholePacket ? _lanePayload[0] : nullptr;
                const std::vector<int>& passed = PassedWords(); // and the plan's rows
                WriteRunAvx512(TailRun{&p, payload, first, n, take}, rays, &fr[0], _plan->rows, passed, whole);
                if (!whole && !passed.empty())
                    PassWords(payload, take, n);
                continue;
            }
#endif
            int laneOf[kLanes];
            for (std::uint32_t m = take, i = 0; m; m &= m - 1)
                laneOf[i++] = __builtin_ctz(m);
            const float* const* org = rays.org;
            const float* const* dir = rays.dir;
            const float* tmin = rays.tmin;
            const float* tmax = rays.tmax;
            for (int i = 0; i < n; ++i) {
                const int k = laneOf[i];
                const int j = first + i;
                p.sample[0][j] = fr[sp].f[k];
                p.sample[1][j] = fr[sp + 1].f[k];
                p.depth[j] = depth;
                p.kind[j] = rayKind;
                p.rh.ray.org_x[j] = org[0][k];
                p.rh.ray.org_y[j] = org[1][k];
                p.rh.ray.org_z[j] = org[2][k];
                p.rh.ray.dir_x[j] = dir[0][k];
                p.rh.ray.dir_y[j] = dir[1][k];
                p.rh.ray.dir_z[j] = dir[2][k];
                p.tmin[j] = tmin[k];
                p.rh.ray.tnear[j] = std::max(tmin[k], 0.0f);
                p.tmax[j] = tmax[k];
                p.rh.ray.tfar[j] = tmax[k];
                p.miss[j] = miss[k];
                p.override[j] = over[k];
                p.target[j] = target[k];
                p.rh.ray.mask[j] = laneMask[k];
            }
            PassWords(payload, take, n);
            for (const AttributeRow& r : _plan->rows) { // made current by PassWords
                std::uint32_t* row = payload + static_cast<std::size_t>(r.word) * kLanes;
                const std::uint32_t* reg = fr[r.reg].u;
                for (int i = 0; i < n; ++i)
                    row[i] = reg[laneOf[i]];
            }
        }
    });
}

void TileWorker::SetBoundingBalls(bool on)
{
    gBoundingBalls.store(on, std::memory_order_relaxed);
}

void TileWorker::Invoke(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask)
{
    ForEachDepth(mask, [&](Stream& s, int depth, std::uint32_t lanes) {
        for (std::uint32_t m = lanes; m; m &= m - 1) {
            const int k = __builtin_ctz(m);
            const RayPacket& from = *_laneRay[k];
            const int i = _laneRayLane[k];
            RayPacket* p = NewLane(fr, s, depth, k, RayKind::Direct);
            if (!p)
                return;
            const int j = static_cast<int>((s.count - 1) % kLanes);
            p->rh.ray.org_x[j] = from.rh.ray.org_x[i];
            p->rh.ray.org_y[j] = from.rh.ray.org_y[i];
            p->rh.ray.org_z[j] = from.rh.ray.org_z[i];
            p->rh.ray.dir_x[j] = from.rh.ray.dir_x[i];
            p->rh.ray.dir_y[j] = from.rh.ray.dir_y[i];
            p->rh.ray.dir_z[j] = from.rh.ray.dir_z[i];
            p->tmin[j] = from.tmin[i];
            p->rh.ray.tnear[j] = from.rh.ray.tnear[i];
            p->tmax[j] = from.tmax[i];
            p->rh.ray.tfar[j] = from.tmax[i];
            p->miss[j] = _laneMiss[k];
            p->override[j] = 0;
            p->target[j] = fr[in.a].u[k];
        }
    });
}

// Calls fn(stream, depth, lanes) for each depth that the rays of the lanes in `mask` go to,
// one past each lane's own (nearly always one depth for all), skipping depths past the limit.
template <typename Fn>
void TileWorker::ForEachDepth(std::uint32_t mask, const Fn& fn)
{
    if (_batchDepth >= 0) {
        const int depth = _batchDepth + 1;
        if (depth <= _f.depthLimit && depth < static_cast<int>(_streams.size()))
            fn(_streams[static_cast<std::size_t>(depth)], depth, mask);
        return;
    }
    while (mask) {
        const int depth = _laneDepth[__builtin_ctz(mask)] + 1;
        std::uint32_t lanes = 0;
        for (std::uint32_t m = mask; m; m &= m - 1)
            if (_laneDepth[__builtin_ctz(m)] + 1 == depth)
                lanes |= m & -m;
        mask &= ~lanes;
        if (depth <= _f.depthLimit && depth < static_cast<int>(_streams.size()))
            fn(_streams[static_cast<std::size_t>(depth)], depth, lanes);
    }
}

// The passed payload words of the n lanes of `lanes` into consecutive rays from `payload`, in
// lane order: zero where a lane has no incoming ray.
void TileWorker::PassWords(std::uint32_t* payload, std::uint32_t lanes, int n)
{
    const std::vector<int>& passed = PassedWords();
    if (passed.empty())
        return;
    const std::uint32_t* from[kLanes];
    int i = 0;
    for (std::uint32_t m = lanes; m && i < n; m &= m - 1)
        from[i++] = _lanePayload[__builtin_ctz(m)];
    for (const int w : passed) {
        std::uint32_t* row = payload + static_cast<std::size_t>(w) * kLanes;
        const std::size_t at = static_cast<std::size_t>(w) * kLanes;
        for (int k = 0; k < i; ++k)
            row[k] = from[k] ? from[k][at] : 0u;
    }
}

// PassedWords after a switch of primitive: its program's plan made current, and made first if
// this worker has not emitted for the program in this frame.
const std::vector<int>& TileWorker::MakePlan()
{
    // Frame batches have no incoming ray: there every attribute comes from the registers, which
    // hold their initial values where the code never names them.
    const bool forRays = _lanePayload[0] != nullptr;
    WorkerScratch::CachedFrame& cached = FrameFor(*_ps);
    EmitPlan& plan = cached.plans[forRays];
    if (!plan.made) {
        const std::vector<char>& named = cached.namedAttributes;
        std::vector<char> covered(static_cast<std::size_t>(_f.payloadSize), 0);
        const auto& attrs = _ps->program->rayAttributes;
        for (std::size_t i = 0, n = 0; i < attrs.size(); ++i)
            for (int c = 0; c < attrs[i].count; ++c, ++n) {
                const int w = _ps->payloadWords[i] + c;
                if (w < 0 || w >= _f.payloadSize)
                    continue;
                if (forRays && !named[n])
                    continue;
                covered[static_cast<std::size_t>(w)] = 1;
                plan.rows.push_back(AttributeRow{w, attrs[i].reg + c});
            }
        for (int w = 0; w < _f.payloadSize; ++w)
            if (!covered[static_cast<std::size_t>(w)])
                plan.passed.push_back(w);
        plan.made = true;
    }
    _plan = &plan;
    _passedFor = _ps;
    _planForRays = forRays;
    return plan.passed;
}

// A whole packet for the sixteen lanes of a batch at the end of `s` (which ends on a packet
// boundary), its payload filled in sixteen lanes at a time (the lanes' current attribute values
// over their incoming rays'); the caller writes the rest.
RayPacket& TileWorker::NewPacket(vm::Frame& fr, Stream& s)
{
    const std::size_t words = static_cast<std::size_t>(_f.payloadSize);
    RayPacket& p = s.Tail(words);
    std::uint32_t* payload = s.Payload(s.count, words);
    s.count += kLanes;
    _queued += kLanes;
    if (!words)
        return p;
    const std::vector<int>& passed = PassedWords();
    if (_lanePayload[0]) {
        // A few rows to a call: a ray batch passes on every row its program never names.
        RowCopy rows[kLanes];
        for (std::size_t i = 0; i < passed.size();) {
            int n = 0;
            for (; n < kLanes && i < passed.size(); ++n, ++i) {
                const std::size_t at = static_cast<std::size_t>(passed[i]) * kLanes;
                rows[n] = RowCopy{payload + at, at};
            }
            _lanes.CopyAll(rows, n, _lanes.payload);
        }
    } else {
        for (const int w : passed)
            std::memset(payload + static_cast<std::size_t>(w) * kLanes, 0, kLanes * sizeof(std::uint32_t));
    }
    CopyRows(payload, &fr[0], _plan->rows.data(), _plan->rows.size()); // made current by PassedWords
    return p;
}

// One ray at the end of `s` for `lane`, everything but the ray itself filled in; null when
// the stream budget is spent.
RayPacket* TileWorker::NewLane(vm::Frame& fr, Stream& s, int depth, int lane, RayKind kind)
{
    if (_queued >= _budget)
        return nullptr;
    ++_queued;
    const std::size_t words = static_cast<std::size_t>(_f.payloadSize);
    RayPacket& p = s.Tail(words);
    std::uint32_t* payload = s.Payload(s.count, words);
    const int j = static_cast<int>(s.count % kLanes);
    ++s.count;
    const int sp = fr.Code().builtins[static_cast<int>(Builtin::SamplePosition)];
    p.sample[0][j] = fr[sp].f[lane];
    p.sample[1][j] = fr[sp + 1].f[lane];
    p.depth[j] = depth;
    p.kind[j] = kind;
    // Embree never sees this packet itself (only whole ones are traced where they lie): its
    // rays are gathered into a packet whose time, mask, id, flags and hit are set there.
    p.whole = false;
    if (!words)
        return &p;
    for (const int w : PassedWords())
        payload[static_cast<std::size_t>(w) * kLanes] = _lanePayload[lane] ? _lanePayload[lane][static_cast<std::size_t>(w) * kLanes] : 0u;
    for (const AttributeRow& r : _plan->rows) // made current by PassedWords
        payload[static_cast<std::size_t>(r.word) * kLanes] = fr[r.reg].u[lane];
    return &p;
}

}
