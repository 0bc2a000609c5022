// PNG through libpng. libpng reports errors by longjmp: the functions that call into it keep no
// objects with destructors of their own and touch only state owned by their callers, so a jump
// out of them skips nothing.

#include "platform/image/formats/Formats.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <unistd.h>
#include <vector>

namespace Corvane::Image::Formats {

namespace {

struct PngState
{
    std::string message;
    // Reading.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    // Writing.
    std::FILE* file = nullptr;
};

void OnError(png_structp png, png_const_charp message)
{
    static_cast<PngState*>(png_get_error_ptr(png))->message = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (count > state->size - state->position)
        png_error(png, "the file ends early");
    std::memcpy(out, state->data + state->position, count);
    state->position += count;
}

// Text chunks prepared by the caller, so that nothing here owns memory.
struct PngWriteInput
{
    const WriteJob* job;
    std::vector<png_text>* texts;
};

bool WriteHead(png_structp png, png_infop info, const PngWriteInput& input)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, static_cast<PngState*>(png_get_error_ptr(png))->file);
    png_set_IHDR(png, info, input.job->width, input.job->height, 8,
                 input.job->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (input.job->linear)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!input.texts->empty())
        png_set_text(png, info, input.texts->data(), static_cast<int>(input.texts->size()));
    png_write_info(png, info);
    return true;
}

// One band of rows, filtered and deflated on its own thread; the bands' raw deflate streams
// join into the image's one zlib stream as a parallel gzip does it: each band but the last ends
// on a byte boundary (sync flush), starts with the previous band's last 32 KiB as its
// dictionary, and the checksums combine. Its buffers are slices of three blocks shared by all
// bands, so that a save touches few fresh pages.
struct Band
{
    unsigned firstRow = 0;
    unsigned rows = 0;
    bool last = false;
    std::uint8_t* filtered = nullptr; // filter byte and row, for each row
    std::size_t filteredSize = 0;
    std::uint8_t* deflated = nullptr;
    std::size_t deflatedCapacity = 0;
    std::size_t deflatedSize = 0;
    std::uint8_t* arena = nullptr; // zlib's working memory
    std::size_t arenaSize = 0;
    std::size_t arenaUsed = 0;
    uLong adler = 1;
    bool ok = false;
};

// zlib's fastest level: a tenth larger files than level 3 in half the time.
constexpr int kZlibLevel = 1;
// What zlib asks for at a 32 KiB window and memory level 8 (about 260 KiB), with room to spare.
constexpr std::size_t kArenaBytes = std::size_t{512} << 10;

void* ArenaAlloc(void* opaque, uInt items, uInt size)
{
    Band* band = static_cast<Band*>(opaque);
    const std::size_t bytes = (static_cast<std::size_t>(items) * size + 63) / 64 * 64;
    if (bytes <= band->arenaSize - band->arenaUsed) {
        void* block = band->arena + band->arenaUsed;
        band->arenaUsed += bytes;
        return block;
    }
    return std::malloc(bytes);
}

void ArenaFree(void* opaque, void* block)
{
    Band* band = static_cast<Band*>(opaque);
    const std::uint8_t* p = static_cast<const std::uint8_t*>(block);
    if (p < band->arena || p >= band->arena + band->arenaSize)
        std::free(block);
}

// Rows first .. first + count - 1, quantised and filtered with the "up" filter into `out`:
// rendered pictures change little from row to row, and it costs one subtraction a byte where an
// adaptive choice costs five filters and their scores.
void FilterRows(const WriteJob& job, unsigned first, unsigned count, std::uint8_t* out)
{
    const unsigned channels = job.alpha ? 4 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(job.width) * channels;
    std::vector<std::uint8_t> previous(rowBytes, 0), current(rowBytes);
    const auto quantiseRow = [&](unsigned y, std::uint8_t* row) {
        const float* p = job.pixels + static_cast<std::size_t>(y) * job.width * 4;
        for (unsigned x = 0; x < job.width; ++x, p += 4, row += channels) {
            row[0] = static_cast<std::uint8_t>(Quantise(p[0], job.linear, 255));
            row[1] = static_cast<std::uint8_t>(Quantise(p[1], job.linear, 255));
            row[2] = static_cast<std::uint8_t>(Quantise(p[2], job.linear, 255));
            if (channels == 4)
                row[3] = static_cast<std::uint8_t>(Quantise(p[3], false, 255));
        }
    };
    if (first > 0)
        quantiseRow(first - 1, previous.data());
    for (unsigned r = 0; r < count; ++r, out += rowBytes + 1) {
        quantiseRow(first + r, current.data());
        out[0] = PNG_FILTER_VALUE_UP;
        for (std::size_t i = 0; i < rowBytes; ++i)
            out[1 + i] = static_cast<std::uint8_t>(current[i] - previous[i]);
        previous.swap(current);
    }
}

