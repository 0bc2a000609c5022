/*
 * Turns one picture in memory into an image file: checks the request, lets the encoder for the
 * chosen format fill a temporary file, and renames that over the target only when all of it
 * succeeded. The metadata collected by AddMetadata stays with the object and goes into each later
 * Write, while the error text is cleared at the start of each Write. Nothing here locks, so calls
 * on one Writer must not overlap.
 */
#include "platform/image/Writer.h"

#include "platform/image/ReplacingFile.h"
#include "platform/image/formats/Formats.h"

#include <new>

namespace Corvane::Image {

namespace {

// Larger sides than every format takes (JPEG's limit is the smallest), and than anything a
// render of ours reaches.
constexpr unsigned kMaxSide[] = {
    16777216u, // OpenEXR: data-window coordinates are ints; the library keeps the pixel count sane
    1000000u,  // PNG
    65500u,    // JPEG
    4294967295u / 16u, // TIFF: one row of 16-bit RGBA must fit a 32-bit byte count
};

}

const char* StatusText(int status)
{
    // Indexed by the status value, so the order must follow the Status codes; kStatus_Unknown has
    // no entry and is answered before the lookup.
    static const char* const kTexts[] = {"OK/No error",   "Bad filename",  "Unsupported",
                                         "Invalid Params", "Failed read",   "Failed write",
                                         "Bad data",      "Failed resize", "Out of memory",
                                         "Failed convert"};
    if (status == kStatus_Unknown)
        return "Unknown";
    if (status < 0 || status > kStatus_FailedConvert)
        return "";
    return kTexts[status];
}

bool Writer::AddMetadata(const std::string& key, const std::string& value)
{
    if (key.empty() || key.size() > 79)
        return false;
    // Read as unsigned so that UTF-8 bytes of 0x80 and up pass; as signed chars they would be
    // negative and count as control characters.
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    for (auto& entry : _metadata) {
        if (entry.first == key) {
            entry.second = value;
            return true;
        }
    }
    _metadata.emplace_back(key, value);
    return true;
}

int Writer::Write(const std::string& path, int format, unsigned flags, unsigned width,
                  unsigned height, bool alpha, const float* pixels)
{
    _error.clear();
    if (format < kFormat_OpenEXR || format > kFormat_TIFF) {
        _error = "file format " + std::to_string(format) + " cannot be written";
        return kStatus_Unsupported;
    }
    if (!pixels || width == 0 || height == 0) {
        _error = "a picture needs pixels and a size above 0 (got " + std::to_string(width) + "x" +
                 std::to_string(height) + (pixels ? "" : ", no pixels") + ")";
        return kStatus_InvalidParams;
    }
    // The limits stand in the order of the format codes; the range check above keeps this index
    // inside the table.
    const unsigned maxSide = kMaxSide[format];
    if (width > maxSide || height > maxSide) {
        _error = std::to_string(width) + "x" + std::to_string(height) +
                 " pixels are more than the format takes (" + std::to_string(maxSide) + " a side)";
        return kStatus_InvalidParams;
    }

    // Opened only after the arguments have passed, so a refused call creates no file. A return
    // before Commit destroys `file`, which removes the temporary one.
    ReplacingFile file;
    int status = file.Open(path, _error);
    if (status != kStatus_OK)
        return status;

    Formats::WriteJob job;
    job.fd = file.Fd();
    job.path = file.TempPath();
    job.width = width;
    job.height = height;
    job.alpha = alpha && format != kFormat_JPEG;
    job.linear = (flags & kFlag_Linear) != 0;
    job.pixels = pixels;
    job.metadata = &_metadata;
    try {
        switch (format) {
        case kFormat_OpenEXR: status = Formats::WriteExr(job, _error); break;
        case kFormat_PNG: status = Formats::WritePng(job, _error); break;
        case kFormat_JPEG: status = Formats::WriteJpeg(job, _error); break;
        // The range check at the top leaves only TIFF for this branch.
        default: status = Formats::WriteTiff(job, _error); break;
        }
    } catch (const std::bad_alloc&) {
        _error = "out of memory writing " + path;
        status = kStatus_OutOfMemory;
    }
    if (status != kStatus_OK)
        return status;
    return file.Commit(_error);
}

}
