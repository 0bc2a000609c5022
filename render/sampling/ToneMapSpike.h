#pragma once

#include "render/sampling/HistogramLikeness.h"
#include "render/sampling/IToneMap.h"
#include "platform/os/HugePages.h"
#include "render/sampling/IToneMapRows.h"
#include "render/sampling/ToneMapWorkers.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <vector>

namespace Corvane::Render {

// The spike's picture-sized arrays are streamed every pass: on huge pages they cost no page-table
// walk every 4 KB of the stream. Their memory comes zeroed and is touched first where it is used
// (on the workers, in the first passes), not in a sweep of the session's start.
template <class T>
using HugePageVector = Os::ZeroedHugePageVector<T>;

struct HistogramGrid
{
    int width = 0;
    int height = 0;
    float edges[16] = {};
    HugePageVector<PixelHistogram> records;
    // Where the records are instead while memory is lent to the grid (not owned; `records` empty).
    PixelHistogram* lent = nullptr;

    // Every record back to zero.
    void Reset(int w, int h);
    // The grid's records in `memory` (w x h records, their values whatever it holds) until the next
    // Reset.
    void Lend(int w, int h, PixelHistogram* memory);
    // Gives the records back (or lets go of lent ones); the size stays.
    void Release();
    PixelHistogram& At(int x, int y) { return (lent ? lent : records.data())[static_cast<size_t>(y) * width + x]; }
};

// What one filter depth needs of the histograms, made once per filter run and read by both of its
// iterations (the histograms do not change between them). The test is symmetric (the same answer
// and distance from either side), so each pair of cells is tested once: a cell holds the pairs with
// the cells after it in its window (same row to its right, then the rows below). `alike`: per
// cell, bit k set when the cell and its neighbour at forward offset k are alike (never for a
// neighbour outside the grid). Only for those, `weights` (per cell and offset) holds the
// neighbour's weight and `masks` (depths above 0, `maskBytes` per cell and offset) bit
// j * block + i set when pixel (i, j) of both blocks lies in the picture and the pixels' own
// histograms are alike; the other entries are never written nor read.
struct SpikeLikenessTable
{
    // Made afresh by each run, untouched until its likeness rows write it.
    HugePageVector<uint32_t> alike;
    // Memory lent for the run (ToneMapSpike::LendRing), not owned.
    float* weights = nullptr;
    uint8_t* masks = nullptr;
    int maskBytes = 0;
};

class ToneMapSpike;
struct SpikeBinTable;

// The previous pass's red, green and blue of sixteen consecutive pixels (pixels 16k to 16k + 15
// in group k), one channel per vector: 12 bytes a pixel, read and written every pass.
struct SpikePreviousGroup
{
    alignas(64) float r[16];
    float g[16];
    float b[16];
};

// The rows of its mode's grid, taken one at a time from a counter all units of a run share (a
// worker that the machine holds back then delays one row, not a whole band; every row's result
// is its own, so the split changes no value): 0 stages the pass's bin positions, 3 adds the
// staged passes to the histograms, 1 sums 2 x 2 records into the next coarser grid, 5 tests the
// likeness of a depth's pairs, 2 filters one depth, 4 copies picture rows.
class SpikeWorkUnit : public IImgOpWorkUnit
{
public:
    enum Mode
    {
        kAccumulate = 0,
        kDownsample = 1,
        kFilter = 2,
        kFold = 3,
        kCopy = 4,
        kLikeness = 5,
    };

    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;

