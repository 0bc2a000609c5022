// The multi-pass and single-pass renderers: inputs of the renderer shader, integrators, filter
// importance table, region and viewport, pass results and shutdown. The renderer effect is a
// stand-in (no frame program runs); the renderer shader is a real corpus class.

#include "beamkit/bkTest.h"
#include "beamkit_wrapper/IBKTexImage2D.h"
#include "effects/parameters/IParameter.h"
#include "entities/Camera.h"
#include "entities/CameraInstance.h"
#include "entities/DefaultPrimitive.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/RendererMultiPass.h"
#include "render/pipeline/RendererSinglePass.h"
#include "render/pipeline/tests/FrameProgram.h"
#include "render/pipeline/tests/NullRendererControl.h"
#include "render/pipeline/tests/RendererEffects.h"
#include "render/pipeline/tests/ViewSupport.h"
#include "render/sampling/IImageFilter.h"
#include "render/sampling/tests/IntegratorTestSupport.h"
#include "render/sampling/tests/SamplingTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Corvane::Render {
namespace {


static_assert(!std::is_copy_constructible_v<RendererMultiPass>, "a copy would release owned objects twice");
static_assert(!std::is_copy_assignable_v<RendererSinglePass>, "a copy would release owned objects twice");

// Counts how often the render lock is taken and given back, so a test can check that the two calls
// balance.
class CountingControl : public Testing::NullRendererControl
{
public:
    bool AcquireRenderLock(unsigned long) override
    {
        ++acquired;
        return true;
    }
    void ReleaseRenderLock() override { ++released; }
    int acquired = 0, released = 0;
};

// The kernel stays positive over its whole square: at the corner (1.5, 1.5) it is 2 - 4.5 * 0.1 =
// 1.55, which agrees with HasNegativeLobes returning false.
class WideFilter : public IImageFilter
{
public:
    float GetRadius() override { return 1.5f; }
    float EvalKernel(float x, float y) override { return 2.0f - (x * x + y * y) * 0.1f; }
    // Tests create this filter on the stack, so deleting it here would be wrong.
    void DeleteThis() override {}
    std::string GetName() override { return "wide"; }
    bool HasNegativeLobes() override { return false; }
    bool HasVariableSize() override { return false; }
    ParamBlock* Parameters() override { return nullptr; }
};

class RendererTest : public Testing::IntegratorTest
{
public:
    void SetUp() override
    {
        IntegratorTest::SetUp();
        Testing::RegisterRendererCorpora();
        Result result;
        ASSERT_TRUE(effects.AddLibrary("camera_lenses.kfx", &result)) << Last(result);
        ASSERT_TRUE(effects.AddLibrary("corpus_renderers.kfx", &result)) << Last(result);
        InitWith(4, Corvane::Testing::UniformPoints(4 * 16, 5));
        frameBuffer = CreateFrameBuffer();
        ASSERT_TRUE(frameBuffer->Init(GetMgrConsole(), context, 200, 100, "o_color"));
        ASSERT_TRUE(camera.Init(&effects));
        camera.SetStandardLens(Entities::Camera::LensType(1));
        ASSERT_TRUE(instance.Init());
        instance.SetCamera(&camera);
        // Drops what the setup logged, so that tests which compare the error lines see their own
        // alone.
        log.entries.clear();
    }
    // The renderer goes before the instance, camera and frame buffer it was given pointers to.
    // SetUp can stop at a failed assertion before the frame buffer exists, hence the null check.
    void TearDown() override
    {
        frameProgram.Reset();
        renderer.reset();
        instance.Shutdown();
        camera.Shutdown();
        if (frameBuffer)
            frameBuffer->DeleteThis();
        IntegratorTest::TearDown();
    }

    static std::string Last(const Result& result)
    {
        return result.GetMessages().empty() ? "" : result.GetMessages().back();
    }

    // Replaces the fixture's renderer with one of type T, initialised and sized to 200 x 100. The
    // fixture keeps ownership, so the returned pointer dies with the next Make or with TearDown.
    // It is null if the factory built another type.
    template <class T>
    T* Make(const char* className = "RendererTestFrame")
    {
        renderer.reset(CreateStdRenderer(std::is_same_v<T, RendererMultiPass> ? IRenderer::kMultiPass
                                                                              : IRenderer::kSinglePass));
        auto* typed = dynamic_cast<T*>(renderer.get());
        EXPECT_NE(typed, nullptr);
        EXPECT_TRUE(renderer->Init(className, &control, context, frameBuffer, &double_, &manager));
        EXPECT_TRUE(renderer->SetRenderResolution(200, 100, false));
        return typed;
    }

