/*
 * Provides the locking and the delegate registry that change managers inherit. Adding or removing
 * a delegate takes the same update-queue lock that callers can hold, and a thread already holding
 * it may still do both. Render locking is passed on to the render manager.
 */
#include "render/pipeline/MgrChangeBase.h"

#include "render/pipeline/IMgrRenderControl.h"

namespace Corvane::Render {

bool MgrChangeBase::Init(IMgrConsole* console, IMgrRenderControl* render)
{
    _console = console;
    _render = render;
    return true;
}

bool MgrChangeBase::AcquireUpdateQueueLock(unsigned long /*milliseconds*/)
{
    _updateQueueLock.lock();
    ++_lockCount;
    ++_lockDepth;
    return true;
}

void MgrChangeBase::ReleaseUpdateQueueLock()
{
    // Lowered before the unlock, while the mutex still guards it.
    --_lockDepth;
    _updateQueueLock.unlock();
}

bool MgrChangeBase::AcquireRenderLock(unsigned long milliseconds)
{
    return _render && _render->AcquireRenderLock(milliseconds);
}

void MgrChangeBase::ReleaseRenderLock()
{
    if (_render)
        _render->ReleaseRenderLock();
}

bool MgrChangeBase::AddDelegateUpdate(fastdelegate::FastDelegate0<bool>& update)
{
    AcquireUpdateQueueLock(kWaitForever);
    _updates.insert(update);
    ReleaseUpdateQueueLock();
    return true;
}

bool MgrChangeBase::RemoveDelegateUpdate(fastdelegate::FastDelegate0<bool>& update)
{
    AcquireUpdateQueueLock(kWaitForever);
    _updates.erase(update);
    ReleaseUpdateQueueLock();
    return true;
}

}
