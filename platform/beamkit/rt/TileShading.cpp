// Shading: chunks of the streams with their hits sorted by target, and batches of the targets'
// programs; the tracing is in TileTracing.cpp, what a batch reads at its hits in TileHitInputs.cpp.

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

// How many batches ahead of the one being shaded a delivered batch's rows are asked for.
constexpr std::size_t kDeliveryAhead = 4;

// Whole packets' rays join their targets sixteen lanes at a time where the processor has
// 512-bit registers (the default).
std::atomic<bool> gWideJoins{true};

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

static_assert(sizeof(Hit) == 32 && offsetof(Hit, hit) == 0 && offsetof(Hit, primitive) == 16, "a hit is eight words, its flag in the low byte of word 0");

// The lanes of a whole packet that a chunk holds from `hits` on: `hit` those whose ray hit, and
// `one` those of them whose hit primitive is the first one's (set in `target`, 0 without hits).
__attribute__((target("avx512f"))) void HitLanesAvx512(const Hit* hits, std::uint32_t& hit, std::uint32_t& one, std::uint32_t& target)
{
    const __m512i words = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(8));
    const auto* base = reinterpret_cast<const AliasWord*>(hits);
    const __m512i flags = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, words, base, 4);
    const __mmask16 h = _mm512_test_epi32_mask(flags, _mm512_set1_epi32(0xFF));
    hit = h;
    if (!h) {
        one = 0;
        target = 0;
        return;
    }
    const __m512i prims = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), h, words, base + 4, 4);
    target = hits[__builtin_ctz(h)].primitive;
    one = _mm512_mask_cmpeq_epi32_mask(h, prims, _mm512_set1_epi32(static_cast<int>(target)));
}

// The lanes of a whole shadow packet that a chunk holds from `occluded` on that were not
// occluded, and those of them whose target is the first one's (set in `target`).
__attribute__((target("avx512f"))) void OpenLanesAvx512(const char* occluded, const std::uint32_t* targets, std::uint32_t& open,
                                                        std::uint32_t& one, std::uint32_t& target)
{
    const __m512i bytes = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(occluded)));
    const __mmask16 o = _mm512_testn_epi32_mask(bytes, bytes);
    open = o;
    if (!o) {
        one = 0;
        target = 0;
        return;
    }
    target = targets[__builtin_ctz(o)];
    one = _mm512_mask_cmpeq_epi32_mask(o, _mm512_loadu_si512(targets), _mm512_set1_epi32(static_cast<int>(target)));
}

// Lanes `lanes` of the sixteen rays from chunk index `at` joined to one target at once: their
// indices appended to `order` from `shaded` on, in lane order, their target and kind set.
__attribute__((target("avx512f"))) void JoinLanesAvx512(std::uint32_t* order, std::size_t shaded, std::uint32_t* targets, std::int32_t* kinds,
                                                        std::size_t at, std::uint32_t lanes, std::uint32_t target, std::int32_t kind)
{
    const auto m = static_cast<__mmask16>(lanes);
    const __m512i index = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                           _mm512_set1_epi32(static_cast<int>(at)));
    PackRow(order + shaded, index, m, static_cast<__mmask16>((1u << __builtin_popcount(lanes)) - 1));
    _mm512_mask_storeu_epi32(targets + at, m, _mm512_set1_epi32(static_cast<int>(target)));
    _mm512_mask_storeu_epi32(kinds + at, m, _mm512_set1_epi32(kind));
}

