#pragma once

#include "render/pipeline/IRendererControl.h"

namespace Corvane::Render::Testing {

// A controller that does nothing and grants its render lock at once: for renderer tests that only
// need the lock calls, which derive from it and override them.
class NullRendererControl : public IRendererControl
{
public:
    bool Init(IRenderer*, IBeamkitContext*, Effects::IMgrEffects*) override { return true; }
    void Shutdown() override {}
    bool RenderFrame(bool) override { return false; }
    void RequireRestart(bool) override {}
    void Pause() override {}
    void Resume() override {}
    RenderState GetState() override { return kState_NoThread; }
    bool AcquireRenderLock(unsigned long) override { return true; }
    void ReleaseRenderLock() override {}
    bool RegisterNotifyCallback(IRendererControlNotifyCallback*) override { return false; }
    bool UnRegisterNotifyCallback(IRendererControlNotifyCallback*) override { return false; }
    IRendererControlNotifyCallback* GetHeadNotifyCallback() override { return nullptr; }
    bool AddSubRenderer(IRenderer*, Entities::PrefixPrimitive*) override { return false; }
    void SetSubRendererDirty(int, bool) override {}
    bool GetSubRendererDirty(int) override { return false; }
};

}
