#pragma once

#include "core/Rect2.h"

namespace Corvane::Render {

class IImgOpWorkDispatch;

// One band's share of an image operation. A user makes one unit per worker, configures them all
// alike before each operation and hands them to its dispatcher.
class IImgOpWorkUnit
{
public:
    virtual ~IImgOpWorkUnit() = default;
    // Processes band `index` of `count`. Units over interleaved rows take index as the first row
    // and count as the row step; units over contiguous rows ask the dispatcher's GetBand.
    virtual void Run(int index, int count, IImgOpWorkDispatch* dispatch) = 0;
};

// A user's handle on the process-wide worker pool, for one image size. The pool starts with the
// first dispatcher and is kept for later ones once the last has gone.
class IImgOpWorkDispatch
{
public:
    virtual ~IImgOpWorkDispatch() = default;
    // The pass that GetBand aligns bands to: a pass p < 0 renders every 2^-p-th row and column.
    virtual void SetPass(int pass) = 0;
    virtual void SetWorkRect(const Rect2i& rect) = 0;
    // (0, 0, width, height).
    virtual void ResetWorkRect() = 0;
    virtual int GetPass() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual Rect2i GetWorkRect() = 0;
    // Runs unit b on band b for b = 0 .. count - 1 and returns when all have run. False, running
    // nothing, for more units than workers, and for a dispatch made from inside a running unit.
    virtual bool Dispatch(IImgOpWorkUnit** units, int count) = 0;
    // The number of units a user creates.
    virtual int GetNumWorkers() = 0;
    virtual int GetNumProcessorPackages() = 0;
    // The rows [firstRow, endRow) of band `index` of the dispatch in progress, both multiples of
    // the pass stride. endRow may pass the height when the height is not a multiple of the
    // stride: units stop at the height.
    virtual void GetBand(int index, int& stride, int& firstRow, int& endRow) = 0;
};

// A dispatcher for an image of this size; null when memory runs out. Delete it to release it.
IImgOpWorkDispatch* CreateImgOpWorkDispatch(int width, int height);

// The pixel step of a pass: 2^-pass below 0 (at most 2^30), else 1.
int GetPassStride(int pass);

// What GetBand answers for band `index` of `bandCount` bands of `height` rows in pass `pass`,
// outside a dispatch as well (work that hands rows out across bands needs every band's rows ahead).
void GetBandRows(int height, int bandCount, int pass, int index, int& stride, int& firstRow, int& endRow);

}
