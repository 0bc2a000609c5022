#include "rt/Renderer.h"

#include "api/Context.h"
#include "ir/Lowering.h"
#include "rt/RayRange.h"
#include "rt/Scene.h"
#include "rt/TextureSampler.h"
#include "rt/WorkerPool.h"
#include "vm/Machine.h"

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

namespace {

using vm::Builtin;
using vm::kLanes;

constexpr int kTileSize = 16;
constexpr std::uint32_t kAllLanes = (1u << kLanes) - 1;

// Four lanes as one value, for the work done per packet of sixteen: the build does not
// auto-vectorise, and these map onto the baseline's 128-bit registers.
typedef float Quad __attribute__((vector_size(16), aligned(4)));
typedef std::int32_t QuadI __attribute__((vector_size(16), aligned(4)));
typedef std::uint32_t QuadU __attribute__((vector_size(16), aligned(4)));

inline Quad LoadQuad(const float* lanes)
{
    Quad v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
}

// Bit k set for each nonzero lane k of a four-lane comparison's result.
inline std::uint32_t Bits(QuadI v)
{
#if defined(__SSE__)
    return static_cast<std::uint32_t>(_mm_movemask_ps(reinterpret_cast<__m128>(v)));
#else
    return (v[0] != 0 ? 1u : 0u) | (v[1] != 0 ? 2u : 0u) | (v[2] != 0 ? 4u : 0u) | (v[3] != 0 ? 8u : 0u);
#endif
}

// dst[i] += src[i] four at a time: the build vectorises no loop that needs an alias check, and
// this one runs over every pixel of every frame. The same IEEE additions as the plain loop.
inline void AddRow(float* dst, const float* src, int n)
{
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const Quad sum = LoadQuad(dst + x) + LoadQuad(src + x);
        std::memcpy(dst + x, &sum, sizeof sum);
    }
    for (; x < n; ++x)
        dst[x] += src[x];
}

// A run of staged pixels into an attachment's pixels with its blend operator.
inline void CombineRow(int blend, float* dst, const float* src, int pixels)
{
    const int n = pixels * 4;
    switch (blend) {
    case 1: for (int x = 0; x < n; ++x) dst[x] *= src[x]; break;
    case 2: for (int x = 0; x < n; ++x) dst[x] = std::min(dst[x], src[x]); break;
    case 3: for (int x = 0; x < n; ++x) dst[x] = std::max(dst[x], src[x]); break;
    default: AddRow(dst, src, n); break;
    }
}

inline void Fill(std::uint32_t* lanes, std::uint32_t v)
{
    const QuadU all = QuadU{} + v;
    for (int g = 0; g < kLanes; g += 4)
        std::memcpy(lanes + g, &all, sizeof all);
}
// Rays traced and shaded together; the next generation of a chunk runs before the next chunk,
// which keeps the streams of a tile bounded.
constexpr std::size_t kChunk = 4096;
// Bytes of waiting rays (with their attributes) one worker may hold. Streams are consumed depth
// first, so a depth holds at most the emissions of one chunk of the depth before: with the usual
// one or two emissions per invocation a worker stays far below this; emissions beyond it (a
// runaway program) are dropped rather than let memory grow with the scene.
constexpr std::size_t kStreamBudgetBytes = std::size_t{32} << 20;

enum class RayKind : std::uint8_t { Closest, Prefix, Shadow, Direct };

// Sixteen consecutive rays of a stream, kept the way Embree's packet calls read them: a full
// packet of camera rays is traced where it lies, and the machine's registers (sixteen lanes too)
// are copied in whole at emission. Trivially constructible on purpose: a stream reuses its
// packets from tile to tile and never clears them.
struct alignas(64) RayPacket
{
    RTCRayHit16 rh; // tnear is the emitted tmin clamped at 0; tracing overwrites tfar and hit
    float tmin[kLanes];
    float tmax[kLanes]; // as emitted
    float sample[2][kLanes];
    std::int32_t depth[kLanes];
    std::uint32_t override[kLanes];
    std::uint32_t miss[kLanes];
    std::uint32_t target[kLanes];
    RayKind kind[kLanes];
    // Whether one emission filled all sixteen lanes, which then share kind and depth: such a
    // packet can be traced where it lies without looking at every lane.
    bool whole;
};

// The one test every ray passes before Embree sees it; a ray that fails is not traced and goes to
// its miss target as if it had missed (shadow rays count as unoccluded). F is float for one ray
// or Quad for four lanes of a packet at once (a lane is then nonzero where traceable), so the
// test is written with plain operators only: the tracer's range (which refuses non-finite values
// too) and an interval that is not empty.
template <typename F>
inline auto Traceable(F ox, F oy, F oz, F dx, F dy, F dz, F tmin, F tmax)
{
    return WithinTracerRange(ox, oy, oz, dx, dy, dz, tmin, tmax) & detail::Mask(tmax >= tmin);
}

inline bool Traceable(const RayPacket& p, int k)
{
    const RTCRay16& r = p.rh.ray;
    return Traceable(r.org_x[k], r.org_y[k], r.org_z[k], r.dir_x[k], r.dir_y[k], r.dir_z[k], p.tmin[k], p.tmax[k]) != 0;
}

// Whether lane k lies within what the tracer can take at all: a lane refused only for an empty
// interval is an ordinary miss, one refused for its range counts as dropped.
inline bool InTracerRange(const RayPacket& p, int k)
{
    const RTCRay16& r = p.rh.ray;
    return WithinTracerRange(r.org_x[k], r.org_y[k], r.org_z[k], r.dir_x[k], r.dir_y[k], r.dir_z[k], p.tmin[k], p.tmax[k]) != 0;
}

// Bit k set for each lane k of the packet that passes Traceable.
inline std::uint32_t TraceableLanes(const RayPacket& p)
{
    const RTCRay16& r = p.rh.ray;
    std::uint32_t bits = 0;
    for (int g = 0; g < kLanes; g += 4) {
        const QuadI ok = Traceable(LoadQuad(r.org_x + g), LoadQuad(r.org_y + g), LoadQuad(r.org_z + g), LoadQuad(r.dir_x + g),
                                   LoadQuad(r.dir_y + g), LoadQuad(r.dir_z + g), LoadQuad(p.tmin + g), LoadQuad(p.tmax + g));
        bits |= Bits(ok) << g;
    }
    return bits;
}

struct Hit
{
    bool hit = false;
    float t = 0.0f, u = 0.0f, v = 0.0f;
    std::uint32_t primitive = 0;
    std::uint32_t triangle = 0;
    const Instance* instance = nullptr;
};

struct PrimState
{
    const api::Primitive* primitive = nullptr;
    const api::Program* apiProgram = nullptr;
    const vm::Program* program = nullptr;
    std::vector<std::uint32_t> uniforms;
    std::vector<vm::BlockView> blocks;
    const std::vector<std::uint32_t>* image = nullptr; // lane 0 of every register after init and setup
    std::vector<int> payloadWords;    // per ray attribute of the program
    const std::vector<char>* attributesUsed = nullptr; // per attribute of the program: fetched at hits
    std::shared_ptr<const vm::Program> shared;
    std::vector<std::pair<const void*, std::uint64_t>> blockKeys; // buffer and version per block
    float transform[16];
    float transformIT[16];
};

struct AttachmentState
{
    bool bound = false;
    float* pixels = nullptr;
    int width = 0, height = 0;
    bool filter = false;
    int blend = 0; // 0 add, 1 multiply, 2 min, 3 max
    float* staging = nullptr;
    int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0; // staging rectangle
};

struct Deferred
{
    int attachment;
    int x, y;
    float v[4];
};

float Identity(int blend)
{
    switch (blend) {
    case 1: return 1.0f;
    case 2: return std::numeric_limits<float>::infinity();
    case 3: return -std::numeric_limits<float>::infinity();
    default: return 0.0f;
    }
}

inline void Blend(int blend, float* dst, const float* v)
{
    for (int c = 0; c < 4; ++c) {
        switch (blend) {
        case 1: dst[c] *= v[c]; break;
        case 2: dst[c] = std::min(dst[c], v[c]); break;
        case 3: dst[c] = std::max(dst[c], v[c]); break;
        default: dst[c] += v[c]; break;
        }
    }
}

