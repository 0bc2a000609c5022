#pragma once

class MgrCorvane;

namespace Corvane {
class Result;
}

// "Error: <module>:<line>" at level Error through the runtime's console, then the messages a
// refused call collected; standard output when there is no runtime or console.
void HLHostError(const MgrCorvane* runtime, const char* module, int line, const Corvane::Result* result = nullptr);
