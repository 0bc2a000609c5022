#pragma once

// How the calling thread shares the processors with the other threads of its process.

namespace Corvane::Os {

// How much nicer than the process (its first thread) a background worker runs. The window's
// thread then takes a processor from the workers as soon as it has an event to handle: at equal
// priority a picture's paint or a click waited in the run queue behind a frame's workers for up
// to a tenth of a second at a time. On a machine with nothing else to do the workers still get
// every processor. With autogroup scheduling (the desktop default) the process's share against
// other processes does not change either; within that share a thread that calls into a pool (at
// the process's niceness) takes the larger part of the tiles when the machine is busy, which costs
// the pass nothing, as the share is the same.
constexpr int kBackgroundWorkerNiceness = 10;

// Lowers the calling thread to the process's niceness plus kBackgroundWorkerNiceness (at most 19).
// A thread already that nice or nicer is left as it is, so the call may be repeated, and a thread
// started by a worker (which inherits the worker's niceness) may make it too. False if the system
// refused.
bool RunAsBackgroundWorker() noexcept;

// The niceness of one of this process's threads (by its kernel id; 0 for the calling thread).
int ThreadNiceness(long threadId = 0) noexcept;

}
