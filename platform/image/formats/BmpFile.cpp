// Windows bitmaps, read by hand: the file and info headers of every version (core, 3, 4, 5),
// palettes of 1, 4 and 8 bits, 16- and 32-bit pixels with or without bit fields, 24-bit pixels,
// bottom-up and top-down rows. Compressed bitmaps (RLE, embedded JPEG or PNG) are refused.

#include "platform/image/formats/Formats.h"

#include <cstring>

namespace Corvane::Image::Formats {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;

// Little-endian, put together byte by byte, so `p` needs no alignment. The result is 32 bits wide
// so that U32 can shift the upper half by 16 without overflow.
std::uint32_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t U32(const std::uint8_t* p)
{
    return U16(p) | U16(p + 2) << 16;
}

// One colour field of a bit-field pixel: where it sits and how to widen it to 8 bits.
struct Field
{
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // For the mask 0x03E0 the loop stops at shift 5 and max becomes 31. An empty mask must leave
    // early, since no set bit would end the loop.
    explicit Field(std::uint32_t m) : mask(m)
    {
        if (!mask)
            return;
        while (!((mask >> shift) & 1u))
            ++shift;
        max = mask >> shift;
    }
    // Masks with holes are refused, so max + 1 is a power of two here.
    bool Contiguous() const { return !mask || (max & (max + 1)) == 0; }
    // Scales 0..max to 0..255 with rounding: 16 of 31 gives (4080 + 15) / 31 = 132. The product
    // needs 64 bits because a mask may cover all 32 bits of the pixel. An absent field reads as 0,
    // which also keeps a max of 0 out of the division.
    std::uint8_t Get(std::uint32_t pixel) const
    {
        if (!mask)
            return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

}

// Checks headers, masks, palette and the extent of the rows against `size` before pixels are
// allocated, then fills `image` from the top row down as 8-bit RGB, or RGBA when there is an alpha
// mask. `image` is emptied first, so a failed read leaves no pixels of an earlier one in it.
int ReadBmp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
            std::string& error)
{
    image = ImageData();
    // 26 bytes cover the file header and the smallest info header, enough to read infoSize; a
    // larger info header is checked once its size is known.
    if (size < kFileHeaderBytes + 12 || data[0] != 'B' || data[1] != 'M') {
        error = "no bitmap header";
        return kStatus_BadData;
    }
    const std::uint64_t pixelOffset = U32(data + 10);
    const std::uint8_t* info = data + kFileHeaderBytes;
    const std::uint32_t infoSize = U32(info);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124) {
        error = "unknown bitmap header of " + std::to_string(infoSize) + " bytes";
        return kStatus_Unsupported;
    }
    if (kFileHeaderBytes + infoSize > size) {
        error = "the file ends inside its header";
        return kStatus_BadData;
    }
    long long width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0, colours = 0;
    bool topDown = false;
    if (infoSize == 12) {
        width = U16(info + 4);
        height = U16(info + 6);
        bits = U16(info + 10);
    } else {
        width = static_cast<std::int32_t>(U32(info + 4));
        const std::int32_t h = static_cast<std::int32_t>(U32(info + 8));
        topDown = h < 0;
        // Negated in 64 bits, since -2147483648 has no positive counterpart in 32.
        height = topDown ? -static_cast<long long>(h) : h;
        bits = U16(info + 14);
        compression = U32(info + 16);
        colours = U32(info + 32);
    }
    // Bit-field masks follow a version-3 header, or sit inside the later ones.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    std::size_t paletteStart = kFileHeaderBytes + infoSize;
    const bool bitFields = compression == 3 || compression == 6;
    if (compression != 0 && !bitFields) {
        error = "compressed bitmaps (method " + std::to_string(compression) + ") are not read";
        return kStatus_Unsupported;
    }
    if (bitFields) {
        const std::size_t maskCount = compression == 6 ? 4 : 3;
        const std::size_t at = infoSize >= 52 ? kFileHeaderBytes + 40 : paletteStart;
        if (at + maskCount * 4 > size) {
            error = "the file ends inside its colour masks";
            return kStatus_BadData;
        }
        for (std::size_t i = 0; i < maskCount; ++i)
            masks[i] = U32(data + at + i * 4);
        if (infoSize == 40)
            paletteStart += maskCount * 4;
        // Method 3 read only three masks above; headers of 56 bytes and more hold the alpha mask
        // right behind them, at offset 52.
        if (infoSize >= 56 && compression == 3)
            masks[3] = U32(data + kFileHeaderBytes + 52);
    } else if (bits == 16) {
        // Five bits a colour with the top bit ignored; masks[3] stays 0, so such a picture gets no
        // alpha.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        error = std::to_string(bits) + " bits a pixel are not read";
        return kStatus_Unsupported;
    }
    if (bitFields && bits != 16 && bits != 32) {
        error = "bit fields need 16 or 32 bits a pixel";
        return kStatus_BadData;
    }
    const Field fields[4] = {Field(masks[0]), Field(masks[1]), Field(masks[2]), Field(masks[3])};
    for (const Field& field : fields) {
        if (!field.Contiguous()) {
            error = "a colour mask with gaps";
            return kStatus_BadData;
        }
    }

