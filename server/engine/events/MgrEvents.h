#pragma once

#include "server/engine/IMgrEvents.h"
#include "server/engine/PrismhostConstants.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

// The server's scene-event queue. Posters append to the current queue; the render thread's
// pre-pass swaps the two queues and applies the retired one without the lock. Geometry changes
// open a quiet period that gathers a burst of them into one restart.
//
// No handler, RenderFrame or RequireRestart ever runs under the lock: the request thread posts
// holding the endpoint's lock, and the render thread calls ProcessEvents holding the render
// controller's state lock, which RenderFrame takes too. The immediate path (renderer idle) takes
// the events it applies off the queue under the lock, then applies them after releasing it.
class MgrEvents : public IMgrEvents
{
public:
    // Waits out a quiet period of that many milliseconds; false when the wait failed.
    using QuietWait = std::function<bool(int milliseconds)>;

    explicit MgrEvents(QuietWait wait = {});
    ~MgrEvents() override;
    MgrEvents(const MgrEvents&) = delete;
    MgrEvents& operator=(const MgrEvents&) = delete;

    bool Init(IPrismhost* server) override;
    bool RegisterHandler(IEventHandler* handler, const EventName& name) override;
    // False only when the name's hash belongs to another name; the event then stays the caller's.
    bool PostEvent(IEvent* event) override;
    bool ProcessEvents(bool& applied, bool& needsRestart) override;

    bool IsReceiveLogging() const { return _receiveLogging; }
    bool IsQuietPeriodLogging() const { return _quietPeriodLogging; }
    bool IsQuietPeriodEnabled() const { return _quietPeriodEnabled; }
    int GetQuietPeriodMs() const { return _quietPeriodMs; }
    // Queued events of both queues.
    size_t GetQueuedCount() override;
    bool HasQueuedImageChange() override;
    uint64_t GetImageChangesPosted() override;
    uint64_t GetImageChangesTaken() override;
    // Moves what the queues hold to the given counter (the manager starts with one of its own).
    void SetHeldBytesCounter(std::shared_ptr<std::atomic<uint64_t>> counter) override;
    uint64_t GetHeldBytes() override;

private:
    using Queue = std::list<IEvent*>;

    bool CheckName(const EventName& name); // under _lock
    // Observers first, then the name's handlers; false when the name has none.
    bool Apply(IEvent* event);
    bool IsRendererIdle() const;

    int _currentQueue = 0;
    Queue _queues[2];
    std::map<uint32_t, std::vector<IEventHandler*>> _handlers; // under _handlersLock
    std::map<uint32_t, EventName> _names;
    std::mutex _lock;
    std::shared_mutex _handlersLock;
    IPrismhost* _server = nullptr;
    std::map<uint32_t, Queue::iterator> _coalescable;
    bool _receiveLogging = false;
    bool _quietPeriodLogging = false;
    bool _quietPeriodEnabled = true;
    int _quietPeriodMs = 250;
    QuietWait _quietWait;
    // A poster is applying class-0 events taken off the queue; later posters leave theirs to it
    // so that they are applied in posting order.
    bool _applyingImmediate = false;
    // Under _lock. Only ProcessEvents takes image changes off the queue (the immediate path stops
    // at the first one), and it takes every one posted so far.
    uint64_t _imageChangesPosted = 0;
    uint64_t _imageChangesTaken = 0;
    // The bytes of the events posted and not yet applied (until each has been applied and deleted).
    std::shared_ptr<std::atomic<uint64_t>> _heldBytes = std::make_shared<std::atomic<uint64_t>>(0);
};

// How the RPC plug-in and the translator post: before the rendering set-up there is no event
// manager, and the event is deleted with a warning. True when the manager took the event.
bool PostServerEvent(IPrismhost* server, IEvent* event);
