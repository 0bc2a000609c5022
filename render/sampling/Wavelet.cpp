#include "render/sampling/Wavelet.h"

#include "core/Assert.h"
#include "render/pipeline/IImgOpWorkDispatch.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Corvane::Render {

namespace {

constexpr float kAlpha = -1.5861343f;
constexpr float kBeta = -0.052980117f;
constexpr float kGamma = 0.8829111f;
constexpr float kDelta = 0.44350687f;
constexpr float kK = 1.1496044f;
constexpr float kInvK = 0.8698644f;

// Column strips this many pixels wide keep a level's column pass inside the cache.
constexpr int kStrip = 16;

// Levels with fewer pixels than this run on the calling thread.
constexpr size_t kPoolPixels = size_t{1} << 18;

// A line of n elements, element i being `span` pixels at base + i x stride (a row: stride 1 and
// span 1; a strip of columns: stride the buffer's row pitch and span the strip width). Rows are
// compiled apart (Row = true) so that their one-pixel elements need no inner loop.
struct Line
{
    __m128* base;
    size_t stride;
    int span;
    __m128* At(int i) const { return base + static_cast<size_t>(i) * stride; }
};

template <bool Row>
inline int SpanOf(const Line& line)
{
    return Row ? 1 : line.span;
}

template <bool Row>
inline __m128* At(const Line& line, int i)
{
    return Row ? line.base + i : line.At(i);
}

// x[i] += c (x[i-1] + x[i+1]) for i = first, first + 2, ... with the symmetric extension at the
// ends (the missing neighbour mirrors the present one).
template <bool Row>
void Lift(const Line& line, int n, int first, float c)
{
    const __m128 k = _mm_set1_ps(c);
    const __m128 k2 = _mm_set1_ps(2.0f * c);
    const int span = SpanOf<Row>(line);
    int i = first;
    if (i == 0) {
        __m128* x = At<Row>(line, 0);
        const __m128* next = At<Row>(line, 1);
        for (int s = 0; s < span; ++s)
            x[s] = _mm_add_ps(x[s], _mm_mul_ps(k2, next[s]));
        i = 2;
    }
    for (; i < n - 1; i += 2) {
        __m128* x = At<Row>(line, i);
        const __m128* prev = At<Row>(line, i - 1);
        const __m128* next = At<Row>(line, i + 1);
        for (int s = 0; s < span; ++s)
            x[s] = _mm_add_ps(x[s], _mm_mul_ps(k, _mm_add_ps(prev[s], next[s])));
    }
    if (i == n - 1) {
        __m128* x = At<Row>(line, i);
        const __m128* prev = At<Row>(line, i - 1);
        for (int s = 0; s < span; ++s)
            x[s] = _mm_add_ps(x[s], _mm_mul_ps(k2, prev[s]));
    }
}

// Copies the scratch line back into the buffer.
template <bool Row>
void CopyBack(const Line& line, int n, const __m128* scratch)
{
    if (Row) {
        std::memcpy(static_cast<void*>(line.base), scratch, sizeof(__m128) * static_cast<size_t>(n));
        return;
    }
    for (int i = 0; i < n; ++i)
        std::memcpy(static_cast<void*>(line.At(i)), scratch + static_cast<size_t>(i) * line.span,
                    sizeof(__m128) * line.span);
}

template <bool Row>
void ForwardLine(const Line& line, int n, __m128* scratch)
{
    Lift<Row>(line, n, 1, kAlpha);
    Lift<Row>(line, n, 0, kBeta);
    Lift<Row>(line, n, 1, kGamma);
    Lift<Row>(line, n, 0, kDelta);
    // Even samples (low pass) to the first half, odd (high pass) to the second.
    const __m128 k = _mm_set1_ps(kK);
    const __m128 invK = _mm_set1_ps(kInvK);
    const int half = n / 2;
    const int span = SpanOf<Row>(line);
    for (int j = 0; j < half; ++j) {
        const __m128* even = At<Row>(line, 2 * j);
        const __m128* odd = At<Row>(line, 2 * j + 1);
        __m128* low = scratch + static_cast<size_t>(j) * span;
        __m128* high = scratch + static_cast<size_t>(half + j) * span;
        for (int s = 0; s < span; ++s) {
            low[s] = _mm_mul_ps(even[s], k);
            high[s] = _mm_mul_ps(odd[s], invK);
        }
    }
    CopyBack<Row>(line, n, scratch);
}

template <bool Row>
void InverseLine(const Line& line, int n, __m128* scratch)
{
    const __m128 k = _mm_set1_ps(kK);
    const __m128 invK = _mm_set1_ps(kInvK);
    const int half = n / 2;
    const int span = SpanOf<Row>(line);
    for (int j = 0; j < half; ++j) {
        const __m128* low = At<Row>(line, j);
        const __m128* high = At<Row>(line, half + j);
        __m128* even = scratch + static_cast<size_t>(2 * j) * span;
        __m128* odd = scratch + static_cast<size_t>(2 * j + 1) * span;
        for (int s = 0; s < span; ++s) {
            even[s] = _mm_mul_ps(low[s], invK);
            odd[s] = _mm_mul_ps(high[s], k);
        }
    }
    CopyBack<Row>(line, n, scratch);
    Lift<Row>(line, n, 0, -kDelta);
    Lift<Row>(line, n, 1, -kGamma);
    Lift<Row>(line, n, 0, -kBeta);
    Lift<Row>(line, n, 1, -kAlpha);
}

// v -> sign(v) max(|v| - t, 0) on each lane, keeping the sign bit.
inline __m128 Shrink(__m128 v, __m128 t)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 magnitude = _mm_max_ps(_mm_sub_ps(_mm_andnot_ps(sign, v), t), _mm_setzero_ps());
    return _mm_or_ps(magnitude, _mm_and_ps(v, sign));
}

