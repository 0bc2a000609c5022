#pragma once

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/IToneMapAdaptation.h"
#include "render/sampling/IToneMapRows.h"
#include "render/sampling/ToneMapAnalyze.h"
#include "render/sampling/ToneMapWorkers.h"

namespace Corvane::Render {

// The constants of the parametric film curve
// f(x) = (x (A x + C B) + D E) / (x (A x + B) + D F) - E / F.
struct FilmicCurve
{
    float A, B, C, D, E, F;
    float operator()(float x) const;
};

// One of the four film-curve units; `Setup` takes every argument, each class uses its own.
class FilmicMapUnit : public IImgOpWorkUnit
{
public:
    virtual void Setup(const Color4fSSE* in, Color4fSSE* out, float scale, const FilmicCurve& curve,
                       float whitePoint);
    // The pixels [from, to) of a full-resolution pass.
    void MapRange(size_t from, size_t to) { MapSpan(input + from, output + from, to - from); }
    // `count` pixels from `in` into `out` (which may be `in`), each as MapPixel maps it.
    virtual void MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count) = 0;

    const Color4fSSE* input = nullptr;
    Color4fSSE* output = nullptr;
    float scale = 0.0f;
    // Whether MapRange may take sixteen lanes at a time (the processor has them); the same bits
    // either way.
    bool wide = HasWideVectors();
};

// Colour space 0: the fixed curve raised to 2.2 on luminance.
class FilmicWorkUnit_MapY : public FilmicMapUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    void MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count) override;
    void MapPixel(size_t i) { MapOne(input[i], output[i]); }
    void MapOne(const Color4fSSE& in, Color4fSSE& out) const;
};

// Colour space 1: the parametric curve on luminance.
class FilmicWorkUnit_MapYAdv : public FilmicMapUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    void MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count) override;
    void MapPixel(size_t i) { MapOne(input[i], output[i]); }
    void MapOne(const Color4fSSE& in, Color4fSSE& out) const;
    void Setup(const Color4fSSE* in, Color4fSSE* out, float scale, const FilmicCurve& curve, float whitePoint) override;

    FilmicCurve curve{};
    float whiteScale = 0.0f;
};

// Colour space 2: the fixed curve raised to 2.2 on each channel.
class FilmicWorkUnit_MapRGB : public FilmicMapUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    void MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count) override;
    void MapPixel(size_t i) { MapOne(input[i], output[i]); }
    void MapOne(const Color4fSSE& in, Color4fSSE& out) const;
};

// Colour space 3: the parametric curve on each channel.
class FilmicWorkUnit_MapRGBAdv : public FilmicWorkUnit_MapYAdv
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;
    void MapSpan(const Color4fSSE* in, Color4fSSE* out, size_t count) override;
    void MapPixel(size_t i) { MapOne(input[i], output[i]); }
    void MapOne(const Color4fSSE& in, Color4fSSE& out) const;
    void Setup(const Color4fSSE* in, Color4fSSE* out, float scale, const FilmicCurve& curve, float whitePoint) override;
};

// Automatic exposure over an elliptical region with temporal adaptation, an automatic or fixed
// key, exposure compensation in stops and one of four film curves ("ColorSpace" 0 to 3).
// The adaptation advances once per MapColors by the pass time of the last InitPass, or, when asked
// for that mapping (IToneMapAdaptation), by the time of every pass since the last MapColors.
class ToneMapFilmic : public ToneMapNamed<ToneMapFilmic>, public IToneMapRows, public IToneMapAdaptation
{
public:
    static std::string GetStaticName() { return "ToneMapFilmic"; }

    ToneMapFilmic();
    ~ToneMapFilmic() override;

    void InitSession(int width, int height) override;
    void InitPass(int pass, double renderMilliseconds, double passMilliseconds) override;
    void Shutdown() override;
    ParamBlock* Parameters() override { return &_params; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

    bool RowsReady(int bands) override;
    bool RowsNeedWholeInput() const override { return true; }
    bool RowsOutputKnownAhead(bool) const override { return false; }
    const Color4fSSE* BeginRows(const Color4fSSE* in, Color4fSSE* out) override;
    void MapRows(int band, int firstRow, int endRow, Color4fSSE* rows) override;
    void EndRows() override {}
    // The picture BeginRows reads is one whose stamp the statistics of the last analysis may carry.
    void SetRowsInputStamp(uint64_t stamp) override { _inputStamp = stamp; }

    void AdaptOverPassesAtNextMap() override { _adaptOverPasses = true; }

    float GetAdaptedLuminance() const { return _adaptedLuminance; }
    float GetKey() const { return _key; }
    float GetExposureScale() const { return _exposureScale; }
    // How many times the exposure region was measured since construction: a pass whose picture
    // carries the stamp of the last one measured, with the same region and size, takes its
    // statistics again instead.
    int RegionAnalyses() const { return _regionAnalyses; }

    // The fixed film curve g(x) = x (6.2 x + 0.5) / (x (6.2 x + 1.7) + 0.06), for x >= 0.
    static float FixedCurve(float x);

private:
    bool MakeMapUnits(int colorSpace);
    // Measures the region, moves the adaptation on and sets the map units up; false, leaving the
    // output as it was, when there are no units.
    bool Prepare(const Color4fSSE* in, Color4fSSE* out, uint64_t inputStamp);
    // The region statistics of the picture: those of the last analysis when the stamp (not 0),
    // the region and the passes' sampling are the same as then.
    RegionStatistics AnalyzeRegion(const Color4fSSE* in, Color4fSSE* out, uint64_t inputStamp);

    ParamBlock _params;
    bool _firstFrame = true;
    float _adaptedLuminance = 0.0f;
    float _key = 0.0f;
    float _exposureScale = 0.0f;
    double _passSeconds = 0.0;
    // The pass times given to InitPass since the last mapping, and whether the next mapping adapts
    // over them.
    double _secondsSinceMapped = 0.0;
    bool _adaptOverPasses = false;
    ToneMapWorkers<ToneMap_AnalyzeWorkUnit> _analysis;
    ToneMapWorkers<FilmicMapUnit> _map;
    int _colorSpace = -1;
    bool _rowsMapped = false;
    uint64_t _inputStamp = 0;
    // What the last analysis measured, and what it found.
    struct AnalysisKey
    {
        uint64_t stamp = 0;
        float centreX = 0.0f, centreY = 0.0f, size = 0.0f;
        int width = 0, height = 0, stride = 0, units = 0;
        bool operator==(const AnalysisKey&) const = default;
    };
    AnalysisKey _analysed;
    RegionStatistics _analysedStatistics;
    int _regionAnalyses = 0;
};

}
