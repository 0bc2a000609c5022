#pragma once

// What the SDK scene tests share: the scene built once per suite, colours read round a world
// point, and how much two pictures differ.

#include "core/Color.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "core/Vector.h"
#include "demo/SdkScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Corvane::Demo::Testing {

// A new scene from the build's resources; null with the reasons in `errors` when it fails.
inline SdkScene* BuildScene(const SdkSceneOptions& options, std::string& errors)
{
    GetMgrConsole()->SetVerbosity(IConsole::Warning);
    auto* scene = new SdkScene();
    Result result;
    const bool built = scene->Build(GetMgrConsole(), CORVANE_RESOURCES_DIR, options, result);
    for (const std::string& message : result.GetMessages())
        errors += message + "\n";
    return built ? scene : (delete scene, nullptr);
}

// Mean colour over the 3 x 3 block of pixels round the world point's pixel (width x height RGBA).
inline Color3f BlockMean(const SdkScene& scene, const std::vector<float>& picture, const Vector3f& world)
{
    const int width = scene.GetWidth(), height = scene.GetHeight();
    float column = 0.0f, row = 0.0f;
    EXPECT_TRUE(scene.Project(world, column, row));
    const int cx = static_cast<int>(column), cy = static_cast<int>(row);
    EXPECT_TRUE(cx >= 1 && cx < width - 1 && cy >= 1 && cy < height - 1) << cx << ", " << cy;
    Color3f sum(0.0f, 0.0f, 0.0f);
    int count = 0;
    for (int y = cy - 1; y <= cy + 1; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x) {
            if (x < 0 || y < 0 || x >= width || y >= height)
                continue;
            const float* p = &picture[(static_cast<size_t>(y) * width + x) * 4];
            sum = Color3f(sum.r + p[0], sum.g + p[1], sum.b + p[2]);
            ++count;
        }
    const float scale = count ? 1.0f / static_cast<float>(count) : 0.0f;
    return Color3f(sum.r * scale, sum.g * scale, sum.b * scale);
}

inline double Grey(const Color3f& c)
{
    return (c.r + c.g + c.b) / 3.0;
}

// The mean of an RGBA picture's colour channels.
inline double MeanGrey(const std::vector<float>& picture)
{
    double sum = 0.0;
    for (size_t i = 0; i + 3 < picture.size(); i += 4)
        sum += (picture[i] + picture[i + 1] + picture[i + 2]) / 3.0;
    return picture.empty() ? 0.0 : sum / static_cast<double>(picture.size() / 4);
}

// Mean absolute difference of the colour channels of two RGBA pictures.
inline double MeanDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
            sum += std::fabs(a[i] - b[i]);
    return sum / static_cast<double>(a.size() / 4 * 3);
}

}
