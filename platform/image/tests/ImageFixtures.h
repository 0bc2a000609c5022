#pragma once

// Pictures for the tests, made and inspected through each format's own library so that the
// library under test is checked against the reference, not against itself.

#include "platform/image/ImageReader.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Corvane::Image::Testing {

// RGBA floats in [0, 1] with a different value in every channel of every pixel; alpha between
// 0.25 and 1 when `alpha`, else 1. `smooth` keeps neighbours close (for lossy formats).
std::vector<float> TestPicture(int width, int height, bool alpha, bool smooth = false);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// One sample of a decoded picture as a float in [0, 1] (8-bit samples divided by 255).
float Sample(const ImageData& image, int x, int y, int channel);

// A PNG decoded by libpng alone, as 8-bit RGBA rows from the top; empty when libpng refuses it.
std::vector<std::uint8_t> LibpngRgba(const std::string& path);

// Text metadata as each format's own library reads it.
std::map<std::string, std::string> PngTexts(const std::string& path);
std::vector<std::string> JpegComments(const std::string& path);
std::string ExrComments(const std::string& path);
std::string ExrStringAttribute(const std::string& path, const std::string& name);
std::string TiffDescription(const std::string& path);

// PNG of any colour type and depth; `rows` holds packed samples, rows from the top; for palettes,
// `palette` holds RGB triples and `transparency` the alpha of its first entries. `filters` (libpng's
// PNG_FILTER_* mask) and `idatBytes` (the largest IDAT chunk) override libpng's choices.
void WritePng(const std::string& path, int width, int height, int colorType, int bitDepth,
              const std::vector<std::uint8_t>& rows, const std::vector<std::uint8_t>& palette = {},
              const std::vector<std::uint8_t>& transparency = {}, bool interlaced = false,
              int filters = -1, std::size_t idatBytes = 0);
// 8-bit JPEG of 1 (grey), 3 (RGB) or 4 (CMYK, stored as given with an Adobe marker) components.
void WriteJpeg(const std::string& path, int width, int height, int components,
               const std::vector<std::uint8_t>& samples);
// TIFF through libtiff: samples of `bits` (8, 16 or 32 float), tiled when tileSize > 0, else in
// strips of `rowsPerStrip`; `orientation` is the tag's value (1: top row first).
void WriteTiff(const std::string& path, int width, int height, int samples, int bits,
               int photometric, const std::vector<std::uint8_t>& bytes, int tileSize = 0,
               const std::vector<std::uint16_t>& colorMap = {}, bool associatedAlpha = false,
               int rowsPerStrip = 2, int orientation = 1);
// OpenEXR of float channels named in `channels` ("Y", "RGB", ...), interleaved in `values`.
// Lines in blocks as `compression` has them, or in tiles of `tileSize` when that is not 0.
void WriteExr(const std::string& path, int width, int height, const std::string& channels,
              const std::vector<float>& values, int tileSize = 0, int compression = -1);
// A bitmap with an info header of `headerSize` bytes; `pixels` are the rows as stored (bottom
// first unless topDown), already padded.
std::vector<std::uint8_t> MakeBmp(int width, int height, int bits, int headerSize, int compression,
                                  const std::vector<std::uint8_t>& pixels,
                                  const std::vector<std::uint8_t>& palette = {},
                                  const std::vector<std::uint32_t>& masks = {}, bool topDown = false);

}
