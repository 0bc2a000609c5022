#pragma once

// The per-format encoders and decoders behind Writer and ReadImageMemory.

#include "platform/image/ImageReader.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Image::Formats {

using Metadata = std::vector<std::pair<std::string, std::string>>;

struct WriteJob
{
    int fd = -1;          // the temporary file, open for writing; the encoder does not close it
    std::string path;     // its name, for libraries that open by name
    unsigned width = 0;
    unsigned height = 0;
    bool alpha = false;
    bool linear = false;  // encode with the sRGB curve before quantising
    const float* pixels = nullptr;
    const Metadata* metadata = nullptr;
};

// Each returns a Status and fills `error` on failure.
int WritePng(const WriteJob& job, std::string& error);
int WriteJpeg(const WriteJob& job, std::string& error);
int WriteExr(const WriteJob& job, std::string& error);
int WriteTiff(const WriteJob& job, std::string& error);

int ReadPng(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
            std::string& error);
// The fast road for the common PNG; false (image left empty) for anything it does not take,
// which then goes to ReadPng's libpng road. A stopped read (ReadLimits::stopped) gives false with
// `stopped` set, and goes nowhere else.
bool ReadPngFast(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
                 bool& stopped);
int ReadJpeg(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
             std::string& error);
int ReadExr(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
            std::string& error);
int ReadTiff(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
             std::string& error);
int ReadBmp(const std::uint8_t* data, std::size_t size, const ReadLimits& limits, ImageData& image,
            std::string& error);

// Shared by the encoders.

// Calls work(0) .. work(count - 1), each on its own thread where threads can be had (index 0 on
// the calling thread), and returns when all are done.
void RunParallel(unsigned count, const std::function<void(unsigned)>& work);
// How many pieces a job of `units` is worth splitting into, at least `unitsPerPiece` each.
unsigned ParallelPieces(unsigned units, unsigned unitsPerPiece);

// The temporary file as a stdio stream of its own (the writer keeps its descriptor); null, with
// the reason in `error`, when there is none.
std::FILE* OpenStream(const WriteJob& job, std::string& error);
// Closes the stream and gives the write's Status: the encoder's failure with its library's
// message (`failure`) first, then a failed flush or close.
int FinishStream(std::FILE* file, bool encoded, const std::string& failure, std::string& error);

// One channel value as an integer code of `maxCode` (255 or 65535): sRGB-encoded first when
// `linear`, clamped to [0, 1], NaN as 0.
unsigned QuantiseSrgb(float value, unsigned maxCode);
inline unsigned Quantise(float value, bool linear, unsigned maxCode)
{
    if (linear)
        return QuantiseSrgb(value, maxCode);
    // Written so that NaN fails the test and lands on 0.
    float v = value > 0.0f ? value : 0.0f;
    if (v > 1.0f)
        v = 1.0f;
    return static_cast<unsigned>(v * static_cast<float>(maxCode) + 0.5f);
}
// The comment text of formats with a single free text: the "Comment" value, then one
// "key: value" line per other key.
std::string CombinedComment(const Metadata& metadata);

// Shared by the decoders.

// Checks a header's claim of width x height pixels of `bytesPerPixel` (decoded and working
// buffers together) against the limits; a Status and the reason.
int CheckImageSize(long long width, long long height, std::size_t bytesPerPixel,
                   const ReadLimits& limits, std::string& error);
// Checks a header's claim: width x height pixels of `channels` samples of `type`, plus
// `extraBytesPerPixel` of working buffers, against the limits. Allocates image.pixels when it
// fits (kStatus_OK); otherwise a Status and the reason.
int AllocateImage(long long width, long long height, int channels, SampleType type,
                  std::size_t extraBytesPerPixel, const ReadLimits& limits, ImageData& image,
                  std::string& error);

// Whether the reader is asked to give up (ReadLimits::stopped).
inline bool ReadStopped(const ReadLimits& limits)
{
    return limits.stopped && limits.stopped();
}
// A stopped read's result: its Status, with the error text.
inline int StoppedRead(std::string& error)
{
    error = kReadStoppedText;
    return kStatus_FailedRead;
}

// Drops an alpha channel that is opaque everywhere, in place (4 channels become 3).
void DropOpaqueAlpha(ImageData& image);

}