struct FrameData
{
    api::Context* context = nullptr;
    const Scene* scene = nullptr;
    std::vector<PrimState> prims;
    std::vector<const api::Texture*> textures; // [0] is no texture
    AttachmentState attachments[BK_MAX_COLOR_ATTACHMENTS];
    int bound[BK_MAX_COLOR_ATTACHMENTS] = {}; // indices of the bound attachments, boundCount of them
    int boundCount = 0;
    int apron = 0;
    float radius = 1.0f;
    int tableSize = 1;
    std::vector<float> table;
    bool tableOk = false;
    int viewport[4] = {0, 0, 0, 0}; // as the caller set it (bk_Viewport)
    int rect[4] = {0, 0, 0, 0};     // x0, y0, x1, y1: the viewport within the attachments, rendered
    int depthLimit = 8;
    int payloadSize = 0;
    int tilesX = 0, tilesY = 0;
    std::vector<std::vector<Deferred>> deferred; // per tile
    // Per tile and row of the tile (kTileSize rows each): whether the tile wrote that row of its
    // interior into the staging buffers. Rows it did not write hold stale data there and are
    // left out when the staging goes into the attachments: they received nothing.
    std::vector<char> stagedRows;
    // The pixel subset (stride, offsets, mask); `subset` is false when every pixel runs.
    bool subset = false;
    int stride = 1;
    int offset[2] = {0, 0};
    const std::byte* mask = nullptr; // texels of level 0, first component tested
    int maskWidth = 0, maskHeight = 0;
    std::size_t maskTexel = 0; // bytes per texel
    bool maskFloat = false;
    const std::atomic<bool>* stop = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<std::int64_t> rays{0};
    std::atomic<std::int64_t> primary{0};
    std::atomic<std::int64_t> shadow{0};
    std::atomic<std::int64_t> dropped{0};
};

// Rays waiting at one depth, in emission order: ray i is lane i % kLanes of packet i / kLanes,
// and word w of its payload (the ray attributes) is payload[(i / kLanes * words + w) * kLanes +
// i % kLanes], so that a register of sixteen lanes is one payload row. Only the last packet is
// partly filled.
struct Stream
{
    std::vector<RayPacket> packets; // grown, never shrunk: [0, count / kLanes] are in use
    std::vector<std::uint32_t> payload;
    std::size_t count = 0; // rays
    std::size_t head = 0;
    void Clear()
    {
        count = 0;
        head = 0;
    }
    // The packet that ray `count` goes into, with its payload rows.
    RayPacket& Tail(std::size_t words)
    {
        const std::size_t p = count / kLanes;
        if (p >= packets.size())
            packets.emplace_back();
        if (payload.size() < (p + 1) * words * kLanes)
            payload.resize((p + 1) * words * kLanes);
        return packets[p];
    }
    std::uint32_t* Payload(std::size_t ray, std::size_t words)
    {
        return payload.data() + (ray / kLanes * words) * kLanes + ray % kLanes;
    }
};

// Floor of a value already known to lie well inside the int range (no library call).
inline int FloorToInt(float f)
{
    const int i = static_cast<int>(f);
    return i - (f < static_cast<float>(i) ? 1 : 0);
}

inline float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Normalize3(float* v)
{
    const float l = std::sqrt(Dot3(v, v));
    if (l > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
}

inline void Mat3Mul(const float* m /* column-major 3x3 */, const float* v, float* out)
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * v[0] + m[3 + r] * v[1] + m[6 + r] * v[2];
}

}

// The buffers of one worker, kept from frame to frame: they reach their working size once
// instead of being allocated, and faulted in page by page, again for every frame.
struct WorkerScratch
{
    struct CachedFrame
    {
        std::shared_ptr<const vm::Program> program; // keeps the key's address from being reused
        std::unique_ptr<vm::Frame> frame;
    };
    std::unordered_map<const vm::Program*, CachedFrame> frames;
    std::vector<Stream> streams;
    std::vector<Hit> hits;
    std::vector<std::uint32_t> targets;
    std::vector<std::int32_t> kinds;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> closest, shadow;
    std::vector<char> occluded;
    std::vector<float> tile[BK_MAX_COLOR_ATTACHMENTS];
    // The tile buffers hold the identity of their blend everywhere except in the rows marked
    // dirty, as long as their layout stays the one recorded here; a tile then clears only the
    // rows the one before wrote to (a pass over a few pixels writes to few rows).
    std::vector<char> rowDirty;
    int cleanW = -1, cleanH = -1;
    int cleanBlend[BK_MAX_COLOR_ATTACHMENTS] = {};

    // Frames of programs nobody else holds any more (relinked or deleted) go, and so do streams
    // that a frame of runaway emissions grew far past a chunk: the budget bounds them within a
    // frame, this keeps them from staying that large between frames.
    void Trim()
    {
        std::erase_if(frames, [](const auto& entry) { return entry.second.program.use_count() == 1; });
        for (Stream& s : streams)
            if (s.packets.size() > 2 * kChunk / kLanes)
                s = Stream{};
    }
};

namespace {

// Everything one worker uses while it renders a tile.
class TileWorker final : public vm::IHost
{
public:
    TileWorker(FrameData& frame, WorkerScratch& scratch)
        : _f(frame), _frames(scratch.frames), _streams(scratch.streams), _hits(scratch.hits), _targets(scratch.targets),
          _kinds(scratch.kinds), _order(scratch.order), _closest(scratch.closest), _shadow(scratch.shadow),
          _occluded(scratch.occluded), _tile(scratch.tile), _scratch(scratch)
    {
    }

    void RenderTile(int tile)
    {
        const int tx = tile % _f.tilesX, ty = tile / _f.tilesX;
        _x0 = _f.rect[0] + tx * kTileSize;
        _y0 = _f.rect[1] + ty * kTileSize;
        _x1 = std::min(_x0 + kTileSize, _f.rect[2]);
        _y1 = std::min(_y0 + kTileSize, _f.rect[3]);
        _deferred = &_f.deferred[static_cast<std::size_t>(tile)];
        _tileIndex = tile;
        PrepareTileBuffers();
        _streams.resize(static_cast<std::size_t>(_f.depthLimit) + 2);
        for (Stream& s : _streams)
            s.Clear();
        _queued = 0;
        _budget = kStreamBudgetBytes / (sizeof(RayPacket) / kLanes + 4 * static_cast<std::size_t>(_f.payloadSize));
        if (!RunFrameStage() || !RunRays()) {
            _f.stopped = true;
            return;
        }
        FlushTileBuffers();
    }

    // The worker's counts of rays into the frame's, once after its last tile: per tile, the
    // atomic additions showed in profiles of frames of thousands of small tiles.
    void PublishCounts()
    {
        _f.rays += _rays;
        _f.primary += _primary;
        _f.shadow += _shadowRays;
        _f.dropped += _dropped;
        _rays = _primary = _shadowRays = _dropped = 0;
    }

    // ------------------------------------------------------------------ machine callbacks
    void Texture(vm::Frame& fr, const vm::Instr& in) override
    {
        for (int k = 0; k < kLanes; ++k) {
            const int index = fr[in.a].i[k];
            const api::Texture* t = index > 0 && static_cast<std::size_t>(index) < _f.textures.size() ? _f.textures[static_cast<std::size_t>(index)] : nullptr;
            float out[4];
            switch (in.op) {
            case vm::Opcode::TexFetch:
                FetchTexel(t, fr[in.b].i[k], fr[in.b + 1].i[k], fr[in.c].i[k], out);
                break;
            case vm::Opcode::TexSize: {
                int w, h;
                TextureLevelSize(t, fr[in.b].i[k], w, h);
                fr[in.d].i[k] = w;
                fr[in.d + 1].i[k] = h;
                continue;
            }
            default: {
                float u = fr[in.b].f[k], v = fr[in.b + 1].f[k];
                if (in.imm == 1)
                    DirectionToUv(fr[in.b].f[k], fr[in.b + 1].f[k], fr[in.b + 2].f[k], u, v);
                SampleTexture(t, u, v, in.op == vm::Opcode::TexLod ? fr[in.c].f[k] : -1.0f, out);
                break;
            }
            }
            for (int c = 0; c < 4; ++c)
                fr[in.d + c].f[k] = out[c];
        }
    }

