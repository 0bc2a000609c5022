#pragma once

#include "render/sampling/HistogramLikeness.h"
#include "render/sampling/IToneMap.h"
#include "platform/os/HugePages.h"
#include "render/sampling/IToneMapBackground.h"
#include "render/sampling/IToneMapRows.h"
#include "render/sampling/ToneMapWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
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
    // The row `records` begin with: a grid made a few rows at a time where they are read holds
    // only those.
    int firstRow = 0;

    // Every record back to zero.
    void Reset(int w, int h);
    // Gives the records back; the size stays.
    void Release();
    // Gives back the records of the rows above `end` that lie on whole huge pages (those of a
    // grid on the heap stay): nothing reads them any more.
    void ReleaseRowsAbove(int end);
    // The bytes of the records held (those given back not counted).
    size_t HeldBytes() const { return records.capacity() * sizeof(PixelHistogram) - releasedBytes; }
    size_t releasedBytes = 0;
    PixelHistogram& At(int x, int y) { return records[static_cast<size_t>(y - firstRow) * width + x]; }
    const PixelHistogram& At(int x, int y) const { return records[static_cast<size_t>(y - firstRow) * width + x]; }
};

// What one filter depth needs of the histograms, made by a run's likeness bands and read by both
// of its iterations (the histograms do not change between them). The test is symmetric (the same
// answer and distance from either side), so each pair of cells is tested once: a cell holds the
// pairs with the cells after it in its window (same row to its right, then the rows below).
// A block per grid row holds the row's cells and their pairs. `Alike`: per cell, bit k set when the
// cell and its neighbour at forward offset k are alike (never for a neighbour outside the grid).
// Only those pairs have entries: the weights of the row's alike pairs (the cells in order, each
// cell's pairs in the order of their offsets) and, at depths above 0, their masks (`maskBits`
// each: bit j * block + i set when pixel (i, j) of both blocks lies in the picture and the pixels'
// own histograms are alike). A pair's entry is its cell's first entry (`FirstOf`) plus the number
// of the cell's alike pairs before it. A row's block is made by its likeness test and goes once the
// last iteration has filtered every row that reads it, so that only the rows between the likeness
// and the filter's last depth are held, their cells' bits and places with their entries.
struct SpikeLikenessTable
{
    // Per grid row, its block (the cells' bits, their first entries, the weights, the masks),
    // where its masks begin in it, and its bytes.
    std::vector<std::unique_ptr<std::byte[]>> rows;
    std::vector<size_t> masksAt;
    std::vector<size_t> rowBytes;
    // The bytes of the rows' blocks now, and the rows below `freedTo` given back.
    std::atomic<size_t> used{0};
    int freedTo = 0;
    // A mask's bits (one per pixel of a block: a depth 1 mask takes half a byte).
    int maskBits = 0;
    // The bytes of a row's cells' bits, and of their first entries (a cache line multiple each):
    // a cell's first entry is its group's (a word per kFirstGroup cells, `firstGroupBytes` in all)
    // plus a byte of its own (the group's cells before it hold fewer than 256 pairs).
    static constexpr size_t kFirstGroup = 8;
    size_t cellBytes = 0;
    size_t firstGroupBytes = 0;
    size_t firstBytes = 0;

    uint32_t* Alike(size_t row) const { return reinterpret_cast<uint32_t*>(rows[row].get()); }
    uint32_t* FirstGroups(size_t row) const { return reinterpret_cast<uint32_t*>(rows[row].get() + cellBytes); }
    uint8_t* FirstInGroup(size_t row) const
    {
        return reinterpret_cast<uint8_t*>(rows[row].get() + cellBytes + firstGroupBytes);
    }
    size_t FirstOf(size_t row, size_t cell) const { return FirstGroups(row)[cell / kFirstGroup] + FirstInGroup(row)[cell]; }
    const float* Weights(size_t row) const
    {
        return reinterpret_cast<const float*>(rows[row].get() + cellBytes + firstBytes);
    }
    const uint8_t* Masks(size_t row) const { return reinterpret_cast<const uint8_t*>(rows[row].get()) + masksAt[row]; }
    // Room for row y's block, zeroed: false without the memory.
    bool MakeRow(size_t row, size_t weightBytes, size_t maskBytes);
    // The bytes of `count` masks.
    size_t MaskBytes(size_t count) const { return (count * static_cast<size_t>(maskBits) + 7) / 8; }
    // The blocks of the rows below `end` go back.
    void FreeRowsBelow(int end);
    // Gives every array back.
    void Release();
};

struct SpikeRun;
class ToneMapSpike;

// Where the spike's bytes go.
struct SpikeMemorySplit
{
    size_t histograms = 0; // the per-pixel histograms
    size_t staging = 0;    // the staged passes' groups, the pool's and those beyond it
    size_t grids = 0;      // a run's coarser grids
    size_t tables = 0;     // a run's likeness tables
    size_t pictures = 0;   // the picture shown and a run's two
    size_t other = 0;      // the previous pass's values and the rows' counts

