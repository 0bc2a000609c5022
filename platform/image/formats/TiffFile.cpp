// TIFF through libtiff, with per-file error handlers and an allocation cap, reading from memory.

#include "platform/image/formats/Formats.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace Corvane::Image::Formats {

namespace {

// Decodes TIFF data held in memory into ImageData, and encodes float pixels as a 16-bit deflated
// TIFF on a descriptor. ReadTiff opens the buffer through callbacks over a MemoryFile, checks the
// size, then hands striped, interleaved 16-bit or float grey and RGB to ReadWide and the rest to
// ReadRgba. Reader and writer each keep a local message string that the error handler fills and
// that later failure paths prefer over their own wording. That string is declared before the TIFF
// guard, so it is still alive when the guard closes the file and libtiff may report once more.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    std::string& message = *static_cast<std::string*>(user);
    // The first error is kept, since later ones tend to be consequences of it.
    if (message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        message = std::string(module ? module : "libtiff") + ": " + text;
    }
    // Non-zero tells libtiff the error is dealt with, so its global handler is not called as well.
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// A read cursor over bytes it does not own. ReadMemory and SeekMemory both keep position <= size,
// and ReadMemory's subtraction relies on that.
struct MemoryFile
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

tmsize_t ReadMemory(thandle_t handle, void* out, tmsize_t count)
{
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    if (count <= 0)
        return 0;
    const std::size_t available = file->size - file->position;
    // Short reads at the end are normal: with size 100 and position 90, a request for 20 copies
    // 10, and the next one returns 0.
    const std::size_t n = static_cast<std::size_t>(count) < available ? static_cast<std::size_t>(count) : available;
    std::memcpy(out, file->data + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteNothing(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence)
{
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    // SEEK_SET keeps this zero base, so the offset is then absolute.
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->size;
    const std::uint64_t target = base + offset;
    // The sum is unsigned, so one that wrapped round is smaller than base and is refused along
    // with targets past the end. A target equal to size is accepted and leaves nothing to read. A
    // refused seek does not move the position.
    if (target < base || target > file->size)
        return static_cast<toff_t>(-1);
    file->position = static_cast<std::size_t>(target);
    return target;
}

// The bytes belong to ReadTiff's caller and the MemoryFile to its stack frame, so closing has
// nothing to release.
int CloseNothing(thandle_t)
{
    return 0;
}

toff_t SizeOfMemory(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->size;
}

// Strips are read straight from the buffer, without copies.
int MapMemory(thandle_t handle, void** base, toff_t* size)
{
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    *base = const_cast<std::uint8_t*>(file->data);
    *size = file->size;
    return 1;
}

void UnmapNothing(thandle_t, void*, toff_t) {}

struct OptionsGuard
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OptionsGuard() { TIFFOpenOptionsFree(options); }
};

// Closes the handle on early returns. WriteTiff clears the pointer before closing by hand, so that
// the file is not closed twice.
struct TiffGuard
{
    TIFF* tiff = nullptr;
    ~TiffGuard()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

// Judges the first extra sample alone; one of unspecified kind does not count as alpha. When
// associated comes back true the result is true as well, and the colours are premultiplied.
bool HasAlpha(TIFF* tiff, bool& associated)
{
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    associated = false;
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || !kinds)
        return false;
    associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    return kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA;
}

// 16-bit and float samples in grey or RGB, one strip after the other: decoded at full precision.
int ReadWide(TIFF* tiff, std::uint32_t width, std::uint32_t height, int samples, int bits,
             const ReadLimits& limits, ImageData& image, std::string& error, std::string& message)
{
    bool associated = false;
    const bool alpha = (samples == 2 || samples == 4) && HasAlpha(tiff, associated);
    const int colours = samples <= 2 ? 1 : 3;
    // Grey with alpha widens to four channels, as there is no two-channel output here. Two or four
    // samples whose extra one is not alpha give 1 or 3 channels, and the extra sample is read but
    // dropped.
    const int out = alpha ? 4 : colours;
    const std::size_t lineBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples) * static_cast<std::size_t>(bits / 8);
    int status = AllocateImage(width, height, out, SampleType::Float32, static_cast<std::size_t>(samples) * static_cast<std::size_t>(bits / 8), limits, image, error);
    if (status != kStatus_OK)
        return status;
    // Float samples are light as it was measured; 16-bit ones are encoded like 8-bit ones.
    image.linear = bits == 32;
    // TIFFReadScanline fills a whole scanline by libtiff's own reckoning, so that must equal the
    // buffer allocated below. For 100 pixels of 16-bit RGB both are 600 bytes.
    if (TIFFScanlineSize64(tiff) != lineBytes) {
        error = "the rows have an unexpected size";
        return kStatus_BadData;
    }
    std::vector<std::uint8_t> line(lineBytes);
    float* f = reinterpret_cast<float*>(image.pixels.get());
    // Rows go in ascending order because compressed strips decode sequentially; jumping back would
    // restart a strip.
    for (std::uint32_t y = 0; y < height; ++y) {
        if (ReadStopped(limits))
            return StoppedRead(error);
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) {
            error = message.empty() ? "cannot read row " + std::to_string(y) : message;
            return kStatus_BadData;
        }
        float* row = f + static_cast<std::size_t>(y) * width * static_cast<std::size_t>(out);
        for (std::uint32_t x = 0; x < width; ++x) {
            // Alpha starts at 1 and stays there for files with three samples.
            float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            for (int c = 0; c < samples && c < 4; ++c) {
                const std::size_t index = static_cast<std::size_t>(x) * static_cast<std::size_t>(samples) + static_cast<std::size_t>(c);
                if (bits == 16) {
                    std::uint16_t v;
                    // libtiff has already put the samples in native byte order; memcpy avoids
                    // reading a byte buffer through another type.
                    std::memcpy(&v, line.data() + index * 2, 2);
                    s[c] = static_cast<float>(v) * (1.0f / 65535.0f);
                } else {
                    std::memcpy(&s[c], line.data() + index * 4, 4);
                }
            }
            float* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(out);
            if (colours == 1) {
                // The second sample is alpha here and must be saved before the grey value
                // overwrites its slot: {0.2, 0.5} becomes {0.2, 0.2, 0.2, 0.5}.
                const float a = samples == 2 ? s[1] : 1.0f;
                s[1] = s[2] = s[0];
                s[3] = a;
            }
            // Premultiplied colours are divided back to straight ones: 0.25 at alpha 0.5 becomes
            // 0.5. At zero alpha the colour stays as stored, which avoids a division by zero.
            if (alpha && associated && s[3] > 0.0f) {
                for (int c = 0; c < 3; ++c)
                    s[c] /= s[3];
            }
            for (int c = 0; c < out; ++c)
                p[c] = s[c];
        }
    }
    return kStatus_OK;
}

