#pragma once

namespace Corvane {
class IBeamkitContext;
}
namespace Corvane::Effects {
class IMgrEffects;
}
namespace Corvane::Entities {
class PrefixPrimitive;
}

namespace Corvane::Render {

class IRenderer;

// Told where the render loop stands. Every call is made on the render thread, to the listeners in
// registration order. PreRenderPass runs under the controller's state lock (not the render lock):
// a listener may call RequireRestart, Pause, Resume or GetState, but must not take the render lock
// (the lock order is render lock, state lock, pass lock).
class IRendererControlNotifyCallback
{
public:
    virtual ~IRendererControlNotifyCallback() = default;
    virtual void PreRenderFrame() = 0;
    virtual void PostRenderFrame() = 0;
    virtual void PreRenderPass(bool isInitialPass, int passNum) = 0;
    virtual void PostRenderPass(int passNum, double renderMs, double totalMs) = 0;
    // The result is not used.
    virtual bool PreSubRender(int index) = 0;
    virtual void PostSubRender(int index, double renderMs, double totalMs) = 0;
    // The frame ends in error (its effects did not update or a pass failed; the reasons went to
    // the console): made just before PostRenderFrame, with the state already kState_Error.
    virtual void RenderFrameFailed() {}
};

// Drives a renderer on a render thread: frames of passes, sub-renders before the first pass of a
// frame, restarts, pause and the render lock that other threads take to change the scene between
// passes.
class IRendererControl
{
public:
    enum RenderState : int
    {
        kState_NoThread = 0,
        kState_Restart = 2,   // start or restart requested
        kState_Rendering = 3,
        kState_Error = 4,     // an effects update, a pass or a sub-render failed
        kState_Finished = 5,  // the pass limit was reached
        kState_Stopping = 6,
        kState_Stopped = 7,
        kState_Exit = 8,      // ends the loop like 4, 6 and 7; nothing here enters it
    };
    enum StdRendererControl : int
    {
        kMultiPassControl = 0,
    };

    virtual ~IRendererControl() = default;
    virtual bool Init(IRenderer* renderer, IBeamkitContext* context, Effects::IMgrEffects* effects) = 0;
    // Refused (with a console error) on a thread that holds the render lock.
    virtual void Shutdown() = 0;
    virtual bool RenderFrame(bool paused) = 0;
    virtual void RequireRestart(bool wakeIdle) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Never waits, also while a listener holds the state lock.
    virtual RenderState GetState() = 0;
    // Waits up to `milliseconds` for the render lock (0xFFFFFFFF: without limit, 0: only tries).
    virtual bool AcquireRenderLock(unsigned long milliseconds) = 0;
    virtual void ReleaseRenderLock() = 0;
    virtual bool RegisterNotifyCallback(IRendererControlNotifyCallback* callback) = 0;
    virtual bool UnRegisterNotifyCallback(IRendererControlNotifyCallback* callback) = 0;
    virtual IRendererControlNotifyCallback* GetHeadNotifyCallback() = 0;
    virtual bool AddSubRenderer(IRenderer* renderer, Entities::PrefixPrimitive* prefix) = 0;
    virtual void SetSubRendererDirty(int index, bool dirty) = 0;
    virtual bool GetSubRendererDirty(int index) = 0;
};

class IRendererControlMultiPass : public IRendererControl
{
public:
    // Waits for the pass in progress; refused (with a console error) on a thread that holds the
    // render lock or on the render thread itself.
    virtual void StopRenderer() = 0;
    virtual void SetMaxNumPasses(int passes) = 0;
    virtual void SetMaxNumFractionalPasses(int passes) = 0;
    virtual void SetSamplesPerPixelPerPass(int samples) = 0;
    virtual void SetNormalizeByAlpha(bool on) = 0;
    virtual void SetAdaptiveDegradationOn(bool on) = 0;
    virtual void SetTargetInitialPassTime(int milliseconds) = 0;
};

// A new multi-pass controller for kind 0, null for any other kind. Delete it to shut it down.
IRendererControl* CreateStdRendererControl(IRendererControl::StdRendererControl kind);

}