    size_t Total() const { return histograms + staging + grids + tables + pictures + other; }
    SpikeMemorySplit operator+(const SpikeMemorySplit& o) const
    {
        return {histograms + o.histograms, staging + o.staging, grids + o.grids,
                tables + o.tables,         pictures + o.pictures, other + o.other};
    }
};
struct SpikeBinTable;

// The previous pass's red, green and blue of sixteen consecutive pixels (pixels 16k to 16k + 15
// in group k), one channel per vector: 12 bytes a pixel, read and written every pass.
struct SpikePreviousGroup
{
    alignas(64) float r[16];
    float g[16];
    float b[16];
};

// The rows of its mode's grid, taken one at a time from a counter all units of a phase share (a
// worker that the machine holds back then delays one row, not a whole band; every row's result
// is its own, so the split changes no value): 0 stages the pass's bin positions, 3 adds staged
// passes to the histograms, 1 sums 2 x 2 records into the next coarser grid, 4 copies picture
// rows, 6 takes the likeness bands (each tests every depth's pairs in one band of the picture: a
// row of the coarsest grid and the rows of the finer grids under it) and the filter's steps band by
// band as they become ready (a SpikeWave). The units of a filter run beside the passes stop
// before their next row once the run is given up, and wait there while the passes map a picture.
class SpikeWorkUnit : public IImgOpWorkUnit
{
public:
    enum Mode
    {
        kAccumulate = 0,
        kDownsample = 1,
        kFold = 3,
        kCopy = 4,
        kWave = 6,
    };

    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;

    ToneMapSpike* owner = nullptr;
    // The filter run whose rows these are (modes 1, 2, 5, and 3 within a run); null for the
    // work of a pass.
    SpikeRun* run = nullptr;
    std::atomic<int>* nextRow = nullptr;
    Mode mode = kAccumulate;
    int depth = 0;
    HistogramGrid* grid = nullptr;   // the grid of the depth (mode 1: the finer one)
    HistogramGrid* coarser = nullptr; // mode 1: the grid being filled
    float threshold = 0.0f;
    // Mode 0: where the rows read go as well (none when null), and where a run beside the passes
    // keeps the pass's picture (none when null); mode 4: the copy's two pictures.
    Color4fSSE* copyTo = nullptr;
    Color4fSSE* keepTo = nullptr;
    const Color4fSSE* copyFrom = nullptr;
    // Mode 3: the staged passes each row's records take in, up to this one; negative: all whose
    // staging is complete.
    int foldTo = 0;

    // Room for `records` of the depth 1 rows FinerRows sums, made before the unit's thread needs it.
    void ReserveFinerRows(size_t records) { _finerRows.records.reserve(records); }
    // Room for the most pairs of a likeness row (`cells` cells of `offsets` forward offsets each),
    // made before the unit's thread needs it.
    void ReserveLikenessRow(size_t cells, size_t offsets)
    {
        _rowAlike.reserve(cells);
        _rowWeights.reserve(cells * offsets);
        _rowRanks.reserve(cells * offsets);
    }

private:
    void Copy(int row);
    void Accumulate(int row);
    void Fold(int row);
    void Downsample(int row);
    // Rows [first, first + count) of the depth 1 grid, summed from the histograms into this
    // unit's own rows: that grid is never made whole (a quarter of the histograms), only where
    // it is read.
    HistogramGrid& FinerRows(int first, int count);
    void Filter(int row);
    // Likeness band `band`: the rows of every depth that read the histograms first from its top
    // row on.
    void LikenessBand(int band);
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
    void Likeness(int rowDepth, HistogramGrid& rowGrid, int row);
    // Step `step` of the filter (1 on) in band `band`: its depth's rows of the band, and the
    // pixels of the band its blocks do not cover; false when the run was given up meanwhile.
    bool FilterBand(int step, int band);

    // A likeness row's cells' bits and weights (in the order its entries are packed), and per cell
    // and forward offset the number of the cell's alike pairs before it.
    std::vector<uint32_t> _rowAlike;
    std::vector<float> _rowWeights;
    std::vector<uint8_t> _rowRanks;
    HistogramGrid _finerRows;
    // The top picture row of the likeness band in progress.
    int _bandRow = 0;
    // The picture the filter step in progress reads, and the one it writes.
    const Color4fSSE* _from = nullptr;
    Color4fSSE* _to = nullptr;
};

