#pragma once

namespace Corvane::Entities {
class DefaultPrimitive;
class ICameraInstance;
}

namespace Corvane::Render {

class IFrameBuffer;
class IFrameBufferDisplay;
class IImageFilter;
class IMgrDisplayModes;
class IRenderer;
class IRendererControlNotifyCallback;

// One open rendering of the scene: its frame buffer, sampler, renderer, render controller and
// sub-renders. Operations that need a part that does not exist do nothing and answer false, null
// or 0.
class IView
{
public:
    // Fixed underlying types: a caller may pass any int, which is then refused.
    enum RenderStyle : int
    {
        kRenderStyle_MultiPass = 0,
        kRenderStyle_TextureBake = 1,
    };
    enum AFStyle : int
    {
        kAFStyle_None = 0,
        kAFStyle_NSucceed = 1,
    };
    enum ImageFilteringMethod : int
    {
        kFiltering_FrameBuffer = 0, // the frame buffer filters the samples
        kFiltering_Stochastic = 1,  // the renderer samples the filter's importance
        kFiltering_Auto = 2,        // stochastic before the auto-switch pass, the frame buffer's from it on
    };
    enum SubRenderType : int
    {
        kSubRender_AutoFocus = 0,
        kSubRender_IBLBake = 1,
        kSubRender_Spunk = 2,
    };

    virtual ~IView() = default;
    virtual bool RenderFrame(bool paused) = 0;
    virtual void StopRenderer() = 0;
    virtual void ShutdownRenderer() = 0;
    virtual void RequireRestart(bool wakeIdle) = 0;
    virtual void PauseRenderer() = 0;
    virtual void ResumeRenderer() = 0;
    virtual bool AcquireRenderLock(unsigned long milliseconds) = 0;
    virtual void ReleaseRenderLock() = 0;
    virtual bool RegisterNotifyCallback(IRendererControlNotifyCallback* callback) = 0;
    virtual bool UnRegisterNotifyCallback(IRendererControlNotifyCallback* callback) = 0;
    virtual bool SetRenderStyle(RenderStyle style) = 0;
    virtual RenderStyle GetRenderStyle() = 0;
    virtual bool SetRenderResolution(int width, int height) = 0;
    virtual bool SetRenderRegion(bool enabled, int x0, int y0, int x1, int y1) = 0;
    virtual void SetRenderOrientation(bool flipX, bool flipY) = 0;
    virtual void SetMaxNumPasses(int passes) = 0;
    virtual void SetMaxNumFractionalPasses(int passes) = 0;
    virtual void SetSamplesPerPixelPerPass(int samples) = 0;
    virtual void SetNormalizeByAlpha(bool on) = 0;
    virtual void SetAdaptiveDegradationOn(bool on) = 0;
    virtual void SetTargetInitialPassTime(int milliseconds) = 0;
    virtual bool SetAFSamplerStyle(AFStyle style) = 0;
    virtual AFStyle GetAFSamplerStyle() = 0;
    virtual bool SetAFSamplerThreshold(float threshold) = 0;
    virtual float GetAFSamplerThreshold() = 0;
    virtual bool SetAFSamplerMinPasses(int passes) = 0;
    virtual int GetAFSamplerMinPasses() = 0;
    virtual bool SetCameraInstance(Entities::ICameraInstance* instance) = 0;
    virtual bool SetImageFilteringMethod(ImageFilteringMethod method) = 0;
    virtual ImageFilteringMethod GetImageFilteringMethod() = 0;
    virtual bool SetImageFilterAutoSwitchPassNo(int pass) = 0;
    virtual int GetImageFilterAutoSwitchPassNo() = 0;
    virtual bool SetImageFilter(IImageFilter* filter) = 0;
    virtual IImageFilter* GetImageFilter() const = 0;
    virtual bool SetEnvironment(const Entities::DefaultPrimitive* environment) = 0;
    virtual IFrameBuffer* GetFrameBuffer() const = 0;
    virtual void SetFrameBufferDisplay(IFrameBufferDisplay* display) = 0;
    virtual IFrameBufferDisplay* GetFrameBufferDisplay() const = 0;
    // Width or height below 0: follow the session's size.
    virtual bool AddSubRender(SubRenderType type, int width, int height, int& index) = 0;
    virtual bool AddSubRender(SubRenderType type, int& index) = 0;
    virtual bool SetSubRenderResolution(int index, int width, int height) = 0;
    // Note the order of the bounds: x0, x1, y0, y1.
    virtual bool SetSubRenderRenderRegion(int index, bool enabled, int x0, int x1, int y0, int y1) = 0;
    virtual bool SetSubRenderCameraInstance(int index, Entities::ICameraInstance* instance) = 0;
    virtual IFrameBuffer* GetSubRenderFrameBuffer(int index) = 0;
    virtual void SetSubRenderDirty(int index, bool dirty) = 0;
    virtual bool GetSubRenderDirty(int index) = 0;
    virtual IRenderer* GetSubRenderRenderer(int index) = 0;
    virtual bool SetMgrDisplayModes(IMgrDisplayModes* displayModes) = 0;
    // Called by the owner of the display-mode manager before it deletes it; a session holding
    // another manager keeps it.
    virtual void ForgetMgrDisplayModes(IMgrDisplayModes* displayModes) = 0;
};

}
