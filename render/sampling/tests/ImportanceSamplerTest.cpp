/*
 * Checks samplers that turn uniform points in [-1, 1]^2 into points distributed like a function or
 * an image, over a rectangle or over directions on a sphere. A sampler first builds a lookup table
 * from its source, then WarpSamples returns positions with values and densities. Small cases are
 * compared with numbers worked out by hand, larger ones by counting samples per table cell for a
 * chi-square test. Refused calls are checked through the returned false and the assertions that a
 * scoped handler records.
 */
#include "render/sampling/ImportanceSamplerGeneric.h"
#include "render/sampling/ImportanceSamplerSphere.h"
#include "render/sampling/MTRand.h"
#include "render/sampling/SamplingConstants.h"
#include "render/sampling/tests/SamplingTestSupport.h"

#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace Corvane;
using namespace Corvane::Render;
using Corvane::Testing::ChiSquare;
using Corvane::Testing::UniformPoints;
using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::ScopedAssertHandler;

namespace {

class Function : public ImportanceSampler2D::IImportanceFunction
{
public:
    explicit Function(std::function<float(const Vector2f&)> f) : _f(std::move(f)) {}
    float Evaluate(const Vector2f& p) override { return _f(p); }

private:
    std::function<float(const Vector2f&)> _f;
};


Rect2f Domain(float lo, float hi) { return Rect2f(Vector2f(lo, lo), Vector2f(hi, hi)); }

}

TEST(ImportanceSamplerGeneric, ConstantFunctionWarpsUniformly)
{
    Function one([](const Vector2f&) { return 1.0f; });
    ImportanceSampler2D sampler;
    Rect2f domain = Domain(-2.0f, 2.0f);
    ASSERT_TRUE(sampler.InitFromFunction(&one, domain, 4, 4));
    EXPECT_EQ(sampler.GetSplitThreshold(), 16);
    const Vector2f in[] = {{0.0f, 0.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {-0.5f, 0.5f}};
    // A flat function leaves the points evenly spread, so the warp is a plain scaling from [-1, 1]
    // to the domain: -0.5 becomes -1 and 0.5 becomes 1 when the domain runs from -2 to 2.
    const Vector2f expected[] = {{0.0f, 0.0f}, {-2.0f, -2.0f}, {2.0f, 2.0f}, {-1.0f, 1.0f}};
    Vector2f out[4];
    float values[4];
    float densities[4];
    // The arguments start with points per row, rows, input and a flag. With the flag true each
    // value is divided by its density, and a zero density gives 0; with false the plain value is
    // returned.
    ASSERT_TRUE(sampler.WarpSamples(4, 1, in, true, out, values, densities));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(out[i].x, expected[i].x, 1e-5f) << i;
        EXPECT_NEAR(out[i].y, expected[i].y, 1e-5f) << i;
        EXPECT_FLOAT_EQ(values[i], 1.0f);
        EXPECT_FLOAT_EQ(densities[i], 1.0f);
    }
}

TEST(ImportanceSamplerGeneric, SignedFunctionSplitsTheFirstSixteenRowsByLobe)
{
    Function halves([](const Vector2f& p) { return p.x < 0.0f ? 1.0f : -1.0f; });
    ImportanceSampler2D sampler;
    Rect2f domain = Domain(-1.0f, 1.0f);
    ASSERT_TRUE(sampler.InitFromFunction(&halves, domain, 8, 8));
    EXPECT_FLOAT_EQ(sampler.GetMeanMagnitude(ImportanceSampler2D::All), 1.0f);
    EXPECT_FLOAT_EQ(sampler.GetMeanMagnitude(ImportanceSampler2D::Positive), 0.5f);
    EXPECT_FLOAT_EQ(sampler.GetMeanMagnitude(ImportanceSampler2D::Negative), 0.5f);
    // The negative lobe has half of the magnitude, so the split among the first 16 rows falls at
    // 16 - 16 * 0.5 = 8.
    EXPECT_EQ(sampler.GetSplitThreshold(), 8);

    const int perRow = 50;
    const int rows = 24;
    const std::vector<Vector2f> in = UniformPoints(perRow * rows, 5);
    std::vector<Vector2f> out(in.size());
    std::vector<float> values(in.size());
    std::vector<float> densities(in.size());
    ASSERT_TRUE(sampler.WarpSamples(perRow, rows, in.data(), true, out.data(), values.data(), densities.data()));
    int left = 0;
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < perRow; ++k) {
            const size_t i = static_cast<size_t>(r * perRow + k);
            EXPECT_FLOAT_EQ(densities[i], 1.0f);
            // Rows 0 to 7 draw from the positive lobe only, 8 to 15 from the negative one, and
            // rows from 16 on draw from the whole function, where both signs appear.
            if (r < 8) {
                ASSERT_LT(out[i].x, 0.0f) << r;
                ASSERT_EQ(values[i], 1.0f);
            } else if (r < 16) {
                ASSERT_GE(out[i].x, 0.0f) << r;
                ASSERT_EQ(values[i], -1.0f);
            } else {
                ASSERT_EQ(values[i], out[i].x < 0.0f ? 1.0f : -1.0f);
                left += out[i].x < 0.0f ? 1 : 0;
            }
        }
    }
    // Eight mixed rows of 50 points give 400, half of them expected on the left. For independent
    // points the standard deviation is 10, so 40 is four of them.
    EXPECT_NEAR(left, 200, 40);
}