// The likeness and the filter of a run band by band (the bands of the likeness), so that the
// likeness tables exist for a few bands at a time. Step 0 tests a band's likeness; steps 1 on
// filter one depth each, iteration after iteration, from the coarsest depth, reading the picture
// the step before wrote and writing the other of the run's two. A step's band waits for the bands
// of the step before that its windows reach and that read the rows it overwrites; the likeness runs
// at most `lead` bands ahead of the last step, whose bands give their rows' entries back. Every
// pixel is the sum of the same terms in the same order as with the steps one after the other.
struct SpikeWave
{
    std::mutex lock;
    std::condition_variable change;
    int steps = 0;
    int bands = 0;
    int lead = 0;
    // Per step: the next band to hand out, the bands done from the top (all before it done), the
    // bands done, and how many bands of the step before must be done beyond a band's own.
    std::vector<int> next;
    std::vector<int> done;
    std::vector<std::vector<uint8_t>> finished;
    std::vector<int> reach;
    // While set, the wave stops once the likeness is done (the histograms are then let go).
    bool likenessOnly = true;
};

// The threads that work one filter run beside the passes, started once for it: between the run's
// steps they sleep, and each step wakes as many as it has units for. The thread that works the run
// takes the step's first unit itself.
class SpikeCrew
{
public:
    // Up to `helpers` threads (fewer if the system gives fewer), each with its unit.
    explicit SpikeCrew(int helpers);
    // Stops the threads, which finish the step under way first.
    ~SpikeCrew();
    SpikeCrew(const SpikeCrew&) = delete;
    SpikeCrew& operator=(const SpikeCrew&) = delete;

    // The units of the crew and of the calling thread (unit 0): one more than the threads.
    int Size() const { return _size; }
    SpikeWorkUnit& Unit(int i) { return _units[static_cast<size_t>(i)]; }
    // Runs units 0 to count - 1 (set up by the caller) as one step, unit 0 on the calling thread,
    // and returns once every one of them is done.
    void Step(int count);
    // Threads started by crews in this process, for tests.
    static int ThreadsStarted();

private:
    void Work(int index);

    std::vector<SpikeWorkUnit> _units;
    int _size = 1;
    std::vector<std::thread> _threads;
    std::mutex _lock;
    std::condition_variable _wake;
    std::condition_variable _done;
    // The step number, the units of the step in progress and how many of them are still at work.
    uint64_t _step = 0;
    int _count = 0;
    int _busy = 0;
    bool _stop = false;
};

// One filter run: the pass it filters and what it makes on the way (the coarser grids, the
// likeness tables, its two pictures). Beside the passes it is worked by threads of its own: the
// render thread makes it, the run's threads fill it, and the render thread takes its picture once
// it is done.
struct SpikeRun
{
    int pass = 0;
    float threshold = 0.0f;
    // The staged passes (counted from the bins' pass 0) the histograms hold for it: its pass and
    // those before.
    int passes = 0;
    // Worked on threads of its own while the passes go on; else on the pool, within the pass.
    bool beside = false;
    // Depths 1 to 3; depth 1's records are made a few rows at a time where they are read (its
    // size alone is set); the rows of the others go back as the likeness bands pass them (under
    // `frontierLock`).
    HistogramGrid coarser[3];
    SpikeLikenessTable likeness[4];
    SpikeWave wave;
    // Set when a band found no memory for its tables: the run stops and its pass goes unfiltered.
    std::atomic<bool> failed{false};
    // The likeness bands done, and the first band not done of those before it: the rows of the
    // histograms and of the grids above that band are read no more (under `frontierLock`).
    std::unique_ptr<std::atomic<bool>[]> bandDone;
    int frontier = 0;
    std::mutex frontierLock;
    // Beside the passes, the rows above the frontier are handed back once they have taken the
    // passes staged during the hold: every thread that finishes a band takes a few of them to fold
    // (the next at `foldClaimed`), so that the folds keep up with the likeness; a row folded keeps
    // in `rowCaughtUp` the passes it took in then (0: not yet; under `frontierLock`), and the rows
    // folded from the top go back.
    std::atomic<int> foldClaimed{0};
    std::vector<int> rowCaughtUp;
    // The first of the filter's steps reads `input` when not null (a run within the pass reads the
    // pass's picture where it is), else `current`, and writes `filtered`; the steps after it read
    // the picture the step before wrote and write the other (the last one `current`). Beside the
    // passes `current` starts as the copy of the pass's picture its staging made. `filtered` (and
    // within the pass `current`) is made as the filter's first band begins.
    Os::ZeroedHugeArray<Color4fSSE> current;
    const Color4fSSE* input = nullptr;
    Os::ZeroedHugeArray<Color4fSSE> filtered;
    // What `current` and `filtered` hold, for the memory figures: a band's thread makes the
    // pictures while others count the run's bytes.
    std::atomic<size_t> pictureBytes{0};
    // The next row of the phase in progress, and the phases begun (counted from 1).
    std::atomic<int> nextRow{0};
    std::atomic<int> phase{0};
    // Set when the run is given up (a new frame, the session's end): its threads stop at their
    // next row and its result is dropped.
    std::atomic<bool> cancel{false};
    // The run's threads inside a step that writes the histograms or reads the staging (a fold, a
    // likeness band handing rows back), which a new frame starts afresh. A new frame gives the run
    // up and waits only for this to come to 0: the rest of the run reads the histograms under
    // the hold (which the new frame's staging keeps to until the run's thread ends it) or touches
    // what the run owns, and ends on its own. Entered and checked against `cancel` in
    // sequentially consistent order on both sides, so no such step begins once the wait is over.
    std::atomic<int> sharing{0};
    // The bytes the run holds now, and their split (under the tone map's memory lock).
    std::atomic<size_t> bytes{0};
    SpikeMemorySplit split;
    // Beside the passes: the thread that works the run; `done` (under the tone map's run lock)
    // once it has let go of everything it shares with the passes, `made` when its picture is
    // the result.
    std::thread worker;
    bool done = false;
    bool made = false;
    // Beside the passes: the threads that share the run's phases with `worker`, for its whole
    // length.
    std::unique_ptr<SpikeCrew> crew;
};

