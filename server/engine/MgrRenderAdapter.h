/*
 * Declares an adapter that lets server code drive the render manager through the
 * IServerRenderManager interface, so that such code need not depend on the concrete class.
 */
#pragma once

#include "server/engine/IServerRenderManager.h"

namespace Corvane::Render {
class MgrRender;
}

// The SDK's render manager as the server object uses it.
class MgrRenderAdapter : public IServerRenderManager
{
public:
    // The pointer is stored unchecked and used by every forwarded call, so it must not be null.
    explicit MgrRenderAdapter(Corvane::Render::MgrRender* render) : _render(render) {}

    bool OpenRenderSession(int width, int height, Corvane::Render::IToneMap* toneMap) override;
    bool HasRenderSession() override;
    bool RegisterNotifyCallback(Corvane::Render::IRendererControlNotifyCallback* callback) override;
    bool UnRegisterNotifyCallback(Corvane::Render::IRendererControlNotifyCallback* callback) override;
    bool RenderFrame(bool paused) override;
    void PauseRenderer() override;
    void ResumeRenderer() override;
    void StopRenderer() override;
    void RequireRestart(bool wakeIdle) override;
    Corvane::Render::IFrameBuffer* GetFrameBuffer() override;
    bool AcquireRenderLock(unsigned long milliseconds) override;
    void ReleaseRenderLock() override;

    Corvane::Render::MgrRender* GetMgrRender() const { return _render; }

private:
    // Borrowed, not owned: the render manager must outlive this adapter, and a restart that
    // replaces the manager needs a new adapter.
    Corvane::Render::MgrRender* _render;
};
