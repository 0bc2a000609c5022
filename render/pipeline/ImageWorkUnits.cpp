#include "render/pipeline/ImageWorkUnits.h"

#include "render/pipeline/FrameBufferDisplayDataServer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Corvane::Render {

namespace {

// Offsets of R, G, B, A inside a pixel per byte format; -1 where there is no alpha.
constexpr int kOffsets[6][4] = {
    {0, 1, 2, -1}, {2, 1, 0, -1}, {0, 1, 2, 3}, {2, 1, 0, 3}, {3, 2, 1, 0}, {1, 2, 3, 0},
};

// A linear value quantised to 16 bits; NaN and negatives give 0.
inline int Quantise(float c)
{
    const float v = c * 65535.0f;
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return static_cast<int>(v);
}

template <int R, int G, int B, int A>
void ConvertRow(const Color4fSSE* src, uint8_t* dst, int width, int step, const uint8_t* table)
{
    constexpr int bytes = A < 0 ? 3 : 4;
    for (int x = 0; x < width; x += step) {
        const Color4fSSE& p = src[x];
        uint8_t* out = dst + static_cast<size_t>(x) * bytes;
        out[R] = table[Quantise(p.r)];
        out[G] = table[Quantise(p.g)];
        out[B] = table[Quantise(p.b)];
        if constexpr (A >= 0)
            out[A] = table[Quantise(p.a)];
    }
}

using RowConverter = void (*)(const Color4fSSE*, uint8_t*, int, int, const uint8_t*);

constexpr RowConverter kRowConverters[6] = {
    ConvertRow<0, 1, 2, -1>, ConvertRow<2, 1, 0, -1>, ConvertRow<0, 1, 2, 3>,
    ConvertRow<2, 1, 0, 3>,  ConvertRow<3, 2, 1, 0>,  ConvertRow<1, 2, 3, 0>,
};

} // namespace

int BytesPerPixel(int byteFormat)
{
    if (byteFormat < 0 || byteFormat > 5)
        return 0;
    return kOffsets[byteFormat][3] < 0 ? 3 : 4;
}

size_t RowPitch(int width, int bytesPerPixel, size_t rowAlignment)
{
    const size_t used = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(bytesPerPixel);
    const size_t align = std::max<size_t>(rowAlignment, 1);
    return (used + align - 1) / align * align;
}

void WorkUnitScaleImage::Run(int index, int count, IImgOpWorkDispatch*)
{
    const size_t w = static_cast<size_t>(width);
    for (int y = index; y < height; y += count) {
        const Color4fSSE* src = source + static_cast<size_t>(y) * w;
        Color4fSSE* dst = destination + static_cast<size_t>(y) * w;
        if (normalize) {
            for (size_t x = 0; x < w; ++x) {
                const Color4fSSE p = src[x];
                const float d = p.a == 0.0f ? 1.0f : p.a;
                dst[x] = Color4fSSE(p.r / d, p.g / d, p.b / d, p.a / d);
            }
        } else if (factor == 1.0f) {
            std::memcpy(dst, src, w * sizeof(Color4fSSE));
        } else {
            for (size_t x = 0; x < w; ++x) {
                const Color4fSSE p = src[x];
                dst[x] = Color4fSSE(p.r * factor, p.g * factor, p.b * factor, p.a * factor);
            }
        }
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
            dst[x] = Color4fSSE(std::pow(p.r, power), std::pow(p.g, power), std::pow(p.b, power), p.a);
        }
    }
}

void WorkUnitSRGBConverter::Run(int index, int, IImgOpWorkDispatch* dispatch)
{
    if (byteFormat < 0 || byteFormat > 5)
        return;
    const int width = server->GetWidth();
    const int height = server->GetHeight();
    const size_t pitch = RowPitch(width, BytesPerPixel(byteFormat), rowAlignment);
    int stride = 1, first = 0, end = 0;
    dispatch->GetBand(index, stride, first, end);
    const RowConverter convert = kRowConverters[byteFormat];
    const uint8_t* table = server->GetConversionTable();
    for (int y = first; y < end && y < height; y += stride)
        convert(source + static_cast<size_t>(y) * width, destination + static_cast<size_t>(y) * pitch, width, stride, table);
}

}
