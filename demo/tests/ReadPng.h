/*
 * Decodes in two steps of libpng's simplified API, header then pixels, and hands back the outcome,
 * size and bytes in one value.
 */
#pragma once

// Reads a PNG file back as 8-bit RGB rows, for the demo's tests.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Corvane::Demo::Testing {

struct RgbPicture
{
    // Set last, after both steps succeed; a failure in the second leaves the size filled in, so
    // test this first.
    bool read = false;
    std::string error;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    const std::uint8_t* Pixel(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

inline RgbPicture ReadPngRgb8(const std::string& path)
{
    RgbPicture picture;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        picture.error = image.message;
        return picture;
    }
    // Must precede PNG_IMAGE_SIZE, which works out the byte count from the format.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 means tightly packed rows, top first.
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        picture.error = image.message;
        png_image_free(&image);
        return picture;
    }
    picture.read = true;
    return picture;
}

}
