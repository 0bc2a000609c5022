// Tracing and shading: chunks of the streams through Embree, hits sorted by target, batches of
// the targets' programs with their vertex stage and attributes.

#include "ir/Operands.h"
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

// Marks in `regs` each register of `s` that lies in it.
void MarkSpan(const ir::Span& s, std::vector<char>& regs)
{
    for (int i = 0; i < s.count; ++i) {
        const int r = s.first + i * s.stride;
        if (r >= 0 && r < static_cast<int>(regs.size()))
            regs[static_cast<std::size_t>(r)] = 1;
    }
}

// Marks in `out` every register that the code reachable from `entry` may write, as the
// compiler's own operand tables give them.
void MarkWrites(const vm::Program& p, int entry, std::vector<char>& out)
{
    if (entry < 0)
        return;
    std::vector<char> seen(p.code.size(), 0);
    std::vector<int> todo{entry};
    while (!todo.empty()) {
        int at = todo.back();
        todo.pop_back();
        for (bool next = true; next && at >= 0 && static_cast<std::size_t>(at) < p.code.size() && !seen[static_cast<std::size_t>(at)]; ++at) {
            seen[static_cast<std::size_t>(at)] = 1;
            const vm::Instr& in = p.code[static_cast<std::size_t>(at)];
            using vm::Opcode;
            if (in.op == Opcode::End) {
                next = false;
            } else if (in.op == Opcode::Jmp || in.op == Opcode::Loop) {
                todo.push_back(in.imm);
                next = false;
            } else if (in.op == Opcode::JmpNone) {
                todo.push_back(in.imm);
            }
            MarkSpan(ir::AccessOf(in).writes, out);
        }
    }
}

// The built-ins SetRayInputs writes, all of each one's registers on every lane of the batch,
// wherever the program names them.
constexpr Builtin kRayInputs[] = {Builtin::FragCoord,     Builtin::RayOrigin,      Builtin::RayDirection,  Builtin::RayTMin,
                                  Builtin::RayDepth,      Builtin::InvocationKind, Builtin::ThisPrimitive, Builtin::HitPrimitive,
                                  Builtin::HitDistance,   Builtin::Barycentrics,   Builtin::HitPosition,   Builtin::GeometricNormal,
                                  Builtin::FrontFacing};

bool NamesRayInputs(const vm::Program& p)
{
    return std::any_of(std::begin(kRayInputs), std::end(kRayInputs), [&](Builtin b) { return p.Uses(b); });
}

// The runs of `p`'s globals that a batch may leave changed: written by main or the vertex
// stage, or by the renderer itself (ray attributes, attributes, varyings, built-ins). With
// `wholeRayBatch`, only those a batch of sixteen rays reads before ShadeBatch writes them
// anew on every lane (ray attributes, sample position, the ray and hit built-ins it fills)
// are left out: restoring them would be overwritten unread.
std::vector<std::pair<int, int>> RewrittenGlobals(const vm::Program& p, bool wholeRayBatch)
{
    std::vector<char> written(static_cast<std::size_t>(std::max(p.registers, 0)), 0);
    const auto mark = [&](int first, int count, char value = 1) {
        for (int r = std::max(first, 0); r < first + count && r < p.registers; ++r)
            written[static_cast<std::size_t>(r)] = value;
    };
    MarkWrites(p, p.mainEntry, written);
    MarkWrites(p, p.vertexEntry, written);
    for (const vm::Slot& s : p.rayAttributes)
        mark(s.reg, s.count);
    for (const vm::Attribute& a : p.attributes)
        mark(a.slot.reg, a.slot.count);
    for (const vm::Varying& v : p.varyings)
        mark(v.slot.reg, v.slot.count);
    // Registers of each built-in, in the order of Builtin.
    static constexpr int kWidth[] = {2, 4, 2, 3, 3, 1, 1, 3, 3, 1, 2, 1, 1, 1, 1, 16, 16, 8, 4};
    static_assert(std::size(kWidth) == static_cast<std::size_t>(Builtin::Count));
    for (int b = 0; b < static_cast<int>(Builtin::Count); ++b)
        if (p.builtins[b] >= 0)
            mark(p.builtins[b], kWidth[b]);
    if (wholeRayBatch) {
        for (const vm::Slot& s : p.rayAttributes)
            mark(s.reg, s.count, 0);
        mark(p.builtins[static_cast<int>(Builtin::SamplePosition)], 2, 0);
        for (const Builtin b : kRayInputs)
            if (p.Uses(b) && p.builtins[static_cast<int>(b)] >= 0)
                mark(p.builtins[static_cast<int>(b)], kWidth[static_cast<int>(b)], 0);
    }
    std::vector<std::pair<int, int>> runs;
    for (const vm::Slot& s : p.globals)
        for (int r = s.reg; r < s.reg + s.count; ++r) {
            if (r < 0 || r >= p.registers || !written[static_cast<std::size_t>(r)])
                continue;
            if (!runs.empty() && runs.back().first + runs.back().second == r)
                ++runs.back().second;
            else
                runs.emplace_back(r, 1);
        }
    return runs;
}

