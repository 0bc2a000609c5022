/*
 * Pixel loops that refresh, gamma-correct and convert a float image to bytes, split among workers
 * so that no two units of a dispatch write the same row. The refresh and gamma units derive their
 * rows from index and count alone, while the byte converter asks the dispatcher for a contiguous
 * band. Conversion quantises each channel to 16 bits, looks the byte up in the server's table and
 * places it by byte format. Units hold only their configuration, which must be set before the
 * dispatch and stay unchanged during it.
 */
#include "render/pipeline/ImageWorkUnits.h"

#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "render/sampling/ToneMapWorkers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Corvane::Render {

namespace {

// Offsets of R, G, B, A inside a pixel per byte format; -1 where there is no alpha.
constexpr int kOffsets[6][4] = {
    {0, 1, 2, -1}, {2, 1, 0, -1}, {0, 1, 2, 3}, {2, 1, 0, 3}, {3, 2, 1, 0}, {1, 2, 3, 0},
};

// The four channels quantised to 16 bits (c x 65535 clamped to [0, 65535], truncated); NaN gives
// 0. Branch-free: rendered values straddle 1.0, where a branch would mispredict on every channel.
inline void Quantise(const Color4fSSE& p, int32_t q[4])
{
#if defined(__SSE2__)
    // The scale is also the upper limit, so the table needs 65536 entries. For example 0.5 becomes
    // 32767, 1.5 becomes 65535 and -0.2 becomes 0.
    const __m128 scale = _mm_set1_ps(65535.0f);
    __m128 v = _mm_mul_ps(_mm_load_ps(&p.r), scale);
    v = _mm_max_ps(v, _mm_setzero_ps()); // a NaN in the first operand gives the second
    v = _mm_min_ps(v, scale);
    // Clamping has to come first: a float beyond the int32 range converts to INT_MIN here, which
    // would index far before the table.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_cvttps_epi32(v));
#else
    const float c[4] = {p.r, p.g, p.b, p.a};
    for (int i = 0; i < 4; ++i) {
        const float v = c[i] * 65535.0f;
        // A NaN fails v > 0 and so ends as 0, matching the SSE branch.
        q[i] = v > 0.0f ? (v < 65535.0f ? static_cast<int32_t>(v) : 65535) : 0;
    }
#endif
}

// The offsets are template arguments so that the channel order and the alpha test cost nothing per
// pixel. Columns between steps are not written.
template <int R, int G, int B, int A>
void ConvertRow(const Color4fSSE* src, uint8_t* dst, int width, int step, const uint8_t* table)
{
    constexpr int bytes = A < 0 ? 3 : 4;
    int32_t q[4];
    for (int x = 0; x < width; x += step) {
        Quantise(src[x], q);
        // Both row pointers stay at column 0: with step 4 and 3 bytes per pixel, columns 0, 4 and
        // 8 land at bytes 0, 12 and 24.
        uint8_t* out = dst + static_cast<size_t>(x) * bytes;
        out[R] = table[q[0]];
        out[G] = table[q[1]];
        out[B] = table[q[2]];
        if constexpr (A >= 0)
            out[A] = table[q[3]];
    }
}

using RowConverter = void (*)(const Color4fSSE*, uint8_t*, int, int, const uint8_t*);

// Indexed by the same byte format as kOffsets, so the two tables must keep the same order.
constexpr RowConverter kRowConverters[6] = {
    ConvertRow<0, 1, 2, -1>, ConvertRow<2, 1, 0, -1>, ConvertRow<0, 1, 2, 3>,
    ConvertRow<2, 1, 0, 3>,  ConvertRow<3, 2, 1, 0>,  ConvertRow<1, 2, 3, 0>,
};

} // namespace

#if defined(__x86_64__)
namespace {

// Four pixels a division where the processor has 512-bit registers: the same IEEE divisions as
// the four-wide loop below, which takes the pixels past the last four.
[[gnu::target("avx512f")]] size_t NormalizeByAlphaWide(const Color4fSSE* source, Color4fSSE* destination, size_t count)
{
    const __m512 one = _mm512_set1_ps(1.0f);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Unaligned load, because the pixels need only 16-byte alignment for the four-wide loop,
        // not 64.
        const __m512 p = _mm512_loadu_ps(&source[i].r);
        // The shuffle works within each 128-bit lane, so each pixel is divided by its own alpha.
        const __m512 a = _mm512_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
        const __m512 d = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_EQ_OQ), a, one);
        _mm512_storeu_ps(&destination[i].r, _mm512_div_ps(p, d));
    }
    // A multiple of 4: for 10 pixels it returns 8 and leaves 2 to the caller.
    return i;
}

} // namespace
#endif

// Source and destination may be the same array, since pixels are loaded before their results are
// stored. (0.5, 1, 0.25, 2) becomes (0.25, 0.5, 0.125, 1); a pixel with alpha 0 keeps its colour.
void NormalizeByAlpha(const Color4fSSE* source, Color4fSSE* destination, size_t count)
{
#if defined(__x86_64__)
    // The wide version must stay behind this test, as its instructions fault on a processor
    // without them.
    if (HasWideVectors()) {
        const size_t done = NormalizeByAlphaWide(source, destination, count);
        source += done;
        destination += done;
        count -= done;
    }
#endif
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    for (size_t i = 0; i < count; ++i) {
        const __m128 p = _mm_load_ps(&source[i].r);
        const __m128 a = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 empty = _mm_cmpeq_ps(a, zero);
        // A select by mask: 1 where alpha equals zero, alpha itself elsewhere, so no division by
        // zero occurs.
        const __m128 d = _mm_or_ps(_mm_and_ps(empty, one), _mm_andnot_ps(empty, a));
        _mm_store_ps(&destination[i].r, _mm_div_ps(p, d));
    }
#else
    for (size_t i = 0; i < count; ++i) {
        const Color4fSSE p = source[i];
        const float d = p.a == 0.0f ? 1.0f : p.a;
        destination[i] = Color4fSSE(p.r / d, p.g / d, p.b / d, p.a / d);
    }
#endif
}

