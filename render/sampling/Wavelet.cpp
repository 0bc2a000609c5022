#include "render/sampling/Wavelet.h"

#include "core/Assert.h"
#include "render/pipeline/IImgOpWorkDispatch.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <sys/mman.h>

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
constexpr int kStrip = 32;

// The size of a huge page, the alignment of buffers large enough to be worth one.
constexpr size_t kHugePage = size_t{2} << 20;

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

// One lifting step on element j alone (nothing outside 0..n-1), with the same operations as a
// whole-line step would give it: the missing neighbour at an end mirrors the present one.
template <bool Row>
inline void LiftAt(const Line& line, int n, int j, __m128 k, __m128 k2)
{
    if (j < 0 || j >= n)
        return;
    const int span = SpanOf<Row>(line);
    __m128* x = At<Row>(line, j);
    if (j == 0) {
        const __m128* next = At<Row>(line, 1);
        for (int s = 0; s < span; ++s)
            x[s] = _mm_add_ps(x[s], _mm_mul_ps(k2, next[s]));
    } else if (j == n - 1) {
        const __m128* prev = At<Row>(line, j - 1);
        for (int s = 0; s < span; ++s)
            x[s] = _mm_add_ps(x[s], _mm_mul_ps(k2, prev[s]));
    } else {
        const __m128* prev = At<Row>(line, j - 1);
        const __m128* next = At<Row>(line, j + 1);
        for (int s = 0; s < span; ++s)
            x[s] = _mm_add_ps(x[s], _mm_mul_ps(k, _mm_add_ps(prev[s], next[s])));
    }
}

// The four lifting steps in one sweep: step t does the first step at t, the second at t - 1, the
// third at t - 2 and the fourth at t - 3, each of which needs only what the steps before it have
// finished, so every element sees exactly the operations of four whole-line steps while the
// sweep's few lines stay in the cache. Element j is final after step j + 2 (the third step's
// parity) or j + 3 (the fourth's), and goes to `done` then.
template <bool Row, class Done>
inline void LiftSweep(const Line& line, int n, int first, const float (&c)[4], Done&& done)
{
    const __m128 k[4] = {_mm_set1_ps(c[0]), _mm_set1_ps(c[1]), _mm_set1_ps(c[2]), _mm_set1_ps(c[3])};
    const __m128 k2[4] = {_mm_set1_ps(2.0f * c[0]), _mm_set1_ps(2.0f * c[1]), _mm_set1_ps(2.0f * c[2]),
                          _mm_set1_ps(2.0f * c[3])};
    for (int t = first; t <= n + 2; t += 2) {
        LiftAt<Row>(line, n, t, k[0], k2[0]);
        LiftAt<Row>(line, n, t - 1, k[1], k2[1]);
        LiftAt<Row>(line, n, t - 2, k[2], k2[2]);
        if (t - 2 >= 0 && t - 2 < n)
            done(t - 2);
        LiftAt<Row>(line, n, t - 3, k[3], k2[3]);
        if (t - 3 >= 0 && t - 3 < n)
            done(t - 3);
    }
}

template <bool Row>
void ForwardLine(const Line& line, int n, __m128* scratch)
{
    static constexpr float kSteps[4] = {kAlpha, kBeta, kGamma, kDelta};
    // Even samples (low pass) to the first half, odd (high pass) to the second.
    const __m128 k = _mm_set1_ps(kK);
    const __m128 invK = _mm_set1_ps(kInvK);
    const int half = n / 2;
    const int span = SpanOf<Row>(line);
    LiftSweep<Row>(line, n, 1, kSteps, [&](int j) {
        const __m128* from = At<Row>(line, j);
        if (j & 1) {
            __m128* high = scratch + static_cast<size_t>(half + j / 2) * span;
            for (int s = 0; s < span; ++s)
                high[s] = _mm_mul_ps(from[s], invK);
        } else {
            __m128* low = scratch + static_cast<size_t>(j / 2) * span;
            for (int s = 0; s < span; ++s)
                low[s] = _mm_mul_ps(from[s], k);
        }
    });
    CopyBack<Row>(line, n, scratch);
}

// v -> sign(v) max(|v| - t, 0) on each lane, keeping the sign bit.
inline __m128 Shrink(__m128 v, __m128 t)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 magnitude = _mm_max_ps(_mm_sub_ps(_mm_andnot_ps(sign, v), t), _mm_setzero_ps());
    return _mm_or_ps(magnitude, _mm_and_ps(v, sign));
}

// The detail that an inverse line shrinks as it reads it: every high-pass element, and the
// low-pass elements of the span's pixels from `lowFrom` on (the columns right of the block's
// middle). No shrinking without `on`.
struct LineShrink
{
    bool on = false;
    int lowFrom = 0;
    __m128 threshold = _mm_setzero_ps();
};

