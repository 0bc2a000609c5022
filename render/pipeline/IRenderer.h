/*
 * Abstract interfaces for rendering frames: a common base carries set-up, resolution, camera,
 * filtering and display, and two derived interfaces add the calls that update the effect and run
 * the frame, one pass at a time or in a single call. The factory returns the base pointer, so a
 * caller chooses the kind by enum value and then casts down to reach those calls. Rendering
 * answers with a RenderResult and hands its times back by reference.
 */
#pragma once

namespace Corvane {
class IBeamkitContext;
}
namespace Corvane::Effects {
class IMgrEffects;
class IShader;
}
namespace Corvane::Entities {
class ICameraInstance;
class DefaultPrimitive;
class PrefixPrimitive;
}

namespace Corvane::Render {

class IAdaptiveFrameSampler;
class IFrameBuffer;
class IFrameBufferDisplay;
class IImageFilter;
class IMgrIntegrators;
class IRendererControl;
class IToneMap;

// Binds one renderer effect to the ray-tracing context and renders frames into a frame buffer.
class IRenderer
{
public:
    enum RenderResult
    {
        // Success is 0, so compare a result with this name; tested as a truth value it would read
        // as a failure.
        kRendered = 0,
        kNotRendered = 1, // the frame was stopped
        kStopFrame = 2,   // the frame failed
    };
    enum StdRenderer
    {
        kSinglePass = 0,
        kMultiPass = 1,
    };

    virtual ~IRenderer() = default;
    virtual bool Init(const char* rendererEffectName, IRendererControl* control, IBeamkitContext* context,
                      IFrameBuffer* frameBuffer, Effects::IMgrEffects* effects, IMgrIntegrators* integrators) = 0;
    virtual void Shutdown() = 0;
    virtual bool Activate(Entities::PrefixPrimitive* prefix) = 0;
    virtual bool Deactivate() = 0;
    virtual bool SetRenderResolution(int width, int height, bool unused) = 0;
    virtual int GetRenderWidth() = 0;
    virtual int GetRenderHeight() = 0;
    // Inclusive pixel bounds.
    virtual bool SetRenderRegion(bool enabled, int x0, int y0, int x1, int y1) = 0;
    virtual void SetRenderOrientation(bool flipX, bool flipY) = 0;
    virtual bool SetCameraInstance(Entities::ICameraInstance* instance) = 0;
    virtual bool SetEnvironment(const Entities::DefaultPrimitive* environment) = 0;
    virtual void SetAdaptiveFrameSampler(IAdaptiveFrameSampler* sampler) = 0;
    virtual void SetFrameBufferDisplay(IFrameBufferDisplay* display) = 0;
    virtual void SetToneMap(IToneMap* toneMap) = 0;
    virtual void SetStochasticFilteringOn(bool on) = 0;
    virtual void SetImageFilter(IImageFilter* filter) = 0;
    virtual IAdaptiveFrameSampler* GetAdaptiveFrameSampler() = 0;
    virtual IFrameBuffer* GetFrameBuffer() = 0;
    virtual IFrameBufferDisplay* GetFrameBufferDisplay() = 0;
    virtual IToneMap* GetToneMap() = 0;
    virtual bool GetStochasticFilteringOn() const = 0;
    virtual IImageFilter* GetImageFilter() const = 0;
    virtual Entities::ICameraInstance* GetCameraInstance() = 0;
    virtual Effects::IShader* GetFrameShader() = 0;
};

// The base is virtual, so a static_cast from IRenderer* down to this type does not compile;
// dynamic_cast does, and gives null when the object is not of this kind.
class IRendererMultiPass : public virtual IRenderer
{
public:
    // Four ints in a row, so swapped arguments still compile. A pass number below 0 is a
    // fractional pass in this pipeline: -2 stands for every 4th row and column.
    virtual bool UpdateEffect(int passNum, int initialPassNum, int maxNumPasses, int samplesPerPass) = 0;
    virtual RenderResult RenderPass(int& passes, double& renderMs, double& totalMs) = 0;
    virtual void AbortPass() = 0;
};

class IRendererSinglePass : public virtual IRenderer
{
public:
    virtual bool UpdateEffect(int maxNumPasses, int samplesPerPass) = 0;
    virtual RenderResult Render(double& renderMs, double& totalMs) = 0;
    virtual void Abort() = 0;
};

// A new multi-pass (1) or single-pass (0) renderer; null for any other kind. Delete it to shut it
// down.
IRenderer* CreateStdRenderer(IRenderer::StdRenderer kind);

}
