// What a texture's filtering keeps: a pattern's brightness in its smaller levels, the area of every
// texel (odd sizes too), a repeat texture's edges, and colours apart from transparent neighbours.

#include "RuntimeFixture.h"
#include "api/Texture.h"
#include "rt/TextureSampler.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace beamkit::testing {
namespace {

api::Texture& TextureOf(BKtexture t)
{
    return *reinterpret_cast<api::Texture*>(t);
}

double LinearToSrgb(double x)
{
    return x < 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

class TextureFilterTest : public BkRuntimeTest
{
public:
    // A bound texture with the image given, repeated both ways, bilinear, its chain built.
    BKtexture Upload(int width, int height, BKenum format, BKenum type, const void* texels, BKint wrap = BK_REPEAT)
    {
        BKtexture t = NewTexture();
        bkBindTexture(BK_TEXTURE_2D, t);
        bkTexImage2D(BK_TEXTURE_2D, 0, static_cast<BKint>(format), width, height, 0, format, type, texels);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MIN_FILTER, BK_LINEAR_MIPMAP_NEAREST);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MAG_FILTER, BK_LINEAR);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_S, wrap);
        bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_T, wrap);
        bkGenerateMipmap(BK_TEXTURE_2D);
        EXPECT_EQ(bkGetError(), BKenum{BK_NO_ERROR});
        return t;
    }

    // The filtered lookup at (u, v) of `level` (level 0 through the magnification filter).
    static std::array<float, 4> Sample(BKtexture t, float u, float v, int level)
    {
        std::array<float, 4> out{};
        rt::SampleTexture(&TextureOf(t), u, v, level == 0 ? -1.0f : static_cast<float>(level), out.data());
        return out;
    }
};

// A fine pattern of black and white seen from afar is the mean of its light, linear mid-grey (sRGB
// about 188 of 255), not the mean of its encoded values (128), which made a checker, text or brick
// joints darker at a distance than up close. 8-bit colours are sRGB; floats and alpha are taken as
// stored.
TEST_F(TextureFilterTest, SmallerLevelsOfAnSrgbPatternKeepItsLight)
{
    const double grey = LinearToSrgb(0.5);
    struct Case
    {
        const char* name;
        BKenum format;
        BKenum type;
        double colour;
    };
    for (const Case c : {Case{"luminance bytes", BK_LUMINANCE, BK_UNSIGNED_BYTE, grey}, Case{"RGB bytes", BK_RGB, BK_UNSIGNED_BYTE, grey},
                         Case{"RGBA bytes", BK_RGBA, BK_UNSIGNED_BYTE, grey}, Case{"RGB floats", BK_RGB, BK_FLOAT, 0.5},
                         Case{"RGBA floats", BK_RGBA, BK_FLOAT, 0.5}}) {
        const int channels = c.format == BK_LUMINANCE ? 1 : c.format == BK_RGB ? 3 : 4;
        std::vector<unsigned char> bytes;
        std::vector<float> floats;
        for (int texel = 0; texel < 4; ++texel) { // black, white / white, black
            const bool white = texel == 1 || texel == 2;
            for (int k = 0; k < channels; ++k) {
                const bool alpha = k == 3;
                bytes.push_back(white || alpha ? 255 : 0);
                floats.push_back(white || alpha ? 1.0f : 0.0f);
            }
        }
        const BKtexture t = Upload(2, 2, c.format, c.type, c.type == BK_FLOAT ? static_cast<const void*>(floats.data()) : bytes.data());
        const auto& levels = TextureOf(t).mipmaps;
        ASSERT_EQ(levels.size(), 1u) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(levels[0].rgba[static_cast<std::size_t>(k)], c.colour, 1e-6) << c.name << " channel " << k;
        EXPECT_EQ(levels[0].rgba[3], 1.0f) << c.name;
        EXPECT_NEAR(Sample(t, 0.3f, 0.7f, 1)[0], c.colour, 1e-6) << c.name << ": what a distant lookup reads";
    }
    // Every byte value stays itself through a level of its own kind (the encoding back is exact
    // to far below a byte's step), and an 8-bit alpha is averaged as stored.
    // Each 2 x 2 block of this 512 x 2 texture: two columns of one byte value, both rows alike.
    std::vector<unsigned char> texels(512 * 2 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 512; ++x)
            for (int k = 0; k < 4; ++k)
                texels[static_cast<std::size_t>((y * 512 + x) * 4 + k)] = k == 3 ? 255 : static_cast<unsigned char>(x / 2);
    const BKtexture t = Upload(512, 2, BK_RGBA, BK_UNSIGNED_BYTE, texels.data());
    const api::TextureLevel& level = TextureOf(t).mipmaps[0];
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(level.rgba[static_cast<std::size_t>(i * 4)], i / 255.0, 1e-6) << "byte " << i;
}