// Forward or inverse steps of one level on lines index, index + count, ... of one direction:
// rows of the block, or strips of kStrip columns.
class LevelUnit : public IImgOpWorkUnit
{
public:
    void Run(int, int, IImgOpWorkDispatch*) override
    {
        const int lines = rows ? ny : (nx + kStrip - 1) / kStrip;
        const int length = rows ? nx : ny;
        // Lines come from one shared counter: a paused worker holds back one line only.
        for (int k = next->fetch_add(1, std::memory_order_relaxed); k < lines;
             k = next->fetch_add(1, std::memory_order_relaxed)) {
            const Line line = rows ? Line{base + static_cast<size_t>(k) * pitch, 1, 1}
                                   : Line{base + static_cast<size_t>(k) * kStrip, pitch, std::min(kStrip, nx - k * kStrip)};
            if (rows)
                forward ? ForwardLine<true>(line, length, scratch) : InverseLine<true>(line, length, scratch);
            else
                forward ? ForwardLine<false>(line, length, scratch) : InverseLine<false>(line, length, scratch);
        }
    }

    bool forward = true;
    bool rows = true;
    __m128* base = nullptr;
    size_t pitch = 0;
    int nx = 0;
    int ny = 0;
    std::atomic<int>* next = nullptr;

    // Kept between levels and calls: fresh large blocks on every level cost a page fault per
    // page, and the threads would queue on the kernel's memory-map lock.
    bool Reserve(size_t pixels)
    {
        if (pixels <= capacity)
            return true;
        std::free(scratch);
        scratch = static_cast<__m128*>(std::aligned_alloc(16, sizeof(__m128) * pixels));
        capacity = scratch ? pixels : 0;
        return scratch != nullptr;
    }
    ~LevelUnit() override { std::free(scratch); }

    __m128* scratch = nullptr;
    size_t capacity = 0;
};

} // namespace

template <class Pixel>
WaveletBase<Pixel>::~WaveletBase()
{
    Free();
}

template <class Pixel>
void WaveletBase<Pixel>::Free()
{
    std::free(_buffer);
    _buffer = nullptr;
    _width = _height = _paddedWidth = _paddedHeight = 0;
    _levels_transformed = 0;
}

template <class Pixel>
bool WaveletBase<Pixel>::Init(int width, int height, int levels)
{
    Free();
    if (width < 0 || height < 0 || levels < 0 || levels > 30)
        return false;
    const long long block = 1ll << levels;
    const long long paddedWidth = (width + block - 1) / block * block;
    const long long paddedHeight = (height + block - 1) / block * block;
    if (paddedWidth > INT_MAX || paddedHeight > INT_MAX)
        return false;
    _width = width;
    _height = height;
    _paddedWidth = static_cast<int>(paddedWidth);
    _paddedHeight = static_cast<int>(paddedHeight);
    // Cache-line aligned, and so are the rows from two levels on (the padded width is then a
    // multiple of four pixels): workers on neighbouring column strips never share a line.
    const size_t pixels = static_cast<size_t>(_paddedWidth) * static_cast<size_t>(_paddedHeight);
    if (pixels > (SIZE_MAX - 64) / sizeof(Pixel))
        return false;
    const size_t bytes = pixels * sizeof(Pixel);
    _buffer = static_cast<Pixel*>(std::aligned_alloc(64, std::max<size_t>((bytes + 63) / 64 * 64, 64)));
    _levels_transformed = 0;
    return _buffer != nullptr;
}