    // The effects update a render controller makes before a pass.
    void UpdateEffects()
    {
        // double_.root is set when the renderer hands its root shader to the mock effect, so Make
        // must come first. A failed ASSERT leaves this helper alone; the calling test goes on.
        Result result;
        ASSERT_TRUE(frameProgram.Update(context, double_.root, &result)) << Last(result);
        ASSERT_TRUE(frameBuffer->Bind());
    }

    // The accumulated sums of attachment 0, as the runtime left them.
    Color4fSSE Pixel(int x, int y)
    {
        // Rows are stored one after another without padding: in a frame 200 wide, pixel (5, 5) is
        // element 5 * 200 + 5 = 1005.
        const auto* pixels = reinterpret_cast<const Color4fSSE*>(frameBuffer->GetAttachment(0)->GetClientBuffer());
        return pixels[static_cast<size_t>(y * frameBuffer->GetWidth() + x)];
    }

    // Reads an input back from the renderer's frame shader. A missing parameter or a type that
    // does not fit fails the expectation with the input's name, and the test goes on with the
    // value as it then stands.
    template <class V>
    V Input(const char* name)
    {
        V value{};
        Effects::IParameter* parameter = renderer->GetFrameShader()->GetParameter(name);
        EXPECT_TRUE(parameter && parameter->Get(value)) << name;
        return value;
    }

    CountingControl control;
    // Declared before the renderer, which is given its address, so that it is destroyed after it.
    Testing::RendererEffects double_{&effects};
    // Not a smart pointer, because it is released through DeleteThis in TearDown.
    IFrameBuffer* frameBuffer = nullptr;
    Entities::Camera camera;
    Entities::CameraInstance instance;
    std::unique_ptr<IRenderer> renderer;
    Testing::FrameProgram frameProgram;
};

TEST_F(RendererTest, CreateStdRendererKinds)
{
    std::unique_ptr<IRenderer> multi(CreateStdRenderer(IRenderer::kMultiPass));
    std::unique_ptr<IRenderer> single(CreateStdRenderer(IRenderer::kSinglePass));
    EXPECT_NE(dynamic_cast<IRendererMultiPass*>(multi.get()), nullptr);
    EXPECT_NE(dynamic_cast<IRendererSinglePass*>(single.get()), nullptr);
    // A value that names neither kind gives null, not some default renderer.
    EXPECT_EQ(CreateStdRenderer(static_cast<IRenderer::StdRenderer>(2)), nullptr);
}

TEST_F(RendererTest, InitAcquiresTheNamedIntegratorsAndFreesThemAtShutdown)
{
    // Set before Make, because Init is what passes the class name on to the effect.
    EXPECT_CALL(double_.effect, SetName("RendererTestFrame"));
    Make<RendererMultiPass>();
    auto* base = dynamic_cast<RendererBase*>(renderer.get());
    ASSERT_NE(base, nullptr);
    Effects::IShader* shader = renderer->GetFrameShader();
    ASSERT_NE(shader, nullptr);
    // Make calls Init and then SetRenderResolution once, so a count of 1 shows that the two
    // together took the lock a single time.
    EXPECT_EQ(control.acquired, 1) << "the resolution changes under the render lock";
    EXPECT_EQ(control.released, 1);
    // Without stochastic filtering the scale is 1 whatever the filter; the stochastic test below
    // starts from this state.
    EXPECT_FLOAT_EQ(Input<float>("m_frameCoordOffsetScale"), 1.0f);
    EXPECT_FALSE(Input<bool>("m_bStochasticAA"));

    // The renderer object is still alive here: after Shutdown its getters must answer null instead
    // of returning freed objects.
    renderer->Shutdown();
    EXPECT_EQ(renderer->GetFrameShader(), nullptr);
    EXPECT_EQ(double_.destroyed, 1);
    EXPECT_EQ(renderer->GetImageFilter(), nullptr) << "importance function and sampler are gone";
}

TEST_F(RendererTest, InitFailsWithoutArgumentsOrARendererEffect)
{
    // One renderer goes through all these calls, so a failed Init must also leave it in a state
    // from which a later Init can succeed.
    renderer.reset(CreateStdRenderer(IRenderer::kSinglePass));
    EXPECT_FALSE(renderer->Init(nullptr, &control, context, frameBuffer, &double_, &manager));
    EXPECT_FALSE(renderer->Init("RendererTestFrame", &control, context, frameBuffer, &double_, nullptr));
    EXPECT_FALSE(renderer->Init("NoSuchRenderer", &control, context, frameBuffer, &double_, &manager));
    // The arguments are valid this time, so the missing effect is the one cause left for the
    // failure.
    double_.makeEffect = false;
    EXPECT_FALSE(renderer->Init("RendererTestFrame", &control, context, frameBuffer, &double_, &manager));
    double_.makeEffect = true;
    EXPECT_TRUE(renderer->Init("RendererTestBare", &control, context, frameBuffer, &double_, &manager))
        << "a renderer class without integrator inputs initialises";
}

TEST_F(RendererTest, StochasticFilteringScalesTheFrameCoordinateOffset)
{
    // Declared outside the inner block, so that its reports can still be read after the scoped
    // handler is gone and normal assertions are back in force.
    Corvane::Testing::RecordingAssertHandler handler;
    {
        Corvane::Testing::ScopedAssertHandler scope(&handler);
        std::unique_ptr<IRenderer> fresh(CreateStdRenderer(IRenderer::kMultiPass));
        WideFilter unused;
        fresh->SetImageFilter(&unused);
    }
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].message, "Renderer needs to be initialized first");

    Make<RendererMultiPass>();
    WideFilter filter;
    renderer->SetImageFilter(&filter);
    EXPECT_EQ(renderer->GetImageFilter(), &filter);
    renderer->SetStochasticFilteringOn(true);
    // The scale is twice the filter's radius: 2 * 1.5 = 3.
    EXPECT_FLOAT_EQ(Input<float>("m_frameCoordOffsetScale"), 3.0f);
    EXPECT_TRUE(Input<bool>("m_bStochasticAA"));
    // The scale must reach the prototype shader as well as the renderer's own shader. The
    // prototype is looked up in the real manager, to which double_ forwards.
    float prototype = 0;
    ASSERT_TRUE(effects.GetPrototypeShader("ShadingState", nullptr)->GetParameter("m_frameCoordOffsetScale")->Get(prototype));
    EXPECT_FLOAT_EQ(prototype, 3.0f);
    // The filter is still set, yet the scale returns to 1: it depends on the switch as well as on
    // the filter.
    renderer->SetStochasticFilteringOn(false);
    EXPECT_FLOAT_EQ(Input<float>("m_frameCoordOffsetScale"), 1.0f);
}

