#pragma once

#include "core/Rect2.h"
#include "core/Vector.h"
#include "render/pipeline/IRenderer.h"
#include "render/sampling/IImportanceSampler.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Corvane {
class IMgrConsole;
class Result;
}
namespace Corvane::Effects {
class IEffect;
class IReferenceEffect;
}
namespace Corvane::Entities {
class ICamera;
}

namespace Corvane::Render {

class IIntegratorInstance;
template <typename Point, typename Value>
class ImportanceSamplerGeneric;

// The pixel filter as an importance function: its kernel over [-r, r]^2, or 1 over
// [-0.5, 0.5]^2 without a filter.
class ImageFilterImportanceFunction : public IImportanceSamplerGeneric<Vector2f, float>::IImportanceFunction
{
public:
    float Evaluate(const Vector2f& point) override;
    Rect2f GetDomain() const;
    void SetFilter(IImageFilter* filter) { _filter = filter; }
    IImageFilter* GetFilter() const { return _filter; }

private:
    IImageFilter* _filter = nullptr;
};

// The first pass whose program reads the adaptive sampler's control words ("m_iMinPasses").
constexpr int kAdaptiveProgramFirstPass = 1;

// What both renderers share: the renderer shader and its effect, the camera and its lens, the
// environment, the anti-aliasing and depth-of-field integrators and stochastic pixel filtering.
//
// A renderer owns its shader, effect, integrators and filter importance sampler, so it cannot be
// copied: a copy would release them a second time.
class RendererBase : public virtual IRenderer
{
public:
    RendererBase();
    ~RendererBase() override;
    RendererBase(const RendererBase&) = delete;
    RendererBase& operator=(const RendererBase&) = delete;

    bool Init(const char* rendererEffectName, IRendererControl* control, IBeamkitContext* context,
              IFrameBuffer* frameBuffer, Effects::IMgrEffects* effects, IMgrIntegrators* integrators) override;
    void Shutdown() override;
    bool Activate(Entities::PrefixPrimitive* prefix) override;
    bool Deactivate() override;
    bool SetRenderResolution(int width, int height, bool unused) override;
    int GetRenderWidth() override { return _width; }
    int GetRenderHeight() override { return _height; }
    bool SetRenderRegion(bool enabled, int x0, int y0, int x1, int y1) override;
    void SetRenderOrientation(bool flipX, bool flipY) override;
    bool SetCameraInstance(Entities::ICameraInstance* instance) override;
    bool SetEnvironment(const Entities::DefaultPrimitive* environment) override;
    void SetAdaptiveFrameSampler(IAdaptiveFrameSampler* sampler) override { _sampler = sampler; }
    void SetFrameBufferDisplay(IFrameBufferDisplay* display) override { _display = display; }
    void SetToneMap(IToneMap* toneMap) override { _toneMap = toneMap; }
    void SetStochasticFilteringOn(bool on) override;
    void SetImageFilter(IImageFilter* filter) override;
    IAdaptiveFrameSampler* GetAdaptiveFrameSampler() override { return _sampler; }
    IFrameBuffer* GetFrameBuffer() override { return _frameBuffer; }
    IFrameBufferDisplay* GetFrameBufferDisplay() override { return _display; }
    IToneMap* GetToneMap() override { return _toneMap; }
    bool GetStochasticFilteringOn() const override { return _stochasticOn; }
    IImageFilter* GetImageFilter() const override;
    Entities::ICameraInstance* GetCameraInstance() override { return _cameraInstance; }
    Effects::IShader* GetFrameShader() override { return _shader; }

    // The viewport a frame renders as (x, y, width, height): the region when it is enabled and
    // lies inside the current frame, else the whole frame.
    Vector4i GetViewport() const;

protected:
    bool _SetCamera(Entities::ICamera* camera);
    bool _OnCameraInstanceDelete(Entities::ICameraInstance* instance);
    bool _OnCameraSet(Entities::ICameraInstance* instance);
    bool _OnCameraDelete(Entities::ICamera* camera);
    bool _OnLensChanged(Entities::ICamera* camera);
    bool _OnDeleteEffect(Effects::IEffect* effect);
    void _RemoveCameraInstanceListeners(Entities::ICameraInstance* instance);
    void _RemoveCameraListeners(Entities::ICamera* camera);
    bool _SetFilteringParams();
    bool _BaseUpdate();
    // Sets the frame orientation, size and offset after `ok`; false at the first failure.
    bool _SetFrameParams(bool ok);
    bool _BuildImportanceSampler();
    // Clears the pixels of the grid of `stride` that the frame did not clear yet.
    bool _ClearUpTo(int stride);
    // The frame buffer's identity, size and attachment storage, to tell whether it changed.
    std::vector<uintptr_t> _FrameBufferStorage() const;
    // Sets the viewport (first pass of a frame, or when the region left the frame), starts the
    // sampler's sequence on a first pass, clears the pixels of the pass's grid the frame did not
    // clear yet, renders one frame timed on the monotonic clock and records the pass in the frame
    // buffer.
    RenderResult _RenderFrame(bool firstPass, IAdaptiveFrameSampler* sampler, int pass, int maxPasses,
                              double& renderMs);
    void _ConsoleMessages(const Result& result);

    using _Clock = std::chrono::steady_clock;
    static double _MillisecondsSince(_Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(_Clock::now() - start).count();
    }

    IRendererControl* _control = nullptr;
    Effects::IShader* _shader = nullptr;
    Entities::ICameraInstance* _cameraInstance = nullptr;
    Entities::ICamera* _camera = nullptr;
    IBeamkitContext* _context = nullptr;
    IFrameBuffer* _frameBuffer = nullptr;
    IMgrConsole* _console = nullptr;
    Effects::IMgrEffects* _effects = nullptr;
    IMgrIntegrators* _integrators = nullptr;
    IAdaptiveFrameSampler* _sampler = nullptr;
    IFrameBufferDisplay* _display = nullptr;
    IToneMap* _toneMap = nullptr;
    std::unique_ptr<ImageFilterImportanceFunction> _importanceFunction;
    std::unique_ptr<ImportanceSamplerGeneric<Vector2f, float>> _importanceSampler;
    bool _stochasticOn = false;
    IIntegratorInstance* _aaIntegrator = nullptr;
    IIntegratorInstance* _stochasticIntegrator = nullptr;
    IIntegratorInstance* _dofIntegrator = nullptr;
    bool _hasDOF = false;
    int _width = 0;
    int _height = 0;
    bool _regionEnabled = false;
    int _x0 = 0, _y0 = 0, _x1 = 0, _y1 = 0;
    bool _flipX = false;
    bool _flipY = true;
    Effects::IEffect* _effect = nullptr;
    Effects::IReferenceEffect* _reference = nullptr;
    Vector4i _viewport;
    // The stride of the grid of pixels cleared since the frame's first pass (every pixel at 1);
    // 0 before anything was cleared.
    int _clearedStride = 0;
    // The frame buffer's size and attachment storage when it was last cleared whole: until then
    // its pixels may hold anything, and a frame clears all of them at its first pass.
    std::vector<uintptr_t> _clearedWhole;
};

}
