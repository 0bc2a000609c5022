// The common PNG in one pass per stage: 8-bit grey, RGB or RGBA, not interlaced, without a
// transparent colour. The compressed rows inflate in one call of libdeflate straight into the
// picture's buffer and are unfiltered in place, where libpng inflates row by row through zlib's
// window and copies every row twice more; on large textures that is most of the time. Anything
// else, and anything this path finds wrong, goes to libpng, which stays the reference for what a
// valid file is and for the error a broken one gets.

#include "platform/image/formats/Formats.h"

#include <libdeflate.h>
#include <png.h>

#include <cstring>
#include <new>
#include <vector>

namespace Corvane::Image::Formats {

namespace {

bool Is(const std::uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

struct DecompressorGuard
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~DecompressorGuard()
    {
        if (d)
            libdeflate_free_decompressor(d);
    }
};

int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Row y's filtered bytes sit at y * (rowBytes + 1) + 1, behind its filter byte; its pixels go
// to y * rowBytes. Every write lands at or before the byte it comes from and after everything
// of the rows above that is still read, so one buffer serves for both.
bool Unfilter(std::uint8_t* buffer, std::size_t rowBytes, std::size_t height, std::size_t bpp,
              const ReadLimits& limits, bool& stopped)
{
    for (std::size_t y = 0; y < height; ++y) {
        if (ReadStopped(limits)) {
            stopped = true;
            return false;
        }
        const std::uint8_t* source = buffer + y * (rowBytes + 1);
        const std::uint8_t filter = source[0];
        const std::uint8_t* line = source + 1;
        std::uint8_t* out = buffer + y * rowBytes;
        const std::uint8_t* up = y > 0 ? buffer + (y - 1) * rowBytes : nullptr;
        switch (filter) {
        case 0:
            std::memmove(out, line, rowBytes);
            break;
        case 1:
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(line[i] + (i >= bpp ? out[i - bpp] : 0));
            break;
        case 2:
            if (!up) {
                std::memmove(out, line, rowBytes);
                break;
            }
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(line[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const unsigned left = i >= bpp ? out[i - bpp] : 0;
                const unsigned above = up ? up[i] : 0;
                out[i] = static_cast<std::uint8_t>(line[i] + ((left + above) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int left = i >= bpp ? out[i - bpp] : 0;
                const int above = up ? up[i] : 0;
                const int corner = up && i >= bpp ? up[i - bpp] : 0;
                out[i] = static_cast<std::uint8_t>(line[i] + Paeth(left, above, corner));
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

}

bool ReadPngFast(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
                 bool& stopped)
{
    image = ImageData();
    stopped = false;
    if (size < 8 + 25)
        return false;
    std::size_t position = 8;
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> idat;
    std::size_t compressed = 0;
    bool sawHeader = false, idatEnded = false;
    while (size - position >= 12) {
        const std::uint32_t length = png_get_uint_32(data + position);
        const std::uint8_t* type = data + position + 4;
        if (length > 0x7FFFFFFFu || length > size - position - 12)
            return false;
        const std::uint8_t* body = type + 4;
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && libdeflate_crc32(0, type, length + 4) != png_get_uint_32(body + length))
            return false;
        if (!sawHeader) {
            if (!Is(type, "IHDR") || length != 13)
                return false;
            width = png_get_uint_32(body);
            height = png_get_uint_32(body + 4);
            // 8 bits; grey, RGB or RGBA; deflate; adaptive filters; not interlaced.
            if (body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return false;
            channels = body[9] == 0 ? 1 : body[9] == 2 ? 3 : body[9] == 6 ? 4 : 0;
            if (!channels)
                return false;
            sawHeader = true;
        } else if (Is(type, "IDAT")) {
            if (idatEnded)
                return false;
            idat.emplace_back(body, length);
            compressed += length;
        } else {
            if (!idat.empty())
                idatEnded = true;
            if (Is(type, "IEND"))
                break;
            // A transparent colour turns into an alpha channel: libpng's work. So are critical
            // chunks this path does not know; a palette is only a suggestion for RGB.
            if (Is(type, "tRNS") || (critical && !Is(type, "PLTE")) || (Is(type, "PLTE") && channels == 1))
                return false;
        }
        position += 12 + length;
    }
    if (!sawHeader || idat.empty())
        return false;
    std::string error;
    if (CheckImageSize(width, height, static_cast<std::size_t>(channels) + 1, limits, error) != kStatus_OK)
        return false;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    const std::size_t filtered = (rowBytes + 1) * height;
    if (filtered + compressed > limits.maxBytes)
        return false;

    PixelBuffer joined;
    const std::uint8_t* stream = idat[0].first;
    if (idat.size() > 1) {
        joined = AllocatePixels(compressed);
        if (!joined)
            return false;
        std::size_t at = 0;
        for (const auto& [body, length] : idat) {
            std::memcpy(joined.get() + at, body, length);
            at += length;
        }
        stream = joined.get();
    }
    PixelBuffer buffer = AllocatePixels(filtered);
    DecompressorGuard decompressor;
    if (!buffer || !decompressor.d)
        return false;
    // The inflate is one call that cannot be stopped: the stop is asked before it and between
    // the rows after it.
    if (ReadStopped(limits)) {
        stopped = true;
        return false;
    }
    std::size_t produced = 0;
    if (libdeflate_zlib_decompress(decompressor.d, stream, compressed, buffer.get(), filtered, &produced) !=
            LIBDEFLATE_SUCCESS ||
        produced != filtered)
        return false;
    if (!Unfilter(buffer.get(), rowBytes, height, static_cast<std::size_t>(channels), limits, stopped))
        return false;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.channels = channels;
    image.type = SampleType::UInt8;
    image.pixels = std::move(buffer);
    return true;
}

}