TEST_F(RendererTest, RegionIsCheckedAgainstTheFrame)
{
    Make<RendererMultiPass>();
    auto* base = dynamic_cast<RendererBase*>(renderer.get());
    // With 200 columns the last valid x1 is 199. The y range 0 to 99 fits the 100 rows, so x1
    // alone causes the refusal.
    EXPECT_FALSE(renderer->SetRenderRegion(true, 0, 0, 200, 99)) << "x1 must be below the width";
    EXPECT_FALSE(renderer->SetRenderRegion(true, -1, 0, 10, 10));
    // When the region is switched off its coordinates are not checked, and the viewport is the
    // whole frame.
    EXPECT_TRUE(renderer->SetRenderRegion(false, -5, -5, 10000, 10000));
    EXPECT_EQ(base->GetViewport(), Vector4i(0, 0, 200, 100));
    // Both corners belong to the region, so the viewport is 109 - 10 + 1 = 100 wide and 69 - 20 +
    // 1 = 50 high.
    ASSERT_TRUE(renderer->SetRenderRegion(true, 10, 20, 109, 69));
    EXPECT_EQ(base->GetViewport(), Vector4i(10, 20, 100, 50));
    // The corner (109, 69) lies outside a 64 x 64 frame, so the viewport falls back to the full
    // new frame.
    ASSERT_TRUE(renderer->SetRenderResolution(64, 64, false));
    EXPECT_EQ(base->GetViewport(), Vector4i(0, 0, 64, 64)) << "a region the frame no longer holds is not rendered";
}

TEST_F(RendererTest, EnvironmentMustExist)
{
    Make<RendererSinglePass>();
    EXPECT_FALSE(renderer->SetEnvironment(nullptr));
    // The refusal must be reported exactly once; the count relies on the log having been emptied
    // in SetUp.
    ASSERT_EQ(Lines(IConsole::Error).size(), 1u);
    Entities::DefaultPrimitive sky;
    ASSERT_TRUE(sky.Init(context, &effects, "sky"));
    EXPECT_TRUE(renderer->SetEnvironment(&sky));
}

