// The readers: every variant a modelling host exports textures in, decoded to the expected
// channels and values; damaged, truncated and lying files refused with a status, before any
// allocation the size they claim.

#include "ImageFixtures.h"

#include "platform/image/ImageReader.h"
#include "platform/image/Writer.h"
#include "platform/image/formats/Formats.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <ImfCompression.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane::Image::Testing {
namespace {

using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

// Keeps the host's byte order, which is what WritePng and WriteTiff expect for 16-bit samples.
std::vector<std::uint8_t> U16Bytes(std::initializer_list<std::uint16_t> values)
{
    std::vector<std::uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

// Copies the bit patterns, so negative values and values above one reach the TIFF unchanged.
std::vector<std::uint8_t> FloatBytes(std::initializer_list<float> values)
{
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

// One expected sample, on the scale Sample returns: 8-bit values as fractions of 255, floats as
// stored.
struct Probe
{
    int x, y, channel;
    float value;
};

// One file to write and what its decode must give. `make` receives the path to write to; the start
// of `name` also steers checks in the test that runs the table.
struct VariantCase
{
    const char* name;
    std::function<void(const std::string&)> make;
    int width, height, channels;
    SampleType type;
    std::vector<Probe> probes;
    // Enough for float rounding, so lossless formats must match exactly; a case that really loses
    // a step sets its own.
    float tolerance = 1e-6f;
};

// One step of an 8-bit sample on the scale of 0 to 1.
constexpr float k8 = 1.0f / 255;

std::vector<VariantCase> Variants()
{
    const SampleType u8 = SampleType::UInt8;
    const SampleType f32 = SampleType::Float32;
    // The probes sit where a mistake would show. In the 1-bit PNG, 0xA0 is 1010 0000, so pixels 0
    // and 2 are white and 1 is black. In the 4-bit bitmap, 0x1F means entry 1 and then entry 15,
    // which the two-colour palette lacks and which is expected to read as black. Bitmap colours
    // are stored blue first, so bytes 1, 2, 3 are expected as red 3 and blue 1.
    std::vector<VariantCase> cases = {
        {"png rgb", [](const std::string& p) { WritePng(p, 2, 2, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}); },
         2, 2, 3, u8, {{0, 0, 0, 1.0f}, {1, 0, 1, 1.0f}, {1, 1, 2, 30 * k8}}},
        {"png grey", [](const std::string& p) { WritePng(p, 2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 200}); },
         2, 1, 1, u8, {{1, 0, 0, 200 * k8}}},
        {"png grey with alpha becomes rgba", [](const std::string& p) { WritePng(p, 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {100, 50}); },
         1, 1, 4, u8, {{0, 0, 0, 100 * k8}, {0, 0, 2, 100 * k8}, {0, 0, 3, 50 * k8}}},
        {"png grey with a transparent shade", [](const std::string& p) { WritePng(p, 2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 9}, {}, {7}); },
         2, 1, 4, u8, {{0, 0, 3, 0.0f}, {1, 0, 3, 1.0f}, {1, 0, 1, 9 * k8}}},
        {"png palette", [](const std::string& p) { WritePng(p, 2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {255, 0, 0, 0, 0, 255}); },
         2, 1, 3, u8, {{0, 0, 0, 1.0f}, {1, 0, 2, 1.0f}, {1, 0, 0, 0.0f}}},
        {"png palette with transparency", [](const std::string& p) { WritePng(p, 2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {255, 0, 0, 0, 0, 255}, {128}); },
         2, 1, 4, u8, {{0, 0, 3, 128 * k8}, {1, 0, 3, 1.0f}}},
        {"png 16-bit rgb", [](const std::string& p) { WritePng(p, 1, 1, PNG_COLOR_TYPE_RGB, 16, U16Bytes({65535, 32768, 1})); },
         1, 1, 3, f32, {{0, 0, 0, 1.0f}, {0, 0, 1, 32768.0f / 65535}, {0, 0, 2, 1.0f / 65535}}},
        {"png 16-bit grey", [](const std::string& p) { WritePng(p, 1, 2, PNG_COLOR_TYPE_GRAY, 16, U16Bytes({0, 65535})); },
         1, 2, 1, f32, {{0, 0, 0, 0.0f}, {0, 1, 0, 1.0f}}},
        {"png 1-bit grey", [](const std::string& p) { WritePng(p, 8, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}); },
         8, 1, 1, u8, {{0, 0, 0, 1.0f}, {1, 0, 0, 0.0f}, {2, 0, 0, 1.0f}, {7, 0, 0, 0.0f}}},
        {"png interlaced", [](const std::string& p) {
             // 243 bytes, so each byte equals its own index without wrapping: the last sample is
             // 242. Nine pixels a side go one past the 8 x 8 interlace pattern, so its repetition
             // is tested too.
             std::vector<std::uint8_t> rows(9 * 9 * 3);
             for (std::size_t i = 0; i < rows.size(); ++i)
                 rows[i] = static_cast<std::uint8_t>(i);
             WritePng(p, 9, 9, PNG_COLOR_TYPE_RGB, 8, rows, {}, {}, true);
         },
         9, 9, 3, u8, {{8, 8, 2, 242 * k8}, {3, 5, 1, ((5 * 9 + 3) * 3 + 1) * k8}}},
        {"jpeg rgb", [](const std::string& p) {
             // A flat colour survives chroma subsampling and the block transform, which leaves
             // rounding as the one source of error.
             std::vector<std::uint8_t> s;
             for (int i = 0; i < 64; ++i)
                 s.insert(s.end(), {200, 100, 50});
             WriteJpeg(p, 8, 8, 3, s);
         },
         8, 8, 3, u8, {{3, 3, 0, 200 * k8}, {3, 3, 1, 100 * k8}, {3, 3, 2, 50 * k8}}},
        {"jpeg cmyk in Adobe's inverted form", [](const std::string& p) {
             // No cyan and yellow ink, full magenta, no black: magenta. Adobe files store 255 for no ink.
             std::vector<std::uint8_t> s;
             for (int i = 0; i < 64; ++i)
                 s.insert(s.end(), {255, 0, 255, 255});
             WriteJpeg(p, 8, 8, 4, s);
         },
         8, 8, 3, u8, {{4, 4, 0, 1.0f}, {4, 4, 1, 0.0f}, {4, 4, 2, 1.0f}}},
        {"jpeg grey", [](const std::string& p) { WriteJpeg(p, 8, 8, 1, std::vector<std::uint8_t>(64, 77)); },
         8, 8, 1, u8, {{7, 7, 0, 77 * k8}}},
        {"tiff 8-bit rgb", [](const std::string& p) { WriteTiff(p, 3, 2, 3, 8, PHOTOMETRIC_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 255}); },
         3, 2, 3, u8, {{0, 0, 0, 1 * k8}, {2, 1, 2, 1.0f}, {1, 1, 1, 14 * k8}}},
        {"tiff palette", [](const std::string& p) {
             // Reds take places 0 to 255, greens 256 to 511, blues 512 to 767. The two pixels
             // below hold indices 1 and 2, so they must come out red and blue.
             std::vector<std::uint16_t> map(3 * 256, 0);
             map[1] = 65535;           // entry 1: red
             map[2 * 256 + 2] = 65535; // entry 2: blue
             WriteTiff(p, 2, 1, 1, 8, PHOTOMETRIC_PALETTE, {1, 2}, 0, map);
         },
         2, 1, 3, u8, {{0, 0, 0, 1.0f}, {0, 0, 2, 0.0f}, {1, 0, 2, 1.0f}}},
        {"tiff 16-bit grey", [](const std::string& p) { WriteTiff(p, 2, 1, 1, 16, PHOTOMETRIC_MINISBLACK, U16Bytes({65535, 13107})); },
         2, 1, 1, f32, {{0, 0, 0, 1.0f}, {1, 0, 0, 0.2f}}},
        {"tiff 16-bit grey with alpha", [](const std::string& p) { WriteTiff(p, 1, 1, 2, 16, PHOTOMETRIC_MINISBLACK, U16Bytes({13107, 32768})); },
         1, 1, 4, f32, {{0, 0, 1, 0.2f}, {0, 0, 3, 32768.0f / 65535}}},
        {"tiff float rgb keeps values above one", [](const std::string& p) { WriteTiff(p, 1, 1, 3, 32, PHOTOMETRIC_RGB, FloatBytes({2.5f, 0.25f, -1.0f})); },
         1, 1, 3, f32, {{0, 0, 0, 2.5f}, {0, 0, 1, 0.25f}, {0, 0, 2, -1.0f}}},
        {"tiff 16-bit premultiplied rgba turns straight", [](const std::string& p) { WriteTiff(p, 1, 1, 4, 16, PHOTOMETRIC_RGB, U16Bytes({16384, 0, 32768, 32768}), 0, {}, true); },
         1, 1, 4, f32, {{0, 0, 0, 0.5f}, {0, 0, 2, 1.0f}, {0, 0, 3, 32768.0f / 65535}}},
        {"tiff tiled rgba", [](const std::string& p) {
             // 20 x 20 pixels in tiles of 16 need four tiles, three of them partly outside the
             // picture. The probes at 17,18 and 19,19 fall in the last one.
             std::vector<std::uint8_t> bytes(20 * 20 * 4, 0);
             for (int i = 0; i < 400; ++i) {
                 bytes[static_cast<std::size_t>(i) * 4] = 200;
                 bytes[static_cast<std::size_t>(i) * 4 + 3] = 255;
             }
             // The bottom right pixel alone is half transparent. Its red of 200 becomes 200 * 128
             // / 255 = 100 when multiplied, and 100 * 255 / 128 = 199 when divided again, which
             // the wider tolerance of this case allows.
             bytes[(19 * 20 + 19) * 4 + 3] = 128;
             WriteTiff(p, 20, 20, 4, 8, PHOTOMETRIC_RGB, bytes, 16);
         },
         // libtiff's reader premultiplies and we divide again: one step lost where alpha is not 1.
         20, 20, 4, u8, {{0, 0, 0, 200 * k8}, {17, 18, 3, 1.0f}, {19, 19, 3, 128 * k8}, {19, 19, 0, 200 * k8}}, 1.01f * k8},
        {"bmp 24-bit bottom-up", [](const std::string& p) {
             // Rows of 2 pixels padded to 8 bytes, the bottom row first.
             WriteBytes(p, MakeBmp(2, 2, 24, 40, 0, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
         },
         2, 2, 3, u8, {{0, 0, 0, 9 * k8}, {0, 0, 2, 7 * k8}, {1, 1, 0, 6 * k8}}},
        {"bmp 24-bit top-down", [](const std::string& p) { WriteBytes(p, MakeBmp(1, 2, 24, 40, 0, {1, 2, 3, 0, 4, 5, 6, 0}, {}, {}, true)); },
         1, 2, 3, u8, {{0, 0, 0, 3 * k8}, {0, 1, 0, 6 * k8}}},
        {"bmp 8-bit palette", [](const std::string& p) { WriteBytes(p, MakeBmp(3, 1, 8, 40, 0, {0, 1, 1, 0}, {0, 0, 255, 0, 255, 0, 0, 0})); },
         3, 1, 3, u8, {{0, 0, 0, 1.0f}, {1, 0, 2, 1.0f}, {1, 0, 0, 0.0f}}},
        {"bmp 1-bit", [](const std::string& p) { WriteBytes(p, MakeBmp(3, 1, 1, 40, 0, {0x40, 0, 0, 0}, {0, 0, 0, 0, 255, 255, 255, 0})); },
         3, 1, 3, u8, {{0, 0, 0, 0.0f}, {1, 0, 0, 1.0f}, {2, 0, 1, 0.0f}}},
        {"bmp 4-bit with a short palette", [](const std::string& p) { WriteBytes(p, MakeBmp(2, 1, 4, 40, 0, {0x1F, 0, 0, 0}, {0, 0, 0, 0, 10, 20, 30, 0})); },
         2, 1, 3, u8, {{0, 0, 0, 30 * k8}, {1, 0, 0, 0.0f}}},
        {"bmp 32-bit with an alpha mask", [](const std::string& p) { WriteBytes(p, MakeBmp(1, 1, 32, 124, 3, {10, 20, 30, 40}, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000})); },
         1, 1, 4, u8, {{0, 0, 0, 30 * k8}, {0, 0, 2, 10 * k8}, {0, 0, 3, 40 * k8}}},
        {"bmp 16-bit 565", [](const std::string& p) {
             // Red full, green half (32 of 63), blue 0.
             const std::uint16_t v = static_cast<std::uint16_t>(31 << 11 | 32 << 5);
             // The value is 0xFC00, stored low byte first, with two bytes of padding to reach a
             // multiple of four. Green 32 of 63 scales to 32 * 255 / 63 = 129.5, expected as 130.
             WriteBytes(p, MakeBmp(1, 1, 16, 40, 3, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0, 0}, {}, {0xF800, 0x07E0, 0x001F}));
         },
         1, 1, 3, u8, {{0, 0, 0, 1.0f}, {0, 0, 1, 130 * k8}, {0, 0, 2, 0.0f}}},
        {"bmp 16-bit default 555", [](const std::string& p) {
             // 0x7C1F, with no masks given: five bits a colour and the top bit unused, so red and
             // blue are full and green is zero.
             const std::uint16_t v = static_cast<std::uint16_t>(31 << 10 | 31);
             WriteBytes(p, MakeBmp(1, 1, 16, 40, 0, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 0, 0}));
         },
         1, 1, 3, u8, {{0, 0, 0, 1.0f}, {0, 0, 1, 0.0f}, {0, 0, 2, 1.0f}}},
        {"bmp version 4 header without bit fields", [](const std::string& p) { WriteBytes(p, MakeBmp(1, 1, 24, 108, 0, {1, 2, 3, 0})); },
         1, 1, 3, u8, {{0, 0, 0, 3 * k8}, {0, 0, 2, 1 * k8}}},
        {"bmp core header", [](const std::string& p) { WriteBytes(p, MakeBmp(1, 1, 24, 12, 0, {1, 2, 3, 0})); },
         1, 1, 3, u8, {{0, 0, 0, 3 * k8}}},
        {"exr grey", [](const std::string& p) { WriteExr(p, 2, 1, "Y", {0.25f, 4.0f}); },
         2, 1, 1, f32, {{0, 0, 0, 0.25f}, {1, 0, 0, 4.0f}}},
        {"exr float rgb", [](const std::string& p) { WriteExr(p, 1, 2, "BGR", {1.0f, 2.0f, 3.5f, 0.0f, 0.5f, 0.125f}); },
         1, 2, 3, f32, {{0, 0, 0, 3.5f}, {0, 0, 2, 1.0f}, {0, 1, 1, 0.5f}}},
        {"exr premultiplied grey with alpha", [](const std::string& p) { WriteExr(p, 1, 1, "YA", {0.25f, 0.5f}); },
         1, 1, 4, f32, {{0, 0, 0, 0.5f}, {0, 0, 2, 0.5f}, {0, 0, 3, 0.5f}}},
    };
    return cases;
}

