#pragma once

#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/IView.h"

#include <atomic>
#include <vector>

namespace Corvane {
class IBeamkitContext;
class IMgrConsole;
}
namespace Corvane::Effects {
class IMgrEffects;
}
namespace Corvane::Entities {
class PrefixPrimitive;
}

namespace Corvane::Render {

class AdaptiveFrameSamplerNSucceed;
class IMgrIntegrators;
class IToneMap;
class MgrRender;
class View;

// The session's own listener, first of every notification: with automatic filtering it switches
// from stochastic filtering to the frame buffer's filter at the auto-switch pass; as a frame
// begins it tells the tone map, when it works beside the passes.
class ViewRendererCallback : public IRendererControlNotifyCallback
{
public:
    explicit ViewRendererCallback(View* view) : _view(view) {}
    void PreRenderFrame() override {}
    void PostRenderFrame() override {}
    void PreRenderPass(bool isInitialPass, int passNum) override;
    void PostRenderPass(int, double, double) override {}
    bool PreSubRender(int) override { return true; }
    void PostSubRender(int, double, double) override {}

private:
    View* _view;
};

// The render session: the main frame buffer (main attachment "o_color"), the adaptive frame
// sampler, the main renderer with its controller and render thread, and the sub-renders that the
// controller renders before the first pass of a frame. The session owns all of them; the display,
// tone map and image filter belong to the caller.
//
// A sub-render's index is its place in the session's list and in the controller's; a change of
// render style builds the sub-renders again on the new controller under the same indices.
class View : public IView
{
public:
    View();
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    bool Init(IMgrConsole* console, MgrRender* renderManager, int width, int height, RenderStyle renderStyle,
              AFStyle afStyle, IToneMap* toneMap);
    void Shutdown();

    bool RenderFrame(bool paused) override;
    void StopRenderer() override;
    void ShutdownRenderer() override;
    void RequireRestart(bool wakeIdle) override;
    void PauseRenderer() override;
    void ResumeRenderer() override;
    bool AcquireRenderLock(unsigned long milliseconds) override;
    void ReleaseRenderLock() override;
    bool RegisterNotifyCallback(IRendererControlNotifyCallback* callback) override;
    bool UnRegisterNotifyCallback(IRendererControlNotifyCallback* callback) override;
    bool SetRenderStyle(RenderStyle style) override;
    RenderStyle GetRenderStyle() override { return _renderStyle; }
    bool SetRenderResolution(int width, int height) override;
    bool SetRenderRegion(bool enabled, int x0, int y0, int x1, int y1) override;
    void SetRenderOrientation(bool flipX, bool flipY) override;
    void SetMaxNumPasses(int passes) override;
    void SetMaxNumFractionalPasses(int passes) override;
    void SetSamplesPerPixelPerPass(int samples) override;
    void SetNormalizeByAlpha(bool on) override;
    void SetAdaptiveDegradationOn(bool on) override;
    void SetTargetInitialPassTime(int milliseconds) override;
    bool SetAFSamplerStyle(AFStyle style) override;
    AFStyle GetAFSamplerStyle() override { return _afStyle; }
    bool SetAFSamplerThreshold(float threshold) override;
    float GetAFSamplerThreshold() override;
    bool SetAFSamplerMinPasses(int passes) override;
    int GetAFSamplerMinPasses() override;
    bool SetCameraInstance(Entities::ICameraInstance* instance) override;
    bool SetImageFilteringMethod(ImageFilteringMethod method) override;
    ImageFilteringMethod GetImageFilteringMethod() override { return _filteringMethod; }
    bool SetImageFilterAutoSwitchPassNo(int pass) override;
    int GetImageFilterAutoSwitchPassNo() override { return _autoSwitchPass; }
    bool SetImageFilter(IImageFilter* filter) override;
    IImageFilter* GetImageFilter() const override { return _imageFilter; }
    bool SetEnvironment(const Entities::DefaultPrimitive* environment) override;
    IFrameBuffer* GetFrameBuffer() const override { return _frameBuffer; }
    void SetFrameBufferDisplay(IFrameBufferDisplay* display) override;
    IFrameBufferDisplay* GetFrameBufferDisplay() const override { return _display; }
    bool AddSubRender(SubRenderType type, int width, int height, int& index) override;
    bool AddSubRender(SubRenderType type, int& index) override { return AddSubRender(type, -1, -1, index); }
    bool SetSubRenderResolution(int index, int width, int height) override;
    bool SetSubRenderRenderRegion(int index, bool enabled, int x0, int x1, int y0, int y1) override;
    bool SetSubRenderCameraInstance(int index, Entities::ICameraInstance* instance) override;
    IFrameBuffer* GetSubRenderFrameBuffer(int index) override;
    void SetSubRenderDirty(int index, bool dirty) override;
    bool GetSubRenderDirty(int index) override;
    IRenderer* GetSubRenderRenderer(int index) override;
    bool SetMgrDisplayModes(IMgrDisplayModes* displayModes) override;
    void ForgetMgrDisplayModes(IMgrDisplayModes* displayModes) override;