// Rows of the RGBA reader's bands: whole strips, or whole rows of tiles, at least 16 rows (an 8k
// row of 8-bit RGB takes well under a millisecond).
std::uint32_t RgbaBandRows(TIFF* tiff, std::uint32_t height)
{
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    // A file without a rows-per-strip tag gets libtiff's huge default, which lands here and makes
    // the whole picture one band.
    if (unit == 0 || unit >= height)
        return height;
    // Rounds up to whole units: strips of 5 rows give 4 units, a band of 20; strips of 64 give 1
    // unit, a band of 64.
    const std::uint32_t units = (16 + unit - 1) / unit;
    // Comparing by division keeps the product from overflowing. With height 18 and unit 5, 4 units
    // exceed 18 / 5 = 3, so the band is the full height.
    return units > height / unit ? height : units * unit;
}

// Everything else (8-bit, palettes, bilevel, CMYK, YCbCr, tiles) through libtiff's RGBA reader.
int ReadRgba(TIFF* tiff, std::uint32_t width, std::uint32_t height, const ReadLimits& limits,
             ImageData& image, std::string& error, std::string& message)
{
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tiff, reason)) {
        error = std::string("libtiff: ") + reason;
        return kStatus_Unsupported;
    }
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    bool associated = false;
    const bool alpha = HasAlpha(tiff, associated);
    // Palette files also have one sample but need colour output, hence the test on the photometric
    // tag as well.
    const bool grey = !alpha && samples == 1 &&
                      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    const int out = grey ? 1 : (alpha ? 4 : 3);
    int status = AllocateImage(width, height, out, SampleType::UInt8, 4, limits, image, error);
    if (status != kStatus_OK)
        return status;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    // The reader delivers four bytes per pixel whatever the output has, so it needs its own
    // raster; the channels wanted are copied out at the end.
    PixelBuffer rasterBytes = AllocatePixels(count * 4);
    if (!rasterBytes) {
        error = "out of memory for " + std::to_string(count) + " pixels";
        return kStatus_OutOfMemory;
    }
    std::uint32_t* raster = reinterpret_cast<std::uint32_t*>(rasterBytes.get());
    // The RGBA reader goes band by band, so that the stop is asked between bands; a band is whole
    // strips or rows of tiles, none of which is then decoded twice.
    TIFFRGBAImage reader;
    // The 1 makes decoding stop at the first error, so that a damaged strip fails the read.
    if (!TIFFRGBAImageBegin(&reader, tiff, 1, reason)) {
        // As libtiff's one-call reader reports it.
        TIFFErrorExtR(tiff, TIFFFileName(tiff), "%s", reason);
        error = message.empty() ? "cannot read the pixels" : message;
        return kStatus_BadData;
    }
    reader.req_orientation = ORIENTATION_TOPLEFT;
    // A picture stored bottom first comes out of each band turned over: the band goes to the
    // mirrored rows.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    const bool upsideDown = orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT ||
                            orientation == ORIENTATION_LEFTBOT || orientation == ORIENTATION_RIGHTBOT;
    const std::uint32_t band = RgbaBandRows(tiff, height);
    bool read = true;
    for (std::uint32_t y = 0; read && y < height; y += band) {
        if (ReadStopped(limits)) {
            TIFFRGBAImageEnd(&reader);
            return StoppedRead(error);
        }
        const std::uint32_t rows = height - y < band ? height - y : band;
        // With height 50 and bands of 20, an upside-down picture puts stored rows 0, 20 and 40 at
        // 30, 10 and 0. The last band has 10 rows, and subtracting rows instead of band keeps it
        // from going below zero.
        const std::uint32_t at = upsideDown ? height - y - rows : y;
        reader.row_offset = static_cast<int>(y);
        reader.col_offset = 0;
        read = TIFFRGBAImageGet(&reader, raster + static_cast<std::size_t>(at) * width, width, rows) != 0;
    }
    // Frees what TIFFRGBAImageBegin set up; the stopped path above has to do the same before it
    // returns.
    TIFFRGBAImageEnd(&reader);
    if (!read) {
        error = message.empty() ? "cannot read the pixels" : message;
        return kStatus_BadData;
    }
    std::uint8_t* p = image.pixels.get();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = raster[i];
        const unsigned r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v), a = TIFFGetA(v);
        // For grey the reader sets red, green and blue alike, so red is enough.
        if (out == 1) {
            p[i] = static_cast<std::uint8_t>(r);
        } else if (out == 3) {
            p[i * 3] = static_cast<std::uint8_t>(r);
            p[i * 3 + 1] = static_cast<std::uint8_t>(g);
            p[i * 3 + 2] = static_cast<std::uint8_t>(b);
        } else {
            // The RGBA reader hands out premultiplied colours whatever the file held.
            const auto straight = [a](unsigned c) {
                // Divides with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 = 128. Zero
                // alpha gives black, and a colour above its alpha, such as 200 at 100, would give
                // 510 and is clamped to 255.
                const unsigned v = a ? (c * 255 + a / 2) / a : 0;
                return static_cast<std::uint8_t>(v > 255 ? 255 : v);
            };
            p[i * 4] = straight(r);
            p[i * 4 + 1] = straight(g);
            p[i * 4 + 2] = straight(b);
            p[i * 4 + 3] = static_cast<std::uint8_t>(a);
        }
    }
    return kStatus_OK;
}

}

