#pragma once

#include "core/FastDelegate.h"

namespace Corvane {
class IMgrConsole;
}

namespace Corvane::Render {

class IMgrRenderControl;

// The base of a change manager: the render manager's render lock passed through, an update queue
// guarded by a re-entrant lock of its own, and a set of update delegates that a concrete manager
// calls from its Update.
class IMgrChange
{
public:
    virtual ~IMgrChange() = default;
    // `render` is the render manager (MgrRender), whose render lock the manager passes through.
    virtual bool Init(IMgrConsole* console, IMgrRenderControl* render) = 0;
    // Applies the queued changes; what that means is the concrete manager's business.
    virtual bool Update() = 0;
    virtual void Shutdown() = 0;
    virtual bool AcquireUpdateQueueLock(unsigned long milliseconds) = 0;
    virtual void ReleaseUpdateQueueLock() = 0;
    virtual bool AcquireRenderLock(unsigned long milliseconds) = 0;
    virtual void ReleaseRenderLock() = 0;
    virtual bool AddDelegateUpdate(fastdelegate::FastDelegate0<bool>& update) = 0;
    virtual bool RemoveDelegateUpdate(fastdelegate::FastDelegate0<bool>& update) = 0;
    virtual IMgrConsole* GetMgrConsole() const = 0;
};

}
