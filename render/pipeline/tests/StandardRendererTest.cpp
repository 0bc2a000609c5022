// The renderers driving the standard renderer classes of the effect libraries through the real
// effects manager, as a render session does: the effects update compiles and applies the frame
// program, and every pass renders. The renderer tests next door use a stand-in frame program
// that writes its inputs; these check what the shipped classes do with the same passes.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "entities/Camera.h"
#include "entities/CameraInstance.h"
#include "entities/DefaultPrimitive.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/RendererMultiPass.h"
#include "render/pipeline/RendererSinglePass.h"
#include "render/pipeline/tests/NullRendererControl.h"
#include "render/sampling/ImageFilters.h"
#include "render/sampling/tests/IntegratorTestSupport.h"
#include "render/sampling/tests/SamplingTestSupport.h"
#include "resources/tests/StandardNetwork.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Render {
namespace {

class StandardRendererTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        Testing::SamplesFolder();
        Effects::Testing::RegisterSearchFolders((Corvane::Testing::SourceDir() / "resources/Effects").string());
        GetMgrConsole()->AddConsole(&log);
        static const int64_t attributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, attributes);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(effects.Init(GetMgrConsole(), context, nullptr));
        Effects::Testing::RegisterServerVariables(effects);
        for (const std::string& library : Effects::Testing::ServerLibraries()) {
            Result result;
            ASSERT_TRUE(effects.AddLibrary(library, &result)) << library << Effects::Testing::Messages(result);
        }
        Testing::WriteSamples(Testing::SamplesFile(4, Corvane::Testing::UniformPoints(4 * 16, 5)));
        ASSERT_TRUE(integrators.Init(context, &effects));
        frameBuffer = CreateFrameBuffer();
        ASSERT_TRUE(frameBuffer->Init(GetMgrConsole(), context, kWidth, kHeight, "o_color"));
        ASSERT_TRUE(camera.Init(&effects));
        camera.SetStandardLens(Entities::Camera::LensType(1));
        ASSERT_TRUE(instance.Init());
        instance.SetCamera(&camera);
    }
    void TearDown() override
    {
        if (renderer)
            renderer->Shutdown();
        renderer.reset();
        instance.Shutdown();
        camera.Shutdown();
        if (frameBuffer)
            frameBuffer->DeleteThis();
        integrators.Shutdown();
        effects.Shutdown();
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
        Testing::RemoveSamples();
        GetMgrConsole()->RemoveConsole(&log, false);
    }

    // A renderer of the standard class, wired to the standard lens, integrators and ray modifier.
    void Make(IRenderer::StdRenderer kind, const char* className)
    {
        renderer.reset(CreateStdRenderer(kind));
        ASSERT_TRUE(renderer->Init(className, &control, context, frameBuffer, &effects, &integrators));
        ASSERT_TRUE(renderer->SetRenderResolution(kWidth, kHeight, false));
        ASSERT_TRUE(renderer->SetCameraInstance(&instance));
        std::vector<Effects::IShader*> made;
        std::string error;
        ASSERT_TRUE(Effects::Testing::WireStandard(effects, renderer->GetFrameShader(), made, error)) << error;
        ASSERT_TRUE(renderer->Activate(nullptr));
    }

    // What the render controller does before each pass: the effects update, then the binding.
    void UpdateEffects()
    {
        Result result;
        ASSERT_TRUE(effects.Update(&result)) << Effects::Testing::Messages(result);
        ASSERT_TRUE(frameBuffer->Bind());
    }

    IRenderer::RenderResult Pass(int pass, int initialPass)
    {
        auto* multi = dynamic_cast<RendererMultiPass*>(renderer.get());
        EXPECT_TRUE(multi->UpdateEffect(pass, initialPass, 8, 1)) << Errors();
        UpdateEffects();
        int passes = 0;
        double renderMs = 0, totalMs = 0;
        const IRenderer::RenderResult result = multi->RenderPass(passes, renderMs, totalMs);
        EXPECT_EQ(passes, result == IRenderer::kRendered ? 1 : 0);
        return result;
    }

    // The sample weights attachment 0 accumulated at a pixel (its alpha).
    float Weight(int x, int y)
    {
        const auto* pixels = reinterpret_cast<const Color4fSSE*>(frameBuffer->GetAttachment(0)->GetClientBuffer());
        return pixels[static_cast<size_t>(y * kWidth + x)].a;
    }

    std::string Errors() const
    {
        std::string text;
        for (const auto& entry : log.entries)
            if (entry.level <= IConsole::Error)
                text += entry.text;
        return text;
    }

    static constexpr int kWidth = 64;
    static constexpr int kHeight = 32;
    Corvane::Testing::RecordingConsole log;
    IBeamkitContext* context = nullptr;
    Effects::MgrEffects effects;
    Testing::TestMgrIntegrators integrators;
    IFrameBuffer* frameBuffer = nullptr;
    Entities::Camera camera;
    Entities::CameraInstance instance;
    Testing::NullRendererControl control;
    std::unique_ptr<IRenderer> renderer;
};

