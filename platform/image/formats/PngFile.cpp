// PNG through libpng. libpng reports errors by longjmp: the functions that call into it keep no
// objects with destructors of their own and touch only state owned by their callers, so a jump
// out of them skips nothing.

#include "platform/image/formats/Formats.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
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

// Rows and text chunks prepared by the caller, so that nothing here owns memory.
struct PngWriteInput
{
    const WriteJob* job;
    std::vector<png_bytep>* rows;
    std::vector<png_text>* texts;
};

bool EncodePng(png_structp png, png_infop info, const PngWriteInput& input)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, static_cast<PngState*>(png_get_error_ptr(png))->file);
    // The filter that suits rendered pictures best and one fast zlib level: an adaptive filter
    // search costs several times the time for a few percent of size.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, input.job->width, input.job->height, 8,
                 input.job->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (input.job->linear)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!input.texts->empty())
        png_set_text(png, info, input.texts->data(), static_cast<int>(input.texts->size()));
    png_write_info(png, info);
    png_write_image(png, input.rows->data());
    png_write_end(png, info);
    return true;
}

struct ReadHeader
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int bitDepth = 0;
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
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.channels = png_get_channels(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool DecodeRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

}

int WritePng(const WriteJob& job, std::string& error)
{
    PngState state;
    const int fd = dup(job.fd);
    state.file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!state.file) {
        if (fd >= 0)
            close(fd);
        error = "cannot open the temporary file";
        return kStatus_FailedWrite;
    }
    const int channels = job.alpha ? 4 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(job.width) * static_cast<std::size_t>(channels);
    std::vector<png_byte> bytes(rowBytes * job.height);
    std::vector<png_bytep> rows(job.height);
    const std::size_t count = static_cast<std::size_t>(job.width) * job.height;
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = job.pixels + i * 4;
        png_byte* out = bytes.data() + i * static_cast<std::size_t>(channels);
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<png_byte>(Quantise(p[c], job.linear, 255));
        if (job.alpha)
            out[3] = static_cast<png_byte>(Quantise(p[3], false, 255));
    }
    for (unsigned y = 0; y < job.height; ++y)
        rows[y] = bytes.data() + y * rowBytes;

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

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(state.file);
        error = "libpng: out of memory";
        return kStatus_OutOfMemory;
    }
    const bool encoded = EncodePng(png, info, PngWriteInput{&job, &rows, &texts});
    png_destroy_write_struct(&png, &info);
    const bool flushed = std::fflush(state.file) == 0 && !std::ferror(state.file);
    const bool closed = std::fclose(state.file) == 0;
    if (!encoded) {
        error = "libpng: " + state.message;
        return kStatus_FailedWrite;
    }
    if (!flushed || !closed) {
        error = "cannot write the picture (" + std::string(std::strerror(errno)) + ")";
        return kStatus_FailedWrite;
    }
    return kStatus_OK;
}

int ReadPng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
            std::string& error)
{
    image = ImageData();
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
        if (status == kStatus_OK && !DecodeRows(png, rows.data())) {
            error = "libpng: " + state.message;
            status = kStatus_BadData;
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
