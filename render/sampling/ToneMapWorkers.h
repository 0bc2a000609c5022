#pragma once

#include "core/Assert.h"
#include "render/pipeline/IImgOpWorkDispatch.h"
#include "render/pipeline/ImgOpWorkDispatch.h"
#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace Corvane::Render {

// A tone map's share of the worker pool for one session: its dispatcher and one unit of type U
// per worker, made once per session and reconfigured before every run.
template <class U>
class ToneMapWorkers
{
public:
    // Drops what a previous session made. A missing dispatcher is reported; the tone map then has
    // no units and Run does nothing.
    bool Start(int width, int height) { return StartEmpty(width, height) && MakeUnits(); }

    // A dispatcher without units, for units of a class chosen later.
    bool StartEmpty(int width, int height)
    {
        Stop();
        IImgOpWorkDispatch* _pImgOpWorkDispatcher = CreateImgOpWorkDispatch(width, height);
        CORVANE_ASSERT(_pImgOpWorkDispatcher, nullptr);
        _dispatch.reset(_pImgOpWorkDispatcher);
        return _pImgOpWorkDispatcher != nullptr;
    }

    void DropUnits()
    {
        _units.clear();
        _pointers.clear();
    }

    // Remakes the units on the current dispatcher with `make` (a tone map whose unit class
    // changed); false, leaving none, when one cannot be made.
    template <class Make>
    bool MakeUnits(Make make)
    {
        _units.clear();
        _pointers.clear();
        if (!_dispatch)
            return false;
        const int n = _dispatch->GetNumWorkers();
        for (int i = 0; i < n; ++i) {
            U* unit = make();
            if (!unit) {
                _units.clear();
                _pointers.clear();
                return false;
            }
            _units.emplace_back(unit);
            _pointers.push_back(unit);
        }
        return n > 0;
    }
    bool MakeUnits()
    {
        return MakeUnits([]() -> U* { return new (std::nothrow) U(); });
    }

    void Stop()
    {
        _units.clear();
        _pointers.clear();
        _dispatch.reset();
    }

    // The pass that the units' bands follow; nothing without a dispatcher.
    void SetPass(int pass)
    {
        if (_dispatch)
            _dispatch->SetPass(pass);
    }

    bool Ready() const { return _dispatch && !_units.empty(); }
    IImgOpWorkDispatch* Dispatch() const { return _dispatch.get(); }
    int Count() const { return static_cast<int>(_units.size()); }
    U& Unit(int i) { return *_units[static_cast<size_t>(i)]; }
    std::vector<std::unique_ptr<U>>& Units() { return _units; }

    bool Run()
    {
        if (!Ready())
            return false;
        return _dispatch->Dispatch(_pointers.data(), Count());
    }

    // Run, with the calling thread running `alongside` as well (units that share their work out
    // among themselves): on the pool's own dispatcher at the same time as the units, on any
    // other after them.
    bool RunAlongside(IImgOpWorkUnit& alongside)
    {
        if (!Ready())
            return false;
        if (auto* pool = dynamic_cast<ImgOpWorkDispatch*>(_dispatch.get()))
            return pool->DispatchAlongside(_pointers.data(), Count(), &alongside);
        if (!_dispatch->Dispatch(_pointers.data(), Count()))
            return false;
        alongside.Run(Count(), Count(), _dispatch.get());
        return true;
    }

private:
    std::unique_ptr<IImgOpWorkDispatch> _dispatch;
    std::vector<std::unique_ptr<U>> _units;
    std::vector<IImgOpWorkUnit*> _pointers;
};

// Calls f(pixelIndex, x, y) for the pixels of band `index` that the pass renders: rows and
// columns on the pass stride, rows below the band's end and the height.
template <class F>
void ForBandPixels(IImgOpWorkDispatch* dispatch, int index, F&& f)
{
    const int width = dispatch->GetWidth();
    const int height = dispatch->GetHeight();
    int stride = 1, first = 0, end = 0;
    dispatch->GetBand(index, stride, first, end);
    for (int y = first; y < end && y < height; y += stride) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; x += stride)
            f(row + static_cast<size_t>(x), x, y);
    }
}

// Whether the 16-lane (AVX-512) paths of the tone maps may run; the processor's features are read
// first, as a static initialiser may run before the runtime has read them.
inline bool HasWideVectors()
{
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return wide;
}

// The upper bound of a parameter that has no natural one.
inline constexpr float kLarge = 1e15f;

// Luminance of linear RGB.
inline float Luminance(float r, float g, float b) { return 0.212671f * r + 0.71516f * g + 0.072169f * b; }

// A channel clamped to [0, 1e30]; NaN counts as 0.
inline float ClampChannel(float v) { return v > 0.0f ? (v < 1e30f ? v : 1e30f) : 0.0f; }

inline float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// A tone map with a parameter block and one set of units on the pool, made per session: the
// session, pass and shutdown steps every such tone map shares.
template <class T, class U>
class ToneMapOnPool : public ToneMapNamed<T>
{
public:
    ~ToneMapOnPool() override { _workers.Stop(); }

    void InitSession(int width, int height) override
    {
        Shutdown();
        _workers.Start(width, height);
    }
    void InitPass(int pass, double, double) override { _workers.SetPass(pass); }
    void Shutdown() override { _workers.Stop(); }
    ParamBlock* Parameters() override { return &_params; }

protected:
    ParamBlock _params;
    ToneMapWorkers<U> _workers;
};

}