TEST(Reader, EveryVariantDecodesToItsChannelsAndValues)
{
    TempDir dir;
    for (const VariantCase& c : Variants()) {
        SCOPED_TRACE(c.name);
        // The name has no extension, so the reader must tell the format from the contents. Each
        // case overwrites the file of the one before.
        const std::string path = dir.File("variant");
        c.make(path);
        ImageData image;
        std::string error;
        ASSERT_EQ(ReadImageFile(path, ReadLimits(), image, error), kStatus_OK) << error;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // Stops here on a mismatch, because Sample computes its index from the channel count and
        // the probes would read the wrong places.
        ASSERT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.type, c.type);
        const std::string name = c.name;
        // rfind with position 0 tests how the name starts, so renaming a case can change what is
        // expected of it. 16-bit PNG and TIFF decode to floats too, yet are not linear.
        EXPECT_EQ(image.linear, name.rfind("exr", 0) == 0 || name.rfind("tiff float", 0) == 0)
            << "float files hold linear light, the others display-encoded colours";
        // JPEG is lossy even at quality 100, so its samples may be off by two steps of 255.
        const float tolerance = std::string(c.name).rfind("jpeg", 0) == 0 ? 2.5f * k8 : c.tolerance;
        for (const Probe& p : c.probes)
            EXPECT_NEAR(Sample(image, p.x, p.y, p.channel), p.value, tolerance)
                << "pixel " << p.x << "," << p.y << " channel " << p.channel;
    }
}