TEST(ImportanceSamplerGeneric, NonNegativeFunctionKeepsAllSixteenRowsPositive)
{
    Function bump([](const Vector2f& p) { return std::max(0.0f, 1.0f - p.LengthSquared()); });
    ImportanceSampler2D sampler;
    Rect2f domain = Domain(-1.0f, 1.0f);
    ASSERT_TRUE(sampler.InitFromFunction(&bump, domain, 16, 16));
    EXPECT_EQ(sampler.GetMeanMagnitude(ImportanceSampler2D::Negative), 0.0f);
    EXPECT_EQ(sampler.GetSplitThreshold(), 16);
}

TEST(ImportanceSamplerGeneric, HistogramMatchesTheTable)
{
    // Zero outside a ring, with a slope and a ripple inside it: mass is uneven, some cells empty.
    auto f = [](const Vector2f& p) {
        const float r2 = p.LengthSquared();
        return r2 > 0.9f || r2 < 0.05f ? 0.0f : (1.5f + p.x) * (1.2f + std::sin(5.0f * p.y));
    };
    Function function(f);
    ImportanceSampler2D sampler;
    Rect2f domain = Domain(-1.0f, 1.0f);
    const int size = 16;
    ASSERT_TRUE(sampler.InitFromFunction(&function, domain, size, size));

    const int perRow = 1000;
    const int rows = 200;
    const std::vector<Vector2f> in = UniformPoints(perRow * rows, 77);
    std::vector<Vector2f> out(in.size());
    std::vector<float> densities(in.size());
    ASSERT_TRUE(sampler.WarpSamples(perRow, rows, in.data(), false, out.data(), nullptr, densities.data()));

    std::vector<double> observed(size * size, 0.0);
    for (const Vector2f& p : out) {
        // Maps [-1, 1] to a cell index; the min keeps a coordinate of exactly 1 in the last cell
        // instead of index 16, which would count in the next row or past the end.
        const int i = std::min(size - 1, static_cast<int>((p.x + 1.0f) * 0.5f * size));
        const int j = std::min(size - 1, static_cast<int>((p.y + 1.0f) * 0.5f * size));
        observed[static_cast<size_t>(j * size + i)] += 1.0;
    }
    std::vector<double> expected(size * size);
    double total = 0.0;
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            // The table is taken to hold f at its cell centres: the first is at -1 + 0.5 * 2 / 16
            // = -0.9375. The weights are then scaled so that they add up to the 200000 points
            // drawn.
            const Vector2f centre(-1.0f + (i + 0.5f) * 2.0f / size, -1.0f + (j + 0.5f) * 2.0f / size);
            expected[static_cast<size_t>(j * size + i)] = f(centre);
            total += f(centre);
        }
    }
    for (double& e : expected) {
        e *= static_cast<double>(out.size()) / total;
    }
    const auto result = ChiSquare(observed, expected);
    EXPECT_EQ(result.impossible, 0.0);
    EXPECT_GT(result.pValue, 0.001) << "chi2 " << result.statistic << " dof " << result.degreesOfFreedom;
    // The density (with respect to [0, 1]^2, times the mean magnitude) is the cell's own value.
    for (size_t k = 0; k < 1000; ++k) {
        const int i = std::min(size - 1, static_cast<int>((out[k].x + 1.0f) * 0.5f * size));
        const int j = std::min(size - 1, static_cast<int>((out[k].y + 1.0f) * 0.5f * size));
        const Vector2f centre(-1.0f + (i + 0.5f) * 2.0f / size, -1.0f + (j + 0.5f) * 2.0f / size);
        ASSERT_NEAR(densities[k], f(centre), 1e-4f * f(centre)) << k;
    }
}

