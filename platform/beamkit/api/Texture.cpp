/*
 * Converts between RGBA floats and the stored format of level 0, for single texels and for fills.
 * Reading picks a decoder by channel count and type; both fills encode their colour once with
 * EncodeTexel and then copy the bytes. Access goes through Pixels(), so with client storage the
 * fills write straight into the caller's memory. Rows are packed without padding, and `version` is
 * left alone.
 */
#include "api/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace beamkit::api {

int Texture::Channels() const
{
    switch (format) {
    case BK_LUMINANCE: return 1;
    case BK_RGB: return 3;
    case BK_RGBA: return 4;
    default: return 0;
    }
}

std::size_t Texture::TexelBytes() const
{
    // RGB takes 12 bytes as floats and 3 as bytes; without a format the size is 0.
    return static_cast<std::size_t>(Channels()) * (type == BK_FLOAT ? 4u : 1u);
}

void Texture::ReadTexel(int x, int y, float rgba[4]) const
{
    // Opaque black is the answer for a missing image or a position outside it.
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    if (!HasImage() || x < 0 || y < 0 || x >= width || y >= height)
        return;
    // In a byte RGB image 10 wide, texel (2, 1) starts at (1 * 10 + 2) * 3 = 36.
    const std::byte* texel = Pixels() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * TexelBytes();
    const bool isFloat = type == BK_FLOAT;
    switch (Channels()) {
    case 1: return isFloat ? DecodeTexel<1, true>(texel, rgba) : DecodeTexel<1, false>(texel, rgba);
    case 3: return isFloat ? DecodeTexel<3, true>(texel, rgba) : DecodeTexel<3, false>(texel, rgba);
    case 4: return isFloat ? DecodeTexel<4, true>(texel, rgba) : DecodeTexel<4, false>(texel, rgba);
    default: return;
    }
}

std::size_t Texture::EncodeTexel(const float rgba[4], unsigned char texel[16]) const
{
    const int channels = Channels();
    float c[4];
    // Luminance stores red alone, with no weighting of green and blue. For RGB the loop below
    // stops before alpha.
    if (channels == 1)
        c[0] = rgba[0];
    else
        std::copy(rgba, rgba + 4, c);
    for (int i = 0; i < channels; ++i) {
        if (type == BK_FLOAT) {
            std::memcpy(texel + 4 * i, &c[i], 4);
        } else {
            // NaN is caught first because clamp would let it through to lround. 0.5 becomes 127.5
            // and is rounded to 128. Float formats keep their values unclamped.
            const float v = std::isnan(c[i]) ? 0.0f : std::clamp(c[i], 0.0f, 1.0f);
            texel[i] = static_cast<unsigned char>(std::lround(v * 255.0f));
        }
    }
    return TexelBytes();
}

void Texture::FillColumns(const float rgba[4], int row, int firstColumn, int step)
{
    // A step below 1 would keep the loops from ending. With a width of 10, column 1 and step 4,
    // texels 1, 5 and 9 are written.
    if (!HasImage() || row < 0 || row >= height || firstColumn < 0 || step < 1)
        return;
    unsigned char texel[16];
    const std::size_t bytes = EncodeTexel(rgba, texel);
    std::byte* p = Pixels() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * bytes;
    if (bytes == 16) { // float RGBA attachments: a fixed-size copy, not a call per texel
        for (int x = firstColumn; x < width; x += step)
            std::memcpy(p + static_cast<std::size_t>(x) * 16, texel, 16);
        return;
    }
    for (int x = firstColumn; x < width; x += step)
        std::memcpy(p + static_cast<std::size_t>(x) * bytes, texel, bytes);
}

void Texture::FillRows(const float rgba[4], int firstRow, int endRow)
{
    // The range must lie within the image's rows. Disjoint ranges touch disjoint bytes, which lets
    // workers share one clear.
    if (!HasImage() || firstRow >= endRow)
        return;
    unsigned char texel[16];
    const std::size_t bytes = EncodeTexel(rgba, texel);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bytes;
    std::byte* p = Pixels() + static_cast<std::size_t>(firstRow) * rowBytes;
    const std::size_t total = static_cast<std::size_t>(endRow - firstRow) * rowBytes;
    // Clears run at the start of every progressive frame over whole attachments: one texel, then
    // copies of what is already filled, doubling, in place of a call per texel.
    std::memcpy(p, texel, bytes);
    for (std::size_t done = bytes; done < total;) {
        // The first `done` bytes hold finished texels, and copying at most that many keeps source
        // and target from overlapping. A 4-byte texel over 40 bytes grows as 4, 8, 16, 32, 40, the
        // last copy being cut to 8.
        const std::size_t n = std::min(done, total - done);
        std::memcpy(p + done, p, n);
        done += n;
    }
}

}