// A decode asked to stop gives up at once, mid-picture (between its rows, strips, tiles or blocks
// of lines), and leaves no picture behind: a server shutting down does not wait for a large
// texture. A read that is not stopped decodes its bands into the same picture as one call would.
TEST(Reader, AStopAskedMidPictureEndsTheReadAndLeavesNoPicture)
{
    // 48 divides evenly by 8 and 16 but not by 7, 10 or 32, so the cases below meet full bands as
    // well as a shorter last one.
    constexpr int kSide = 48;
    std::vector<std::uint8_t> rgb(kSide * kSide * 3), wide(kSide * kSide * 3 * 2);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<std::uint8_t>(i * 5);
    // The same rows in reverse order. A file tagged as stored bottom first holds `rgb` as it is,
    // so its first row belongs at the bottom of the decoded picture.
    std::vector<std::uint8_t> upsideDown;
    for (int y = kSide - 1; y >= 0; --y)
        upsideDown.insert(upsideDown.end(), rgb.begin() + y * kSide * 3, rgb.begin() + (y + 1) * kSide * 3);
    // Multiples of 1/8 up to 12, which floats hold exactly, so the decoded picture can be compared
    // byte by byte.
    std::vector<float> floats(kSide * kSide * 3);
    for (std::size_t i = 0; i < floats.size(); ++i)
        floats[i] = static_cast<float>(i % 97) * 0.125f;
    const std::vector<std::uint8_t> floatBytes(reinterpret_cast<const std::uint8_t*>(floats.data()),
                                               reinterpret_cast<const std::uint8_t*>(floats.data() + floats.size()));
    // A file to write, the fewest times its read must ask whether to stop, and the bytes of the
    // finished picture.
    struct StopCase
    {
        const char* name;
        std::function<void(const std::string&)> make;
        int asks; // at least: once a row, a band of strips or tiles, a block of lines
        std::vector<std::uint8_t> pixels; // what the whole read gives, where the case checks it
    };
    // How the minimum counts come about for 48 rows: TIFF strips of 7 rows join in threes to reach
    // 16, so bands of 21, 21 and 6 rows make 3 asks. Tiles of 32 need 2 rows of tiles, tiles of 10
    // need 5. OpenEXR lines taken eight at a time give 6, while eight blocks of 16 lines cover the
    // whole picture in 1.
    const std::vector<StopCase> cases = {
        {"png, the fast road", [&](const std::string& p) { WritePng(p, kSide, kSide, PNG_COLOR_TYPE_RGB, 8, rgb); }, kSide, rgb},
        {"png 16-bit, through libpng", [&](const std::string& p) { WritePng(p, kSide, kSide, PNG_COLOR_TYPE_RGB, 16, wide); }, kSide, {}},
        {"png interlaced, through libpng", [&](const std::string& p) { WritePng(p, kSide, kSide, PNG_COLOR_TYPE_RGB, 8, rgb, {}, {}, true); }, kSide, rgb},
        {"jpeg", [&](const std::string& p) { WriteJpeg(p, kSide, kSide, 3, rgb); }, kSide, {}},
        {"tiff 16-bit", [&](const std::string& p) { WriteTiff(p, kSide, kSide, 3, 16, PHOTOMETRIC_RGB, wide); }, kSide, {}},
        // 8-bit TIFF goes in bands of whole strips or tile rows, 16 rows at least.
        {"tiff 8-bit, strips of 2 rows", [&](const std::string& p) { WriteTiff(p, kSide, kSide, 3, 8, PHOTOMETRIC_RGB, rgb); }, 3, rgb},
        {"tiff 8-bit, strips of 7 rows that do not divide the height",
         [&](const std::string& p) { WriteTiff(p, kSide, kSide, 3, 8, PHOTOMETRIC_RGB, rgb, 0, {}, false, 7); }, 3, rgb},
        {"tiff 8-bit, stored bottom first",
         [&](const std::string& p) { WriteTiff(p, kSide, kSide, 3, 8, PHOTOMETRIC_RGB, rgb, 0, {}, false, 7, ORIENTATION_BOTLEFT); }, 3, upsideDown},
        {"tiff 8-bit, tiles of 16", [&](const std::string& p) { WriteTiff(p, kSide, kSide, 3, 8, PHOTOMETRIC_RGB, rgb, 16); }, 3, rgb},
        {"tiff 8-bit, tiles of 32 past the edge", [&](const std::string& p) { WriteTiff(p, kSide, kSide, 3, 8, PHOTOMETRIC_RGB, rgb, 32); }, 2, rgb},
        {"tiff 8-bit, one strip", [&](const std::string& p) { WriteTiff(p, kSide, kSide, 3, 8, PHOTOMETRIC_RGB, rgb, 0, {}, false, kSide); }, 1, rgb},
        // OpenEXR goes in bands of blocks of lines (eight at once) or of rows of tiles.
        {"exr, lines one by one", [&](const std::string& p) { WriteExr(p, kSide, kSide, "RGB", floats, 0, Imf::NO_COMPRESSION); }, kSide / 8, floatBytes},
        {"exr, blocks of 16 lines", [&](const std::string& p) { WriteExr(p, kSide, kSide, "RGB", floats, 0, Imf::ZIP_COMPRESSION); }, 1, floatBytes},
        {"exr, tiles of 16", [&](const std::string& p) { WriteExr(p, kSide, kSide, "RGB", floats, 16); }, 3, floatBytes},
        {"exr, tiles of 10 past the edge", [&](const std::string& p) { WriteExr(p, kSide, kSide, "RGB", floats, 10); }, 5, floatBytes},
    };
    TempDir dir;
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("stopped");
        c.make(path);
        // First a complete read that counts the asks and never stops; the count then sets the
        // places to stop at.
        int asks = 0;
        ReadLimits limits;
        limits.stopped = [&asks] {
            ++asks;
            return false;
        };
        ImageData image;
        std::string error;
        ASSERT_EQ(ReadImageFile(path, limits, image, error), kStatus_OK) << error;
        ASSERT_EQ(image.width, kSide);
        ASSERT_EQ(image.height, kSide);
        // Empty for JPEG, which is lossy, and for the 16-bit cases, whose samples decode to floats
        // and not to the bytes written.
        if (!c.pixels.empty()) {
            // Must hold before the comparison, which walks the expected length through the decoded
            // buffer.
            ASSERT_EQ(image.ByteSize(), c.pixels.size());
            EXPECT_TRUE(std::equal(c.pixels.begin(), c.pixels.end(), image.pixels.get())) << "the bands make the whole picture";
        }
        // One ask more: the file's, before its decode.
        const int whole = asks;
        EXPECT_GE(whole, c.asks + 1) << "asked between the bands";

        // The first ask comes before the decode, the second is the first inside it, then one about
        // half way and the last of all. With a single band `whole` can be 2, and then some of
        // these repeat.
        for (const int stopAt : {1, 2, whole / 2, whole}) {
            SCOPED_TRACE("stopped at ask " + std::to_string(stopAt) + " of " + std::to_string(whole));
            asks = 0;
            // Stays true once reached, so a reader that asked again after being told to stop would
            // push the count past stopAt.
            limits.stopped = [&asks, stopAt] { return ++asks >= stopAt; };
            // `image` still holds the picture of the full read on the first round, so the empty
            // result below shows that a stopped read also clears what was there.
            EXPECT_EQ(ReadImageFile(path, limits, image, error), kStatus_FailedRead);
            EXPECT_EQ(asks, stopAt) << "the read ends at the first stop it is told";
            EXPECT_EQ(error, path + ": " + kReadStoppedText);
            EXPECT_FALSE(image.pixels);
            EXPECT_EQ(image.width, 0);
        }
    }
}

