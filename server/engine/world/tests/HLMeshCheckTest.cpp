#include "server/engine/world/HLMeshCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Two unit quads side by side at z 1 (points 0-3 and 4-7), each two triangles; partition 0 holds
// the first quad, partition 1 the second.
HLMeshArrays TwoQuads()
{
    HLMeshArrays a;
    a.positions = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 2, 0, 1, 3, 0, 1, 3, 1, 1, 2, 1, 1};
    std::vector<float> normals(24, 0.0f);
    for (size_t p = 0; p < 8; ++p)
        normals[p * 3 + 2] = 1.0f;
    a.normals = normals;
    a.frontUVQ = std::vector<float>(24, 0.5f);
    a.backUVQ = a.frontUVQ;
    a.partitions.push_back({1, 1, 3, std::vector<int32_t>{0, 1, 2, 0, 2, 3}});
    a.partitions.push_back({2, 2, 3, std::vector<int32_t>{4, 5, 6, 4, 6, 7}});
    return a;
}

TEST(HLMeshCheck, ATriangleWithAValueThatCannotRenderIsLeftOut)
{
    // Each case spoils one value of point 1 (in the first triangle only) or of point 4 (in both
    // triangles of the second quad).
    struct Case
    {
        const char* what;
        HLMeshArray<float> HLMeshArrays::*array;
        size_t at;
        float value;
        size_t dropped;
        std::vector<int32_t> first, second; // the partitions' indices afterwards
    };
    const Case cases[] = {
        {"position not a number", &HLMeshArrays::positions, 3, kNaN, 1, {0, 2, 3}, {4, 5, 6, 4, 6, 7}},
        {"position at infinity", &HLMeshArrays::positions, 4, kInf, 1, {0, 2, 3}, {4, 5, 6, 4, 6, 7}},
        {"position at -1e20", &HLMeshArrays::positions, 5, -1e20f, 1, {0, 2, 3}, {4, 5, 6, 4, 6, 7}},
        {"position just past 1e17", &HLMeshArrays::positions, 12, 1.0001e17f, 2, {0, 1, 2, 0, 2, 3}, {}},
        {"normal not a number", &HLMeshArrays::normals, 4, kNaN, 1, {0, 2, 3}, {4, 5, 6, 4, 6, 7}},
        {"front coordinate at -infinity", &HLMeshArrays::frontUVQ, 13, -kInf, 2, {0, 1, 2, 0, 2, 3}, {}},
        {"back coordinate at 1e30", &HLMeshArrays::backUVQ, 5, 1e30f, 1, {0, 2, 3}, {4, 5, 6, 4, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HLMeshArrays a = TwoQuads();
        (a.*c.array)[c.at] = c.value;
        const HLMeshCheckResult result = DropUnrenderableTriangles(a);
        EXPECT_EQ(result.triangles, 4u);
        EXPECT_EQ(result.dropped, c.dropped);
        EXPECT_EQ(a.partitions[0].indices, c.first);
        EXPECT_EQ(a.partitions[1].indices, c.second);
        // Nothing that cannot render is left anywhere, and a spoilt position takes a sound point's,
        // so that the mesh reaches no further (nor lower) than what renders.
        for (const HLMeshArray<float>* values : {&a.positions, &a.normals, &a.frontUVQ, &a.backUVQ})
            for (const float v : *values)
                EXPECT_TRUE(std::fabs(v) <= kHLMaxMeshValue);
        for (size_t p = 0; p < 8; ++p)
            EXPECT_EQ(a.positions[p * 3 + 2], 1.0f) << p;
    }
}

TEST(HLMeshCheck, ASoundMeshIsLeftAsItIs)
{
    HLMeshArrays a = TwoQuads();
    a.positions[0] = -kHLMaxMeshValue;
    a.frontUVQ[0] = kHLMaxMeshValue;
    const int32_t* indices = a.partitions[0].indices.data();
    const HLMeshCheckResult result = DropUnrenderableTriangles(a);
    EXPECT_EQ(result.triangles, 4u);
    EXPECT_EQ(result.dropped, 0u);
    EXPECT_EQ(a.partitions[0].indices.data(), indices) << "not copied";
    EXPECT_EQ(a.positions[0], -kHLMaxMeshValue);
}

TEST(HLMeshCheck, APointNoTriangleUsesIsMadeHarmlessAndIndicesOutsideThePointsAreNotJudged)
{
    HLMeshArrays a = TwoQuads();
    a.partitions[1].indices = std::vector<int32_t>{4, 5, 6, 4, 6, 99};
    a.positions[21] = kNaN; // point 7, which no triangle uses now
    const HLMeshCheckResult result = DropUnrenderableTriangles(a);
    EXPECT_EQ(result.dropped, 0u);
    EXPECT_EQ(a.partitions[1].indices, (std::vector<int32_t>{4, 5, 6, 4, 6, 99}));
    EXPECT_EQ(a.positions[21], 0.0f) << "the first sound point's x";
}

}
