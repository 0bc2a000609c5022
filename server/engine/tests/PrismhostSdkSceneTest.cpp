#include "server/engine/MgrRenderAdapter.h"
#include "server/engine/Prismhost.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "demo/SdkScene.h"
#include "platform/image/ImageReader.h"
#include "platform/image/ImageStatus.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Image = Corvane::Image;

namespace {

// The SDK's sample scene saved on a transparent background: the sky goes, the sphere stays.
TEST(SaveImage, ATransparentPictureOfTheSdkSceneKeepsOnlyTheScene)
{
    Corvane::Demo::SdkScene scene;
    Corvane::Demo::SdkSceneOptions options;
    options.width = 64;
    options.height = 48;
    Corvane::Result errors;
    ASSERT_TRUE(scene.Build(Corvane::GetMgrConsole(), Corvane::Demo::DefaultResourcesFolder(), options, errors));
    ASSERT_TRUE(scene.Render(0, 4, nullptr));

    MgrRenderAdapter adapter(scene.GetMgrRender());
    PrismhostParts parts;
    parts.renderManager = &adapter;
    parts.shutdownStats = [] {};
    Prismhost server(parts);
    Corvane::Testing::TempDir folder;
    const std::string path = folder.File("scene.png");
    ASSERT_EQ(server.SaveImage(path, Image::kFormat_PNG, true), Image::kStatus_OK);

    Image::ImageData image;
    std::string error;
    ASSERT_EQ(Image::ReadImageFile(path, Image::ReadLimits(), image, error), Image::kStatus_OK) << error;
    ASSERT_EQ(image.channels, 4);
    auto alphaAt = [&](int column, int row) {
        return image.pixels.get()[(static_cast<size_t>(row) * image.width + column) * 4 + 3];
    };
    float column = 0.0f;
    float row = 0.0f;
    ASSERT_TRUE(scene.Project(Corvane::Vector3f(0.0f, 0.0f, 1.0f), column, row));
    EXPECT_EQ(alphaAt(static_cast<int>(column), static_cast<int>(row)), 255) << "the sphere";
    // The top row looks above the horizon.
    for (int c = 0; c < image.width; c += 8)
        EXPECT_EQ(alphaAt(c, 0), 0) << "the sky at column " << c;
    scene.Shutdown();
}

}