TEST_F(RendererTest, MultiPassUpdateSetsEveryFrameInput)
{
    auto* multi = Make<RendererMultiPass>();
    EXPECT_FALSE(multi->UpdateEffect(1, 0, 8, 1)) << "no camera instance yet";
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    AdaptiveFrameSamplerNSucceed sampler;
    renderer->SetAdaptiveFrameSampler(&sampler);
    // Make set the resolution before the sampler was attached, so it is set again with the sampler
    // in place, before the sampler's texture is used.
    ASSERT_TRUE(renderer->SetRenderResolution(200, 100, false));
    renderer->SetRenderOrientation(false, true);
    ASSERT_TRUE(multi->UpdateEffect(3, -2, 8, 2)) << ::testing::PrintToString(Lines(IConsole::Error));
    EXPECT_EQ(Input<int>("m_iPassIndex"), 3);
    EXPECT_EQ(Input<int>("m_iInitialPass"), -2);
    EXPECT_EQ(Input<int>("m_iMaxNumPasses"), 8);
    EXPECT_EQ(Input<int>("m_iSamplesPerPass"), 2);
    // An axis that is not flipped gives 1, a flipped one -1; here y alone is flipped.
    EXPECT_EQ(Input<Vector2f>("m_vFrameOrientation"), Vector2f(1, -1));
    EXPECT_EQ(Input<int>("m_iAdaptiveSamplingEnabled"), 1);
    EXPECT_EQ(Input<int>("m_iMinPasses"), 1);
    // The shader input holds the runtime's own texture handle, so it is compared with the handle
    // behind the sampler's control texture.
    EXPECT_EQ(Input<BKtexture>("m_sAdaptSampler"), sampler.GetControlTexture()->GetBKTexture());
    EXPECT_EQ(Input<Vector2i>("m_vFrameSize"), Vector2i(200, 100));
    EXPECT_EQ(Input<Vector2i>("m_vFrameOffset"), Vector2i(0, 0));
    EXPECT_EQ(Input<int>("m_eCameraClipMode"), 0);
    renderer->SetAdaptiveFrameSampler(nullptr);
    // The shader keeps its inputs between passes, so the update has to write the 0 itself once the
    // sampler is gone.
    ASSERT_TRUE(multi->UpdateEffect(4, -2, 8, 2));
    EXPECT_EQ(Input<int>("m_iAdaptiveSamplingEnabled"), 0);
}

TEST_F(RendererTest, MultiPassRendersTheRegionPassAfterPass)
{
    auto* multi = Make<RendererMultiPass>();
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    ASSERT_TRUE(renderer->SetRenderRegion(true, 10, 20, 109, 69));
    Entities::DefaultPrimitive sky;
    ASSERT_TRUE(sky.Init(context, &effects, "sky"));
    ASSERT_TRUE(renderer->SetEnvironment(&sky));
    ASSERT_TRUE(renderer->Activate(nullptr));
    AdaptiveFrameSamplerNSucceed sampler;
    renderer->SetAdaptiveFrameSampler(&sampler);
    // The size does not change, so the region still fits and stays in force, unlike after the
    // change to 64 x 64 in the region test.
    ASSERT_TRUE(renderer->SetRenderResolution(200, 100, false));
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(multi->UpdateEffect(pass, 1, 8, 3));
        UpdateEffects();
        // The outputs start at -1, a value no successful pass gives, so an output left unwritten
        // fails the checks below.
        int passes = -1;
        double renderMs = -1, totalMs = -1;
        ASSERT_EQ(multi->RenderPass(passes, renderMs, totalMs), IRenderer::kRendered);
        EXPECT_EQ(passes, 1);
        EXPECT_GE(renderMs, 0.0);
        EXPECT_GE(totalMs, renderMs);
        int recorded = -1, value = -1;
        frameBuffer->GetPassInfo(recorded, value);
        EXPECT_EQ(recorded, pass);
        // This is the maximum number of passes given to UpdateEffect, recorded beside the pass
        // index.
        EXPECT_EQ(value, 8);
        EXPECT_EQ(sampler.GetLastPass(), pass);
    }
    // Inside the viewport (10, 20, 100, 50) both passes accumulated (pass index, width, samples).
    for (auto [x, y] : {std::pair{10, 20}, {109, 69}, {50, 40}}) {
        // Each pass adds to the sums. Red gets the pass index, 1 + 2 = 3; green the width of the
        // frame, not of the region, 200 + 200 = 400; blue the samples per pass, 3 + 3 = 6; alpha 1
        // for each pass. The points include both corners of the region, which must be rendered
        // too.
        const Color4fSSE c = Pixel(x, y);
        EXPECT_FLOAT_EQ(c.r, 1.0f + 2.0f) << x << "," << y;
        EXPECT_FLOAT_EQ(c.g, 400.0f);
        EXPECT_FLOAT_EQ(c.b, 6.0f);
        EXPECT_FLOAT_EQ(c.a, 2.0f);
    }
    // The first four points lie one pixel beyond the left, top, right and bottom limits of the
    // region, where an error of one in the viewport would show.
    for (auto [x, y] : {std::pair{9, 20}, {10, 19}, {110, 69}, {109, 70}, {0, 0}})
        EXPECT_EQ(Pixel(x, y).a, 0.0f) << "outside the region " << x << "," << y;
}