void CompressBand(const WriteJob& job, Band& band, const Band* before)
{
    FilterRows(job, band.firstRow, band.rows, band.filtered);
    band.adler = adler32(1, band.filtered, static_cast<uInt>(band.filteredSize));
    // The previous band's last 32 KiB, filtered again here rather than waited for.
    std::vector<std::uint8_t> dictionary;
    if (before) {
        const std::size_t lineBytes = band.filteredSize / band.rows;
        const unsigned tail = std::min<unsigned>(before->rows, static_cast<unsigned>((32768 + lineBytes - 1) / lineBytes));
        dictionary.resize(tail * lineBytes);
        FilterRows(job, before->firstRow + before->rows - tail, tail, dictionary.data());
    }
    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = ArenaAlloc;
    z.zfree = ArenaFree;
    z.opaque = &band;
    if (deflateInit2(&z, kZlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (!dictionary.empty()) {
        const std::size_t n = std::min<std::size_t>(dictionary.size(), 32768);
        deflateSetDictionary(&z, dictionary.data() + dictionary.size() - n, static_cast<uInt>(n));
    }
    z.next_in = band.filtered;
    z.avail_in = static_cast<uInt>(band.filteredSize);
    z.next_out = band.deflated;
    z.avail_out = static_cast<uInt>(band.deflatedCapacity);
    const int result = deflate(&z, band.last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = band.last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0 && z.avail_out > 0);
    band.deflatedSize = z.total_out;
    deflateEnd(&z);
}

// The picture's rows as bands of one zlib stream, in `blocks` (which own the memory). False when
// memory or zlib fail.
bool CompressRows(const WriteJob& job, std::vector<Band>& bands, PixelBuffer (&blocks)[3])
{
    // Bands of at least 32 rows: fewer rows gain nothing from another thread.
    const unsigned count = ParallelPieces(job.height, 32);
    const std::size_t lineBytes = static_cast<std::size_t>(job.width) * (job.alpha ? 4 : 3) + 1;
    bands = std::vector<Band>(count);
    std::size_t filteredTotal = 0, deflatedTotal = 0;
    for (unsigned i = 0; i < count; ++i) {
        Band& band = bands[i];
        band.firstRow = static_cast<unsigned>(static_cast<unsigned long long>(job.height) * i / count);
        const unsigned end = static_cast<unsigned>(static_cast<unsigned long long>(job.height) * (i + 1) / count);
        band.rows = end - band.firstRow;
        band.last = i + 1 == count;
        band.filteredSize = lineBytes * band.rows;
        // zlib's bound for any settings, and the few bytes of the closing sync flush.
        band.deflatedCapacity = deflateBound(nullptr, static_cast<uLong>(band.filteredSize)) + 16;
        filteredTotal += band.filteredSize;
        deflatedTotal += band.deflatedCapacity;
    }
    blocks[0] = AllocatePixels(filteredTotal);
    blocks[1] = AllocatePixels(deflatedTotal);
    blocks[2] = AllocatePixels(kArenaBytes * count);
    if (!blocks[0] || !blocks[1] || !blocks[2])
        return false;
    std::size_t filteredAt = 0, deflatedAt = 0;
    for (unsigned i = 0; i < count; ++i) {
        bands[i].filtered = blocks[0].get() + filteredAt;
        bands[i].deflated = blocks[1].get() + deflatedAt;
        bands[i].arena = blocks[2].get() + kArenaBytes * i;
        bands[i].arenaSize = kArenaBytes;
        filteredAt += bands[i].filteredSize;
        deflatedAt += bands[i].deflatedCapacity;
    }
    RunParallel(count, [&](unsigned index) { CompressBand(job, bands[index], index > 0 ? &bands[index - 1] : nullptr); });
    for (const Band& band : bands) {
        if (!band.ok)
            return false;
    }
    return true;
}

bool WriteData(png_structp png, const std::vector<Band>* bands)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const auto idat = [png](const std::uint8_t* data, std::size_t size) {
        // Chunks of 1 MiB keep streaming readers' buffers small.
        constexpr std::size_t kChunk = std::size_t{1} << 20;
        for (std::size_t at = 0; at < size; at += kChunk)
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data + at, std::min(kChunk, size - at));
    };
    // CMF: deflate with a 32 KiB window; FLG: the fastest level class, and check bits.
    const std::uint8_t header[2] = {0x78, 0x01};
    idat(header, 2);
    uLong adler = 1;
    for (const Band& band : *bands) {
        idat(band.deflated, band.deflatedSize);
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredSize));
    }
    const std::uint8_t checksum[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                      static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    idat(checksum, 4);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    return true;
}

