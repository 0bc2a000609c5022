// The tone maps' sixteen-lane paths give the bits of their per-pixel and four-lane forms: on odd
// ranges and widths (the tails left to the narrow code), and on the values that tell operations
// apart (NaN, infinities, signed zeros, subnormals, the clamps' limits).

#include "render/pipeline/IImgOpWorkDispatch.h"
#include "render/sampling/ToneMapAnalyze.h"
#include "render/sampling/ToneMapFilmic.h"
#include "render/sampling/ToneMapNOP.h"
#include "render/sampling/ToneMapVarianceTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Corvane::Render {
namespace {

using Pixels = std::vector<Color4fSSE>;

bool SameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// Random colours with every tenth channel one of the telling values.
Pixels Telling(size_t count, unsigned seed)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {0.0f,  -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e-40f,
                             1e30f, 3e38f, 1e15f, 0.004f, 1e-7f};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 4.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> which(0, static_cast<int>(std::size(special)) - 1);
    Pixels pixels(count);
    for (Color4fSSE& p : pixels) {
        for (float* c : {&p.r, &p.g, &p.b, &p.a})
            *c = pick(random) == 0 ? special[which(random)] : value(random);
    }
    return pixels;
}

struct FilmicCase
{
    int colorSpace; // 1 or 3
    FilmicCurve curve;
    float whitePoint;
    float scale;
};

class FilmicWideTest : public ::testing::TestWithParam<FilmicCase>
{
};

std::unique_ptr<FilmicMapUnit> MakeUnit(int colorSpace)
{
    if (colorSpace == 1)
        return std::make_unique<FilmicWorkUnit_MapYAdv>();
    return std::make_unique<FilmicWorkUnit_MapRGBAdv>();
}

// MapRange, wide and narrow, against MapPixel pixel by pixel, on ranges that start and end off
// the vector widths; pixels outside the range keep what the output held.
TEST_P(FilmicWideTest, MapRangeGivesThePixelsOfMapPixel)
{
    const FilmicCase c = GetParam();
    const size_t count = 83;
    const Pixels in = Telling(count, 7 + static_cast<unsigned>(c.colorSpace));
    const std::pair<size_t, size_t> ranges[] = {{0, count}, {3, count - 5}, {1, 17}, {5, 6}, {0, 15}, {16, 48}};
    for (bool wide : {true, false}) {
        if (wide && !HasWideVectors())
            continue;
        for (const auto& [from, to] : ranges) {
            Pixels out(count, Color4fSSE(-7, -7, -7, -7));
            Pixels expected = out;
            auto unit = MakeUnit(c.colorSpace);
            auto reference = MakeUnit(c.colorSpace);
            unit->Setup(in.data(), out.data(), c.scale, c.curve, c.whitePoint);
            reference->Setup(in.data(), expected.data(), c.scale, c.curve, c.whitePoint);
            unit->wide = wide;
            unit->MapRange(from, to);
            for (size_t i = from; i < to; ++i) {
                if (c.colorSpace == 1)
                    static_cast<FilmicWorkUnit_MapYAdv&>(*reference).MapPixel(i);
                else
                    static_cast<FilmicWorkUnit_MapRGBAdv&>(*reference).MapPixel(i);
            }
            for (size_t i = 0; i < count; ++i)
                ASSERT_TRUE(SameBits(&out[i], &expected[i], sizeof(Color4fSSE)))
                    << "wide " << wide << " range " << from << "-" << to << " pixel " << i << ": " << out[i].r << " "
                    << out[i].g << " " << out[i].b << " " << out[i].a << " against " << expected[i].r << " "
                    << expected[i].g << " " << expected[i].b << " " << expected[i].a;
        }
    }
}

constexpr FilmicCurve kFilm{0.15f, 0.5f, 0.1f, 0.1f, 0.3f, 2.9f};
constexpr FilmicCurve kDslr{0.09f, 0.13f, 0.25f, 0.1f, 0.27f, 1.0f};