TEST_F(RendererTest, SinglePassClearsAndRendersTheWholeFrame)
{
    auto* single = Make<RendererSinglePass>("RendererTestSingle");
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    ASSERT_TRUE(single->UpdateEffect(1, 4));
    EXPECT_EQ(Input<Vector2i>("m_vFrameSize"), Vector2i(200, 100));
    EXPECT_EQ(Input<int>("m_iSamplesPerPass"), 4);
    EXPECT_EQ(Input<Vector2f>("m_vFrameOrientation"), Vector2f(1, -1)) << "flipY is on from construction";
    UpdateEffects();
    double renderMs = -1, totalMs = -1;
    // Both frames use the same update. If the second did not clear first, alpha would end at 2
    // instead of 1.
    for (int frame = 0; frame < 2; ++frame)
        ASSERT_EQ(single->Render(renderMs, totalMs), IRenderer::kRendered);
    EXPECT_EQ(Pixel(0, 0).a, 1.0f) << "each frame starts from a cleared buffer";
    EXPECT_EQ(Pixel(199, 99).g, 100.0f);
    EXPECT_EQ(Pixel(199, 99).b, 4.0f);
    // The multi-pass renderer records its pass index and maximum here; a single-pass frame is
    // always recorded as pass 0 with a maximum of 1.
    int pass = -1, value = -1;
    frameBuffer->GetPassInfo(pass, value);
    EXPECT_EQ(pass, 0);
    EXPECT_EQ(value, 1);
}

TEST_F(RendererTest, RetiredAndFractionalPixelsGetNoSamples)
{
    auto* multi = Make<RendererMultiPass>("RendererBenchFrame");
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    AdaptiveFrameSamplerNSucceed sampler;
    renderer->SetAdaptiveFrameSampler(&sampler);
    ASSERT_TRUE(renderer->SetRenderResolution(200, 100, false));

    // A negative pass n samples one pixel in each block of 2^-n by 2^-n, so pass -2 has a stride
    // of 4.
    ASSERT_TRUE(multi->UpdateEffect(-2, -2, 8, 1));
    UpdateEffects();
    int passes = 0;
    double renderMs = 0, totalMs = 0;
    ASSERT_EQ(multi->RenderPass(passes, renderMs, totalMs), IRenderer::kRendered);
    // (4, 8) is on the grid since both coordinates divide by 4. (4, 3) fails in y alone, (1, 0) in
    // x alone, and (199, 99) leaves 3 in both.
    for (auto [x, y, expected] : {std::tuple{0, 0, 1.0f}, {4, 8, 1.0f}, {1, 0, 0.0f}, {4, 3, 0.0f}, {199, 99, 0.0f}})
        EXPECT_EQ(Pixel(x, y).a, expected) << "pass -2 renders the corner of each 4 x 4 block: " << x << "," << y;

    // The runtime reads the control words in place: a word changed after the upload is seen.
    sampler.GetAFSampleData()[5 * 200 + 5].SetSamplesPerPass(0);
    // Pixel (5, 5) is off the grid of pass -2 and retired before pass 1, so it ends with no
    // sample. (6, 5) gets pass 1 alone, and (0, 0) gets both passes.
    ASSERT_TRUE(multi->UpdateEffect(1, -2, 8, 1));
    UpdateEffects();
    ASSERT_EQ(multi->RenderPass(passes, renderMs, totalMs), IRenderer::kRendered);
    EXPECT_EQ(Pixel(5, 5).a, 0.0f) << "a retired pixel takes no sample";
    EXPECT_EQ(Pixel(6, 5).a, 1.0f);
    EXPECT_EQ(Pixel(0, 0).a, 2.0f);
    // The sampler's count does not follow the sums: pass -2 counts for (5, 5) although the pixel
    // is off the grid and its alpha is 0. Pass 1 adds nothing, because the pixel's samples per
    // pass are 0.
    EXPECT_EQ(sampler.GetAFSampleData()[5 * 200 + 5].GetSampleCount(), 1u) << "counted at pass -2 only";
}