// Takes four floats per pixel from the job, with or without alpha, and writes them row by row. The
// early returns after opening leave the closing to TiffGuard.
int WriteTiff(const WriteJob& job, std::string& error)
{
    std::string message;
    OptionsGuard options;
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, OnError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, OnWarning, nullptr);
    // TIFFClose closes the descriptor it was given, so libtiff gets a duplicate and job.fd stays
    // open for the caller.
    const int fd = dup(job.fd);
    if (fd < 0) {
        error = "cannot open the temporary file";
        return kStatus_FailedWrite;
    }
    TiffGuard file;
    file.tiff = TIFFFdOpenExt(fd, job.path.c_str(), "w", options.options);
    if (!file.tiff) {
        // A failed open does not take over the duplicate, so it is closed here.
        close(fd);
        error = message.empty() ? "libtiff cannot open the temporary file" : message;
        return kStatus_FailedWrite;
    }
    TIFF* tiff = file.tiff;
    const int samples = job.alpha ? 4 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, job.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, job.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the deflate codec, so it can be set only after the compression.
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (job.alpha) {
        const std::uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    const std::string comment = CombinedComment(*job.metadata);
    if (!comment.empty())
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, comment.c_str());
    // The default strip size is worked out from the row size, so width, samples and bits must be
    // set by now.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<std::uint16_t> row(static_cast<std::size_t>(job.width) * static_cast<std::size_t>(samples));
    for (unsigned y = 0; y < job.height; ++y) {
        const float* p = job.pixels + static_cast<std::size_t>(y) * job.width * 4;
        for (unsigned x = 0; x < job.width; ++x) {
            for (int c = 0; c < 3; ++c)
                row[x * static_cast<unsigned>(samples) + static_cast<unsigned>(c)] = static_cast<std::uint16_t>(Quantise(p[x * 4 + static_cast<unsigned>(c)], job.linear, 65535));
            // Alpha is coverage, not light, so it passes false whatever job.linear says. The fixed
            // stride of 4 holds because samples is 4 when there is alpha.
            if (job.alpha)
                row[x * 4 + 3] = static_cast<std::uint16_t>(Quantise(p[x * 4 + 3], false, 65535));
        }
        if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) {
            error = message.empty() ? "libtiff cannot write row " + std::to_string(y) : message;
            return kStatus_FailedWrite;
        }
    }
    if (!TIFFWriteDirectory(tiff)) {
        error = message.empty() ? "libtiff cannot finish the file" : message;
        return kStatus_FailedWrite;
    }
    // The guard lets go first, then the file is closed by hand, because closing can still write
    // and fail. TIFFClose returns nothing, so message is the one sign of such a failure.
    TIFF* closing = file.tiff;
    file.tiff = nullptr;
    TIFFClose(closing);
    if (!message.empty()) {
        error = message;
        return kStatus_FailedWrite;
    }
    return kStatus_OK;
}

