/*
 * Renders the primary rays of a Camera's lens into a small client frame and compares them, pixel
 * by pixel, with rays worked out on the CPU from the same settings. Camera setters only store
 * values; Render() lets camera.Update() make or refresh the lens, which may raise LensChanged and
 * hand a new lens to the recorder, then updates the renderer and draws the frame. A test has to
 * choose a lens type before its first Render(), or the camera's update fails.
 */
#include "entities/Camera.h"

#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Result.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IShader.h"
#include "entities/tests/LensCorpusFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Entities::Testing {
namespace {

// The two sizes differ, so a swapped axis or a lost aspect factor changes the expected rays.
constexpr int kWidth = 8;
constexpr int kHeight = 6;

// A renderer on the null primitive whose frame program records each pixel's primary ray through
// the camera's lens, connected to the lens the way a renderer is: on LensChanged.
class CameraRaysTest : public LensCorpusTest
{
public:
    void SetUp() override
    {
        LensCorpusTest::SetUp();
        Result result;
        recorder = mgr.CreateShader("RayRecorder", &result);
        ASSERT_NE(recorder, nullptr);
        renderer = mgr.CreateEffectRenderer();
        ASSERT_NE(renderer, nullptr);
        renderer->SetName("rays");
        ASSERT_TRUE(renderer->SetRoot(recorder));
        reference = renderer->CreateReference(context->TheNullPrimitive());
        ASSERT_NE(reference, nullptr);

        // Registered before the first camera.Update(), so the very first lens reaches the recorder
        // as well.
        camera.AddListenerLensChanged(lensChanged);
        ASSERT_TRUE(camera.Init(&mgr));
        camera.SetRenderDimensions(kWidth, kHeight);
        frame = std::make_unique<ClientFrame>(kWidth, kHeight);
    }
    void TearDown() override
    {
        frame.reset();
        camera.Shutdown();
        // SetUp() can stop at a failed assertion, so these pointers may still be null. The
        // reference goes before the renderer that made it, and the recorder after the renderer
        // whose root it is.
        if (renderer)
        {
            if (reference)
                renderer->DestroyReference(reference);
            mgr.DestroyEffectRenderer(renderer);
        }
        mgr.DestroyShader(recorder);
        LensCorpusTest::TearDown();
    }

    bool OnLensChanged(ICamera* changed)
    {
        Result result;
        const bool set = recorder->SetParameter(&result, "m_hLens", changed->GetLensShader());
        EXPECT_TRUE(set) << (result.GetMessages().empty() ? "" : result.GetMessages().back());
        return set;
    }

    // Renders one frame recording the direction (or the origin) of each pixel's ray.
    void Render(bool origins)
    {
        Result result;
        // The camera goes first: its update may bind another lens to the recorder, and the
        // renderer's update below has to see that.
        ASSERT_TRUE(camera.Update());
        ASSERT_TRUE(recorder->SetParameter(&result, "m_iRecordOrigin", origins ? 1 : 0));
        const bool updated = renderer->Update(&result);
        ASSERT_TRUE(updated) << (result.GetMessages().empty() ? "" : result.GetMessages().back());
        // Wipes the previous frame, so a pixel the program leaves unwritten fails the check for a
        // 1 in its fourth float.
        std::fill(frame->pixels.begin(), frame->pixels.end(), 0.0f);
        bkRenderFrame();
        ASSERT_FALSE(context->ErrorCheck());
    }

    // Four floats per pixel, row after row: pixel (3, 2) starts at float (2 * 8 + 3) * 4 = 76.
    const float* Pixel(int x, int y) const { return &frame->pixels[static_cast<size_t>((y * kWidth + x) * 4)]; }

    void ExpectPixel(int x, int y, float ex, float ey, float ez) const
    {
        const float* pixel = Pixel(x, y);
        EXPECT_NEAR(pixel[0], ex, 1e-5f) << x << "," << y;
        EXPECT_NEAR(pixel[1], ey, 1e-5f) << x << "," << y;
        EXPECT_NEAR(pixel[2], ez, 1e-5f) << x << "," << y;
        EXPECT_EQ(pixel[3], 1.0f) << "one sample at " << x << "," << y;
    }

