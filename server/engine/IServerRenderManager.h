#pragma once

namespace Corvane::Render {
class IFrameBuffer;
class IRendererControlNotifyCallback;
class IToneMap;
}

// What the server object asks of the render manager: the session, the notifications, the frame
// control and the frame buffer with its render lock. The SDK's MgrRender serves it through
// MgrRenderAdapter.
class IServerRenderManager
{
public:
    virtual ~IServerRenderManager() = default;
    // Multi-pass rendering without adaptive frame sampling.
    virtual bool OpenRenderSession(int width, int height, Corvane::Render::IToneMap* toneMap) = 0;
    virtual bool HasRenderSession() = 0;
    virtual bool RegisterNotifyCallback(Corvane::Render::IRendererControlNotifyCallback* callback) = 0;
    virtual bool UnRegisterNotifyCallback(Corvane::Render::IRendererControlNotifyCallback* callback) = 0;
    virtual bool RenderFrame(bool paused) = 0;
    virtual void PauseRenderer() = 0;
    virtual void ResumeRenderer() = 0;
    virtual void StopRenderer() = 0;
    virtual void RequireRestart(bool wakeIdle) = 0;
    virtual Corvane::Render::IFrameBuffer* GetFrameBuffer() = 0;
    // Held by the render thread around every pass.
    virtual bool AcquireRenderLock(unsigned long milliseconds) = 0;
    virtual void ReleaseRenderLock() = 0;
};