TEST_F(RendererTest, OnlyThePixelsAPassSamplesRunTheFrameProgram)
{
    // This frame program accumulates into every pixel it runs for, whatever the pass and the
    // control words: a pixel it leaves alone was skipped before it ran.
    auto* multi = Make<RendererMultiPass>();
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    AdaptiveFrameSamplerNSucceed sampler;
    renderer->SetAdaptiveFrameSampler(&sampler);
    ASSERT_TRUE(renderer->SetRenderResolution(200, 100, false));
    int passes = 0;
    double renderMs = 0, totalMs = 0;

    ASSERT_TRUE(multi->UpdateEffect(-2, -2, 8, 1));
    UpdateEffects();
    ASSERT_EQ(multi->RenderPass(passes, renderMs, totalMs), IRenderer::kRendered);
    // Counted apart from the check per pixel: 200 / 4 = 50 columns times 100 / 4 = 25 rows gives
    // 1250 corners.
    int corners = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool corner = x % 4 == 0 && y % 4 == 0;
            corners += Pixel(x, y).a == 1.0f;
            ASSERT_EQ(Pixel(x, y).a, corner ? 1.0f : 0.0f) << "pass -2 runs block corners only: " << x << "," << y;
        }
    EXPECT_EQ(corners, 50 * 25);
    // The stride is state of the context, not of the pass. If the fractional pass left 4 behind,
    // later frames would skip pixels. Starting from 0 keeps a query that writes nothing from
    // passing the check.
    BKint stride = 0;
    bkGetFrameParameteriv(BK_PIXEL_STRIDE, &stride);
    EXPECT_EQ(stride, 1) << "the context runs every pixel again after the pass";

    // Pass 1 with row 7 and column 9 retired: they get nothing, every other pixel exactly the
    // sample of a full pass.
    std::vector<Color4fSSE> before(200 * 100);
    // The picture is copied before any pixel is retired, so pass 1 can be judged by what it adds
    // to the sums of pass -2.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            before[static_cast<size_t>(y * 200 + x)] = Pixel(x, y);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (y == 7 || x == 9)
                sampler.GetAFSampleData()[y * 200 + x].SetSamplesPerPass(0);
    ASSERT_TRUE(multi->UpdateEffect(1, -2, 8, 1));
    UpdateEffects();
    ASSERT_EQ(multi->RenderPass(passes, renderMs, totalMs), IRenderer::kRendered);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const Color4fSSE& b = before[static_cast<size_t>(y * 200 + x)];
            const Color4fSSE c = Pixel(x, y);
            const bool retired = y == 7 || x == 9;
            // A full pass adds pass index 1, frame width 200, 1 sample and 1 pass. A retired pixel
            // must keep its old sums exactly; comparing without tolerance works because floats
            // hold these small whole numbers exactly.
            const float add[4] = {retired ? 0.0f : 1.0f, retired ? 0.0f : 200.0f, retired ? 0.0f : 1.0f, retired ? 0.0f : 1.0f};
            ASSERT_EQ(c.r, b.r + add[0]) << x << "," << y;
            ASSERT_EQ(c.g, b.g + add[1]) << x << "," << y;
            ASSERT_EQ(c.b, b.b + add[2]) << x << "," << y;
            ASSERT_EQ(c.a, b.a + add[3]) << x << "," << y;
        }
}

