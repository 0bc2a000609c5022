#include "server/engine/world/HLWorldOffset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Where the host's matrix (row vectors, translation in elements 12-14) puts a point, in doubles.
HLWorldPoint Apply(const float m[16], const HLWorldPoint& p)
{
    double out[3];
    for (int column = 0; column < 3; ++column)
        out[column] = p.x * m[column] + p.y * m[4 + column] + p.z * m[8 + column] + m[12 + column];
    return {out[0], out[1], out[2]};
}

TEST(HLWorldOffset, TheOffsetIsTheEyeOnlyFarFromTheOrigin)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        HLWorldPoint eye, offset;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{1024, -1024, 1024}, {0, 0, 0}},
        {{1024.5, 0, 0}, {1024.5, 0, 0}},
        {{0, 0, -2e5}, {0, 0, -2e5}},
        {{1e5 + 1e-4, 1e5, 1e5}, {1e5 + 1e-4, 1e5, 1e5}},
        {{nan, 1e5, 1e5}, {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HLChooseRenderOffset(c.eye), c.offset) << c.eye.x << " " << c.eye.y << " " << c.eye.z;
}

// Far from the origin the offset stays while the eye moves less than 256 view lengths from it.
TEST(HLWorldOffset, TheOffsetFollowsTheEyeOnlyOnceItHasMovedFar)
{
    const HLWorldPoint far(1e5, 1e5, 1e5);
    const struct
    {
        const char* what;
        HLWorldPoint current, eye, target, offset;
    } cases[] = {
        {"first far view", {}, far, {1e5, 1e5 + 1, 1e5}, far},
        {"near view", far, {3, 4, 5}, {0, 0, 0}, {}},
        {"turning about the target", far, {1e5 + 2, 1e5 - 1, 1e5}, {1e5, 1e5 + 1, 1e5}, far},
        {"256 view lengths away", far, {1e5 + 256, 1e5, 1e5}, {1e5 + 257, 1e5, 1e5}, far},
        {"past 256 view lengths", far, {1e5 + 257, 1e5, 1e5}, {1e5 + 258, 1e5, 1e5}, {1e5 + 257, 1e5, 1e5}},
        {"a small view a little way off", far, {1e5, 1e5, 1e5 + 0.1}, {1e5, 1e5 + 1e-4, 1e5 + 0.1}, {1e5, 1e5, 1e5 + 0.1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HLNextRenderOffset(c.current, c.eye, c.target), c.offset) << c.what;
}

// A far mesh keeps its points about the centre of their bounds; a near one, and the points that
// never render, stay as they are.
TEST(HLWorldOffset, AFarMeshKeepsItsPointsAboutTheirCentre)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> far = {1e5f, 2e5f, -3e5f, 1e5f + 2, 2e5f + 4, -3e5f + 8, nan, 0, 0, 1e18f, 1e5f, 1e5f};
    EXPECT_EQ(HLRecentrePositions(far.data(), 4), HLWorldPoint(1e5 + 1, 2e5 + 2, -3e5 + 4));
    const std::vector<float> centred = {-1, -2, -4, 1, 2, 4};
    EXPECT_EQ(std::vector<float>(far.begin(), far.begin() + 6), centred);
    EXPECT_TRUE(std::isnan(far[6]));
    EXPECT_EQ(far[9], 1e18f);

    // Five points (one past four a step), a NaN among them and no number past 1e17.
    std::vector<float> five = {2e5f, 0, 0, 2e5f + 1, nan, 0, 2e5f + 2, 0, 4, 2e5f + 3, 0, 0, 2e5f + 8, -2, 0};
    EXPECT_EQ(HLRecentrePositions(five.data(), 5), HLWorldPoint(2e5 + 4, -1, 2));
    EXPECT_EQ(five[12], 4.0f);
    EXPECT_EQ(five[13], -1.0f);

    std::vector<float> near = {1000, 0, 0, 1001, 1, 1};
    const std::vector<float> kept = near;
    EXPECT_EQ(HLRecentrePositions(near.data(), 2), HLWorldPoint());
    EXPECT_EQ(near, kept);
    EXPECT_EQ(HLRecentrePositions(nullptr, 0), HLWorldPoint());
}

// A point of a recentred mesh lands, relative to the offset, where the host's matrix puts the
// original point, minus the offset: to a float's precision of the small result.
TEST(HLWorldOffset, TheRenderTransformPlacesRecentredPointsRelativeToTheOffset)
{
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    const float matrix[16] = {2 * c, 2 * s, 0, 0, -2 * s, 2 * c, 0, 0, 0, 0, 2, 0, 65536, -32768, 4096, 1};
    const HLWorldPoint origin(1e5 + 0.5, -2e5, 3e4);
    const HLWorldPoint offset = Apply(matrix, origin) - HLWorldPoint(0.001, -0.002, 0.003);
    const Corvane::Matrix34f render = HLRenderTransform(matrix, origin, offset);
    float renderRows[16];
    std::copy(&render.m[0][0], &render.m[0][0] + 16, renderRows);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(renderRows[i], matrix[i]) << "the linear part stays, element " << i;
    EXPECT_EQ(renderRows[15], 1.0f);
    for (const HLWorldPoint local : {HLWorldPoint(0, 0, 0), HLWorldPoint(1e-4, -2e-4, 3e-4), HLWorldPoint(-0.5, 0.25, 1)}) {
        const HLWorldPoint got = Apply(renderRows, local);
        const HLWorldPoint want = Apply(matrix, HLWorldPoint(local.x + origin.x, local.y + origin.y, local.z + origin.z)) - offset;
        EXPECT_NEAR(got.x, want.x, 1e-6);
        EXPECT_NEAR(got.y, want.y, 1e-6);
        EXPECT_NEAR(got.z, want.z, 1e-6);
    }
    // At the origin, with no offset: the host's matrix as it came.
    const Corvane::Matrix34f same = HLRenderTransform(matrix, {}, {});
    EXPECT_EQ(0, std::memcmp(same.m, matrix, sizeof(matrix)));
}

TEST(HLWorldOffset, ASectionPlaneKeepsItsPointsRelativeToTheOffset)
{
    const Corvane::Vector4f plane(0.6f, 0.8f, 0, 1e5f);
    EXPECT_EQ(HLRenderPlane(plane, 1e5 + 0.001, {}), plane);
    const Corvane::Vector4f moved = HLRenderPlane(plane, 1e5 + 0.001, HLWorldPoint(1e5, 5e4 + 0.001, 7));
    EXPECT_EQ(moved.x, 0.6f);
    EXPECT_EQ(moved.y, 0.8f);
    EXPECT_NEAR(moved.w, 1e5 + 0.001 - (double(0.6f) * 1e5 + double(0.8f) * (5e4 + 0.001)), 1e-6);
}

}