// The render server's denoiser (ray histogram fusion). Each pass it recovers the pass's own pixel
// values from the running mean and adds them to per-pixel histograms; from pass 32 on, every 16th
// pass is filtered: each pixel replaced by a weighted average of the pixels whose histograms are
// alike, at four block scales from 8 x 8 down to single pixels, so isolated spikes average only
// with their own kind.
//
// The filter runs beside the passes, on threads of its own: the pass that starts a run keeps its
// picture for it and goes on at once, and the passes show the last filtered picture (their own
// input until the frame's first run is done) until the run's result is ready. The result is the
// picture a run within the pass would give, bit for bit. A run is never started on top of one under
// way: a 16th pass that finds one goes unfiltered. A new frame (a restart) or the session's end gives
// the run up at once. While a run reads the histograms, the passes are staged but not added to
// them; the run adds them once it has done with the histograms. The run's threads leave the
// processors to the passes while these map a picture, but for the later passes of a long hold,
// which the run hurries through so that the staging keeps few passes.
//
// A pass is accumulated once: MapColors again in the same pass (a save while the display
// refreshes, or the frame buffer's read-back with its InitPass of zero times) shows the same
// result without counting the samples twice.
class ToneMapSpike : public ToneMapNamed<ToneMapSpike>, public IToneMapRows, public IToneMapBackground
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
    uint64_t RowsResultStamp() const override { return _resultStamp; }
    // Fewer as the passes staged while a run holds the histograms near the most the staging keeps.
    int RowsWorkers(int workers) const override;
    // How many of a sweep's `workers` map a pass's rows when the staging keeps `passesInFlight`
    // passes (this one among them) that a run holding the histograms keeps the rows from folding:
    // every worker while at least kEasingPasses more may be staged before a pass would wait for the
    // run, then fewer with each pass (the run takes the processors left), down to one.
    static int SweepWorkers(int workers, int passesInFlight);

    // A new frame begins: the run under way is given up. Never waits; from any thread.
    void AbandonBackgroundWork() override;

    // Clamped to [0, 1]; 0 never filters.
    void SetDenoiseThreshold(float threshold);
    float GetDenoiseThreshold() const { return _threshold; }
    bool BinsUnusable() const { return _binsUnusable; }
    // Whether the filter runs beside the passes (the default), or within its pass on the pool,
    // which then shows the result at once (the order of steps the tests compare with). A change
    // gives up the run under way.
    void SetFilterBesidePasses(bool beside);
    bool FilterBesidePasses() const { return _beside; }
    // Whether a run beside the passes is under way, or done with its picture not yet shown; a run
    // given up is neither, though its threads may still be ending.
    bool FilterRunInProgress() const { return _run && !_run->cancel.load(std::memory_order_acquire); }
    // Waits until the run under way (if any) is done: the next MapColors shows its picture.
    void WaitForFilterRun();
    // For tests: while held, a run beside the passes waits before its next row (holding the
    // histograms if it is reading them), from its phase `fromPhase` on (counted from 1: 0 and 1
    // hold it before its first row); in that phase, before the likeness bands and the filter's
    // bands from picture row `fromRows` on (the rows above go back to the staging as their
    // likeness bands are done). Phase 4 tests likeness with the filter's steps behind it, 5 folds
    // the passes staged meanwhile, 6 takes the rest of the filter's steps.
    void HoldFilterRuns(bool hold, int fromPhase = 0, int fromRows = 0);
    // For tests: while held, a run given up keeps its threads and memory once it has let go of what
    // it shares with the passes (as a run whose threads the machine does not schedule would).
    void HoldGivenUpRuns(bool hold);
    // For tests: the likeness band `band` of the runs finds no memory for its tables (-1: none).
    void FailTablesAtBand(int band) { _failTablesAt.store(band, std::memory_order_relaxed); }
    // The rows of the histograms the run under way has handed back to the staging, its likeness
    // tests done with them; for tests.
    int ReleasedRows() const { return _releasedRows.load(std::memory_order_acquire); }
    // The phases the run under way has begun (counted from 1), 0 without one; for tests.
    int FilterRunPhase() const { return _run ? _run->phase.load(std::memory_order_acquire) : 0; }
    // The bands the filter's steps of the run under way have done, over all its steps (the
    // likeness's not counted), 0 without one; for tests.
    int FilterBandsDone() const;
    // The histograms with every accumulated pass in them (after the run under way).
    const HistogramGrid* Histograms();
    // How many filter results the passes have shown since the session began.
    int FilterRuns() const { return _filterRuns; }
    // The bytes the tone map holds for its session now (histograms, staged passes, pictures and a
    // run's grids and tables), and the most it has held in the session.
    size_t MemoryBytes() const;
    size_t PeakMemoryBytes() const;
    // Where the bytes went when the tone map held the most, and where they go now.
    SpikeMemorySplit PeakMemorySplit() const;
    SpikeMemorySplit MemorySplit() const;
    // The longest a pass of this session waited for a run beside the passes, in milliseconds:
    // for a run given up by a restart to let go, or for one that read the histograms while the
    // passes staged meanwhile reached the most the staging keeps.
    double LongestWaitMilliseconds() const { return _longestWaitMs; }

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
        bool filterNow; // a run filters this pass (within it, or beside the passes from it on)
        bool showInput; // the output is the input, else the last filtered picture
    };
    Plan PlanPass();
    // Whether the passes are filtered now (from pass 32, with a threshold and usable bins), and
    // whether this pass, not yet counted, is one a run filters.
    bool Filtering() const { return _pass >= 32 && _threshold > 0.0f && !_binsUnusable; }
    bool FilterDue() const { return Filtering() && _passPending && _pass % 16 == 0; }
    // A new pass's first call: the bins and a fresh start of the staging (pass 0), and the
    // picture the staging reads.
    void StartPass(const Color4fSSE* in);
    // Counts a staged pass.
    void PassStaged();
    // Stages row y's bin positions of the pass into the pass's block; copies the row to `copyTo`
    // and `keepTo` when not null.
    void StageRow(int y, Color4fSSE* copyTo, Color4fSSE* keepTo);

    // InitSession at the session's own size: the arrays kept, everything else as a fresh session's.
    void KeepSession();
    // What a session's end clears whether its arrays go or stay: a run beside the passes (ended,
    // or with the arrays kept given up), the picture shown and the session's figures.
    void EndSessionState(bool keepArrays = false);
    // The memory figures back to none (a fresh session's): the own bytes, the peak and their splits.
    void ResetMemoryFigures();

    void RunMode(SpikeWorkUnit::Mode mode, int depth, HistogramGrid* grid, HistogramGrid* coarser, float threshold,
                 Color4fSSE* copyTo = nullptr, const Color4fSSE* copyFrom = nullptr, Color4fSSE* keepTo = nullptr,
                 int foldTo = 0);
    // Copies a whole picture in rows on the pool; nothing when both are the same.
    void CopyOnPool(const Color4fSSE* from, Color4fSSE* to);
    // Forward window offsets per cell, and the index of offset (dx, dy) among them: its place in
    // the window's (row, column) order counted from the cell after the centre.
    int ForwardOffsets() const { return _windowRadius * (2 * _windowRadius + 2); }
    int ForwardIndex(int dx, int dy) const { return dy * (2 * _windowRadius + 1) + dx - 1; }
    static size_t LineUp(size_t bytes) { return (bytes + 63) / 64 * 64; }
    // Every row's staged passes into the histograms (none while a run reads them).
    void FoldStaged();
    // Row y's staged passes before pass `upTo` (counted from the bins' pass 0) into its records.
    void FoldRow(int y, int upTo);

    // The staged passes' groups. Pass s (counted from the bins' pass 0) is staged into a group
    // per slot: a class of rows (row y in class y % 16: the rows that fold on the same passes) in
    // a band of the picture. A group stays until every row of its slot has folded it, so that the
    // groups of the classes that have just folded go back at once: between runs the classes hold
    // 8.5 passes on average, where picture-sized blocks would hold sixteen. The pool's groups are
    // made for them; more are made while a run reads the histograms (the rows it holds fold
    // nothing then) and given back once the rows have folded their passes. A run hands the rows
    // back from the top as its likeness tests are done with them, so the bands above go back to
    // folding, and their groups to the pool, while it still reads the rows below.
    // The groups' bookkeeping is the render thread's, but for the run's thread giving back the
    // groups of its hold as it ends (RetireHeldGroups), both under `_groupLock`: kept between a
    // hold's end and the next pass, they sat on the run's peak (its filter's pictures are made
    // then, with every band's tables).
    void TakeGroups();
    void RetireGroups();
    void RetireHeldGroups(SpikeRun& run);
    // Each slot's groups of the passes before folded[slot] go back, under `_groupLock`; the memory
    // of the chunks emptied is given back after the lock is let go.
    void FreeFoldedGroups(const int* folded);
    void FreeGroup(int group, std::vector<HugePageVector<float>>& gone);
    float* GroupData(int group);
    // Every group free, the extra ones given back.
    void ResetGroups();
    // The staging's bytes for the memory figures after the pool or the chunks changed (under
    // `_groupLock`, or with no run under way).
    void NoteStagingBytes();
    // Where pass s's positions of row y begin: a row's first pixel keeps the alignment (modulo
    // sixteen floats) it would have in a picture-sized block, so that whole vectors are streamed.
    float* RowStaged(int pass, int y)
    {
        const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(_width);
        const size_t chunk = static_cast<size_t>(y / kStagedPasses);
        return _passGroupData[pass % kMostPassesInFlight][SlotOf(y)] + chunk % _bandChunks * _rowStride +
               3 * rowStart % 16;
    }

    // A filter run within the pass, on the pool.
    void RunFilter(const Color4fSSE* in);
    // A run for this pass beside the passes, with its copy of the pass's picture (which the
    // pass's staging fills); null, after saying why, when there is no memory for it.
    std::unique_ptr<SpikeRun> NewRun();
    // Starts the run on a thread of its own once its pass is staged.
    void LaunchRun(std::unique_ptr<SpikeRun> run);
    // The run's thread.
    void WorkRun(SpikeRun& run);
    // Everything a run does, within the pass or beside the passes; false when it was given up.
    bool MakeRun(SpikeRun& run);
    // One phase of a run: its rows on the pool (within the pass) or on the run's threads; false
    // when the run was given up.
    bool RunPhase(SpikeRun& run, SpikeWorkUnit::Mode mode, int depth, HistogramGrid* grid, HistogramGrid* coarser,
                  int foldTo = 0);
    // Beside the passes: the passes staged while the run read the histograms go into them, and
    // the staging folds again (the rows handed back already are the staging's).
    void CatchUp(SpikeRun& run);
    // Likeness bands: one per row of the coarsest grid (picture rows under it).
    int LikenessBands() const { return (_height + (1 << _scaleCount) - 1) >> _scaleCount; }
    // The end of band `band`'s rows in a grid `height` rows high with `per` rows a band: the last
    // band takes every row below the others as well (those of the finer grids below the coarsest
    // one's last row).
    int BandEnd(int band, int per, int height) const
    {
        return band + 1 == LikenessBands() ? height : std::min(height, (band + 1) * per);
    }
    // A likeness band is done: beside the passes, the rows of the histograms above the first band
    // not done take the passes staged meanwhile and go back to the staging.
    void LikenessBandDone(SpikeRun& run, int band);
    void ReleaseHold();
    // The wave's steps and bands set up for the run.
    void MakeWave(SpikeRun& run);
    // The run's two pictures, as its filter's first band begins (`current` only where the run has
    // none yet); false without the memory.
    bool MakeFilterPictures(SpikeRun& run);
    // Keeps the run's picture bytes for the memory figures after its pictures were made or let go.
    static void NotePictures(SpikeRun& run);
    // The wave's next band ready (step and band), false once there is none to take: the wave (or
    // its likeness) is done, or the run given up. Waits while the bands under way hold the others.
    bool NextWaveBand(SpikeRun& run, int& step, int& band);
    void WaveBandDone(SpikeRun& run, int step, int band);
    int StepDepth(int step) const { return _scaleCount - (step - 1) % (_scaleCount + 1); }
    // The most depth 1 records a unit's rows hold in a run.
    size_t FinerRowsMost(SpikeRun& run) const;
    // The depth 1 rows likeness band `band` reads, its rows ending at `end` of the `height`: its
    // own and those its tests reach below them.
    int FinerRowsOfBand(int band, int end, int height) const
    {
        return std::min(end + _windowRadius, height) - band * (1 << (_scaleCount - 1));
    }
    HistogramGrid* GridOf(SpikeRun& run, int depth) { return depth == 0 ? _histograms.get() : &run.coarser[depth - 1]; }
    // The likeness table of a depth, made for the run's likeness rows to fill: the cells' alike
    // bits and first entries, and room for the entries of every pair, of which the rows touch what
    // their alike pairs take.
    void MakeTable(SpikeRun& run, int depth, const HistogramGrid& grid);
    // Whether a run beside the passes may take its next row (of the likeness band from picture
    // row `bandRow`): false once it is given up; waits while the passes map a picture (or a test
    // holds the runs).
    bool RunGoesOn(SpikeRun& run, int bandRow = std::numeric_limits<int>::max());
    // The pass's picture is being mapped: a run under way waits meanwhile (holding the histograms,
    // only in the first passes of its hold).
    void SetSweeping(bool sweeping);
    // The run done shows from this pass on; one given up is dropped.
    void TakeFinishedRun();
    // Gives the run under way up and waits for its threads to let go of it.
    void EndRun();
    // Gives the run under way up and waits only until its threads are out of the staging (see
    // SpikeRun::sharing); the run stays in `_run` until it has ended, so that no run starts on top
    // of it. For a new frame within the session's arrays.
    void GiveUpRun();
    // A step of the run's that writes the histograms or reads the staging begins: false (and
    // nothing to leave) once the run is given up.
    bool EnterShared(SpikeRun& run);
    void LeaveShared(SpikeRun& run);
    // Such a step for its scope (any step of a run within the pass, which is never given up).
    class SharedRow
    {
    public:
        SharedRow(ToneMapSpike& owner, SpikeRun& run)
            : _owner(owner), _run(run), _entered(!run.beside || owner.EnterShared(run))
        {
        }
        ~SharedRow()
        {
            if (_entered && _run.beside)
                _owner.LeaveShared(_run);
        }
        SharedRow(const SharedRow&) = delete;
        SharedRow& operator=(const SharedRow&) = delete;
        explicit operator bool() const { return _entered; }

    private:
        ToneMapSpike& _owner;
        SpikeRun& _run;
        bool _entered;
    };

    // Bytes: the tone map's own arrays, a run's, and the most of both so far.
    SpikeMemorySplit OwnSplit() const;
    void OwnBytesChanged();
    void RunBytesChanged(SpikeRun& run);
    // Under `_memoryLock`: the own split and the runs' not given up; the most so far.
    SpikeMemorySplit SplitNow() const;
    void NotePeak(const SpikeMemorySplit& split);

    int _width = 0;
    int _height = 0;
    int _pass = 0;
    int _windowRadius = 3;
    int _scaleCount = 3;
    int _iterationCount = 2;
    float _threshold = 1.0f;
    bool _wide = HasWideVectors();
    bool _beside = true;
    ToneMapWorkers<SpikeWorkUnit> _workers;
    std::unique_ptr<HistogramGrid> _histograms;
    HugePageVector<SpikePreviousGroup> _previousMean;
    // The bin positions (3 floats) of the staged passes per pixel, not yet in the histograms: a
    // pass writes 12 bytes per pixel instead of touching its 200-byte record, and a row's records
    // are updated once every kStagedPasses passes, in pass order, with the same sums. A group's row
    // is _rowStride floats (a multiple of sixteen: every row starts on a cache line), with room for
    // the alignment of its first pixel and kStagedSpare floats more, which the staging of the last
    // pixel may write past it.
    static constexpr int kStagedPasses = 16;
    static constexpr size_t kStagedSpare = 4;
    // The bands of a class's rows (as many as the picture has rows of the class, up to this). A
    // group goes back only once every row of its slot has folded it, and a band holds whole rows
    // of the class, the last one's rounded up: narrow bands give the groups of the rows a run hands
    // back soon after it does, and size the pool of a tall picture for the rows it has (at 1080p
    // bands of 3 rows of a class make 1104 rows a pass, where bands of 9 made 1152).
    static constexpr int kStagingBands = 32;
    static constexpr int kMostSlots = kStagedPasses * kStagingBands;
    // The most passes the classes hold between runs: 7.5 after a pass's folds, and the next pass.
    static constexpr int kPoolPasses = kStagedPasses / 2 + 1;
    // While a run holds the histograms it sits out the passes' sweeps until this many passes are
    // staged after its own.
    static constexpr int kYieldingPasses = kStagedPasses / 2;
    // The likeness bands a run's likeness may go ahead of its filter beyond the bands the filter's
    // steps need between them: each holds its rows' likeness tables (about 2 MB at 1080p).
    static constexpr int kLikenessLead = 8;

