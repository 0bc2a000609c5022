#pragma once

// The worker that renders one tile of a frame: the frame stage (TileFrameStage.cpp), emission
// into the ray streams (TileEmission.cpp), tracing (TileTracing.cpp) and shading (TileShading.cpp,
// with what a batch reads at its hits in TileHitInputs.cpp) generation after generation, and
// accumulation into the tile's buffers (TileAccumulation.cpp).

#include "rt/FrameData.h"
#include "rt/Renderer.h"

#include <cstddef>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace beamkit::rt {

// A vertex-buffer binding checked once for a group of lanes: index and vertex words as they lie.
struct BufferFetch
{
    const std::byte* indices;
    std::size_t indexBytes, indexSize, indexStride, indexOffset;
    const std::byte* vertices;
    std::size_t vertexBytes, stride, offset;
    int size;

    // The triangle's corners into c[corner][component]; false when any read falls outside.
    template <std::size_t IndexSize>
    [[gnu::always_inline]] bool Corners(std::uint32_t triangle, float c[3][4], bool prefetchOnly = false) const
    {
        for (int corner = 0; corner < 3; ++corner) {
            const std::size_t at = indexOffset + (static_cast<std::size_t>(triangle) * 3 + static_cast<std::size_t>(corner)) * indexStride;
            if (at + IndexSize > indexBytes)
                return false;
            std::uint32_t vi = 0;
            if constexpr (IndexSize == 4) {
                std::memcpy(&vi, indices + at, 4);
            } else if constexpr (IndexSize == 2) {
                std::uint16_t s16;
                std::memcpy(&s16, indices + at, 2);
                vi = s16;
            } else {
                vi = static_cast<std::uint8_t>(indices[at]);
            }
            const std::size_t va = offset + static_cast<std::size_t>(vi) * stride;
            if (va + static_cast<std::size_t>(size) * 4 > vertexBytes)
                return false;
            if (prefetchOnly) {
                __builtin_prefetch(vertices + va);
            } else {
                // Copies of fixed sizes: one of a size known only here is a library call.
                const std::byte* from = vertices + va;
                switch (size) {
                case 4: std::memcpy(c[corner], from, 16); break;
                case 3: std::memcpy(c[corner], from, 12); break;
                case 2: std::memcpy(c[corner], from, 8); break;
                default: std::memcpy(c[corner], from, 4); break;
                }
            }
        }
        return true;
    }

    // The start of the triangle's first index, and (once that has arrived) of its corners'
    // vertices, asked of the memory ahead of their use; nothing outside the buffers is read.
    void PrefetchIndices(std::uint32_t triangle) const
    {
        const std::size_t at = indexOffset + static_cast<std::size_t>(triangle) * 3 * indexStride;
        if (at < indexBytes)
            __builtin_prefetch(indices + at);
    }
    void PrefetchVertices(std::uint32_t triangle) const
    {
        float c[3][4];
        CornersOf(triangle, c, true);
    }
    // Corners for this binding's index size.
    [[gnu::always_inline]] bool CornersOf(std::uint32_t triangle, float c[3][4], bool prefetchOnly = false) const
    {
        return indexSize == 4 ? Corners<4>(triangle, c, prefetchOnly)
             : indexSize == 2 ? Corners<2>(triangle, c, prefetchOnly)
                              : Corners<1>(triangle, c, prefetchOnly);
    }
};

// A 32-bit word of any lane array (float, int or unsigned), read as its bits.
typedef std::uint32_t AliasWord __attribute__((may_alias));

#if defined(__x86_64__)
// The lanes of `take` packed to the low end of a register and the first ones of them (`run`)
// stored at `to`: compressing in registers and storing under a mask, as the compress straight
// to memory is slow on some processors. The same words land where the lane-by-lane copy puts them.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void PackRow(void* to, __m512i row, __mmask16 take, __mmask16 run)
{
    _mm512_mask_storeu_epi32(to, run, _mm512_maskz_compress_epi32(take, row));
}

