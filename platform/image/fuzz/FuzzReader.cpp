// One reader fed arbitrary bytes behind its format's signature. Built once per format; the
// limits are small so that a claimed size cannot make a single input slow.

#include "platform/image/ImageReader.h"

#include <cstring>
#include <vector>

namespace {

#if defined(CORVANE_FUZZ_FORMAT_PNG)
const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
#elif defined(CORVANE_FUZZ_FORMAT_JPEG)
const std::uint8_t kSignature[] = {0xFF, 0xD8, 0xFF};
#elif defined(CORVANE_FUZZ_FORMAT_TIFF)
const std::uint8_t kSignature[] = {'I', 'I', 42, 0};
#elif defined(CORVANE_FUZZ_FORMAT_BMP)
const std::uint8_t kSignature[] = {'B', 'M'};
#elif defined(CORVANE_FUZZ_FORMAT_EXR)
const std::uint8_t kSignature[] = {0x76, 0x2F, 0x31, 0x01};
#else
#error "which format does this fuzzer read?"
#endif

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Inputs that already carry the signature (the seeds, and what grows from them) go in as they
    // are; anything else gets it in front, so no input is wasted on the format detection.
    std::vector<std::uint8_t> bytes;
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        bytes.assign(kSignature, kSignature + sizeof kSignature);
    bytes.insert(bytes.end(), data, data + size);
    Corvane::Image::ReadLimits limits;
    limits.maxWidth = 2048;
    limits.maxHeight = 2048;
    limits.maxBytes = 16u << 20;
    Corvane::Image::ImageData image;
    std::string error;
    const int status = Corvane::Image::ReadImageMemory(bytes.data(), bytes.size(), limits, image, error);
    if (status == Corvane::Image::kStatus_OK) {
        // Touch every decoded byte, so that a short buffer shows.
        volatile std::uint8_t sum = 0;
        for (std::size_t i = 0; i < image.ByteSize(); ++i)
            sum = static_cast<std::uint8_t>(sum + image.pixels[i]);
    }
    return 0;
}