template <bool Row>
void InverseLine(const Line& line, int n, __m128* scratch, const LineShrink& shrink = {})
{
    const __m128 k = _mm_set1_ps(kK);
    const __m128 invK = _mm_set1_ps(kInvK);
    const int half = n / 2;
    const int span = SpanOf<Row>(line);
    if (shrink.on) {
        const __m128 t = shrink.threshold;
        const int lowFrom = std::min(shrink.lowFrom, span);
        for (int j = 0; j < half; ++j) {
            const __m128* low = At<Row>(line, j);
            const __m128* high = At<Row>(line, half + j);
            __m128* even = scratch + static_cast<size_t>(2 * j) * span;
            __m128* odd = scratch + static_cast<size_t>(2 * j + 1) * span;
            for (int s = 0; s < lowFrom; ++s)
                even[s] = _mm_mul_ps(low[s], invK);
            for (int s = lowFrom; s < span; ++s)
                even[s] = _mm_mul_ps(Shrink(low[s], t), invK);
            for (int s = 0; s < span; ++s)
                odd[s] = _mm_mul_ps(Shrink(high[s], t), k);
        }
    } else {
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
    }
    // Lifted in the scratch, each element going to the line once final.
    static constexpr float kSteps[4] = {-kDelta, -kGamma, -kBeta, -kAlpha};
    const Line work{scratch, static_cast<size_t>(span), span};
    LiftSweep<Row>(work, n, 0, kSteps, [&](int j) {
        std::memcpy(static_cast<void*>(At<Row>(line, j)), At<Row>(work, j), sizeof(__m128) * static_cast<size_t>(span));
    });
}

} // namespace

// What a denoising run does besides the transform: the picture that the first row sweep loads,
// the picture that the last row sweep writes, and the threshold of the detail.
struct WaveletFusion
{
    const __m128* in = nullptr;
    __m128* out = nullptr;
    int width = 0;
    int height = 0;
    __m128 padding = _mm_setzero_ps();
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    __m128 threshold = _mm_setzero_ps();
};

namespace {

// Forward or inverse steps of one level on lines index, index + count, ... of one direction:
// rows of the block, or strips of kStrip columns. With a fusion (a denoising run) level 0's
// forward rows are loaded from its picture first, every inverse column strip shrinks the detail
// it reads, and level 0's inverse rows go to its picture last.
class LevelUnit : public IImgOpWorkUnit
{
public:
    void Run(int, int, IImgOpWorkDispatch*) override
    {
        const int lines = rows ? ny : (nx + kStrip - 1) / kStrip;
        const int length = rows ? nx : ny;
        const bool load = fusion && rows && forward && level == 0;
        const bool store = fusion && rows && !forward && level == 0;
        // Lines come from one shared counter: a paused worker holds back one line only.
        for (int k = next->fetch_add(1, std::memory_order_relaxed); k < lines;
             k = next->fetch_add(1, std::memory_order_relaxed)) {
            const Line line = rows ? Line{base + static_cast<size_t>(k) * pitch, 1, 1}
                                   : Line{base + static_cast<size_t>(k) * kStrip, pitch, std::min(kStrip, nx - k * kStrip)};
            if (rows) {
                if (load)
                    Load(line.base, k);
                forward ? ForwardLine<true>(line, length, scratch) : InverseLine<true>(line, length, scratch);
                if (store && k < fusion->height)
                    std::memcpy(static_cast<void*>(fusion->out + static_cast<size_t>(k) * fusion->width), line.base,
                                sizeof(__m128) * static_cast<size_t>(fusion->width));
            } else if (forward) {
                ForwardLine<false>(line, length, scratch);
            } else {
                LineShrink shrink;
                if (fusion) {
                    shrink.on = true;
                    shrink.lowFrom = std::max(0, nx / 2 - k * kStrip);
                    shrink.threshold = fusion->threshold;
                }
                InverseLine<false>(line, length, scratch, shrink);
            }
        }
    }

    // Row y of the padded buffer from the picture, each value clamped, the rest padding.
    void Load(__m128* row, int y) const
    {
        int x = 0;
        if (y < fusion->height) {
            const __m128* from = fusion->in + static_cast<size_t>(y) * fusion->width;
            for (; x < fusion->width; ++x)
                row[x] = _mm_min_ps(_mm_max_ps(_mm_load_ps(reinterpret_cast<const float*>(from + x)), fusion->low),
                                    fusion->high);
        }
        for (; x < nx; ++x)
            row[x] = fusion->padding;
    }

