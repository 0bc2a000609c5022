#pragma once

#include "render/pipeline/IMgrChange.h"

#include <cstdint>
#include <mutex>
#include <set>

namespace Corvane::Render {

// The state every change manager shares: the render manager for its render lock, a re-entrant
// update-queue lock with its nesting depth and a count of all acquisitions, and the update
// delegates, kept without duplicates in the delegates' order. Calling the delegates is the
// concrete manager's business, in its Update.
class MgrChangeBase : public IMgrChange
{
public:
    MgrChangeBase() = default;
    ~MgrChangeBase() override = default;
    MgrChangeBase(const MgrChangeBase&) = delete;
    MgrChangeBase& operator=(const MgrChangeBase&) = delete;

    bool Init(IMgrConsole* console, IMgrRenderControl* render) override;
    void Shutdown() override {}
    // Waits without limit; the argument is not used.
    bool AcquireUpdateQueueLock(unsigned long milliseconds) override;
    void ReleaseUpdateQueueLock() override;
    // False without a render manager.
    bool AcquireRenderLock(unsigned long milliseconds) override;
    void ReleaseRenderLock() override;
    bool AddDelegateUpdate(fastdelegate::FastDelegate0<bool>& update) override;
    bool RemoveDelegateUpdate(fastdelegate::FastDelegate0<bool>& update) override;
    IMgrConsole* GetMgrConsole() const override { return _console; }

protected:
    static constexpr unsigned long kWaitForever = 0xFFFFFFFFul;

    IMgrConsole* _console = nullptr;
    IMgrRenderControl* _render = nullptr;
    std::set<fastdelegate::FastDelegate0<bool>> _updates;
    // Guarded by the update-queue lock.
    int32_t _lockDepth = 0;
    int32_t _lockCount = 0;
    std::recursive_mutex _updateQueueLock;
};

}
