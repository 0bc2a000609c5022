#pragma once

// What the workers of one frame share (the frame's data, per-primitive state, attachments and
// their staging), the rays in Embree's packet layout with the streams that hold them, and the
// buffers each worker keeps from frame to frame.

#include "api/Context.h"
#include "rt/Delivery.h"
#include "rt/HitTables.h"
#include "rt/Scene.h"
#include "vm/Machine.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace beamkit::rt {

using vm::Builtin;
using vm::kLanes;

constexpr int kTileSize = 16;
constexpr std::uint32_t kAllLanes = (1u << kLanes) - 1;

// Four lanes as one value, for the work done per packet of sixteen: the build does not
// auto-vectorise, and these map onto the baseline's 128-bit registers.
typedef float Quad __attribute__((vector_size(16), aligned(4)));
typedef std::int32_t QuadI __attribute__((vector_size(16), aligned(4)));
typedef std::uint32_t QuadU __attribute__((vector_size(16), aligned(4)));
// A whole register row of sixteen lanes as one value, for code built for wider registers than
// the baseline: a row then moves in one AVX-512 or two AVX2 stores (memcpy of a row is expanded
// into sixteen-byte pieces whatever the target). Built for the baseline, it is four quads.
typedef std::uint32_t RowU __attribute__((vector_size(kLanes * 4), aligned(4), may_alias));
typedef std::int32_t RowI __attribute__((vector_size(kLanes * 4), aligned(4), may_alias));
typedef float RowF __attribute__((vector_size(kLanes * 4), aligned(4), may_alias));

// The widest registers the processor has of those the renderer's own wide code is built for.
// A static initializer may run before the CPU model is read: it is read first, as the machine does.
enum class Wide { Base, Avx2, Avx512 };
inline Wide WidestRegisters()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? Wide::Avx512 : __builtin_cpu_supports("avx2") ? Wide::Avx2 : Wide::Base;
#else
    return Wide::Base;
#endif
}

// The build of a function for the widest registers the processor has.
template <typename Fn>
Fn PickBuild(Fn base, Fn avx2, Fn avx512)
{
    const Wide w = WidestRegisters();
    return w == Wide::Avx512 ? avx512 : w == Wide::Avx2 ? avx2 : base;
}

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
// test is written with plain operators only: the tracer's range within the scene's ray reach
// (which refuses non-finite values too) and an interval that is not empty.
template <typename F>
inline auto Traceable(F ox, F oy, F oz, F dx, F dy, F dz, F tmin, F tmax, F reach)
{
    return WithinTracerRange(ox, oy, oz, dx, dy, dz, tmin, tmax, reach) & detail::Mask(tmax >= tmin);
}

inline bool Traceable(const RayPacket& p, int k, float reach)
{
    const RTCRay16& r = p.rh.ray;
    return Traceable(r.org_x[k], r.org_y[k], r.org_z[k], r.dir_x[k], r.dir_y[k], r.dir_z[k], p.tmin[k], p.tmax[k], reach) != 0;
}

// Whether lane k lies within what the tracer can take at all: a lane refused only for an empty
// interval is an ordinary miss, one refused for its range counts as dropped.
inline bool InTracerRange(const RayPacket& p, int k, float reach)
{
    const RTCRay16& r = p.rh.ray;
    return WithinTracerRange(r.org_x[k], r.org_y[k], r.org_z[k], r.dir_x[k], r.dir_y[k], r.dir_z[k], p.tmin[k], p.tmax[k], reach) != 0;
}