TEST(ImportanceSamplerGeneric, AllZeroTableGivesZerosNotNaN)
{
    Function zero([](const Vector2f&) { return 0.0f; });
    ImportanceSampler2D sampler;
    Rect2f domain = Domain(0.0f, 1.0f);
    ASSERT_TRUE(sampler.InitFromFunction(&zero, domain, 8, 8));
    EXPECT_EQ(sampler.GetSplitThreshold(), 16);
    const std::vector<Vector2f> in = UniformPoints(20 * 20, 3);
    std::vector<Vector2f> out(in.size());
    // Filled with 9 so that outputs left unwritten would fail the checks for 0.
    std::vector<float> values(in.size(), 9.0f);
    std::vector<float> densities(in.size(), 9.0f);
    ASSERT_TRUE(sampler.WarpSamples(20, 20, in.data(), true, out.data(), values.data(), densities.data()));
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i].x) && std::isfinite(out[i].y));
        ASSERT_EQ(values[i], 0.0f);
        ASSERT_EQ(densities[i], 0.0f);
    }
}

TEST(ImportanceSamplerGeneric, EdgesOfTheSquareStayInTheDomain)
{
    // Empty last column and row: an input of exactly 1 must not land in them or produce NaN.
    Function corner([](const Vector2f& p) { return p.x < 0.5f && p.y < 0.5f ? 1.0f : 0.0f; });
    ImportanceSampler2D sampler;
    Rect2f domain = Domain(0.0f, 1.0f);
    ASSERT_TRUE(sampler.InitFromFunction(&corner, domain, 4, 4));
    // Besides the two corners there are coordinates outside [-1, 1] and a NaN; all must still land
    // in the quarter of the domain that has mass.
    const Vector2f in[] = {{1.0f, 1.0f}, {-1.0f, -1.0f}, {1.5f, -3.0f}, {std::nanf(""), 0.0f}};
    Vector2f out[4];
    float values[4];
    float densities[4];
    ASSERT_TRUE(sampler.WarpSamples(4, 1, in, true, out, values, densities));
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(out[i].x, 0.0f) << i;
        EXPECT_LE(out[i].x, 0.5f) << i;
        EXPECT_LE(out[i].y, 0.5f) << i;
        EXPECT_EQ(values[i], 1.0f / densities[i]) << i;
    }
}

TEST(ImportanceSamplerGeneric, FailuresAndTheColourVariant)
{
    RecordingAssertHandler handler;
    ScopedAssertHandler scope(&handler);
    ImportanceSampler2D empty;
    Vector2f point;
    // A null input is refused quietly. With the point buffers given, the missing table of an
    // uninitialised sampler is reported as an assertion as well.
    EXPECT_FALSE(empty.WarpSamples(1, 1, nullptr, false, &point, nullptr, nullptr));
    EXPECT_TRUE(handler.reports.empty());
    EXPECT_FALSE(empty.WarpSamples(1, 1, &point, false, &point, nullptr, nullptr));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "false");
    EXPECT_EQ(handler.reports[0].message, "required buffers are missing");
    float image = 1.0f;
    EXPECT_FALSE(empty.InitFromImage(1, 1, &image, 1, 1));

    class Tint : public ImportanceSampler2DColor::IImportanceFunction
    {
    public:
        Color3f Evaluate(const Vector2f& p) override { return p.x < 0.0f ? Color3f(2, 4, 6) : Color3f(-1, -1, -1); }
    } tint;
    ImportanceSampler2DColor colour;
    Rect2f domain = Domain(-1.0f, 1.0f);
    ASSERT_TRUE(colour.InitFromFunction(&tint, domain, 2, 2));
    // Intensities 4 and -1: the negative lobe gets 16 - trunc(16 * 1 / 5) = 4 rows from the 13th.
    EXPECT_EQ(colour.GetSplitThreshold(), 13);
    const Vector2f in[] = {{0.0f, 0.0f}};
    Vector2f out[1];
    Color3f values[1];
    float densities[1];
    ASSERT_TRUE(colour.WarpSamples(1, 1, in, true, out, values, densities));
    // Row 0 is below the threshold, so the point comes from the positive half. Its intensity is (2
    // + 4 + 6) / 3 = 4, which is the density, and the green channel becomes 4 / 4 = 1.
    EXPECT_LT(out[0].x, 0.0f);
    EXPECT_FLOAT_EQ(densities[0], 2.0f * 2.0f);
    EXPECT_FLOAT_EQ(values[0].g, 1.0f);
}