// Each level keeps the area of every texel above it: its mean is level 0's mean, whatever the size.
// A 2 x 2 mean over an odd-sized level left its last column or row out of every level below (a
// 5-texel row's last texel was in none) and shifted the rest by up to half a texel.
TEST_F(TextureFilterTest, EveryLevelKeepsTheMeanOfLevelZero)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int width = 1; width <= 9; ++width) {
        for (int height : {1, 2, 3, 5, 6, 7}) {
            std::vector<float> texels(static_cast<std::size_t>(width * height));
            double mean = 0.0;
            for (float& texel : texels) {
                texel = value(random);
                mean += texel;
            }
            mean /= static_cast<double>(texels.size());
            const BKtexture t = Upload(width, height, BK_LUMINANCE, BK_FLOAT, texels.data());
            for (const api::TextureLevel& level : TextureOf(t).mipmaps) {
                double sum = 0.0;
                for (std::size_t i = 0; i < level.rgba.size(); i += 4)
                    sum += level.rgba[i];
                EXPECT_NEAR(sum / static_cast<double>(level.width * level.height), mean, 1e-5)
                    << width << " x " << height << ", level of " << level.width << " x " << level.height;
            }
        }
    }
    // A 5-texel row lit only at its far end: the level of two has it in its last texel by its share
    // (2 of its 2.5 texels' width), the last level by its fifth.
    const float row[5] = {0, 0, 0, 0, 1};
    const BKtexture t = Upload(5, 1, BK_LUMINANCE, BK_FLOAT, row);
    const auto& levels = TextureOf(t).mipmaps;
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_FLOAT_EQ(levels[0].rgba[0], 0.0f);
    EXPECT_FLOAT_EQ(levels[0].rgba[4], 0.4f);
    EXPECT_FLOAT_EQ(levels[1].rgba[0], 0.2f);
}

// A repeated texture's lookup at u = 0 (and v = 0) lies between its last and first texels: it takes
// the far edge by the bilinear weight, one half at the edge itself, no more and no less, at every
// level and every size. (Below an odd-sized level the far edge was missing from the levels.)
TEST_F(TextureFilterTest, RepeatedEdgesMeetByTheBilinearWeightAtEveryLevel)
{
    for (int size : {2, 4, 5, 7, 8, 9, 12, 17}) {
        // Lit only in the last column (for u) or the last row (for v).
        for (bool alongU : {true, false}) {
            const int width = alongU ? size : 3, height = alongU ? 3 : size;
            std::vector<float> texels(static_cast<std::size_t>(width * height), 0.0f);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if ((alongU ? x : y) == size - 1)
                        texels[static_cast<std::size_t>(y * width + x)] = 1.0f;
            const BKtexture t = Upload(width, height, BK_LUMINANCE, BK_FLOAT, texels.data());
            const api::Texture& texture = TextureOf(t);
            for (int level = 0; level <= static_cast<int>(texture.mipmaps.size()); ++level) {
                int w = 0, h = 0;
                rt::TextureLevelSize(&texture, level, w, h);
                const int n = alongU ? w : h;
                // The far edge's light in the level's last and first texels, as the level holds it.
                float last[4], first[4];
                rt::FetchTexel(&texture, alongU ? n - 1 : 0, alongU ? 0 : n - 1, level, last);
                rt::FetchTexel(&texture, 0, 0, level, first);
                if (n > 1) {
                    // The level's last texel holds its share of the lit texels above (an area mean).
                    EXPECT_GT(last[0], 0.0f) << size << (alongU ? " u" : " v") << " level " << level << ": far edge kept";
                }
                for (float at : {0.0f, 0.25f / static_cast<float>(n)}) {
                    const float weight = 0.5f - at * static_cast<float>(n); // of the far edge
                    const float expected = n == 1 ? last[0] : weight * last[0] + (1.0f - weight) * first[0];
                    const auto got = Sample(t, alongU ? at : 0.5f / static_cast<float>(w), alongU ? 0.5f / static_cast<float>(h) : at, level);
                    EXPECT_NEAR(got[0], expected, 1e-6) << size << (alongU ? " u" : " v") << " level " << level << " at " << at;
                }
            }
            // At level 0 the far edge's light is the bilinear weight exactly: one half at u = 0.
            EXPECT_NEAR(Sample(t, alongU ? 0.0f : 0.5f / 3.0f, alongU ? 0.5f / 3.0f : 0.0f, 0)[0], 0.5f, 1e-6) << size;
        }
    }
}

