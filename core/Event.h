#pragma once

#include "core/Uncopyable.h"

#include <cstdint>
#include <memory>

namespace Corvane {

// Signalled/unsignalled event, reset by hand (manual) or by each successful wait (automatic).
// Events with the same non-empty name share one state inside the process; the first creator's
// reset mode and initial state apply, as when a named system event is opened again.
class Event : private Uncopyable
{
public:
    Event(bool manualReset, bool initialState, const wchar_t* name = nullptr);
    ~Event();

    void Set();
    void Reset();
    // Releases the threads waiting at this moment (all of them when manual, one when automatic)
    // and leaves the event unsignalled; with nobody waiting it only unsignals.
    void Pulse();
    // True when signalled within the time-out (milliseconds, 0xFFFFFFFF without limit); a
    // successful wait on an automatic event resets it.
    bool Wait(uint32_t timeoutMs);

    struct State;

protected:
    // Threads inside Wait right now; lets tests start a Pulse only once its waiters are in place.
    int _GetWaiterCount() const;

    std::shared_ptr<State> _state; // null when creation failed
};

}