TEST_F(RendererTest, AFrameClearsEveryPixelOnceBeforeItsFirstSample)
{
    // A fractional first pass clears its own grid alone and the finer passes the rest: whatever
    // the buffer held, each frame ends as a frame over a cleared buffer would.
    auto* multi = Make<RendererMultiPass>();
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    AdaptiveFrameSamplerNSucceed sampler;
    renderer->SetAdaptiveFrameSampler(&sampler);
    ASSERT_TRUE(renderer->SetRenderResolution(200, 100, false));
    // Renders the listed passes as one frame. The first entry is passed as the initial pass every
    // time, which tells the renderer where the frame began and so what has been cleared already.
    const auto frame = [&](const std::vector<int>& passes) {
        for (int pass : passes) {
            SCOPED_TRACE(pass);
            ASSERT_TRUE(multi->UpdateEffect(pass, passes.front(), 8, 1));
            UpdateEffects();
            int count = 0;
            double renderMs = 0, totalMs = 0;
            ASSERT_EQ(multi->RenderPass(count, renderMs, totalMs), IRenderer::kRendered);
        }
    };
    // The const is cast away so that the test can write old content straight into the runtime's
    // buffer. The pointer holds until the resolution changes.
    auto* pixels = reinterpret_cast<Color4fSSE*>(const_cast<unsigned char*>(frameBuffer->GetAttachment(0)->GetClientBuffer()));
    const auto fill = [&](float value) {
        for (size_t i = 0; i < 200 * 100; ++i)
            pixels[i].r = pixels[i].g = pixels[i].b = pixels[i].a = value;
    };
    // These cover stepping down level by level, skipping a level, a coarser first grid, a finer
    // grid before a coarser one, and a frame with no fractional pass at all.
    const std::vector<std::vector<int>> sequences = {{-2, -1, 1, 2}, {-2, 1}, {-3, -1, 1}, {-1, -2, 1}, {1, 2}};
    for (const std::vector<int>& passes : sequences) {
        SCOPED_TRACE(::testing::PrintToString(passes));
        frameBuffer->Clear();
        frame(passes);
        const std::vector<Color4fSSE> cleared(pixels, pixels + 200 * 100);
        // No pass produces -7, so a pixel that was not cleared before its first sample differs
        // from the reference picture.
        fill(-7.0f);
        frame({passes.front()});
        if (passes.front() < 0) {
            // The stride is 4 for pass -2 and 8 for pass -3. Pixel 1 of the first row is off each
            // such grid because the stride is at least 2, while the pixel at index stride is on
            // it.
            const int stride = 1 << -passes.front();
            EXPECT_EQ(pixels[1].a, -7.0f) << "the first pass leaves the pixels off its grid alone";
            EXPECT_EQ(pixels[stride].a, 1.0f);
        }
        // Runs the full sequence over the partly rendered buffer left by the lone first pass, as a
        // restart would find it.
        frame(passes);
        for (size_t i = 0; i < cleared.size(); ++i)
            ASSERT_EQ(std::memcmp(&pixels[i], &cleared[i], sizeof(Color4fSSE)), 0) << "pixel " << i % 200 << "," << i / 200;
    }

    // New storage may hold anything: the first frame over it clears every pixel.
    ASSERT_TRUE(renderer->SetRenderResolution(120, 60, false));
    // The old pointer must not be used after the resize, so the buffer is fetched again.
    pixels = reinterpret_cast<Color4fSSE*>(const_cast<unsigned char*>(frameBuffer->GetAttachment(0)->GetClientBuffer()));
    for (size_t i = 0; i < 120 * 60; ++i)
        pixels[i].a = -7.0f;
    // Here the fractional pass must also clear the pixels off its grid: they have to read 0 and
    // not the -7 just written, whereas over known storage the same pass left them alone.
    frame({-2});
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(pixels[y * 120 + x].a, x % 4 == 0 && y % 4 == 0 ? 1.0f : 0.0f) << x << "," << y;
}

// Runs inside the runtime's frame: another thread aborts the pass, as a restart or a stop does.
void AbortFromAnotherThread(void* user)
{
    // The join holds the rendering thread until AbortPass returns, so the abort lands at a fixed
    // point in the frame. For the same reason AbortPass must not wait for the pass to end: both
    // threads would hang.
    auto* multi = static_cast<RendererMultiPass*>(user);
    std::thread([multi] { multi->AbortPass(); }).join();
}

TEST_F(RendererTest, AnAbortedPassLeavesTheFrameAsItWasAndARestartAfterItMatchesOneBetweenPasses)
{
    auto* multi = Make<RendererMultiPass>();
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    AdaptiveFrameSamplerNSucceed sampler;
    renderer->SetAdaptiveFrameSampler(&sampler);
    ASSERT_TRUE(renderer->SetRenderResolution(200, 100, false));
    // Taken after the last change of resolution; the pointer stays valid because the test does not
    // resize the frame again.
    const auto* pixels = reinterpret_cast<const Color4fSSE*>(frameBuffer->GetAttachment(0)->GetClientBuffer());
    const auto picture = [&] { return std::vector<Color4fSSE>(pixels, pixels + 200 * 100); };
    // Compares bytes, not values, so even a changed zero sign counts as a difference. The size
    // check comes first so that memcmp cannot read past the shorter picture.
    const auto same = [](const std::vector<Color4fSSE>& a, const std::vector<Color4fSSE>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Color4fSSE)) == 0;
    };
    // Renders one pass and, on request, has it aborted from inside. The hook is removed straight
    // after RenderPass, or it would abort the following passes too.
    const auto pass = [&](int number, int first, bool abort) {
        EXPECT_TRUE(multi->UpdateEffect(number, first, 8, 1));
        UpdateEffects();
        if (abort)
            bkTestSetFrameHook(&AbortFromAnotherThread, multi);
        int count = -1;
        double renderMs = 0, totalMs = 0;
        const IRenderer::RenderResult result = multi->RenderPass(count, renderMs, totalMs);
        bkTestSetFrameHook(nullptr, nullptr);
        // The count starts at -1, so an aborted pass must write 0 itself.
        EXPECT_EQ(count, abort ? 0 : 1);
        return result;
    };

    // Between passes: one frame, then a restart.
    frameBuffer->Clear();
    // The first loop leaves an unfinished frame behind; the second restarts at -1 and goes one
    // pass further. The result is the reference for the restart after an abort.
    for (int number : {-1, 0, 1})
        ASSERT_EQ(pass(number, -1, false), IRenderer::kRendered);
    for (int number : {-1, 0, 1, 2})
        ASSERT_EQ(pass(number, -1, false), IRenderer::kRendered);
    const std::vector<Color4fSSE> between = picture();

    // During a pass: each aborted pass, full or fractional, leaves every bit, the recorded pass
    // and the sampler's last pass as they were.
    frameBuffer->Clear();
    for (int number : {-1, 0, 1}) {
        SCOPED_TRACE(number);
        // The picture, the recorded pass and the sampler's last pass are saved together, because
        // an abort must leave the three of them in step.
        const std::vector<Color4fSSE> before = picture();
        int recordedBefore = -9, maxBefore = -9;
        frameBuffer->GetPassInfo(recordedBefore, maxBefore);
        const int lastBefore = sampler.GetLastPass();
        if (number != -1) {
            ASSERT_EQ(pass(number, -1, true), IRenderer::kNotRendered);
            EXPECT_TRUE(same(picture(), before));
            int recorded = -9, max = -9;
            frameBuffer->GetPassInfo(recorded, max);
            EXPECT_EQ(recorded, recordedBefore);
            EXPECT_EQ(max, maxBefore);
            EXPECT_EQ(sampler.GetLastPass(), lastBefore);
            // A stop later in the pass would have left some pixels rendered: readers are told.
            EXPECT_FALSE(frameBuffer->HoldsFinishedPass());
        }
        // The same pass number runs again after the abort. Had the aborted run left samples
        // behind, the repeat would add to them.
        ASSERT_EQ(pass(number, -1, false), IRenderer::kRendered) << "the pass is repeated";
        EXPECT_TRUE(frameBuffer->HoldsFinishedPass());
    }
    // This time the frame is given up after the abort and restarted at -1, as in the reference, so
    // both pictures must agree bit for bit.
    ASSERT_EQ(pass(2, -1, true), IRenderer::kNotRendered);
    for (int number : {-1, 0, 1, 2})
        ASSERT_EQ(pass(number, -1, false), IRenderer::kRendered);
    EXPECT_TRUE(same(picture(), between));
}