template <class Pixel>
bool WaveletBase<Pixel>::Forward(int levels)
{
    CORVANE_ASSERT(_levels_transformed==0, nullptr);
    if (!_buffer)
        return false;
    for (int l = 0; l < levels; ++l)
        ForwardLevel(l);
    _levels_transformed = levels;
    return true;
}

template <class Pixel>
bool WaveletBase<Pixel>::Inverse(int nLevels)
{
    CORVANE_ASSERT(nLevels <= _levels_transformed, nullptr);
    if (!_buffer)
        return false;
    for (int l = nLevels - 1; l >= 0; --l)
        InverseLevel(l);
    _levels_transformed = 0;
    return true;
}

template <class Pixel>
bool WaveletBase<Pixel>::SoftThreshold(float threshold, int level)
{
    if (level >= _levels_transformed || !_buffer)
        return false;
    const int L = _levels_transformed;
    int outerW = _paddedWidth, outerH = _paddedHeight, innerW = _paddedWidth >> L, innerH = _paddedHeight >> L;
    if (level >= 0) {
        outerW = _paddedWidth >> level;
        outerH = _paddedHeight >> level;
        innerW = _paddedWidth >> (level + 1);
        innerH = _paddedHeight >> (level + 1);
    }
    const __m128 t = _mm_set1_ps(threshold);
    _rows.Run(outerH, [&](int y) {
        __m128* row = reinterpret_cast<__m128*>(_buffer) + static_cast<size_t>(y) * _paddedWidth;
        for (int x = y < innerH ? innerW : 0; x < outerW; ++x)
            row[x] = Shrink(row[x], t);
    });
    return true;
}

template <class Pixel>
Wavelet_Daub97_Fast<Pixel>::Wavelet_Daub97_Fast() = default;

template <class Pixel>
Wavelet_Daub97_Fast<Pixel>::~Wavelet_Daub97_Fast() = default;

template <class Pixel>
void Wavelet_Daub97_Fast<Pixel>::SetDispatcher(IImgOpWorkDispatch* dispatch)
{
    _dispatch = dispatch;
    this->_rows.SetDispatcher(dispatch);
    _units.clear();
    const int n = dispatch ? dispatch->GetNumWorkers() : 1;
    for (int i = 0; i < n; ++i)
        _units.emplace_back(new LevelUnit());
}

template <class Pixel>
bool Wavelet_Daub97_Fast<Pixel>::RunLevel(bool forward, int level)
{
    const int nx = this->_paddedWidth >> level;
    const int ny = this->_paddedHeight >> level;
    // Lifting pairs samples: a line of odd length (more levels than Init prepared) is refused.
    if (!this->_buffer || nx < 2 || ny < 2 || (nx & 1) || (ny & 1))
        return false;
    if (_units.empty())
        SetDispatcher(nullptr);
    const size_t scratchPixels = static_cast<size_t>(std::max(nx, ny)) * kStrip;
    std::vector<IImgOpWorkUnit*> units;
    bool allocated = true;
    for (auto& owned : _units) {
        auto* unit = static_cast<LevelUnit*>(owned.get());
        unit->forward = forward;
        unit->base = reinterpret_cast<__m128*>(this->_buffer);
        unit->pitch = static_cast<size_t>(this->_paddedWidth);
        unit->nx = nx;
        unit->ny = ny;
        allocated = unit->Reserve(scratchPixels) && allocated;
        units.push_back(unit);
    }
    std::atomic<int> next{0};
    auto run = [&](bool rows) {
        next.store(0, std::memory_order_relaxed);
        for (IImgOpWorkUnit* unit : units) {
            static_cast<LevelUnit*>(unit)->rows = rows;
            static_cast<LevelUnit*>(unit)->next = &next;
        }
        const int count = static_cast<int>(units.size());
        // A small level is over before the workers would all have woken: on a busy machine each
        // dispatch waits for the last of them to be scheduled, so the coarse levels run here.
        if (static_cast<size_t>(nx) * static_cast<size_t>(ny) < kPoolPixels) {
            units[0]->Run(0, 1, nullptr);
            return;
        }
        if (!_dispatch || !_dispatch->Dispatch(units.data(), count)) {
            for (int i = 0; i < count; ++i)
                units[i]->Run(i, count, nullptr);
        }
    };
    if (allocated) {
        // The inverse undoes the forward steps in reverse order.
        run(forward);
        run(!forward);
    }
    return allocated;
}

template <class Pixel>
bool Wavelet_Daub97_Fast<Pixel>::ForwardLevel(int level)
{
    return RunLevel(true, level);
}

template <class Pixel>
bool Wavelet_Daub97_Fast<Pixel>::InverseLevel(int level)
{
    return RunLevel(false, level);
}

template class WaveletBase<Color4fSSE>;
template class Wavelet_Daub97_Fast<Color4fSSE>;

}