    void Accumulate(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask) override
    {
        const int sp = fr.Code().builtins[static_cast<int>(Builtin::SamplePosition)];
        // The common case: one added, unfiltered attachment for every lane, samples in this tile.
        const int first = fr[in.a].i[__builtin_ctz(mask)];
        if (first >= 0 && first < BK_MAX_COLOR_ATTACHMENTS && _f.attachments[first].bound && _f.attachments[first].blend == 0
            && !(_f.attachments[first].filter && _f.tableOk)) {
            // Everything lane-invariant is read once: the loop runs for every sample of the
            // frame, so reloading the frame's registers and the limits per lane was measurable.
            float* buf = _tile[first].data();
            const int n = std::min(in.imm, 4);
            const std::int32_t* index = fr[in.a].i;
            const float* sxs = fr[sp].f;
            const float* sys = fr[sp + 1].f;
            const float* comp[4] = {fr[in.b].f, n > 1 ? fr[in.b + 1].f : nullptr, n > 2 ? fr[in.b + 2].f : nullptr, n > 3 ? fr[in.b + 3].f : nullptr};
            const int limX = std::min(_bw, _f.attachments[first].width - _bx0);
            const int limY = std::min(_bh, _f.attachments[first].height - _by0);
            if (n == 4 && AccumulateRun(buf, index, first, sxs, sys, comp, limX, limY, mask))
                return;
            std::uint32_t rest = 0;
            for (std::uint32_t m = mask; m; m &= m - 1) {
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
                float* d = buf + static_cast<std::size_t>((ly * _bw + lx) * 4);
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
            const int index = fr[in.a].i[k];
            if (index < 0 || index >= BK_MAX_COLOR_ATTACHMENTS || !_f.attachments[index].bound)
                continue;
            const AttachmentState& att = _f.attachments[index];
            const float id = Identity(att.blend);
            float v[4] = {id, id, id, id};
            for (int c = 0; c < in.imm && c < 4; ++c)
                v[c] = fr[in.b + c].f[k];
            Splat(index, fr[sp].f[k], fr[sp + 1].f[k], v);
        }
    }

    void Emit(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask) override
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
        const float* org[3] = {o[0].f, o[1].f, o[2].f};
        const float* dir[3] = {d[0].f, d[1].f, d[2].f};
        const float* tmin = range[0].f;
        const float* tmax = range[1].f;
        ForEachDepth(mask, [&](Stream& s, int depth, std::uint32_t lanes) {
            if (lanes == kAllLanes && s.count % kLanes == 0 && _queued + kLanes <= _budget) {
                RayPacket& p = NewPacket(fr, s, depth, rayKind);
                std::memcpy(p.rh.ray.org_x, org[0], sizeof p.rh.ray.org_x);
                std::memcpy(p.rh.ray.org_y, org[1], sizeof p.rh.ray.org_y);
                std::memcpy(p.rh.ray.org_z, org[2], sizeof p.rh.ray.org_z);
                std::memcpy(p.rh.ray.dir_x, dir[0], sizeof p.rh.ray.dir_x);
                std::memcpy(p.rh.ray.dir_y, dir[1], sizeof p.rh.ray.dir_y);
                std::memcpy(p.rh.ray.dir_z, dir[2], sizeof p.rh.ray.dir_z);
                for (int g = 0; g < kLanes; g += 4) {
                    const Quad t = LoadQuad(tmin + g);
                    const Quad tnear = t < Quad{} ? Quad{} : t; // std::max(tmin, 0.0f), NaN kept
                    std::memcpy(p.rh.ray.tnear + g, &tnear, sizeof tnear);
                }
                std::memcpy(p.tmin, tmin, sizeof p.tmin);
                std::memcpy(p.tmax, tmax, sizeof p.tmax);
                std::memcpy(p.rh.ray.tfar, tmax, sizeof p.rh.ray.tfar);
                std::memcpy(p.miss, miss, sizeof p.miss);
                std::memcpy(p.override, over, sizeof p.override);
                std::memcpy(p.target, target, sizeof p.target);
                return;
            }
            for (std::uint32_t m = lanes; m; m &= m - 1) {
                const int k = __builtin_ctz(m);
                RayPacket* p = NewLane(fr, s, depth, k, rayKind);
                if (!p)
                    return;
                const int j = static_cast<int>((s.count - 1) % kLanes);
                p->rh.ray.org_x[j] = org[0][k];
                p->rh.ray.org_y[j] = org[1][k];
                p->rh.ray.org_z[j] = org[2][k];
                p->rh.ray.dir_x[j] = dir[0][k];
                p->rh.ray.dir_y[j] = dir[1][k];
                p->rh.ray.dir_z[j] = dir[2][k];
                p->tmin[j] = tmin[k];
                p->rh.ray.tnear[j] = std::max(tmin[k], 0.0f);
                p->tmax[j] = tmax[k];
                p->rh.ray.tfar[j] = tmax[k];
                p->miss[j] = miss[k];
                p->override[j] = over[k];
                p->target[j] = target[k];
            }
        });
    }

    void Invoke(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask) override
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

private:
    // ------------------------------------------------------------------ accumulation
    // The lanes of `mask` as consecutive pixels of one row of the tile buffer, lane k at column
    // c0 + k: how the frame stage lays out its lanes, and how camera rays shaded in emission order
    // arrive. Their four-component samples are then added four pixels at a time. False, with
    // nothing touched, when the lanes lie otherwise (the per-lane path decides then).
    bool AccumulateRun(float* buf, const std::int32_t* index, int first, const float* sxs, const float* sys, const float* const comp[4],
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
        float* row = buf + static_cast<std::size_t>(ly * _bw) * 4;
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

    void PrepareTileBuffers()
    {
        const int a = _f.apron;
        _bx0 = _x0 - a;
        _by0 = _y0 - a;
        _bw = (_x1 - _x0) + 2 * a;
        _bh = (_y1 - _y0) + 2 * a;
        bool same = _scratch.cleanW == _bw && _scratch.cleanH == _bh;
        for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i)
            same = same && _scratch.cleanBlend[i] == (_f.attachments[i].bound ? _f.attachments[i].blend : -1);
        if (same) {
            char* dirty = _scratch.rowDirty.data();
            for (int b = 0; b < _f.boundCount; ++b) {
                const int i = _f.bound[b];
                for (int ly = 0; ly < _bh; ++ly)
                    if (dirty[ly])
                        ClearRow(_tile[i].data() + static_cast<std::size_t>(ly * _bw * 4), _bw, _f.attachments[i].blend);
            }
            std::memset(dirty, 0, static_cast<std::size_t>(_bh));
            _rowDirty = dirty;
            return;
        }
        for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
            auto& buf = _tile[i];
            _scratch.cleanBlend[i] = _f.attachments[i].bound ? _f.attachments[i].blend : -1;
            if (!_f.attachments[i].bound) {
                buf.clear();
                continue;
            }
            buf.resize(static_cast<std::size_t>(_bw * _bh * 4));
            ClearRow(buf.data(), _bw * _bh, _f.attachments[i].blend);
        }
        _scratch.cleanW = _bw;
        _scratch.cleanH = _bh;
        _scratch.rowDirty.assign(static_cast<std::size_t>(_bh), 0);
        _rowDirty = _scratch.rowDirty.data();
    }

    static void ClearRow(float* row, int pixels, int blend)
    {
        const std::size_t n = static_cast<std::size_t>(pixels) * 4;
        if (blend == 0) {
            // Added attachments start at +0.0, all zero bits: memset clears in wide stores.
            std::memset(row, 0, n * sizeof(float));
            return;
        }
        std::fill(row, row + n, Identity(blend));
    }

    void Splat(int index, float sx, float sy, const float* v)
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

    void SplatPixel(int index, int x, int y, const float* v)
    {
        const AttachmentState& att = _f.attachments[index];
        if (x < 0 || y < 0 || x >= att.width || y >= att.height)
            return;
        const int lx = x - _bx0, ly = y - _by0;
        if (lx >= 0 && ly >= 0 && lx < _bw && ly < _bh) {
            Blend(att.blend, &_tile[index][static_cast<std::size_t>((ly * _bw + lx) * 4)], v);
            _rowDirty[ly] = 1;
            return;
        }
        Deferred d{index, x, y, {v[0], v[1], v[2], v[3]}};
        _deferred->push_back(d);
    }