INSTANTIATE_TEST_SUITE_P(Curves, FilmicWideTest,
                         ::testing::Values(FilmicCase{1, kFilm, 10000.0f, 8.0f}, FilmicCase{3, kFilm, 10000.0f, 8.0f},
                                           FilmicCase{1, kDslr, 50.0f, 2.5f}, FilmicCase{3, kDslr, 50.0f, 2.5f},
                                           // no exposure, and one that sends every value past the cap
                                           FilmicCase{1, kDslr, 50.0f, 0.0f}, FilmicCase{3, kFilm, 10000.0f, 0.0f},
                                           FilmicCase{1, kFilm, 10000.0f, 1e20f}, FilmicCase{3, kDslr, 50.0f, 1e20f}));

// The same bits, or both NaN: which of two NaNs a double sum keeps is the compiler's choice of
// operand order in the scalar adding, which both paths share.
bool SameSum(double a, double b) { return SameBits(&a, &b, sizeof(double)) || (std::isnan(a) && std::isnan(b)); }

// One variance unit over a picture, its statistics of its own.
struct VarianceRun
{
    VarianceRun(int width_, int height_, bool wide, bool copy)
        : width(width_), height(height_), groupsPerRow((width_ + 3) / 4),
          groups(static_cast<size_t>(groupsPerRow) * static_cast<size_t>(height_)),
          out(static_cast<size_t>(width_) * static_cast<size_t>(height_), Color4fSSE(-7, -7, -7, -7)),
          values(static_cast<size_t>(width_) * 2 * static_cast<size_t>(height_), -7.0f), copy_(copy)
    {
        unit.wide = wide;
    }
    void Setup(const Pixels& in)
    {
        unit.Setup(in.data(), copy_ ? out.data() : const_cast<Color4fSSE*>(in.data()), groups.data(), width,
                   groupsPerRow, 0.01f, false);
    }
    int width, height, groupsPerRow;
    std::vector<VarianceGroup> groups;
    Pixels out;
    std::vector<float> values;
    bool copy_;
    VarianceTestWorkUnit unit;
};

// A row's measures and statistics, sixteen pixels at a time or four, are the same bits, whatever
// the width leaves to the four-lane tail; through several passes, so that the running means and
// squares of earlier passes feed the later ones; with the picture copied to another buffer and
// in place.
TEST(VarianceWideTest, RowsGiveTheBitsOfTheFourLaneCode)
{
    if (!HasWideVectors())
        GTEST_SKIP() << "the processor has no sixteen-lane vectors";
    for (int width : {1, 15, 16, 17, 37, 64, 83}) {
        for (bool copy : {true, false}) {
            const int height = 3;
            VarianceRun wide(width, height, true, copy), narrow(width, height, false, copy);
            for (int pass : {0, 1, 2, 7}) {
                const Pixels in = Telling(static_cast<size_t>(width) * height, 31 + static_cast<unsigned>(pass));
                // MeasureRow for rows 0 and 1, AddRows for row 2 (the unit's own sums).
                for (VarianceRun* run : {&wide, &narrow}) {
                    run->Setup(in);
                    for (int y = 0; y < 2; ++y)
                        run->unit.MeasureRow(y, pass, run->values.data() + static_cast<size_t>(y) * width * 2);
                    run->unit.AddRows(2, 3, pass);
                }
                const std::string where = "width " + std::to_string(width) + " copy " + std::to_string(copy) +
                                          " pass " + std::to_string(pass);
                ASSERT_TRUE(SameBits(wide.groups.data(), narrow.groups.data(), wide.groups.size() * sizeof(VarianceGroup)))
                    << where;
                ASSERT_TRUE(SameBits(wide.values.data(), narrow.values.data(), wide.values.size() * sizeof(float)))
                    << where;
                ASSERT_TRUE(SameBits(wide.out.data(), narrow.out.data(), wide.out.size() * sizeof(Color4fSSE))) << where;
                EXPECT_TRUE(SameSum(wide.unit.varianceSum, narrow.unit.varianceSum)) << where;
                EXPECT_TRUE(SameSum(wide.unit.varianceMax, narrow.unit.varianceMax)) << where;
                EXPECT_TRUE(SameSum(wide.unit.luminanceSum, narrow.unit.luminanceSum)) << where;
                EXPECT_EQ(wide.unit.count, narrow.unit.count) << where;
                if (copy) {
                    // The picture passes through unchanged.
                    EXPECT_TRUE(SameBits(wide.out.data(), in.data(), in.size() * sizeof(Color4fSSE))) << where;
                }
            }
        }
    }
}

