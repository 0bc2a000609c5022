#pragma once

// The worker that renders one tile of a frame: the frame stage (TileFrameStage.cpp), emission
// into the ray streams (TileEmission.cpp), tracing and shading generation after generation
// (TileShading.cpp) and accumulation into the tile's buffers (TileAccumulation.cpp).

#include "rt/FrameData.h"
#include "rt/Renderer.h"

#include <string>

namespace beamkit::rt {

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
    void RenderTile(int tile);
    void PublishCounts();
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
    static void ClearRow(float* row, int pixels, int blend);
    void Splat(int index, float sx, float sy, const float* v);
    void SplatPixel(int index, int x, int y, const float* v);
    void FlushTileBuffers();
    // ------------------------------------------------------------------ shading
    vm::Frame& FrameFor(const PrimState& ps);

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
    vm::Frame& BeginBatch(const PrimState& ps);
    void SetTransforms(vm::Frame& fr, const PrimState& ps);
    void LoadPayload(vm::Frame& fr, const PrimState& ps, int lane, const std::uint32_t* payload);
    template <typename Fn>
    void ForEachDepth(std::uint32_t mask, const Fn& fn);
    RayPacket& NewPacket(vm::Frame& fr, Stream& s);
    RayPacket* NewLane(vm::Frame& fr, Stream& s, int depth, int lane, RayKind kind);
    bool RunFrameStage();
    bool PixelRuns(int x, int y) const;
    bool RunFrameSubset();
    bool RunFrameBatch(const std::int32_t* xs, const std::int32_t* ys, std::uint32_t mask);
    void TracePackets(Stream& s, std::size_t begin, std::size_t n);
    void TakeHit(const RTCRayHit16& rh, int k, std::size_t i);
    bool RunRays();
    bool ShadeChunk(Stream& s, std::size_t begin, std::size_t end);
    bool ShadeBatch(Stream& s, std::size_t begin, std::uint32_t target, std::size_t from, std::size_t to);
    void RunVertexStage(vm::Frame& fr, const PrimState& ps, std::size_t from, std::uint32_t hitMask);
    static const api::AttributeBinding* AttributeOf(const PrimState& hp, const std::string& name);
    void FetchAttribute(const api::AttributeBinding* binding, const Hit& h, float value[4]);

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
    char* _rowDirty = nullptr; // of the tile buffers, per buffer row; null in frames over every pixel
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

}
