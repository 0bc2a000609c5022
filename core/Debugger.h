#pragma once

namespace Corvane {

// True when a tracer (a debugger) is attached to this process.
bool IsDebuggerAttached();

// Stops in the attached debugger; without one, does nothing, so that a "break" answer given
// outside a debugger cannot kill the program.
void BreakIntoDebugger();

} // namespace Corvane