// Bit k set for each lane k of the packet that passes Traceable.
inline std::uint32_t TraceableLanes(const RayPacket& p, float reach)
{
    const RTCRay16& r = p.rh.ray;
    const Quad m = Quad{} + reach;
    std::uint32_t bits = 0;
    for (int g = 0; g < kLanes; g += 4) {
        const QuadI ok = Traceable(LoadQuad(r.org_x + g), LoadQuad(r.org_y + g), LoadQuad(r.org_z + g), LoadQuad(r.dir_x + g),
                                   LoadQuad(r.dir_y + g), LoadQuad(r.dir_z + g), LoadQuad(p.tmin + g), LoadQuad(p.tmax + g), m);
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
    // The uniform words: built in `uniforms`, then read from the setup image made of them, which
    // parts of one material share (the frame's own copy goes: one a part, at the frame's peak).
    std::vector<std::uint32_t> uniforms;
    const std::uint32_t* uniformWords = nullptr;
    std::vector<vm::BlockView> blocks;
    const std::vector<std::uint32_t>* image = nullptr; // lane 0 of every register after init and setup
    std::vector<int> payloadWords;    // per ray attribute of the program
    const std::vector<char>* attributesUsed = nullptr; // per attribute of the program: fetched at hits
    std::shared_ptr<const vm::Program> shared;
    std::vector<std::pair<const void*, std::uint64_t>> blockKeys; // buffer and version per block
    float transform[16];
    float transformIT[16];
    const HitTable* hitTable = nullptr; // the records of this primitive's triangles for its own program
    Delivery delivery;                  // none unless components > 0
};

// A setup's declaration with its attribute's payload word in the frame; none where it names no
// attribute of the program.
inline Delivery DeliveryOf(const PrimState& ps, const Delivery& declared)
{
    if (declared.components <= 0 || declared.attribute < 0 || static_cast<std::size_t>(declared.attribute) >= ps.payloadWords.size())
        return {};
    const std::size_t attribute = static_cast<std::size_t>(declared.attribute);
    if (declared.components > ps.program->rayAttributes[attribute].count)
        return {};
    return Delivery{declared.attachment, declared.attribute, ps.payloadWords[attribute], declared.components};
}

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

inline float Identity(int blend)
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

// Per-primitive entries kept from frame to frame, in the order of the last frame's ids `before`,
// carried over to the order of this frame's `after` (both ascending): entries of primitives gone
// are dropped, new primitives start with an empty one.
template <class T>
std::vector<T> FollowIds(std::vector<T> entries, const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after)
{
    if (before == after && entries.size() == after.size())
        return entries;
    std::vector<T> out(after.size());
    std::size_t i = 0;
    for (std::size_t j = 0; j < after.size(); ++j) {
        while (i < before.size() && before[i] < after[j])
            ++i;
        if (i < before.size() && i < entries.size() && before[i] == after[j])
            out[j] = std::move(entries[i]);
    }
    return out;
}

struct FrameData
{
    api::Context* context = nullptr;
    const Scene* scene = nullptr;
    // The live primitives, in the order of their ids: a primitive's index here is what the frame
    // knows it by (hits, primitive uniforms, the built-ins that name primitives); [0] is the
    // default primitive. ids[i] is the runtime id of prims[i].
    std::vector<PrimState> prims;
    std::vector<std::uint32_t> ids;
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
    // The side of the frame's square tiles: kTileSize, larger for a frame over a pixel stride or
    // a mask that lets few of the pixels of its tiles run (see TileSideFor in Renderer.cpp).
    int tileSize = kTileSize;
    std::vector<std::vector<Deferred>> deferred; // per tile
    // Per bound attachment, per tile and row of the tile (tileSize rows each): whether the tile
    // wrote that row of its interior into the attachment's staging. A tile writes no row of an
    // attachment it added nothing to (an output the frame's programs do not write), and over a
    // pixel subset only the rows it added to. Rows it did not write hold stale data there and are
    // left out when the staging goes into the attachments: they received nothing.
    std::vector<char> stagedRows[BK_MAX_COLOR_ATTACHMENTS];
    char* StagedRows(int attachment, int tile)
    {
        return stagedRows[attachment].data() + static_cast<std::size_t>(tile) * static_cast<std::size_t>(tileSize);
    }
    // The pixel subset (stride, offsets, mask); `subset` is false when every pixel runs.
    bool subset = false;
    int stride = 1;
    int offset[2] = {0, 0};
    const std::byte* mask = nullptr; // texels of level 0, first component tested
    int maskWidth = 0, maskHeight = 0;
    std::size_t maskTexel = 0; // bytes per texel
    bool maskFloat = false;
    // Whether the mask lets pixel (x, y) run (the stride aside): pixels beyond it run.
    bool MaskLets(int x, int y) const
    {
        if (!mask || x >= maskWidth || y >= maskHeight)
            return true;
        const std::byte* texel = mask + (static_cast<std::size_t>(y) * static_cast<std::size_t>(maskWidth) + static_cast<std::size_t>(x)) * maskTexel;
        if (maskFloat) {
            float v;
            std::memcpy(&v, texel, sizeof v);
            return v != 0.0f;
        }
        return *texel != std::byte{0};
    }
    // Whether tiles write staging with streaming stores: with several workers the frame's
    // staging traffic shares the memory bus and skipping the line reads pays; with one, waiting
    // for each tile's streamed lines to drain at its next task costs more than it saves.
    bool streamStaging = false;
    const std::atomic<bool>* stop = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<std::int64_t> rays{0};
    std::atomic<std::int64_t> primary{0};
    std::atomic<std::int64_t> shadow{0};
    std::atomic<std::int64_t> dropped{0};
};

// An allocator of storage that starts on a cache line: a row of sixteen words in it is then one
// line, loaded and stored whole, not split across two.
template <typename T>
struct LineAllocator
{
    using value_type = T;
    static constexpr std::align_val_t kAlign{64};
    LineAllocator() = default;
    template <typename U>
    LineAllocator(const LineAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlign); }
    template <typename U>
    bool operator==(const LineAllocator<U>&) const noexcept { return true; }
};