TEST_F(StandardRendererTest, FractionalPassesSampleTheBlockCornersAndRetiredPixelsNothing)
{
    Make(IRenderer::kMultiPass, "RendererMultiPass");
    AdaptiveFrameSamplerNSucceed sampler;
    renderer->SetAdaptiveFrameSampler(&sampler);
    ASSERT_TRUE(renderer->SetRenderResolution(kWidth, kHeight, false));

    ASSERT_EQ(Pass(-2, -2), IRenderer::kRendered) << Errors();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(Weight(x, y), x % 4 == 0 && y % 4 == 0 ? 1.0f : 0.0f) << x << "," << y;

    ASSERT_EQ(Pass(-1, -2), IRenderer::kRendered) << Errors();
    ASSERT_EQ(Pass(0, -2), IRenderer::kRendered) << Errors();
    // A pixel the sampler retired takes no sample from the passes that test it on.
    sampler.GetAFSampleData()[5 * kWidth + 5].SetSamplesPerPass(0);
    const float retired = Weight(5, 5), active = Weight(6, 5);
    for (int pass = 1; pass <= 2; ++pass)
        ASSERT_EQ(Pass(pass, -2), IRenderer::kRendered) << pass << Errors();
    EXPECT_EQ(Weight(5, 5), retired);
    EXPECT_EQ(Weight(6, 5), active + 2.0f);
    int recorded = -1, value = -1;
    frameBuffer->GetPassInfo(recorded, value);
    EXPECT_EQ(recorded, 2);
    EXPECT_EQ(sampler.GetLastPass(), 2);
    EXPECT_EQ(Errors(), "");
}