// The lanes of a batch that is one whole packet in lane order, set sixteen at a time: each
// lane's packet (`packet`, all one) and lane in it, its ray's and payload's words, its kind and
// hit from the chunk's rows at `kinds` and `hits`. Returns the lanes whose ray hit. The same
// values as the lane-by-lane loop, in a few stores where that made a hundred and more a batch.
__attribute__((target("avx512f"))) std::uint32_t WholePacketLanesAvx512(const RayPacket* packet, const AliasWord* base, const std::uint32_t* payload,
                                                                       const std::int32_t* kinds, const Hit* hits, const RayPacket** laneRay,
                                                                       int* laneRayLane, const AliasWord** rayAt, const std::uint32_t** payloadAt,
                                                                       const std::uint32_t** lanePayload, std::int32_t* laneKind, const Hit** laneHit)
{
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm512_storeu_si512(laneRayLane, lane);
    _mm512_storeu_si512(laneKind, _mm512_loadu_si512(kinds));
    // Byte offsets of lanes 0-7 and 8-15 in rows of words, and in rows of hits.
    const __m512i words = _mm512_setr_epi64(0, 4, 8, 12, 16, 20, 24, 28);
    const __m512i nextWords = _mm512_add_epi64(words, _mm512_set1_epi64(32));
    const __m512i records = _mm512_slli_epi64(words, 3);
    const __m512i nextRecords = _mm512_slli_epi64(nextWords, 3);
    const __m512i ray = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(packet)));
    const __m512i rows = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(base)));
    const __m512i words0 = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(payload)));
    const __m512i hit0 = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(hits)));
    _mm512_storeu_si512(laneRay, ray);
    _mm512_storeu_si512(laneRay + 8, ray);
    _mm512_storeu_si512(rayAt, _mm512_add_epi64(rows, words));
    _mm512_storeu_si512(rayAt + 8, _mm512_add_epi64(rows, nextWords));
    const __m512i payloadLow = _mm512_add_epi64(words0, words), payloadHigh = _mm512_add_epi64(words0, nextWords);
    _mm512_storeu_si512(payloadAt, payloadLow);
    _mm512_storeu_si512(payloadAt + 8, payloadHigh);
    _mm512_storeu_si512(lanePayload, payloadLow);
    _mm512_storeu_si512(lanePayload + 8, payloadHigh);
    _mm512_storeu_si512(laneHit, _mm512_add_epi64(hit0, records));
    _mm512_storeu_si512(laneHit + 8, _mm512_add_epi64(hit0, nextRecords));
    // Each hit's flag is the low byte of its word 0, a hit eight words long.
    const __m512i flags = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, _mm512_slli_epi32(lane, 3), hits, 4);
    return _mm512_test_epi32_mask(flags, _mm512_set1_epi32(0xFF));
}

// What DeliverBatch reads of the rays `rays[0, count)` (chunk indices from `begin`; count up to
// sixteen) into lanes [0, count) of its rows, the lanes past them zero: each ray's sample
// position from its packet and `n` payload rows from word `word` on, gathered sixteen lanes at a
// time rather than lane by lane. The rays lie where 32-bit byte offsets reach (the caller checks).
__attribute__((target("avx512f"))) void DeliveredLanesAvx512(const RayPacket* packets, const std::uint32_t* payload, std::size_t words,
                                                             const std::uint32_t* rays, std::size_t begin, int count, int word, int n,
                                                             float* sx, float* sy, float (*value)[kLanes])
{
    const auto live = static_cast<__mmask16>(count >= kLanes ? 0xFFFFu : (1u << count) - 1);
    const __m512i ray = _mm512_add_epi32(_mm512_maskz_loadu_epi32(live, rays), _mm512_set1_epi32(static_cast<int>(begin)));
    const __m512i packet = _mm512_maskz_srli_epi32(0xFFFF, ray, 4);
    const __m512i lane = _mm512_maskz_slli_epi32(0xFFFF, _mm512_and_si512(ray, _mm512_set1_epi32(kLanes - 1)), 2);
    const __m512i inPacket = _mm512_add_epi32(_mm512_mullo_epi32(packet, _mm512_set1_epi32(static_cast<int>(sizeof(RayPacket)))), lane);
    const __m512i inPayload = _mm512_add_epi32(_mm512_mullo_epi32(packet, _mm512_set1_epi32(static_cast<int>(words * kLanes * 4))), lane);
    const auto* first = reinterpret_cast<const char*>(packets);
    _mm512_store_ps(sx, _mm512_mask_i32gather_ps(_mm512_setzero_ps(), live, inPacket, first + offsetof(RayPacket, sample), 1));
    _mm512_store_ps(sy, _mm512_mask_i32gather_ps(_mm512_setzero_ps(), live, inPacket, first + offsetof(RayPacket, sample) + kLanes * 4, 1));
    for (int c = 0; c < n; ++c)
        _mm512_store_ps(value[c], _mm512_mask_i32gather_ps(_mm512_setzero_ps(), live, inPayload,
                                                           payload + static_cast<std::size_t>(word + c) * kLanes, 1));
}

