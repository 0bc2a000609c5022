// JPEG through libjpeg. Its errors end in longjmp: as with PNG, the functions that call into it
// own nothing with a destructor.

#include "platform/image/formats/Formats.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace Corvane::Image::Formats {

namespace {

// Progressive files may hold any number of scans, each a pass over the whole image: a small
// hostile file could keep the decoder busy for minutes. Real files have a dozen or so.
constexpr long kMaxScans = 500;

struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    std::string message;
    // The read's limits, for its stop; null while encoding.
    const ReadLimits* limits = nullptr;
    bool stopped = false;

    // Whether the read is asked to give up (ReadLimits::stopped); a yes is kept in `stopped`.
    bool StopAsked()
    {
        stopped = stopped || (limits && ReadStopped(*limits));
        return stopped;
    }
};

[[noreturn]] void OnError(j_common_ptr info)
{
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    errors->message = text;
    std::longjmp(errors->jump, 1);
}

// Data that ends early only earns a warning from libjpeg, which fills the missing rows with grey:
// a truncated texture is refused instead, whether the bytes run out (JWRN_JPEG_EOF) or a marker,
// the end marker say, comes before the scan's data is complete (JWRN_HIT_MARKER).
void OnMessage(j_common_ptr info, int level)
{
    if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
        OnError(info);
}

void OnProgress(j_common_ptr info)
{
    // Also the stop's turn inside jpeg_start_decompress, which decodes a progressive file whole.
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (errors->StopAsked())
        std::longjmp(errors->jump, 1);
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
        errors->message = "more than " + std::to_string(kMaxScans) + " scans";
        std::longjmp(errors->jump, 1);
    }
}

void InstallErrors(JpegErrors& errors)
{
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnError;
    errors.manager.emit_message = OnMessage;
}

bool Encode(jpeg_compress_struct& info, JpegErrors& errors, std::FILE* file, const WriteJob& job,
            const std::string& comment, std::vector<JSAMPLE>& row)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = job.width;
    info.image_height = job.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // Full-resolution colour: renders have sharp coloured edges that halved chroma smears.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    if (!comment.empty()) {
        // One comment segment holds at most 65533 bytes.
        std::size_t length = comment.size() < 65533 ? comment.size() : 65533;
        // Cut on a UTF-8 character boundary.
        while (length < comment.size() && length > 0 && (static_cast<unsigned char>(comment[length]) & 0xC0) == 0x80)
            --length;
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                          static_cast<unsigned>(length));
    }
    while (info.next_scanline < info.image_height) {
        const float* p = job.pixels + static_cast<std::size_t>(info.next_scanline) * job.width * 4;
        for (unsigned x = 0; x < job.width; ++x) {
            for (int c = 0; c < 3; ++c)
                row[x * 3 + static_cast<unsigned>(c)] = static_cast<JSAMPLE>(Quantise(p[x * 4 + static_cast<unsigned>(c)], job.linear, 255));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

struct DecodeOutput
{
    int components = 0;
    bool cmyk = false;
    bool inverted = false; // Adobe's CMYK is stored inverted
};

bool DecodeHeader(jpeg_decompress_struct& info, JpegErrors& errors, const std::uint8_t* data,
                  std::size_t size, std::size_t maxBytes, DecodeOutput& out)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = static_cast<long>(maxBytes);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        out.cmyk = true;
        out.inverted = info.saw_Adobe_marker;
        break;
    default: info.out_color_space = JCS_RGB; break;
    }
    out.components = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    return true;
}

bool DecodeRows(jpeg_decompress_struct& info, JpegErrors& errors, ImageData& image,
                std::vector<JSAMPLE>& cmykRow, const DecodeOutput& out)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_start_decompress(&info);
    if (static_cast<int>(info.output_width) != image.width || static_cast<int>(info.output_height) != image.height ||
        info.output_components != (out.cmyk ? 4 : out.components)) {
        errors.message = "the decoder changed the picture's shape";
        return false;
    }
    while (info.output_scanline < info.output_height) {
        if (errors.StopAsked())
            return false;
        std::uint8_t* target = image.pixels.get() + static_cast<std::size_t>(info.output_scanline) * image.RowBytes();
        JSAMPROW rows[1] = {out.cmyk ? cmykRow.data() : target};
        jpeg_read_scanlines(&info, rows, 1);
        if (out.cmyk) {
            for (int x = 0; x < image.width; ++x) {
                const JSAMPLE* s = cmykRow.data() + x * 4;
                const unsigned k = out.inverted ? s[3] : 255u - s[3];
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = out.inverted ? s[c] : 255u - s[c];
                    target[x * 3 + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
                }
            }
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

}

int WriteJpeg(const WriteJob& job, std::string& error)
{
    std::FILE* file = OpenStream(job, error);
    if (!file)
        return kStatus_FailedWrite;
    const std::string comment = CombinedComment(*job.metadata);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(job.width) * 3);
    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegErrors errors;
    InstallErrors(errors);
    info.err = &errors.manager;
    const bool encoded = Encode(info, errors, file, job, comment, row);
    jpeg_destroy_compress(&info);
    return FinishStream(file, encoded, "libjpeg: " + errors.message, error);
}

int ReadJpeg(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
             std::string& error)
{
    image = ImageData();
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegErrors errors;
    InstallErrors(errors);
    errors.limits = &limits;
    info.err = &errors.manager;
    jpeg_progress_mgr progress;
    std::memset(&progress, 0, sizeof progress);
    progress.progress_monitor = OnProgress;
    info.progress = &progress;
    DecodeOutput out;
    std::vector<JSAMPLE> cmykRow;
    int status = kStatus_OK;
    if (!DecodeHeader(info, errors, data, size, limits.maxBytes, out)) {
        error = "libjpeg: " + errors.message;
        status = kStatus_BadData;
    }
    if (status == kStatus_OK) {
        // The decoder's own buffers: a few rows, or a whole-image coefficient store (2 bytes a
        // sample) for progressive files.
        const std::size_t working = info.progressive_mode ? static_cast<std::size_t>(info.num_components) * 2 : 0;
        status = AllocateImage(info.image_width, info.image_height, out.components, SampleType::UInt8,
                               working, limits, image, error);
    }
    if (status == kStatus_OK && out.cmyk) {
        try {
            cmykRow.resize(static_cast<std::size_t>(image.width) * 4);
        } catch (const std::bad_alloc&) {
            error = "out of memory for a row";
            status = kStatus_OutOfMemory;
        }
    }
    if (status == kStatus_OK && !DecodeRows(info, errors, image, cmykRow, out)) {
        error = "libjpeg: " + errors.message;
        status = kStatus_BadData;
    }
    if (errors.stopped)
        status = StoppedRead(error);
    jpeg_destroy_decompress(&info);
    if (status != kStatus_OK)
        image = ImageData();
    return status;
}

}