int ReadTiff(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
             std::string& error)
{
    image = ImageData();
    std::string message;
    OptionsGuard options;
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, OnError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, OnWarning, nullptr);
    // Caps each single allocation inside libtiff, not their sum.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.options, static_cast<tmsize_t>(limits.maxBytes));
    // Declared before the guard, so the callbacks' handle outlives the TIFF that uses it.
    MemoryFile file{data, size};
    TiffGuard guard;
    guard.tiff = TIFFClientOpenExt("memory", "rm", &file, ReadMemory, WriteNothing, SeekMemory,
                                   CloseNothing, SizeOfMemory, MapMemory, UnmapNothing, options.options);
    if (!guard.tiff) {
        error = message.empty() ? "libtiff cannot read the file" : message;
        return kStatus_BadData;
    }
    TIFF* tiff = guard.tiff;
    // These starting values stand when a tag is missing; a missing width or height reaches the
    // size check as 0.
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
                  photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    // Checked before anything is decoded: libtiff's own readers would size buffers by it.
    int status = CheckImageSize(width, height, 0, limits, error);
    if (status != kStatus_OK)
        return status;
    // Both tests must hold for full precision. 16-bit RGB in strips goes to ReadWide; the same
    // picture in tiles, in separate planes or as white-is-zero grey goes to ReadRgba and comes out
    // with 8 bits.
    const bool wide = (bits == 16 && format == SAMPLEFORMAT_UINT) || (bits == 32 && format == SAMPLEFORMAT_IEEEFP);
    const bool plain = (photometric == PHOTOMETRIC_MINISBLACK && samples <= 2) ||
                       (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4));
    if (wide && plain && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff))
        status = ReadWide(tiff, width, height, samples, bits, limits, image, error, message);
    else
        status = ReadRgba(tiff, width, height, limits, image, error, message);
    // A read that failed or was stopped midway may have filled some rows; the caller gets an empty
    // image instead.
    if (status != kStatus_OK)
        image = ImageData();
    return status;
}

}
