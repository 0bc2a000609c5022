#pragma once

#include "server/engine/PrismhostConstants.h"

#include <cstdint>

// One scene change on its way from a poster to its handlers. Events are immutable once made (but
// for a mesh event's arrays, which its handler may take over); the event manager owns each from
// PostEvent until its handlers ran.
class IEvent
{
public:
    enum EffectClass
    {
        kNoImageChange = 0,
        kImmediate = 1,
        kGeometry = 2, // opens the quiet period
    };

    virtual ~IEvent() = default;
    virtual EventName GetName() const = 0;
    virtual int GetEffectClass() const = 0;
    // Of several queued events of one coalescable name only the last is applied.
    virtual bool IsCoalescable() const { return false; }
    // The memory the event holds while it waits, about: the object and what it owns.
    virtual uint64_t GetHeldBytes() const { return kEventBytes; }

    // An event without arrays or texts of its own, with its place in the queue.
    static constexpr uint64_t kEventBytes = 128;
};

// Applies the events registered under one name. Handlers live for the rest of the process.
class IEventHandler
{
public:
    virtual ~IEventHandler() = default;
    // The target's result (true where it answers nothing). The event manager does not use it.
    virtual bool Handle(IEvent* event) = 0;
    virtual const char* GetName() const = 0;
};
