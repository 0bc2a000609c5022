#include "server/engine/translator/HLAutoFocus.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// A 128 x 64 picture (radius 2 pixels) of depth `background`, with `patch` in the given rectangle.
std::vector<float> Picture(float background, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1, float patch = 0.0f)
{
    std::vector<float> p(128 * 64, background);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            p[y * 128 + x] = patch;
    return p;
}

TEST(HLAutoFocus, TheWeightedMeanOfTheDepthsNearThePoint)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<float> picture;
        float x, y;
        float expected;
    };
    const Case cases[] = {
        {"uniform", Picture(3.0f), 0.5f, 0.5f, 3.0f},
        {"all zero", Picture(0.0f), 0.5f, 0.5f, 100000.0f},
        // y is up: (0.5, 0.75) is row 16; the patch there is all the window sees.
        {"y is flipped", Picture(9.0f, 60, 12, 68, 20, 2.0f), 0.5f, 0.75f, 2.0f},
        {"zeros are left out", Picture(0.0f, 60, 12, 68, 20, 6.0f), 0.5f, 0.75f, 6.0f},
        {"non-finite values are left out", Picture(nan, 60, 12, 68, 20, 5.0f), 0.5f, 0.75f, 5.0f},
        {"infinities too", Picture(inf, 62, 30, 66, 34, 8.0f), 0.5f, 0.5f, 8.0f},
        // The corner's window keeps only the pixels inside; outside the picture there is nothing.
        {"cut by the corner", Picture(0.0f, 0, 0, 1, 1, 7.0f), 0.0f, 1.0f, 7.0f},
        {"cut by the far corner", Picture(0.0f, 126, 62, 127, 63, 1.5f), 1.0f, 0.0f, 1.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MeasureFocusDistance(c.picture.data(), 128, 64, c.x, c.y), c.expected) << c.name;
}

TEST(HLAutoFocus, NearerPixelsWeighMore)
{
    // The centre pixel (64, 32) holds 10, its four neighbours (distance 0.5 of the radius) 0.
    std::vector<float> p = Picture(0.0f);
    p[32 * 128 + 64] = 10.0f;
    p[32 * 128 + 65] = 2.0f;
    // Centre weight 1, neighbour weight 0.5: (10 + 1) / 1.5.
    EXPECT_FLOAT_EQ(MeasureFocusDistance(p.data(), 128, 64, 0.5f, 0.5f), 11.0f / 1.5f);
    EXPECT_FLOAT_EQ(MeasureFocusDistance(nullptr, 128, 64, 0.5f, 0.5f), 100000.0f);
}

}
