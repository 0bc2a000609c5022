#pragma once

#include "platform/os/HugePages.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/IToneMapRows.h"
#include "render/sampling/ToneMapWorkers.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Render {

struct VarianceSample
{
    int pass;
    double elapsed;
    double value;
    double meanLuminance;
};
static_assert(sizeof(VarianceSample) == 32);

// One measure of convergence over the passes, with its power-law fit value ~ a x elapsed^b.
struct VarianceChannel
{
    std::vector<VarianceSample> history;
    double a = 0.0;
    double b = 0.0;

    void Clear();
    // Least squares in log-log over the newer half of the history; samples with a value or time
    // of 0 have no logarithm and stay out of the fit.
    void Refit();
};

struct VarianceTarget
{
    float target = 0.0f;
    int mode = 0;
    double estimate = 0.0;
};

// The running statistics of four neighbouring pixels of a row, lane k for the k-th: the mean of
// red, green and blue and their sums of squared deviations (alpha has no part in the measure).
// 24 bytes a pixel where two colours would take 32: every pass reads and writes them all.
struct VarianceGroup
{
    __m128 mean[3];
    __m128 squares[3];
};

// Updates the per-pixel running mean and sum of squared deviations for its band, copies the
// pixels through and sums the relative variance.
class VarianceTestWorkUnit : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    // `groups` holds `groupsPerRow` groups for each row of `width` pixels.
    void Setup(const Color4fSSE* in, Color4fSSE* out, VarianceGroup* groups, int width, int groupsPerRow,
               float normOffset, bool copyOnly);
    // Adds the rows [firstRow, endRow) of a full-resolution pass to the sums so far.
    void AddRows(int firstRow, int endRow, int pass);
    // Row y of a full-resolution pass: its statistics and copy, and each pixel's measure and
    // luminance into `values` (2 floats a pixel) for AddValues. `pixels`, when not null, holds the
    // row's input (a picture that passes through in place: nothing is copied).
    void MeasureRow(int y, int pass, float* values, const Color4fSSE* pixels = nullptr);
    // Adds a row's values from MeasureRow to the sums, in pixel order.
    void AddValues(const float* values);

    const Color4fSSE* input = nullptr;
    Color4fSSE* output = nullptr;
    VarianceGroup* groups = nullptr;
    int width = 0;
    int groupsPerRow = 0;
    float normOffset = 0.0f;
    bool copyOnly = false;
    // Whether rows may be measured sixteen pixels at a time (the processor has the lanes); the
    // same bits either way.
    bool wide = HasWideVectors();
    double varianceSum = 0.0;
    double varianceMax = 0.0;
    double luminanceSum = 0.0;
    int count = 0;

private:
    // The unit's sums while it adds pixels, back in the unit when done.
    struct Sums
    {
        // `addsToUnit`: the sums start from the unit's and go back into it when done.
        Sums(VarianceTestWorkUnit& unit, int pass, bool addsToUnit);
        ~Sums();
        // Adds the pixels of group `group` whose lanes are set in `lanes` (the first k lanes),
        // lane 0 being pixel `first` of the picture.
        void Add(size_t group, size_t first, int lanes);
        // Updates the group's statistics from its pixels `in` and copies them to `out` (unless
        // null); each lane's measure into `v` and luminance into `lum`.
        [[gnu::always_inline]] inline void Update(size_t group, const Color4fSSE* in, Color4fSSE* out, int lanes,
                                                  __m128& v, __m128& lum);
        // Update for the pixels [x, width) of a row (`in`, copied to `out` unless null) while
        // sixteen remain, each pixel's measure and luminance into `values` (2 floats a pixel, from
        // pixel x); returns where it stopped.
        int UpdateWide(size_t groupRow, const Color4fSSE* in, Color4fSSE* out, int x, int width, float* values);
        // Adds one pixel's measure and luminance.
        void Add(float v, float lum)
        {
            const double finite = std::isfinite(v) ? v : 0.0;
            sum += finite;
            largest = std::max(largest, finite);
            luminance += lum;
            ++pixels;
        }

        VarianceTestWorkUnit& unit;
        double sum, largest, luminance;
        int pixels;
        const float n, s;
        // The unit's set-up, held here where the vector stores cannot be taken to change it.
        const Color4fSSE* const input;
        Color4fSSE* const output;
        VarianceGroup* const groups;
        const float normOffset;
        const bool copy;
        const bool addsToUnit;
    };
};

