#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {
class Result;
}

namespace Corvane::Demo {

// One linear value as an 8-bit sRGB code: clamped to [0, 1] first, NaN as 0.
std::uint8_t EncodeSrgb8(float linear);

// The picture an accumulation attachment holds (RGBA floats, rows from the top, alpha the summed
// sample weight) as 8-bit sRGB RGB: each pixel's colour divided by its weight; a pixel without
// weight is black.
std::vector<std::uint8_t> ResolveAccumulation(const float* rgba, int width, int height);

// Writes 8-bit RGB rows (top first) as a PNG file through the picture library; false with the
// library's reason and status in errors on failure.
bool WritePngRgb8(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb,
                  Result& errors);

}