    IRendererControl* GetRendererControl() const { return _control; }
    IRenderer* GetRenderer() const { return _renderer; }
    AdaptiveFrameSamplerNSucceed* GetAdaptiveFrameSampler() const { return _sampler; }

protected:
    friend class ViewRendererCallback;

    struct SubRender
    {
        SubRenderType type = kSubRender_AutoFocus;
        IRenderer* renderer = nullptr;
        IFrameBuffer* frameBuffer = nullptr;
        int width = -1;
        int height = -1;
        Entities::PrefixPrimitive* prefix = nullptr;
        bool regionEnabled = false;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    // Init without a render manager: the parts it would give are passed in.
    bool _Init(IMgrConsole* console, IBeamkitContext* context, Effects::IMgrEffects* effects,
               IMgrIntegrators* integrators, int width, int height, RenderStyle renderStyle, AFStyle afStyle,
               IToneMap* toneMap);
    bool _CreateAdaptiveFrameSampler(AFStyle style);
    bool _CreateRendererAndControl(RenderStyle style);
    // The controller, its listener and the main renderer, in the order they must go.
    void _DestroyRendererAndControl();
    void _DestroySubRenders();
    // 0 frame-buffer filter, 1 stochastic filtering, 2 nothing.
    bool _ApplyFilteringState(int state);
    void _Error(const char* text);
    // Changes one setting of the N-succeed sampler under the render lock; a change restarts the frame.
    template <class Value>
    bool _SetSamplerSetting(Value value, Value (AdaptiveFrameSamplerNSucceed::*get)() const,
                            void (AdaptiveFrameSamplerNSucceed::*set)(Value));

    IMgrConsole* _console = nullptr;
    IBeamkitContext* _context = nullptr;
    Effects::IMgrEffects* _effects = nullptr;
    IMgrIntegrators* _integrators = nullptr;
    IMgrDisplayModes* _displayModes = nullptr;
    IFrameBuffer* _frameBuffer = nullptr;
    IFrameBufferDisplay* _display = nullptr;
    IRendererControl* _control = nullptr;
    IRenderer* _renderer = nullptr;
    IRendererControlMultiPass* _multiPassControl = nullptr;
    ViewRendererCallback* _ownListener = nullptr;
    AdaptiveFrameSamplerNSucceed* _sampler = nullptr;
    IToneMap* _toneMap = nullptr;
    // Read by the own listener on the render thread.
    std::atomic<IImageFilter*> _imageFilter{nullptr};
    std::atomic<ImageFilteringMethod> _filteringMethod{kFiltering_FrameBuffer};
    std::atomic<int> _autoSwitchPass{32};
    RenderStyle _renderStyle = kRenderStyle_MultiPass;
    AFStyle _afStyle = kAFStyle_NSucceed;
    int _width = 0;
    int _height = 0;
    bool _regionEnabled = false;
    int _x0 = 0, _y0 = 0, _x1 = 0, _y1 = 0;
    bool _flipX = false;
    bool _flipY = true;
    std::vector<SubRender> _subRenders;
};

}
