/*
 * Holds what image readers and writers share: pixel memory, size limits, sRGB encoding, work split
 * over threads, and a stdio stream over the temporary file. AllocateImage has CheckImageSize judge
 * the claimed size before memory is taken, and DropOpaqueAlpha can later shrink a picture whose
 * alpha says nothing. A stream from OpenStream must end in FinishStream, which closes it and turns
 * the outcome into a status.
 */
#include "platform/image/formats/Formats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Corvane::Image {

// free matches both malloc and aligned_alloc, so the deleter need not know which branch of
// AllocatePixels was taken.
void FreePixels::operator()(std::uint8_t* pixels) const noexcept
{
    std::free(pixels);
}

// The memory is not initialised, and the buffer is empty on failure, which the caller has to test.
PixelBuffer AllocatePixels(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // malloc(0) may return null, which would look like a failure, so at least one byte is asked
    // for.
    if (bytes < 2 * kHugePage)
        return PixelBuffer(static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1)));
    // aligned_alloc is given a multiple of the alignment: 5 MiB become 6 MiB. The huge-page advice
    // is only a hint, so its result is not needed.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block)
        madvise(block, rounded, MADV_HUGEPAGE);
    return PixelBuffer(static_cast<std::uint8_t*>(block));
}

std::size_t ImageData::RowBytes() const
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) * SampleBytes();
}

namespace Formats {

unsigned QuantiseSrgb(float value, unsigned maxCode)
{
    // Written this way round, the comparison also turns NaN into 0.
    float v = value > 0.0f ? value : 0.0f;
    if (v > 1.0f)
        v = 1.0f;
    if (maxCode == 255) {
        // The linear value at which each 8-bit code begins: a search of 255 steps' edges in
        // place of a power function for every value.
        static const std::vector<float> edges = [] {
            std::vector<float> e(255);
            for (int k = 1; k <= 255; ++k) {
                const double encoded = (k - 0.5) / 255.0;
                e[static_cast<std::size_t>(k - 1)] = static_cast<float>(
                    encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4));
            }
            return e;
        }();
        // The number of edges at or below v is the code. The first edge is 0.5 / 255 / 12.92,
        // about 0.00015, so smaller values give 0; 1.0 lies past all 255 edges and gives 255.
        return static_cast<unsigned>(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin());
    }
    v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return static_cast<unsigned>(v * static_cast<float>(maxCode) + 0.5f);
}

// The calling thread takes piece 0 itself. Pieces may run at the same time, so they must not write
// to the same data; the joins at the end let `work` refer to the caller's locals.
void RunParallel(unsigned count, const std::function<void(unsigned)>& work)
{
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 1; i < count; ++i)
            workers.emplace_back(work, i);
    } catch (const std::system_error&) {
        // Without threads the remaining pieces run here, one after the other.
    }
    if (count > 0)
        work(0);
    // workers[k] runs piece k + 1, so the first piece without a thread is size + 1: with 4 pieces
    // and 2 threads started, only piece 3 is left.
    for (unsigned i = static_cast<unsigned>(workers.size()) + 1; i < count; ++i)
        work(i);
    for (std::thread& worker : workers)
        worker.join();
}

unsigned ParallelPieces(unsigned units, unsigned unitsPerPiece)
{
    // hardware_concurrency may answer 0, hence the lower bound of 1.
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // 1080 rows at 64 a piece make 16, cut to the core count of at most 8; fewer than 128 rows
    // stay in one piece.
    return std::max(1u, std::min(cores, units / std::max(1u, unitsPerPiece)));
}

std::FILE* OpenStream(const WriteJob& job, std::string& error)
{
    // The stream owns a duplicate, so fclose leaves job.fd open for the caller, who still has to
    // commit the file.
    const int fd = dup(job.fd);
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0)
            close(fd);
        error = "cannot open the temporary file";
    }
    return file;
}

