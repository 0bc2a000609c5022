/*
 * Forwards the server's render calls to the SDK's render manager and hands back its results. Two
 * calls add something: opening a session fixes the render and filtering styles, and fetching the
 * frame buffer first checks for a session.
 */
#include "server/engine/MgrRenderAdapter.h"

#include "render/pipeline/MgrRender.h"

using namespace Corvane::Render;

bool MgrRenderAdapter::OpenRenderSession(int width, int height, IToneMap* toneMap)
{
    // Callers choose only the size and the tone map; every session opened this way is multi-pass
    // with no AF style.
    return _render->OpenRenderSession(width, height, IView::kRenderStyle_MultiPass, IView::kAFStyle_None, toneMap);
}

bool MgrRenderAdapter::HasRenderSession() { return _render->HasRenderSession(); }
bool MgrRenderAdapter::RegisterNotifyCallback(IRendererControlNotifyCallback* c) { return _render->RegisterNotifyCallback(c); }
bool MgrRenderAdapter::UnRegisterNotifyCallback(IRendererControlNotifyCallback* c)
{
    return _render->UnRegisterNotifyCallback(c);
}
bool MgrRenderAdapter::RenderFrame(bool paused) { return _render->RenderFrame(paused); }
void MgrRenderAdapter::PauseRenderer() { _render->PauseRenderer(); }
void MgrRenderAdapter::ResumeRenderer() { _render->ResumeRenderer(); }
void MgrRenderAdapter::StopRenderer() { _render->StopRenderer(); }
void MgrRenderAdapter::RequireRestart(bool wakeIdle) { _render->RequireRestart(wakeIdle); }
// Without a session the answer is null and the manager is not asked, so callers must check the
// result.
IFrameBuffer* MgrRenderAdapter::GetFrameBuffer() { return _render->HasRenderSession() ? _render->GetFrameBuffer() : nullptr; }
bool MgrRenderAdapter::AcquireRenderLock(unsigned long milliseconds) { return _render->AcquireRenderLock(milliseconds); }
void MgrRenderAdapter::ReleaseRenderLock() { _render->ReleaseRenderLock(); }