    ToneMapSpike* owner = nullptr;
    Mode mode = kAccumulate;
    int depth = 0;
    HistogramGrid* grid = nullptr;   // the grid of the depth (mode 1: the finer one)
    HistogramGrid* coarser = nullptr; // mode 1: the grid being filled
    float threshold = 0.0f;
    // Mode 0: where the rows read go as well (none when null); mode 4: the copy's two pictures.
    Color4fSSE* copyTo = nullptr;
    const Color4fSSE* copyFrom = nullptr;

private:
    void Copy(int row);
    void Accumulate(int row);
    void Fold(int row);
    void Downsample(int row);
    void Filter(int row);
    // The windows of a row's cells at a depth known when compiled (its block side 1 << depth), and
    // Filter at that depth.
    template <int kDepth>
    auto Windows(int row) const;
    template <int kDepth>
    void FilterBlocks(int row);
    // The same bits on the processors with 16-lane vectors: depth 0 (with 256-bit ones), and the
    // depths above it.
    [[gnu::target("avx2")]] void FilterWide(int row);
    template <int kDepth>
    [[gnu::target("avx512f")]] void FilterBlocksAt(int row);
    void Likeness(int row);
};

// The render server's denoiser (ray histogram fusion). Each pass it recovers the pass's own pixel
// values from the running mean and adds them to per-pixel histograms; from pass 32 on, every 16th
// pass replaces each pixel by a weighted average of the pixels whose histograms are alike, at
// four block scales from 8 x 8 down to single pixels, so isolated spikes average only with their
// own kind. The passes in between show the last filtered picture.
//
// A pass is accumulated once: MapColors again in the same pass (a save while the display
// refreshes, or the frame buffer's read-back with its InitPass of zero times) shows the same
// result without counting the samples twice.
class ToneMapSpike : public ToneMapNamed<ToneMapSpike>, public IToneMapRows
{
public:
    static std::string GetStaticName() { return "ToneMapSpike"; }

    ToneMapSpike();
    ~ToneMapSpike() override;

    void InitSession(int width, int height) override;
    void InitPass(int pass, double renderMilliseconds, double passMilliseconds) override;
    void Shutdown() override;
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

    bool RowsReady(int bands) override;
    bool RowsNeedWholeInput() const override { return true; }
    bool RowsOutputKnownAhead(bool) const override { return true; }
    const Color4fSSE* BeginRows(const Color4fSSE* in, Color4fSSE* out) override;
    void MapRows(int band, int firstRow, int endRow, Color4fSSE* rows) override;
    void EndRows() override;

    // Clamped to [0, 1]; 0 never filters.
    void SetDenoiseThreshold(float threshold);
    float GetDenoiseThreshold() const { return _threshold; }
    bool BinsUnusable() const { return _binsUnusable; }
    // The histograms with every accumulated pass in them.
    const HistogramGrid* Histograms();
    // How often the filter has run since the session began.
    int FilterRuns() const { return _filterRuns; }
    // The bytes the tone map holds for its session now (histograms, tables and pictures), and the
    // most it has held in the session (during a filter run).
    size_t MemoryBytes() const;
    size_t PeakMemoryBytes() const;

    // Bin edges from a pass's values (each channel clamped below at 0): the means of 15 equal
    // rank chunks of the positive values, edges between neighbouring means, the top edge at the
    // largest value and the first at a tenth of the lowest. False (all edges 0) with fewer than
    // 15 positive values.
    static bool ComputeBinEdges(const Color4fSSE* image, size_t count, float edges[16]);

    // Whether staging, folding and filtering take the 16-lane paths: by default where the
    // processor has them. Off gives the plain paths on any processor (the same bits), which the
    // tests compare.
    void UseWidePaths(bool wide) { _wide = wide && HasWideVectors(); }

private:
    friend class SpikeWorkUnit;

    // What a MapColors call does.
    struct Plan
    {
        bool fresh;     // the pass's values are not yet counted
        bool filterNow; // the filter runs
        bool showInput; // the output is the input, else the last filtered picture
    };
    Plan PlanPass();
    // A new pass's first call: the bins (pass 0) and the picture the staging reads.
    void StartPass(const Color4fSSE* in);
    // Counts a staged pass.
    void PassStaged();
    void RunFilter(const Color4fSSE* in);
    // Stages row y's bin positions of the pass; copies the row to `copyTo` when not null.
    void StageRow(int y, Color4fSSE* copyTo);