int FinishStream(std::FILE* file, bool encoded, const std::string& failure, std::string& error)
{
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Kept before fclose, which runs whatever happened and may overwrite errno.
    const int saved = errno;
    const bool closed = std::fclose(file) == 0;
    if (!encoded) {
        error = failure;
        return kStatus_FailedWrite;
    }
    if (!flushed || !closed) {
        error = "cannot write the picture (" + std::string(std::strerror(flushed ? errno : saved)) + ")";
        return kStatus_FailedWrite;
    }
    return kStatus_OK;
}

// The first pass puts "Comment" in front wherever it stands in the list, the second adds the rest:
// Scene = 12 and Comment = Test give "Test", then "Scene: 12" on the next line.
std::string CombinedComment(const Metadata& metadata)
{
    std::string text;
    for (const auto& [key, value] : metadata) {
        if (key == "Comment")
            text = value + text;
    }
    for (const auto& [key, value] : metadata) {
        if (key == "Comment")
            continue;
        if (!text.empty())
            text += '\n';
        text += key + ": " + value;
    }
    return text;
}

int CheckImageSize(long long width, long long height, std::size_t bytesPerPixel,
                   const ReadLimits& limits, std::string& error)
{
    if (width <= 0 || height <= 0) {
        error = "the file claims a size of " + std::to_string(width) + "x" + std::to_string(height);
        return kStatus_BadData;
    }
    if (width > limits.maxWidth || height > limits.maxHeight) {
        error = kTooLargeText + std::to_string(width) + "x" + std::to_string(height) + " pixels are more than " +
                std::to_string(limits.maxWidth) + "x" + std::to_string(limits.maxHeight);
        return kStatus_OutOfMemory;
    }
    // Both sides are below 2^31 here, so the product stays far inside 64 bits.
    const unsigned long long bytes =
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * bytesPerPixel;
    if (bytes > limits.maxBytes) {
        error = kTooLargeText + std::to_string(width) + "x" + std::to_string(height) + " pixels would need " +
                std::to_string(bytes >> 20) + " MiB, more than the limit of " +
                std::to_string(limits.maxBytes >> 20) + " MiB";
        return kStatus_OutOfMemory;
    }
    return kStatus_OK;
}

int AllocateImage(long long width, long long height, int channels, SampleType type,
                  std::size_t extraBytesPerPixel, const ReadLimits& limits, ImageData& image,
                  std::string& error)
{
    image = ImageData();
    // The extra bytes count towards limits.maxBytes only; they are not part of the buffer
    // allocated below.
    const std::size_t perPixel =
        static_cast<std::size_t>(channels) * (type == SampleType::Float32 ? 4u : 1u) + extraBytesPerPixel;
    const int status = CheckImageSize(width, height, perPixel, limits, error);
    if (status != kStatus_OK)
        return status;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.channels = channels;
    image.type = type;
    image.pixels = AllocatePixels(image.ByteSize());
    if (!image.pixels) {
        image = ImageData();
        error = "out of memory for " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
        return kStatus_OutOfMemory;
    }
    return kStatus_OK;
}

void DropOpaqueAlpha(ImageData& image)
{
    if (image.channels != 4 || !image.pixels)
        return;
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (image.type == SampleType::UInt8) {
        const std::uint8_t* p = image.pixels.get();
        for (std::size_t i = 0; i < count; ++i) {
            if (p[i * 4 + 3] != 255)
                return;
        }
        std::uint8_t* out = image.pixels.get();
        // Packing in place works from front to back because i * 3 never passes i * 4: pixel 1
        // moves from bytes 4..6 to 3..5. The buffer is not reallocated.
        for (std::size_t i = 0; i < count; ++i) {
            out[i * 3] = p[i * 4];
            out[i * 3 + 1] = p[i * 4 + 1];
            out[i * 3 + 2] = p[i * 4 + 2];
        }
    } else {
        float* f = reinterpret_cast<float*>(image.pixels.get());
        for (std::size_t i = 0; i < count; ++i) {
            // Negated so that a NaN alpha counts as not opaque and keeps the channel.
            if (!(f[i * 4 + 3] >= 1.0f))
                return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            f[i * 3] = f[i * 4];
            f[i * 3 + 1] = f[i * 4 + 1];
            f[i * 3 + 2] = f[i * 4 + 2];
        }
    }
    image.channels = 3;
}

}
}