// Measures how far the progressive picture has converged and estimates when it reaches three
// targets; the picture passes through unchanged. After each pass it reduces the per-pixel
// statistics to the mean and the largest relative variance, fits each against the elapsed render
// time and publishes "var_chan" 0/1, "ETA_Q" k and "is_ETA_reliable_Q" k in its block. An estimate
// is reliable once a channel holds more than 32 samples.
//
// A pass is counted once: a repeated MapColors in the same pass, or the frame buffer's read-back
// with its InitPass of zero times, only copies the picture.
class ToneMapVarianceTest : public ToneMapNamed<ToneMapVarianceTest>, public IToneMapRows
{
public:
    static std::string GetStaticName() { return "ToneMapVarianceTest"; }

    ToneMapVarianceTest();
    ~ToneMapVarianceTest() override;

    void InitSession(int width, int height) override;
    void InitPass(int pass, double renderMilliseconds, double passMilliseconds) override;
    void Shutdown() override;
    ParamBlock* Parameters() override { return &_params; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

    bool RowsReady(int bands) override;
    bool RowsNeedWholeInput() const override { return false; }
    bool RowsOutputKnownAhead(bool inputKnown) const override { return inputKnown; }
    const Color4fSSE* BeginRows(const Color4fSSE* in, Color4fSSE* out) override;
    void MapRows(int band, int firstRow, int endRow, Color4fSSE* rows) override;
    void EndRows() override { Publish(); }

    // Rows each band keeps in its ring in the chain's sweep.
    static constexpr int kRingRows = 16;
    // Fewer rows in the rings (at least 1) send more rows to the overflow; from the next session.
    void SetRingRows(int rows) { _ringRows = std::max(rows, 1); }


    const VarianceChannel& Channel(int index) const { return _channels[index]; }
    double Elapsed() const { return _elapsed; }
    static std::string StatisticsHeader();

private:
    // A band's rows of the chain's sweep: each row's values wait until every row above it in the
    // band is added, so the band's sums come in row order whichever worker measured the row. No
    // worker ever waits for another: one held back by the machine delays only the adding of its
    // band's later rows, which the next worker to finish a row of the band takes over. A row's
    // values go to the band's ring of recent rows, which stays in the caches, unless the row of
    // the same slot is not added yet; then to the row's own place in a picture-sized overflow,
    // whose pages are touched only by such rows.
    struct alignas(64) BandRows
    {
        int first = 0;
        int end = 0;
        std::atomic<int> added{0};    // rows of the band added so far
        std::atomic<bool> adding{false};
    };
    bool PrepareBands(int bands);
    // Where row y, the band's r-th, keeps its values (measure and luminance per pixel).
    float* RowValues(int band, int r, int y);
    // Adds the band's measured rows that are next in order, unless another worker is doing so.
    void AddReadyRows(int band);

    void ClearHistories();
    // Sets the units up for this call; false when there is nothing to map with.
    bool Begin(const Color4fSSE* in, Color4fSSE* out);
    // Reduces the units' sums of a new pass and publishes the results.
    void Publish();
    std::string StatisticsLine() const;

    ParamBlock _params;
    ToneMapWorkers<VarianceTestWorkUnit> _workers;
    int _width = -2;
    int _height = -2;
    // Read and written whole every pass: on huge pages the stream costs no page walk every 4 KB.
    Os::ZeroedHugePageVector<VarianceGroup> _groups;
    int _groupsPerRow = 0;
    float _normOffset = 0.01f;
    double _elapsed = 0.0;
    int _pass = -100;
    VarianceChannel _channels[2];
    VarianceTarget _targets[3];
    bool _passPending = true;
    // Whether the call in progress counts its pass.
    bool _fresh = false;
    // Whether the sweep in progress reads the output's rows as the members before fill them.
    bool _rowsReadOutput = false;
    std::unique_ptr<BandRows[]> _bands;
    int _bandCount = 0;
    int _ringRows = kRingRows;                // for the next session
    int _sessionRingRows = kRingRows;         // what this session's rings were sized with
    std::vector<float> _ring;                 // _sessionRingRows rows per band, 2 floats a pixel
    std::unique_ptr<float[]> _overflow;       // per row, 2 floats a pixel, never cleared
    std::unique_ptr<float*[]> _rowValues;     // per row: where its values are
    std::unique_ptr<std::atomic<int>[]> _measured; // per row: the sweep that measured it
    int _sweep = 0;
};

}