public:
    // The most passes staged and not yet folded by every row of a class: while a run reads the
    // histograms for this many passes, a pass that would exceed it waits for the run. The passes'
    // sweeps begin to leave processors to the run kEasingPasses before that.
    static constexpr int kMostPassesInFlight = 2 * kStagedPasses;
    static constexpr int kEasingPasses = kStagedPasses;

private:
    // Slots, and the groups the pool holds (kPoolPasses passes' worth). Row y's slot: its class,
    // and the band of `_bandChunks` of the class's rows it lies in.
    int _slots = kStagedPasses;
    int _poolGroups = 0;
    size_t _bandChunks = 1;
    int SlotOf(int y) const
    {
        return y % kStagedPasses +
               kStagedPasses * static_cast<int>(static_cast<size_t>(y / kStagedPasses) / _bandChunks);
    }
    HugePageVector<float> _pool; // the pool's groups, one after the other
    // Groups beyond the pool, made `_chunkGroups` at a time (one allocation: as many as two huge
    // pages hold, at most a pass's worth) as chunk i's groups _poolGroups + _chunkGroups i to
    // _poolGroups + _chunkGroups (i + 1) - 1. Once none of its groups is in use a chunk is given
    // back (empty): a run hands the rows back as it goes, so its passes need few of them, and kept
    // between runs they would sit on the run's peak. The groups of a hold go back at different
    // times (a class of rows handed back folds on its turns, the rows still read at the hold's
    // end): a chunk of a pass's worth (27 MB at 1080p) stayed whole for any one group of it, so
    // the chunks are small, and a group is taken from the chunk with the most in use, so that the
    // others empty.
    struct ExtraChunk
    {
        HugePageVector<float> data;
        std::vector<int> free;
        int inUse = 0;
    };
    static constexpr size_t kChunkBytes = 2 * Os::kHugePageBytes;
    int _chunkGroups = 1;
    std::vector<ExtraChunk> _extraChunks;
    mutable std::mutex _groupLock;
    std::atomic<size_t> _stagingBytes{0};
    std::vector<int> _freeGroups; // the pool's
    // A free group beyond the pool, from a chunk made if need be (`made` set then); -1 without the
    // memory.
    int TakeExtraGroup(bool& made);
    size_t _rowStride = 0;
    size_t _groupStride = 0;
    // Passes staged since the bins were made, per slot the oldest that some row of it has not
    // folded, and per row how many of them are in its records.
    int _stagedPasses = 0;
    int _oldestPass[kMostSlots] = {};
    // The oldest pass some row of any slot has not folded.
    int OldestUnfolded() const { return *std::min_element(_oldestPass, _oldestPass + _slots); }
    std::vector<int> _rowFolded;
    // Each staged pass's groups at [pass % kMostPassesInFlight][slot].
    int _passGroup[kMostPassesInFlight][kMostSlots] = {};
    float* _passGroupData[kMostPassesInFlight][kMostSlots] = {};
    // Rows whose records still hold the histograms from before the last bins were made: cleared
    // by their next fold (`_staleRows`: some row is).
    std::vector<uint8_t> _rowStale;
    bool _staleRows = false;
    // The bin edges as the staging reads them, made when the edges are.
    std::unique_ptr<SpikeBinTable> _binTable;
    // The next row of the pass's work in progress.
    std::atomic<int> _nextRow{0};

    // Beside the passes. While `_held`, a run reads the histograms: the staging folds none of the
    // rows from `_releasedRows` on, and the run says in `_runFoldedTo` which passes every one of
    // them has folded (the run folds them). The rows above are the staging's again: the run
    // folded the passes staged meanwhile into them before it handed them back.
    // `_stagedDone`: the passes whose staging is complete.
    std::atomic<bool> _held{false};
    std::atomic<int> _releasedRows{0};
    std::atomic<int> _runFoldedTo{0};
    std::atomic<int> _stagedDone{0};
    // The run under way (or done, its picture not yet taken), and the one this pass starts once
    // staged. `_run` changes under `_runLock`, on the thread that maps the pictures.
    std::unique_ptr<SpikeRun> _run;
    std::unique_ptr<SpikeRun> _starting;
    std::mutex _runLock;
    std::condition_variable _runWake;
    // The passes map a picture, and the run's threads wait meanwhile.
    std::atomic<bool> _sweeping{false};
    std::atomic<bool> _heldByTest{false};
    std::atomic<int> _holdFromPhase{0};
    std::atomic<int> _holdFromRows{0};
    std::atomic<int> _failTablesAt{-1};
    std::atomic<bool> _givenUpHeldByTest{false};
    double _longestWaitMs = 0.0;

    // The picture of the last run, which the passes show.
    Os::ZeroedHugeArray<Color4fSSE> _shown;
    // The stamp of the shown picture's pixels (new with each result shown), and of the picture the
    // last BeginRows returned (0 for the input).
    uint64_t _shownStamp = 0;
    uint64_t _resultStamp = 0;
    bool _binsUnusable = false;
    // Set by a pass's InitPass, cleared once its values are accumulated.
    bool _passPending = true;
    int _filterRuns = 0;
    bool _haveFiltered = false;
    // Whether the rows of the chain's sweep in progress stage the pass.
    bool _stagingRows = false;
    const Color4fSSE* _input = nullptr;
    std::atomic<size_t> _ownBytes{0};
    std::atomic<size_t> _peakBytes{0};
    mutable std::mutex _memoryLock;
    SpikeMemorySplit _ownSplit;
    SpikeMemorySplit _peakSplit;
};

}