TEST_F(RendererTest, FollowsTheCameraInstanceAndItsCamera)
{
    auto* multi = Make<RendererMultiPass>();
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    EXPECT_EQ(renderer->GetCameraInstance(), &instance);

    Entities::Camera other;
    ASSERT_TRUE(other.Init(&effects));
    other.SetStandardLens(Entities::Camera::LensType(2));
    instance.SetCamera(&other);
    // The instance still refers to this camera when it is shut down, so the renderer must find no
    // camera through the instance instead of using the old one.
    other.Shutdown();
    log.entries.clear();
    EXPECT_FALSE(multi->UpdateEffect(1, 1, 8, 1)) << "the instance's new camera was deleted";
    // Comparing the whole list also shows that the failure is logged once, with nothing else
    // beside it.
    EXPECT_EQ(Lines(IConsole::Error), std::vector<std::string>{"RendererBase::_BaseUpdate() camera is NULL\n"});

    // The failed update must not stick: with a live camera the same call works again without a new
    // Init.
    instance.SetCamera(&camera);
    EXPECT_TRUE(multi->UpdateEffect(1, 1, 8, 1));
    instance.Shutdown();
    EXPECT_EQ(renderer->GetCameraInstance(), nullptr) << "a deleted instance is forgotten";
    // Null is a valid argument here, unlike for SetEnvironment.
    EXPECT_TRUE(renderer->SetCameraInstance(nullptr));
}

TEST_F(RendererTest, AFailedFrameStopsAndCountsNoPass)
{
    // Nothing runs on the null primitive: the runtime fails the frame.
    auto* multi = Make<RendererMultiPass>();
    ASSERT_TRUE(renderer->SetCameraInstance(&instance));
    // UpdateEffects is not called, so no frame program is bound when the pass starts.
    ASSERT_TRUE(multi->UpdateEffect(0, 0, 8, 1));
    int passes = -1;
    double renderMs = -1, totalMs = -1;
    // A failed frame gives kStopFrame, while an aborted pass gives kNotRendered; a caller can thus
    // tell an error from an interruption that may be repeated.
    EXPECT_EQ(multi->RenderPass(passes, renderMs, totalMs), IRenderer::kStopFrame);
    EXPECT_EQ(passes, 0);
    EXPECT_GE(renderMs, 0.0);
    // The total is reset to 0, not left at -1, although no pass was finished.
    EXPECT_EQ(totalMs, 0.0);
    int pass = -1, value = -1;
    frameBuffer->GetPassInfo(pass, value);
    // A recorded pass would show 8 here, the maximum given to UpdateEffect.
    EXPECT_EQ(value, 0) << "a failed pass is not recorded";
}

}
}
