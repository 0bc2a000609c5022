// The frame stage of a tile: the frame program once per pixel (or per pixel of the subset), the
// tile loop around it, and texture reads for the machine.

#include "rt/TileWorker.h"

#include "api/TestHooks.h"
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


namespace beamkit::rt {

void TileWorker::RenderTile(int tile)
{
    const int tx = tile % _f.tilesX, ty = tile / _f.tilesX;
    _x0 = _f.rect[0] + tx * _f.tileSize;
    _y0 = _f.rect[1] + ty * _f.tileSize;
    _x1 = std::min(_x0 + _f.tileSize, _f.rect[2]);
    _y1 = std::min(_y0 + _f.tileSize, _f.rect[3]);
    _deferred = &_f.deferred[static_cast<std::size_t>(tile)];
    _tileIndex = tile;
    PrepareTileBuffers();
    _streams.resize(static_cast<std::size_t>(_f.depthLimit) + 2);
    for (Stream& s : _streams)
        s.Clear();
    _queued = 0;
    _budget = kStreamBudgetBytes / (sizeof(RayPacket) / kLanes + 4 * static_cast<std::size_t>(_f.payloadSize));
    bool ran = RunFrameStage();
    if (ran) {
        api::RunTileHook();
        ran = RunRays();
    }
    if (!ran) {
        // The buffers this tile added to keep its samples, which no flush took: the worker's
        // next tile, of this frame's successor as well, must clear them, not take them as clean.
        _scratch.identityBuffers &= ~_touched;
        _f.stopped = true;
        return;
    }
    FlushTileBuffers();
}

// The worker's counts of rays into the frame's, once after its last tile: per tile, the
// atomic additions showed in profiles of frames of thousands of small tiles.
void TileWorker::PublishCounts()
{
    _f.rays += _rays;
    _f.primary += _primary;
    _f.shadow += _shadowRays;
    _f.dropped += _dropped;
    _rays = _primary = _shadowRays = _dropped = 0;
}

void TileWorker::Texture(vm::Frame& fr, const vm::Instr& in)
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

bool TileWorker::RunFrameStage()
{
    const PrimState& ps = _f.prims[0];
    _ps = &ps;
    _laneApart = 0;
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
    for (int y = _y0; y < _y1; ++y) {
        for (int x = _x0; x < _x1; x += kLanes) {
            const std::uint32_t mask = _x1 - x >= kLanes ? kAllLanes : (1u << (_x1 - x)) - 1u;
            if (!RunFrameRow(x, y, mask))
                return false;
        }
    }
    return true;
}

bool TileWorker::PixelRuns(int x, int y) const
{
    return _f.MaskLets(x, y);
}

// The pixels of the subset in this tile, row by row, sixteen to a batch: a pixel left out
// costs no lane, so a pass over one pixel in sixteen runs about a sixteenth of the batches.
// Each pixel's invocations and rays keep their order, so its samples add up as in a full
// frame.
bool TileWorker::RunFrameSubset()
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

namespace {

// The pixel coordinates and sample positions of a batch into the frame's registers. The machine
// and the accumulation read each register whole, in one load as wide as the machine's: written
// in narrower pieces just before, such a load waits for the pieces to reach the cache instead
// of taking them from the stores in flight, so each row is written as wide as it is read.
struct BatchCoords
{
    std::int32_t* fx;
    std::int32_t* fy;
    float* sx;
    float* sy;
};

BatchCoords CoordsOf(vm::Frame& fr)
{
    const vm::Program& prog = fr.Code();
    const int fc = prog.builtins[static_cast<int>(Builtin::FragCoord)];
    const int sp = prog.builtins[static_cast<int>(Builtin::SamplePosition)];
    return BatchCoords{fr[fc].i, fr[fc + 1].i, fr[sp].f, fr[sp + 1].f};
}

void WritePixelsBase(const BatchCoords& to, const std::int32_t* xs, const std::int32_t* ys)
{
    for (int g = 0; g < kLanes; g += 4) {
        QuadI px, py;
        std::memcpy(&px, xs + g, sizeof px);
        std::memcpy(&py, ys + g, sizeof py);
        const Quad sx = __builtin_convertvector(px, Quad) + 0.5f;
        const Quad sy = __builtin_convertvector(py, Quad) + 0.5f;
        std::memcpy(to.fx + g, &px, sizeof px);
        std::memcpy(to.fy + g, &py, sizeof py);
        std::memcpy(to.sx + g, &sx, sizeof sx);
        std::memcpy(to.sy + g, &sy, sizeof sy);
    }
}

// Pixels x .. x + 15 of row y, built for the baseline and for wider registers (one AVX-512 or
// two AVX2 stores per row there).
[[gnu::always_inline]] inline void WriteRowBody(const BatchCoords& to, int x, int y)
{
    const RowI px = RowI{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} + x;
    const RowI py = RowI{} + y;
    *reinterpret_cast<RowI*>(to.fx) = px;
    *reinterpret_cast<RowI*>(to.fy) = py;
    *reinterpret_cast<RowF*>(to.sx) = __builtin_convertvector(px, RowF) + 0.5f;
    *reinterpret_cast<RowF*>(to.sy) = __builtin_convertvector(py, RowF) + 0.5f;
}

void WriteRowBase(const BatchCoords& to, int x, int y)
{
    WriteRowBody(to, x, y);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void WriteRowAvx2(const BatchCoords& to, int x, int y)
{
    WriteRowBody(to, x, y);
}

__attribute__((target("avx512f"))) void WriteRowAvx512(const BatchCoords& to, int x, int y)
{
    WriteRowBody(to, x, y);
}

void (*const WriteRow)(const BatchCoords&, int, int) = PickBuild(WriteRowBase, WriteRowAvx2, WriteRowAvx512);
#else
void (*const WriteRow)(const BatchCoords&, int, int) = WriteRowBase;
#endif

}

// One frame-program batch for pixels x .. x + 15 of row y, the lanes in `mask`.
bool TileWorker::RunFrameRow(int x, int y, std::uint32_t mask)
{
    if (_f.stop->load(std::memory_order_relaxed))
        return false;
    vm::Frame& fr = BeginBatch(*_ps);
    WriteRow(CoordsOf(fr), x, y);
    return RunFrameLanes(fr, mask);
}

// One frame-program batch for the pixels (xs[k], ys[k]) of the lanes in `mask`.
bool TileWorker::RunFrameBatch(const std::int32_t* xs, const std::int32_t* ys, std::uint32_t mask)
{
    if (_f.stop->load(std::memory_order_relaxed))
        return false;
    vm::Frame& fr = BeginBatch(*_ps);
    WritePixelsBase(CoordsOf(fr), xs, ys);
    return RunFrameLanes(fr, mask);
}

// The rest of a frame-program batch once its pixels are in: the built-ins of ray invocations
// the program reads, zero, and the run itself.
bool TileWorker::RunFrameLanes(vm::Frame& fr, std::uint32_t mask)
{
    const PrimState& ps = *_ps;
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

}