// Per register of the ray attributes, in their order: whether an instruction reads or writes it.
std::vector<char> NamedRayAttributes(const vm::Program& p)
{
    std::vector<char> named(static_cast<std::size_t>(std::max(p.registers, 0)), 0);
    for (const vm::Instr& in : p.code) {
        const ir::Access a = ir::AccessOf(in);
        for (int i = 0; i < a.readCount; ++i)
            MarkSpan(a.reads[i], named);
        MarkSpan(a.writes, named);
    }
    std::vector<char> out;
    for (const vm::Slot& s : p.rayAttributes)
        for (int c = 0; c < s.count; ++c)
            out.push_back(s.reg + c >= 0 && s.reg + c < p.registers ? named[static_cast<std::size_t>(s.reg + c)] : 1);
    return out;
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

// Registers [first, first + count) from the image, on every lane.
void FillFromImage(vm::Frame& fr, const std::vector<std::uint32_t>& image, int first, int count)
{
    for (int r = first; r < first + count; ++r)
        Fill(fr[r].u, image[static_cast<std::size_t>(r)]);
}

#if defined(__x86_64__)
// Registers [first, first + count) of each run from the image, on every lane: what a batch
// restores of its frame's globals with 512-bit registers, one store a register (BeginBatch
// fills them inline without).
__attribute__((target("avx512f"))) void RestoreRunsAvx512(vm::Reg* regs, const std::uint32_t* image, const std::vector<std::pair<int, int>>& runs)
{
    static_assert(sizeof(vm::Reg) == 64 && alignof(vm::Reg) == 64, "a register is one aligned 512-bit row");
    for (const auto& [first, count] : runs)
        for (int r = first; r < first + count; ++r)
            _mm512_store_si512(regs[r].u, _mm512_set1_epi32(static_cast<int>(image[r])));
}
#endif

// The rows a ray is traced with, as (word in its packet, word in a packet Embree reads): the
// tracer's interval runs to the emitted tmax.
constexpr std::pair<std::size_t, std::size_t> kTracedRows[] = {
    {BEAMKIT_RAY_WORD(rh.ray.org_x), offsetof(RTCRay16, org_x) / 4}, {BEAMKIT_RAY_WORD(rh.ray.org_y), offsetof(RTCRay16, org_y) / 4},
    {BEAMKIT_RAY_WORD(rh.ray.org_z), offsetof(RTCRay16, org_z) / 4}, {BEAMKIT_RAY_WORD(rh.ray.dir_x), offsetof(RTCRay16, dir_x) / 4},
    {BEAMKIT_RAY_WORD(rh.ray.dir_y), offsetof(RTCRay16, dir_y) / 4}, {BEAMKIT_RAY_WORD(rh.ray.dir_z), offsetof(RTCRay16, dir_z) / 4},
    {BEAMKIT_RAY_WORD(rh.ray.tnear), offsetof(RTCRay16, tnear) / 4}, {BEAMKIT_RAY_WORD(tmax), offsetof(RTCRay16, tfar) / 4}};

#if defined(__x86_64__)
// The lanes `mask` of a packet's traced rows into consecutive lanes of a packet for Embree from
// lane `lane` on, in lane order.
__attribute__((target("avx512f"))) void GatherLanesAvx512(const AliasWord* from, AliasWord* to, std::uint32_t mask, std::uint32_t lane)
{
    const auto keep = static_cast<__mmask16>((1u << __builtin_popcount(mask)) - 1);
    for (const auto& [row, toRow] : kTracedRows)
        PackRow(to + toRow + lane, from + row, static_cast<__mmask16>(mask), keep);
}
#endif

void CopyRunRowsBase(const RowCopy* rows, int n, const AliasWord* const* base, const BatchLanes& lanes)
{
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < lanes.runCount; ++r) {
            std::uint32_t lane = lanes.runs[r].lane;
            for (std::uint32_t m = lanes.runs[r].mask; m; m &= m - 1)
                rows[i].to[lane++] = base[r][rows[i].word + static_cast<std::size_t>(__builtin_ctz(m))];
        }
}