    void RunMode(SpikeWorkUnit::Mode mode, int depth, HistogramGrid* grid, HistogramGrid* coarser, float threshold,
                 Color4fSSE* copyTo = nullptr, const Color4fSSE* copyFrom = nullptr);
    // Copies a whole picture in rows on the pool; nothing when both are the same.
    void CopyOnPool(const Color4fSSE* from, Color4fSSE* to);
    // `prepared`: the coarser grids and the likeness tables of this run are made already.
    void FilterDepth(int depth, HistogramGrid* grid, float threshold, bool prepared);
    // Forward window offsets per cell, and the index of offset (dx, dy) among them: its place in
    // the window's (row, column) order counted from the cell after the centre.
    int ForwardOffsets() const { return _windowRadius * (2 * _windowRadius + 2); }
    int ForwardIndex(int dx, int dy) const { return dy * (2 * _windowRadius + 1) + dx - 1; }
    // Every row's staged passes into the histograms.
    void FoldStaged();
    // A filter run's memory from the staged ring, which the run has folded and the passes after it
    // write afresh before they read it: first the likeness tables' entries, for which the ring is
    // made large enough, then the coarser grids that fit in the room left, the largest first.
    void LendRing();
    // The bytes of a run's likeness tables, and where each depth's weights and masks begin in
    // them; sets each table's maskBytes.
    size_t LayOutTables(size_t weightsAt[4], size_t masksAt[4]);
    static size_t LineUp(size_t bytes) { return (bytes + 63) / 64 * 64; }
    // Row y's staged passes before pass `upTo` (counted from the bins' pass 0) into its records.
    void FoldRow(int y, int upTo);

    int _width = 0;
    int _height = 0;
    int _pass = 0;
    int _windowRadius = 3;
    int _scaleCount = 3;
    int _iterationCount = 2;
    float _threshold = 1.0f;
    bool _wide = HasWideVectors();
    ToneMapWorkers<SpikeWorkUnit> _workers;
    std::unique_ptr<HistogramGrid> _histograms;
    HistogramGrid _coarser[3]; // the halved grids of depths 1 to 3, made by each run
    SpikeLikenessTable _likeness[4]; // per depth, made by each run
    size_t _peakBytes = 0;          // MemoryBytes at its most in the session's filter runs
    HugePageVector<SpikePreviousGroup> _previousMean;
    // The bin positions (3 floats) of up to kStagedPasses passes per pixel, not yet in the
    // histograms: a pass writes 12 bytes per pixel instead of touching its 200-byte record, and
    // a row's records are updated once every kStagedPasses passes, in pass order, with the same
    // sums. A ring of picture-sized blocks, pass n in block n % kStagedPasses (_stagedStride
    // floats, a multiple of sixteen: every block starts on a cache line), so a pass writes
    // (streams) one contiguous block; kStagedSpare floats more, which the fold's vector loads may
    // read past the last pixel. A filter run, which folds every staged pass first, borrows the
    // blocks (LendRing).
    static constexpr int kStagedPasses = 16;
    static constexpr size_t kStagedSpare = 4;
    HugePageVector<float> _staged;
    size_t _stagedStride = 0;
    // Passes staged since the bins were made, and per row how many of them are in its records.
    int _stagedPasses = 0;
    std::vector<int> _rowFolded;
    // Rows whose records still hold the histograms from before the last bins were made: cleared
    // by their next fold (`_staleRows`: some row is).
    std::vector<uint8_t> _rowStale;
    bool _staleRows = false;
    // The bin edges as the staging reads them, made when the edges are.
    std::unique_ptr<SpikeBinTable> _binTable;
    // The next row of the run in progress.
    std::atomic<int> _nextRow{0};
    // The filter's two pictures: a depth reads _current and writes _filtered, and the two swap.
    // Between runs _filtered holds the picture shown and _current nothing: a run makes its second
    // picture when it first needs it.
    Os::ZeroedHugeArray<Color4fSSE> _current;
    // What the next filter depth reads when not _current: a run's first depth reads the pass's
    // picture where it is instead of a copy.
    const Color4fSSE* _filterInput = nullptr;
    Os::ZeroedHugeArray<Color4fSSE> _filtered;
    bool _binsUnusable = false;
    // Set by a pass's InitPass, cleared once its values are accumulated.
    bool _passPending = true;
    int _filterRuns = 0;
    bool _haveFiltered = false;
    // Whether the rows of the chain's sweep in progress stage the pass.
    bool _stagingRows = false;
    const Color4fSSE* _input = nullptr;
};

}