namespace {

// The lookup cell a direction of a z-up sampler falls into.
int CellOf(const Vector3f& d, bool hemisphere, int width, int height)
{
    // Rows are equal steps in z, from z = 1 in row 0 down to -1, or to 0 for a hemisphere. Steps
    // in z cut the sphere into bands of equal area.
    const float v = hemisphere ? 1.0f - d.z : (1.0f - d.z) * 0.5f;
    // Columns run against phi, which is measured from -y towards +x. On a 16 by 8 full sphere,
    // direction (1, 0, 0) has phi = pi / 2, so u = 0.75 and column 12; v = 0.5 gives row 4, and
    // the cell is 4 * 16 + 12 = 76.
    float phi = std::atan2(d.x, -d.y);
    if (phi < 0.0f) {
        phi += 2.0f * Pi;
    }
    const float u = 1.0f - phi / (2.0f * Pi);
    // The clamp is needed at the ends: phi = 0 gives u = 1 and v can reach 1, one past the last
    // column and row.
    const int row = std::clamp(static_cast<int>(v * height), 0, height - 1);
    const int column = std::clamp(static_cast<int>(u * width), 0, width - 1);
    return row * width + column;
}

std::vector<Color3f> TestImage(int width, int height)
{
    std::vector<Color3f> image(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A pattern that differs between neighbouring cells, with column 3 black so that some
            // cells must not be hit. At x = 2, y = 1 the term is 17 % 11 = 6, so a = 6.2 and the
            // colour is (6.2, 3.1, 12.4).
            const float a = 0.2f + static_cast<float>((x * 7 + y * 3) % 11);
            image[static_cast<size_t>(y * width + x)] = x == 3 ? Color3f() : Color3f(a, 0.5f * a, 2.0f * a);
        }
    }
    return image;
}

}

TEST(ImportanceSamplerSphere, UniformWhiteGivesFourOrTwoTimesTheColour)
{
    const std::vector<Color3f> white(8 * 4, Color3f(1, 1, 1));
    for (bool hemisphere : {false, true}) {
        ImportanceSamplerSphere sampler;
        ASSERT_TRUE(sampler.Init(8, 4, white.data(), hemisphere, 8, 4, ImageVerticalAxisLinearZ));
        const std::vector<Vector2f> in = UniformPoints(64, 1);
        std::vector<Vector3f> directions(in.size());
        std::vector<Color3f> colours(in.size());
        std::vector<float> densities(in.size());
        ASSERT_TRUE(sampler.WarpSamples(8, 8, in.data(), true, directions.data(), colours.data(), densities.data()));
        // White spread evenly over the square's area of 4 has density 1/4, which makes the
        // weighted colour 4. For the hemisphere the density is 1/2 and the weighted colour 2.
        const float factor = hemisphere ? 2.0f : 4.0f;
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_FLOAT_EQ(colours[i].r, factor);
            EXPECT_FLOAT_EQ(densities[i], 1.0f / factor);
            EXPECT_NEAR(directions[i].LengthSquared(), 1.0f, 1e-5f);
            // Coordinate system 1 is y up.
            if (hemisphere) {
                EXPECT_GE(directions[i].y, 0.0f);
            }
        }
    }
}