// The target of each of the sixteen closest-hit rays from `hits` on into `to`: the hit
// primitive on the lanes `hit`, the ray's miss target on the others.
__attribute__((target("avx512f"))) void HitOrMissTargetsAvx512(const Hit* hits, std::uint32_t hit, const std::uint32_t* miss, std::uint32_t* to)
{
    const __m512i words = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(8));
    const auto* base = reinterpret_cast<const AliasWord*>(hits);
    _mm512_storeu_si512(to, _mm512_mask_i32gather_epi32(_mm512_loadu_si512(miss), static_cast<__mmask16>(hit), words, base + 4, 4));
}

// The lanes of `lanes` whose target in `targets` is `target`.
__attribute__((target("avx512f"))) std::uint32_t LanesOfTargetAvx512(const std::uint32_t* targets, std::uint32_t lanes, std::uint32_t target)
{
    return _mm512_mask_cmpeq_epi32_mask(static_cast<__mmask16>(lanes), _mm512_loadu_si512(targets), _mm512_set1_epi32(static_cast<int>(target)));
}

// JoinLanesAvx512 with each lane's kind `hitKind` on the lanes `hit` and `otherKind` elsewhere.
__attribute__((target("avx512f"))) void JoinKindLanesAvx512(std::uint32_t* order, std::size_t shaded, std::uint32_t* targets, std::int32_t* kinds,
                                                            std::size_t at, std::uint32_t lanes, std::uint32_t target, std::uint32_t hit,
                                                            std::int32_t hitKind, std::int32_t otherKind)
{
    JoinLanesAvx512(order, shaded, targets, kinds, at, lanes, target, otherKind);
    _mm512_mask_storeu_epi32(kinds + at, static_cast<__mmask16>(lanes & hit), _mm512_set1_epi32(hitKind));
}
#endif

}

#if defined(__x86_64__)
void (*const CopyRunRows)(const RowCopy*, int, const AliasWord* const*, const BatchLanes&) = PickBuild(CopyRunRowsBase, CopyRunRowsBase,
                                                                                                      CopyRunRowsAvx512);
#else
void (*const CopyRunRows)(const RowCopy*, int, const AliasWord* const*, const BatchLanes&) = CopyRunRowsBase;
#endif

void TileWorker::SetWideJoins(bool on)
{
    gWideJoins.store(on, std::memory_order_relaxed);
}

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
        slot.StartFrame();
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
    fr.uniforms = ps.uniformWords;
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
    // The rows of each program are listed once a frame: its registers stay where they are, in
    // the one frame this worker keeps for the program.
    WorkerScratch::CachedFrame& cached = FrameFor(ps);
    std::vector<RowCopy>& rows = cached.payloadRows;
    if (!cached.payloadRowsListed) {
        const std::vector<char>& named = cached.namedAttributes;
        const auto& attrs = ps.program->rayAttributes;
        for (std::size_t i = 0, n = 0; i < attrs.size(); ++i)
            for (int c = 0; c < attrs[i].count; ++c, ++n)
                if (named[n])
                    rows.push_back({fr[attrs[i].reg + c].u, static_cast<std::size_t>(ps.payloadWords[i] + c) * kLanes});
        cached.payloadRowsListed = true;
    }
    _lanes.CopyAll(rows.data(), static_cast<int>(rows.size()), _lanes.payload);
}

