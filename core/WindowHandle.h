#pragma once

namespace Corvane {

// An opaque handle of a top-level window of whatever window system the program uses; null means
// "no window". The core never looks inside it, it only hands it on to the window layer.
using WindowHandle = void*;

} // namespace Corvane