    Camera camera;
    ICamera::Listener lensChanged{this, &CameraRaysTest::OnLensChanged};
    Effects::IEffect* renderer = nullptr;
    Effects::IReferenceEffect* reference = nullptr;
    Effects::IShader* recorder = nullptr;
    std::unique_ptr<ClientFrame> frame;
};

TEST_F(CameraRaysTest, PerspectiveRaysFanOutOverTheFieldOfView)
{
    const float fov = 1.2f;
    const Vector2f offset(0.125f, -0.25f);
    camera.SetStandardLens(Camera::kLensType_Perspective);
    camera.SetFieldOfView(fov);
    camera.SetImagePlane(offset, 1.5f);
    Render(false);
    // Half the width of the image plane at distance 1: tan(0.6) * 1.5 is about 1.026. Column 0 has
    // its centre at -0.875 of that, so with the offset px is about -0.773.
    const float t = std::tan(fov * 0.5f) * 1.5f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const float px = (2.0f * (x + 0.5f) / kWidth - 1.0f) * t + offset.x;
            // Row 0 is the top row, so y is flipped. The factor 6/8 makes the field of view span
            // the width and keeps pixels square.
            const float py = (1.0f - 2.0f * (y + 0.5f) / kHeight) * t * kHeight / kWidth + offset.y;
            const float length = std::sqrt(px * px + py * py + 1.0f);
            ExpectPixel(x, y, px / length, py / length, -1.0f / length);
        }
}

TEST_F(CameraRaysTest, OrthographicRaysAreParallelFromAPlaneOfTheOrthoExtent)
{
    camera.SetStandardLens(Camera::kLensType_Perspective);
    Render(false);
    // The lens changes under the renderer: it follows through LensChanged.
    camera.SetStandardLens(Camera::kLensType_Orthographic);
    camera.SetOrthoScale(2.0f, Camera::kOrthoScaleType_Horizontal);
    camera.SetOrthoCamZ(3.0f);
    Render(false);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ExpectPixel(x, y, 0.0f, 0.0f, -1.0f);

    // Ortho scale 2 across 8 x 6 pixels: 2 wide and 1.5 high when it sets the width, 8/3 wide and
    // 2 high when it sets the height.
    const struct
    {
        Camera::OrthoScaleType type;
        float width;
        float height;
    } cases[] = {
        {Camera::kOrthoScaleType_Horizontal, 2.0f, 1.5f},
        {Camera::kOrthoScaleType_Vertical, 8.0f / 3.0f, 2.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        camera.SetOrthoScale(2.0f, c.type);
        // Records origins this time. With the width set to 2, pixel (0, 0) starts at x = (0.0625 -
        // 0.5) * 2 = -0.875 and y = (0.5 - 0.5 / 6) * 1.5 = 0.625, at the z given to
        // SetOrthoCamZ().
        Render(true);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ExpectPixel(x, y, ((x + 0.5f) / kWidth - 0.5f) * c.width, (0.5f - (y + 0.5f) / kHeight) * c.height, 3.0f);
    }
}

TEST_F(CameraRaysTest, ANewLensValueReachesTheRendererWithoutANewLensOrACompile)
{
    camera.SetStandardLens(Camera::kLensType_Perspective);
    camera.SetFieldOfView(1.2f);
    Render(false);
    Effects::IShader* lens = camera.GetLensShader();
    // Counting starts after the first frame, so the initial compile is left out.
    CompileCounter counter;
    Effects::IEffect::ListenerEffect onCompile(&counter, &CompileCounter::OnCompile);
    ASSERT_TRUE(renderer->AddListenerCompile(onCompile));

    const float fov = 0.5f;
    camera.SetFieldOfView(fov);
    Render(false);
    EXPECT_EQ(camera.GetLensShader(), lens);
    EXPECT_EQ(counter.compiles, 0);
    const float t = std::tan(fov * 0.5f);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const float px = (2.0f * (x + 0.5f) / kWidth - 1.0f) * t;
            const float py = (1.0f - 2.0f * (y + 0.5f) / kHeight) * t * kHeight / kWidth;
            const float length = std::sqrt(px * px + py * py + 1.0f);
            ExpectPixel(x, y, px / length, py / length, -1.0f / length);
        }

    // Another lens class is another program.
    camera.SetStandardLens(Camera::kLensType_Orthographic);
    Render(false);
    EXPECT_EQ(counter.compiles, 1);
    // The counter and listener are locals, while the renderer lives until TearDown().
    ASSERT_TRUE(renderer->RemoveListenerCompile(onCompile));
}

}
}