// The planes of the supporting faces that the batch's lanes hit (SupportPlanes), in world space:
// n . x > limit for a point x in front of the plane by twice the slack.
void TileWorker::SetApartPlanes(const Hit* const* hits, std::uint32_t hitBits)
{
    _laneApart = 0;
    PrefetchFaceRecords(hits, hitBits);
    for (std::uint32_t rest = hitBits; rest; rest &= rest - 1) {
        const int k = __builtin_ctz(rest);
        const Hit& h = *hits[k];
        const Instance& inst = *h.instance;
        float n[3], limit;
        if (!inst.group || !SupportOf(h, n, limit))
            continue;
        // n . (inverse x + u) = (inverse^T n) . x + n . u, u the stored translation.
        const double* inv = inst.worldToObject;
        for (int c = 0; c < 3; ++c)
            _lanePlane[c][k] = n[0] * inv[c * 3] + n[1] * inv[c * 3 + 1] + n[2] * inv[c * 3 + 2];
        _lanePlane[3][k] = static_cast<double>(limit) + inst.mesh->support->Slack() - (n[0] * inv[9] + n[1] * inv[10] + n[2] * inv[11]);
        _laneGroup[k] = GroupBits(inst.group);
        _laneApart |= 1u << k;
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
#if defined(__x86_64__)
    // The lanes `lanes` (not empty) of the sixteen rays from `at` joined to one runnable target,
    // in lane order: as many joins one after the other.
    const auto joinAll = [&](std::size_t at, std::uint32_t lanes, std::uint32_t target, std::int32_t kind) __attribute__((always_inline)) {
        if (target != runTarget) {
            if (shaded > runFirst)
                _runs.push_back({runTarget, static_cast<std::uint32_t>(runFirst), static_cast<std::uint32_t>(shaded - runFirst)});
            runTarget = target;
            runFirst = shaded;
        }
        JoinLanesAvx512(_order.data(), shaded, _targets.data(), _kinds.data(), at, lanes, target, kind);
        shaded += static_cast<std::size_t>(__builtin_popcount(lanes));
    };
    // The lanes `lanes` of the sixteen rays from `at`, each to its target in `targets`, those
    // of `hit` as kind `hitKind` and the others as `otherKind`: each target's lanes join at once,
    // targets in the order of their first lanes. Rays that share a target keep their stream
    // order, so the stable sort by target below leaves the same order as joins lane by lane.
    const auto joinEach = [&](std::size_t at, std::uint32_t lanes, const std::uint32_t* targets, std::uint32_t hit, std::int32_t hitKind,
                              std::int32_t otherKind) __attribute__((always_inline)) {
        while (lanes) {
            const std::uint32_t target = targets[__builtin_ctz(lanes)];
            const std::uint32_t same = LanesOfTargetAvx512(targets, lanes, target);
            lanes &= ~same;
            if (!runnable(target))
                continue;
            if (target != runTarget) {
                if (shaded > runFirst)
                    _runs.push_back({runTarget, static_cast<std::uint32_t>(runFirst), static_cast<std::uint32_t>(shaded - runFirst)});
                runTarget = target;
                runFirst = shaded;
            }
            JoinKindLanesAvx512(_order.data(), shaded, _targets.data(), _kinds.data(), at, same, target, hit, hitKind, otherKind);
            shaded += static_cast<std::size_t>(__builtin_popcount(same));
        }
    };
    const bool joinWide = PackRows && gWideJoins.load(std::memory_order_relaxed);
#endif
    for (std::size_t i = 0; i < n; ++i) {
        const RayPacket& r = s.packets[(begin + i) / kLanes];
        const std::size_t j = (begin + i) % kLanes;
        if (j == 0 && r.whole && r.kind[0] == RayKind::Closest && n - i >= kLanes) {
            // A whole packet of closest-hit rays (camera rays above all): one kind and depth.
            _primary += r.depth[0] == 1 ? kLanes : 0;
            std::uint32_t hits = 0, otherMiss = 0;
            for (std::size_t k = 0; k < kLanes; ++k)
                otherMiss |= r.miss[k] ^ r.miss[0];
#if defined(__x86_64__)
            // With 512-bit registers, hit lanes that all share one runnable primitive (the usual
            // case) join it at once.
            std::uint32_t one = 0, first = 0;
            if (PackRows)
                HitLanesAvx512(&_hits[i], hits, one, first);
            else
#endif
                for (std::size_t k = 0; k < kLanes; ++k)
                    hits |= static_cast<std::uint32_t>(_hits[i + k].hit) << k;
            // One miss target for all lanes that runs nothing (camera rays without a background
            // program): only the hit lanes can shade, visited by their bits in lane order.
            if (!otherMiss && !runnable(r.miss[0])) {
#if defined(__x86_64__)
                if (PackRows && hits && one == hits && runnable(first)) {
                    joinAll(i, hits, first, kHit);
                    i += kLanes - 1;
                    continue;
                }
#endif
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
#if defined(__x86_64__)
            if (joinWide) {
                alignas(64) std::uint32_t targets[kLanes];
                HitOrMissTargetsAvx512(&_hits[i], hits, r.miss, targets);
                joinEach(i, kAllLanes, targets, hits, kHit, kMiss);
                i += kLanes - 1;
                continue;
            }
#endif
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
#if defined(__x86_64__)
            // With 512-bit registers, open lanes that all share one runnable target (the usual
            // case: the light) join it at once.
            if (PackRows) {
                std::uint32_t open, one, target;
                OpenLanesAvx512(&_occluded[i], r.target, open, one, target);
                if (!open) {
                    i += kLanes - 1;
                    continue;
                }
                if (one == open && runnable(target)) {
                    joinAll(i, open, target, kUnoccluded);
                    i += kLanes - 1;
                    continue;
                }
                if (joinWide) {
                    joinEach(i, open, r.target, 0, kUnoccluded, kUnoccluded);
                    i += kLanes - 1;
                    continue;
                }
            }
#endif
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
    // The rows a delivered batch reads, a few batches ahead.
    const auto deliveryAhead = [&](std::size_t b) {
        if (b < batches)
            PrefetchDelivery(s, begin, _batchStarts[b], _batchStarts[b + 1]);
    };
    for (std::size_t b = 0; b < 8; ++b)
        ahead(b, false);
    ahead(0, true);
    for (std::size_t b = 0; b < kDeliveryAhead; ++b)
        deliveryAhead(b);
    for (std::size_t b = 0; b < batches; ++b) {
        ahead(b + 8, false);
        ahead(b + 1, true);
        deliveryAhead(b + kDeliveryAhead);
        const std::size_t from = _batchStarts[b], to = _batchStarts[b + 1];
        const std::uint32_t target = _targets[_order[from]];
        if (_f.prims[target].delivery.components > 0 && DeliverBatch(s, begin, _f.prims[target].delivery, from, to))
            continue;
        if (!ShadeBatch(s, begin, target, from, to))
            return false;
    }
    return true;
}

// The lines DeliverBatch reads of the batch [from, to) if its target delivers, written at
// emission long before and mostly gone from the caches by the time it runs: the sample rows and
// the delivered payload rows of each packet its rays lie in. (A batch that is shaded reads its
// rows as well, but asking for them ahead showed no gain.)
void TileWorker::PrefetchDelivery(Stream& s, std::size_t begin, std::size_t from, std::size_t to)
{
    const Delivery& delivery = _f.prims[_targets[_order[from]]].delivery;
    if (delivery.components <= 0)
        return;
    const std::size_t words = static_cast<std::size_t>(_f.payloadSize);
    const int n = std::min(delivery.components, 4);
    std::size_t last = std::numeric_limits<std::size_t>::max();
    for (std::size_t o = from; o < to; ++o) {
        const std::size_t packet = (begin + _order[o]) / kLanes;
        if (packet == last)
            continue;
        last = packet;
        const RayPacket& p = s.packets[packet];
        __builtin_prefetch(p.sample[0]);
        __builtin_prefetch(p.sample[1]);
        const std::uint32_t* payload = s.Payload(packet * kLanes, words);
        for (int c = 0; c < n; ++c)
            __builtin_prefetch(payload + static_cast<std::size_t>(delivery.word + c) * kLanes);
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
    const std::size_t head = begin + _order[from];
    if (count == kLanes && head % kLanes == 0 && _order[to - 1] == _order[from] + kLanes - 1) {
        // One whole packet in lane order (rays are distinct and ascend): its rows as they lie.
        const RayPacket& p = s.packets[head / kLanes];
        std::memcpy(sx, p.sample[0], sizeof sx);
        std::memcpy(sy, p.sample[1], sizeof sy);
        const std::uint32_t* payload = s.Payload(head, words);
        for (int c = 0; c < n; ++c)
            std::memcpy(value[c], payload + static_cast<std::size_t>(delivery.word + c) * kLanes, sizeof value[c]);
    }
#if defined(__x86_64__)
    else if (PackRows && s.packets.size() * sizeof(RayPacket) <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
             && s.payload.size() * sizeof(std::uint32_t) <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        DeliveredLanesAvx512(s.packets.data(), s.payload.data(), words, &_order[from], begin, count, delivery.word, n, sx, sy, value);
    }
#endif
    else {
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
#if defined(__x86_64__)
        if (PackRows)
            hitMask = WholePacketLanesAvx512(&p, base, payload, &_kinds[head], &_hits[head], _laneRay, _laneRayLane, _lanes.ray.at,
                                             _lanes.payload.at, _lanePayload, _laneKind, hits);
        else
#endif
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
    TakeHitRows(hits, hitMask);
    SetApartPlanes(hits, hitMask);
    LoadPayload(fr, ps);
    if (NamesRayInputs(prog))
        SetRayInputs(fr, target, hits, hitMask);
    if (hitMask && prog.vertexEntry >= 0 && prog.readsVaryings)
        RunVertexStage(fr, ps, hits, hitMask);
    fr.SetLiveLanes(count == kLanes ? kAllLanes : (1u << count) - 1);
    return vm::Run(fr, prog.mainEntry, *this);
}

}