// libpng sizes (and clears) a chunk's buffer by the length the chunk declares before it finds
// that the file is shorter: a few hundred hostile bytes could cost gigabytes and seconds. Every
// declared length is checked against the bytes that are there first.
bool CheckChunkLengths(const std::uint8_t* data, std::size_t size, std::string& error)
{
    std::size_t position = 8;
    while (size - position >= 8) {
        const std::uint32_t length = png_get_uint_32(data + position);
        const std::uint8_t* type = data + position + 4;
        if (length > size - position - 8 || size - position - 8 - length < 4) {
            error = "libpng: chunk " + std::string(reinterpret_cast<const char*>(type), 4) + " claims " +
                    std::to_string(length) + " bytes, more than the file holds";
            return false;
        }
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        position += 12 + static_cast<std::size_t>(length);
    }
    return true;
}

struct ReadHeader
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int bitDepth = 0;
    int passes = 1; // seven for an interlaced picture
    std::size_t rowBytes = 0;
};

bool DecodeHeader(png_structp png, png_infop info, const ReadLimits& limits, ReadHeader& header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, png_get_error_ptr(png), ReadFromMemory);
    // libpng's own guards against hostile files: sizes and ancillary chunks.
    png_set_user_limits(png, static_cast<png_uint_32>(limits.maxWidth), static_cast<png_uint_32>(limits.maxHeight));
    png_set_chunk_cache_max(png, 256);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_swap(png);
    // Grey with alpha has no texture format of its own: it becomes RGBA. Grey with a transparent
    // colour becomes grey with alpha above, so it takes the same road.
    const bool greyAlpha = colorType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                           (colorType == PNG_COLOR_TYPE_GRAY && png_get_valid(png, info, PNG_INFO_tRNS));
    if (greyAlpha)
        png_set_gray_to_rgb(png);
    header.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.channels = png_get_channels(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Row by row, as png_read_image does, so that the stop is asked between rows.
bool DecodeRows(png_structp png, png_bytepp rows, const ReadHeader& header, const ReadLimits& limits,
                bool& stopped)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < header.passes; ++pass) {
        for (png_uint_32 y = 0; y < header.height; ++y) {
            if (ReadStopped(limits)) {
                stopped = true;
                return false;
            }
            png_read_row(png, rows[y], nullptr);
        }
    }
    return true;
}

}

