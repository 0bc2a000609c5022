/*
 * Turns accumulated float samples into a PNG in two steps: ResolveAccumulation averages and
 * encodes them to bytes, and WritePngRgb8 hands those bytes to the picture library.
 */
#include "demo/PngImage.h"

#include "core/Result.h"
#include "platform/image/Writer.h"

#include <cmath>
#include <cstring>

namespace Corvane::Demo {

std::uint8_t EncodeSrgb8(float linear)
{
    // Written so that NaN fails both tests and lands on 0.
    const float c = linear > 0.0f ? (linear < 1.0f ? linear : 1.0f) : 0.0f;
    // The curve is straight near black and a power above. For example 0.5 encodes to about 0.7354,
    // which times 255 rounds to 188.
    const float encoded = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(encoded * 255.0f));
}

std::vector<std::uint8_t> ResolveAccumulation(const float* rgba, int width, int height)
{
    if (!rgba || width <= 0 || height <= 0)
        return {};
    // Widened before multiplying, so a large picture does not overflow int.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const float* p = rgba + i * 4;
        // A summed colour of 3 with weight 4 gives 0.75. A NaN weight fails the test below and
        // gives black too.
        const float weight = p[3];
        for (int k = 0; k < 3; ++k)
            rgb[i * 3 + static_cast<std::size_t>(k)] = weight > 0.0f ? EncodeSrgb8(p[k] / weight) : 0;
    }
    return rgb;
}

bool WritePngRgb8(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb,
                  Result& errors)
{
    // The signs are checked first, because a negative size would turn into a huge one in the cast.
    if (width <= 0 || height <= 0 ||
        rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
        errors.Add("the picture of %dx%d pixels has %zu bytes", width, height, rgb.size());
        return false;
    }
    // The picture library takes RGBA floats; the codes are already sRGB-encoded, so they go in
    // as code / 255 and are stored as they stand (no linear flag), byte for byte.
    std::vector<float> pixels(rgb.size() / 3 * 4, 1.0f);
    // Only the colours are filled in; alpha keeps the 1 set above.
    for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i) {
        for (std::size_t c = 0; c < 3; ++c)
            pixels[i * 4 + c] = static_cast<float>(rgb[i * 3 + c]) / 255.0f;
    }
    Image::Writer writer;
    const int status = writer.Write(path, Image::kFormat_PNG, 0, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), false, pixels.data());
    if (status != Image::kStatus_OK) {
        errors.Add(writer.GetError());
        errors.Add("writing %s failed (%s)", path.c_str(), Image::StatusText(status));
        return false;
    }
    return true;
}

}
