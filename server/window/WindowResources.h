#pragma once

// Registers the window's compiled-in images (":shutter_button.png" and the others). The window
// is a static library, so its resource would be dropped by the linker unless something refers to
// it; call this once after the application object exists. Calling it again does no harm.
void InitWindowResources();