    bool forward = true;
    bool rows = true;
    __m128* base = nullptr;
    size_t pitch = 0;
    int nx = 0;
    int ny = 0;
    int level = 0;
    const WaveletFusion* fusion = nullptr;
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
    // A column pass steps a whole row pitch from pixel to pixel, a new small page each time: on
    // huge pages (where the system grants them) the address translations stay cached.
    const size_t align = bytes >= kHugePage ? kHugePage : 64;
    if (bytes > SIZE_MAX - align)
        return false;
    const size_t rounded = std::max<size_t>((bytes + align - 1) / align * align, align);
    _buffer = static_cast<Pixel*>(std::aligned_alloc(align, rounded));
    if (_buffer && align == kHugePage)
        madvise(_buffer, rounded, MADV_HUGEPAGE);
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
    _pointers.clear();
    const int n = dispatch ? dispatch->GetNumWorkers() : 1;
    for (int i = 0; i < n; ++i) {
        _units.emplace_back(new LevelUnit());
        _pointers.push_back(_units.back().get());
    }
}

template <class Pixel>
bool Wavelet_Daub97_Fast<Pixel>::RunLevel(bool forward, int level, const WaveletFusion* fusion)
{
    const int nx = this->_paddedWidth >> level;
    const int ny = this->_paddedHeight >> level;
    // Lifting pairs samples: a line of odd length (more levels than Init prepared) is refused.
    if (!this->_buffer || nx < 2 || ny < 2 || (nx & 1) || (ny & 1))
        return false;
    if (_units.empty())
        SetDispatcher(nullptr);
    const size_t scratchPixels = static_cast<size_t>(std::max(nx, ny)) * kStrip;
    bool allocated = true;
    for (IImgOpWorkUnit* owned : _pointers) {
        auto* unit = static_cast<LevelUnit*>(owned);
        unit->forward = forward;
        unit->base = reinterpret_cast<__m128*>(this->_buffer);
        unit->pitch = static_cast<size_t>(this->_paddedWidth);
        unit->nx = nx;
        unit->ny = ny;
        unit->level = level;
        unit->fusion = fusion;
        allocated = unit->Reserve(scratchPixels) && allocated;
    }
    std::atomic<int> next{0};
    auto run = [&](bool rows) {
        next.store(0, std::memory_order_relaxed);
        for (IImgOpWorkUnit* unit : _pointers) {
            static_cast<LevelUnit*>(unit)->rows = rows;
            static_cast<LevelUnit*>(unit)->next = &next;
        }
        const int count = static_cast<int>(_pointers.size());
        // A small level is over before the workers would all have woken: on a busy machine each
        // dispatch waits for the last of them to be scheduled, so the coarse levels run here.
        if (static_cast<size_t>(nx) * static_cast<size_t>(ny) < kPoolPixels) {
            _pointers[0]->Run(0, 1, nullptr);
            return;
        }
        if (!_dispatch || !_dispatch->Dispatch(_pointers.data(), count)) {
            for (int i = 0; i < count; ++i)
                _pointers[static_cast<size_t>(i)]->Run(i, count, nullptr);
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
bool Wavelet_Daub97_Fast<Pixel>::Denoise(const Pixel* in, Pixel* out, int levels, float threshold,
                                         const Pixel& padding, float limit)
{
    CORVANE_ASSERT(this->_levels_transformed==0, nullptr);
    if (!this->_buffer || levels < 1 || this->_levels_transformed != 0)
        return false;
    // Every level must be one the buffer was made for, and the scratch of the largest must be
    // there, before the picture is touched.
    for (int l = 0; l < levels; ++l) {
        const int nx = this->_paddedWidth >> l;
        const int ny = this->_paddedHeight >> l;
        if (nx < 2 || ny < 2 || (nx & 1) || (ny & 1))
            return false;
    }
    if (_units.empty())
        SetDispatcher(nullptr);
    const size_t scratchPixels = static_cast<size_t>(std::max(this->_paddedWidth, this->_paddedHeight)) * kStrip;
    for (IImgOpWorkUnit* unit : _pointers) {
        if (!static_cast<LevelUnit*>(unit)->Reserve(scratchPixels))
            return false;
    }
    WaveletFusion fusion;
    fusion.in = reinterpret_cast<const __m128*>(in);
    fusion.out = reinterpret_cast<__m128*>(out);
    fusion.width = this->_width;
    fusion.height = this->_height;
    fusion.padding = _mm_loadu_ps(reinterpret_cast<const float*>(&padding));
    fusion.low = _mm_set1_ps(-limit);
    fusion.high = _mm_set1_ps(limit);
    fusion.threshold = _mm_set1_ps(threshold);
    for (int l = 0; l < levels; ++l)
        RunLevel(true, l, &fusion);
    for (int l = levels - 1; l >= 0; --l)
        RunLevel(false, l, &fusion);
    return true;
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
