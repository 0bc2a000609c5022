#pragma once

// Processes of this machine by their id.

namespace Corvane::Os {

// Whether a process with this id exists now (of any user; a zombie not yet reaped counts). An id
// that is not positive names none. A false answer is final for that process: once an id names no
// process, the process that had it has ended, whatever later takes the id.
bool IsProcessRunning(long pid) noexcept;

}