TEST(Reader, EveryPngFilterAndChunkingDecodesExactly)
{
    // Random bytes defeat any filter's guess, so every row really depends on its filter.
    TempDir dir;
    // Odd sizes, so that rows do not line up with word or vector widths: 37 pixels are 37, 111 or
    // 148 bytes.
    constexpr int width = 37;
    constexpr int height = 23;
    const struct
    {
        int colorType;
        int channels;
    } kinds[] = {{PNG_COLOR_TYPE_GRAY, 1}, {PNG_COLOR_TYPE_RGB, 3}, {PNG_COLOR_TYPE_RGB_ALPHA, 4}};
    // Each filter alone, then all of them for libpng to choose from row by row, and last with data
    // chunks of at most 100 bytes, so that the compressed stream is split at places unrelated to
    // rows.
    const struct
    {
        int filters;
        std::size_t idatBytes;
    } ways[] = {{PNG_FILTER_NONE, 0}, {PNG_FILTER_SUB, 0}, {PNG_FILTER_UP, 0}, {PNG_FILTER_AVG, 0},
                {PNG_FILTER_PAETH, 0}, {PNG_ALL_FILTERS, 0}, {PNG_ALL_FILTERS, 100}};
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::uint32_t state = 7;
    for (const auto& kind : kinds) {
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(width * height * kind.channels));
        for (std::uint8_t& b : rows) {
            // A linear congruential generator; the unsigned product wraps at 2^32 by design. The
            // top byte is taken because the low bits of such a generator repeat after short
            // periods.
            state = state * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(state >> 24);
        }
        for (const auto& way : ways) {
            SCOPED_TRACE(std::to_string(kind.channels) + " channels, filters " + std::to_string(way.filters) +
                         ", IDAT " + std::to_string(way.idatBytes));
            const std::string path = dir.File("filtered.png");
            WritePng(path, width, height, kind.colorType, 8, rows, {}, {}, false, way.filters, way.idatBytes);
            ImageData image;
            std::string error;
            ASSERT_EQ(ReadImageFile(path, ReadLimits(), image, error), kStatus_OK) << error;
            ASSERT_EQ(image.channels, kind.channels);
            // PNG is lossless, so the whole buffer must equal the rows written, not just come
            // close.
            EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.get(), image.pixels.get() + image.ByteSize()), rows);
            // The files take the fast road, not libpng's.
            const std::vector<std::uint8_t> bytes = ReadBytes(path);
            bool stopped = false;
            // A correct picture alone does not tell which decoder made it, so the fast one is
            // called directly on the same bytes and has to accept them.
            EXPECT_TRUE(Formats::ReadPngFast(bytes.data(), bytes.size(), ReadLimits(), image, stopped));
        }
    }
}

