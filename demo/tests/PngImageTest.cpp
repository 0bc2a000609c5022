/*
 * Follows a picture from linear floats to a PNG on disk. The first two tests cover the arithmetic:
 * one value to an sRGB byte, then weighted RGBA sums to packed RGB bytes. The last two write such
 * bytes, reading them back through the libpng helper or checking the messages left in Result.
 */
#include "ReadPng.h"

#include "core/Result.h"
#include "demo/PngImage.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Corvane;
using namespace Corvane::Demo;
using Corvane::Testing::TempDir;

TEST(PngImage, SrgbEncodingClampsAndFollowsTheCurve)
{
    const struct
    {
        float linear;
        // Codes are rounded to nearest, not cut off: 0.002 gives 6.59 and so 7, while 0.0031308
        // gives 10.31 and so 10.
        int code;
    } cases[] = {
        {0.0f, 0},
        {0.002f, 7},   // the linear segment: 12.92 * 0.002 * 255
        {0.0031308f, 10},
        {0.18f, 118},  // mid grey
        {0.5f, 188},
        {1.0f, 255},
        {4.0f, 255},   // brighter than white is clamped
        {-0.5f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeSrgb8(c.linear), c.code) << c.linear;
}

TEST(PngImage, ResolveDividesBySampleWeightAndBlanksUnsampledPixels)
{
    // Two by one: 4 samples summing to (2, 0.72, 8); a pixel nobody sampled.
    const float rgba[8] = {2.0f, 0.72f, 8.0f, 4.0f, 5.0f, 5.0f, 5.0f, 0.0f};
    // The fourth float is the weight: 2 / 4 = 0.5 encodes to 188, 0.72 / 4 = 0.18 to 118, and 8 /
    // 4 = 2 clamps to 255.
    const std::vector<std::uint8_t> rgb = ResolveAccumulation(rgba, 2, 1);
    ASSERT_EQ(rgb.size(), 6u);
    EXPECT_EQ(rgb[0], 188) << "0.5 after dividing by the weight";
    EXPECT_EQ(rgb[1], 118);
    EXPECT_EQ(rgb[2], 255);
    // Weight 0 must be caught before the division: 5 / 0 is infinity, which would encode as 255
    // instead of black.
    EXPECT_EQ(rgb[3], 0);
    EXPECT_EQ(rgb[4], 0);
    EXPECT_EQ(rgb[5], 0);
    EXPECT_TRUE(ResolveAccumulation(nullptr, 2, 1).empty());
}

TEST(PngImage, WrittenFileReadsBackRowsFromTheTop)
{
    TempDir dir;
    const int width = 3, height = 2;
    std::vector<std::uint8_t> rgb(width * height * 3);
    // The 18 values run from 0 to 221 without wrapping, so all differ and a swapped row or channel
    // shows up.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 13);
    Result errors;
    ASSERT_TRUE(WritePngRgb8(dir.File("x.png"), width, height, rgb, errors));
    const Demo::Testing::RgbPicture picture = Demo::Testing::ReadPngRgb8(dir.File("x.png"));
    ASSERT_TRUE(picture.read) << picture.error;
    EXPECT_EQ(picture.width, width);
    EXPECT_EQ(picture.height, height);
    EXPECT_EQ(picture.rgb, rgb);
}

TEST(PngImage, WriteFailuresSayWhy)
{
    TempDir dir;
    const std::string missing = dir.File("missing/x.png");
    Result errors;
    EXPECT_FALSE(WritePngRgb8(missing, 1, 1, {1, 2, 3}, errors));
    // The cause comes first and the outer message last.
    ASSERT_EQ(errors.GetMessages().size(), 2u);
    EXPECT_EQ(errors.GetMessages()[0].rfind("cannot create a file in ", 0), 0u) << errors.GetMessages()[0];
    EXPECT_EQ(errors.GetMessages()[1], "writing " + missing + " failed (Bad filename)");
    EXPECT_FALSE(std::filesystem::exists(missing));

    Result sizeErrors;
    // Four RGB pixels need 12 bytes. The folder exists here, so the size alone is at fault and no
    // file may appear.
    EXPECT_FALSE(WritePngRgb8(dir.File("y.png"), 2, 2, {1, 2, 3}, sizeErrors));
    ASSERT_EQ(sizeErrors.GetMessages().size(), 1u);
    EXPECT_EQ(sizeErrors.GetMessages()[0], "the picture of 2x2 pixels has 3 bytes");
    EXPECT_FALSE(std::filesystem::exists(dir.File("y.png")));
}