// Beside transparent texels (a leaf, a fence) a lookup and a level show the covered texels' colour
// with the coverage blended: a transparent texel's colour, black or white, left a fringe round the
// visible part. The colour stays straight (the surfaces take colour and coverage apart).
TEST_F(TextureFilterTest, TransparentTexelsLeaveNoFringe)
{
    struct Case
    {
        const char* name;
        unsigned char hidden; // the transparent texels' colour
    };
    for (const Case c : {Case{"black", 0}, Case{"white", 255}}) {
        // Opaque red beside transparent texels: one in four.
        const unsigned char texels[16] = {255, 0, 0, 255, c.hidden, c.hidden, c.hidden, 0,
                                          c.hidden, c.hidden, c.hidden, 0, c.hidden, c.hidden, c.hidden, 0};
        const BKtexture t = Upload(2, 2, BK_RGBA, BK_UNSIGNED_BYTE, texels, BK_CLAMP_TO_EDGE);
        for (float u : {0.3f, 0.5f, 0.7f}) {
            const auto got = Sample(t, u, 0.25f, 0);
            EXPECT_NEAR(got[0], 1.0f, 1e-6) << c.name << " at " << u;
            EXPECT_NEAR(got[1], 0.0f, 1e-6) << c.name << " at " << u;
            EXPECT_NEAR(got[2], 0.0f, 1e-6) << c.name << " at " << u;
            EXPECT_NEAR(got[3], 1.0f - (u * 2.0f - 0.5f), 1e-6) << c.name << " at " << u << ": coverage blends";
        }
        const auto& level = TextureOf(t).mipmaps[0].rgba;
        EXPECT_NEAR(level[0], 1.0f, 1e-6) << c.name;
        EXPECT_NEAR(level[1], 0.0f, 1e-6) << c.name;
        EXPECT_NEAR(level[2], 0.0f, 1e-6) << c.name;
        EXPECT_FLOAT_EQ(level[3], 0.25f) << c.name;
    }
    // Partly covered texels weigh by their coverage; where nothing is covered the colours blend
    // as they are (the coverage there is 0, so nothing shows them).
    const float partly[8] = {1, 0, 0, 0.75f, 0, 0, 1, 0.25f};
    const BKtexture mixed = Upload(2, 1, BK_RGBA, BK_FLOAT, partly, BK_CLAMP_TO_EDGE);
    const auto half = Sample(mixed, 0.5f, 0.5f, 0);
    EXPECT_NEAR(half[0], 0.75f, 1e-6);
    EXPECT_NEAR(half[2], 0.25f, 1e-6);
    EXPECT_NEAR(half[3], 0.5f, 1e-6);
    EXPECT_NEAR(TextureOf(mixed).mipmaps[0].rgba[0], 0.75f, 1e-6);
    const float hidden[8] = {1, 0, 0, 0, 0, 0, 1, 0};
    const BKtexture none = Upload(2, 1, BK_RGBA, BK_FLOAT, hidden, BK_CLAMP_TO_EDGE);
    const auto blended = Sample(none, 0.5f, 0.5f, 0);
    EXPECT_NEAR(blended[0], 0.5f, 1e-6);
    EXPECT_NEAR(blended[2], 0.5f, 1e-6);
    EXPECT_EQ(blended[3], 0.0f);
    EXPECT_NEAR(TextureOf(none).mipmaps[0].rgba[0], 0.5f, 1e-6);
}

}
}