int WritePng(const WriteJob& job, std::string& error)
{
    std::vector<Band> bands;
    PixelBuffer blocks[3];
    if (!CompressRows(job, bands, blocks)) {
        error = "out of memory compressing the rows";
        return kStatus_OutOfMemory;
    }
    std::vector<png_text> texts;
    for (const auto& [key, value] : *job.metadata) {
        png_text text;
        std::memset(&text, 0, sizeof text);
        bool ascii = true;
        for (unsigned char c : value)
            ascii = ascii && c < 0x80;
        // Plain text chunks are Latin-1; anything else travels as UTF-8 in an international one.
        text.compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char*>(key.c_str());
        text.text = const_cast<char*>(value.c_str());
        text.text_length = ascii ? value.size() : 0;
        text.itxt_length = ascii ? 0 : value.size();
        texts.push_back(text);
    }

    PngState state;
    state.file = OpenStream(job, error);
    if (!state.file)
        return kStatus_FailedWrite;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(state.file);
        error = "libpng: out of memory";
        return kStatus_OutOfMemory;
    }
    // libpng writes the signature, the header and the text; the rows, compressed above, go out
    // as IDAT chunks through its chunk writer.
    const bool encoded = WriteHead(png, info, PngWriteInput{&job, &texts}) && WriteData(png, &bands);
    png_destroy_write_struct(&png, &info);
    return FinishStream(state.file, encoded, "libpng: " + state.message, error);
}

int ReadPng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
            std::string& error)
{
    bool stopped = false;
    if (ReadPngFast(data, size, limits, image, stopped))
        return kStatus_OK;
    if (stopped)
        return StoppedRead(error);
    if (size < 8 || !CheckChunkLengths(data, size, error)) {
        if (error.empty())
            error = "libpng: the file ends inside its signature";
        return kStatus_BadData;
    }
    // libpng's own guard refuses a picture past the limits as "Invalid IHDR data", which reads as a
    // damaged file: the size the header claims is judged first, in the words the other formats use.
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        const png_uint_32 width = png_get_uint_32(data + 16);
        const png_uint_32 height = png_get_uint_32(data + 20);
        if (width <= PNG_UINT_31_MAX && height <= PNG_UINT_31_MAX &&
            (width > static_cast<png_uint_32>(limits.maxWidth) || height > static_cast<png_uint_32>(limits.maxHeight)))
            return CheckImageSize(width, height, 0, limits, error);
    }
    PngState state;
    state.data = data;
    state.size = size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "libpng: out of memory";
        return kStatus_OutOfMemory;
    }
    ReadHeader header;
    int status = kStatus_OK;
    if (!DecodeHeader(png, info, limits, header)) {
        error = "libpng: " + state.message;
        status = kStatus_BadData;
    }
    std::vector<std::uint16_t> wide;
    std::vector<png_bytep> rows;
    if (status == kStatus_OK) {
        const bool sixteen = header.bitDepth == 16;
        // 16-bit samples decode into a working buffer and then to floats.
        status = AllocateImage(header.width, header.height, header.channels,
                               sixteen ? SampleType::Float32 : SampleType::UInt8,
                               sixteen ? static_cast<std::size_t>(header.channels) * 2 : 0, limits, image, error);
        if (status == kStatus_OK && header.rowBytes != image.RowBytes() / (sixteen ? 2 : 1)) {
            error = "libpng: unexpected row size";
            status = kStatus_BadData;
        }
        if (status == kStatus_OK) {
            try {
                rows.resize(header.height);
                if (sixteen) {
                    wide.resize(static_cast<std::size_t>(header.width) * header.height * static_cast<std::size_t>(header.channels));
                    for (png_uint_32 y = 0; y < header.height; ++y)
                        rows[y] = reinterpret_cast<png_bytep>(wide.data() + static_cast<std::size_t>(y) * header.width * static_cast<std::size_t>(header.channels));
                } else {
                    for (png_uint_32 y = 0; y < header.height; ++y)
                        rows[y] = image.pixels.get() + static_cast<std::size_t>(y) * header.rowBytes;
                }
            } catch (const std::bad_alloc&) {
                error = "out of memory for the rows";
                status = kStatus_OutOfMemory;
            }
        }
        if (status == kStatus_OK && !DecodeRows(png, rows.data(), header, limits, stopped)) {
            error = "libpng: " + state.message;
            status = stopped ? StoppedRead(error) : kStatus_BadData;
        }
        if (status == kStatus_OK && sixteen) {
            float* out = reinterpret_cast<float*>(image.pixels.get());
            for (std::size_t i = 0; i < wide.size(); ++i)
                out[i] = static_cast<float>(wide[i]) * (1.0f / 65535.0f);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (status != kStatus_OK)
        image = ImageData();
    return status;
}

}