// Rays waiting at one depth, in emission order: ray i is lane i % kLanes of packet i / kLanes,
// and word w of its payload (the ray attributes) is payload[(i / kLanes * words + w) * kLanes +
// i % kLanes], so that a register of sixteen lanes is one payload row. Only the last packet is
// partly filled.
struct Stream
{
    std::vector<RayPacket> packets; // grown, never shrunk: [0, count / kLanes] are in use
    std::vector<std::uint32_t, LineAllocator<std::uint32_t>> payload; // a row of a packet is one line
    std::size_t count = 0; // rays
    std::size_t head = 0;
    void Clear()
    {
        count = 0;
        head = 0;
    }
    // The packet that ray `count` goes into, with its payload rows. Rays without payload words
    // still get one row: the lanes' payload addresses are formed from it (and never read), and an
    // offset from the null pointer of empty storage is undefined.
    RayPacket& Tail(std::size_t words)
    {
        const std::size_t p = count / kLanes;
        if (p >= packets.size())
            packets.emplace_back();
        const std::size_t rows = std::max<std::size_t>((p + 1) * words, 1);
        if (payload.size() < rows * kLanes)
            payload.resize(rows * kLanes);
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

// A row a batch copies in: word `word` past each lane's pointer into lanes [0, count) of `to`.
struct RowCopy
{
    std::uint32_t* to;
    std::size_t word;
};

// A payload row an emitting program writes from its registers: row `word` of a ray's payload
// takes register `reg`; one per component of each of its ray attributes.
struct AttributeRow
{
    int word, reg;
};

// The buffers of one worker, kept from frame to frame: they reach their working size once
// instead of being allocated, and faulted in page by page, again for every frame.
struct WorkerScratch
{
    // What an emission of a program writes from its registers and what it passes on.
    struct EmitPlan
    {
        std::vector<int> passed;
        std::vector<AttributeRow> rows;
        bool made = false;
    };
    struct CachedFrame
    {
        // What holds for one frame only: the payload's words may grow between frames.
        void StartFrame()
        {
            image = nullptr;
            plans[0] = EmitPlan{};
            plans[1] = EmitPlan{};
            payloadRows.clear();
            payloadRowsListed = false;
        }

        std::shared_ptr<const vm::Program> program; // keeps the key's address from being reused
        std::unique_ptr<vm::Frame> frame;
        // The setup image the frame's globals hold on every lane, outside `rewritten`, since the
        // last batch; null when not known (at the start of every frame: an image may be rebuilt
        // at the same address between frames).
        const std::vector<std::uint32_t>* image = nullptr;
        // Runs (first register, count) of the globals a batch may change: what the program's
        // main and vertex stage write and what the renderer writes before running them.
        std::vector<std::pair<int, int>> rewritten;
        // Those of them a batch of sixteen rays restores: ShadeBatch writes the others on every
        // lane before the batch runs.
        std::vector<std::pair<int, int>> rewrittenByRays;
        // Per register of the program's ray attributes, in their order: whether any of its code
        // names it. The others hold an incoming ray's words unchanged, so a ray batch neither
        // loads them nor writes them from the registers at an emission but passes them on.
        std::vector<char> namedAttributes;
        // Made at the program's first emission in the frame, for frame batches and for ray
        // batches: shading switches programs batch by batch, and making these anew at each switch
        // showed in profiles. Kept per program, not per part: every part of the program has the
        // same, and a model of many parts held two on every worker for each.
        EmitPlan plans[2];
        // The rows a ray batch loads from the incoming rays, listed at the program's first load in
        // the frame: its registers stay where they are, in this frame.
        std::vector<RowCopy> payloadRows;
        bool payloadRowsListed = false;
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
    // In frames over every pixel: the tile buffers (bit per attachment) that hold the identity of
    // their blend everywhere, in the layout recorded here; a tile that adds nothing to an
    // attachment leaves its buffer so, and the next tile need not clear it.
    std::uint32_t identityBuffers = 0;
    int identityW = -1, identityH = -1;
    int identityBlend[BK_MAX_COLOR_ATTACHMENTS] = {};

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

}
