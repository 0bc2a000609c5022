#pragma once

#include "platform/image/ImageStatus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Corvane::Image {

struct FreePixels
{
    void operator()(std::uint8_t* pixels) const noexcept;
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], FreePixels>;

// Memory for pictures and their files; null when there is none. Blocks of several megabytes sit
// on huge pages where the system offers them: first touches of fresh small pages cost more than
// decoding on some virtual machines.
PixelBuffer AllocatePixels(std::size_t bytes);

enum class SampleType
{
    UInt8,
    Float32,
};

// A decoded picture: 1 (grey), 3 (RGB) or 4 (RGBA, straight alpha) channels, rows from the top,
// tightly packed. 16-bit files decode to floats in [0, 1]; grey with alpha and palettes expand to
// RGB(A).
struct ImageData
{
    int width = 0;
    int height = 0;
    int channels = 0;
    SampleType type = SampleType::UInt8;
    // Colours in linear light, as floating-point files (OpenEXR, float TIFF) hold them; otherwise
    // encoded as 8- and 16-bit files store them, for display (sRGB).
    bool linear = false;
    PixelBuffer pixels;

    std::size_t SampleBytes() const { return type == SampleType::Float32 ? 4 : 1; }
    std::size_t RowBytes() const;
    std::size_t ByteSize() const { return RowBytes() * static_cast<std::size_t>(height); }
};

// What a reader may take. Files are outside input: every reader checks the size its header
// claims against these before it allocates anything that size.
struct ReadLimits
{
    int maxWidth = 16384;
    int maxHeight = 16384;
    // Decoded pixels and the decoder's working buffers together; also the largest file read.
    std::size_t maxBytes = std::size_t{1} << 30;
    // Asked between rows (strips, scans) while a picture decodes, from the decoding thread: true
    // gives the read up at once, as kStatus_FailedRead with kReadStoppedText, and leaves no
    // picture. A large texture takes seconds to decode, and a server that shuts down must not
    // wait for it.
    std::function<bool()> stopped;
};

// The error text of a read that `stopped` gave up.
inline constexpr const char* kReadStoppedText = "the read was stopped";

// Opens the reason in the error text of a read that the limits refused: a picture or a file larger
// than they allow. Such a read reports kStatus_OutOfMemory, as the memory it would take is refused;
// IsTooLarge tells it from a machine out of memory, where the cure is not a smaller file.
inline constexpr const char* kTooLargeText = "too large: ";
bool IsTooLarge(int status, const std::string& error);

// The format by the file's first bytes, or -1 when none of ours.
int DetectFormat(const std::uint8_t* data, std::size_t size);

// Decodes a whole file held in memory. Returns a Status; on failure `error` says why and `image`
// is left empty.
int ReadImageMemory(const std::uint8_t* data, std::size_t size, const ReadLimits& limits,
                    ImageData& image, std::string& error);
int ReadImageFile(const std::string& path, const ReadLimits& limits, ImageData& image,
                  std::string& error);

}