// A picture of each format, made by our writer, with enough pixels that cutting the file hits
// the pixel data.
std::vector<std::uint8_t> ValidFile(const TempDir& dir, int format)
{
    // Every call writes to the same name, so the bytes returned are what counts, not the file left
    // behind.
    const std::string path = dir.File("valid");
    // Bitmaps come from MakeBmp instead of the writer. A row is 64 * 3 = 192 bytes, a multiple of
    // four, so it needs no padding.
    if (format == kFormat_BMP) {
        std::vector<std::uint8_t> rows(64 * 64 * 3);
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<std::uint8_t>(i * 7);
        return MakeBmp(64, 64, 24, 40, 0, rows);
    }
    const std::vector<float> pixels = TestPicture(64, 64, true);
    Writer writer;
    // EXPECT and not ASSERT: ASSERT returns without a value, which a function with a result cannot
    // do.
    EXPECT_EQ(writer.Write(path, format, 0, 64, 64, true, pixels.data()), kStatus_OK);
    return ReadBytes(path);
}

// Overwrites four bytes in place, so at + 3 must lie inside the vector. 60000 is 0xEA60 and
// becomes 00 00 EA 60.
void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The counterpart for bitmaps and OpenEXR: 60000 becomes 60 EA 00 00.
void PutLittleEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Position of the first match, or npos. The pattern takes its length from the string, so it may
// contain zero bytes.
std::size_t Find(const std::vector<std::uint8_t>& bytes, const std::string& text)
{
    const std::vector<std::uint8_t> pattern(text.begin(), text.end());
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

// The same file with a header that claims 60000 x 60000 pixels, its checksums intact.
std::vector<std::uint8_t> LyingFile(const TempDir& dir, int format)
{
    std::vector<std::uint8_t> bytes = ValidFile(dir, format);
    switch (format) {
    // After the 8-byte signature come the chunk's length, its type at 12, the width at 16 and the
    // height at 20. The checksum at 29 covers the 17 bytes of type and data; left as it was, it
    // would get the file refused for the wrong reason.
    case kFormat_PNG: {
        PutBigEndian32(bytes, 16, 60000);
        PutBigEndian32(bytes, 20, 60000);
        PutBigEndian32(bytes, 29, static_cast<std::uint32_t>(crc32(0, bytes.data() + 12, 17)));
        break;
    }
    case kFormat_JPEG: {
        // The baseline frame header: two bytes of marker, two of length, one of precision, then
        // the height at + 5 and the width at + 7, high byte first. 0xEA60 is 60000.
        const std::size_t sof = Find(bytes, "\xFF\xC0");
        EXPECT_NE(sof, std::string::npos);
        bytes[sof + 5] = bytes[sof + 7] = 0xEA;
        bytes[sof + 6] = bytes[sof + 8] = 0x60;
        break;
    }
    case kFormat_OpenEXR: {
        // Both windows of the header: xMin yMin xMax yMax after the name, type and size.
        for (const char* name : {"dataWindow", "displayWindow"}) {
            // The length 7 is spelled out because the text holds zero bytes: the end of the name,
            // then the type with its own end.
            const std::size_t at = Find(bytes, std::string(name) + std::string("\0box2i\0", 7));
            EXPECT_NE(at, std::string::npos);
            // Past the name, the 7 bytes of separator and type, and the 4-byte size. The maxima
            // follow at + 8 and + 12 and are inclusive, so 59999 with a minimum of 0 means 60000
            // pixels.
            const std::size_t values = at + std::strlen(name) + 7 + 4;
            PutLittleEndian32(bytes, values + 8, 59999);
            PutLittleEndian32(bytes, values + 12, 59999);
        }
        break;
    }
    case kFormat_TIFF: {
        // A file made by libtiff that claims the size and holds one row.
        const std::string path = dir.File("lying.tif");
        // Replaces the bytes of the valid file altogether. With one row to a strip, the single row
        // written leaves the other 59999 strips without data.
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 60000);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 60000);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<std::uint8_t> row(60000 * 3, 9);
        TIFFWriteScanline(tiff, row.data(), 0, 0);
        TIFFClose(tiff);
        bytes = ReadBytes(path);
        break;
    }
    default:
        // Bitmaps: the info header starts at 14 and its own size takes 4 bytes, so the width is at
        // 18 and the height at 22.
        PutLittleEndian32(bytes, 18, 60000);
        PutLittleEndian32(bytes, 22, 60000);
        break;
    }
    return bytes;
}

