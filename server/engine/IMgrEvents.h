#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

struct EventName;
class IEvent;
class IEventHandler;
class IPrismhost;

// The scene-event queue as the server and its plug-ins use it: events are posted from any thread
// and applied by their handlers on the render thread before a pass.
class IMgrEvents
{
public:
    virtual ~IMgrEvents() = default;
    virtual bool Init(IPrismhost* server) = 0;
    // The handler is not owned; handlers of one name run in registration order. False when another
    // name with the same hash was seen first.
    virtual bool RegisterHandler(IEventHandler* handler, const EventName& name) = 0;
    // Takes the event over.
    virtual bool PostEvent(IEvent* event) = 0;
    // Runs the queued events' handlers on the calling thread.
    virtual bool ProcessEvents(bool& applied, bool& needsRestart) = 0;
    // Events posted and not yet applied.
    virtual size_t GetQueuedCount() { return 0; }
    // Whether an event posted and not yet applied changes the image (its effect class is not 0).
    virtual bool HasQueuedImageChange() { return false; }
    // Image changes (events whose effect class is not 0) counted as they are posted, and how many
    // of them the render thread has taken off the queue to apply. A pass whose pre-pass came after
    // the taken count reached N shows the first N changes: a picture asked for after a change
    // waits for such a pass.
    virtual uint64_t GetImageChangesPosted() { return 0; }
    virtual uint64_t GetImageChangesTaken() { return 0; }
    // The memory the events posted and not yet applied hold (IEvent::GetHeldBytes), kept in a
    // counter that the server shares with its receiving end, which bounds it with its queue.
    virtual void SetHeldBytesCounter(std::shared_ptr<std::atomic<uint64_t>> counter) { (void)counter; }
    virtual uint64_t GetHeldBytes() { return 0; }
};
