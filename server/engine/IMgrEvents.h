#pragma once

class IEvent;
class IPrismhost;

// The scene-event queue as the server and its plug-ins use it: events are posted from any thread
// and applied by their handlers on the render thread before a pass.
class IMgrEvents
{
public:
    virtual ~IMgrEvents() = default;
    virtual bool Init(IPrismhost* server) = 0;
    // Takes the event over.
    virtual bool PostEvent(IEvent* event) = 0;
    // Runs the queued events' handlers on the calling thread.
    virtual bool ProcessEvents(bool& applied, bool& needsRestart) = 0;
};