TEST(Reader, TruncatedAndLyingFilesOfEachFormatAreRefused)
{
    TempDir dir;
    const struct
    {
        int format;
        const char* name;
    } formats[] = {{kFormat_PNG, "png"}, {kFormat_JPEG, "jpeg"}, {kFormat_OpenEXR, "exr"}, {kFormat_TIFF, "tiff"}, {kFormat_BMP, "bmp"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const std::vector<std::uint8_t> valid = ValidFile(dir, f.format);
        // Checked along with the full read below before anything is damaged, so the refusals that
        // follow can be put down to the damage.
        ASSERT_EQ(DetectFormat(valid.data(), valid.size()), f.format);
        ImageData image;
        std::string error;
        ASSERT_EQ(ReadImageMemory(valid.data(), valid.size(), ReadLimits(), image, error), kStatus_OK) << error;

        // Keeping 60 percent is meant to cut into the pixel data, keeping 10 percent to leave
        // little more than the beginning.
        for (const double keep : {0.6, 0.1}) {
            const std::vector<std::uint8_t> cut(valid.begin(), valid.begin() + static_cast<long>(static_cast<double>(valid.size()) * keep));
            // Cleared each time, so that the check for a message cannot pass on the text of an
            // earlier read.
            error.clear();
            EXPECT_EQ(ReadImageMemory(cut.data(), cut.size(), ReadLimits(), image, error), kStatus_BadData)
                << "keeping " << keep << ": " << error;
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(image.pixels, nullptr);
        }

        const std::vector<std::uint8_t> lying = LyingFile(dir, f.format);
        error.clear();
        const int status = ReadImageMemory(lying.data(), lying.size(), ReadLimits(), image, error);
        // Either answer will do: the claimed size may be refused for exceeding the limits, or the
        // file for not holding what it claims.
        EXPECT_TRUE(status == kStatus_OutOfMemory || status == kStatus_BadData) << status << ": " << error;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(image.pixels, nullptr);
    }
}

// JPEG data that stops before the height the header declares, in a file that still ends as a JPEG
// should: libjpeg only warns and fills the missing rows with grey. Refused like a short file of any
// other format.
TEST(Reader, JpegScansThatEndBeforeTheDeclaredHeightAreRefused)
{
    TempDir dir;
    const std::vector<std::uint8_t> valid = ValidFile(dir, kFormat_JPEG);
    const std::size_t sof = Find(valid, "\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);

    // The height sits at + 5 and + 6 of the frame header, high byte first, so 0 and 128 make it
    // 128.
    std::vector<std::uint8_t> taller = valid;
    taller[sof + 5] = 0;
    taller[sof + 6] = 128; // 64 rows of data under a header of 128
    // The first 60 percent of the file, then FF D9, the marker that ends a JPEG. The end looks
    // regular, so the missing rows are what must give it away.
    std::vector<std::uint8_t> closedEarly(valid.begin(), valid.begin() + static_cast<long>(valid.size() * 6 / 10));
    closedEarly.push_back(0xFF);
    closedEarly.push_back(0xD9);
    const struct
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {{"a header taller than the data", taller}, {"data closed early with its end marker", closedEarly}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageData image;
        std::string error;
        EXPECT_EQ(ReadImageMemory(c.bytes.data(), c.bytes.size(), ReadLimits(), image, error), kStatus_BadData);
        // The text is libjpeg's own warning. Asking for it shows that the file was refused for its
        // missing data and not for some other damage.
        EXPECT_NE(error.find("premature end of data segment"), std::string::npos) << error;
        EXPECT_EQ(image.pixels, nullptr);
    }
}

TEST(Reader, SizesWithinTheLimitsButBeyondTheFileAreRefusedBeforeAllocating)
{
    // A bitmap that claims 8000 x 8000 pixels in a few bytes: within the limits, so only the
    // rows it lacks can refuse it.
    std::vector<std::uint8_t> bmp = MakeBmp(1, 1, 24, 40, 0, {1, 2, 3, 0});
    // The same fields as in LyingFile. The claim amounts to 8000 * 3 * 8000 bytes, or 192 million,
    // against 4 bytes of pixels.
    PutLittleEndian32(bmp, 18, 8000);
    PutLittleEndian32(bmp, 22, 8000);
    ImageData image;
    std::string error;
    EXPECT_EQ(ReadImageMemory(bmp.data(), bmp.size(), ReadLimits(), image, error), kStatus_BadData);
    // The wording tells this refusal from one by the size limits.
    EXPECT_NE(error.find("ends before its last row"), std::string::npos) << error;
}

TEST(Reader, PngChunksThatClaimMoreThanTheFileAreRefusedUpFront)
{
    // A text chunk of 1.6 GB declared in a small file: libpng would size and clear its buffer.
    TempDir dir;
    const std::vector<std::uint8_t> valid = ValidFile(dir, kFormat_PNG);
    // A length of 0x6400000C, high byte first, is 1677721612, the number the message must name.
    // The explicit 17 keeps the zero bytes inside the literal, which would otherwise end it.
    const std::string chunk = std::string("\x64\x00\x00\x0ctEXtComment\0x", 17);
    // The first 33 bytes are the signature (8) and the whole header chunk (4 + 4 + 13 + 4), so the
    // new chunk stands where a text chunk may, ahead of the image data.
    std::vector<std::uint8_t> bytes(valid.begin(), valid.begin() + 33);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    bytes.insert(bytes.end(), valid.begin() + 33, valid.end());
    ImageData image;
    std::string error;
    EXPECT_EQ(ReadImageMemory(bytes.data(), bytes.size(), ReadLimits(), image, error), kStatus_BadData);
    EXPECT_NE(error.find("chunk tEXt claims 1677721612 bytes"), std::string::npos) << error;
}

TEST(Reader, OpenExrHeadersThatClaimMoreThanTheFileAreRefusedUpFront)
{
    TempDir dir;
    const std::vector<std::uint8_t> valid = ValidFile(dir, kFormat_OpenEXR);
    // Name and type, each ended by a zero, then the size low byte first: 0x7FFFFFF0 is 2147483632,
    // close to the largest signed 32-bit value but still positive.
    const std::string attribute = std::string("huge\0opaque\0", 12) + std::string("\xF0\xFF\xFF\x7F", 4);
    // The magic number and version take 8 bytes and attributes follow at once, so the false one is
    // the first the reader meets.
    std::vector<std::uint8_t> bytes(valid.begin(), valid.begin() + 8);
    bytes.insert(bytes.end(), attribute.begin(), attribute.end());
    bytes.insert(bytes.end(), valid.begin() + 8, valid.end());
    ImageData image;
    std::string error;
    EXPECT_EQ(ReadImageMemory(bytes.data(), bytes.size(), ReadLimits(), image, error), kStatus_BadData);
    EXPECT_NE(error.find("attribute huge claims 2147483632 bytes"), std::string::npos) << error;
}

TEST(Reader, OpenExrHeadersTheLibraryWouldParseIntoHugeStringsAreRefused)
{
    // Found by the fuzzer: a channel list shorter than its declared size, after which the C++
    // reader finds a "comments" string of gigabytes that the declared sizes never show.
    const std::string path = (Corvane::Testing::SourceDir() / "fuzz-corpus/fuzz_image_exr/huge-string-attribute").string();
    ImageData image;
    std::string error;
    EXPECT_EQ(ReadImageFile(path, ReadLimits(), image, error), kStatus_BadData);
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

TEST(Reader, LimitsRefuseLargerPictures)
{
    TempDir dir;
    const std::vector<std::uint8_t> png = ValidFile(dir, kFormat_PNG);
    ImageData image;
    std::string error;
    // One pixel less than the 64 of the test pictures, so the refusal is tested right at the
    // boundary.
    ReadLimits narrow;
    narrow.maxWidth = 63;
    EXPECT_NE(ReadImageMemory(png.data(), png.size(), narrow, image, error), kStatus_OK);
    // Too wide is said as such in every format, not as a damaged file.
    for (int format : {kFormat_PNG, kFormat_JPEG, kFormat_OpenEXR, kFormat_TIFF, kFormat_BMP}) {
        const std::vector<std::uint8_t> file = ValidFile(dir, format);
        error.clear();
        EXPECT_EQ(ReadImageMemory(file.data(), file.size(), narrow, image, error), kStatus_OutOfMemory) << format << " " << error;
        EXPECT_NE(error.find("64x64 pixels are more than 63x16384"), std::string::npos) << format << " " << error;
        EXPECT_TRUE(IsTooLarge(kStatus_OutOfMemory, error)) << format << " " << error;
    }
    ReadLimits small;
    // One byte less than 64 x 64 pixels in three 8-bit channels, the smallest of these pictures
    // once decoded; those with alpha or float samples need more.
    small.maxBytes = 64 * 64 * 3 - 1;
    for (int format : {kFormat_PNG, kFormat_JPEG, kFormat_OpenEXR, kFormat_TIFF, kFormat_BMP}) {
        const std::vector<std::uint8_t> file = ValidFile(dir, format);
        error.clear();
        EXPECT_EQ(ReadImageMemory(file.data(), file.size(), small, image, error), kStatus_OutOfMemory) << format << " " << error;
        EXPECT_NE(error.find("MiB"), std::string::npos) << error;
        EXPECT_TRUE(IsTooLarge(kStatus_OutOfMemory, error)) << format << " " << error;
    }
    // A file larger than the limit is refused before it is read, as too large too.
    const std::string path = dir.File("limits.png");
    WriteBytes(path, png);
    ReadLimits tiny;
    // maxBytes bounds the file itself too; one byte below its size is enough to refuse it.
    tiny.maxBytes = png.size() - 1;
    error.clear();
    EXPECT_EQ(ReadImageFile(path, tiny, image, error), kStatus_OutOfMemory) << error;
    EXPECT_TRUE(IsTooLarge(kStatus_OutOfMemory, error)) << error;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    // A machine out of memory, or a failure of another kind that mentions the words, is not.
    EXPECT_FALSE(IsTooLarge(kStatus_OutOfMemory, path + ": out of memory for 64x64 pixels"));
    // IsTooLarge needs both the status and the wording: the line above has the status with another
    // text, this one the text with another status.
    EXPECT_FALSE(IsTooLarge(kStatus_BadData, path + ": too large: 64x64 pixels are more than 63x16384"));
}

TEST(Reader, FilesThatAreNoPicturesHaveTheirStatus)
{
    TempDir dir;
    WriteFileText(dir.File("text.png"), "just some text");
    WriteFileText(dir.File("empty.png"), "");
    // Just the 8 signature bytes: enough to be recognised as PNG, hence bad data and not an
    // unsupported format.
    WriteFileText(dir.File("png-signature-only"), "\x89PNG\r\n\x1a\n");
    // Contents decide, not names: text in a .png file is unsupported, an empty file is bad data. A
    // missing path and a directory both count as a bad file name.
    const struct
    {
        std::string path;
        int status;
    } cases[] = {
        {dir.File("text.png"), kStatus_Unsupported},
        {dir.File("empty.png"), kStatus_BadData},
        {dir.File("png-signature-only"), kStatus_BadData},
        {dir.File("missing.png"), kStatus_BadFilename},
        {dir.Path().string(), kStatus_BadFilename},
    };
    for (const auto& c : cases) {
        ImageData image;
        std::string error;
        EXPECT_EQ(ReadImageFile(c.path, ReadLimits(), image, error), c.status) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << "the error names the file: " << error;
    }
}

TEST(Reader, AFifoOrADeviceIsRefusedWithoutWaitingOnIt)
{
    TempDir dir;
    const std::string fifo = dir.File("fifo.png");
    // Opening a FIFO for reading normally waits until someone opens it for writing, and here
    // nobody does. The device linked below has the opposite problem: its data never ends.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir.File("zero.png");
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    for (const std::string& path : {fifo, device}) {
        SCOPED_TRACE(path);
        ImageData image;
        std::string error;
        // Runs on its own thread so that a read that blocks fails the test instead of hanging it.
        // `image` and `error` are declared first and so outlive the future, whose destructor waits
        // for the thread that uses them.
        auto read = std::async(std::launch::async, [&] { return ReadImageFile(path, ReadLimits(), image, error); });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Blocked in the FIFO's open: a writer that closes at once lets it go on.
            const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK the open fails at once when no reader is waiting, so there may be
            // nothing to close.
            if (writer >= 0)
                close(writer);
            // The thread must be done before this round's variables go out of scope.
            read.wait();
            ADD_FAILURE() << "the read blocked";
            continue;
        }
        EXPECT_EQ(read.get(), kStatus_BadFilename);
        EXPECT_EQ(error, path + " is not a file");
    }
}

TEST(Reader, BitmapsOutsideWhatWeReadSayWhy)
{
    // In order: a compressed bitmap, a depth of 2 bits, bit fields at 24 bits a pixel, a mask with
    // a hole (0xF0F has bits 4 to 7 clear), and a width of zero.
    const struct
    {
        std::vector<std::uint8_t> bytes;
        int status;
        const char* words;
    } cases[] = {
        {MakeBmp(1, 1, 8, 40, 1, {0, 0, 0, 0}), kStatus_Unsupported, "compressed"},
        {MakeBmp(1, 1, 2, 40, 0, {0, 0, 0, 0}), kStatus_Unsupported, "2 bits"},
        {MakeBmp(1, 1, 24, 40, 3, {0, 0, 0, 0}, {}, {0xF, 0xF0, 0xF00}), kStatus_BadData, "bit fields need"},
        {MakeBmp(1, 1, 32, 40, 3, {0, 0, 0, 0}, {}, {0xF0F, 0xF0, 0xF000}), kStatus_BadData, "gaps"},
        {MakeBmp(0, 1, 24, 40, 0, {0, 0, 0, 0}), kStatus_BadData, "size of 0x1"},
    };
    for (const auto& c : cases) {
        ImageData image;
        std::string error;
        EXPECT_EQ(ReadImageMemory(c.bytes.data(), c.bytes.size(), ReadLimits(), image, error), c.status) << c.words;
        // Three of the cases share a status, so the words are what shows that the intended check
        // refused the file.
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
}

}
}
