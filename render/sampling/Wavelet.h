#pragma once

#include "core/Color.h"
#include "render/pipeline/RowRunner.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Corvane::Render {

class IImgOpWorkDispatch;
class IImgOpWorkUnit;
struct WaveletFusion;

// A 2D wavelet transform held in a padded buffer. After level l the top-left block of
// (padded width >> l) x (padded height >> l) is split into the low-pass quadrant (top left) and
// three detail quadrants; level l + 1 works on that low-pass quadrant only.
template <class Pixel>
class IWavelet
{
public:
    virtual ~IWavelet() = default;
    // Sizes the buffer for `levels` levels: width and height rounded up to multiples of 2^levels.
    // False when the buffer cannot be allocated.
    virtual bool Init(int width, int height, int levels) = 0;
    virtual bool Forward(int levels) = 0;
    virtual bool Inverse(int nLevels) = 0;
    virtual int GetLevelsTransformed() = 0;
    // Shrinks the detail coefficients of one level (all levels for a negative level) towards
    // zero; false for a level that is not transformed.
    virtual bool SoftThreshold(float threshold, int level) = 0;
    virtual Pixel* GetData() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual int GetPaddedWidth() = 0;
    virtual int GetPaddedHeight() = 0;
};

// Owns the padded buffer (rows of padded-width pixels) and runs the levels; a subclass supplies
// one level in each direction.
template <class Pixel>
class WaveletBase : public IWavelet<Pixel>
{
public:
    WaveletBase() = default;
    ~WaveletBase() override;
    WaveletBase(const WaveletBase&) = delete;
    WaveletBase& operator=(const WaveletBase&) = delete;

    bool Init(int width, int height, int levels) override;
    bool Forward(int levels) override;
    bool Inverse(int nLevels) override;
    int GetLevelsTransformed() override { return _levels_transformed; }
    bool SoftThreshold(float threshold, int level) override;
    Pixel* GetData() override { return _buffer; }
    int GetWidth() override { return _width; }
    int GetHeight() override { return _height; }
    int GetPaddedWidth() override { return _paddedWidth; }
    int GetPaddedHeight() override { return _paddedHeight; }

    virtual bool ForwardLevel(int level) = 0;
    virtual bool InverseLevel(int level) = 0;

protected:
    void Free();

    // Spreads row-wise work (the thresholding) over the pool when a dispatcher was given.
    RowRunner _rows;

    Pixel* _buffer = nullptr;
    int _width = 0;
    int _height = 0;
    int _paddedWidth = 0;
    int _paddedHeight = 0;
    int _levels_transformed = 0;
};

// One level of the Cohen-Daubechies-Feauveau 9/7 wavelet (the JPEG 2000 lossy pair) by lifting,
// with symmetric extension at the line ends; all four channels of a pixel at once.
//
// Rows, and strips of columns, are independent lines: with a dispatcher the lines of a level are
// spread over the worker pool (the result does not depend on the split).
template <class Pixel>
class Wavelet_Daub97_Fast : public WaveletBase<Pixel>
{
public:
    Wavelet_Daub97_Fast();
    ~Wavelet_Daub97_Fast() override;

    bool ForwardLevel(int level) override;
    bool InverseLevel(int level) override;

    // Null runs every line on the calling thread. The dispatcher stays the caller's.
    void SetDispatcher(IImgOpWorkDispatch* dispatch);

    // Denoises a picture of the size given to Init (rows of width pixels) into `out`: the same
    // values as filling the buffer from `in` (each value clamped to [-limit, limit], the padding
    // set to `padding`), Forward(levels), SoftThreshold(threshold, -1), Inverse(levels) and
    // copying the picture's part out, with fewer sweeps over memory: the first row sweep loads
    // the picture, each level's detail is shrunk as the inverse first reads it, and the last row
    // sweep writes the picture out. False, leaving `out` untouched, without a buffer, with levels
    // transformed, or for levels the buffer was not made for.
    bool Denoise(const Pixel* in, Pixel* out, int levels, float threshold, const Pixel& padding, float limit);

private:
    bool RunLevel(bool forward, int level, const WaveletFusion* fusion = nullptr);

    IImgOpWorkDispatch* _dispatch = nullptr;
    std::vector<std::unique_ptr<IImgOpWorkUnit>> _units;
    std::vector<IImgOpWorkUnit*> _pointers;
};

}
