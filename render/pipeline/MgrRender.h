#pragma once

#include "render/pipeline/IMgrRenderControl.h"
#include "render/pipeline/IRendererControl.h"
#include "render/pipeline/IView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {
class IBeamkitContext;
class IMgrConsole;
}
namespace Corvane::Effects {
class MgrEffects;
}
namespace Corvane::Entities {
class IPrimitiveInstance;
template <class T>
class IEntityIterator;
}

namespace Corvane::Render {

class IMgrDisplayModes;
class IRendererControlNotifyCallback;
class IToneMap;
class MgrIntegrators;
class RendererInstance;

// The render library's entry point for a host program. It owns the ray-tracing context, the
// effects manager, the integrator manager and one render session, loads the effect libraries a
// renderer instance names, and forwards the session's operations under the same names. A
// forwarder called with no session open reports "NULL VIEW!" to the assertion handler and answers
// false, 0 or null.
//
// Order of use: Init, LoadEffects, OpenRenderSession, optionally AutoAddFrameBufferAttachments,
// then the forwarders; Shutdown (or the destructor) tears down session, display modes,
// integrators, effects manager and context in that order.
class MgrRender : public IMgrRenderControl
{
public:
    MgrRender();
    ~MgrRender() override;
    MgrRender(const MgrRender&) = delete;
    MgrRender& operator=(const MgrRender&) = delete;

    // `attributes`: zero-terminated key/value list handed unchanged to the runtime's context
    // creation. The integrators need the sample table, so the asset search folders must be set
    // first.
    bool Init(IMgrConsole* console, bool releaseMode, bool leakReport, const int64_t* attributes);
    // Null: the standard instance (Classic) for the context's differentials setting.
    bool LoadEffects(const RendererInstance* instance);
    void AddEffectLibrary(const std::string& fileName);
    bool OpenRenderSession(int width, int height, IView::RenderStyle renderStyle, IView::AFStyle afStyle,
                           IToneMap* toneMap);
    bool CloseRenderSession();
    bool AutoAddFrameBufferAttachments();
    // Needs an open session; true at once when the display-mode manager exists.
    bool InitDisplayModes(Entities::IEntityIterator<Entities::IPrimitiveInstance>* instances);
    bool ShutdownDisplayModes();
    int GetRayDepthLimit() const;
    bool SetRayDepthLimit(int depth);
    void Shutdown();

    IBeamkitContext* GetBeamkitContext() const { return _context; }
    Effects::MgrEffects* GetMgrEffects() const { return _effects; }
    MgrIntegrators* GetMgrIntegrators() const { return _integrators; }
    IMgrDisplayModes* GetMgrDisplayModes() const { return _displayModes; }
    IView* GetView() const { return _pView; }
    bool HasRenderSession() const override { return _pView != nullptr; }

    bool RenderFrame(bool paused);
    // Where the session's frame stands: kState_Error after a frame that failed (its reasons went
    // to the console; listeners were told with RenderFrameFailed), kState_NoThread without one.
    IRendererControl::RenderState GetRenderState();
    void StopRenderer();
    void ShutdownRenderer();
    void RequireRestart(bool wakeIdle) override;
    void PauseRenderer();
    void ResumeRenderer();
    bool AcquireRenderLock(unsigned long milliseconds) override;
    void ReleaseRenderLock() override;
    bool RegisterNotifyCallback(IRendererControlNotifyCallback* callback);
    bool UnRegisterNotifyCallback(IRendererControlNotifyCallback* callback);
    bool SetRenderStyle(IView::RenderStyle style);
    IView::RenderStyle GetRenderStyle();
    bool SetRenderResolution(int width, int height);
    bool SetRenderRegion(bool enabled, int x0, int y0, int x1, int y1);
    void SetRenderOrientation(bool flipX, bool flipY);
    void SetMaxNumPasses(int passes);
    void SetMaxNumFractionalPasses(int passes);
    void SetSamplesPerPixelPerPass(int samples);
    void SetNormalizeByAlpha(bool on);
    void SetAdaptiveDegradationOn(bool on);
    void SetTargetInitialPassTime(int milliseconds);
    bool SetAFSamplerStyle(IView::AFStyle style);
    IView::AFStyle GetAFSamplerStyle();
    bool SetAFSamplerThreshold(float threshold);
    float GetAFSamplerThreshold();
    bool SetAFSamplerMinPasses(int passes);
    int GetAFSamplerMinPasses();
    bool SetCameraInstance(Entities::ICameraInstance* instance);
    bool SetImageFilteringMethod(IView::ImageFilteringMethod method);
    IView::ImageFilteringMethod GetImageFilteringMethod();
    bool SetImageFilterAutoSwitchPassNo(int pass);
    int GetImageFilterAutoSwitchPassNo();
    bool SetImageFilter(IImageFilter* filter);
    IImageFilter* GetImageFilter() const;
    bool SetEnvironment(const Entities::DefaultPrimitive* environment);
    void SetFrameBufferDisplay(IFrameBufferDisplay* display);
    IFrameBuffer* GetFrameBuffer() const;
    bool AddSubRender(IView::SubRenderType type, int& index);
    bool AddSubRender(IView::SubRenderType type, int width, int height, int& index);
    bool SetSubRenderResolution(int index, int width, int height);
    bool SetSubRenderRenderRegion(int index, bool enabled, int x0, int x1, int y0, int y1);
    bool SetSubRenderCameraInstance(int index, Entities::ICameraInstance* instance);
    IFrameBuffer* GetSubRenderFrameBuffer(int index);
    void SetSubRenderDirty(int index, bool dirty);
    bool GetSubRenderDirty(int index);
    IRenderer* GetSubRenderRenderer(int index);

protected:
    IMgrConsole* _pConsole = nullptr;
    IBeamkitContext* _context = nullptr;
    Effects::MgrEffects* _effects = nullptr;
    MgrIntegrators* _integrators = nullptr;
    IMgrDisplayModes* _displayModes = nullptr;
    std::vector<std::string> _extraLibraries;
    IView* _pView = nullptr;
};

}
