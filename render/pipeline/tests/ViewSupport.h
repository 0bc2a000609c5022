#pragma once

// A render session over the renderer test corpus: real frame buffers, renderers, controller,
// sampler and integrators on a real context, with the renderer and prefix effects standing in for
// the runtime's (their frame program is the tests' FrameProgram when a test renders).

#include "entities/Camera.h"
#include "entities/CameraInstance.h"
#include "render/pipeline/View.h"
#include "render/pipeline/tests/FrameProgram.h"
#include "render/pipeline/tests/RendererEffects.h"
#include "render/sampling/IImageFilter.h"
#include "render/sampling/tests/IntegratorTestSupport.h"
#include "render/sampling/tests/SamplingTestSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace Corvane::Render::Testing {

// The folders of the lens and renderer test classes, registered once per process.
inline void RegisterRendererCorpora()
{
    static const bool registered = [] {
        GetMgrAssets()->AddSearchPath(Path((Corvane::Testing::SourceDir() / "entities/tests/corpus").string() + "/"), 1);
        return GetMgrAssets()->AddSearchPath(
            Path((Corvane::Testing::SourceDir() / "render/pipeline/tests/corpus").string() + "/"), 1);
    }();
    (void)registered;
}

class ViewEffects : public RendererEffects
{
public:
    explicit ViewEffects(Effects::IMgrEffects* real) : RendererEffects(real)
    {
        ON_CALL(prefixEffect, SetRoot(::testing::_)).WillByDefault(::testing::Return(true));
        ON_CALL(prefixEffect, CreateReference(::testing::_))
            .WillByDefault(::testing::Return(reinterpret_cast<Effects::IReferenceEffect*>(&prefixEffect)));
    }
    Effects::IEffect* CreateEffectPrefix() override { return &prefixEffect; }
    void DestroyEffectPrefix(Effects::IEffect*) override {}
    bool SetOutputAttachmentIndex(const std::string& output, int index) override
    {
        outputs.push_back(output + ":" + std::to_string(index));
        return acceptOutputs;
    }
    // The pass's effects update: the frame program of the renderer shader last set as a root.
    bool Update(Result* result) override
    {
        if (failUpdate) {
            if (result)
                result->Add(std::string("a shader did not compile\n"));
            return false;
        }
        if (!renderFrames)
            return true;
        return root && frameProgram.Update(context, root, result);
    }

    ::testing::NiceMock<Entities::Testing::MockEffect> prefixEffect;
    std::vector<std::string> outputs;
    bool acceptOutputs = true;
    bool renderFrames = false;
    bool failUpdate = false;
    IBeamkitContext* context = nullptr;
    FrameProgram frameProgram;
};

class TestView : public View
{
public:
    using View::_Init;
};

class SmallFilter : public IImageFilter
{
public:
    float GetRadius() override { return 1.0f; }
    float EvalKernel(float x, float y) override { return 1.0f - (x * x + y * y) * 0.25f; }
    void DeleteThis() override {}
    std::string GetName() override { return "small"; }
    bool HasNegativeLobes() override { return false; }
    bool HasVariableSize() override { return false; }
    ParamBlock* Parameters() override { return nullptr; }
};

class ViewTestBase : public IntegratorTest
{
public:
    void SetUp() override
    {
        IntegratorTest::SetUp();
        RegisterRendererCorpora();
        Result result;
        ASSERT_TRUE(effects.AddLibrary("camera_lenses.kfx", &result));
        ASSERT_TRUE(effects.AddLibrary("corpus_view.kfx", &result))
            << (result.GetMessages().empty() ? "" : result.GetMessages().back());
        InitWith(4, Corvane::Testing::UniformPoints(4 * 16, 5));
        double_.context = context;
        ASSERT_TRUE(camera.Init(&effects));
        camera.SetStandardLens(Entities::Camera::LensType(1));
        ASSERT_TRUE(instance.Init());
        instance.SetCamera(&camera);
        log.entries.clear();
    }
    void TearDown() override
    {
        // The frame program holds the renderer shader's graph: it goes once the render thread has
        // stopped and before the renderer does.
        view.StopRenderer();
        double_.frameProgram.Reset();
        view.Shutdown();
        instance.Shutdown();
        camera.Shutdown();
        IntegratorTest::TearDown();
    }

    bool Open(int width, int height, IView::RenderStyle style = IView::kRenderStyle_MultiPass,
              IView::AFStyle afStyle = IView::kAFStyle_NSucceed)
    {
        return view._Init(GetMgrConsole(), context, &double_, &manager, width, height, style, afStyle, nullptr);
    }

    ViewEffects double_{&effects};
    Entities::Camera camera;
    Entities::CameraInstance instance;
    TestView view;
};

}