// The corner (-1, -1) maps to the start of row 0, which is the pole: +y at first, +z once the
// coordinate system is changed. That change needs no new Init. The colour stays 1 and isn't
// multiplied by 4, because the weighting flag is false.
TEST(ImportanceSamplerSphere, CornerPointIsThePole)
{
    const std::vector<Color3f> white(4 * 4, Color3f(1, 1, 1));
    ImportanceSamplerSphere sampler;
    ASSERT_TRUE(sampler.Init(4, 4, white.data(), false, 4, 4, ImageVerticalAxisLinearZ));
    const Vector2f corner(-1.0f, -1.0f);
    Vector3f direction;
    Color3f colour;
    ASSERT_TRUE(sampler.WarpSamples(1, 1, &corner, false, &direction, &colour, nullptr));
    EXPECT_NEAR(direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(direction.y, 1.0f, 1e-6f);
    EXPECT_NEAR(direction.z, 0.0f, 1e-6f);
    EXPECT_EQ(colour, Color3f(1, 1, 1));
    sampler.SetCoordinateSystem(ImportanceSamplerSphere::CoordinateSystemZUp);
    ASSERT_TRUE(sampler.WarpSamples(1, 1, &corner, false, &direction, &colour, nullptr));
    EXPECT_NEAR(direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(direction.y, 0.0f, 1e-6f);
    EXPECT_NEAR(direction.z, 1.0f, 1e-6f);
}

TEST(ImportanceSamplerSphere, LookupLargerThanTheImageFails)
{
    RecordingAssertHandler handler;
    ScopedAssertHandler scope(&handler);
    const std::vector<Color3f> image(64 * 32, Color3f(1, 1, 1));
    ImportanceSamplerSphere sampler;
    ASSERT_TRUE(sampler.Init(64, 32, image.data(), false, 64, 32, ImageVerticalAxisLinearZ));
    // Exceeding one dimension is enough: 128 is wider than 64, although 16 rows would fit in 32.
    // The failure also drops the table from the earlier successful Init, so WarpSamples refuses to
    // run afterwards.
    EXPECT_FALSE(sampler.Init(64, 32, image.data(), false, 128, 16, ImageVerticalAxisLinearZ));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].expression, "0");
    EXPECT_EQ(handler.reports[0].message,
              "ImportanceSamplerSphere::Init() - lookup resolution can't be greater than the input image");
    EXPECT_EQ(sampler.GetLookup(), nullptr);
    Vector2f in;
    Vector3f direction;
    Color3f colour;
    EXPECT_FALSE(sampler.WarpSamples(1, 1, &in, false, &direction, &colour, nullptr));
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[1].message, "required buffers are missing");
    // Without a colour buffer the call fails quietly, so the number of reports stays at 2.
    EXPECT_FALSE(sampler.WarpSamples(1, 1, &in, false, &direction, nullptr, nullptr));
    EXPECT_EQ(handler.reports.size(), 2u);
}

TEST(ImportanceSamplerSphere, LatitudeRowsAreRedistributedToEqualZ)
{
    // Full sphere, rows at latitudes 0, 45, 90 and 135 degrees: lookup rows 0, 0, 2 and 3, so
    // row 1 receives nothing and repeats row 0.
    const std::vector<Color3f> image = {
        {1, 0, 0}, {2, 0, 0},
        {3, 0, 0}, {4, 0, 0},
        {5, 0, 0}, {6, 0, 0},
        {7, 0, 0}, {8, 0, 0},
    };
    ImportanceSamplerSphere sampler;
    ASSERT_TRUE(sampler.Init(2, 4, image.data(), false, 2, 4, ImageVerticalAxisAngle));
    const Color3f* lookup = sampler.GetLookup();
    // The row comes from the cosine of the latitude: 45 degrees gives (1 - 0.707) / 2 * 4 = 0.59,
    // so row 0, and 135 degrees gives 3.41, so row 3. Row 0 then averages two image rows: (1 + 3)
    // / 2 = 2 and (2 + 4) / 2 = 3.
    const float expected[] = {2, 3, 2, 3, 5, 6, 7, 8};
    for (int c = 0; c < 8; ++c) {
        EXPECT_FLOAT_EQ(lookup[c].r, expected[c]) << c;
    }
    // Linear rows average pairs of image rows and columns.
    ASSERT_TRUE(sampler.Init(2, 4, image.data(), false, 1, 2, ImageVerticalAxisLinearZ));
    EXPECT_FLOAT_EQ(sampler.GetLookup()[0].r, 2.5f);
    EXPECT_FLOAT_EQ(sampler.GetLookup()[1].r, 6.5f);
    // Statistics of the cell intensities (r / 3): 2.5/3 and 6.5/3.
    EXPECT_NEAR(sampler.GetMaxIntensity(), 6.5f / 3.0f, 1e-5f);
    EXPECT_NEAR(sampler.GetMeanIntensity(), 4.5f / 3.0f, 1e-5f);
    // Both cells are 2 / 3 from the mean, and dividing by the count of 2, not by 1, keeps the
    // deviation at 2 / 3.
    EXPECT_NEAR(sampler.GetStdDevIntensity(), 2.0f / 3.0f, 1e-4f);
}

