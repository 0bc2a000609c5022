#pragma once

// How the API object waits on the network. The host's interpreter runs its scripts under one lock;
// a wait that kept it would stop every other script thread and the interpreter's own signal
// handling. The interpreter's side lends the object a region in which the lock is let go and in
// which an interrupt of the calling thread ends the wait.
//
// Whatever the wait needs from script objects (payloads, texts) is built and copied before the
// region starts: while it runs, other script threads may change or release those objects.

#include <functional>

class IBlockingRegion
{
public:
    virtual ~IBlockingRegion() = default;

    // Runs `wait` without the interpreter's lock. `cancel` may be called from another thread while
    // `wait` runs (when the calling thread is interrupted) and must make `wait` return soon.
    // False when `wait` did not run because the calling thread was interrupted first.
    virtual bool Run(const std::function<void()>& wait, const std::function<void()>& cancel) = 0;
};