struct RegionCase
{
    int width, height;
    float centreX, centreY, size;
};

class ExposureWideTest : public ::testing::TestWithParam<RegionCase>
{
};

// The exposure region's sums, its rows measured sixteen pixels at a time or one by one, are the
// same bits: regions wider than a stretch of the row, at the picture's edges, and a few pixels
// wide, on pictures of telling values.
TEST_P(ExposureWideTest, RegionSumsGiveTheBitsOfThePixelByPixelScan)
{
    if (!HasWideVectors())
        GTEST_SKIP() << "the processor has no sixteen-lane vectors";
    const RegionCase c = GetParam();
    const Pixels in = Telling(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 5);
    std::unique_ptr<IImgOpWorkDispatch> dispatch(CreateImgOpWorkDispatch(c.width, c.height));
    ASSERT_TRUE(dispatch);
    dispatch->SetPass(0);
    const ExposureRegion region(c.width, c.height, c.centreX, c.centreY, c.size);
    dispatch->SetWorkRect(region.rect);
    ToneMap_AnalyzeWorkUnit wide, narrow;
    wide.wide = true;
    narrow.wide = false;
    for (ToneMap_AnalyzeWorkUnit* unit : {&wide, &narrow}) {
        unit->Set(in.data(), nullptr, region.centre[0], region.centre[1], region.radius[0], region.radius[1]);
        // Outside a dispatch the one band is the whole picture.
        unit->Run(0, 1, dispatch.get());
    }
    EXPECT_GT(narrow.weightSum, 0.0f);
    for (const auto& [a, b] : {std::pair{wide.weightedSum, narrow.weightedSum}, std::pair{wide.weightSum, narrow.weightSum},
                               std::pair{wide.logSum, narrow.logSum}, std::pair{wide.logWeightSum, narrow.logWeightSum},
                               std::pair{wide.minimum, narrow.minimum}, std::pair{wide.maximum, narrow.maximum}})
        EXPECT_TRUE(SameBits(&a, &b, sizeof(float)) || (std::isnan(a) && std::isnan(b))) << a << " against " << b;
}

INSTANTIATE_TEST_SUITE_P(Regions, ExposureWideTest,
                         ::testing::Values(RegionCase{83, 61, 0.5f, 0.5f, 0.5f}, RegionCase{700, 40, 0.5f, 0.5f, 1.0f},
                                           RegionCase{700, 40, 0.0f, 1.0f, 0.7f}, RegionCase{37, 23, 0.6f, 0.2f, 0.9f},
                                           RegionCase{300, 300, 0.4f, 0.6f, 0.15f}));

// Streamed copies start and end anywhere: every pixel of the range arrives, none outside it is
// touched, whether the destination starts on a cache line or a pixel or three after one.
TEST(StreamPixelsTest, CopiesEveryPixelOfTheRangeAndNoOther)
{
    const Pixels from = Telling(64, 3);
    for (size_t offset = 0; offset < 5; ++offset) {
        for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{16}, size_t{37}, size_t{55}}) {
            Pixels to(64, Color4fSSE(-7, -7, -7, -7));
            StreamPixels(to.data() + offset, from.data(), count);
            _mm_sfence();
            for (size_t i = 0; i < to.size(); ++i) {
                const bool inRange = i >= offset && i < offset + count;
                const Color4fSSE& expected = inRange ? from[i - offset] : Color4fSSE(-7, -7, -7, -7);
                ASSERT_TRUE(SameBits(&to[i], &expected, sizeof(Color4fSSE))) << offset << " " << count << " " << i;
            }
        }
    }
}

}
}