TEST(ImportanceSamplerSphere, HistogramMatchesTheLookup)
{
    const int width = 16;
    const int height = 8;
    const std::vector<Color3f> image = TestImage(width, height);
    for (bool hemisphere : {false, true}) {
        ImportanceSamplerSphere sampler;
        ASSERT_TRUE(sampler.Init(width, height, image.data(), hemisphere, width, height, ImageVerticalAxisLinearZ));
        // CellOf assumes z up, so the sampler must be switched from its y-up default.
        sampler.SetCoordinateSystem(ImportanceSamplerSphere::CoordinateSystemZUp);
        const std::vector<Vector2f> in = UniformPoints(100000, 13);
        std::vector<Vector3f> directions(in.size());
        std::vector<Color3f> colours(in.size());
        std::vector<float> densities(in.size());
        ASSERT_TRUE(sampler.WarpSamples(1000, 100, in.data(), true, directions.data(), colours.data(), densities.data()));
        std::vector<double> observed(width * height, 0.0);
        for (size_t k = 0; k < in.size(); ++k) {
            const int cell = CellOf(directions[k], hemisphere, width, height);
            observed[static_cast<size_t>(cell)] += 1.0;
            // The weighted colour times the density is the cell's colour.
            ASSERT_NEAR(colours[k].b * densities[k], image[static_cast<size_t>(cell)].b, 1e-3f * image[static_cast<size_t>(cell)].b + 1e-4f);
        }
        std::vector<double> expected(width * height);
        double total = 0.0;
        for (size_t c = 0; c < expected.size(); ++c) {
            // Each expected count starts as the cell's intensity alone; no area factor is needed,
            // because equal steps in z give all cells the same solid angle.
            total += expected[c] = image[c].Intensity();
        }
        for (double& e : expected) {
            e *= static_cast<double>(in.size()) / total;
        }
        const auto result = ChiSquare(observed, expected);
        EXPECT_EQ(result.impossible, 0.0) << hemisphere;
        EXPECT_GT(result.pValue, 0.001) << hemisphere << " chi2 " << result.statistic;
    }
}

TEST(NewImportanceSamplerSphere, DensityIsPerSolidAngle)
{
    const std::vector<Color3f> white(32 * 32, Color3f(1, 1, 1));
    for (bool hemisphere : {false, true}) {
        NewImportanceSamplerSphere sampler;
        std::vector<float> cells(32 * 32);
        // This sampler takes a cell buffer from the caller, here one float for each of the 32 by
        // 32 lookup cells.
        ASSERT_TRUE(sampler.Init(32, 32, white.data(), hemisphere, 32, 32, ImageVerticalAxisLinearZ, cells.data()));
        const std::vector<Vector2f> in = UniformPoints(20000, 21);
        std::vector<Vector3f> directions(in.size());
        std::vector<Color3f> colours(in.size());
        std::vector<float> densities(in.size());
        ASSERT_TRUE(sampler.WarpSamples(100, 200, in.data(), false, directions.data(), colours.data(), densities.data()));
        // E[1 / pdf] is the measure of the domain: 4 pi for the sphere, 2 pi for the hemisphere.
        // Directions whose cosine rounds to 1 at the pole get density 0 and are left out.
        double sum = 0.0;
        int atPole = 0;
        for (size_t k = 0; k < in.size(); ++k) {
            ASSERT_GE(densities[k], 0.0f);
            if (densities[k] == 0.0f) {
                ++atPole;
                continue;
            }
            ASSERT_EQ(colours[k], Color3f(1, 1, 1));
            if (hemisphere) {
                ASSERT_GE(directions[k].z, 0.0f);
            }
            sum += 1.0 / densities[k];
        }
        EXPECT_LT(atPole, 20);
        // The sum is divided by all points, including those left out at the pole. Fewer than 20 of
        // 20000 are skipped, which lowers the mean by about 0.1 % at most, well inside the
        // tolerance of 3 % of 4 pi.
        EXPECT_NEAR(sum / static_cast<double>(in.size()), (hemisphere ? 2.0 : 4.0) * Pi, 0.03 * 4.0 * Pi) << hemisphere;
    }
    RecordingAssertHandler handler;
    ScopedAssertHandler scope(&handler);
    NewImportanceSamplerSphere sampler;
    std::vector<float> cells(4);
    // The 4 by 1 lookup has as many cells as the 2 by 2 image but is wider, so comparing only the
    // totals would not catch it.
    EXPECT_FALSE(sampler.Init(2, 2, white.data(), false, 4, 1, ImageVerticalAxisLinearZ, cells.data()));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].message,
              "NewImportanceSamplerSphere::Init() - lookup resolution can't be greater than the input image");
    EXPECT_FALSE(sampler.Init(2, 2, white.data(), false, 2, 2, ImageVerticalAxisLinearZ, nullptr));
}
