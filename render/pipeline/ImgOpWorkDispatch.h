#pragma once

#include "render/pipeline/IImgOpWorkDispatch.h"

#include "core/SystemInfo.h"

namespace Corvane::Render {

class ImgOpWorkPool;

// The dispatcher of one pool user. Per-pixel image work (display conversion, tone maps, the
// sampler's test) runs as bands on one process-wide set of worker threads, started with the first
// dispatcher and kept, asleep, for the next once the last has gone (at the process's end too, whose
// exit does not wait for them); the dispatching thread claims bands as they do. Whole
// dispatches from different threads take turns; a dispatch of one unit, or any dispatch when
// CORVANE_THREADED_DISPLAY reads as 0, runs inline on the caller, in band order.
class ImgOpWorkDispatch : public IImgOpWorkDispatch
{
public:
    // The pass value before any SetPass.
    static constexpr int kNoPass = -2147483647;

    ImgOpWorkDispatch();
    ImgOpWorkDispatch(int width, int height);
    ~ImgOpWorkDispatch() override;

    void SetPass(int pass) override { _pass = pass; }
    void SetWorkRect(const Rect2i& rect) override { _workRect = rect; }
    void ResetWorkRect() override { _workRect.Set(0, 0, _width, _height); }
    int GetPass() override { return _pass; }
    int GetWidth() override { return _width; }
    int GetHeight() override { return _height; }
    Rect2i GetWorkRect() override { return _workRect; }
    bool Dispatch(IImgOpWorkUnit** units, int count) override;
    // Dispatch, with the calling thread running `alongside` (as band `count`) first, while the
    // workers start on the units, and then claiming what units are left: for units that share
    // their work out among themselves, where one more thread that starts at once takes a share.
    // `alongside` runs on the caller even when the pool runs the units inline (after them);
    // nothing runs when Dispatch would refuse.
    bool DispatchAlongside(IImgOpWorkUnit** units, int count, IImgOpWorkUnit* alongside);
    int GetNumWorkers() override;
    int GetNumProcessorPackages() override;
    void GetBand(int index, int& stride, int& firstRow, int& endRow) override;

    // Logical processors less one (the dispatching thread), at least 1.
    static int WorkerCountFor(const ProcessorInfo& info);
    // False when the variable is set and its decimal reading is 0.
    static bool ThreadedFromEnvironment();
    // Whether a pool with worker threads exists now (it may have no users).
    static bool PoolHasThreads();

private:
    ImgOpWorkPool* _pool;
    int _pass = kNoPass;
    int _width = 0;
    int _height = 0;
    Rect2i _workRect;
    int _bandCount = 0;
};

}
