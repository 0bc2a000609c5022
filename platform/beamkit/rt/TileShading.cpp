// Tracing and shading: chunks of the streams through Embree, hits sorted by target, batches of
// the targets' programs with their vertex stage and attributes.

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

namespace beamkit::rt {

vm::Frame& TileWorker::FrameFor(const PrimState& ps)
{
    // Consecutive batches mostly run the same program: skip the map then.
    if (ps.program == _lastProgram)
        return *_lastFrame;
    auto& slot = _frames[ps.program];
    if (!slot.frame) {
        slot.program = ps.shared;
        slot.frame = std::make_unique<vm::Frame>(*ps.program);
    }
    _lastProgram = ps.program;
    _lastFrame = slot.frame.get();
    return *slot.frame;
}

// Starts a batch of `prim`'s program: per-primitive data and the setup image on every lane.
vm::Frame& TileWorker::BeginBatch(const PrimState& ps)
{
    vm::Frame& fr = FrameFor(ps);
    fr.uniforms = ps.uniforms.data();
    fr.blocks = ps.blocks.data();
    fr.stop = _f.stop;
    for (const vm::Slot& s : ps.program->globals)
        for (int r = s.reg; r < s.reg + s.count; ++r) {
            const std::uint32_t v = (*ps.image)[static_cast<std::size_t>(r)];
            for (int k = 0; k < kLanes; ++k)
                fr[r].u[k] = v;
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

void TileWorker::LoadPayload(vm::Frame& fr, const PrimState& ps, int lane, const std::uint32_t* payload)
{
    const auto& attrs = ps.program->rayAttributes;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        const int word = ps.payloadWords[i];
        for (int c = 0; c < attrs[i].count; ++c)
            fr[attrs[i].reg + c].u[lane] = payload ? payload[static_cast<std::size_t>(word + c) * kLanes] : fr[attrs[i].reg + c].u[lane];
    }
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
        if (count == kLanes && p.whole && (p.kind[0] == RayKind::Closest || p.kind[0] == RayKind::Prefix) && TraceableLanes(p) == kAllLanes) {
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
        for (std::size_t k = 0; k < count; ++k) {
            _hits[first + k].hit = false;
            const RayKind kind = p.kind[k];
            if (!Traceable(p, static_cast<int>(k))) {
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
    const auto gather = [&](RTCRay16& to, const std::vector<std::uint32_t>& list, std::size_t g, std::size_t count) {
        for (std::size_t k = 0; k < 16; ++k) {
            valid[k] = k < count ? -1 : 0;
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

void TileWorker::TakeHit(const RTCRayHit16& rh, int k, std::size_t i)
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
    // Only the entries of rays that reach _order are ever read.
    _targets.resize(n);
    _kinds.resize(n);
    _order.resize(n);
    std::size_t shaded = 0;
    TracePackets(s, begin, n);
    const auto runnable = [&](std::uint32_t target) { return target != 0 && target < _f.prims.size() && _f.prims[target].program; };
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
                    _targets[at] = target;
                    _order[shaded++] = static_cast<std::uint32_t>(at);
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
                _targets[at] = target;
                _order[shaded++] = static_cast<std::uint32_t>(at);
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
        _targets[i] = target;
        _order[shaded++] = static_cast<std::uint32_t>(i);
    }
    _order.resize(shaded);
    // Rays of one primitive shade together; the stable order keeps the result independent of
    // everything but the tile's own rays.
    const auto byTarget = [&](std::uint32_t a, std::uint32_t b) { return _targets[a] < _targets[b]; };
    if (!std::is_sorted(_order.begin(), _order.end(), byTarget)) {
        if (_f.prims.size() <= 4 * _order.size()) {
            // Counting sort (stable too): targets are primitive ids, few next to the rays.
            _counts.assign(_f.prims.size() + 1, 0);
            for (const std::uint32_t i : _order)
                ++_counts[_targets[i] + 1];
            for (std::size_t t = 1; t < _counts.size(); ++t)
                _counts[t] += _counts[t - 1];
            _sorted.resize(_order.size());
            for (const std::uint32_t i : _order)
                _sorted[_counts[_targets[i]]++] = i;
            _order.swap(_sorted);
        } else {
            std::stable_sort(_order.begin(), _order.end(), byTarget);
        }
    }
    std::size_t i = 0;
    while (i < _order.size()) {
        const std::uint32_t target = _targets[_order[i]];
        std::size_t j = i;
        while (j < _order.size() && j - i < static_cast<std::size_t>(kLanes) && _targets[_order[j]] == target)
            ++j;
        if (!ShadeBatch(s, begin, target, i, j))
            return false;
        i = j;
    }
    return true;
}

bool TileWorker::ShadeBatch(Stream& s, std::size_t begin, std::uint32_t target, std::size_t from, std::size_t to)
{
    if (_f.stop->load(std::memory_order_relaxed))
        return false;
    const PrimState& ps = _f.prims[target];
    _ps = &ps;
    vm::Frame& fr = BeginBatch(ps);
    const bool needPosition = ps.program->Uses(Builtin::HitPosition);
    const bool needNormal = ps.program->Uses(Builtin::GeometricNormal) || ps.program->Uses(Builtin::FrontFacing);
    const vm::Program& prog = *ps.program;
    const bool rayData = prog.Uses(Builtin::FragCoord) || prog.Uses(Builtin::RayOrigin) || prog.Uses(Builtin::RayDirection)
                         || prog.Uses(Builtin::RayTMin) || prog.Uses(Builtin::RayDepth) || prog.Uses(Builtin::InvocationKind)
                         || prog.Uses(Builtin::ThisPrimitive) || prog.Uses(Builtin::HitPrimitive) || prog.Uses(Builtin::HitDistance)
                         || prog.Uses(Builtin::Barycentrics);
    const int sp = prog.builtins[static_cast<int>(Builtin::SamplePosition)];
    std::uint32_t mask = 0, hitMask = 0;
    _batchDepth = s.packets[(begin + _order[from]) / kLanes].depth[(begin + _order[from]) % kLanes];
    for (int k = 0; k < kLanes; ++k) {
        const std::size_t oi = from + static_cast<std::size_t>(k);
        if (oi >= to) {
            _lanePayload[k] = nullptr;
            continue;
        }
        const std::size_t idx = _order[oi];
        const RayPacket& p = s.packets[(begin + idx) / kLanes];
        const int j = static_cast<int>((begin + idx) % kLanes);
        const Hit& h = _hits[idx];
        mask |= 1u << k;
        _laneRay[k] = &p;
        _laneRayLane[k] = j;
        _laneDepth[k] = p.depth[j];
        _batchDepth = _laneDepth[k] == _batchDepth ? _batchDepth : -1;
        _laneMiss[k] = p.miss[j];
        _lanePayload[k] = s.Payload(begin + idx, static_cast<std::size_t>(_f.payloadSize));
        LoadPayload(fr, ps, k, _lanePayload[k]);
        fr[sp].f[k] = p.sample[0][j];
        fr[sp + 1].f[k] = p.sample[1][j];
        const float org[3] = {p.rh.ray.org_x[j], p.rh.ray.org_y[j], p.rh.ray.org_z[j]};
        const float dir[3] = {p.rh.ray.dir_x[j], p.rh.ray.dir_y[j], p.rh.ray.dir_z[j]};
        if (h.hit)
            hitMask |= 1u << k;
        if (!rayData && !needPosition && !needNormal)
            continue;
        SetLaneI(fr, Builtin::FragCoord, 0, k, static_cast<std::int32_t>(std::floor(std::clamp(p.sample[0][j], -1.0e9f, 1.0e9f))));
        SetLaneI(fr, Builtin::FragCoord, 1, k, static_cast<std::int32_t>(std::floor(std::clamp(p.sample[1][j], -1.0e9f, 1.0e9f))));
        for (int c = 0; c < 3; ++c) {
            SetLane(fr, Builtin::RayOrigin, c, k, org[c]);
            SetLane(fr, Builtin::RayDirection, c, k, dir[c]);
        }
        SetLane(fr, Builtin::RayTMin, 0, k, p.tmin[j]);
        SetLaneI(fr, Builtin::RayDepth, 0, k, p.depth[j]);
        SetLaneI(fr, Builtin::InvocationKind, 0, k, _kinds[idx]);
        SetLaneI(fr, Builtin::ThisPrimitive, 0, k, static_cast<std::int32_t>(target));
        SetLaneI(fr, Builtin::HitPrimitive, 0, k, h.hit ? static_cast<std::int32_t>(h.primitive) : 0);
        SetLane(fr, Builtin::HitDistance, 0, k, h.hit ? h.t : 0.0f);
        SetLane(fr, Builtin::Barycentrics, 0, k, h.hit ? h.u : 0.0f);
        SetLane(fr, Builtin::Barycentrics, 1, k, h.hit ? h.v : 0.0f);
        float pos[3] = {0, 0, 0}, ng[3] = {0, 0, 0};
        bool front = false;
        if (h.hit && needPosition)
            for (int c = 0; c < 3; ++c)
                pos[c] = org[c] + dir[c] * h.t;
        if (h.hit && needNormal) {
            const Mesh& m = *h.instance->mesh;
            const std::uint32_t* tri = &m.indices[static_cast<std::size_t>(h.triangle) * 3];
            const float* v0 = &m.vertices[static_cast<std::size_t>(tri[0]) * 3];
            const float* v1 = &m.vertices[static_cast<std::size_t>(tri[1]) * 3];
            const float* v2 = &m.vertices[static_cast<std::size_t>(tri[2]) * 3];
            const float e1[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
            const float e2[3] = {v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
            const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            Mat3Mul(h.instance->normalMatrix, n, ng);
            if (h.instance->flipNormal)
                for (float& c : ng)
                    c = -c;
            Normalize3(ng);
            front = Dot3(ng, dir) < 0.0f;
        }
        for (int c = 0; c < 3; ++c) {
            SetLane(fr, Builtin::HitPosition, c, k, pos[c]);
            SetLane(fr, Builtin::GeometricNormal, c, k, ng[c]);
        }
        SetLaneI(fr, Builtin::FrontFacing, 0, k, front ? -1 : 0);
    }
    if (hitMask && ps.program->vertexEntry >= 0 && ps.program->readsVaryings)
        RunVertexStage(fr, ps, from, hitMask);
    fr.SetLiveLanes(mask);
    return vm::Run(fr, ps.program->mainEntry, *this);
}

// Attributes at the hit, interpolated from the hit primitive's corners, then the vertex stage
// and the varyings' qualifier steps.
void TileWorker::RunVertexStage(vm::Frame& fr, const PrimState& ps, std::size_t from, std::uint32_t hitMask)
{
    for (const vm::Attribute& a : ps.program->attributes)
        for (int c = 0; c < a.slot.count; ++c)
            for (int k = 0; k < kLanes; ++k)
                fr[a.slot.reg + c].f[k] = 0.0f;
    // The lanes of a batch were nearly always hit on one primitive: its bindings are looked
    // up (by name) once, not per lane.
    const PrimState* boundTo = nullptr;
    _bindings.resize(ps.program->attributes.size());
    for (int k = 0; k < kLanes; ++k) {
        if (!((hitMask >> k) & 1u))
            continue;
        const std::size_t idx = _order[from + static_cast<std::size_t>(k)];
        const Hit& h = _hits[idx];
        const PrimState& hp = _f.prims[h.primitive];
        if (&hp != boundTo) {
            for (std::size_t ai = 0; ai < _bindings.size(); ++ai)
                _bindings[ai] = AttributeOf(hp, ps.program->attributes[ai].slot.name);
            boundTo = &hp;
        }
        for (std::size_t ai = 0; ai < _bindings.size(); ++ai) {
            if (!(*ps.attributesUsed)[ai])
                continue;
            const vm::Attribute& a = ps.program->attributes[ai];
            float value[4] = {0, 0, 0, 1};
            FetchAttribute(_bindings[ai], h, value);
            for (int c = 0; c < a.slot.count && c < 4; ++c)
                fr[a.slot.reg + c].f[k] = value[c];
        }
        // The vertex stage sees the transform of the primitive it was hit on.
        const int m = ps.program->builtins[static_cast<int>(Builtin::TransformMatrix)];
        const int mit = ps.program->builtins[static_cast<int>(Builtin::TransformMatrixIT)];
        if (ps.program->Uses(Builtin::TransformMatrix))
            for (int c = 0; c < 16; ++c)
                fr[m + c].f[k] = hp.transform[c];
        if (ps.program->Uses(Builtin::TransformMatrixIT))
            for (int c = 0; c < 16; ++c)
                fr[mit + c].f[k] = hp.transformIT[c];
    }
    fr.SetLiveLanes(hitMask);
    vm::Run(fr, ps.program->vertexEntry, *this);
    for (const vm::Varying& v : ps.program->varyings) {
        if (v.kind == vm::VaryingKind::Plain || v.slot.count < 3)
            continue;
        for (int k = 0; k < kLanes; ++k) {
            if (!((hitMask >> k) & 1u))
                continue;
            const Hit& h = _hits[_order[from + static_cast<std::size_t>(k)]];
            const Instance& inst = *h.instance;
            float in[3], out[3];
            for (int c = 0; c < 3; ++c)
                in[c] = fr[v.slot.reg + c].f[k];
            const float* m = inst.objectToWorld;
            switch (v.kind) {
            case vm::VaryingKind::TransformedNormal:
                Mat3Mul(inst.normalMatrix, in, out);
                Normalize3(out);
                break;
            case vm::VaryingKind::Normalized:
                std::copy(in, in + 3, out);
                Normalize3(out);
                break;
            case vm::VaryingKind::TransformedPoint:
                for (int r = 0; r < 3; ++r)
                    out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r];
                break;
            default:
                for (int r = 0; r < 3; ++r)
                    out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2];
                break;
            }
            for (int c = 0; c < 3; ++c)
                fr[v.slot.reg + c].f[k] = out[c];
        }
    }
    // Transform built-ins go back to the shaded primitive's for the ray stage.
    SetTransforms(fr, ps);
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

void TileWorker::FetchAttribute(const api::AttributeBinding* binding, const Hit& h, float value[4])
{
    if (!binding)
        return;
    const api::AttributeBinding& b = *binding;
    if (b.source == api::AttributeBinding::Source::Constant) {
        std::copy(b.constant, b.constant + 4, value);
        return;
    }
    if (!b.vertices || !b.indices || b.vertices->deleted || b.indices->deleted || b.type != BK_FLOAT || b.size < 1 || b.size > 4
        || b.offset < 0 || b.indexOffset < 0 || b.stride < 0 || b.indexStride < 0)
        return;
    const std::size_t ib = b.indexType == BK_UNSIGNED_INT ? 4 : b.indexType == BK_UNSIGNED_SHORT ? 2 : b.indexType == BK_UNSIGNED_BYTE ? 1 : 0;
    if (!ib)
        return;
    const std::size_t stride = b.stride ? static_cast<std::size_t>(b.stride) : static_cast<std::size_t>(b.size) * 4;
    const std::size_t istride = b.indexStride ? static_cast<std::size_t>(b.indexStride) : ib;
    const float w[3] = {1.0f - h.u - h.v, h.u, h.v};
    float acc[4] = {0, 0, 0, 0};
    for (int corner = 0; corner < 3; ++corner) {
        const std::size_t at = static_cast<std::size_t>(b.indexOffset) + (static_cast<std::size_t>(h.triangle) * 3 + static_cast<std::size_t>(corner)) * istride;
        if (at + ib > b.indices->storage.Size())
            return;
        std::uint32_t vi = 0;
        const std::byte* ip = b.indices->storage.Data() + at;
        if (ib == 4)
            std::memcpy(&vi, ip, 4);
        else if (ib == 2) {
            std::uint16_t s16;
            std::memcpy(&s16, ip, 2);
            vi = s16;
        } else {
            vi = static_cast<std::uint8_t>(*ip);
        }
        const std::size_t va = static_cast<std::size_t>(b.offset) + static_cast<std::size_t>(vi) * stride;
        if (va + static_cast<std::size_t>(b.size) * 4 > b.vertices->storage.Size())
            return;
        float comp[4];
        std::memcpy(comp, b.vertices->storage.Data() + va, static_cast<std::size_t>(b.size) * 4);
        for (int c = 0; c < b.size; ++c)
            acc[c] += w[corner] * comp[c];
    }
    for (int c = 0; c < b.size; ++c)
        value[c] = acc[c];
}

}