#if defined(__x86_64__)
// A whole packet's rows are plain row copies; one or two runs' rows a permute of the packets'
// rows stored under the lanes they fill (Pick); more runs a compress and store a run.
__attribute__((target("avx512f"))) void CopyRunRowsAvx512(const RowCopy* rows, int n, const AliasWord* const* base, const BatchLanes& lanes)
{
    const LaneRun* runs = lanes.runs;
    if (lanes.runCount == 1 && runs[0].mask == kAllLanes) {
        const AliasWord* from = base[0];
        for (int i = 0; i < n; ++i)
            _mm512_storeu_si512(rows[i].to, _mm512_loadu_si512(from + rows[i].word));
        return;
    }
    if (lanes.runCount == 1) {
        const __m512i pick = _mm512_loadu_si512(lanes.pick);
        const auto keep = static_cast<__mmask16>(lanes.picked);
        const AliasWord* from = base[0];
        for (int i = 0; i < n; ++i) {
            const __m512i a = _mm512_loadu_si512(from + rows[i].word);
            _mm512_mask_storeu_epi32(rows[i].to, keep, _mm512_permutex2var_epi32(a, pick, a));
        }
        return;
    }
    if (lanes.runCount == 2) {
        const __m512i pick = _mm512_loadu_si512(lanes.pick);
        const auto keep = static_cast<__mmask16>(lanes.picked);
        const AliasWord* first = base[0];
        const AliasWord* second = base[1];
        for (int i = 0; i < n; ++i) {
            const __m512i a = _mm512_loadu_si512(first + rows[i].word);
            const __m512i b = _mm512_loadu_si512(second + rows[i].word);
            _mm512_mask_storeu_epi32(rows[i].to, keep, _mm512_permutex2var_epi32(a, pick, b));
        }
        return;
    }
    for (int r = 0; r < lanes.runCount; ++r) {
        const auto mask = static_cast<__mmask16>(runs[r].mask);
        const auto keep = static_cast<__mmask16>((1u << __builtin_popcount(runs[r].mask)) - 1);
        const std::uint32_t lane = runs[r].lane;
        const AliasWord* from = base[r];
        for (int i = 0; i < n; ++i)
            PackRow(rows[i].to + lane, from + rows[i].word, mask, keep);
    }
}
#endif

}

#if defined(__x86_64__)
void (*const CopyRunRows)(const RowCopy*, int, const AliasWord* const*, const BatchLanes&) = PickBuild(CopyRunRowsBase, CopyRunRowsBase,
                                                                                                      CopyRunRowsAvx512);
#else
void (*const CopyRunRows)(const RowCopy*, int, const AliasWord* const*, const BatchLanes&) = CopyRunRowsBase;
#endif


WorkerScratch::CachedFrame& TileWorker::FindFrame(const PrimState& ps)
{
    // Entries of a node-based map stay where they are until Trim, between frames: the primitive
    // keeps its entry's address for the rest of the frame.
    if (_primFrames.size() != _f.prims.size())
        _primFrames.assign(_f.prims.size(), nullptr);
    auto& slot = _frames[ps.program];
    if (!slot.frame) {
        slot.program = ps.shared;
        slot.frame = std::make_unique<vm::Frame>(*ps.program);
        slot.image = nullptr;
        slot.rewritten = RewrittenGlobals(*ps.program, false);
        slot.rewrittenByRays = RewrittenGlobals(*ps.program, true);
        slot.namedAttributes = NamedRayAttributes(*ps.program);
    }
    const std::size_t index = static_cast<std::size_t>(&ps - _f.prims.data());
    if (index < _primFrames.size())
        _primFrames[index] = &slot;
    return slot;
}

// Starts a batch of `prim`'s program: per-primitive data and the setup image on every lane. The
// image is copied whole only when the frame holds another one; otherwise the globals no batch
// changes still hold it and only the others are restored.
vm::Frame& TileWorker::BeginBatch(const PrimState& ps, bool wholeRayBatch)
{
    WorkerScratch::CachedFrame& cached = FrameFor(ps);
    vm::Frame& fr = *cached.frame;
    const std::vector<std::pair<int, int>>& rewritten = wholeRayBatch ? cached.rewrittenByRays : cached.rewritten;
    fr.uniforms = ps.uniforms.data();
    fr.blocks = ps.blocks.data();
    fr.stop = _f.stop;
    if (cached.image != ps.image) {
        for (const vm::Slot& s : ps.program->globals)
            FillFromImage(fr, *ps.image, s.reg, s.count);
        cached.image = ps.image;
    }
#if defined(__x86_64__)
    else if (PackRows) {
        RestoreRunsAvx512(fr.Data(), ps.image->data(), rewritten);
    }
#endif
    else {
        for (const auto& [first, count] : rewritten)
            FillFromImage(fr, *ps.image, first, count);
    }
    SetTransforms(fr, ps);
    if (ps.program->Uses(Builtin::Viewport)) {
        const int vp = ps.program->builtins[static_cast<int>(Builtin::Viewport)];
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < kLanes; ++k)
                fr[vp + c].i[k] = _f.viewport[c];
    }
    return fr;
}

void TileWorker::SetTransforms(vm::Frame& fr, const PrimState& ps)
{
    const vm::Program& p = *ps.program;
    if (p.Uses(Builtin::TransformMatrix)) {
        const int m = p.builtins[static_cast<int>(Builtin::TransformMatrix)];
        for (int c = 0; c < 16; ++c)
            for (int k = 0; k < kLanes; ++k)
                fr[m + c].f[k] = ps.transform[c];
    }
    if (p.Uses(Builtin::TransformMatrixIT)) {
        const int mit = p.builtins[static_cast<int>(Builtin::TransformMatrixIT)];
        for (int c = 0; c < 16; ++c)
            for (int k = 0; k < kLanes; ++k)
                fr[mit + c].f[k] = ps.transformIT[c];
    }
}