[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void PackRow(void* to, const void* from, __mmask16 take, __mmask16 run)
{
    PackRow(to, _mm512_loadu_si512(from), take, run);
}
#endif

// Word w of the ray in lane j of a packet lies at word j + w of the packet: w is the word offset
// of one of its sixteen-lane arrays.
#define BEAMKIT_RAY_WORD(field) (offsetof(RayPacket, field) / sizeof(std::uint32_t))

// The lanes of a batch that lie in one packet: lanes `mask` of the packet, in lane order, are
// the batch's lanes from `lane` on (a batch's rays run in stream order).
struct LaneRun
{
    std::uint32_t mask, lane;
};

inline const bool PackRows = WidestRegisters() == Wide::Avx512;

struct BatchLanes;

// The rows `rows[0, n)` of the packets of the batch's runs (rows at base[r]) into the runs'
// lanes, each lane's word where the lane-by-lane copy puts it and no other lane written. Only
// where the processor has 512-bit registers (PackRows), since a call costs more than the
// lane-by-lane copy without them.
extern void (*const CopyRunRows)(const RowCopy* rows, int n, const AliasWord* const* base, const BatchLanes& lanes);

// A word of each lane of a batch: where it lies, and where the packet of each run of lanes
// starts (its lane 0).
struct LaneWords
{
    const AliasWord* at[kLanes];
    const AliasWord* base[kLanes];
};

// The lanes of a batch: where each lane's ray and payload lie. Most batches are one whole packet
// in lane order: those copy a row as one block; the others a run of lanes of a packet at a time.
struct BatchLanes
{
    LaneWords ray;     // the ray's packet as words, plus its lane
    LaneWords payload; // word 0 of the ray's payload, words kLanes apart
    LaneRun runs[kLanes];
    int runCount = 0;
    int count = 0;
    bool wholePacket = false; // lane k holds lane k of one packet, for every k
    // With one or two runs (nearly every batch that is not one whole packet), where each lane's
    // word lies in its run's packet row (lane j of the first run's packet is j, of the second's
    // kLanes + j), and the lanes the runs fill: a row is then one permute of the two packets'
    // rows, not a compress a run. Set by Pick once the runs are; read only with PackRows.
    std::uint32_t pick[kLanes] = {};
    std::uint32_t picked = 0;

    void Pick()
    {
        picked = 0;
        for (int r = 0; r < runCount && runCount <= 2; ++r) {
            std::uint32_t lane = runs[r].lane;
            for (std::uint32_t m = runs[r].mask; m && lane < kLanes; m &= m - 1, ++lane) {
                pick[lane] = static_cast<std::uint32_t>(r * kLanes + __builtin_ctz(m));
                picked |= 1u << lane;
            }
        }
    }
    // Word `word` past each lane's pointer in `from` into lanes [0, count) of `row`.
    void Copy(std::uint32_t* row, const LaneWords& from, std::size_t word) const
    {
        if (wholePacket) {
            std::memcpy(row, from.at[0] + word, kLanes * sizeof(std::uint32_t));
            return;
        }
        if (PackRows) {
            const RowCopy one{row, word};
            CopyRunRows(&one, 1, from.base, *this);
            return;
        }
        for (int k = 0; k < count; ++k)
            row[k] = from.at[k][word];
    }
    // Copy for each of `rows[0, n)`.
    void CopyAll(const RowCopy* rows, int n, const LaneWords& from) const
    {
        if (PackRows) {
            CopyRunRows(rows, n, from.base, *this);
            return;
        }
        for (int i = 0; i < n; ++i)
            Copy(rows[i].to, from, rows[i].word);
    }
};

// Where the hit primitive takes one attribute of a program from: resolved once for a program
// and hit primitive, not for every batch.
struct AttributeSource
{
    enum class Kind : std::uint8_t { Default, Constant, Buffer };
    Kind kind = Kind::Default;
    float constant[4] = {0, 0, 0, 1};
    BufferFetch buffer{};
};

// What a batch's lanes were hit at, as rows: lane k of each from the hit of lane k, zeros on lanes
// without a hit. Taken once a batch where the processor has 512-bit registers (`taken`), and
// then read by every step that visits the hits instead of each following the lanes' pointers.
struct HitRows
{
    alignas(64) float t[kLanes], u[kLanes], v[kLanes];
    alignas(64) std::uint32_t primitive[kLanes], triangle[kLanes];
    alignas(64) const Instance* instance[kLanes];
    std::uint32_t bits = 0;   // the lanes with a hit
    bool taken = false;
    bool oneInstance = false; // every hit lane on one instance (so too with no hit at all)
    bool onePrimitive = false;
};

// Everything one worker uses while it renders a tile.
class TileWorker final : public vm::IHost
{
public:
    TileWorker(FrameData& frame, WorkerScratch& scratch)
        : _f(frame), _frames(scratch.frames), _streams(scratch.streams), _hits(scratch.hits), _targets(scratch.targets),
          _kinds(scratch.kinds), _order(scratch.order), _closest(scratch.closest), _shadow(scratch.shadow),
          _occluded(scratch.occluded), _tile(scratch.tile), _scratch(scratch)
    {
        for (auto& entry : _frames)
            entry.second.StartFrame();
    }
    void RenderTile(int tile);
    void PublishCounts();
    // The sources of `prog`'s attributes on the hit primitive `hp`, one per attribute.
    static void ResolveAttributes(const vm::Program& prog, const PrimState& hp, std::vector<AttributeSource>& out);
    // A batch's hit inputs with 512-bit registers where the processor has them (the default);
    // off, four lanes at a time everywhere (for tests: the pictures are the same).
    static void SetWideHitSteps(bool on);
    // Supporting faces' planes read from the hit tables' records where they keep them (the
    // default); off, always asked of the mesh (for tests and measurements: the same planes).
    static void SetRecordedFaceAnswers(bool on);
    // Rays whose line passes outside the ball about a convex instance leave its group's bits out
    // (the default); off, only rays leaving one of its faces do (for tests and measurements: the
    // same hits).
    static void SetBoundingBalls(bool on);
    // False: every filtered sample goes through the general per-pixel loop (tests compare).
    static void SetFootprintSplats(bool on);
    // A traced packet's hits taken sixteen lanes at a time where the processor has 512-bit
    // registers (the default); off, lane by lane (for tests and measurements: the same hits).
    // The same switch also has a batch's hits read once into rows sixteen lanes at a time; off,
    // each step follows the lanes' pointers (the same inputs).
    static void SetWidePacketHits(bool on);
    static bool WidePacketHits();
    // A whole packet's rays joined to their targets sixteen lanes at a time where the processor
    // has 512-bit registers (the default); off, lane by lane (for tests and measurements: the
    // same batches).
    static void SetWideJoins(bool on);
    // The binding of the attribute called `name` on a hit primitive; null when it has none.
    static const api::AttributeBinding* AttributeOf(const PrimState& hp, const std::string& name);
    // ------------------------------------------------------------------ machine callbacks
    void Texture(vm::Frame& fr, const vm::Instr& in) override;
    void Accumulate(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask) override;
    void Emit(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask) override;
    void Invoke(vm::Frame& fr, const vm::Instr& in, std::uint32_t mask) override;
private:
    // ------------------------------------------------------------------ accumulation
    bool AccumulateRun(float* buf, const std::int32_t* index, int first, const float* sxs, const float* sys, const float* const comp[4],
                       int limX, int limY, std::uint32_t mask);
    void PrepareTileBuffers();
    // Attachment i's tile buffer, which starts on a cache line: a run of sixteen samples then adds
    // into four whole lines, none of its wide loads and stores split across two.
    static constexpr std::size_t kTileAlign = 64;
    float* TileBuffer(int i)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(_tile[i].data());
        return reinterpret_cast<float*>((at + kTileAlign - 1) & ~(kTileAlign - 1));
    }
    static void ClearRow(float* row, int pixels, int blend);
    // Records that every bound attachment's tile buffer now holds the identity everywhere.
    void MarkBuffersIdentity();
    // Before the tile adds to attachment i: marks it, and where the tile adds up in the staging
    // itself, clears the tile's rows there first (a tile that adds nothing to an attachment
    // leaves its staging rows unwritten, as tiles with buffers of their own do).
    void Touch(int i)
    {
        if (!(_touched >> i & 1u))
            TouchFirst(i);
    }
    void TouchFirst(int i);
    void Splat(int index, float sx, float sy, const float* v);
    static constexpr int kSplatSpan = 8;
    void SplatFootprint(int index, float sx, float sy, const float* v, int px0, int px1, int py0, int py1);
    void SplatPixel(int index, int x, int y, const float* v);
    void FlushTileBuffers();
    // ------------------------------------------------------------------ shading
    // The worker's frame for the program of `ps` (a primitive of the frame). Shading switches
    // primitives batch by batch (sky, ground, object, in every tile): each primitive keeps the
    // entry its program found, so the map is asked once a frame, not at every switch.
    WorkerScratch::CachedFrame& FrameFor(const PrimState& ps)
    {
        const std::size_t index = static_cast<std::size_t>(&ps - _f.prims.data());
        if (index < _primFrames.size() && _primFrames[index])
            return *_primFrames[index];
        return FindFrame(ps);
    }
    [[gnu::noinline]] WorkerScratch::CachedFrame& FindFrame(const PrimState& ps);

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
    vm::Frame& BeginBatch(const PrimState& ps, bool wholeRayBatch = false);
    void SetTransforms(vm::Frame& fr, const PrimState& ps);
    void LoadPayload(vm::Frame& fr, const PrimState& ps);
    void SetRayInputs(vm::Frame& fr, std::uint32_t target, const Hit* const* hits, std::uint32_t hitBits);
    template <typename Fn>
    void ForEachDepth(std::uint32_t mask, const Fn& fn);
    RayPacket& NewPacket(vm::Frame& fr, Stream& s);
    RayPacket* NewLane(vm::Frame& fr, Stream& s, int depth, int lane, RayKind kind);
    // The payload words the shaded primitive's program has no ray attribute in, and in a ray
    // batch also those of attributes its code never names: an emitted ray takes them over from
    // the incoming one (all others come from the program's registers, as the current plan's rows
    // list, which this makes current too).
    const std::vector<int>& PassedWords()
    {
        return _passedFor == _ps && _planForRays == (_lanePayload[0] != nullptr) ? _plan->passed : MakePlan();
    }
    const std::vector<int>& MakePlan();
    void PassWords(std::uint32_t* payload, std::uint32_t lanes, int n);
    bool RunFrameStage();
    bool PixelRuns(int x, int y) const;
    bool RunFrameSubset();
    bool RunFrameBatch(const std::int32_t* xs, const std::int32_t* ys, std::uint32_t mask);
    bool RunFrameRow(int x, int y, std::uint32_t mask);
    bool RunFrameLanes(vm::Frame& fr, std::uint32_t mask);
    void TracePackets(Stream& s, std::size_t begin, std::size_t n);
    void TakeHit(const RTCRayHit16& rh, int k, std::size_t i);
    bool RunRays();
    bool ShadeChunk(Stream& s, std::size_t begin, std::size_t end);
    bool ShadeBatch(Stream& s, std::size_t begin, std::uint32_t target, std::size_t from, std::size_t to);
    bool DeliverBatch(Stream& s, std::size_t begin, const Delivery& delivery, std::size_t from, std::size_t to);
    void PrefetchDelivery(Stream& s, std::size_t begin, std::size_t from, std::size_t to);
    // Adds sample k's `components` values comp[c][k] to attachment index[k] at (sxs[k], sys[k]),
    // for the lanes k of `mask` (not empty).
    void AccumulateLanes(const std::int32_t* index, const float* sxs, const float* sys, const float* const comp[4], int components,
                         std::uint32_t mask);
    void Prefetch(std::size_t from, std::size_t to, bool dependent);
    void RunVertexStage(vm::Frame& fr, const PrimState& ps, const Hit* const* hits, std::uint32_t hitMask);
    void BindAttributes(const vm::Program& prog, const PrimState& hp);
    static void FetchAttribute(const AttributeSource& source, const vm::Slot& slot, const Hit* const* hits, std::uint32_t lanes,
                               vm::Frame& fr);
    static const HitTable* TableFor(const PrimState& hp, const vm::Program& prog, bool attributes, const Hit& h);
    // `rows`: the batch's hit rows where they were taken, else null.
    static void FetchRecorded(const HitTable& table, const vm::Program& prog, std::uint32_t recorded, const Hit* const* hits,
                              const HitRows* rows, std::uint32_t lanes, vm::Frame& fr);

    FrameData& _f;
    std::unordered_map<const vm::Program*, WorkerScratch::CachedFrame>& _frames;
    std::vector<WorkerScratch::CachedFrame*> _primFrames; // per primitive of the frame: its program's entry, once found
    std::vector<Stream>& _streams;
    std::vector<Hit>& _hits;
    std::vector<std::uint32_t>& _targets;
    std::vector<std::int32_t>& _kinds;
    std::vector<std::uint32_t>& _order;
    std::vector<std::uint32_t> _counts, _sorted; // counting sort of a chunk by target
    // A run of rays of one target next to each other in _order: its first index there and length.
    struct TargetRun
    {
        std::uint32_t target, first, length;
    };
    std::vector<TargetRun> _runs, _sortedRuns;
    std::vector<AttributeSource> _bindings; // of the vertex stage's attributes, for one hit primitive
    const vm::Program* _bindingsProgram = nullptr;       // what _bindings were resolved for
    const PrimState* _bindingsPrim = nullptr;
    std::vector<std::uint32_t> _batchStarts; // of the chunk being shaded, in _order, and its end
    std::vector<BufferFetch> _ahead; // the attribute buffers prefetched from, for one program and hit primitive
    const vm::Program* _aheadProgram = nullptr;
    const PrimState* _aheadPrim = nullptr;
    std::vector<std::uint8_t> _throughIndex; // per batch start in _order: a hit of the batch reads through an index
    std::vector<std::uint32_t>&_closest, &_shadow;
    std::vector<char>& _occluded;
    std::vector<float> (&_tile)[BK_MAX_COLOR_ATTACHMENTS];
    WorkerScratch& _scratch;
    char* _rowDirty = nullptr; // of the tile buffers, per buffer row; null in frames over every pixel
    int _tileIndex = 0;
    std::vector<Deferred>* _deferred = nullptr;
    const PrimState* _ps = nullptr;
    int _x0 = 0, _y0 = 0, _x1 = 0, _y1 = 0;
    bool _frameOthers = false; // the frame program reads built-ins of ray invocations
    int _bx0 = 0, _by0 = 0, _bw = 0, _bh = 0;
    // Where this tile's samples add up, per attachment, and the pixels from one of its rows to the
    // next: the tile buffers, or the frame's staging itself where the tile has it to itself.
    float* _buffer[BK_MAX_COLOR_ATTACHMENTS] = {};
    int _pitch = 0;
    bool _inStaging = false;
    // The attachments (bit per index) this tile has added to, or may have: the others' buffers
    // still hold the identity and are not staged.
    std::uint32_t _touched = 0;
    int _laneDepth[kLanes] = {};
    int _batchDepth = -1; // the depth of every lane of the batch being shaded, or -1 when they differ
    std::uint32_t _laneMiss[kLanes] = {};
    std::int32_t _laneKind[kLanes] = {}; // invocation kind of each lane of the batch
    // Lanes hit on a convex instance: the outward plane of the face hit (n, and n . x past which a
    // point is in front by the instance's margin) and the mask bits of the instance's group.
    std::uint32_t _laneApart = 0;
    // Component c of lane k's plane is _lanePlane[c][k]: a row per component, read sixteen lanes
    // at a time at emission.
    alignas(64) double _lanePlane[4][kLanes] = {};
    alignas(64) std::uint32_t _laneGroup[kLanes] = {};
    void SetApartPlanes(const Hit* const* hits, std::uint32_t hitBits);
    // The supporting plane of the face of `h` (on a mesh with SupportPlanes), as Supports gives it:
    // from the hit table's record where the hit primitive has one of the hit mesh.
    bool SupportOf(const Hit& h, float n[3], float& limit);
    void PrefetchFaceRecords(const Hit* const* hits, std::uint32_t hitBits);
    // The batch's hits into _hitRows where the processor has 512-bit registers (the rows are
    // left untaken otherwise, and the steps follow the lanes' pointers).
    void TakeHitRows(const Hit* const* hits, std::uint32_t hitBits);
    // The batch's hit rows when they were taken for the lanes `bits`; null otherwise.
    const HitRows* RowsFor(std::uint32_t bits) const;
    HitRows _hitRows;
    const std::uint32_t* _lanePayload[kLanes] = {}; // word 0 of each incoming ray's payload, words kLanes apart
    // The incoming ray of each lane: a lane of a packet of a stream not appended to meanwhile.
    const RayPacket* _laneRay[kLanes] = {};
    int _laneRayLane[kLanes] = {};
    const RayPacket _noRay{};
    BatchLanes _lanes; // of the batch being shaded
    // The emission plan of _passedFor's program (WorkerScratch::CachedFrame::plans).
    using EmitPlan = WorkerScratch::EmitPlan;
    const EmitPlan* _plan = nullptr; // of _passedFor and _planForRays
    const PrimState* _passedFor = nullptr;
    bool _planForRays = false;
    const std::uint32_t _zeroLanes[kLanes] = {};
    std::int64_t _rays = 0, _primary = 0, _shadowRays = 0, _dropped = 0;
    std::size_t _queued = 0; // rays waiting in all streams of the tile
    std::size_t _budget = 0; // most rays the streams may hold
};

}