// While the sampler has retired no pixel of the frame, the passes render exactly what they
// render without one, at strides 4, 2 and 1 and on an odd size, also in a frame that follows one
// that left pixels retired: the new frame's passes must not go by the old words.
TEST_F(StandardRendererTest, ASamplerWithEveryPixelActiveChangesNoBitOfThePicture)
{
    Make(IRenderer::kMultiPass, "RendererMultiPass");
    ImageFilterGaussian filter;
    renderer->SetImageFilter(&filter);
    renderer->SetStochasticFilteringOn(true); // samples spread over their neighbours
    constexpr int kOddWidth = 37, kOddHeight = 23;
    ASSERT_TRUE(renderer->SetRenderResolution(kOddWidth, kOddHeight, false));
    const auto picture = [&] {
        const auto* values = reinterpret_cast<const float*>(frameBuffer->GetAttachment(0)->GetClientBuffer());
        return std::vector<float>(values, values + kOddWidth * kOddHeight * 4);
    };
    // Two frames of passes -2 to 2, each leaving every other pixel retired as a long frame would.
    // A frame that starts on a new picture clears it whole, and its coarse passes' spread
    // samples then stay between their pixels: both runs start on a new picture.
    const auto frames = [&](AdaptiveFrameSamplerNSucceed* sampler) {
        std::vector<std::vector<float>> pictures;
        EXPECT_TRUE(renderer->SetRenderResolution(kOddWidth + 1, kOddHeight, false));
        EXPECT_EQ(Pass(-2, -2), IRenderer::kRendered) << Errors();
        EXPECT_TRUE(renderer->SetRenderResolution(kOddWidth, kOddHeight, false));
        for (int frame = 0; frame < 2; ++frame) {
            for (int pass = -2; pass <= 2; ++pass) {
                EXPECT_EQ(Pass(pass, -2), IRenderer::kRendered) << pass << Errors();
                pictures.push_back(picture());
            }
            for (int i = 0; sampler && i < kOddWidth * kOddHeight; i += 2)
                sampler->GetAFSampleData()[i].SetSamplesPerPass(0);
        }
        return pictures;
    };
    const std::vector<std::vector<float>> without = frames(nullptr);
    AdaptiveFrameSamplerNSucceed sampler;
    renderer->SetAdaptiveFrameSampler(&sampler);
    const std::vector<std::vector<float>> with = frames(&sampler);
    ASSERT_EQ(with.size(), without.size());
    for (size_t i = 0; i < with.size(); ++i) {
        ASSERT_EQ(with[i].size(), without[i].size());
        EXPECT_EQ(std::memcmp(with[i].data(), without[i].data(), with[i].size() * sizeof(float)), 0)
            << "frame " << i / 5 << ", pass " << static_cast<int>(i % 5) - 2;
    }
    EXPECT_GT(without.back()[4 * (kOddWidth * 11 + 18) + 3], 0.0f) << "the passes rendered something";
    renderer->SetAdaptiveFrameSampler(nullptr);
}

TEST_F(StandardRendererTest, StochasticFilteringSamplesThePixelFilter)
{
    Make(IRenderer::kMultiPass, "RendererMultiPass");
    ImageFilterGaussian filter;
    renderer->SetImageFilter(&filter);
    renderer->SetStochasticFilteringOn(true);
    for (int pass = -1; pass <= 1; ++pass)
        ASSERT_EQ(Pass(pass, -1), IRenderer::kRendered) << pass << Errors();
    EXPECT_GT(Weight(3, 3), 0.0f);
    renderer->Shutdown();
}

TEST_F(StandardRendererTest, ARegionAndAnEnvironmentWithoutShaderStillRender)
{
    Make(IRenderer::kMultiPass, "RendererMultiPass");
    Entities::DefaultPrimitive sky;
    ASSERT_TRUE(sky.Init(context, &effects, "sky"));
    ASSERT_TRUE(renderer->SetEnvironment(&sky));
    ASSERT_TRUE(renderer->SetRenderRegion(true, 8, 4, 39, 19));
    for (int pass = 1; pass <= 2; ++pass)
        ASSERT_EQ(Pass(pass, 1), IRenderer::kRendered) << pass << Errors();
    EXPECT_EQ(Weight(8, 4), 2.0f);
    EXPECT_EQ(Weight(39, 19), 2.0f);
    EXPECT_EQ(Weight(7, 4), 0.0f) << "outside the region";
    EXPECT_EQ(Weight(40, 19), 0.0f) << "outside the region";
    renderer->Shutdown();
}

TEST_F(StandardRendererTest, ASinglePassRendersEveryPixelOnceAFrame)
{
    Make(IRenderer::kSinglePass, "RendererSinglePass");
    auto* single = dynamic_cast<RendererSinglePass*>(renderer.get());
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(single->UpdateEffect(1, 3)) << Errors();
        UpdateEffects();
        double renderMs = 0, totalMs = 0;
        ASSERT_EQ(single->Render(renderMs, totalMs), IRenderer::kRendered) << Errors();
    }
    for (auto [x, y] : {std::pair{0, 0}, {kWidth - 1, kHeight - 1}, {17, 9}})
        EXPECT_EQ(Weight(x, y), 3.0f) << "three samples of the last frame only: " << x << "," << y;
}

}
}