// The incoming rays' attributes on the batch's lanes, one register row at a time.
void TileWorker::LoadPayload(vm::Frame& fr, const PrimState& ps)
{
    // The rows of each primitive's program are listed once a frame: its registers stay where
    // they are, in the one frame this worker keeps for the program.
    const std::size_t index = static_cast<std::size_t>(&ps - _f.prims.data());
    if (_payloadRows.size() != _f.prims.size())
        _payloadRows.assign(_f.prims.size(), {});
    auto& [listed, rows] = _payloadRows[index];
    if (!listed) {
        const std::vector<char>& named = FrameFor(ps).namedAttributes;
        const auto& attrs = ps.program->rayAttributes;
        for (std::size_t i = 0, n = 0; i < attrs.size(); ++i)
            for (int c = 0; c < attrs[i].count; ++c, ++n)
                if (named[n])
                    rows.push_back({fr[attrs[i].reg + c].u, static_cast<std::size_t>(ps.payloadWords[i] + c) * kLanes});
        listed = true;
    }
    _lanes.CopyAll(rows.data(), static_cast<int>(rows.size()), _lanes.payload);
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
    h.primitive = inst->primitive;
    h.instance = inst;
}

// The rays [begin, begin + n) of a chunk (begin on a packet boundary) through Embree: a full
// packet of traceable closest-hit rays where it lies, the rest sixteen at a time gathered by
// kind. Hits go to _hits, occlusion to _occluded, both indexed from `begin`.
void TileWorker::TracePackets(Stream& s, std::size_t begin, std::size_t n)
{
    _occluded.assign(n, 0);
    RTCScene scene = _f.scene ? _f.scene->Handle() : nullptr;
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
    for (std::size_t first = 0; first < n; first += kLanes) {
        RayPacket& p = s.packets[(begin + first) / kLanes];
        const std::size_t count = std::min<std::size_t>(kLanes, n - first);
        // A full packet is checked four lanes at a time; the chunk's last, partial one lane by
        // lane, since its lanes past `count` hold nothing.
        std::uint32_t traceable = 0;
        if (count == kLanes) {
            traceable = TraceableLanes(p);
        } else {
            for (std::size_t k = 0; k < count; ++k)
                traceable |= static_cast<std::uint32_t>(Traceable(p, static_cast<int>(k))) << k;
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
            for (int k = 0; k < kLanes; ++k) {
                const std::size_t i = first + static_cast<std::size_t>(k);
                _hits[i].hit = false;
                _occluded[i] = p.rh.ray.tfar[k] == -std::numeric_limits<float>::infinity();
            }
            continue;
        }
        for (std::size_t k = 0; k < count; ++k) {
            _hits[first + k].hit = false;
            const RayKind kind = p.kind[k];
            if (!(traceable >> k & 1)) {
                // Dropped: the ray goes on as a miss, untraced.
                _dropped += kind != RayKind::Direct && !InTracerRange(p, static_cast<int>(k));
                continue;
            }
            if (kind == RayKind::Closest || kind == RayKind::Prefix)
                _closest.push_back(static_cast<std::uint32_t>(first + k));
            else if (kind == RayKind::Shadow)
                _shadow.push_back(static_cast<std::uint32_t>(first + k));
        }
    }
    // The gathered packet: Embree reads but never writes time, mask, id and flags, so those
    // are stored once here instead of for every lane of every packet.
    alignas(64) RTCRayHit16 rh;
    for (std::size_t k = 0; k < 16; ++k) {
        rh.ray.time[k] = 0.0f;
        rh.ray.mask[k] = kMaskVisible;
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
        ray.mask[k] = kMaskOccluder;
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

bool TileWorker::RunRays()
{
    for (;;) {
        int d = static_cast<int>(_streams.size()) - 1;
        while (d >= 0 && _streams[static_cast<std::size_t>(d)].head >= _streams[static_cast<std::size_t>(d)].count)
            --d;
        if (d < 0)
            return true;
        Stream& s = _streams[static_cast<std::size_t>(d)];
        const std::size_t begin = s.head;
        const std::size_t end = std::min(s.count, begin + kChunk);
        s.head = end;
        _queued -= end - begin;
        if (!ShadeChunk(s, begin, end))
            return false;
        if (s.head >= s.count)
            s.Clear();
    }
}

bool TileWorker::ShadeChunk(Stream& s, std::size_t begin, std::size_t end)
{
    if (_f.stop->load(std::memory_order_relaxed))
        return false;
    const std::size_t n = end - begin;
    if (_hits.size() < n)
        _hits.resize(n);
    // Only the entries of rays that reach _order are ever read, each written first: grown, never
    // shrunk, so that a tile's chunks of different sizes do not clear them again and again.
    if (_targets.size() < n)
        _targets.resize(n);
    if (_kinds.size() < n)
        _kinds.resize(n);
    _order.resize(n);
    std::size_t shaded = 0;
    TracePackets(s, begin, n);
    // Rays of one primitive shade together; the stable order keeps the result independent of
    // everything but the tile's own rays. Neighbouring rays mostly share a target, so the order
    // is handled as runs of one target, found as the rays join it: a counter is bumped once a
    // run, not once a ray after the same counter's last bump.
    // The run being joined is kept aside and recorded when the target changes.
    _runs.clear();
    // No runnable target is the largest id: the first ray to join starts a run.
    std::uint32_t runTarget = std::numeric_limits<std::uint32_t>::max();
    std::size_t runFirst = 0;
    const auto join = [&](std::size_t at, std::uint32_t target) __attribute__((always_inline)) {
        _targets[at] = target;
        if (target != runTarget) {
            if (shaded > runFirst)
                _runs.push_back({runTarget, static_cast<std::uint32_t>(runFirst), static_cast<std::uint32_t>(shaded - runFirst)});
            runTarget = target;
            runFirst = shaded;
        }
        _order[shaded++] = static_cast<std::uint32_t>(at);
    };
    // Neighbouring rays mostly share a target too: the last one found runnable is known without
    // a look at its primitive (0, where it starts, never runs).
    std::uint32_t lastRunnable = 0;
    const auto runnable = [&](std::uint32_t target) __attribute__((always_inline)) {
        if (target == lastRunnable)
            return target != 0;
        if (target == 0 || target >= _f.prims.size() || !_f.prims[target].program)
            return false;
        lastRunnable = target;
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const RayPacket& r = s.packets[(begin + i) / kLanes];
        const std::size_t j = (begin + i) % kLanes;
        if (j == 0 && r.whole && r.kind[0] == RayKind::Closest && n - i >= kLanes) {
            // A whole packet of closest-hit rays (camera rays above all): one kind and depth.
            _primary += r.depth[0] == 1 ? kLanes : 0;
            // One miss target for all lanes that runs nothing (camera rays without a background
            // program): only the hit lanes can shade, visited by their bits in lane order.
            std::uint32_t hits = 0, otherMiss = 0;
            for (std::size_t k = 0; k < kLanes; ++k) {
                hits |= static_cast<std::uint32_t>(_hits[i + k].hit) << k;
                otherMiss |= r.miss[k] ^ r.miss[0];
            }
            if (!otherMiss && !runnable(r.miss[0])) {
                for (std::uint32_t m = hits; m; m &= m - 1) {
                    const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(m));
                    const std::uint32_t target = _hits[at].primitive;
                    if (!runnable(target))
                        continue;
                    _kinds[at] = kHit;
                    join(at, target);
                }
                i += kLanes - 1;
                continue;
            }
            for (std::size_t k = 0; k < kLanes; ++k) {
                const std::size_t at = i + k;
                const bool hit = _hits[at].hit;
                const std::uint32_t target = hit ? _hits[at].primitive : r.miss[k];
                if (!runnable(target))
                    continue;
                _kinds[at] = hit ? kHit : kMiss;
                join(at, target);
            }
            i += kLanes - 1;
            continue;
        }
        if (j == 0 && r.whole && r.kind[0] == RayKind::Shadow && n - i >= kLanes) {
            // A whole packet of shadow rays (from a full batch): one kind and depth; only the
            // unoccluded lanes go on, each to its own target.
            _primary += r.depth[0] == 1 ? kLanes : 0;
            for (std::size_t k = 0; k < kLanes; ++k) {
                const std::size_t at = i + k;
                if (_occluded[at])
                    continue;
                const std::uint32_t target = r.target[k];
                if (!runnable(target))
                    continue;
                _kinds[at] = kUnoccluded;
                join(at, target);
            }
            i += kLanes - 1;
            continue;
        }
        _primary += r.depth[j] == 1 ? 1 : 0;
        std::uint32_t target = 0;
        switch (r.kind[j]) {
        case RayKind::Closest: case RayKind::Prefix:
            if (_hits[i].hit) {
                target = r.kind[j] == RayKind::Prefix ? r.override[j] : _hits[i].primitive;
                _kinds[i] = kHit;
            } else {
                target = r.miss[j];
                _kinds[i] = kMiss;
            }
            break;
        case RayKind::Shadow:
            if (_occluded[i])
                continue;
            target = r.target[j];
            _kinds[i] = kUnoccluded;
            break;
        case RayKind::Direct:
            target = r.target[j];
            _kinds[i] = kDirect;
            break;
        }
        // Nothing to run: no target, an unknown one, or one without a runnable ray program
        // (the default primitive's frame program never shades rays).
        if (!runnable(target))
            continue;
        join(i, target);
    }
    if (shaded > runFirst)
        _runs.push_back({runTarget, static_cast<std::uint32_t>(runFirst), static_cast<std::uint32_t>(shaded - runFirst)});
    _order.resize(shaded);
    const auto findRuns = [&] {
        _runs.clear();
        for (std::size_t i = 0; i < _order.size();) {
            const std::uint32_t target = _targets[_order[i]];
            std::size_t j = i + 1;
            while (j < _order.size() && _targets[_order[j]] == target)
                ++j;
            _runs.push_back({target, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)});
            i = j;
        }
    };
    bool sorted = true;
    for (std::size_t r = 1; r < _runs.size() && sorted; ++r)
        sorted = _runs[r - 1].target < _runs[r].target;
    if (!sorted) {
        if (_f.prims.size() <= 4 * _order.size()) {
            // Counting sort (stable too): targets are primitive ids, few next to the rays.
            _counts.assign(_f.prims.size() + 1, 0);
            for (const TargetRun& run : _runs)
                _counts[run.target + 1] += run.length;
            for (std::size_t t = 1; t < _counts.size(); ++t)
                _counts[t] += _counts[t - 1];
            // One run per target now, where its count says.
            _sortedRuns.clear();
            for (std::size_t t = 0; t + 1 < _counts.size(); ++t)
                if (_counts[t + 1] > _counts[t])
                    _sortedRuns.push_back({static_cast<std::uint32_t>(t), _counts[t], _counts[t + 1] - _counts[t]});
            _sorted.resize(_order.size());
            for (const TargetRun& run : _runs) {
                // Runs are long (a chunk holds a few): one block copy each.
                std::memcpy(&_sorted[_counts[run.target]], &_order[run.first], run.length * sizeof(std::uint32_t));
                _counts[run.target] += run.length;
            }
            _order.swap(_sorted);
            _runs.swap(_sortedRuns);
        } else {
            const auto byTarget = [&](std::uint32_t a, std::uint32_t b) { return _targets[a] < _targets[b]; };
            std::stable_sort(_order.begin(), _order.end(), byTarget);
            findRuns();
        }
    }
    // Batches of up to sixteen rays of one target. The memory a batch waits for behind an index
    // (hit triangles' indices and then the vertices those name) is asked for eight and one
    // batches ahead, so its misses overlap the shading of the batches before.
    _batchStarts.clear();
    for (const TargetRun& run : _runs)
        for (std::uint32_t k = 0; k < run.length; k += kLanes)
            _batchStarts.push_back(run.first + k);
    const std::size_t batches = _batchStarts.size();
    _batchStarts.push_back(static_cast<std::uint32_t>(_order.size()));
    const auto ahead = [&](std::size_t b, bool dependent) {
        if (b < batches)
            Prefetch(_batchStarts[b], _batchStarts[b + 1], dependent);
    };
    for (std::size_t b = 0; b < 8; ++b)
        ahead(b, false);
    ahead(0, true);
    for (std::size_t b = 0; b < batches; ++b) {
        ahead(b + 8, false);
        ahead(b + 1, true);
        const std::size_t from = _batchStarts[b], to = _batchStarts[b + 1];
        const std::uint32_t target = _targets[_order[from]];
        if (_f.prims[target].delivery.components > 0 && DeliverBatch(s, begin, _f.prims[target].delivery, from, to))
            continue;
        if (!ShadeBatch(s, begin, target, from, to))
            return false;
    }
    return true;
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
    // A batch's hits are nearly always on one primitive of one instance: its table is looked up
    // once for the run of lanes that share them.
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

// A batch of shadow rays that all reach a primitive unoccluded whose setup declared what they
// do there (add an attribute of theirs to an attachment): added here, in the order shading
// would have added them, without running the program. False, with nothing done, for a batch
// with any other kind of ray.
bool TileWorker::DeliverBatch(Stream& s, std::size_t begin, const Delivery& delivery, std::size_t from, std::size_t to)
{
    const int count = static_cast<int>(to - from);
    for (int k = 0; k < count; ++k)
        if (_kinds[_order[from + static_cast<std::size_t>(k)]] != kUnoccluded)
            return false;
    const std::size_t words = static_cast<std::size_t>(_f.payloadSize);
    const int n = std::min(delivery.components, 4);
    // Lanes past the batch are read as a whole row and dropped: they are zeroed, the rest written.
    // Components past n are never read.
    alignas(64) float sx[kLanes], sy[kLanes], value[4][kLanes];
    alignas(64) std::int32_t index[kLanes];
    for (int k = count; k < kLanes; ++k) {
        sx[k] = sy[k] = 0.0f;
        for (int c = 0; c < n; ++c)
            value[c][k] = 0.0f;
    }
    for (int k = 0; k < count; ++k) {
        const std::size_t ray = begin + _order[from + static_cast<std::size_t>(k)];
        const RayPacket& p = s.packets[ray / kLanes];
        const std::size_t j = ray % kLanes;
        sx[k] = p.sample[0][j];
        sy[k] = p.sample[1][j];
        const std::uint32_t* payload = s.Payload(ray, words);
        for (int c = 0; c < n; ++c)
            std::memcpy(&value[c][k], payload + static_cast<std::size_t>(delivery.word + c) * kLanes, sizeof(float));
    }
    std::fill(index, index + kLanes, delivery.attachment);
    const float* comp[4] = {value[0], n > 1 ? value[1] : nullptr, n > 2 ? value[2] : nullptr, n > 3 ? value[3] : nullptr};
    AccumulateLanes(index, sx, sy, comp, n, count == kLanes ? kAllLanes : (1u << count) - 1);
    return true;
}

bool TileWorker::ShadeBatch(Stream& s, std::size_t begin, std::uint32_t target, std::size_t from, std::size_t to)
{
    if (_f.stop->load(std::memory_order_relaxed))
        return false;
    const PrimState& ps = _f.prims[target];
    _ps = &ps;
    vm::Frame& fr = BeginBatch(ps, to - from == kLanes);
    const vm::Program& prog = *ps.program;
    // The batch fills lanes [0, count): each lane's ray, hit and payload are looked up once here,
    // then every input is written register by register.
    const int count = static_cast<int>(to - from);
    const std::size_t words = static_cast<std::size_t>(_f.payloadSize);
    const Hit* hits[kLanes];
    std::uint32_t hitMask = 0;
    _lanes.count = count;
    // The lanes in runs of one packet each: the batch's rays run in stream order.
    int runs = 0;
    // Most batches are one whole packet in lane order. A batch's rays are distinct and ascend
    // (each ray joins _order once, in stream order, and the sort by target is stable), so
    // sixteen of them from a packet's lane 0 to a ray fifteen further are exactly that packet.
    const std::size_t head = _order[from];
    if (count == kLanes && (begin + head) % kLanes == 0 && _order[from + kLanes - 1] == head + kLanes - 1) {
        const RayPacket& p = s.packets[(begin + head) / kLanes];
        const AliasWord* base = reinterpret_cast<const AliasWord*>(&p);
        std::uint32_t* payload = s.Payload(begin + head, words);
        for (int k = 0; k < kLanes; ++k) {
            const std::size_t idx = head + static_cast<std::size_t>(k);
            _laneRay[k] = &p;
            _laneRayLane[k] = k;
            _lanes.ray.at[k] = base + k;
            _lanes.payload.at[k] = payload + k;
            _lanePayload[k] = payload + k;
            _laneKind[k] = _kinds[idx];
            hits[k] = &_hits[idx];
            hitMask |= static_cast<std::uint32_t>(hits[k]->hit) << k;
        }
        _lanes.runs[0] = {kAllLanes, 0};
        _lanes.ray.base[0] = base;
        _lanes.payload.base[0] = payload;
        runs = 1;
    } else {
        std::size_t lastPacket = 0;
        const std::uint32_t* payload = nullptr; // of the packet of the run being filled
        for (int k = 0; k < count; ++k) {
            const std::size_t idx = _order[from + static_cast<std::size_t>(k)];
            const std::size_t ray = begin + idx;
            const std::size_t packet = ray / kLanes;
            const RayPacket& p = s.packets[packet];
            const int j = static_cast<int>(ray % kLanes);
            if (k == 0 || packet != lastPacket) {
                payload = s.Payload(packet * kLanes, words);
                _lanes.runs[runs] = {0, static_cast<std::uint32_t>(k)};
                _lanes.ray.base[runs] = reinterpret_cast<const AliasWord*>(&p);
                _lanes.payload.base[runs] = payload;
                ++runs;
            }
            _laneRay[k] = &p;
            _laneRayLane[k] = j;
            _lanes.ray.at[k] = reinterpret_cast<const AliasWord*>(&p) + j;
            _lanes.payload.at[k] = payload + j;
            _lanePayload[k] = payload + j;
            _lanes.runs[runs - 1].mask |= 1u << j;
            lastPacket = packet;
            _laneKind[k] = _kinds[idx];
            hits[k] = &_hits[idx];
            hitMask |= static_cast<std::uint32_t>(hits[k]->hit) << k;
        }
    }
    _lanes.runCount = runs;
    _lanes.wholePacket = runs == 1 && _lanes.runs[0].mask == kAllLanes;
    if (PackRows && !_lanes.wholePacket)
        _lanes.Pick();
    if (count < kLanes)
        std::fill(_lanePayload + count, _lanePayload + kLanes, nullptr);
    const int sp = prog.builtins[static_cast<int>(Builtin::SamplePosition)];
    const RowCopy rayRows[] = {{reinterpret_cast<std::uint32_t*>(_laneDepth), BEAMKIT_RAY_WORD(depth)},
                               {_laneMiss, BEAMKIT_RAY_WORD(miss)},
                               {fr[sp].u, BEAMKIT_RAY_WORD(sample[0])},
                               {fr[sp + 1].u, BEAMKIT_RAY_WORD(sample[1])}};
    _lanes.CopyAll(rayRows, static_cast<int>(std::size(rayRows)), _lanes.ray);
    // Read from the packets, not from _laneDepth: the masked stores that just wrote it cannot
    // forward to a load, which would wait for them to drain. A packet one emission filled has
    // one depth in all its lanes.
    if (_lanes.wholePacket && _laneRay[0]->whole) {
        _batchDepth = _laneRay[0]->depth[0];
    } else {
        _batchDepth = _laneRay[0]->depth[_laneRayLane[0]];
        for (int k = 1; k < count; ++k)
            if (_laneRay[k]->depth[_laneRayLane[k]] != _batchDepth)
                _batchDepth = -1;
    }
    LoadPayload(fr, ps);
    if (NamesRayInputs(prog))
        SetRayInputs(fr, target, hits, hitMask);
    if (hitMask && prog.vertexEntry >= 0 && prog.readsVaryings)
        RunVertexStage(fr, ps, hits, hitMask);
    fr.SetLiveLanes(count == kLanes ? kAllLanes : (1u << count) - 1);
    return vm::Run(fr, prog.mainEntry, *this);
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
            std::memset(org, 0, sizeof org);
        if (dirRows)
            std::memset(dir, 0, sizeof dir);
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
    alignas(16) float hitT[kLanes] = {}, hitU[kLanes] = {}, hitV[kLanes] = {};
    alignas(16) std::int32_t hitPrimitive[kLanes] = {}, hitLane[kLanes] = {};
    for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        const Hit& h = *hits[k];
        hitLane[k] = -1;
        hitT[k] = h.t;
        hitU[k] = h.u;
        hitV[k] = h.v;
        hitPrimitive[k] = static_cast<std::int32_t>(h.primitive);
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
    alignas(16) float wound[3][kLanes] = {};
    float corners[kLanes][3][3];
    std::uint32_t fromMesh = 0;
    const Instance* instance = hitBits ? hits[__builtin_ctz(hitBits)]->instance : nullptr;
    bool oneInstance = true;
    bool onePrimitive = true;
    const std::uint32_t firstPrimitive = hitBits ? hits[__builtin_ctz(hitBits)]->primitive : 0;
    for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
        const Hit& h = *hits[__builtin_ctz(rest)];
        oneInstance &= h.instance == instance;
        onePrimitive &= h.primitive == firstPrimitive;
    }
    // Nearly always: one primitive of one instance, whose table is looked up once.
    const HitTable* oneTable = nullptr;
    if (hitBits && oneInstance && onePrimitive) {
        const HitTable* table = _f.prims[firstPrimitive].hitTable;
        if (table && table->mesh == instance->mesh.get())
            oneTable = table;
    }
    std::uint32_t lastPrimitive = ~0u;
    const HitTable* table = nullptr;
    for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        const Hit& h = *hits[k];
        if (oneTable) {
            const float* record = oneTable->Record(h.triangle) + HitTable::kNormal;
            // The attributes read the record's last line later: its miss overlaps this one.
            __builtin_prefetch(record + oneTable->stride - 1);
            wound[0][k] = record[0];
            wound[1][k] = record[1];
            wound[2][k] = record[2];
            continue;
        }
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
    for (std::uint32_t rest = fromMesh; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        float n[3];
        WindingNormal(corners[k][0], corners[k][1], corners[k][2], n);
        for (int c = 0; c < 3; ++c)
            wound[c][k] = n[c];
    }
    // Four lanes at a time, each with the operations of Mat3Mul, Normalize3 and Dot3 in their
    // order, so the same bits; lanes without a hit get (0, 0, 0) and back-facing.
    Quad nm[9] = {};
    QuadI flip = {};
    if (instance && oneInstance) {
        for (int e = 0; e < 9; ++e)
            nm[e] = Quad{} + instance->normalMatrix[e];
        flip = QuadI{} - (instance->flipNormal ? 1 : 0);
    }
    alignas(16) float ng[3][kLanes];
    alignas(16) std::int32_t facing[kLanes];
    for (int g = 0; g < count; g += 4) {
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
    for (std::uint32_t rest = hitMask; rest;) {
        const std::uint32_t primitive = hits[__builtin_ctz(rest)]->primitive;
        std::uint32_t group = 0;
        for (std::uint32_t r = rest; r; r &= r - 1) {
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
            FetchRecorded(*table, prog, recorded, hits, group, fr);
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

// The attributes `recorded` (bits by attribute of the table's program `prog`) at the hits of the
// lanes in `lanes` (all on the table's primitive) from the hit triangles' records: the same
// corners as the buffers hold, and the same (0, 0, 0, 1) where they could not be read. Four lanes
// at a time, each with the operations of Interpolate in the same order, so the same bits.
void TileWorker::FetchRecorded(const HitTable& table, const vm::Program& prog, std::uint32_t recorded, const Hit* const* hits,
                               std::uint32_t lanes, vm::Frame& fr)
{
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
            const std::size_t at = static_cast<std::size_t>(table.fieldAt[static_cast<std::size_t>(ai)]);
            const int size = table.fieldSize[static_cast<std::size_t>(ai)];
            const std::size_t n = static_cast<std::size_t>(size);
            const vm::Slot& slot = prog.attributes[static_cast<std::size_t>(ai)].slot;
            const int components = std::min(slot.count, 4);
            const float* c[4];
            std::uint32_t readable = 0;
            for (int i = 0; i < 4; ++i) {
                const bool read = record[i] && ((flags[i] >> ai) & 1u);
                readable |= static_cast<std::uint32_t>(read) << i;
                c[i] = read ? record[i] + at : kNoCorners;
            }
            const QuadI read = (QuadI{1, 2, 4, 8} & static_cast<std::int32_t>(readable)) != 0;
            for (int comp = 0; comp < components; ++comp) {
                Quad value = Quad{} + kDefaultAttribute[comp];
                if (comp < size) {
                    const auto corner = [&](std::size_t k) {
                        return Quad{c[0][k * n + static_cast<std::size_t>(comp)], c[1][k * n + static_cast<std::size_t>(comp)],
                                    c[2][k * n + static_cast<std::size_t>(comp)], c[3][k * n + static_cast<std::size_t>(comp)]};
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