    // The palette.
    std::uint8_t palette[256][3] = {};
    if (bits <= 8) {
        const std::uint32_t most = 1u << bits;
        // A count of 0 means the full palette, and one too large is cut to it: 200 colours at 4
        // bits a pixel become 16. With fewer, the remaining entries stay black, so an index past
        // the stored colours still reads a defined entry.
        const std::uint32_t count = colours == 0 || colours > most ? most : colours;
        const std::size_t entry = infoSize == 12 ? 3 : 4;
        if (paletteStart + count * entry > size) {
            error = "the file ends inside its palette";
            return kStatus_BadData;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = data + paletteStart + i * entry;
            palette[i][0] = e[2];
            palette[i][1] = e[1];
            palette[i][2] = e[0];
        }
    }

    // With 0 bytes a pixel only the sides are judged, which makes them positive and bounded for
    // the row arithmetic below. The byte limit follows in AllocateImage.
    int status = CheckImageSize(width, height, 0, limits, error);
    if (status != kStatus_OK)
        return status;
    // Rows are padded to 4 bytes; all of them must be in the file before anything is allocated.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // The offset is compared first so that size - pixelOffset cannot wrap. As an example of the
    // stride, 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives 16 bytes.
    if (pixelOffset > size || stride * static_cast<std::uint64_t>(height) > size - pixelOffset) {
        error = "the file ends before its last row (" + std::to_string(width) + "x" +
                std::to_string(height) + " pixels claimed in " + std::to_string(size) + " bytes)";
        return kStatus_BadData;
    }
    const bool alpha = fields[3].mask != 0;
    status = AllocateImage(width, height, alpha ? 4 : 3, SampleType::UInt8, 0, limits, image, error);
    if (status != kStatus_OK)
        return status;
    const int channels = image.channels;
    for (long long y = 0; y < height; ++y) {
        // Output rows run from the top, so a bottom-up file is read backwards: of 3 rows, output
        // row 0 comes from file row 2.
        const std::uint8_t* row = data + pixelOffset + stride * static_cast<std::uint64_t>(topDown ? y : height - 1 - y);
        std::uint8_t* out = image.pixels.get() + static_cast<std::size_t>(y) * image.RowBytes();
        for (long long x = 0; x < width; ++x, out += channels) {
            if (bits <= 8) {
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits a pixel, x = 2 starts at
                // bit 8 and takes row[1] >> 4, while x = 3 starts at bit 12 and takes row[1]
                // unshifted; the mask then keeps the low 4 bits.
                const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                std::memcpy(out, palette[index], 3);
            } else if (bits == 24) {
                const std::uint8_t* p = row + x * 3;
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            } else {
                const std::uint32_t pixel = bits == 16 ? U16(row + x * 2) : U32(row + x * 4);
                // The fields are in output order, so with 3 channels the loop ends before the
                // alpha field.
                for (int c = 0; c < channels; ++c)
                    out[c] = fields[c].Get(pixel);
            }
        }
    }
    return kStatus_OK;
}

}