int BytesPerPixel(int byteFormat)
{
    if (byteFormat < 0 || byteFormat > 5)
        return 0;
    return kOffsets[byteFormat][3] < 0 ? 3 : 4;
}

int ByteOffset(int byteFormat, int channel)
{
    if (byteFormat < 0 || byteFormat > 5 || channel < 0 || channel > 3)
        return -1;
    return kOffsets[byteFormat][channel];
}

size_t RowPitch(int width, int bytesPerPixel, size_t rowAlignment)
{
    const size_t used = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(bytesPerPixel);
    const size_t align = std::max<size_t>(rowAlignment, 1);
    // Works for alignments that are not powers of two as well. Five pixels of 3 bytes at alignment
    // 4 use 15 bytes and give a pitch of 16.
    return (used + align - 1) / align * align;
}

void WorkUnitScaleImage::_Refresh(const Color4fSSE* src, Color4fSSE* dst, size_t count) const
{
    // Normalising takes precedence: factor is ignored when it is on.
    if (normalize) {
        NormalizeByAlpha(src, dst, count);
    } else if (factor == 1.0f) {
        std::memcpy(dst, src, count * sizeof(Color4fSSE));
    } else {
        for (size_t x = 0; x < count; ++x) {
            const Color4fSSE p = src[x];
            dst[x] = Color4fSSE(p.r * factor, p.g * factor, p.b * factor, p.a * factor);
        }
    }
}

void WorkUnitScaleImage::Run(int index, int count, IImgOpWorkDispatch*)
{
    const size_t w = static_cast<size_t>(width);
    const int d = std::max(blockSize, 1);
    if (d == 1) {
        // With 3 units, unit 1 takes rows 1, 4, 7 and so on.
        for (int y = index; y < height; y += count)
            _Refresh(source + static_cast<size_t>(y) * w, destination + static_cast<size_t>(y) * w, w);
        return;
    }
    // The rest of a block still holds the frame before the restart: only the corner is read,
    // and its value fills the block, rows below by copies of the block's first row.
    // In 64 bits: the block of a very coarse pass is up to 2^30 wide.
    const size_t step = static_cast<size_t>(d);
    const long long rows = height;
    // With d = 4 and 3 units, unit 1 starts blocks at rows 4, 16 and 28. With d = 2^30, unit 2
    // would start at 2^31, past the range of int.
    for (long long by = static_cast<long long>(index) * d; by < rows; by += static_cast<long long>(count) * d) {
        const Color4fSSE* src = source + static_cast<size_t>(by) * w;
        Color4fSSE* dst = destination + static_cast<size_t>(by) * w;
        for (size_t bx = 0; bx < w; bx += step) {
            _Refresh(src + bx, dst + bx, 1);
            // Copies the refreshed corner, not the source. The limit clips the last block: at
            // width 10 and d = 4 it fills only column 9 from column 8.
            for (size_t x = bx + 1; x < std::min(bx + step, w); ++x)
                dst[x] = dst[bx];
        }
        // Must follow the column loop, since it copies the block's finished first row.
        for (long long y = by + 1; y < std::min(by + d, rows); ++y)
            std::memcpy(destination + static_cast<size_t>(y) * w, dst, w * sizeof(Color4fSSE));
    }
}

void WorkUnitGammaImage::Run(int index, int count, IImgOpWorkDispatch*)
{
    const size_t w = static_cast<size_t>(width);
    for (int y = index; y < height; y += count) {
        const Color4fSSE* src = source + static_cast<size_t>(y) * w;
        Color4fSSE* dst = destination + static_cast<size_t>(y) * w;
        if (power == 1.0f) {
            std::memcpy(dst, src, w * sizeof(Color4fSSE));
            continue;
        }
        for (size_t x = 0; x < w; ++x) {
            const Color4fSSE p = src[x];
            // A power other than 1 leaves alpha untouched, so coverage is not bent along with the
            // colour.
            dst[x] = Color4fSSE(std::pow(p.r, power), std::pow(p.g, power), std::pow(p.b, power), p.a);
        }
    }
}

void WorkUnitSRGBConverter::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    // Checked before the format indexes the converter table; the destination is left as it was.
    if (byteFormat < 0 || byteFormat > 5)
        return;
    const int width = server->GetWidth();
    const int height = server->GetHeight();
    const size_t pitch = RowPitch(width, BytesPerPixel(byteFormat), rowAlignment);
    int stride = 1, first = 0, end = 0;
    // The band depends on the dispatcher's height, pass and current band count, so the pass must
    // be set there before dispatching and this call made only from a running unit.
    dispatch->GetBand(index, stride, first, end);
    const RowConverter convert = kRowConverters[byteFormat];
    const uint8_t* table = server->GetConversionTable();
    // At height 10, stride 4 and 2 bands, unit 0 converts rows 0 and 4 and unit 1 row 8, though
    // its band ends at 12. Source rows are packed; destination rows are a pitch apart.
    for (int y = first; y < end && y < height; y += stride)
        convert(source + static_cast<size_t>(y) * width, destination + static_cast<size_t>(y) * pitch, width, stride, table);
}

}