    void FlushTileBuffers()
    {
        char* staged = _f.stagedRows.data() + static_cast<std::size_t>(_tileIndex) * kTileSize;
        for (int ly = 0; ly < _bh; ++ly) {
            const int y = _by0 + ly;
            const bool interiorRow = y >= _y0 && y < _y1;
            if (interiorRow)
                staged[y - _y0] = _rowDirty[ly];
            if (!_rowDirty[ly])
                continue;
            for (int b = 0; b < _f.boundCount; ++b) {
                const int i = _f.bound[b];
                const AttachmentState& att = _f.attachments[i];
                const float id = Identity(att.blend);
                const int stagingW = att.sx1 - att.sx0;
                if (_f.apron == 0 && y < att.height && _x1 <= att.width) {
                    // Without an apron the buffer is exactly the tile: each row goes to staging whole.
                    float* dst = att.staging + static_cast<std::size_t>(((y - att.sy0) * stagingW + (_x0 - att.sx0)) * 4);
                    std::memcpy(dst, &_tile[i][static_cast<std::size_t>(ly * _bw * 4)], static_cast<std::size_t>(_bw) * 16);
                    continue;
                }
                for (int lx = 0; lx < _bw; ++lx) {
                    const float* v = &_tile[i][static_cast<std::size_t>((ly * _bw + lx) * 4)];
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
    }

    // ------------------------------------------------------------------ shading
    vm::Frame& FrameFor(const PrimState& ps)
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

    // Built-ins the program never names are not written (the sample position always is: the
    // renderer itself reads it back at accumulates and emissions).
    void SetLane(vm::Frame& fr, Builtin b, int component, int lane, float v)
    {
        const vm::Program& p = fr.Code();
        if (p.Uses(b) || b == Builtin::SamplePosition)
            fr[p.builtins[static_cast<int>(b)] + component].f[lane] = v;
    }
    void SetLaneI(vm::Frame& fr, Builtin b, int component, int lane, std::int32_t v)
    {
        const vm::Program& p = fr.Code();
        if (p.Uses(b))
            fr[p.builtins[static_cast<int>(b)] + component].i[lane] = v;
    }

    // Starts a batch of `prim`'s program: per-primitive data and the setup image on every lane.
    vm::Frame& BeginBatch(const PrimState& ps)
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

    void SetTransforms(vm::Frame& fr, const PrimState& ps)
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

    void LoadPayload(vm::Frame& fr, const PrimState& ps, int lane, const std::uint32_t* payload)
    {
        const auto& attrs = ps.program->rayAttributes;
        for (std::size_t i = 0; i < attrs.size(); ++i) {
            const int word = ps.payloadWords[i];
            for (int c = 0; c < attrs[i].count; ++c)
                fr[attrs[i].reg + c].u[lane] = payload ? payload[static_cast<std::size_t>(word + c) * kLanes] : fr[attrs[i].reg + c].u[lane];
        }
    }

    // Calls fn(stream, depth, lanes) for each depth that the rays of the lanes in `mask` go to,
    // one past each lane's own (nearly always one depth for all), skipping depths past the limit.
    template <typename Fn>
    void ForEachDepth(std::uint32_t mask, const Fn& fn)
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

    // A whole packet for the sixteen lanes of a batch at the end of `s` (which ends on a packet
    // boundary): everything but the ray itself filled in, sixteen lanes at a time (the lanes'
    // current attribute values over their incoming rays').
    RayPacket& NewPacket(vm::Frame& fr, Stream& s, int depth, RayKind kind)
    {
        const std::size_t words = static_cast<std::size_t>(_f.payloadSize);
        RayPacket& p = s.Tail(words);
        std::uint32_t* payload = s.Payload(s.count, words);
        s.count += kLanes;
        _queued += kLanes;
        const int sp = fr.Code().builtins[static_cast<int>(Builtin::SamplePosition)];
        std::memcpy(p.sample[0], fr[sp].f, sizeof p.sample[0]);
        std::memcpy(p.sample[1], fr[sp + 1].f, sizeof p.sample[1]);
        Fill(reinterpret_cast<std::uint32_t*>(p.depth), static_cast<std::uint32_t>(depth));
        std::memset(p.kind, static_cast<int>(kind), sizeof p.kind);
        p.whole = true;
        std::memset(p.rh.ray.time, 0, sizeof p.rh.ray.time);
        Fill(p.rh.ray.mask, kind == RayKind::Shadow ? kMaskOccluder : kMaskVisible);
        Fill(p.rh.ray.id, 0);
        Fill(p.rh.ray.flags, 0);
        Fill(p.rh.hit.geomID, RTC_INVALID_GEOMETRY_ID);
        Fill(p.rh.hit.instID[0], RTC_INVALID_GEOMETRY_ID);
        if (!words)
            return p;
        if (_lanePayload[0]) {
            for (int k = 0; k < kLanes; ++k)
                for (std::size_t w = 0; w < words; ++w)
                    payload[w * kLanes + static_cast<std::size_t>(k)] = _lanePayload[k][w * kLanes];
        } else {
            std::memset(payload, 0, words * kLanes * sizeof(std::uint32_t));
        }
        const auto& attrs = _ps->program->rayAttributes;
        for (std::size_t i = 0; i < attrs.size(); ++i)
            for (int c = 0; c < attrs[i].count; ++c)
                std::memcpy(payload + static_cast<std::size_t>(_ps->payloadWords[i] + c) * kLanes, fr[attrs[i].reg + c].u, kLanes * sizeof(std::uint32_t));
        return p;
    }

    // One ray at the end of `s` for `lane`, everything but the ray itself filled in; null when
    // the stream budget is spent.
    RayPacket* NewLane(vm::Frame& fr, Stream& s, int depth, int lane, RayKind kind)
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
        for (std::size_t w = 0; w < words; ++w)
            payload[w * kLanes] = _lanePayload[lane] ? _lanePayload[lane][w * kLanes] : 0u;
        const auto& attrs = _ps->program->rayAttributes;
        for (std::size_t i = 0; i < attrs.size(); ++i)
            for (int c = 0; c < attrs[i].count; ++c)
                payload[static_cast<std::size_t>(_ps->payloadWords[i] + c) * kLanes] = fr[attrs[i].reg + c].u[lane];
        return &p;
    }

    bool RunFrameStage()
    {
        const PrimState& ps = _f.prims[0];
        _ps = &ps;
        for (int k = 0; k < kLanes; ++k) {
            _laneDepth[k] = 0;
            _laneMiss[k] = 0;
            _lanePayload[k] = nullptr;
            _laneRay[k] = &_noRay;
            _laneRayLane[k] = 0;
            _batchDepth = 0;
        }
        const vm::Program& prog = *ps.program;
        _frameOthers = prog.Uses(Builtin::RayOrigin) || prog.Uses(Builtin::RayDirection) || prog.Uses(Builtin::HitPosition)
                       || prog.Uses(Builtin::GeometricNormal) || prog.Uses(Builtin::RayTMin) || prog.Uses(Builtin::HitDistance)
                       || prog.Uses(Builtin::FrontFacing) || prog.Uses(Builtin::Barycentrics) || prog.Uses(Builtin::HitPrimitive)
                       || prog.Uses(Builtin::ThisPrimitive) || prog.Uses(Builtin::RayDepth) || prog.Uses(Builtin::InvocationKind);
        if (_f.subset)
            return RunFrameSubset();
        std::int32_t xs[kLanes], ys[kLanes];
        for (int y = _y0; y < _y1; ++y) {
            for (int x = _x0; x < _x1; x += kLanes) {
                for (int k = 0; k < kLanes; ++k) {
                    xs[k] = x + k;
                    ys[k] = y;
                }
                const std::uint32_t mask = _x1 - x >= kLanes ? kAllLanes : (1u << (_x1 - x)) - 1u;
                if (!RunFrameBatch(xs, ys, mask))
                    return false;
            }
        }
        return true;
    }

    bool PixelRuns(int x, int y) const
    {
        if (!_f.mask || x >= _f.maskWidth || y >= _f.maskHeight)
            return true;
        const std::byte* texel = _f.mask + (static_cast<std::size_t>(y) * static_cast<std::size_t>(_f.maskWidth) + static_cast<std::size_t>(x)) * _f.maskTexel;
        if (_f.maskFloat) {
            float v;
            std::memcpy(&v, texel, sizeof v);
            return v != 0.0f;
        }
        return *texel != std::byte{0};
    }

    // The pixels of the subset in this tile, row by row, sixteen to a batch: a pixel left out
    // costs no lane, so a pass over one pixel in sixteen runs about a sixteenth of the batches.
    // Each pixel's invocations and rays keep their order, so its samples add up as in a full
    // frame.
    bool RunFrameSubset()
    {
        const int s = _f.stride;
        const auto first = [s](int from, int offset) { return from + ((offset - from) % s + s) % s; };
        std::int32_t xs[kLanes], ys[kLanes];
        int n = 0;
        for (int y = first(_y0, _f.offset[1]); y < _y1; y += s)
            for (int x = first(_x0, _f.offset[0]); x < _x1; x += s) {
                if (!PixelRuns(x, y))
                    continue;
                xs[n] = x;
                ys[n] = y;
                if (++n == kLanes) {
                    if (!RunFrameBatch(xs, ys, kAllLanes))
                        return false;
                    n = 0;
                }
            }
        if (n == 0)
            return true;
        for (int k = n; k < kLanes; ++k) {
            xs[k] = xs[n - 1];
            ys[k] = ys[n - 1];
        }
        return RunFrameBatch(xs, ys, (1u << n) - 1u);
    }

    // One frame-program batch for the pixels (xs[k], ys[k]) of the lanes in `mask`.
    bool RunFrameBatch(const std::int32_t* xs, const std::int32_t* ys, std::uint32_t mask)
    {
        if (_f.stop->load(std::memory_order_relaxed))
            return false;
        const PrimState& ps = *_ps;
        const vm::Program& prog = *ps.program;
        const int fc = prog.builtins[static_cast<int>(Builtin::FragCoord)];
        const int sp = prog.builtins[static_cast<int>(Builtin::SamplePosition)];
        vm::Frame& fr = BeginBatch(ps);
        for (int g = 0; g < kLanes; g += 4) {
            QuadI px, py;
            std::memcpy(&px, xs + g, sizeof px);
            std::memcpy(&py, ys + g, sizeof py);
            const Quad sx = __builtin_convertvector(px, Quad) + 0.5f;
            const Quad sy = __builtin_convertvector(py, Quad) + 0.5f;
            std::memcpy(fr[fc].i + g, &px, sizeof px);
            std::memcpy(fr[fc + 1].i + g, &py, sizeof py);
            std::memcpy(fr[sp].f + g, &sx, sizeof sx);
            std::memcpy(fr[sp + 1].f + g, &sy, sizeof sy);
        }
        for (int k = 0; k < kLanes && _frameOthers; ++k) {
            for (int c = 0; c < 3; ++c) {
                SetLane(fr, Builtin::RayOrigin, c, k, 0.0f);
                SetLane(fr, Builtin::RayDirection, c, k, 0.0f);
                SetLane(fr, Builtin::HitPosition, c, k, 0.0f);
                SetLane(fr, Builtin::GeometricNormal, c, k, 0.0f);
            }
            SetLane(fr, Builtin::RayTMin, 0, k, 0.0f);
            SetLane(fr, Builtin::HitDistance, 0, k, 0.0f);
            SetLaneI(fr, Builtin::FrontFacing, 0, k, 0);
            SetLane(fr, Builtin::Barycentrics, 0, k, 0.0f);
            SetLane(fr, Builtin::Barycentrics, 1, k, 0.0f);
            SetLaneI(fr, Builtin::HitPrimitive, 0, k, 0);
            SetLaneI(fr, Builtin::ThisPrimitive, 0, k, 0);
            SetLaneI(fr, Builtin::RayDepth, 0, k, 0);
            SetLaneI(fr, Builtin::InvocationKind, 0, k, kFrame);
        }
        fr.SetLiveLanes(mask);
        return vm::Run(fr, ps.program->mainEntry, *this);
    }

    // The rays [begin, begin + n) of a chunk (begin on a packet boundary) through Embree: a full
    // packet of traceable closest-hit rays where it lies, the rest sixteen at a time gathered by
    // kind. Hits go to _hits, occlusion to _occluded, both indexed from `begin`.
    void TracePackets(Stream& s, std::size_t begin, std::size_t n)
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

    void TakeHit(const RTCRayHit16& rh, int k, std::size_t i)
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

    bool RunRays()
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

    bool ShadeChunk(Stream& s, std::size_t begin, std::size_t end)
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
        // Neighbouring rays mostly reach the same primitive: its answer is kept.
        std::uint32_t lastTarget = 0;
        bool lastRunnable = false;
        const auto runnable = [&](std::uint32_t target) {
            if (target != lastTarget) {
                lastTarget = target;
                lastRunnable = target < _f.prims.size() && _f.prims[target].program;
            }
            return lastRunnable;
        };
        for (std::size_t i = 0; i < n; ++i) {
            const RayPacket& r = s.packets[(begin + i) / kLanes];
            const std::size_t j = (begin + i) % kLanes;
            if (j == 0 && r.whole && r.kind[0] == RayKind::Closest && n - i >= kLanes) {
                // A whole packet of closest-hit rays (camera rays above all): one kind and depth.
                _primary += r.depth[0] == 1 ? kLanes : 0;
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

    bool ShadeBatch(Stream& s, std::size_t begin, std::uint32_t target, std::size_t from, std::size_t to)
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
    void RunVertexStage(vm::Frame& fr, const PrimState& ps, std::size_t from, std::uint32_t hitMask)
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
    static const api::AttributeBinding* AttributeOf(const PrimState& hp, const std::string& name)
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

    void FetchAttribute(const api::AttributeBinding* binding, const Hit& h, float value[4])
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

    FrameData& _f;
    std::unordered_map<const vm::Program*, WorkerScratch::CachedFrame>& _frames;
    const vm::Program* _lastProgram = nullptr;
    vm::Frame* _lastFrame = nullptr;
    std::vector<Stream>& _streams;
    std::vector<Hit>& _hits;
    std::vector<std::uint32_t>& _targets;
    std::vector<std::int32_t>& _kinds;
    std::vector<std::uint32_t>& _order;
    std::vector<std::uint32_t> _counts, _sorted; // counting sort of a chunk by target
    std::vector<const api::AttributeBinding*> _bindings; // of the vertex stage's attributes, for one hit primitive
    std::vector<std::uint32_t>&_closest, &_shadow;
    std::vector<char>& _occluded;
    std::vector<float> (&_tile)[BK_MAX_COLOR_ATTACHMENTS];
    WorkerScratch& _scratch;
    char* _rowDirty = nullptr; // of the tile buffers, per buffer row
    int _tileIndex = 0;
    std::vector<Deferred>* _deferred = nullptr;
    const PrimState* _ps = nullptr;
    int _x0 = 0, _y0 = 0, _x1 = 0, _y1 = 0;
    bool _frameOthers = false; // the frame program reads built-ins of ray invocations
    int _bx0 = 0, _by0 = 0, _bw = 0, _bh = 0;
    int _laneDepth[kLanes] = {};
    int _batchDepth = -1; // the depth of every lane of the batch being shaded, or -1 when they differ
    std::uint32_t _laneMiss[kLanes] = {};
    const std::uint32_t* _lanePayload[kLanes] = {}; // word 0 of each incoming ray's payload, words kLanes apart
    // The incoming ray of each lane: a lane of a packet of a stream not appended to meanwhile.
    const RayPacket* _laneRay[kLanes] = {};
    int _laneRayLane[kLanes] = {};
    const RayPacket _noRay{};
    const std::uint32_t _zeroLanes[kLanes] = {};
    std::int64_t _rays = 0, _primary = 0, _shadowRays = 0, _dropped = 0;
    std::size_t _queued = 0; // rays waiting in all streams of the tile
    std::size_t _budget = 0; // most rays the streams may hold
};

// A host for setup runs: nothing a setup does leaves the primitive.
class SetupHost final : public vm::IHost
{
public:
    void Texture(vm::Frame& fr, const vm::Instr& in) override
    {
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < kLanes; ++k)
                fr[in.d + c].u[k] = 0;
    }
    void Accumulate(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
    void Emit(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
    void Invoke(vm::Frame&, const vm::Instr&, std::uint32_t) override {}
};

// Which attributes of `p` its varyings are computed from, by a backward pass over the vertex
// stage from the varyings' registers: attributes that only feed bk_Position need no fetching at
// a hit (the generated programs all set it from a_Position). Only straight-line register
// arithmetic is followed; anything else in the stage, or an attribute named by another stage,
// keeps every attribute.
std::vector<char> AttributesForVaryings(const vm::Program& p)
{
    using vm::Opcode;
    std::vector<char> all(p.attributes.size(), 1);
    if (p.vertexEntry < 0 || p.attributesOutsideVertexStage)
        return all;
    std::size_t end = static_cast<std::size_t>(p.vertexEntry);
    while (end < p.code.size() && p.code[end].op != Opcode::End)
        ++end;
    if (end >= p.code.size())
        return all;
    std::vector<char> live(static_cast<std::size_t>(std::max(p.registers, 1)), 0);
    const auto inRange = [&](int r) { return r >= 0 && r < p.registers; };
    const auto mark = [&](int r, int n) {
        for (int i = r; i < r + n; ++i)
            if (inRange(i))
                live[static_cast<std::size_t>(i)] = 1;
    };
    const auto anyLive = [&](int r, int n) {
        for (int i = r; i < r + n; ++i)
            if (inRange(i) && live[static_cast<std::size_t>(i)])
                return true;
        return false;
    };
    for (const vm::Varying& v : p.varyings)
        mark(v.slot.reg, v.slot.count);
    for (std::size_t i = end; i-- > static_cast<std::size_t>(p.vertexEntry);) {
        const vm::Instr& in = p.code[i];
        int written = 1;
        std::pair<int, int> reads[3] = {{0, 0}, {0, 0}, {0, 0}}; // first register, count
        switch (in.op) {
        case Opcode::Mov: case Opcode::FNeg: case Opcode::FAbs: case Opcode::FFloor: case Opcode::FCeil: case Opcode::FFract:
        case Opcode::FSqrt: case Opcode::FRsqrt: case Opcode::FSign: case Opcode::FSin: case Opcode::FCos: case Opcode::FTan:
        case Opcode::FAsin: case Opcode::FAcos: case Opcode::FAtan: case Opcode::FExp: case Opcode::FLog: case Opcode::FExp2:
        case Opcode::FLog2: case Opcode::INeg: case Opcode::INot: case Opcode::IAbs: case Opcode::ISign: case Opcode::I2F:
        case Opcode::F2I: case Opcode::B2F: case Opcode::B2I: case Opcode::F2B: case Opcode::I2B:
            reads[0] = {in.a, 1};
            break;
        case Opcode::FAdd: case Opcode::FSub: case Opcode::FMul: case Opcode::FDiv: case Opcode::FMin: case Opcode::FMax:
        case Opcode::FMod: case Opcode::FAtan2: case Opcode::FPow: case Opcode::FLt: case Opcode::FLe: case Opcode::FGt:
        case Opcode::FGe: case Opcode::FEq: case Opcode::FNe: case Opcode::IAdd: case Opcode::ISub: case Opcode::IMul:
        case Opcode::IDiv: case Opcode::IMod: case Opcode::IShl: case Opcode::IShr: case Opcode::IAnd: case Opcode::IOr:
        case Opcode::IXor: case Opcode::IAndN: case Opcode::IMin: case Opcode::IMax: case Opcode::ILt: case Opcode::ILe:
        case Opcode::IGt: case Opcode::IGe: case Opcode::IEq: case Opcode::INe:
            reads[0] = {in.a, 1};
            reads[1] = {in.b, 1};
            break;
        case Opcode::FMad: case Opcode::Sel:
            reads[0] = {in.a, 1};
            reads[1] = {in.b, 1};
            reads[2] = {in.c, 1};
            break;
        case Opcode::MovMasked: // keeps the dead lanes of d
            reads[0] = {in.a, 1};
            reads[1] = {in.d, 1};
            reads[2] = {vm::kExec, 1};
            break;
        case Opcode::Dot2: case Opcode::Dot3: case Opcode::Dot4: {
            const int n = in.op == Opcode::Dot2 ? 2 : in.op == Opcode::Dot3 ? 3 : 4;
            reads[0] = {in.a, n};
            reads[1] = {in.b, n};
            break;
        }
        case Opcode::Norm3:
            written = 3;
            reads[0] = {in.a, 3};
            break;
        case Opcode::Cross3:
            written = 3;
            reads[0] = {in.a, 3};
            reads[1] = {in.b, 3};
            break;
        case Opcode::ULoad:
            break;
        default:
            return all;
        }
        if (!anyLive(in.d, written))
            continue;
        for (int r = in.d; r < in.d + written; ++r)
            if (inRange(r))
                live[static_cast<std::size_t>(r)] = 0;
        for (const auto& [first, count] : reads)
            mark(first, count);
    }
    std::vector<char> used(p.attributes.size());
    for (std::size_t a = 0; a < used.size(); ++a)
        used[a] = anyLive(p.attributes[a].slot.reg, p.attributes[a].slot.count) ? 1 : 0;
    return used;
}

int BlendIndex(BKenum mode)
{
    switch (mode) {
    case BK_BLEND_MULTIPLY: return 1;
    case BK_BLEND_MIN: return 2;
    case BK_BLEND_MAX: return 3;
    default: return 0;
    }
}

void InverseTranspose4(const float m[16], float out[16])
{
    // Rows of the inverse transpose for an affine transform: the 3x3 normal matrix, no translation.
    auto a = [&](int r, int c) { return static_cast<double>(m[c * 4 + r]); };
    double inv[4][4];
    double tmp[16];
    for (int i = 0; i < 16; ++i)
        tmp[i] = a(i / 4, i % 4);
    // General 4x4 inverse by Gauss-Jordan on a copy.
    double aug[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            aug[r][c] = c < 4 ? tmp[r * 4 + c] : (c - 4 == r ? 1.0 : 0.0);
    bool ok = true;
    for (int col = 0; col < 4 && ok; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(aug[r][col]) > std::fabs(aug[pivot][col]))
                pivot = r;
        if (std::fabs(aug[pivot][col]) < 1e-30) {
            ok = false;
            break;
        }
        for (int c = 0; c < 8; ++c)
            std::swap(aug[col][c], aug[pivot][c]);
        const double p = aug[col][col];
        for (int c = 0; c < 8; ++c)
            aug[col][c] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            const double f = aug[r][col];
            for (int c = 0; c < 8; ++c)
                aug[r][c] -= f * aug[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inv[r][c] = ok ? aug[r][4 + c] : (r == c ? 1.0 : 0.0);
    // out = transpose(inv), column-major: out[c*4 + r] = inv^T(r, c) = inv(c, r)
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out[c * 4 + r] = static_cast<float>(inv[c][r]);
}

}

Renderer::Renderer() : _scene(std::make_unique<Scene>()) {}

Renderer::~Renderer() = default;

std::shared_ptr<const vm::Program> Renderer::Compiled(const api::Program& program, std::string& error)
{
    CompiledEntry& e = _compiled[&program];
    if (e.generation != program.linkGeneration || (!e.program && e.error.empty())) {
        e = CompiledEntry{};
        e.generation = program.linkGeneration;
        if (!program.linked || !program.executable) {
            e.error = "the program is not linked";
        } else if (program.lowered) {
            e.program = program.lowered;
        } else {
            ir::LowerOutput out = ir::Lower(*program.executable);
            e.program = out.program;
            e.error = out.error;
        }
        if (e.program)
            e.attributesUsed = AttributesForVaryings(*e.program);
    }
    error = e.error;
    return e.program;
}

void Renderer::EnsurePool(const api::Context& c)
{
    const int wanted = c.threads > 0 ? c.threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    if (!_pool || _pool->Workers() != wanted)
        _pool = std::make_unique<WorkerPool>(wanted);
}

void Renderer::Clear(const api::Context& c, api::Texture& texture, const float rgba[4])
{
    constexpr int kRowsPerTask = 32;
    EnsurePool(c);
    const int tasks = (texture.height + kRowsPerTask - 1) / kRowsPerTask;
    _pool->Run(tasks, [&](int task, int) {
        texture.FillRows(rgba, task * kRowsPerTask, std::min(texture.height, (task + 1) * kRowsPerTask));
    });
    ++texture.version;
}

FrameResult Renderer::Render(api::Context& c, std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    EnsurePool(c);

    FrameData f;
    f.context = &c;
    f.stop = &c.stopRequested;
    for (int i = 0; i < 4; ++i)
        f.viewport[i] = c.frame.viewport[i];
    f.depthLimit = c.frame.rayDepthLimit;
    f.radius = c.frame.filterRadius;
    f.tableSize = c.frame.filterTableSize;
    f.table = c.frame.filterTable;
    f.tableOk = f.tableSize > 0 && f.table.size() == static_cast<std::size_t>(f.tableSize * f.tableSize);
    f.stride = c.frame.pixelStride;
    f.offset[0] = c.frame.pixelOffset[0];
    f.offset[1] = c.frame.pixelOffset[1];
    if (const api::Texture* m = c.frame.pixelMask; m && !m->deleted && m->HasImage()) {
        f.mask = m->Pixels();
        f.maskWidth = m->width;
        f.maskHeight = m->height;
        f.maskTexel = m->TexelBytes();
        f.maskFloat = m->type == BK_FLOAT;
    }
    f.subset = f.stride > 1 || f.mask;

    // Programs and per-primitive data.
    std::unordered_map<const api::Texture*, int> textureIndex;
    f.textures.push_back(nullptr);
    std::vector<std::shared_ptr<const vm::Program>> keep;
    f.prims.resize(c.primitives.size());
    std::string notes;
    for (std::size_t id = 0; id < c.primitives.size(); ++id) {
        api::Primitive& p = *c.primitives[id];
        PrimState& ps = f.prims[id];
        ps.primitive = &p;
        std::memcpy(ps.transform, p.objectToWorld, sizeof ps.transform);
        InverseTranspose4(ps.transform, ps.transformIT);
        if (!p.live || !p.program || p.program->deleted || !p.program->linked)
            continue;
        ps.apiProgram = p.program;
        // The frame program belongs to the default primitive alone.
        if ((id == 0) != (p.program->stage == api::Stage::Frame))
            continue;
        std::string why;
        std::shared_ptr<const vm::Program> prog = Compiled(*p.program, why);
        if (!prog) {
            if (id == 0) {
                error = "the frame program cannot run: " + why;
                return FrameResult::Failed;
            }
            notes += "primitive " + std::to_string(id) + ": " + why + "\n";
            continue;
        }
        keep.push_back(prog);
        ps.program = prog.get();
        ps.attributesUsed = &_compiled[p.program].attributesUsed;
        ps.shared = prog;
        // Uniform image.
        ps.uniforms.assign(static_cast<std::size_t>(prog->uniformWords) + 1, 0u);
        auto vals = p.values.find(p.program);
        const api::ProgramValues* values = vals != p.values.end() && vals->second.linkGeneration == p.program->linkGeneration ? &vals->second : nullptr;
        for (std::size_t ui = 0; ui < prog->uniforms.size(); ++ui) {
            const vm::UniformLayout& u = prog->uniforms[ui];
            if (!values)
                break;
            // Both lists follow the linked program's globals, so the same position names the same
            // uniform; the search is only a safety net.
            const auto same = [&](std::size_t i) {
                return i < p.program->uniforms.size() && p.program->uniforms[i].location == u.location && p.program->uniforms[i].name == u.name;
            };
            int index = same(ui) ? static_cast<int>(ui) : -1;
            for (std::size_t i = 0; index < 0 && i < p.program->uniforms.size(); ++i)
                if (same(i))
                    index = static_cast<int>(i);
            if (index < 0 || static_cast<std::size_t>(index) >= values->uniforms.size())
                continue;
            const api::UniformValue& v = values->uniforms[static_cast<std::size_t>(index)];
            for (int w = 0; w < u.words; ++w) {
                std::uint32_t bits = 0;
                const std::size_t wi = static_cast<std::size_t>(w);
                if (u.sampler) {
                    if (wi < v.textures.size() && v.textures[wi]) {
                        auto [it, isNew] = textureIndex.emplace(v.textures[wi], static_cast<int>(f.textures.size()));
                        if (isNew)
                            f.textures.push_back(v.textures[wi]);
                        bits = static_cast<std::uint32_t>(it->second);
                    }
                } else if (u.primitive) {
                    bits = wi < v.primitives.size() ? v.primitives[wi] : 0u;
                } else if (u.lane == vm::Lane::Float) {
                    if (wi < v.floats.size())
                        std::memcpy(&bits, &v.floats[wi], 4);
                } else if (wi < v.ints.size()) {
                    bits = static_cast<std::uint32_t>(v.ints[wi]);
                }
                ps.uniforms[static_cast<std::size_t>(u.word + w)] = bits;
            }
        }
        ps.blocks.assign(static_cast<std::size_t>(prog->blockCount) + 1, vm::BlockView{});
        if (values)
            for (std::size_t b = 0; b < values->blocks.size() && b < ps.blocks.size(); ++b) {
                const api::Buffer* buf = values->blocks[b];
                if (buf && !buf->deleted && !buf->storage.Empty()) {
                    ps.blocks[b] = vm::BlockView{buf->storage.Data(), buf->storage.Size()};
                    ps.blockKeys.push_back({buf, buf->version});
                }
            }
        // Ray attribute slots shared by every program of the context.
        for (const vm::Slot& s : prog->rayAttributes) {
            auto [it, isNew] = _payloadWords.emplace(s.name, _payloadSize);
            if (isNew)
                _payloadSize += s.count;
            ps.payloadWords.push_back(it->second);
        }
    }
    f.payloadSize = _payloadSize;
    if (!f.prims[0].program) {
        error = "the default primitive has no runnable frame program";
        return FrameResult::Failed;
    }
    if (!notes.empty() && c.callback)
        c.callback(BK_INVALID_OPERATION, 0, 0, notes.c_str(), c.user);

    // Setup images: init and setup once per primitive on one lane.
    {
        SetupHost host;
        std::unordered_map<const vm::Program*, std::unique_ptr<vm::Frame>> frames;
        _setupImages.resize(f.prims.size());
        for (std::size_t id = 0; id < f.prims.size(); ++id) {
            PrimState& ps = f.prims[id];
            SetupImage& cached = _setupImages[id];
            if (!ps.program) {
                cached = SetupImage{};
                continue;
            }
            if (cached.program == ps.shared && cached.uniforms == ps.uniforms && cached.blocks == ps.blockKeys) {
                ps.image = &cached.image;
                continue;
            }
            auto& fr = frames[ps.program];
            if (!fr)
                fr = std::make_unique<vm::Frame>(*ps.program);
            std::memset(static_cast<void*>(fr->Data()), 0, sizeof(vm::Reg) * static_cast<std::size_t>(ps.program->registers));
            fr->Reset();
            fr->uniforms = ps.uniforms.data();
            fr->blocks = ps.blocks.data();
            fr->stop = &c.stopRequested;
            fr->SetLiveLanes(1u);
            if (!vm::Run(*fr, ps.program->initEntry, host) || !vm::Run(*fr, ps.program->setupEntry, host))
                return FrameResult::Stopped;
            std::vector<std::uint32_t> image(static_cast<std::size_t>(ps.program->registers));
            for (int r = 0; r < ps.program->registers; ++r)
                image[static_cast<std::size_t>(r)] = (*fr)[r].u[0];
            cached = SetupImage{ps.shared, ps.uniforms, ps.blockKeys, std::move(image)};
            ps.image = &cached.image;
        }
    }

    _scene->Update(c);
    f.scene = _scene.get();

    // Attachments and their staging buffers.
    bool anyFilter = false;
    _staging.resize(BK_MAX_COLOR_ATTACHMENTS);
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        const api::Attachment& a = c.framebuffer->attachments[static_cast<std::size_t>(i)];
        AttachmentState& s = f.attachments[i];
        if (!a.texture || a.texture->deleted || !a.texture->HasImage())
            continue;
        s.bound = true;
        s.pixels = reinterpret_cast<float*>(a.texture->Pixels());
        s.width = a.texture->width;
        s.height = a.texture->height;
        s.filter = a.filter;
        s.blend = BlendIndex(a.blendMode);
        f.bound[f.boundCount++] = i;
        anyFilter = anyFilter || (s.filter && s.blend == 0);
    }
    // Only pixels some attachment holds are rendered, whatever the viewport's extent.
    int maxW = 0, maxH = 0;
    for (const AttachmentState& s : f.attachments)
        if (s.bound) {
            maxW = std::max(maxW, s.width);
            maxH = std::max(maxH, s.height);
        }
    const auto clampTo = [](long long v, int hi) { return static_cast<int>(std::clamp<long long>(v, 0, hi)); };
    f.rect[0] = clampTo(f.viewport[0], maxW);
    f.rect[1] = clampTo(f.viewport[1], maxH);
    f.rect[2] = clampTo(static_cast<long long>(f.viewport[0]) + f.viewport[2], maxW);
    f.rect[3] = clampTo(static_cast<long long>(f.viewport[1]) + f.viewport[3], maxH);
    f.apron = anyFilter && f.tableOk ? static_cast<int>(std::ceil(f.radius)) + 1 : 0;
    f.apron = std::min(f.apron, 64);
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        AttachmentState& s = f.attachments[i];
        if (!s.bound)
            continue;
        s.sx0 = std::clamp(f.rect[0] - f.apron, 0, s.width);
        s.sy0 = std::clamp(f.rect[1] - f.apron, 0, s.height);
        s.sx1 = std::clamp(f.rect[2] + f.apron, 0, s.width);
        s.sy1 = std::clamp(f.rect[3] + f.apron, 0, s.height);
        // Tiles overwrite their whole interior; only the ring around the viewport starts empty.
        auto& st = _staging[static_cast<std::size_t>(i)];
        st.resize(static_cast<std::size_t>((s.sx1 - s.sx0) * (s.sy1 - s.sy0) * 4));
        s.staging = st.data();
        const float id = Identity(s.blend);
        const int vx0 = std::min(f.rect[0], s.width), vx1 = std::min(f.rect[2], s.width);
        const int vy0 = std::min(f.rect[1], s.height), vy1 = std::min(f.rect[3], s.height);
        for (int y = s.sy0; y < s.sy1; ++y)
            for (int x = s.sx0; x < s.sx1; ++x) {
                if (x >= vx0 && x < vx1 && y >= vy0 && y < vy1) {
                    x = vx1 - 1;
                    continue;
                }
                float* px = s.staging + static_cast<std::size_t>(((y - s.sy0) * (s.sx1 - s.sx0) + (x - s.sx0)) * 4);
                px[0] = px[1] = px[2] = px[3] = id;
            }
    }

    // Tiles.
    f.tilesX = (f.rect[2] - f.rect[0] + kTileSize - 1) / kTileSize;
    f.tilesY = (f.rect[3] - f.rect[1] + kTileSize - 1) / kTileSize;
    const int tiles = f.tilesX * f.tilesY;
    f.deferred.resize(static_cast<std::size_t>(tiles));
    f.stagedRows.assign(static_cast<std::size_t>(tiles) * kTileSize, 0);
    _scratch.resize(static_cast<std::size_t>(_pool->Workers()));
    std::vector<std::unique_ptr<TileWorker>> workers(_scratch.size());
    for (std::size_t w = 0; w < workers.size(); ++w) {
        if (!_scratch[w])
            _scratch[w] = std::make_unique<WorkerScratch>();
        _scratch[w]->Trim();
        workers[w] = std::make_unique<TileWorker>(f, *_scratch[w]);
    }
    _pool->Run(tiles, [&](int tile, int worker) {
        if (!f.stopped && !f.stop->load(std::memory_order_relaxed))
            workers[static_cast<std::size_t>(worker)]->RenderTile(tile);
        if (f.stopped || f.stop->load(std::memory_order_relaxed)) {
            f.stopped = true;
            _pool->Cancel();
        }
    });
    if (f.stopped || c.stopRequested.load())
        return FrameResult::Stopped;
    for (const auto& w : workers)
        w->PublishCounts();

    // Contributions across tile borders, in tile order, then the frame's staging into the
    // attachments with their blend operators. A contribution to a row its tile left unstaged
    // starts that row from the identity.
    const auto stagedRow = [&](int x, int y) -> char* {
        if (x < f.rect[0] || x >= f.rect[2] || y < f.rect[1] || y >= f.rect[3])
            return nullptr; // the ring around the viewport: always staged
        const int tile = (y - f.rect[1]) / kTileSize * f.tilesX + (x - f.rect[0]) / kTileSize;
        return &f.stagedRows[static_cast<std::size_t>(tile) * kTileSize + static_cast<std::size_t>((y - f.rect[1]) % kTileSize)];
    };
    std::vector<Deferred> outside;
    for (const auto& list : f.deferred)
        for (const Deferred& d : list) {
            AttachmentState& s = f.attachments[d.attachment];
            if (d.x >= s.sx0 && d.x < s.sx1 && d.y >= s.sy0 && d.y < s.sy1) {
                if (char* staged = stagedRow(d.x, d.y); staged && !*staged) {
                    const int x0 = f.rect[0] + (d.x - f.rect[0]) / kTileSize * kTileSize;
                    const int x1 = std::min(x0 + kTileSize, f.rect[2]);
                    for (AttachmentState& a : f.attachments) {
                        if (!a.bound || d.y < a.sy0 || d.y >= a.sy1)
                            continue;
                        const int from = std::clamp(x0, a.sx0, a.sx1), to = std::clamp(x1, a.sx0, a.sx1);
                        float* row = a.staging + static_cast<std::size_t>(((d.y - a.sy0) * (a.sx1 - a.sx0) + (from - a.sx0)) * 4);
                        std::fill(row, row + static_cast<std::size_t>(to - from) * 4, Identity(a.blend));
                    }
                    *staged = 1;
                }
                Blend(s.blend, s.staging + static_cast<std::size_t>(((d.y - s.sy0) * (s.sx1 - s.sx0) + (d.x - s.sx0)) * 4), d.v);
            } else {
                outside.push_back(d);
            }
        }
    for (int i = 0; i < BK_MAX_COLOR_ATTACHMENTS; ++i) {
        AttachmentState& s = f.attachments[i];
        if (!s.bound)
            continue;
        const int w = s.sx1 - s.sx0;
        const int rows = s.sy1 - s.sy0;
        _pool->Run(rows, [&](int row, int) {
            const int y = s.sy0 + row;
            float* dst = s.pixels + static_cast<std::size_t>((y * s.width + s.sx0) * 4);
            const float* src = s.staging + static_cast<std::size_t>(row * w * 4);
            if (y < f.rect[1] || y >= f.rect[3]) {
                CombineRow(s.blend, dst, src, w);
                return;
            }
            // Runs of staged pixels: the ring left of the viewport, the tiles' rows that were
            // staged, the ring right of it.
            const std::size_t staged = static_cast<std::size_t>((y - f.rect[1]) / kTileSize * f.tilesX) * kTileSize + static_cast<std::size_t>((y - f.rect[1]) % kTileSize);
            int x = s.sx0;
            while (x < s.sx1) {
                int end = s.sx1;
                bool take = true;
                if (x >= f.rect[0] && x < f.rect[2]) {
                    const int tx = (x - f.rect[0]) / kTileSize;
                    take = f.stagedRows[staged + static_cast<std::size_t>(tx) * kTileSize] != 0;
                    end = std::min(f.rect[0] + (tx + 1) * kTileSize, f.rect[2]);
                } else if (x < f.rect[0]) {
                    end = f.rect[0];
                }
                end = std::min(end, s.sx1);
                if (take)
                    CombineRow(s.blend, dst + (x - s.sx0) * 4, src + (x - s.sx0) * 4, end - x);
                x = end;
            }
        });
        ++c.framebuffer->attachments[static_cast<std::size_t>(i)].texture->version;
    }
    for (const Deferred& d : outside) {
        AttachmentState& s = f.attachments[d.attachment];
        Blend(s.blend, s.pixels + static_cast<std::size_t>((d.y * s.width + d.x) * 4), d.v);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.stats.raysPerSecond = seconds > 0.0 ? static_cast<double>(f.rays.load()) / seconds : 0.0;
    c.stats.raysTraced += f.rays.load();
    c.stats.primaryRays += f.primary.load();
    c.stats.shadowRays += f.shadow.load();
    c.stats.raysDropped += f.dropped.load();
    return FrameResult::Done;
}

}
